/*
 * Parses a complete JSON text held in memory into a Value, or stops at the first fault and gives
 * its kind, line and column. The free function builds a parser on the text and runs it once: one
 * value is read by recursive descent, then only whitespace may follow. All steps share one byte
 * offset that moves forward only, and one error slot that the failing step fills before false
 * travels back up through its callers.
 */
#pragma once

// The whole-text JSON parser as it was before every text was read by the
// piece reader (json_pieces.h) held whole: the tests and the fuzzers hold the
// program's reading against it, value for value and fault for fault.

#include <velmora/model/json_text.h>
#include <velmora/model/text.h>

#include "json/json_escape.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace velmora::json::oracle {

// A parsing method that returns true leaves i_ just past what it read. One that returns false has
// already set error_, so callers return at once and add no fault of their own; a second fail would
// overwrite the first position.
class Parser {
    using Kind = ParseError::Kind;

public:
    explicit Parser(std::string_view text) : s_(text) {}

    Result<Value, ParseError> run() {
        Value v;
        if (!parse_value(v, kRecursionLimit))
            return err(std::move(error_));
        skip_ws();
        // In "7 x" the value ends at offset 1, whitespace moves i_ to 2, and the fault is put on
        // the x at column 3.
        if (i_ < s_.size()) {
            peek_fail(Kind::TrailingCharacters);
            return err(std::move(error_));
        }
        return v;
    }

private:
    // Position of the byte just consumed (i_ bytes read so far).
    void fail_at(std::size_t consumed, Kind kind) {
        std::uint64_t line = 1;
        std::size_t line_start = 0;
        for (std::size_t k = 0; k < consumed && k < s_.size(); ++k) {
            if (s_[k] == '\n') {
                ++line;
                line_start = k + 1;
            }
        }
        error_ = ParseError::at(kind, line, consumed - line_start);
    }
    // Use this when the offending byte is already behind i_ or the text has ended; use peek_fail
    // when i_ still stands on it. Mixing them up shifts the reported column by one.
    void fail(Kind kind) { fail_at(i_, kind); }
    // Position of the byte about to be read.
    void peek_fail(Kind kind) { fail_at(i_ < s_.size() ? i_ + 1 : i_, kind); }

