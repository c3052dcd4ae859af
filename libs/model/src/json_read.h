#pragma once

// Reading typed records from parsed JSON values, with one closed set of
// failures for every record of our files (ReadError). Messages name what was
// expected, never the path to the failing value.
//
// A record is described once by a table of fields; the same table drives the
// object form, the array form, defaults of missing keys and writing.

#include <velmora/model/json_text.h>
#include <velmora/model/result.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::json {

class Puller;
enum class Pulled : std::uint8_t;

// Why a value cannot be read as the value or record expected.
struct ReadError {
    enum class Kind : std::uint8_t {
        InvalidType,      // "invalid type: {found}, expected {expected}"
        InvalidValue,     // "invalid value: {found}, expected {expected}"
        InvalidLength,    // "invalid length {length}, expected {expected}"
        MissingField,     // "missing field `{name}`"
        DuplicateField,   // "duplicate field `{name}`"
        UnknownVariant,   // "unknown variant `{name}`, expected {variants}", or
                          // "unknown variant `{name}`, there are no variants"
        NoVariantMatches, // "data did not match any variant of untagged enum {name}"
        KeyNotANumber,    // "invalid value: expected key to be a number in quotes"
        KeySyntax,        // "{found}": the JSON parser's text for a map key
        Told,             // "{found}": a failure kept as its message alone
    };

    Kind kind = Kind::InvalidType;
    // InvalidType, InvalidValue: the value found, as describe_found names it
    // ("integer `300`", "unit variant"); KeySyntax: the parser's text.
    std::string found;
    // What the reader expected, in its words ("u8", "struct Track", "a sequence").
    std::string expected;
    std::uint64_t length = 0;
    // The field, the variant given, or the untagged enumeration.
    std::string name;
    // UnknownVariant: the names accepted, in order.
    std::vector<std::string> variants;
    // Within a map key, " at line {line} column {column}" follows the text; 0 when not placed.
    std::uint64_t line = 0;
    std::uint64_t column = 0;
    // A failure left in the text until it is reported (json_pull.h): the
    // value of `bytes` bytes at `offset`, which `again` reads at `depth` and
    // refuses with the failure itself. None: the failure is held.
    Pulled (*again)(Puller& u, int depth) = nullptr;
    std::uint64_t offset = 0;
    std::uint32_t bytes = 0;
    int depth = 0;

    static ReadError invalid_type(const Value& found, std::string_view expected);
    static ReadError invalid_type_described(std::string_view found, std::string_view expected);
    static ReadError invalid_value(const Value& found, std::string_view expected);
    static ReadError invalid_length(std::uint64_t length, std::string_view expected);
    static ReadError missing_field(std::string_view key);
    static ReadError duplicate_field(std::string_view key);
    static ReadError unknown_variant(std::string_view name, std::span<const std::string_view> variants);
    static ReadError no_variant_matches(std::string_view enumeration);
    static ReadError key_not_a_number();
    static ReadError key_syntax(const ParseError& e);
    static ReadError told(std::string message);
    static ReadError read_again(Pulled (*again)(Puller&, int), std::uint64_t offset, std::uint32_t bytes,
                                int depth);

    // The shapes the generic readers below refuse, their texts kept here.
    static ReadError not_a_sequence(const Value& found);
    static ReadError not_a_map(const Value& found);
    static ReadError too_many_elements(std::uint64_t length);
    static ReadError not_a_pair(const Value& found);
    static ReadError short_pair(std::uint64_t length);
    static ReadError not_an_array_of(const Value& found, std::uint64_t count);
    static ReadError short_array_of(std::uint64_t length, std::uint64_t count);
    static ReadError not_a_record(const Value& found, std::string_view record);
    static ReadError short_record(std::uint64_t length, std::string_view record, std::uint64_t fields);

    // The same failure found within a map key at this place.
    ReadError at(std::uint64_t line, std::uint64_t column) &&;

    // The text shown to the user.
    std::string message() const;

