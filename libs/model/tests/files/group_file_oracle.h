/*
 * Reads the bytes of a clip-group file into a GroupFile, or into a fault with a message, a line
 * and a column. read() makes a Reader, and document() runs the grammar from group_file() down
 * through record(), list() and tuple() to the scalar readers. They share one cursor and one fault:
 * a method that succeeds leaves the cursor after what it took, and one that fails has recorded the
 * fault and returns false, which its callers pass up at once. Clips and their parts go through
 * table_record(), which takes names and defaults from the field tables and sends each value to
 * table_field().
 */
#pragma once

// The clip-group file's reader as it was before its records were read by the
// session's field tables: a recursive-descent reader of its own, which reads
// the fields of a clip and of its parts as the session's field tables list
// them (each by its codec), so that a field added to any of them is read here
// with no edit. The tests and the clip-group
// fuzzer hold the program's reading against it.

#include <velmora/model/group_file.h>

#include "records/record_codecs.h"
#include "json/json_read.h"
#include <velmora/model/json_text.h>
#include <velmora/model/session_file.h>
#include <velmora/model/text.h>

#include "json/json_escape.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>
#include <typeindex>
#include <vector>

namespace velmora::model::group_oracle {

using json::Value;

// A number as the text gave it, and that text.
struct Number : json::Number {
    // A view into the reader's bytes, so it is good only while they live. floating() needs it to
    // round from the digits themselves instead of from a value already rounded to double.
    std::string_view text;
};

// fade_shape() casts a position in this list to FadeShape, so the order has to be that of the
// enumerators. A new shape needs its name at the matching place.
inline constexpr std::array<std::string_view, 5> kFadeShapes = {"Linear", "EqualPower", "SCurve",
                                                                "Exponential", "Logarithmic"};
// ctrl_kind() casts a position here to CtrlKind::Kind, so these names must stand in the order of
// that enumeration.
inline constexpr std::array<std::string_view, 5> kCtrlKinds = {"Cc", "PitchBend", "ChannelPressure",
                                                               "PolyPressure", "Program"};
// content() chooses the type to read by position: 0 is audio, 2 is video and what remains is MIDI.
// Reordering the names means changing those tests too.
inline constexpr std::array<std::string_view, 3> kContents = {"Audio", "Midi", "Video"};

// A reader serves for one document: the cursor starts at zero and is never set back. The parsing
// methods return bool, and a false must be passed up without reading further, or a later failure
// would replace the first fault.
class Reader {
public:
    // Keeps a view and copies nothing, so the bytes must outlive the reader. They need no
    // terminating zero, since the end is found by length.
    explicit Reader(std::span<const std::uint8_t> bytes)
        : s_(reinterpret_cast<const char*>(bytes.data()), bytes.size()) {}

    Result<GroupFile, GroupFileError> document() {
        GroupFile g;
        if (!group_file(g))
            return err(std::move(fault_));
        // Only whitespace may follow the top-level value. `{...} x` is refused at the x even
        // though the record before it was read whole.
        skip_ws();
        if (i_ < s_.size()) {
            peek_fail("trailing characters");
            return err(std::move(fault_));
        }
        return g;
    }

private:
    // ------------------------------------------------------------ faults

    bool fail_at(std::size_t consumed, std::string_view text) {
        std::uint64_t line = 1;
        std::size_t line_start = 0;
        for (std::size_t k = 0; k < consumed && k < s_.size(); ++k) {
            if (s_[k] == '\n') {
                ++line;
                line_start = k + 1;
            }
        }
        fault_ = GroupFileError{std::string(text), line, consumed - line_start};
        return false;
    }
    // Just after the bytes read so far.
    bool fail(std::string_view text) { return fail_at(i_, text); }
    // Just after the byte about to be read (the end of the bytes at the end).
    bool peek_fail(std::string_view text) { return fail_at(i_ < s_.size() ? i_ + 1 : i_, text); }

    // ------------------------------------------------------------ lexical

    bool at_end() const { return i_ >= s_.size(); }
    // Does no bounds check: the caller must have ruled out at_end() first, and again after each
    // step that moves the cursor.
    char cur() const { return s_[i_]; }

    // Takes the four whitespace characters JSON allows and no others, so a form feed or a
    // non-breaking space is left to be refused by whatever reads next.
    void skip_ws() {
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r')
                break;
            ++i_;
        }
    }

    // Accepts an index at or past the end and answers false, so number() can look ahead without a
    // test of its own.
    bool digit_at(std::size_t k) const { return k < s_.size() && s_[k] >= '0' && s_[k] <= '9'; }

    // The byte that differs is taken before the failure, which puts the fault just after it:
    // `trux` fails at column 4. What follows the word is not looked at, so the x of `nullx` is
    // left for the next reader to refuse.
    bool ident(std::string_view word) {
        for (char c : word) {
            if (at_end())
                return fail("EOF while parsing a value");
            if (s_[i_++] != c)
                return fail("expected ident");
        }
        return true;
    }

