#pragma once

// The system's own JSON text layer.
//
// nlohmann::json is the in-memory value (its default object keeps keys in
// byte order, and numbers keep their kind: unsigned, negative integer, float),
// but its parser and printer do not produce our messages or our number text,
// so reading and writing text goes through here.

#include <velmora/model/result.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::json {

using Value = nlohmann::json;

// Why a text is not a JSON document, and the place of the first fault: line
// from 1, column counted in bytes from the line's start.
struct ParseError {
    enum class Kind : std::uint8_t {
        EofValue,             // "EOF while parsing a value"
        EofList,              // "EOF while parsing a list"
        EofObject,            // "EOF while parsing an object"
        EofString,            // "EOF while parsing a string"
        TrailingCharacters,   // "trailing characters"
        RecursionLimit,       // "recursion limit exceeded"
        ExpectedValue,        // "expected value"
        ExpectedIdent,        // "expected ident"
        ExpectedListComma,    // "expected `,` or `]`"
        ExpectedObjectComma,  // "expected `,` or `}`"
        ExpectedColon,        // "expected `:`"
        TrailingComma,        // "trailing comma"
        KeyMustBeAString,     // "key must be a string"
        InvalidEscape,        // "invalid escape"
        ControlCharacter,     // "control character (\\u0000-\\u001F) found while parsing a string"
        InvalidCodePoint,     // "invalid unicode code point"
        LoneLeadingSurrogate, // "lone leading surrogate in hex escape"
        EndOfHexEscape,       // "unexpected end of hex escape"
        InvalidNumber,        // "invalid number"
        NumberOutOfRange,     // "number out of range"
    };

    Kind kind = Kind::EofValue;
    std::uint64_t line = 0;
    std::uint64_t column = 0;

    static ParseError at(Kind kind, std::uint64_t line, std::uint64_t column);

    // The kind's text, without the place ("EOF while parsing a value").
    std::string_view code() const;
    // The text shown to the user: "{code} at line {line} column {column}".
    std::string message() const;

    friend bool operator==(const ParseError&, const ParseError&) = default;
};

// A number as the text gave it: an unsigned or a negative integer, or a
// float (every other number, "-0" among them), and the JSON value it makes.
struct Number {
    enum class Kind : std::uint8_t { Unsigned, Negative, Float };
    Kind kind = Kind::Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0.0;
    Value value() const;
};

inline constexpr int kRecursionLimit = 128;

// Parses a whole document. Repeated keys: the last wins. Integers without
// fraction or exponent keep an integer kind when they fit (unsigned for
// non-negative, signed for negative); "-0", numbers with a fraction or an
// exponent and integers beyond 64 bits are floats; a number beyond the range
// of a 64-bit float is refused.
Result<Value, ParseError> parse(std::string_view text);

// Float text: shortest digits that read back to the same value of the float's
// own width; plain notation for decimal exponents -5..15 (64-bit) or -6..12
// (32-bit), else d.ddde+X; whole numbers end in ".0"; non-finite gives "null".
std::string format_f64(double v);
std::string format_f32(float v);

// A JSON string literal with only the escapes JSON requires.
void append_string(std::string& out, std::string_view s);
std::string quote(std::string_view s);

// Writes a JSON value: compact (no spaces) or pretty (two-space indent, ": ").
std::string dump(const Value& v, bool pretty);
std::string dump_compact(const Value& v);
std::string dump_pretty(const Value& v);

// Writes records straight into pretty text, keys in the order they are given.
class PrettyWriter {
public:
    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // Starts an entry of the current object; the value written next belongs to it.
    void key(std::string_view k);

    void null();
    void boolean(bool b);
    void u64(std::uint64_t v);
    void i64(std::int64_t v);
    void f64(double v);
    void f32(float v);
    void string(std::string_view s);
    // Writes a JSON value at the current position, with the same layout.
    void value(const Value& v);

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void before_value();
    void open(char c);
    void close(char c);

    struct Level {
        bool empty = true;
        bool is_object = false;
    };
    std::string out_;
    std::vector<Level> stack_;
    bool after_key_ = false;
};

// Describes a value as read errors name what they found: "null",
// "boolean `true`", "integer `300`", "floating point `1.5`", "string \"abc\"",
// "sequence", "map".
std::string describe_found(const Value& v);

} // namespace velmora::json
