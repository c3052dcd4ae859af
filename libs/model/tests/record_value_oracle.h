/*
 * Turns a parsed JSON value into session records, giving the record or the first fault met.
 * Generic readers in json::oracle check shapes such as integers, lists, variants and records, and
 * ValueCodec in value_oracle picks one of them for each C++ type. A record's fields tell their
 * codec only at run time, so read_field looks it up in slot_readers() and writes through an
 * untyped pointer, which leads back into ValueCodec for nested records. session_from_value is the
 * outermost path: version check, read_session, then settle_session. The lookup table is the only
 * shared state, built once and then only read.
 */
#pragma once

// The session file's records read from a parsed JSON value, as every record
// was read before the program read them straight from the text: the tests
// and the fuzzers hold the program's reading (json_pull.h) against it,
// verdict for verdict and message for message. It reads each record by the
// program's own field tables (record_codecs.h), each field by the value
// reader of the field's codec.

#include <velmora/model/session_file.h>

#include "record_codecs.h"
#include "session_readers.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

namespace velmora::json::oracle {

// The shapes the generic readers refuse.
inline ReadError not_a_sequence(const Value& found) {
    return ReadError::invalid_type(found, "a sequence");
}
inline ReadError not_a_map(const Value& found) {
    return ReadError::invalid_type(found, "a map");
}
inline ReadError not_a_pair(const Value& found) {
    return ReadError::invalid_type(found, "a tuple of size 2");
}
inline ReadError not_an_array_of(const Value& found, std::uint64_t count) {
    return ReadError::invalid_type(found, fmt::format("an array of length {}", count));
}
inline ReadError not_a_record(const Value& found, std::string_view record) {
    return ReadError::invalid_type(found, fmt::format("struct {}", record));
}

// Integers of either kind within [lo, hi]; floats are the wrong type even when whole.
template <class T> ReadResult<T> read_integer(const Value& v, std::string_view what) {
    // Unsigned values come first and are compared as 64-bit unsigned, so one above the signed
    // range never reaches the int64_t branch. For u8, 300 > 255 gives invalid_value; for i64,
    // 9223372036854775808 is one too many.
    if (v.is_number_unsigned()) {
        std::uint64_t u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return err(ReadError::invalid_value(v, what));
        return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
        std::int64_t i = v.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            // The sign is checked before the cast: for u64, -1 would turn into
            // 18446744073709551615, pass the upper bound and be taken as good.
            if (i < 0)
                return err(ReadError::invalid_value(v, what));
            if (static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                return err(ReadError::invalid_value(v, what));
        } else {
            if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
                return err(ReadError::invalid_value(v, what));
        }
        return static_cast<T>(i);
    }
    // A number out of range is an invalid value, another kind an invalid type: for u8, 300 is the
    // former, 3.0 and "3" the latter.
    return err(ReadError::invalid_type(v, what));
}

inline ReadResult<std::uint8_t> read_u8(const Value& v) {
    return read_integer<std::uint8_t>(v, "u8");
}
inline ReadResult<std::uint16_t> read_u16(const Value& v) {
    return read_integer<std::uint16_t>(v, "u16");
}
inline ReadResult<std::uint32_t> read_u32(const Value& v) {
    return read_integer<std::uint32_t>(v, "u32");
}
inline ReadResult<std::uint64_t> read_u64(const Value& v, std::string_view what = "u64") {
    return read_integer<std::uint64_t>(v, what);
}
// Same type and range as read_u64; only the word in the message differs, and messages are part of
// what is compared.
inline ReadResult<std::uint64_t> read_usize(const Value& v) {
    return read_integer<std::uint64_t>(v, "usize");
}
inline ReadResult<std::int32_t> read_i32(const Value& v) {
    return read_integer<std::int32_t>(v, "i32");
}
inline ReadResult<std::int64_t> read_i64(const Value& v) {
    return read_integer<std::int64_t>(v, "i64");
}

// Takes whole numbers too, though the integer readers refuse floats. Integers above 2^53 may be
// rounded: 9007199254740993 becomes 9007199254740992.
inline ReadResult<double> read_f64(const Value& v) {
    if (v.is_number_float())
        return v.get<double>();
    if (v.is_number_unsigned())
        return static_cast<double>(v.get<std::uint64_t>());
    if (v.is_number_integer())
        return static_cast<double>(v.get<std::int64_t>());
    return err(ReadError::invalid_type(v, "f64"));
}

// Non-numbers are refused first, so the last return can take what is left as a signed integer.
// Integers go straight to float, not by way of double: 16777217 becomes 16777216.
inline ReadResult<float> read_f32(const Value& v) {
    if (!v.is_number())
        return err(ReadError::invalid_type(v, "f32"));
    // Nearest 32-bit value; beyond the range this becomes an infinity.
    if (v.is_number_float())
        return static_cast<float>(v.get<double>());
    if (v.is_number_unsigned())
        return static_cast<float>(v.get<std::uint64_t>());
    return static_cast<float>(v.get<std::int64_t>());
}

inline ReadResult<bool> read_bool(const Value& v) {
    if (!v.is_boolean())
        return err(ReadError::invalid_type(v, "a boolean"));
    return v.get<bool>();
}

inline ReadResult<std::string> read_string(const Value& v) {
    if (!v.is_string())
        return err(ReadError::invalid_type(v, "a string"));
    return v.get<std::string>();
}

// One Unicode scalar value, as UTF-8 (the value's text is valid UTF-8).
inline ReadResult<std::string> read_char(const Value& v) {
    if (!v.is_string())
        return err(ReadError::invalid_type(v, "a character"));
    const auto& s = v.get_ref<const std::string&>();
    const auto c = s.empty() ? 0 : static_cast<unsigned char>(s[0]);
    // The first byte tells how many bytes the character takes, and that must be the whole string.
    // A first byte of 0xC3 asks for 2 bytes; "ab" gives 1 against a size of 2 and is refused. The
    // bytes after the first are not looked at.
    const std::size_t first = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (s.empty() || first != s.size())
        return err(ReadError::invalid_value(v, "a character"));
    return s;
}

// Null is caught here and never reaches `inner`. Any other value must satisfy `inner`; a fault
// there is passed on, not turned into an empty optional.
template <class T, class F> ReadResult<std::optional<T>> read_optional(const Value& v, F&& inner) {
    if (v.is_null())
        return std::optional<T>{};
    auto r = inner(v);
    if (!r)
        return err(std::move(r).error());
    return std::optional<T>{std::move(*r)};
}

// The first bad element ends the reading, so no partial list gets out. An empty array gives an
// empty vector, but null is a fault.
template <class T, class F> ReadResult<std::vector<T>> read_list(const Value& v, F&& element) {
    if (!v.is_array())
        return err(not_a_sequence(v));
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

// Repeated strings are no fault: ["b","a","b"] gives a set of two, and the order of the text is
// lost.
inline ReadResult<std::set<std::string>> read_string_set(const Value& v) {
    if (!v.is_array())
        return err(not_a_sequence(v));
    std::set<std::string> out;
    for (const auto& e : v) {
        auto s = read_string(e);
        if (!s)
            return err(std::move(s).error());
        out.insert(std::move(*s));
    }
    return out;
}

// The length is settled before either element is read, so [true] is reported as short even where
// true is also the wrong type for `first`. With both elements bad, the first one's fault is given.
template <class A, class B, class FA, class FB>
ReadResult<std::pair<A, B>> read_pair(const Value& v, FA&& first, FB&& second) {
    if (!v.is_array())
        return err(not_a_pair(v));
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
    // Length faults come before element faults, as in read_pair. With N = 3, two elements give
    // short_array_of(2, 3) and four give too_many_elements(4).
    if (!v.is_array())
        return err(not_an_array_of(v, N));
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
        return err(not_a_map(v));
    std::map<std::string, T> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
        auto r = element(it.value());
        if (!r)
            return err(std::move(r).error());
        out.emplace(it.key(), std::move(*r));
    }
    return out;
}

// JSON keys are strings, so each is turned into a number before its value is read; a bad key is
// reported ahead of a bad value in the same entry.
template <class T, class F> ReadResult<std::map<std::uint64_t, T>> read_u64_map(const Value& v, F&& element) {
    if (!v.is_object())
        return err(not_a_map(v));
    std::map<std::uint64_t, T> out;
    // Entries in the byte order of their key texts ("10" before "9").
    for (auto it = v.begin(); it != v.end(); ++it) {
        auto k = read_u64_key(it.key());
        if (!k)
            return err(std::move(k).error());
        auto r = element(it.value());
        if (!r)
            return err(std::move(r).error());
        // Two key texts that give the same number are no fault: the entry met later replaces the
        // earlier one.
        out.insert_or_assign(*k, std::move(*r));
    }
    return out;
}

// `index` is the variant's place in the specs given to read_variant, so callers depend on the
// order of that list. `payload` points into the value being read and is valid only while that
// value lives.
struct VariantRead {
    std::size_t index = 0;
    const Value* payload = nullptr; // null for unit variants
};

// Names the variant and checks the payload's outer kind. A struct variant's
// payload is an object; a newtype's payload is any value.
inline ReadResult<VariantRead> read_variant(const Value& v, std::span<const VariantSpec> variants) {
    auto names = [&] {
        std::vector<std::string_view> out;
        for (const auto& s : variants)
            out.push_back(s.name);
        return out;
    };
    auto find = [&](std::string_view name) -> std::optional<std::size_t> {
        for (std::size_t k = 0; k < variants.size(); ++k)
            if (variants[k].name == name)
                return k;
        return std::nullopt;
    };
    // A bare string has no room for a payload, so it can name only a unit variant; the name of
    // another kind is recognised but refused as the wrong type.
    if (v.is_string()) {
        const auto& name = v.get_ref<const std::string&>();
        auto k = find(name);
        if (!k)
            return err(ReadError::unknown_variant(name, names()));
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
        // Without exactly one key there is no telling which variant is meant: {} and {"A":1,"B":2}
        // are both refused before a name is looked up.
        if (v.size() != 1)
            return err(ReadError::invalid_value(v, "map with a single key"));
        auto it = v.begin();
        auto k = find(it.key());
        if (!k)
            return err(ReadError::unknown_variant(it.key(), names()));
        const Value& payload = it.value();
        switch (variants[*k].kind) {
        case VariantKind::Unit:
            // A unit variant X may also be written {"X": null}, which gives the same result as the
            // bare "X".
            if (!payload.is_null())
                return err(ReadError::invalid_type(payload, "unit"));
            return VariantRead{*k, nullptr};
        // The payload may be of any kind, and the pointer is set even for a JSON null; the
        // caller's own reader decides whether it fits.
        case VariantKind::Newtype:
            return VariantRead{*k, &payload};
        case VariantKind::Struct:
            if (!payload.is_object())
                return err(ReadError::invalid_type(payload, "struct variant"));
            return VariantRead{*k, &payload};
        }
    }
    return err(ReadError::invalid_type(v, "string or map"));
}

// Unit-only enumerations: the index of the named variant.
inline ReadResult<std::size_t> read_unit_enum(const Value& v, std::span<const std::string_view> names) {
    // Going through read_variant means {"Name": null} is taken as well as "Name". The specs can be
    // local, since only the index leaves this function.
    std::vector<VariantSpec> specs;
    specs.reserve(names.size());
    for (auto n : names)
        specs.push_back(VariantSpec{n, VariantKind::Unit});
    auto r = read_variant(v, specs);
    if (!r)
        return err(std::move(r).error());
    return r->index;
}

// A record in object or array form, `read(field, record, value)` reading
// one field's value into the record.
template <class R, class F>
ReadResult<R> read_record(const Value& v, std::string_view record_name, std::span<const Field<R>> fields,
                          R initial, F&& read) {
    R out = std::move(initial);
    // Fields are read in the order the object yields its entries, not in table order, so of two
    // bad fields the one met first gives the fault. A key that matches no field is passed over
    // without a fault.
    if (v.is_object()) {
        std::vector<bool> seen(fields.size(), false);
        for (auto it = v.begin(); it != v.end(); ++it) {
            const std::string& key = it.key();
            for (std::size_t k = 0; k < fields.size(); ++k) {
                if (fields[k].name != key)
                    continue;
                seen[k] = true;
                auto s = read(fields[k], out, it.value());
                if (!s)
                    return err(std::move(s).error());
                break;
            }
        }
        // Absent fields are looked at only after the present ones are read, so a bad value is
        // reported ahead of a missing field. A default comes before `optional`: such a field keeps
        // its value from `initial` and is not read.
        for (std::size_t k = 0; k < fields.size(); ++k) {
            if (seen[k] || fields[k].has_default)
                continue;
            if (fields[k].optional) {
                // An absent optional field is read as if it were null, so its own reader decides
                // what absence gives.
                auto s = read(fields[k], out, Value(nullptr));
                if (!s)
                    return err(std::move(s).error());
                continue;
            }
            return err(ReadError::missing_field(fields[k].name));
        }
        return out;
    }
    // In array form the position stands for the name: element k goes to field k, so the order of
    // the table is part of the format.
    if (v.is_array()) {
        for (std::size_t k = 0; k < fields.size(); ++k) {
            if (k < v.size()) {
                auto s = read(fields[k], out, v[k]);
                if (!s)
                    return err(std::move(s).error());
                continue;
            }
            // Only fields with a default may be left off the end; unlike in object form, being
            // optional is not enough. With three fields and a default on the third alone, two
            // elements will do and one gives short_record(1, record_name, 3).
            if (fields[k].has_default)
                continue;
            return err(ReadError::short_record(k, record_name, fields.size()));
        }
        // Checked after the elements are read, unlike in read_pair and read_fixed, so a bad
        // element is reported ahead of a surplus.
        if (v.size() > fields.size())
            return err(ReadError::too_many_elements(v.size()));
        return out;
    }
    return err(not_a_record(v, record_name));
}

} // namespace velmora::json::oracle