    bool hex4(std::uint32_t& v) {
        // The cursor never passes the end, so this subtraction cannot wrap. With fewer than four
        // bytes left the fault is put at the end of the input, whatever those bytes are.
        if (s_.size() - i_ < 4) {
            i_ = s_.size();
            return fail("EOF while parsing a string");
        }
        v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s_[i_++];
            const int d = (c >= '0' && c <= '9')   ? c - '0'
                          : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                          : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                   : -1;
            if (d < 0)
                return fail("invalid escape");
            // Each digit shifts the earlier ones up by four bits: `00e9` goes 0, 0, 14, then 14 *
            // 16 + 9 = 233.
            v = v * 16 + static_cast<std::uint32_t>(d);
        }
        return true;
    }

    // Length of a valid UTF-8 sequence at i_, or 0.
    std::size_t utf8_length() const {
        auto b = [&](std::size_t k) { return static_cast<unsigned char>(s_[k]); };
        const unsigned char c = b(i_);
        // A lead byte from 0x80 to 0xC1 gives 0: it is either a continuation byte or the start of
        // an overlong two-byte form. The length test below must come before the continuation bytes
        // are read, as a sequence may be cut off by the end of input.
        const std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        if (c >= 0xF5 || n == 0 || i_ + n > s_.size())
            return 0;
        for (std::size_t k = 1; k < n; ++k)
            if ((b(i_ + k) & 0xC0) != 0x80)
                return 0;
        // After 0xE0 a second byte below 0xA0 would be an overlong form, and after 0xED one from
        // 0xA0 up would encode a surrogate (U+D800 to U+DFFF). Both have well-formed continuation
        // bits, so the loop above lets them through.
        if (n == 3 && ((c == 0xE0 && b(i_ + 1) < 0xA0) || (c == 0xED && b(i_ + 1) >= 0xA0)))
            return 0;
        // The same for four bytes: 0xF0 followed by less than 0x90 is overlong, and 0xF4 followed
        // by 0x90 or more lies above U+10FFFF.
        if (n == 4 && ((c == 0xF0 && b(i_ + 1) < 0x90) || (c == 0xF4 && b(i_ + 1) >= 0x90)))
            return 0;
        return n;
    }

    // The string whose opening quotation mark is at i_.
    bool string(std::string& out) {
        // Steps over the quotation mark without testing it, so the caller must have seen it. The
        // text is appended to `out`, which is not cleared here; callers that reuse a string clear
        // it first.
        ++i_;
        while (true) {
            // Each turn copies one run of plain ASCII in a single append, then deals with the byte
            // that stopped it: the closing quote, a control character, a multi-byte sequence or an
            // escape. The run may be empty, as between two escapes.
            const std::size_t start = i_;
            while (i_ < s_.size()) {
                const auto c = static_cast<unsigned char>(s_[i_]);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
                    break;
                ++i_;
            }
            out.append(s_.data() + start, i_ - start);
            if (at_end())
                return fail("EOF while parsing a string");
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c < 0x20) {
                ++i_;
                return fail("control character (\\u0000-\\u001F) found while parsing a string");
            }
            if (c >= 0x80) {
                const std::size_t n = utf8_length();
                if (n == 0) {
                    // The offending byte is stepped over so that the fault falls just after it, as
                    // it does for a control character.
                    ++i_;
                    return fail("invalid unicode code point");
                }
                out.append(s_.data() + i_, n);
                i_ += n;
                continue;
            }
            ++i_;
            if (at_end())
                return fail("EOF while parsing a string");
            const char e = s_[i_++];
            // The one-letter escapes are tried first. A letter with no short form reaches the
            // switch, where only `u` is accepted.
            if (auto c = short_escape(e)) {
                out += *c;
                continue;
            }
            switch (e) {
            case 'u': {
                std::uint32_t cp = 0;
                if (!hex4(cp))
                    return false;
                if (cp >= 0xDC00 && cp <= 0xDFFF)
                    return fail("lone leading surrogate in hex escape");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (at_end())
                        return fail("EOF while parsing a string");
                    if (s_[i_++] != '\\')
                        return fail("lone leading surrogate in hex escape");
                    if (at_end())
                        return fail("EOF while parsing a string");
                    if (s_[i_++] != 'u')
                        return fail("unexpected end of hex escape");
                    std::uint32_t lo = 0;
                    if (!hex4(lo))
                        return false;
                    if (lo < 0xDC00 || lo > 0xDFFF)
                        return fail("invalid unicode code point");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                }
                text::append_utf8(out, cp);
                break;
            }
            default:
                return fail("invalid escape");
            }
        }
    }

    // The number that starts at i_ (a digit or '-').
    bool number(Number& out) {
        // Kept so that the whole token, sign included, can be cut out at the end. The caller has
        // checked that a digit or a minus sign stands here.
        const std::size_t start = i_;
        bool negative = false;
        if (s_[i_] == '-') {
            negative = true;
            ++i_;
            if (at_end())
                return fail("EOF while parsing a value");
            if (!digit_at(i_)) {
                ++i_;
                return fail("invalid number");
            }
        }
        bool integral = true;
        bool overflow = false;
        std::uint64_t mag = 0;
        // A leading zero must be the only digit of the whole part: `0` and `0.5` pass, `01` is
        // refused.
        if (s_[i_] == '0') {
            ++i_;
            if (digit_at(i_))
                return peek_fail("invalid number");
        } else {
            while (digit_at(i_)) {
                const auto d = static_cast<std::uint64_t>(s_[i_] - '0');
                // Tests before multiplying, so mag never wraps. With mag at 1844674407370955161 a
                // further 5 still fits and gives the largest 64-bit value, while a 6 sets the
                // flag. Later digits are still taken, since the token must be read to its end.
                if (mag > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
                    overflow = true;
                if (!overflow)
                    mag = mag * 10 + d;
                ++i_;
            }
        }
        // One pass for the fraction and one for the exponent, in that order, each optional. A mark
        // that is not there is passed over, and one that is must be followed by a digit, so `1.`
        // and `2e+` fail. A sign is allowed only after the exponent mark.
        for (const char mark : {'.', 'e'}) {
            if (at_end())
                break;
            const char c = s_[i_];
            if (mark == '.' ? c != '.' : (c != 'e' && c != 'E'))
                continue;
            integral = false;
            ++i_;
            if (mark == 'e' && i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-'))
                ++i_;
            if (!digit_at(i_))
                return at_end() ? fail("EOF while parsing a value") : peek_fail("invalid number");
            while (digit_at(i_))
                ++i_;
        }
        out.text = s_.substr(start, i_ - start);
        if (integral && !overflow) {
            if (!negative) {
                out.kind = Number::Kind::Unsigned;
                out.u = mag;
                return true;
            }
            // `-0` is kept out so that it becomes the float -0.0, which no integer can hold. The
            // bound is 2^63 inclusive, so the smallest signed 64-bit value is still an integer.
            // The negation is done unsigned because that value has no positive counterpart.
            if (mag != 0 && mag <= (std::uint64_t{1} << 63)) {
                out.kind = Number::Kind::Negative;
                out.i = static_cast<std::int64_t>(std::uint64_t{0} - mag);
                return true;
            }
        }
        // Reached by fractions, exponents, `-0` and whole numbers too large for 64 bits, so
        // 18446744073709551616 comes out as a float. The copy gives strtod the terminating zero
        // that the view lacks.
        const std::string copy(out.text);
        const double v = std::strtod(copy.c_str(), nullptr);
        // A number too large for a double, such as `1e999`, converts to infinity and is refused
        // here. One too small becomes zero or a tiny value and passes.
        if (!std::isfinite(v))
            return fail("number out of range");
        out.kind = Number::Kind::Float;
        out.f = v;
        return true;
    }

    // ------------------------------------------------------------ structure

    // The next element of a list or object whose opening bracket was taken,
    // up to its first character: `has` false at the closing bracket `close`
    // (taken). `what` names the container in the end-of-input message.
    bool next_member(char close, std::string_view what, bool& first, bool& has) {
        // The caller starts with `first` true and hands the same flag to each call. The closing
        // bracket is tested before the comma is taken and again after it, which is what lets `[]`
        // and `[1]` pass and refuses `[1,]`. The element itself is not read: its reader must take
        // exactly one value before the next call.
        skip_ws();
        if (at_end())
            return peek_fail(fmt::format("EOF while parsing {}", what));
        if (cur() == close) {
            ++i_;
            has = false;
            return true;
        }
        if (!first) {
            if (cur() != ',')
                return peek_fail(fmt::format("expected `,` or `{}`", close));
            ++i_;
            skip_ws();
        }
        first = false;
        if (at_end())
            return peek_fail("EOF while parsing a value");
        if (cur() == close)
            return peek_fail("trailing comma");
        has = true;
        return true;
    }

    // The next element of a list whose opening bracket was taken: `has`
    // false at the closing bracket (taken).
    bool seq_next(bool& first, bool& has) { return next_member(']', "a list", first, has); }

    // After the last element a reader takes: the closing bracket.
    bool seq_end() {
        // For readers that stop after a set number of elements instead of going on until the
        // bracket. A comma is taken only to choose the message: `[1,2,3,]` for a colour has a
        // trailing comma, while `[1,2,3,4]` has trailing characters, reported at the 4.
        skip_ws();
        if (at_end())
            return peek_fail("EOF while parsing a list");
        if (cur() == ']') {
            ++i_;
            return true;
        }
        if (cur() == ',') {
            ++i_;
            skip_ws();
            if (!at_end() && cur() == ']')
                return peek_fail("trailing comma");
        }
        return peek_fail("trailing characters");
    }

    // The next key of an object whose opening brace was taken, with the colon
    // after it: `has` false at the closing brace (taken).
    bool map_next(bool& first, bool& has, std::string& key) {
        if (!next_member('}', "an object", first, has))
            return false;
        if (!has)
            return true;
        if (cur() != '"')
            return peek_fail("key must be a string");
        // The caller passes the same string for key after key, and string() appends, so without
        // this the names would run together.
        key.clear();
        if (!string(key))
            return false;
        // Stops in front of the colon and leaves it to colon(), so that record() can report a
        // repeated key before it looks at what follows.
        skip_ws();
        return true;
    }

    bool colon() {
        skip_ws();
        if (at_end())
            return peek_fail("EOF while parsing an object");
        if (cur() != ':')
            return peek_fail("expected `:`");
        ++i_;
        return true;
    }

    // Any well-formed value, without recursion.
    bool skip_value() {
        // Holds the opening bracket of each container still open, so nesting uses heap memory and
        // not the call stack. For `{"a":[1]}` it grows to `{[`, the 1 is read, `]` and `}` each
        // take one off, and the empty stack ends the value.
        std::vector<char> open;
        while (true) {
            skip_ws();
            if (at_end())
                return peek_fail("EOF while parsing a value");
            const char c = cur();
            bool closed = false;
            if (c == '[') {
                ++i_;
                skip_ws();
                if (!at_end() && cur() == ']') {
                    ++i_;
                    closed = true;
                } else {
                    open.push_back('[');
                    continue;
                }
            } else if (c == '{') {
                ++i_;
                skip_ws();
                if (at_end())
                    return peek_fail("EOF while parsing an object");
                if (cur() == '}') {
                    ++i_;
                    closed = true;
                } else {
                    // The first key and its colon are taken before the brace is pushed, so the
                    // outer loop always starts at a value. Later keys are taken after their comma
                    // below. Skipped keys and strings are still decoded, so a bad escape in them
                    // is a fault.
                    if (cur() != '"')
                        return peek_fail("key must be a string");
                    std::string key;
                    if (!string(key) || !colon())
                        return false;
                    open.push_back('{');
                    continue;
                }
            } else if (!scalar_value(nullptr)) {
                return false;
            }
            (void)closed;
            // After a value: close what ends here, or go on to the next value.
            while (true) {
                if (open.empty())
                    return true;
                skip_ws();
                const bool list = open.back() == '[';
                if (at_end())
                    return peek_fail(list ? "EOF while parsing a list" : "EOF while parsing an object");
                if (cur() == (list ? ']' : '}')) {
                    ++i_;
                    open.pop_back();
                    // A container that has just closed is itself a finished value of the one
                    // around it, so this loop runs again instead of returning to the outer one.
                    continue;
                }
                if (cur() != ',')
                    return peek_fail(list ? "expected `,` or `]`" : "expected `,` or `}`");
                ++i_;
                skip_ws();
                if (!at_end() && cur() == (list ? ']' : '}'))
                    return peek_fail("trailing comma");
                if (!list) {
                    if (at_end())
                        return peek_fail("EOF while parsing a value");
                    if (cur() != '"')
                        return peek_fail("key must be a string");
                    std::string key;
                    if (!string(key) || !colon())
                        return false;
                }
                // Leaves for the outer loop with the cursor before the next value, the comma and,
                // in an object, the next key being already taken.
                break;
            }
        }
    }

    // A string, number or literal at i_; its description when `found` is given.
    bool scalar_value(std::string* found) {
        // The caller must have ruled out the end of input. Lists and objects are not handled here
        // and end in `expected value`, so skip_value() and invalid_type() deal with brackets
        // before calling.
        const char c = cur();
        if (c == '"') {
            std::string text;
            if (!string(text))
                return false;
            if (found)
                *found = json::describe_found(Value(std::move(text)));
            return true;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            Number n;
            if (!number(n))
                return false;
            if (found)
                *found = json::describe_found(n.value());
            return true;
        }
        const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : c == 'n' ? "null" : "";
        if (word.empty())
            return peek_fail("expected value");
        if (!ident(word))
            return false;
        if (found)
            *found = c == 'n' ? std::string("null") : fmt::format("boolean `{}`", word);
        return true;
    }

    // The value at i_ is not of the kind expected.
    bool invalid_type(std::string_view expected) {
        // Always returns false. A list or object is reported at its bracket without being read,
        // but a scalar is read whole first, so the fault falls after it and can describe it. If
        // that scalar is itself malformed, its own fault is reported instead of the wrong kind.
        skip_ws();
        if (at_end())
            return peek_fail("EOF while parsing a value");
        const char c = cur();
        if (c == '[')
            return fail(json::ReadError::invalid_type_described("sequence", expected).message());
        if (c == '{')
            return fail(json::ReadError::invalid_type_described("map", expected).message());
        std::string found;
        if (!scalar_value(&found))
            return false;
        return fail(json::ReadError::invalid_type_described(found, expected).message());
    }

    bool starts_number() const { return !at_end() && (cur() == '-' || (cur() >= '0' && cur() <= '9')); }

    // ------------------------------------------------------------ scalars

    bool u64(std::uint64_t& out, std::string_view what = "u64",
             std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) {
        // Two kinds of refusal: a float is the wrong type, a negative or too large integer is a
        // wrong value. For a u8, `1.0` gives the first and `300` the second. `-0` and integers
        // beyond 64 bits count as floats. `out` is left alone on failure.
        skip_ws();
        if (!starts_number())
            return invalid_type(what);
        Number n;
        if (!number(n))
            return false;
        if (n.kind == Number::Kind::Float)
            return fail(json::ReadError::invalid_type(n.value(), what).message());
        if (n.kind == Number::Kind::Negative || n.u > max)
            return fail(json::ReadError::invalid_value(n.value(), what).message());
        out = n.u;
        return true;
    }

    // The limit of T is passed down as the largest value allowed, so the cast back cannot lose
    // bits.
    template <class T> bool unsigned_as(T& out, std::string_view what) {
        std::uint64_t v = 0;
        if (!u64(v, what, std::numeric_limits<T>::max()))
            return false;
        out = static_cast<T>(v);
        return true;
    }

    bool i64(std::int64_t& out, std::string_view what = "i64",
             std::int64_t min = std::numeric_limits<std::int64_t>::min(),
             std::int64_t max = std::numeric_limits<std::int64_t>::max()) {
        skip_ws();
        if (!starts_number())
            return invalid_type(what);
        Number n;
        if (!number(n))
            return false;
        if (n.kind == Number::Kind::Float)
            return fail(json::ReadError::invalid_type(n.value(), what).message());
        // An unsigned value is compared with max alone, which is right only while min is zero or
        // less and max is not negative. A caller with a positive min would need another test.
        const bool fits = n.kind == Number::Kind::Unsigned ? n.u <= static_cast<std::uint64_t>(max)
                                                           : n.i >= min && n.i <= max;
        if (!fits)
            return fail(json::ReadError::invalid_value(n.value(), what).message());
        out = n.kind == Number::Kind::Unsigned ? static_cast<std::int64_t>(n.u) : n.i;
        return true;
    }

    bool i32(std::int32_t& out) {
        std::int64_t v = 0;
        if (!i64(v, "i32", std::numeric_limits<std::int32_t>::min(),
                 std::numeric_limits<std::int32_t>::max()))
            return false;
        out = static_cast<std::int32_t>(v);
        return true;
    }

    // Any number, rounded once from its text to the float's width.
    template <class F> bool floating(F& out, std::string_view what) {
        skip_ws();
        if (!starts_number())
            return invalid_type(what);
        Number n;
        if (!number(n))
            return false;
        // Converts the token again at the width asked for. Going through the double in `n` would
        // round twice for a float and could land on its neighbour. The copy supplies the
        // terminating zero.
        const std::string copy(n.text);
        if constexpr (std::is_same_v<F, float>)
            out = std::strtof(copy.c_str(), nullptr);
        else
            out = std::strtod(copy.c_str(), nullptr);
        return true;
    }

    // The first letter decides: any other start is a wrong type, while `t` or `f` commits to the
    // full word, so `tru3` fails as a misspelt literal.
    bool boolean(bool& out) {
        skip_ws();
        if (at_end() || (cur() != 't' && cur() != 'f'))
            return invalid_type("a boolean");
        out = cur() == 't';
        return ident(out ? "true" : "false");
    }

    bool text(std::string& out) {
        skip_ws();
        if (at_end() || cur() != '"')
            return invalid_type("a string");
        out.clear();
        return string(out);
    }

    // Null is absent; anything else is read by `inner`.
    template <class T, class F> bool optional(std::optional<T>& out, F&& inner) {
        skip_ws();
        // The letter `n` alone commits to null, so a misspelling such as `nul1` is reported as a
        // bad literal and `inner` is never asked. A value is read into a temporary, so `out` keeps
        // its old content if that fails.
        if (!at_end() && cur() == 'n') {
            out.reset();
            return ident("null");
        }
        T value{};
        if (!inner(value))
            return false;
        out = std::move(value);
        return true;
    }

    // ------------------------------------------------------------ records

    // A record in object or array form. `read_field(k)` reads the value of
    // key k; the first `required` keys must be given, the others keep the
    // record's defaults.
    template <class F>
    bool record(std::string_view desc, std::span<const std::string_view> names, std::size_t required,
                F&& read_field) {
        skip_ws();
        if (at_end())
            return peek_fail("EOF while parsing a value");
        if (cur() == '{') {
            ++i_;
            std::vector<bool> seen(names.size(), false);
            bool first = true, has = false;
            std::string key;
            while (true) {
                if (!map_next(first, has, key))
                    return false;
                if (!has)
                    break;
                // The position found in `names` is both the index into `seen` and the k given to
                // `read_field`. Reaching the end of the list means the key is unknown.
                std::size_t k = 0;
                while (k < names.size() && names[k] != key)
                    ++k;
                if (k < names.size() && seen[k])
                    return fail(json::ReadError::duplicate_field(key).message());
                if (!colon())
                    return false;
                // An unknown key is ignored, but its value must still be well formed. It is never
                // marked as seen, so it may be repeated, unlike a known key.
                if (k == names.size()) {
                    if (!skip_value())
                        return false;
                    continue;
                }
                seen[k] = true;
                if (!read_field(k))
                    return false;
            }
            // Checked only after the closing brace, as keys may come in any order. If several are
            // missing, the one that stands first in `names` is reported.
            for (std::size_t k = 0; k < required; ++k)
                if (!seen[k])
                    return fail(json::ReadError::missing_field(names[k]).message());
            return true;
        }
        if (cur() == '[') {
            ++i_;
            bool first = true, has = false;
            // In array form the position stands for the key, so the order of `names` is part of
            // the format. The list may stop early once the required elements are there: with three
            // names and two required, `[1,2]` passes and `[1]` is an invalid length of 1. More
            // elements than names are refused by seq_end().
            for (std::size_t k = 0; k < names.size(); ++k) {
                if (!seq_next(first, has))
                    return false;
                if (!has) {
                    if (k < required)
                        return fail(json::ReadError::invalid_length(
                                        k, fmt::format("{} with {} element{}", desc, names.size(),
                                                       names.size() == 1 ? "" : "s"))
                                        .message());
                    return true;
                }
                if (!read_field(k))
                    return false;
            }
            return seq_end();
        }
        return invalid_type(desc);
    }

    // A list read element by element.
    template <class T, class F> bool list(std::vector<T>& out, F&& element) {
        skip_ws();
        if (at_end() || cur() != '[')
            return invalid_type("a sequence");
        ++i_;
        // Cleared so that the file's list replaces any default content. On failure the elements
        // read so far stay in `out`, which does no harm as document() then returns only the fault.
        out.clear();
        bool first = true, has = false;
        while (true) {
            if (!seq_next(first, has))
                return false;
            if (!has)
                return true;
            // A new element for each turn, so a field left out of one takes its default and not
            // the value of the element before it.
            T value{};
            if (!element(value))
                return false;
            out.push_back(std::move(value));
        }
    }

    // A fixed number of elements; `expected` names the shape for a short or
    // wrong-kind value.
    template <class F> bool tuple(std::size_t count, std::string_view expected, F&& element) {
        skip_ws();
        if (at_end() || cur() != '[')
            return invalid_type(expected);
        ++i_;
        bool first = true, has = false;
        for (std::size_t k = 0; k < count; ++k) {
            if (!seq_next(first, has))
                return false;
            if (!has)
                return fail(json::ReadError::invalid_length(k, expected).message());
            if (!element(k))
                return false;
        }
        return seq_end();
    }

    // ------------------------------------------------------------ enumerations

    struct Variant {
        std::size_t index = 0;
        bool object = false; // given as a single-key object: the payload follows
    };

    // Accepts a variant as a bare name, `"Linear"`, or as an object with one key,
    // `{"Linear":null}`. For the object form it stops after the colon, so the caller must read a
    // payload and then call variant_tail() to take the closing brace.
    bool variant_head(std::span<const std::string_view> names, Variant& out) {
        skip_ws();
        if (at_end())
            return peek_fail("EOF while parsing a value");
        auto find = [&](const std::string& name) {
            for (std::size_t k = 0; k < names.size(); ++k)
                if (names[k] == name) {
                    out.index = k;
                    return true;
                }
            return fail(json::ReadError::unknown_variant(name, names).message());
        };
        std::string name;
        if (cur() == '"') {
            if (!string(name))
                return false;
            out.object = false;
            return find(name);
        }
        if (cur() != '{')
            return peek_fail("expected value");
        ++i_;
        skip_ws();
        if (at_end())
            return peek_fail("EOF while parsing a value");
        if (cur() != '"') {
            if (cur() == '}' || cur() == '[' || cur() == '{')
                return peek_fail("expected value");
            return invalid_type("variant identifier");
        }
        // The name is looked up before the colon is sought, so an unknown variant is reported
        // ahead of a missing colon.
        if (!string(name) || !find(name) || !colon())
            return false;
        out.object = true;
        return true;
    }

    // After an object-form variant's payload: its closing brace.
    bool variant_tail(const Variant& v) {
        // The bare-name form has nothing left to close. In the object form a second key is
        // refused, since only the brace may follow the payload.
        if (!v.object)
            return true;
        skip_ws();
        if (at_end())
            return peek_fail("EOF while parsing an object");
        if (cur() != '}')
            return fail("expected value");
        ++i_;
        return true;
    }

    // A variant without data may be written as a bare name, or as an object whose value is null
    // and nothing else.
    bool unit_payload(const Variant& v) {
        if (!v.object)
            return true;
        skip_ws();
        if (at_end() || cur() != 'n')
            return invalid_type("unit");
        return ident("null");
    }

    // Refuses the bare name for a variant that carries data: `"Cc"` has no controller number to
    // read, so only `{"Cc":7}` will do. `kind` words the expectation in the message.
    bool needs_payload(const Variant& v, std::string_view kind) {
        if (v.object)
            return true;
        return fail(json::ReadError::invalid_type_described("unit variant", kind).message());
    }

    bool fade_shape(FadeShape& out) {
        Variant v;
        // The order matters: head, payload, closing brace, each starting where the one before
        // stopped. `out` is set only when all three succeed.
        if (!variant_head(kFadeShapes, v) || !unit_payload(v) || !variant_tail(v))
            return false;
        out = static_cast<FadeShape>(v.index);
        return true;
    }

    bool ctrl_kind(CtrlKind& out) {
        Variant v;
        if (!variant_head(kCtrlKinds, v))
            return false;
        const auto kind = static_cast<CtrlKind::Kind>(v.index);
        // These two kinds carry a number from 0 to 255 and need the object form, so `{"Cc":7}`
        // becomes CtrlKind::cc(7). The others carry nothing and may be written as a bare name.
        if (kind == CtrlKind::Kind::Cc || kind == CtrlKind::Kind::PolyPressure) {
            std::uint8_t n = 0;
            if (!needs_payload(v, "newtype variant") || !unsigned_as(n, "u8"))
                return false;
            out = kind == CtrlKind::Kind::Cc ? CtrlKind::cc(n) : CtrlKind::poly_pressure(n);
        } else {
            if (!unit_payload(v))
                return false;
            out = kind == CtrlKind::Kind::PitchBend         ? CtrlKind::pitch_bend()
                  : kind == CtrlKind::Kind::ChannelPressure ? CtrlKind::channel_pressure()
                                                            : CtrlKind::program();
        }
        return variant_tail(v);
    }

    bool sequence(Sequence& s) { return table_record("struct Sequence", s); }

    bool content(ClipContent& out) {
        Variant v;
        if (!variant_head(kContents, v) || !needs_payload(v, "struct variant"))
            return false;
        if (v.index == 0) {
            AudioContent a;
            if (!table_record("struct variant ClipContent::Audio", a))
                return false;
            out = a;
        } else if (v.index == 2) {
            VideoContent c;
            if (!table_record("struct variant ClipContent::Video", c))
                return false;
            out = c;
        } else {
            // The MIDI alternative is made first and filled in place, where the other two are read
            // into locals and then assigned. The emplace must come before std::get, which throws
            // if another alternative is held.
            out.emplace<MidiContent>();
            if (!table_record("struct variant ClipContent::Midi", std::get<MidiContent>(out)))
                return false;
        }
        return variant_tail(v);
    }

    bool fade(Fade& f) {
        // Read into a new Fade so that fields the file leaves out take Fade's own defaults, not
        // what `f` held before. It also keeps `f` unchanged on failure.
        Fade read;
        if (!table_record("struct Fade", read))
            return false;
        f = read;
        return true;
    }

    bool color(Color& c) {
        // Exactly three elements, each from 0 to 255: `[255,128,0]` passes, while two or four
        // elements, or a 256, are refused.
        return tuple(3, "an array of length 3", [&](std::size_t k) { return unsigned_as(c[k], "u8"); });
    }

    bool gain_point(GainPoint& p) {
        // Written as a pair and not by key: first the position as an integer, then the level.
        // `[480,-6.5]` gives at = 480 and db = -6.5, whereas `[480.0,-6.5]` is refused for its
        // first element.
        return tuple(2, "a tuple of size 2",
                     [&](std::size_t k) { return k == 0 ? i64(p.at) : floating(p.db, "f32"); });
    }

    // A field of a clip or of one of its parts read by its codec (the
    // session's field tables name the fields; each codec they use is read here).
    bool table_field(const json::FieldSpec& f, void* value) {
        using records::Codec;
        // The codec's type tells what `value` points at, and the casts below rely on it without
        // any check. Each branch must therefore cast to the very type its codec names.
        const std::type_index codec(*f.codec);
        auto id = [&](std::optional<Id>& out) { return optional(out, [&](Id& v) { return u64(v); }); };
        if (codec == typeid(Codec<std::uint64_t>))
            return u64(*static_cast<std::uint64_t*>(value));
        if (codec == typeid(Codec<std::string>))
            return text(*static_cast<std::string*>(value));
        if (codec == typeid(Codec<std::int64_t>))
            return i64(*static_cast<std::int64_t*>(value));
        if (codec == typeid(Codec<std::int32_t>))
            return i32(*static_cast<std::int32_t*>(value));
        if (codec == typeid(Codec<ClipContent>))
            return content(*static_cast<ClipContent*>(value));
        if (codec == typeid(Codec<float>))
            return floating(*static_cast<float*>(value), "f32");
        if (codec == typeid(Codec<double>))
            return floating(*static_cast<double*>(value), "f64");
        if (codec == typeid(Codec<std::vector<GainPoint>>))
            return list(*static_cast<std::vector<GainPoint>*>(value),
                        [&](GainPoint& p) { return gain_point(p); });
        if (codec == typeid(Codec<Fade>))
            return fade(*static_cast<Fade*>(value));
        if (codec == typeid(Codec<FadeShape>))
            return fade_shape(*static_cast<FadeShape*>(value));
        if (codec == typeid(Codec<Sequence>))
            return sequence(*static_cast<Sequence*>(value));
        if (codec == typeid(Codec<std::vector<Note>>))
            return list(*static_cast<std::vector<Note>*>(value),
                        [&](Note& n) { return table_record("struct Note", n); });
        if (codec == typeid(Codec<std::vector<CtrlEvent>>))
            return list(*static_cast<std::vector<CtrlEvent>*>(value),
                        [&](CtrlEvent& e) { return table_record("struct CtrlEvent", e); });
        if (codec == typeid(Codec<CtrlKind>))
            return ctrl_kind(*static_cast<CtrlKind*>(value));
        if (codec == typeid(Codec<bool>))
            return boolean(*static_cast<bool*>(value));
        if (codec == typeid(Codec<std::uint8_t>))
            return unsigned_as(*static_cast<std::uint8_t*>(value), "u8");
        if (codec == typeid(Codec<std::optional<Color>>))
            return optional(*static_cast<std::optional<Color>*>(value),
                            [&](Color& col) { return color(col); });
        if (codec == typeid(Codec<std::optional<Id>>))
            return id(*static_cast<std::optional<Id>*>(value));
        // A field whose codec has no branch above stops the run here, naming the field, instead of
        // being passed over in silence. A table that starts to use a new codec needs a branch for
        // it. The name is printed with its length because a view need not end in a zero.
        std::fprintf(stderr, "group_file_oracle.h: no reader for the field `%.*s` (%s)\n",
                     static_cast<int>(f.name.size()), f.name.data(), f.codec->name());
        std::abort();
    }

    // A record its field table lists (a clip or one of its parts), named
    // `desc` in messages: the fields before the first with a default are
    // required.
    template <class R> bool table_record(std::string_view desc, R& out) {
        // Built once for each record type R and reused, so the names are not gathered anew for
        // each clip or note. `desc` stays out of it, as only the first call would set it.
        static const auto table = [] {
            struct Names {
                std::vector<std::string_view> names;
                std::size_t required = 0;
            } t;
            const auto fields = records::RecordInfo<R>::fields();
            for (const auto& f : fields)
                t.names.push_back(f.name);
            // record() takes the required keys as a count from the front. Fields whose has_default
            // runs no, no, yes, yes give 2.
            while (t.required < fields.size() && !fields[t.required].has_default)
                ++t.required;
            // That count is right only if no required field comes after one with a default. With
            // no, yes, no it would be 1 and the last field could go missing unnoticed, so such a
            // table stops the run.
            for (std::size_t k = t.required; k < fields.size(); ++k)
                if (!fields[k].has_default) {
                    std::fprintf(stderr, "group_file_oracle.h: a required field after one with a default\n");
                    std::abort();
                }
            return t;
        }();
        const auto fields = records::RecordInfo<R>::fields();
        // Position k means the same field in the names and in the table, both coming from fields()
        // in the same order. in(&out) gives the address of that member in this record, which
        // table_field() fills directly.
        return record(desc, table.names, table.required,
                      [&](std::size_t k) { return table_field(fields[k], fields[k].in(&out)); });
    }

    bool clip(Clip& c) { return table_record("struct Clip", c); }

    // The key of an `audio` entry: a decimal number inside the quotation marks.
    bool audio_key(std::uint64_t& out) {
        // The caller has seen this quotation mark. The key is read as a bare number and not
        // through string(), so whitespace or escapes inside the quotes are refused, as is a
        // leading zero: `"7"` passes, `" 7"` and `"07"` do not.
        ++i_; // the opening quotation mark
        if (at_end())
            return fail("EOF while parsing a value");
        if (!starts_number())
            return fail(json::ReadError::key_not_a_number().message());
        Number n;
        if (!number(n))
            return false;
        if (n.kind == Number::Kind::Float)
            return fail(json::ReadError::invalid_type(n.value(), "u64").message());
        if (n.kind == Number::Kind::Negative)
            return fail(json::ReadError::invalid_value(n.value(), "u64").message());
        if (at_end())
            return fail("EOF while parsing a value");
        // The closing quote must come straight after the digits, so `"7a"` fails at the a.
        if (cur() != '"')
            return peek_fail("expected `\"`");
        ++i_;
        out = n.u;
        return true;
    }

    bool audio_map(std::map<std::uint64_t, std::string>& out) {
        skip_ws();
        if (at_end() || cur() != '{')
            return invalid_type("a map");
        ++i_;
        out.clear();
        bool first = true;
        // map_next() would decode the key as a string, so this loop steps through the object
        // itself, with the same rules for commas and the closing brace, and gives the key to
        // audio_key().
        while (true) {
            skip_ws();
            if (at_end())
                return peek_fail("EOF while parsing an object");
            if (cur() == '}') {
                ++i_;
                return true;
            }
            if (!first) {
                if (cur() != ',')
                    return peek_fail("expected `,` or `}`");
                ++i_;
                skip_ws();
            }
            first = false;
            if (at_end())
                return peek_fail("EOF while parsing a value");
            if (cur() == '}')
                return peek_fail("trailing comma");
            if (cur() != '"')
                return peek_fail("key must be a string");
            std::uint64_t key = 0;
            std::string path;
            if (!audio_key(key) || !colon() || !text(path))
                return false;
            // A repeated key is not a fault here, unlike in record(): the later path replaces the
            // earlier, so `{"1":"a","1":"b"}` keeps b.
            out.insert_or_assign(key, std::move(path));
        }
    }

    bool group_file(GroupFile& g) {
        // The order here fixes the case numbers below and the positions in array form, so all of
        // them must change together. All six keys are required. The values of format and version
        // are stored as read and not judged here.
        static constexpr std::array<std::string_view, 6> names = {"format", "version", "sample_rate",
                                                                  "length", "lanes",   "audio"};
        return record("struct GroupFile", names, 6, [&](std::size_t k) {
            switch (k) {
            case 0:
                return text(g.format);
            case 1:
                return unsigned_as(g.version, "u32");
            case 2:
                return unsigned_as(g.sample_rate, "u32");
            case 3:
                return i64(g.length);
            case 4:
                // Two lists deep: each lane is a list of clips, and both the outer list and a lane
                // may be empty.
                return list(g.lanes, [&](std::vector<Clip>& lane) {
                    return list(lane, [&](Clip& c) { return clip(c); });
                });
            default:
                return audio_map(g.audio);
            }
        });
    }

    // Holds no copy of the text; Number::text points into the same bytes.
    std::string_view s_;
    // The next byte to read, never more than the size of s_. Equal to it means the end, where
    // cur() must not be called.
    std::size_t i_ = 0;
    // Has meaning only after a method has returned false. document() moves it out, which is one
    // more reason a reader is used once.
    GroupFileError fault_;
};

// Makes a new Reader for each call, so no state passes from one file to the next. Strings are
// copied out of the input, so the bytes need to live only until this returns.
inline Result<GroupFile, GroupFileError> read(std::span<const std::uint8_t> bytes) {
    return Reader(bytes).document();
}

} // namespace velmora::model::group_oracle