    // Out of line: every reader's result holds one, and the session records
    // instantiate many of them.
    ReadError();
    ReadError(const ReadError&);
    ReadError(ReadError&&) noexcept;
    ReadError& operator=(const ReadError&);
    ReadError& operator=(ReadError&&) noexcept;
    ~ReadError();

    friend bool operator==(const ReadError&, const ReadError&) = default;
};

template <class T> using ReadResult = Result<T, ReadError>;
using ReadStatus = Result<void, ReadError>;

// Scalars. `what` overrides the description where a record names a count or
// index ("usize").
ReadResult<std::uint8_t> read_u8(const Value& v);
ReadResult<std::uint16_t> read_u16(const Value& v);
ReadResult<std::uint32_t> read_u32(const Value& v);
ReadResult<std::uint64_t> read_u64(const Value& v, std::string_view what = "u64");
ReadResult<std::uint64_t> read_usize(const Value& v);
ReadResult<std::int32_t> read_i32(const Value& v);
ReadResult<std::int64_t> read_i64(const Value& v);
ReadResult<float> read_f32(const Value& v);
ReadResult<double> read_f64(const Value& v);
ReadResult<bool> read_bool(const Value& v);
ReadResult<std::string> read_string(const Value& v);
ReadResult<std::string> read_char(const Value& v); // one Unicode scalar value, as UTF-8

template <class T, class F> ReadResult<std::optional<T>> read_optional(const Value& v, F&& inner) {
    if (v.is_null())
        return std::optional<T>{};
    auto r = inner(v);
    if (!r)
        return err(std::move(r).error());
    return std::optional<T>{std::move(*r)};
}

template <class T, class F> ReadResult<std::vector<T>> read_list(const Value& v, F&& element) {
    if (!v.is_array())
        return err(ReadError::not_a_sequence(v));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        auto r = element(e);
        if (!r)
            return err(std::move(r).error());
        out.push_back(std::move(*r));
    }
    return out;
}

ReadResult<std::set<std::string>> read_string_set(const Value& v);

template <class A, class B, class FA, class FB>
ReadResult<std::pair<A, B>> read_pair(const Value& v, FA&& first, FB&& second) {
    if (!v.is_array())
        return err(ReadError::not_a_pair(v));
    if (v.size() < 2)
        return err(ReadError::short_pair(v.size()));
    if (v.size() > 2)
        return err(ReadError::too_many_elements(v.size()));
    auto a = first(v[0]);
    if (!a)
        return err(std::move(a).error());
    auto b = second(v[1]);
    if (!b)
        return err(std::move(b).error());
    return std::pair<A, B>{std::move(*a), std::move(*b)};
}

// A fixed-length array of N elements ("an array of length 3").
template <class T, std::size_t N, class F>
ReadResult<std::array<T, N>> read_fixed(const Value& v, F&& element) {
    if (!v.is_array())
        return err(ReadError::not_an_array_of(v, N));
    if (v.size() < N)
        return err(ReadError::short_array_of(v.size(), N));
    if (v.size() > N)
        return err(ReadError::too_many_elements(v.size()));
    std::array<T, N> out{};
    for (std::size_t k = 0; k < N; ++k) {
        auto r = element(v[k]);
        if (!r)
            return err(std::move(r).error());
        out[k] = std::move(*r);
    }
    return out;
}

template <class T, class F>
ReadResult<std::map<std::string, T>> read_string_map(const Value& v, F&& element) {
    if (!v.is_object())
        return err(ReadError::not_a_map(v));
    std::map<std::string, T> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
        auto r = element(it.value());
        if (!r)
            return err(std::move(r).error());
        out.emplace(it.key(), std::move(*r));
    }
    return out;
}

// The key of a map with unsigned 64-bit integer keys, written as decimal text.
ReadResult<std::uint64_t> read_u64_key(std::string_view key);

template <class T, class F> ReadResult<std::map<std::uint64_t, T>> read_u64_map(const Value& v, F&& element) {
    if (!v.is_object())
        return err(ReadError::not_a_map(v));
    std::map<std::uint64_t, T> out;
    // Entries in the byte order of their key texts ("10" before "9").
    for (auto it = v.begin(); it != v.end(); ++it) {
        auto k = read_u64_key(it.key());
        if (!k)
            return err(std::move(k).error());
        auto r = element(it.value());
        if (!r)
            return err(std::move(r).error());
        out.insert_or_assign(*k, std::move(*r));
    }
    return out;
}