namespace velmora::model::value_oracle {

namespace ro = json::oracle;
using json::ReadError;
using json::ReadResult;
using json::ReadStatus;
using json::Value;
using json::VariantKind;
using records::Codec;
using records::RecordInfo;

// How a value of T is read from a parsed value.
template <class T> struct ValueCodec;

// Reads one field's value into its record, by the field's codec.
template <class R> ReadStatus read_field(const json::Field<R>& f, R& r, const Value& v);

// Ties a record's table to read_record. read_field is declared ahead because the two lead to each
// other: a field that is itself a record comes back here, as deep as the value nests.
template <class R> struct RecordValue {
    static ReadResult<R> read(const Value& v) {
        return ro::read_record<R>(v, RecordInfo<R>::name, RecordInfo<R>::fields(), RecordInfo<R>::initial(),
                                  read_field<R>);
    }
};

// Chosen for a type whose RecordInfo has fields(), so a record with a table needs no reader of its
// own; the codecs of its fields must still be in slot_readers().
template <class T>
requires requires {
    RecordInfo<T>::fields();
}
struct ValueCodec<T> : RecordValue<T> {};

// READ is written as a call, so read_u64 gets its default name. A type with a comma outside
// parentheses, such as a map, cannot be passed: the preprocessor would split it into two
// arguments.
#define VELMORA_SCALAR_VALUE(T, READ)                                                                        \
    template <> struct ValueCodec<T> {                                                                       \
        static ReadResult<T> read(const Value& v) { return READ(v); }                                        \
    }
VELMORA_SCALAR_VALUE(bool, ro::read_bool);
VELMORA_SCALAR_VALUE(std::uint8_t, ro::read_u8);
VELMORA_SCALAR_VALUE(std::uint16_t, ro::read_u16);
VELMORA_SCALAR_VALUE(std::uint32_t, ro::read_u32);
VELMORA_SCALAR_VALUE(std::uint64_t, ro::read_u64);
VELMORA_SCALAR_VALUE(std::int32_t, ro::read_i32);
VELMORA_SCALAR_VALUE(std::int64_t, ro::read_i64);
VELMORA_SCALAR_VALUE(float, ro::read_f32);
VELMORA_SCALAR_VALUE(double, ro::read_f64);
VELMORA_SCALAR_VALUE(std::string, ro::read_string);
VELMORA_SCALAR_VALUE(std::set<std::string>, ro::read_string_set);
#undef VELMORA_SCALAR_VALUE

template <class T> struct ValueCodec<std::optional<T>> {
    static ReadResult<std::optional<T>> read(const Value& v) {
        return ro::read_optional<T>(v, [](const Value& e) { return ValueCodec<T>::read(e); });
    }
};

// The element's reader is again picked by type, so nested types unfold by themselves:
// vector<pair<uint64_t, TrackHeight>> goes through here, then the pair's reader, then read_u64 and
// TrackHeight's.
template <class T> struct ValueCodec<std::vector<T>> {
    static ReadResult<std::vector<T>> read(const Value& v) {
        return ro::read_list<T>(v, [](const Value& e) { return ValueCodec<T>::read(e); });
    }
};

// Accepts what a plain vector of T accepts, with the same faults. settle() is called once all
// elements are in, before the list is handed out.
template <class T, class I> struct ValueCodec<CowVec<T, I>> {
    static ReadResult<CowVec<T, I>> read(const Value& v) {
        auto plain = ValueCodec<std::vector<T>>::read(v);
        if (!plain)
            return err(std::move(plain).error());
        CowVec<T, I> list(std::move(*plain));
        list.settle();
        return list;
    }
};

template <class T> struct ValueCodec<Cow<T>> {
    static ReadResult<Cow<T>> read(const Value& v) {
        auto plain = ValueCodec<T>::read(v);
        if (!plain)
            return err(std::move(plain).error());
        return Cow<T>(std::move(*plain));
    }
};

template <class T, std::size_t N> struct ValueCodec<std::array<T, N>> {
    static ReadResult<std::array<T, N>> read(const Value& v) {
        return ro::read_fixed<T, N>(v, [](const Value& e) { return ValueCodec<T>::read(e); });
    }
};

template <class A, class B> struct ValueCodec<std::pair<A, B>> {
    static ReadResult<std::pair<A, B>> read(const Value& v) {
        return ro::read_pair<A, B>(
            v, [](const Value& e) { return ValueCodec<A>::read(e); },
            [](const Value& e) { return ValueCodec<B>::read(e); });
    }
};

template <class T> struct ValueCodec<std::map<std::string, T>> {
    static ReadResult<std::map<std::string, T>> read(const Value& v) {
        return ro::read_string_map<T>(v, [](const Value& e) { return ValueCodec<T>::read(e); });
    }
};

template <class T> struct ValueCodec<std::map<std::uint64_t, T>> {
    static ReadResult<std::map<std::uint64_t, T>> read(const Value& v) {
        return ro::read_u64_map<T>(v, [](const Value& e) { return ValueCodec<T>::read(e); });
    }
};

// Unit enumerations, by the names their codecs write.
template <class E>
requires std::is_enum_v<E> && requires {
    Codec<E>::names;
}
struct ValueCodec<E> {
    static ReadResult<E> read(const Value& v) {
        auto r = ro::read_unit_enum(v, Codec<E>::names);
        if (!r)
            return err(std::move(r).error());
        // The name's position becomes the enumerator's value, so `names` must follow the
        // enumerators in order from 0. Two swapped names would still read without a fault but give
        // each other's enumerator.
        return static_cast<E>(*r);
    }
};

template <> struct ValueCodec<Route> {
    static ReadResult<Route> read(const Value& v) {
        auto r = ro::read_variant(v, Codec<Route>::specs);
        if (!r)
            return err(std::move(r).error());
        std::uint64_t bus = 0;
        std::string port;
        // Index 2, a place in Codec<Route>::specs, has a number as its payload; other payloads are
        // strings. That entry must not be a unit variant, or the payload would be null here.
        if (r->index == 2) {
            auto id = ro::read_u64(*r->payload);
            if (!id)
                return err(std::move(id).error());
            bus = *id;
        } else if (r->payload) {
            auto name = ro::read_string(*r->payload);
            if (!name)
                return err(std::move(name).error());
            port = std::move(*name);
        }
        return Codec<Route>::make(r->index, bus, std::move(port));
    }
};

template <> struct ValueCodec<ChannelFormat> {
    static ReadResult<ChannelFormat> read(const Value& v) {
        auto r = ro::read_variant(v, Codec<ChannelFormat>::specs());
        if (!r)
            return err(std::move(r).error());
        // The index is taken for the Kind, so specs() must list the kinds in enumerator order.
        // Kinds other than Ambisonics are complete by name; Ambisonics carries a u8, so an order
        // of 256 is refused.
        const auto kind = static_cast<ChannelFormat::Kind>(r->index);
        if (kind != ChannelFormat::Kind::Ambisonics)
            return ChannelFormat(kind);
        auto order = ro::read_u8(*r->payload);
        if (!order)
            return err(std::move(order).error());
        return ChannelFormat::ambisonics(*order);
    }
};

template <> struct ValueCodec<AutoParam> {
    static ReadResult<AutoParam> read(const Value& v) {
        auto r = ro::read_variant(v, Codec<AutoParam>::specs);
        if (!r)
            return err(std::move(r).error());
        const auto kind = static_cast<AutoParam::Kind>(r->index);
        records::PluginParam plugin;
        std::uint8_t n = 0;
        // A plugin's payload is read by the reader of PluginParam; other payloads are one u8.
        // Whichever of `plugin` and `n` is not read goes to make() with its starting value.
        if (kind == AutoParam::Kind::Plugin) {
            auto p = ValueCodec<records::PluginParam>::read(*r->payload);
            if (!p)
                return err(std::move(p).error());
            plugin = std::move(*p);
        } else if (r->payload) {
            auto x = ro::read_u8(*r->payload);
            if (!x)
                return err(std::move(x).error());
            n = *x;
        }
        return Codec<AutoParam>::make(r->index, n, std::move(plugin));
    }
};

template <> struct ValueCodec<CtrlKind> {
    static ReadResult<CtrlKind> read(const Value& v) {
        auto r = ro::read_variant(v, Codec<CtrlKind>::specs);
        if (!r)
            return err(std::move(r).error());
        std::uint8_t n = 0;
        // One u8 serves each variant that has a payload; a unit variant leaves n at 0.
        if (r->payload) {
            auto x = ro::read_u8(*r->payload);
            if (!x)
                return err(std::move(x).error());
            n = *x;
        }
        return Codec<CtrlKind>::make(r->index, n);
    }
};

template <> struct ValueCodec<ClipContent> {
    template <class T> static ReadResult<ClipContent> payload(const Value& v) {
        auto p = ValueCodec<T>::read(v);
        if (!p)
            return err(std::move(p).error());
        // The payload goes straight into the result's variant: g++ 12 cannot
        // follow a temporary variant moved in at -O1 with the sanitizers and
        // reports its vector as maybe uninitialized.
        ReadResult<ClipContent> content{ClipContent{}};
        content->template emplace<T>(std::move(*p));
        return content;
    }
    static ReadResult<ClipContent> read(const Value& v) {
        auto r = ro::read_variant(v, Codec<ClipContent>::specs);
        if (!r)
            return err(std::move(r).error());
        switch (r->index) {
        // These numbers are places in Codec<ClipContent>::specs: 0 audio, 1 MIDI, later ones
        // video. The payload is used without a null test, so none of the specs may be a unit
        // variant.
        case 0:
            return payload<AudioContent>(*r->payload);
        case 1:
            return payload<MidiContent>(*r->payload);
        default:
            return payload<VideoContent>(*r->payload);
        }
    }
};

template <> struct ValueCodec<GridValue> {
    static ReadResult<GridValue> read(const Value& v) {
        auto r = ro::read_variant(v, Codec<GridValue>::specs);
        if (!r)
            return err(std::move(r).error());
        GridValue::Note note;
        double seconds = 0.0;
        std::int64_t n = 0;
        // The payload's type follows the place in the specs: a Note at 0, seconds at 1 (whole
        // numbers will do), a signed 64-bit integer after that. As no null test is made, none may
        // be a unit variant.
        if (r->index == 0) {
            auto x = ValueCodec<GridValue::Note>::read(*r->payload);
            if (!x)
                return err(std::move(x).error());
            note = *x;
        } else if (r->index == 1) {
            auto x = ro::read_f64(*r->payload);
            if (!x)
                return err(std::move(x).error());
            seconds = *x;
        } else {
            auto x = ro::read_i64(*r->payload);
            if (!x)
                return err(std::move(x).error());
            n = *x;
        }
        return Codec<GridValue>::make(r->index, note, seconds, n);
    }
};

// The current height form, or the older bare "Fit" that stands for Medium;
// either failure gives one message.
template <> struct ValueCodec<TrackHeight> {
    // Gives an optional, not a result, because the reason for a failure is dropped: a height of
    // 70000, too large for a u16, ends in the same message as an unknown name.
    static std::optional<TrackHeight> current(const Value& v) {
        auto r = ro::read_variant(v, Codec<TrackHeight>::specs);
        if (!r)
            return std::nullopt;
        const auto kind = static_cast<TrackHeight::Kind>(r->index);
        if (!r->payload)
            return TrackHeight{kind, 0};
        auto n = ro::read_u16(*r->payload);
        if (!n)
            return std::nullopt;
        return TrackHeight{kind, *n};
    }
    static bool legacy_fit(const Value& v) {
        static constexpr std::array<std::string_view, 1> names = {"Fit"};
        return ro::read_unit_enum(v, names).ok();
    }
    static ReadResult<TrackHeight> read(const Value& v) {
        // The current form is tried first, so a value that both forms accept is read by the
        // current one.
        if (auto h = current(v))
            return *h;
        if (legacy_fit(v))
            return TrackHeight{};
        return err(ReadError::no_variant_matches("TrackHeightRepr"));
    }
};

// A clip-gain envelope point is a pair: position, then dB.
template <> struct ValueCodec<GainPoint> {
    static ReadResult<GainPoint> read(const Value& v) {
        // Faults are those of the pair reader: [0] is a short pair. A whole number such as -6 will
        // do for the dB, as read_f32 takes integers.
        auto p = ValueCodec<std::pair<Samples, float>>::read(v);
        if (!p)
            return err(std::move(p).error());
        return GainPoint{p->first, p->second};
    }
};

// The value reader of a field's codec (records::Codec<T> or one of the
// codecs a table names itself), and the type it reads.
template <class C> struct ByCodec;
template <class T> struct ByCodec<Codec<T>> : ValueCodec<T> { using type = T; };
// Usize and a plain uint64_t share one C++ type, so only the codec can tell them apart and bring
// in the "usize" message.
template <> struct ByCodec<records::Usize> {
    using type = std::uint64_t;
    static ReadResult<std::uint64_t> read(const Value& v) { return ro::read_usize(v); }
};
template <> struct ByCodec<records::Letter> {
    using type = std::string;
    static ReadResult<std::string> read(const Value& v) { return ro::read_char(v); }
};
// The field holds a TempoMap but the JSON holds TempoMapData, so the data is read first and the
// map is built only from a good reading.
template <> struct ByCodec<records::TempoField> {
    using type = TempoMap;
    static ReadResult<TempoMap> read(const Value& v) {
        auto d = ValueCodec<TempoMapData>::read(v);
        if (!d)
            return err(std::move(d).error());
        return TempoMap(std::move(*d));
    }
};

using SlotRead = ReadStatus (*)(void* slot, const Value& v);

// The slot must hold an object of ByCodec<C>::type; the cast cannot check this, and another type
// there would be undefined behaviour. A failed reading leaves the slot untouched. The instances
// share one signature, which lets them sit in one table.
template <class C> ReadStatus read_slot(void* slot, const Value& v) {
    auto x = ByCodec<C>::read(v);
    if (!x)
        return err(std::move(x).error());
    *static_cast<typename ByCodec<C>::type*>(slot) = std::move(*x);
    return {};
}

// Every codec the field tables name. A field of a codec not listed here is
// named by `missing_readers` (a test asks it of every table), and aborts a
// reading that meets it.
template <class... C> std::map<std::type_index, SlotRead> readers_of() {
    return {{std::type_index(typeid(C)), &read_slot<C>}...};
}
inline const std::map<std::type_index, SlotRead>& slot_readers() {
    using std::array;
    using std::map;
    using std::optional;
    using std::pair;
    using std::set;
    using std::string;
    using std::uint64_t;
    using std::vector;
    // Built at the first call, which the language makes thread-safe. Only codecs that a field
    // names directly need an entry: vector<Clip> is listed, while Clip itself is reached through
    // ValueCodec. A table that names a new codec needs it added here.
    static const auto table = readers_of<
        Codec<bool>, Codec<double>, Codec<float>, Codec<std::int32_t>, Codec<std::int64_t>, Codec<string>,
        Codec<std::uint8_t>, Codec<std::uint16_t>, Codec<std::uint32_t>, Codec<uint64_t>,
        Codec<array<double, 5>>, Codec<array<std::uint8_t, 3>>, Codec<map<string, double>>,
        Codec<map<string, float>>, Codec<optional<string>>, Codec<optional<array<std::uint8_t, 3>>>,
        Codec<optional<uint64_t>>, Codec<optional<Insert>>, Codec<optional<SurroundPan>>,
        Codec<optional<TimeFormat>>, Codec<optional<ZoomToggle>>, Codec<set<string>>, Codec<ClipContent>,
        Codec<vector<float>>, Codec<vector<string>>, Codec<vector<pair<std::int64_t, string>>>,
        Codec<vector<pair<uint64_t, TrackHeight>>>, Codec<vector<uint64_t>>, Codec<vector<AutomationPoint>>,
        Codec<vector<Bus>>, Codec<vector<Clip>>, Codec<vector<CtrlEvent>>, Codec<vector<GainPoint>>,
        Codec<vector<MeterEvent>>, Codec<vector<Note>>, Codec<vector<OutputPath>>, Codec<vector<TempoEvent>>,
        Codec<AutoParam>, Codec<AutomationMode>, Codec<BitDepthSetting>, Codec<ChannelFormat>,
        Codec<Cow<map<uint64_t, AutoName>>>, Codec<Cow<map<uint64_t, Sequence>>>,
        Codec<CowVec<optional<Insert>, NoIndex>>, Codec<CowVec<optional<SendSlot>, NoIndex>>,
        Codec<CowVec<AutomationLane, NoIndex>>, Codec<CowVec<Group, NoIndex>>,
        Codec<CowVec<MemoryLocation, NoIndex>>, Codec<CowVec<Playlist, NoIndex>>,
        Codec<CowVec<Source, NoIndex>>, Codec<CowVec<Track, TrackIndex>>, Codec<CowVec<VideoSource, NoIndex>>,
        Codec<CtrlKind>, Codec<EditMode>, Codec<EditState>, Codec<Fade>, Codec<FadeShape>, Codec<FileFormat>,
        Codec<FrameRate>, Codec<GridValue>, Codec<MarkerKind>, Codec<Mixer>, Codec<NoteValue>, Codec<Range>,
        Codec<Route>, Codec<Sequence>, Codec<TimeFormat>, Codec<Tool>, Codec<TrackHeight>, Codec<TrackKind>,
        Codec<ZoomState>, records::Letter, records::TempoField, records::Usize>();
    return table;
}

template <class R> ReadStatus read_field(const json::Field<R>& f, R& r, const Value& v) {
    const auto& readers = slot_readers();
    const auto it = readers.find(std::type_index(*f.codec));
    if (it == readers.end()) {
        std::fprintf(stderr, "record_value_oracle.h: no value reader for the field `%.*s` (%s)\n",
                     static_cast<int>(f.name.size()), f.name.data(), f.codec->name());
        // A gap in the table stops the program; a ReadError could not be told apart from a fault
        // in the JSON.
        std::abort();
    }
    // f.in gives the address of the field inside r, and the reader found by the codec writes
    // there, so codec and member type must agree.
    return it->second(f.in(&r), v);
}

// The fields ("Record.field") of every record of the session file whose
// codec has no value reader here.
inline std::vector<std::string> missing_readers() {
    std::vector<std::string> out;
    auto of = [&]<class R>() {
        for (const auto& f : RecordInfo<R>::fields())
            if (!slot_readers().contains(std::type_index(*f.codec)))
                out.push_back(fmt::format("{}.{}", RecordInfo<R>::name, f.name));
    };
    // The AllRecords argument serves only to deduce R..., and the fold then checks each record in
    // list order. An empty result means that read_field finds a reader for every field of these
    // records.
    [&]<class... R>(records::RecordList<R...>) { (of.template operator()<R>(), ...); }(records::AllRecords{});
    return out;
}

// Every record of the session file read from a parsed JSON value: the record
// or the first failure. The tempo map of a read session has its time cache
// built; nothing else is adjusted.
inline ReadResult<Session> read_session(const Value& v) {
    return ValueCodec<Session>::read(v);
}
// This and the functions after it read one part of a session by itself, through the same
// ValueCodec that serves the part when nested.
inline ReadResult<Track> read_track(const Value& v) {
    return ValueCodec<Track>::read(v);
}
inline ReadResult<Playlist> read_playlist(const Value& v) {
    return ValueCodec<Playlist>::read(v);
}
inline ReadResult<Clip> read_clip(const Value& v) {
    return ValueCodec<Clip>::read(v);
}
inline ReadResult<Fade> read_fade(const Value& v) {
    return ValueCodec<Fade>::read(v);
}
inline ReadResult<Mixer> read_mixer(const Value& v) {
    return ValueCodec<Mixer>::read(v);
}
inline ReadResult<Insert> read_insert(const Value& v) {
    return ValueCodec<Insert>::read(v);
}
inline ReadResult<SendSlot> read_send(const Value& v) {
    return ValueCodec<SendSlot>::read(v);
}
inline ReadResult<SurroundPan> read_surround(const Value& v) {
    return ValueCodec<SurroundPan>::read(v);
}
inline ReadResult<Bus> read_bus(const Value& v) {
    return ValueCodec<Bus>::read(v);
}
inline ReadResult<OutputPath> read_output(const Value& v) {
    return ValueCodec<OutputPath>::read(v);
}
// A route is a variant, not a record: a bare name or an object with one key, and an array is
// refused.
inline ReadResult<Route> read_route(const Value& v) {
    return ValueCodec<Route>::read(v);
}
inline ReadResult<ChannelFormat> read_channel_format(const Value& v) {
    return ValueCodec<ChannelFormat>::read(v);
}
inline ReadResult<AutomationLane> read_automation_lane(const Value& v) {
    return ValueCodec<AutomationLane>::read(v);
}
inline ReadResult<AutoParam> read_auto_param(const Value& v) {
    return ValueCodec<AutoParam>::read(v);
}
inline ReadResult<AutomationMode> read_automation_mode(const Value& v) {
    return ValueCodec<AutomationMode>::read(v);
}
inline ReadResult<Sequence> read_sequence(const Value& v) {
    return ValueCodec<Sequence>::read(v);
}
inline ReadResult<CtrlKind> read_ctrl_kind(const Value& v) {
    return ValueCodec<CtrlKind>::read(v);
}
// Stops at the plain data; a field with the codec records::TempoField goes one step further and
// builds a TempoMap.
inline ReadResult<TempoMapData> read_tempo(const Value& v) {
    return ValueCodec<TempoMapData>::read(v);
}
inline ReadResult<EditState> read_edit_state(const Value& v) {
    return ValueCodec<EditState>::read(v);
}
inline ReadResult<GridValue> read_grid_value(const Value& v) {
    return ValueCodec<GridValue>::read(v);
}
// Takes the older "Fit" too, and gives no_variant_matches for every failure.
inline ReadResult<TrackHeight> read_track_height(const Value& v) {
    return ValueCodec<TrackHeight>::read(v);
}
inline ReadResult<MemoryLocation> read_marker(const Value& v) {
    return ValueCodec<MemoryLocation>::read(v);
}
inline ReadResult<Group> read_group(const Value& v) {
    return ValueCodec<Group>::read(v);
}
inline ReadResult<Source> read_source(const Value& v) {
    return ValueCodec<Source>::read(v);
}
inline ReadResult<VideoSource> read_video(const Value& v) {
    return ValueCodec<VideoSource>::read(v);
}
inline ReadResult<AutoName> read_auto_name(const Value& v) {
    return ValueCodec<AutoName>::read(v);
}
inline ReadResult<BitDepthSetting> read_bit_depth(const Value& v) {
    return ValueCodec<BitDepthSetting>::read(v);
}
inline ReadResult<FrameRate> read_frame_rate(const Value& v) {
    return ValueCodec<FrameRate>::read(v);
}

// A session from its parsed value, as its text would open (Session::from_json
// reads the text itself).
inline Result<Session, LoadError> session_from_value(const Value& doc) {
    const Value* version = nullptr;
    // The version is looked up by name, so a session in array form, which read_session itself
    // could take, is refused here.
    if (doc.is_object()) {
        auto it = doc.find("format_version");
        // A version written as a string, as 1.0 or as a negative number counts as missing and
        // gives the same message.
        if (it != doc.end() && it->is_number_unsigned())
            version = &*it;
    }
    if (!version)
        return err(LoadError::not_a_session("missing format_version"));
    const std::uint64_t v = version->get<std::uint64_t>();
    // Judged before the other fields are read, so a later format is reported as too new and not by
    // the first field that does not fit. 0 and 1 pass. The number is capped before narrowing:
    // 4294967296 is reported as 4294967295, where a bare cast would give 0.
    if (v >= 2)
        return err(LoadError::version_too_new(static_cast<std::uint32_t>(
            std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()))));

    auto read = read_session(doc);
    if (!read)
        return err(LoadError::not_a_session(read.error().message()));
    // Only a session read in full is settled, and the outcome of settling is what the caller gets.
    return settle_session(std::move(*read));
}

} // namespace velmora::model::value_oracle
