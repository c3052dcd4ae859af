/*
 * Turns values into JSON text and offers the whole-text parse, along with the wording of its
 * faults. Output comes about in two ways: dump_into() walks a finished Value recursively, while
 * PrettyWriter is driven call by call and keeps its place in a stack of open levels and a flag for
 * a key that awaits its value. Both append to a string through the same string and float routines,
 * so they spell and indent alike. A PrettyWriter needs its begin and end calls paired, and one
 * value after each key.
 */
#include <velmora/model/json_text.h>
#include <velmora/model/text.h>

#include "json/json_escape.h"
#include "json/json_pieces.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace velmora::json {
namespace {

// Splits the shortest round-trip text of a float into its digits and the
// decimal exponent of the first digit.
template <class F> void shortest_digits(F v, std::string& digits, int& exponent) {
    // The shortest scientific form of a double takes at most 24 characters, as in
    // -2.2250738585072014e-308, so the result fits and the error code needs no check.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view t(buf, static_cast<std::size_t>(res.ptr - buf));
    std::size_t e = t.find('e');
    std::string_view mantissa = t.substr(0, e);
    // atoi takes the sign and the padding zero that to_chars writes: "+02" becomes 2 and "-07"
    // becomes -7.
    exponent = std::atoi(std::string(t.substr(e + 1)).c_str());
    digits.clear();
    for (char c : mantissa)
        if (c >= '0' && c <= '9')
            digits += c;
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
}

// Writes plain digits while the exponent of the first digit lies within plain_lo and plain_hi,
// both included, and an exponent form outside them. With -5 and 15, 1e15 becomes
// 1000000000000000.0 and 1e16 stays 1e+16; 0.00001 is plain and 0.000001 becomes 1e-6.
template <class F> std::string format_float(F v, int plain_lo, int plain_hi) {
    if (!std::isfinite(v))
        return "null";
    std::string out;
    // signbit() also sees the sign of a negative zero, which `v < 0` would miss; it comes out as
    // -0.0.
    if (std::signbit(v))
        out += '-';
    if (v == 0) {
        out += "0.0";
        return out;
    }
    std::string digits;
    int e = 0;
    shortest_digits(std::fabs(v), digits, e);
    const int n = static_cast<int>(digits.size());
    if (e >= plain_lo && e <= plain_hi) {
        if (e >= 0) {
            // For 1500 the digits are "15" and e is 3, so two zeros are added, giving 1500.0. For
            // 12.5 they are "125" with e 1, so the point goes after the second digit.
            if (n <= e + 1) {
                out += digits;
                out.append(static_cast<std::size_t>(e + 1 - n), '0');
                out += ".0";
            } else {
                out.append(digits, 0, static_cast<std::size_t>(e + 1));
                out += '.';
                out.append(digits, static_cast<std::size_t>(e + 1));
            }
        } else {
            // For 0.05 the digits are "5" and e is -2, so one zero goes between the point and the
            // 5.
            out += "0.";
            out.append(static_cast<std::size_t>(-e - 1), '0');
            out += digits;
        }
        return out;
    }
    out += digits[0];
    if (n > 1) {
        out += '.';
        out.append(digits, 1);
    }
    out += 'e';
    out += e < 0 ? '-' : '+';
    out += std::to_string(e < 0 ? -e : e);
    return out;
}

// `level` is the depth of `v` itself: its children are indented one level deeper and its closing
// bracket returns to `level`. The place where `v` starts is up to the caller, so no indent is
// written before it. Kinds that JSON cannot express, binary and discarded, become null.
void dump_into(std::string& out, const Value& v, bool pretty, int level) {
    auto newline = [&](int lvl) {
        out += '\n';
        out.append(static_cast<std::size_t>(lvl) * 2, ' ');
    };
    switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
        out += "null";
        break;
    case Value::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        break;
    case Value::value_t::number_unsigned:
        out += std::to_string(v.get<std::uint64_t>());
        break;
    case Value::value_t::number_integer:
        out += std::to_string(v.get<std::int64_t>());
        break;
    case Value::value_t::number_float:
        out += format_f64(v.get<double>());
        break;
    case Value::value_t::string:
        append_string(out, v.get_ref<const std::string&>());
        break;
    case Value::value_t::binary:
        out += "null";
        break;
    case Value::value_t::array: {
        // Handled apart so that the pretty form keeps an empty array on one line, with no break
        // between the brackets.
        if (v.empty()) {
            out += "[]";
            break;
        }
        out += '[';
        bool first = true;
        for (const auto& e : v) {
            if (!first)
                out += ',';
            first = false;
            if (pretty)
                newline(level + 1);
            dump_into(out, e, pretty, level + 1);
        }
        if (pretty)
            newline(level);
        out += ']';
        break;
    }
    case Value::value_t::object: {
        if (v.empty()) {
            out += "{}";
            break;
        }
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first)
                out += ',';
            first = false;
            if (pretty)
                newline(level + 1);
            append_string(out, it.key());
            out += pretty ? ": " : ":";
            dump_into(out, it.value(), pretty, level + 1);
        }
        if (pretty)
            newline(level);
        out += '}';
        break;
    }
    }
}

} // namespace

