/*
 * Builds the failures that reading JSON values can end in, turns them into text, and holds the
 * non-template readers for scalars, map keys and enumerations. Each reader takes a parsed value,
 * checks its type before fetching anything from it, and returns either the result or a ReadError
 * that already carries its own copies of the words for the message. Named factories fill only the
 * fields their kind uses, and message() later picks its wording by that kind. The integer readers
 * share one range-checked template, and map keys and unit-only enumerations are built on the more
 * general readers.
 */
#include "json_read.h"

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

// `expected` is copied into the error, so callers may pass a view of a temporary, as the
// fmt::format calls below do.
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

ReadError ReadError::unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
    // The name comes from the input and may be long or hold control characters, so it goes through
    // cut_for_echo and then escape_controls before it is stored. The accepted variants are stored
    // as given.
    ReadError e = named(Kind::UnknownVariant, model::text::escape_controls(model::text::cut_for_echo(name)));
    // Copied into owned strings, because the views passed in may belong to a list that ends with
    // the caller's return statement.
    e.variants.assign(variants.begin(), variants.end());
    return e;
}

ReadError ReadError::no_variant_matches(std::string_view enumeration) {
    return named(Kind::NoVariantMatches, enumeration);
}

ReadError ReadError::key_not_a_number() {
    return of_kind(Kind::KeyNotANumber);
}

// Keeps the parser's own text in `found` and its position in `line` and `column`, which message()
// joins again.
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

// The kind stays at its default and the texts stay empty. message() does not look at `again`, so
// the value has to be read again through it to get the real failure before any text is shown.
ReadError ReadError::read_again(Pulled (*again)(Puller&, int), std::uint64_t offset, std::uint32_t bytes,
                                int depth) {
    ReadError out;
    out.again = again;
    out.offset = offset;
    out.bytes = bytes;
    out.depth = depth;
    return out;
}

ReadError ReadError::not_a_sequence(const Value& found) {
    return invalid_type(found, "a sequence");
}

ReadError ReadError::not_a_map(const Value& found) {
    return invalid_type(found, "a map");
}

// The length is the one found, not the limit: five elements where three fit give "invalid length
// 5, expected fewer elements in array".
ReadError ReadError::too_many_elements(std::uint64_t length) {
    return invalid_length(length, "fewer elements in array");
}

ReadError ReadError::not_a_pair(const Value& found) {
    return invalid_type(found, "a tuple of size 2");
}

ReadError ReadError::short_pair(std::uint64_t length) {
    return invalid_length(length, "a tuple of size 2");
}

ReadError ReadError::not_an_array_of(const Value& found, std::uint64_t count) {
    return invalid_type(found, fmt::format("an array of length {}", count));
}

ReadError ReadError::short_array_of(std::uint64_t length, std::uint64_t count) {
    return invalid_length(length, fmt::format("an array of length {}", count));
}

ReadError ReadError::not_a_record(const Value& found, std::string_view record) {
    return invalid_type(found, fmt::format("struct {}", record));
}

// read_record passes the index of the first field left without a value or default, which can
// exceed the array's size. With one element given, field 1 defaulted and field 2 required, the
// text says "invalid length 2".
ReadError ReadError::short_record(std::uint64_t length, std::string_view record, std::uint64_t fields) {
    return invalid_length(length, fmt::format("struct {} with {} elements", record, fields));
}

// Callable only on an expiring error, whose contents move into the returned value. A place set
// earlier is overwritten.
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
            // The separator goes before each name but the first, giving "expected one of `a`, `b`,
            // `c`".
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

namespace {

// Integers of either kind within [lo, hi]; floats are the wrong type even when whole.
template <class T> ReadResult<T> read_integer(const Value& v, std::string_view what) {
    // Unsigned values are handled first, so one above the signed 64-bit maximum is never fetched
    // as an int64_t.
    if (v.is_number_unsigned()) {
        std::uint64_t u = v.get<std::uint64_t>();
        // The maximum is never negative, so widening it to 64 bits is exact for signed T too. For
        // u8, 300 > 255 is refused as an invalid value, not an invalid type.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return err(ReadError::invalid_value(v, what));
        return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
        std::int64_t i = v.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            // The sign must be checked before the cast below: -1 cast to uint64_t becomes
            // 18446744073709551615, which would pass the limit when T is uint64_t.
            if (i < 0)
                return err(ReadError::invalid_value(v, what));
            if (static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                return err(ReadError::invalid_value(v, what));
        } else {
            // Both bounds are widened to int64_t, so nothing is narrowed before the check. For T =
            // int64_t the test can't fail.
            if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
                return err(ReadError::invalid_value(v, what));
        }
        return static_cast<T>(i);
    }
    return err(ReadError::invalid_type(v, what));
}

// Length of the first UTF-8 character (input is valid UTF-8).
std::size_t first_char_length(std::string_view s) {
    // Reads the first byte unconditionally, so the caller must rule out an empty string first.
    unsigned char c = static_cast<unsigned char>(s[0]);
    // The lead byte alone gives the length: "é" is C3 A9, and C3 falls in the two-byte range.
    return c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
}

} // namespace

