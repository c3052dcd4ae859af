/*
 * Builds the failures that reading JSON can end in, turns them into text, reads map keys as
 * unsigned 64-bit numbers, and runs the loops that write out a record from its field table. Each
 * factory fills the members its kind needs, and message() switches on the kind to print those same
 * members, so the two must change together. read_u64_key refuses through these factories and
 * places some failures with at(). The two field loops see a record only as an untyped pointer and
 * reach its values through the functions in each FieldSpec, so record and table must be of the
 * same type.
 */
#include "json/json_read.h"

#include <velmora/model/text.h>

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace velmora::json {

ReadError::ReadError() = default;
ReadError::ReadError(const ReadError&) = default;
ReadError::ReadError(ReadError&&) noexcept = default;
ReadError& ReadError::operator=(const ReadError&) = default;
ReadError& ReadError::operator=(ReadError&&) noexcept = default;
ReadError::~ReadError() = default;

namespace {

ReadError of_kind(ReadError::Kind kind) {
    ReadError e;
    e.kind = kind;
    return e;
}

ReadError found_expected(ReadError::Kind kind, std::string found, std::string_view expected) {
    ReadError e = of_kind(kind);
    e.found = std::move(found);
    e.expected = std::string(expected);
    return e;
}

ReadError named(ReadError::Kind kind, std::string_view name) {
    ReadError e = of_kind(kind);
    e.name = std::string(name);
    return e;
}

} // namespace

ReadError ReadError::invalid_type(const Value& found, std::string_view expected) {
    return found_expected(Kind::InvalidType, describe_found(found), expected);
}

// Takes a description already in words, for a caller that has no Value to describe.
ReadError ReadError::invalid_type_described(std::string_view found, std::string_view expected) {
    return found_expected(Kind::InvalidType, std::string(found), expected);
}

ReadError ReadError::invalid_value(const Value& found, std::string_view expected) {
    return found_expected(Kind::InvalidValue, describe_found(found), expected);
}

ReadError ReadError::invalid_length(std::uint64_t length, std::string_view expected) {
    ReadError e = of_kind(Kind::InvalidLength);
    e.length = length;
    e.expected = std::string(expected);
    return e;
}

ReadError ReadError::missing_field(std::string_view key) {
    return named(Kind::MissingField, key);
}

ReadError ReadError::duplicate_field(std::string_view key) {
    return named(Kind::DuplicateField, key);
}

// The given name is cut and escaped here because message() prints it as stored. The accepted names
// are copied into owned strings, so the error does not depend on the span after this returns.
ReadError ReadError::unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
    ReadError e = named(Kind::UnknownVariant, model::text::escape_controls(model::text::cut_for_echo(name)));
    e.variants.assign(variants.begin(), variants.end());
    return e;
}

ReadError ReadError::no_variant_matches(std::string_view enumeration) {
    return named(Kind::NoVariantMatches, enumeration);
}

ReadError ReadError::key_not_a_number() {
    return of_kind(Kind::KeyNotANumber);
}

// The parser's text and its position are kept apart: message() adds the position after the text,
// and only when the line is not 0.
ReadError ReadError::key_syntax(const ParseError& e) {
    ReadError out = of_kind(Kind::KeySyntax);
    out.found = e.code();
    out.line = e.line;
    out.column = e.column;
    return out;
}

ReadError ReadError::told(std::string message) {
    ReadError out = of_kind(Kind::Told);
    out.found = std::move(message);
    return out;
}

// The kind stays at its default, InvalidType, and tells nothing of the real failure. message()
// does not look at `again`, so the value has to be read again before there is a text to show.
ReadError ReadError::read_again(Pulled (*again)(Puller&, int), std::uint64_t offset, std::uint32_t bytes,
                                int depth) {
    ReadError out;
    out.again = again;
    out.offset = offset;
    out.bytes = bytes;
    out.depth = depth;
    return out;
}

ReadError ReadError::too_many_elements(std::uint64_t length) {
    return invalid_length(length, "fewer elements in array");
}

ReadError ReadError::short_pair(std::uint64_t length) {
    return invalid_length(length, "a tuple of size 2");
}

ReadError ReadError::short_array_of(std::uint64_t length, std::uint64_t count) {
    return invalid_length(length, fmt::format("an array of length {}", count));
}

// A length of 2 for record "Track" with 3 fields gives "invalid length 2, expected struct Track
// with 3 elements".
ReadError ReadError::short_record(std::uint64_t length, std::string_view record, std::uint64_t fields) {
    return invalid_length(length, fmt::format("struct {} with {} elements", record, fields));
}