ParseError ParseError::at(Kind kind, std::uint64_t line, std::uint64_t column) {
    ParseError out;
    out.kind = kind;
    out.line = line;
    out.column = column;
    return out;
}

std::string_view ParseError::code() const {
    switch (kind) {
    case Kind::EofValue:
        return "EOF while parsing a value";
    case Kind::EofList:
        return "EOF while parsing a list";
    case Kind::EofObject:
        return "EOF while parsing an object";
    case Kind::EofString:
        return "EOF while parsing a string";
    case Kind::TrailingCharacters:
        return "trailing characters";
    case Kind::RecursionLimit:
        return "recursion limit exceeded";
    case Kind::ExpectedValue:
        return "expected value";
    case Kind::ExpectedIdent:
        return "expected ident";
    case Kind::ExpectedListComma:
        return "expected `,` or `]`";
    case Kind::ExpectedObjectComma:
        return "expected `,` or `}`";
    case Kind::ExpectedColon:
        return "expected `:`";
    case Kind::TrailingComma:
        return "trailing comma";
    case Kind::KeyMustBeAString:
        return "key must be a string";
    case Kind::InvalidEscape:
        return "invalid escape";
    case Kind::ControlCharacter:
        return "control character (\\u0000-\\u001F) found while parsing a string";
    case Kind::InvalidCodePoint:
        return "invalid unicode code point";
    case Kind::LoneLeadingSurrogate:
        return "lone leading surrogate in hex escape";
    case Kind::EndOfHexEscape:
        return "unexpected end of hex escape";
    case Kind::InvalidNumber:
        return "invalid number";
    case Kind::NumberOutOfRange:
        return "number out of range";
    }
    // Reached only by a kind outside the cases above. With no default in the switch, a compiler
    // can warn when a new Kind lacks its text.
    return {};
}

std::string ParseError::message() const {
    return fmt::format("{} at line {} column {}", code(), line, column);
}

Result<Value, ParseError> parse(std::string_view text) {
    // One reader for every JSON text: the piece reader, over the text held whole.
    PieceParser p(text);
    Value v;
    // end() runs only after a value was read and makes leftover text a fault, so "1 2" is refused.
    // Whichever of the two fails, the parser holds the error.
    if (!p.value(&v, kRecursionLimit) || !p.end())
        return err(p.error());
    return v;
}

std::string format_f64(double v) {
    return format_float(v, -5, 15);
}
// Works on the float itself, not on a widened double: 0.1f gives 0.1, where the double of the same
// value would give 0.10000000149011612. Plain digits reach up to exponent 12 here.
std::string format_f32(float v) {
    return format_float(v, -6, 12);
}

