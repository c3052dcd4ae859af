#pragma once

// Reading typed records from parsed JSON values, with one fixed set of
// failure messages for every record of our files:
//   "invalid type: {found}, expected {expected}"
//   "invalid value: {found}, expected {expected}"
//   "invalid length {n}, expected {expected}"
//   "missing field `{key}`", "duplicate field `{key}`"
//   "unknown variant `{name}`, expected {list}"
// Messages name what was expected, never the path to the failing value.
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

using ReadError = std::string;
template <class T> using ReadResult = Result<T, ReadError>;
using ReadStatus = Result<void, ReadError>;

std::string invalid_type(const Value& found, std::string_view expected);
std::string invalid_type_text(std::string_view found, std::string_view expected);
std::string invalid_value(const Value& found, std::string_view expected);
std::string invalid_length(std::uint64_t n, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants);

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
        return err(invalid_type(v, "a sequence"));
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
        return err(invalid_type(v, "a tuple of size 2"));
    if (v.size() < 2)
        return err(invalid_length(v.size(), "a tuple of size 2"));
    if (v.size() > 2)
        return err(invalid_length(v.size(), "fewer elements in array"));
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
    const std::string expected = "an array of length " + std::to_string(N);
    if (!v.is_array())
        return err(invalid_type(v, expected));
    if (v.size() < N)
        return err(invalid_length(v.size(), expected));
    if (v.size() > N)
        return err(invalid_length(v.size(), "fewer elements in array"));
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
        return err(invalid_type(v, "a map"));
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
        return err(invalid_type(v, "a map"));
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
};

template <class R>
ReadResult<R> read_record(const Value& v, std::string_view record_name, std::span<const Field<R>> fields,
                          R initial = R{}) {
    const std::string expected = "struct " + std::string(record_name);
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
            return err(missing_field(fields[k].name));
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
            return err(invalid_length(k, expected + " with " + std::to_string(fields.size()) + " elements"));
        }
        if (v.size() > fields.size())
            return err(invalid_length(v.size(), "fewer elements in array"));
        return out;
    }
    return err(invalid_type(v, expected));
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