    void skip_ws() {
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r')
                ++i_;
            else
                break;
        }
    }

    // The first byte alone picks the branch. The depth is passed by value, so siblings each start
    // from the same allowance and only nesting uses it up. On false, out may hold a partly built
    // value.
    bool parse_value(Value& out, int depth) {
        skip_ws();
        if (i_ >= s_.size()) {
            fail(Kind::EofValue);
            return false;
        }
        char c = s_[i_];
        switch (c) {
        case 'n':
            ++i_;
            if (!ident("ull"))
                return false;
            out = nullptr;
            return true;
        case 't':
            ++i_;
            if (!ident("rue"))
                return false;
            out = true;
            return true;
        case 'f':
            ++i_;
            if (!ident("alse"))
                return false;
            out = false;
            return true;
        case '"': {
            ++i_;
            std::string str;
            if (!parse_string(str))
                return false;
            out = std::move(str);
            return true;
        }
        case '[':
            // The limit is tested before the bracket is consumed, so peek_fail names the bracket
            // itself. With a depth of 3, two nested brackets are accepted and the third is
            // refused.
            if (--depth == 0) {
                peek_fail(Kind::RecursionLimit);
                return false;
            }
            ++i_;
            return parse_array(out, depth);
        case '{':
            if (--depth == 0) {
                peek_fail(Kind::RecursionLimit);
                return false;
            }
            ++i_;
            return parse_object(out, depth);
        default:
            if (c == '-' || (c >= '0' && c <= '9'))
                return parse_number(out);
            peek_fail(Kind::ExpectedValue);
            return false;
        }
    }

    // Matches the rest of a literal whose first letter the caller has consumed. A wrong byte is
    // consumed before the fault, so "nul1" fails at column 4. What follows the literal is not
    // looked at here: "nullx" passes, and the x is left for the caller to refuse.
    bool ident(const char* rest) {
        for (const char* p = rest; *p; ++p) {
            if (i_ >= s_.size()) {
                fail(Kind::EofValue);
                return false;
            }
            char c = s_[i_++];
            if (c != *p) {
                fail(Kind::ExpectedIdent);
                return false;
            }
        }
        return true;
    }

    // Entered with the opening bracket already consumed; on success the closing one is consumed
    // too.
    bool parse_array(Value& out, int depth) {
        out = Value::array();
        skip_ws();
        if (i_ >= s_.size()) {
            fail(Kind::EofList);
            return false;
        }
        if (s_[i_] == ']') {
            ++i_;
            return true;
        }
        while (true) {
            Value element;
            if (!parse_value(element, depth))
                return false;
            out.push_back(std::move(element));
            skip_ws();
            if (i_ >= s_.size()) {
                fail(Kind::EofList);
                return false;
            }
            char c = s_[i_];
            if (c == ']') {
                ++i_;
                return true;
            }
            if (c != ',') {
                peek_fail(Kind::ExpectedListComma);
                return false;
            }
            ++i_;
            skip_ws();
            // Without this check the bracket in "[1,]" would reach parse_value and be reported as
            // ExpectedValue. When the text ends after the comma, the loop goes on and parse_value
            // reports EofValue, not EofList.
            if (i_ < s_.size() && s_[i_] == ']') {
                peek_fail(Kind::TrailingComma);
                return false;
            }
        }
    }

    bool parse_object(Value& out, int depth) {
        out = Value::object();
        skip_ws();
        if (i_ >= s_.size()) {
            fail(Kind::EofObject);
            return false;
        }
        if (s_[i_] == '}') {
            ++i_;
            return true;
        }
        while (true) {
            // The first pass has ruled this out above, but later passes come here straight after a
            // comma, where the text may have ended, as in {"a":1, with nothing behind it.
            if (i_ >= s_.size()) {
                fail(Kind::EofObject);
                return false;
            }
            if (s_[i_] != '"') {
                peek_fail(Kind::KeyMustBeAString);
                return false;
            }
            ++i_;
            std::string key;
            if (!parse_string(key))
                return false;
            skip_ws();
            if (i_ >= s_.size()) {
                fail(Kind::EofObject);
                return false;
            }
            if (s_[i_] != ':') {
                peek_fail(Kind::ExpectedColon);
                return false;
            }
            ++i_;
            Value v;
            // The value is parsed into a local first, so a key enters the object only once its
            // value is complete.
            if (!parse_value(v, depth))
                return false;
            out[key] = std::move(v); // a repeated key: the last one wins
            skip_ws();
            if (i_ >= s_.size()) {
                fail(Kind::EofObject);
                return false;
            }
            char c = s_[i_];
            if (c == '}') {
                ++i_;
                return true;
            }
            if (c != ',') {
                peek_fail(Kind::ExpectedObjectComma);
                return false;
            }
            ++i_;
            skip_ws();
            if (i_ < s_.size() && s_[i_] == '}') {
                peek_fail(Kind::TrailingComma);
                return false;
            }
        }
    }

    // Four hex digits after "\u".
    bool hex4(std::uint32_t& v) {
        // i_ never passes the size, so the subtraction cannot wrap. Fewer than four bytes left
        // counts as the end of the text, even if one of them is no hex digit, and the position is
        // then the end.
        if (s_.size() - i_ < 4) {
            i_ = s_.size();
            fail(Kind::EofString);
            return false;
        }
        v = 0;
        for (int k = 0; k < 4; ++k) {
            char c = s_[i_++];
            int d = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
            if (d < 0) {
                fail(Kind::InvalidEscape);
                return false;
            }
            // Each digit shifts the earlier ones up by four bits: 00e9 gives 0, 0, 14, then 14 *
            // 16 + 9 = 233.
            v = v * 16 + static_cast<std::uint32_t>(d);
        }
        return true;
    }

    // Length of a valid UTF-8 sequence starting at i_, or 0.
    std::size_t utf8_length() const {
        auto b = [&](std::size_t k) { return static_cast<unsigned char>(s_[k]); };
        unsigned char c = b(i_);
        // Lead bytes 0x80 to 0xC1 give 0: they are continuation bytes or could only start overlong
        // two-byte forms. For E2 82 AC the lead gives 3, and both later bytes pass the
        // continuation test below.
        std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        if (c >= 0xF5 || n == 0 || i_ + n > s_.size())
            return 0;
        for (std::size_t k = 1; k < n; ++k)
            if ((b(i_ + k) & 0xC0) != 0x80)
                return 0;
        if (n == 3) {
            unsigned char c1 = b(i_ + 1);
            if (c == 0xE0 && c1 < 0xA0)
                return 0; // overlong
            if (c == 0xED && c1 >= 0xA0)
                return 0; // surrogate
        }
        if (n == 4) {
            unsigned char c1 = b(i_ + 1);
            // After F0 a second byte below 0x90 would be an overlong form of a code point under
            // U+10000; after F4 one from 0x90 up would pass U+10FFFF.
            if (c == 0xF0 && c1 < 0x90)
                return 0;
            if (c == 0xF4 && c1 >= 0x90)
                return 0;
        }
        return n;
    }

    // Entered just past the opening quote, for keys and values alike. Decoded bytes are appended
    // to out, which is not cleared, so callers pass an empty string.
    bool parse_string(std::string& out) {
        while (true) {
            // Copy a run of plain bytes at once.
            std::size_t start = i_;
            while (i_ < s_.size()) {
                unsigned char c = static_cast<unsigned char>(s_[i_]);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
                    break;
                ++i_;
            }
            out.append(s_.data() + start, i_ - start);
            if (i_ >= s_.size()) {
                fail(Kind::EofString);
                return false;
            }
            unsigned char c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c < 0x20) {
                ++i_;
                fail(Kind::ControlCharacter);
                return false;
            }
            if (c >= 0x80) {
                std::size_t n = utf8_length();
                if (n == 0) {
                    // Only the lead byte is consumed, so the fault points at it whichever byte of
                    // the sequence is wrong.
                    ++i_;
                    fail(Kind::InvalidCodePoint);
                    return false;
                }
                out.append(s_.data() + i_, n);
                i_ += n;
                continue;
            }
            // Backslash escape.
            ++i_;
            if (i_ >= s_.size()) {
                fail(Kind::EofString);
                return false;
            }
            const char e = s_[i_++];
            // 'u' needs digits from the text and is handled in the switch below; any other letter
            // short_escape does not know is an invalid escape.
            if (auto c = model::short_escape(e)) {
                out += *c;
                continue;
            }
            switch (e) {
            case 'u': {
                std::uint32_t cp = 0;
                if (!hex4(cp))
                    return false;
                if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    fail(Kind::LoneLeadingSurrogate);
                    return false;
                }
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (i_ >= s_.size()) {
                        fail(Kind::EofString);
                        return false;
                    }
                    if (s_[i_] != '\\') {
                        ++i_;
                        fail(Kind::LoneLeadingSurrogate);
                        return false;
                    }
                    ++i_;
                    if (i_ >= s_.size()) {
                        fail(Kind::EofString);
                        return false;
                    }
                    if (s_[i_] != 'u') {
                        ++i_;
                        fail(Kind::EndOfHexEscape);
                        return false;
                    }
                    ++i_;
                    std::uint32_t lo = 0;
                    if (!hex4(lo))
                        return false;
                    if (lo < 0xDC00 || lo > 0xDFFF) {
                        fail(Kind::InvalidCodePoint);
                        return false;
                    }
                    // Each half carries ten bits. For D83D DE00 this is 0x10000 + (0x3D << 10) +
                    // 0x200 = 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                }
                model::text::append_utf8(out, cp);
                break;
            }
            default:
                fail(Kind::InvalidEscape);
                return false;
            }
        }
    }

    // False at the end of the text as well, so callers test i_ against the size afterwards to tell
    // a cut-off number from a wrong byte.
    bool digit_at(std::size_t k) const { return k < s_.size() && s_[k] >= '0' && s_[k] <= '9'; }

    // Called with i_ on a minus sign or a digit. The JSON grammar is checked by hand while
    // scanning, since from_chars alone would also take forms such as "01" or "1.". Whole numbers
    // that fit stay integers; the rest become double.
    bool parse_number(Value& out) {
        const std::size_t start = i_;
        bool negative = false;
        if (s_[i_] == '-') {
            negative = true;
            ++i_;
            if (i_ >= s_.size()) {
                fail(Kind::EofValue);
                return false;
            }
            if (!digit_at(i_)) {
                ++i_;
                fail(Kind::InvalidNumber);
                return false;
            }
        }
        bool integral = true;
        bool overflow = false;
        std::uint64_t mag = 0;
        if (s_[i_] == '0') {
            ++i_;
            if (digit_at(i_)) {
                peek_fail(Kind::InvalidNumber);
                return false;
            }
        } else {
            while (digit_at(i_)) {
                auto d = static_cast<std::uint64_t>(s_[i_] - '0');
                // Tests whether mag * 10 + d would still fit, without computing it. With mag at
                // 1844674407370955161, a d of 5 fits exactly and a d of 6 does not. After an
                // overflow the digits are still consumed, so the conversion below sees the whole
                // number.
                if (mag > (UINT64_MAX - d) / 10)
                    overflow = true;
                if (!overflow)
                    mag = mag * 10 + d;
                ++i_;
            }
        }
        if (i_ < s_.size() && s_[i_] == '.') {
            // A fraction or exponent makes the value a double even when it is whole, as in "1.0"
            // or "1e2".
            integral = false;
            ++i_;
            if (!digit_at(i_)) {
                if (i_ >= s_.size()) {
                    fail(Kind::EofValue);
                } else {
                    peek_fail(Kind::InvalidNumber);
                }
                return false;
            }
            while (digit_at(i_))
                ++i_;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            integral = false;
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-'))
                ++i_;
            if (!digit_at(i_)) {
                if (i_ >= s_.size()) {
                    fail(Kind::EofValue);
                } else {
                    peek_fail(Kind::InvalidNumber);
                }
                return false;
            }
            while (digit_at(i_))
                ++i_;
        }
        if (integral && !overflow) {
            if (!negative) {
                out = mag;
                return true;
            }
            if (mag != 0 && mag <= (std::uint64_t{1} << 63)) {
                // Negating in unsigned arithmetic is defined even for a magnitude of 2^63, which
                // has no positive int64_t. One more, -9223372036854775809, skips this branch and
                // becomes a double.
                out = static_cast<std::int64_t>(std::uint64_t{0} - mag);
                return true;
            }
            if (mag == 0) {
                out = -0.0; // "-0" is a float
                return true;
            }
        }
        std::string_view text = s_.substr(start, i_ - start);
        double v = 0.0;
        auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (ec == std::errc::result_out_of_range) {
            // from_chars reports both overflow and underflow; only overflow is an error.
            std::string copy(text);
            // from_chars leaves v untouched when out of range, so strtod decides: "1e400" gives
            // infinity and fails below, while "1e-400" gives zero or a tiny value and is accepted.
            // The copy supplies the terminating null that a view lacks.
            v = std::strtod(copy.c_str(), nullptr);
        }
        if (!std::isfinite(v)) {
            fail(Kind::NumberOutOfRange);
            return false;
        }
        (void)ptr;
        out = v;
        return true;
    }

    // Only a view: the caller's text must outlive the parser.
    std::string_view s_;
    std::size_t i_ = 0;
    // Moved out by run() on failure, so a parser serves for one run.
    ParseError error_;
};

inline Result<Value, ParseError> parse(std::string_view text) {
    return Parser(text).run();
}

} // namespace velmora::json::oracle