// Bytes that need no escape are copied in runs; `run` is where the part not yet written starts.
// Bytes from 0x80 up pass through as they are, so UTF-8 text stays unescaped and is not checked.
void append_string(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;
    for (std::size_t k = 0; k < s.size(); ++k) {
        // Without the cast, a signed char from 0x80 up would be negative and count as a control
        // character.
        unsigned char c = static_cast<unsigned char>(s[k]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(s.data() + run, k - run);
        run = k + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

std::string quote(std::string_view s) {
    std::string out;
    append_string(out, s);
    return out;
}

std::string dump(const Value& v, bool pretty) {
    std::string out;
    dump_into(out, v, pretty, 0);
    return out;
}
std::string dump_compact(const Value& v) {
    return dump(v, false);
}
std::string dump_pretty(const Value& v) {
    return dump(v, true);
}

// Places whatever comes next, be it a key, a value or an opening bracket. After a key the value
// stays on the same line; at the top level nothing is written; otherwise a comma goes before all
// but the first entry, then a new line indented by the number of open levels.
void PrettyWriter::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (stack_.empty())
        return;
    Level& top = stack_.back();
    if (!top.empty)
        out_ += ',';
    top.empty = false;
    out_ += '\n';
    out_.append(stack_.size() * 2, ' ');
}

void PrettyWriter::open(char c) {
    // Must come before the push: the bracket belongs to the enclosing level, and its comma and
    // indent are taken from there.
    before_value();
    out_ += c;
    stack_.push_back(Level{true, c == '{'});
}

// Needs an open level, since back() on an empty stack is undefined. The level is popped before
// indenting, so the bracket lines up with the line that opened it; an empty container closes on
// the same line.
void PrettyWriter::close(char c) {
    bool was_empty = stack_.back().empty;
    stack_.pop_back();
    if (!was_empty) {
        out_ += '\n';
        out_.append(stack_.size() * 2, ' ');
    }
    out_ += c;
}

void PrettyWriter::begin_object() {
    open('{');
}
void PrettyWriter::end_object() {
    close('}');
}
void PrettyWriter::begin_array() {
    open('[');
}
void PrettyWriter::end_array() {
    close(']');
}

void PrettyWriter::key(std::string_view k) {
    before_value();
    append_string(out_, k);
    out_ += ": ";
    // Tells the next before_value() to skip the comma and line break, which were already written
    // ahead of the key.
    after_key_ = true;
}

void PrettyWriter::null() {
    before_value();
    out_ += "null";
}
void PrettyWriter::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
}
void PrettyWriter::u64(std::uint64_t v) {
    before_value();
    out_ += std::to_string(v);
}
void PrettyWriter::i64(std::int64_t v) {
    before_value();
    out_ += std::to_string(v);
}
void PrettyWriter::f64(double v) {
    before_value();
    out_ += format_f64(v);
}
void PrettyWriter::f32(float v) {
    before_value();
    out_ += format_f32(v);
}
void PrettyWriter::string(std::string_view s) {
    before_value();
    append_string(out_, s);
}
void PrettyWriter::value(const Value& v) {
    before_value();
    // The number of open levels is passed on so that nested lines fit in: inside one open object,
    // the members of `v` get four spaces and its closing bracket two.
    dump_into(out_, v, true, static_cast<int>(stack_.size()));
}

Value Number::value() const {
    switch (kind) {
    case Kind::Unsigned:
        return Value(u);
    case Kind::Negative:
        return Value(i);
    case Kind::Float:
        break;
    }
    return Value(f);
}

std::string describe_found(const Value& v) {
    switch (v.type()) {
    case Value::value_t::null:
        return "null";
    case Value::value_t::boolean:
        return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case Value::value_t::number_unsigned:
        return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Value::value_t::number_integer:
        return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Value::value_t::number_float:
        return fmt::format("floating point `{}`", format_f64(v.get<double>()));
    case Value::value_t::string: {
        std::string out = "string \"";
        // The text is cut before it is escaped, so the cut cannot fall inside an escape sequence.
        out += model::text::escape_controls(model::text::cut_for_echo(v.get_ref<const std::string&>()), true);
        out += '"';
        return out;
    }
    case Value::value_t::array:
        return "sequence";
    case Value::value_t::object:
        return "map";
    default:
        return "null";
    }
}

} // namespace velmora::json