// Enumerations ---------------------------------------------------------------

enum class VariantKind { Unit, Newtype, Struct };

struct VariantSpec {
    std::string_view name;
    VariantKind kind = VariantKind::Unit;
};

struct VariantRead {
    std::size_t index = 0;
    const Value* payload = nullptr; // null for unit variants
};

// Names the variant and checks the payload's outer kind. A struct variant's
// payload is an object (read it with read_record); a newtype's payload is any value.
ReadResult<VariantRead> read_variant(const Value& v, std::span<const VariantSpec> variants);

// Unit-only enumerations: the index of the named variant.
ReadResult<std::size_t> read_unit_enum(const Value& v, std::span<const std::string_view> names);

// Records ---------------------------------------------------------------------

// Reading a record straight from text read in pieces (model/src/json_pull.h):
// a value read (Ok), refused (Refused, the reader keeps why), or a text at
// fault (Fault).
enum class Pulled : std::uint8_t { Ok, Refused, Fault };

template <class R> struct Field {
    std::string_view name;
    // Reads the value into the record.
    std::function<ReadStatus(R&, const Value&)> read;
    // Writes the value (after its key) in the pretty layout.
    std::function<void(PrettyWriter&, const R&)> write;
    // A missing key keeps the record's declared default.
    bool has_default = false;
    // An optional value: a missing key (object form) is absent.
    bool optional = false;
    // Left out of the written text when this says so (absent optional values).
    std::function<bool(const R&)> skip_when;
    // Reads the value that comes next in the text into the record, or only
    // checks it when the record is null.
    std::function<Pulled(Puller&, int depth, R*)> pull;
    // Gives every record that differs from `from` in this field alone (where
    // the field holds records, in one field of those), for tests that cover
    // each field; unset where the field's type has no such values.
    std::function<void(const R& from, const std::function<void(R)>& each)> vary;
};

template <class R>
ReadResult<R> read_record(const Value& v, std::string_view record_name, std::span<const Field<R>> fields,
                          R initial = R{}) {
    R out = std::move(initial);
    if (v.is_object()) {
        std::vector<bool> seen(fields.size(), false);
        for (auto it = v.begin(); it != v.end(); ++it) {
            const std::string& key = it.key();
            for (std::size_t k = 0; k < fields.size(); ++k) {
                if (fields[k].name != key)
                    continue;
                seen[k] = true;
                auto s = fields[k].read(out, it.value());
                if (!s)
                    return err(std::move(s).error());
                break;
            }
        }
        for (std::size_t k = 0; k < fields.size(); ++k) {
            if (seen[k] || fields[k].has_default)
                continue;
            if (fields[k].optional) {
                auto s = fields[k].read(out, Value(nullptr));
                if (!s)
                    return err(std::move(s).error());
                continue;
            }
            return err(ReadError::missing_field(fields[k].name));
        }
        return out;
    }
    if (v.is_array()) {
        for (std::size_t k = 0; k < fields.size(); ++k) {
            if (k < v.size()) {
                auto s = fields[k].read(out, v[k]);
                if (!s)
                    return err(std::move(s).error());
                continue;
            }
            if (fields[k].has_default)
                continue;
            return err(ReadError::short_record(k, record_name, fields.size()));
        }
        if (v.size() > fields.size())
            return err(ReadError::too_many_elements(v.size()));
        return out;
    }
    return err(ReadError::not_a_record(v, record_name));
}

template <class R> void write_record(PrettyWriter& w, const R& r, std::span<const Field<R>> fields) {
    w.begin_object();
    for (const auto& f : fields) {
        if (f.skip_when && f.skip_when(r))
            continue;
        w.key(f.name);
        f.write(w, r);
    }
    w.end_object();
}

} // namespace velmora::json