// Changes this error in place and moves it out, so it is called on a temporary or through
// std::move. A line of 0 would leave the place out of the message.
ReadError ReadError::at(std::uint64_t line_number, std::uint64_t column_number) && {
    line = line_number;
    column = column_number;
    return std::move(*this);
}

std::string ReadError::message() const {
    std::string text;
    switch (kind) {
    case Kind::InvalidType:
        text = fmt::format("invalid type: {}, expected {}", found, expected);
        break;
    case Kind::InvalidValue:
        text = fmt::format("invalid value: {}, expected {}", found, expected);
        break;
    case Kind::InvalidLength:
        text = fmt::format("invalid length {}, expected {}", length, expected);
        break;
    case Kind::MissingField:
        text = fmt::format("missing field `{}`", name);
        break;
    case Kind::DuplicateField:
        text = fmt::format("duplicate field `{}`", name);
        break;
    case Kind::UnknownVariant:
        if (variants.empty()) {
            text = fmt::format("unknown variant `{}`, there are no variants", name);
        } else if (variants.size() == 1) {
            text = fmt::format("unknown variant `{}`, expected `{}`", name, variants[0]);
        } else if (variants.size() == 2) {
            text = fmt::format("unknown variant `{}`, expected `{}` or `{}`", name, variants[0], variants[1]);
        } else {
            text = fmt::format("unknown variant `{}`, expected one of ", name);
            // The separator goes before each name but the first: a, b and c give "`a`, `b`, `c`".
            for (std::size_t k = 0; k < variants.size(); ++k)
                text += fmt::format("{}`{}`", k ? ", " : "", variants[k]);
        }
        break;
    case Kind::NoVariantMatches:
        text = fmt::format("data did not match any variant of untagged enum {}", name);
        break;
    case Kind::KeyNotANumber:
        text = "invalid value: expected key to be a number in quotes";
        break;
    case Kind::KeySyntax:
    case Kind::Told:
        text = found;
        break;
    }
    if (line != 0)
        text += fmt::format(" at line {} column {}", line, column);
    return text;
}

ReadResult<std::uint64_t> read_u64_key(std::string_view key) {
    // Most keys are plain decimal ids: up to 19 digits always fit, and read
    // as parsing them would.
    if (!key.empty() && key.size() <= 19 && (key[0] != '0' || key.size() == 1) &&
        std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // No overflow check is needed: the largest 19-digit number, 9999999999999999999, is below
        // the u64 maximum, 18446744073709551615. "12" goes 0, 1, 12.
        std::uint64_t id = 0;
        for (char c : key)
            id = id * 10 + static_cast<std::uint64_t>(c - '0');
        return id;
    }
    // Only a minus or a digit may start the key, which keeps strings, objects and leading blanks
    // from the parser. It also ensures that key.back() below has a character to read.
    if (key.empty() || !(key[0] == '-' || (key[0] >= '0' && key[0] <= '9')))
        return err(ReadError::key_not_a_number());
    // JSON allows blanks after a value, so the parser would not refuse them here.
    char last = key.back();
    if (last == ' ' || last == '\t' || last == '\n' || last == '\r')
        return err(ReadError::key_not_a_number());
    // Keys of 20 digits or more, with a minus, a leading zero, a fraction or an exponent come this
    // far.
    auto parsed = parse(key);
    if (!parsed) {
        if (parsed.error().kind == ParseError::Kind::TrailingCharacters)
            return err(ReadError::key_not_a_number());
        return err(ReadError::key_syntax(parsed.error()));
    }
    // A number alone: a whole one within u64 ("-0" too) is the id.
    const Value& n = *parsed;
    // Tested before the signed form, since an id above the int64 maximum would not fit the
    // conversion below.
    if (n.is_number_unsigned())
        return n.get<std::uint64_t>();
    if (n.is_number_integer() && n.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(n.get<std::int64_t>());
    auto e = n.is_number_integer() ? ReadError::invalid_value(n, "u64") : ReadError::invalid_type(n, "u64");
    return err(std::move(e).at(1, key.size()));
}

void write_fields(PrettyWriter& w, const void* record, std::span<const FieldSpec> fields) {
    w.begin_object();
    for (const auto& f : fields) {
        // Decided before the key is written, because a key must be followed by its value.
        // `skip_when` takes the value itself, while `write` takes the whole record.
        if (f.skip_when && f.skip_when(f.in(record)))
            continue;
        w.key(f.name);
        f.write(w, record);
    }
    w.end_object();
}

// Calls `value` without testing it, so every field of the table must have one;
// every_field_has_a_value checks that. `skip_when` is not consulted here, unlike in write_fields.
Value fields_value(const void* record, std::span<const FieldSpec> fields) {
    Value o = Value::object();
    for (const auto& f : fields)
        o[std::string(f.name)] = f.value(record);
    return o;
}

} // namespace velmora::json