ReadResult<std::uint8_t> read_u8(const Value& v) {
    return read_integer<std::uint8_t>(v, "u8");
}
ReadResult<std::uint16_t> read_u16(const Value& v) {
    return read_integer<std::uint16_t>(v, "u16");
}
ReadResult<std::uint32_t> read_u32(const Value& v) {
    return read_integer<std::uint32_t>(v, "u32");
}
ReadResult<std::uint64_t> read_u64(const Value& v, std::string_view what) {
    return read_integer<std::uint64_t>(v, what);
}
// Same range as read_u64; only the expected type named in a failure differs.
ReadResult<std::uint64_t> read_usize(const Value& v) {
    return read_integer<std::uint64_t>(v, "usize");
}
ReadResult<std::int32_t> read_i32(const Value& v) {
    return read_integer<std::int32_t>(v, "i32");
}
ReadResult<std::int64_t> read_i64(const Value& v) {
    return read_integer<std::int64_t>(v, "i64");
}

// Whole numbers are accepted as well as floats. Integers beyond 2^53 may lose their lowest digits
// in the conversion.
ReadResult<double> read_f64(const Value& v) {
    if (v.is_number_float())
        return v.get<double>();
    if (v.is_number_unsigned())
        return static_cast<double>(v.get<std::uint64_t>());
    if (v.is_number_integer())
        return static_cast<double>(v.get<std::int64_t>());
    return err(ReadError::invalid_type(v, "f64"));
}

ReadResult<float> read_f32(const Value& v) {
    if (!v.is_number())
        return err(ReadError::invalid_type(v, "f32"));
    // Nearest 32-bit value; beyond the range this becomes an infinity.
    if (v.is_number_float())
        return static_cast<float>(v.get<double>());
    // Integers go straight to float rather than through double, so they are rounded only once.
    if (v.is_number_unsigned())
        return static_cast<float>(v.get<std::uint64_t>());
    return static_cast<float>(v.get<std::int64_t>());
}

ReadResult<bool> read_bool(const Value& v) {
    if (!v.is_boolean())
        return err(ReadError::invalid_type(v, "a boolean"));
    return v.get<bool>();
}

ReadResult<std::string> read_string(const Value& v) {
    if (!v.is_string())
        return err(ReadError::invalid_type(v, "a string"));
    return v.get<std::string>();
}

ReadResult<std::string> read_char(const Value& v) {
    if (!v.is_string())
        return err(ReadError::invalid_type(v, "a character"));
    const auto& s = v.get_ref<const std::string&>();
    // The first character must span the whole string. "ab" fails because 1 != 2, and a letter
    // followed by a separate combining accent fails too, being two scalar values.
    if (s.empty() || first_char_length(s) != s.size())
        return err(ReadError::invalid_value(v, "a character"));
    return s;
}

ReadResult<std::set<std::string>> read_string_set(const Value& v) {
    if (!v.is_array())
        return err(ReadError::not_a_sequence(v));
    std::set<std::string> out;
    for (const auto& e : v) {
        auto s = read_string(e);
        if (!s)
            return err(std::move(s).error());
        // Repeated strings collapse into one entry without a failure.
        out.insert(std::move(*s));
    }
    return out;
}

// Plain decimal keys are converted directly. Others pass two checks on their first and last
// characters, then go through the JSON parser and read_u64, so they meet the same number syntax
// and range rules as values.
ReadResult<std::uint64_t> read_u64_key(std::string_view key) {
    // Most keys are plain decimal ids: up to 19 digits always fit, and read
    // as parsing them would.
    if (!key.empty() && key.size() <= 19 && (key[0] != '0' || key.size() == 1) &&
        std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Can't overflow: the largest 19-digit number, 9999999999999999999, is below the 64-bit
        // maximum of 18446744073709551615. Keys of 20 digits and keys such as "007" take the
        // parser path instead.
        std::uint64_t id = 0;
        for (char c : key)
            id = id * 10 + static_cast<std::uint64_t>(c - '0');
        return id;
    }
    // Only a minus sign or a digit can start a JSON number, so keys such as "true", "[1]" or " 5"
    // are refused before the parser could accept them as some other value or skip the space.
    if (key.empty() || !(key[0] == '-' || (key[0] >= '0' && key[0] <= '9')))
        return err(ReadError::key_not_a_number());
    char last = key.back();
    // JSON permits whitespace after a value, so the parser would not object to a key such as "5 ";
    // it has to be refused here.
    if (last == ' ' || last == '\t' || last == '\n' || last == '\r')
        return err(ReadError::key_not_a_number());
    auto parsed = parse(key);
    if (!parsed) {
        // A number followed by more text counts as not being a number; other syntax failures keep
        // the parser's text and position.
        if (parsed.error().kind == ParseError::Kind::TrailingCharacters)
            return err(ReadError::key_not_a_number());
        return err(ReadError::key_syntax(parsed.error()));
    }
    auto n = read_u64(*parsed);
    if (!n)
        return err(std::move(n).error().at(1, key.size()));
    return *n;
}

// Accepts a bare name, or an object whose single key is the name and whose value is the payload.
// The returned index refers to `variants`, and the payload points into `v`, so `v` must outlive
// the result.
ReadResult<VariantRead> read_variant(const Value& v, std::span<const VariantSpec> variants) {
    // Called only when a name is unknown, so successful reads don't build the list.
    auto names = [&] {
        std::vector<std::string_view> out;
        for (const auto& s : variants)
            out.push_back(s.name);
        return out;
    };
    // Compares names exactly and in order; if a name is listed twice, the first entry wins.
    auto find = [&](std::string_view name) -> std::optional<std::size_t> {
        for (std::size_t k = 0; k < variants.size(); ++k)
            if (variants[k].name == name)
                return k;
        return std::nullopt;
    };
    if (v.is_string()) {
        const auto& name = v.get_ref<const std::string&>();
        auto k = find(name);
        if (!k)
            return err(ReadError::unknown_variant(name, names()));
        // A bare string has no room for a payload, so only unit variants may be written this way.
        switch (variants[*k].kind) {
        case VariantKind::Unit:
            return VariantRead{*k, nullptr};
        case VariantKind::Newtype:
            return err(ReadError::invalid_type_described("unit variant", "newtype variant"));
        case VariantKind::Struct:
            return err(ReadError::invalid_type_described("unit variant", "struct variant"));
        }
    }
    if (v.is_object()) {
        // Refuses the empty object too, which also guarantees that begin() below refers to an
        // entry.
        if (v.size() != 1)
            return err(ReadError::invalid_value(v, "map with a single key"));
        auto it = v.begin();
        auto k = find(it.key());
        if (!k)
            return err(ReadError::unknown_variant(it.key(), names()));
        const Value& payload = it.value();
        switch (variants[*k].kind) {
        case VariantKind::Unit:
            // A unit variant may be written as an object if its value is null, so {"A": null}
            // reads the same as "A".
            if (!payload.is_null())
                return err(ReadError::invalid_type(payload, "unit"));
            return VariantRead{*k, nullptr};
        case VariantKind::Newtype:
            // The payload may itself be a JSON null. The pointer is still set then, which keeps it
            // distinct from the null pointer of a unit variant.
            return VariantRead{*k, &payload};
        case VariantKind::Struct:
            // Only the object form is accepted here, although read_record can also read a record
            // from an array.
            if (!payload.is_object())
                return err(ReadError::invalid_type(payload, "struct variant"));
            return VariantRead{*k, &payload};
        }
    }
    return err(ReadError::invalid_type(v, "string or map"));
}

// Wraps each name as a unit variant and reuses read_variant, so both "A" and {"A": null} are
// accepted. The payload is always null for these and is dropped; the index matches the position in
// `names`.
ReadResult<std::size_t> read_unit_enum(const Value& v, std::span<const std::string_view> names) {
    std::vector<VariantSpec> specs;
    specs.reserve(names.size());
    for (auto n : names)
        specs.push_back(VariantSpec{n, VariantKind::Unit});
    auto r = read_variant(v, specs);
    if (!r)
        return err(std::move(r).error());
    return r->index;
}

} // namespace velmora::json
