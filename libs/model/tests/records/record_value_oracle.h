/*
 * Turns a parsed JSON value into typed C++ values, giving either the result or the first failure
 * met. The container, variant and record readers check the outer shape themselves and hand inner
 * values to a callable or back to the caller, so nested records are read by callables that come
 * back into these templates. A failure travels upward unchanged. The readers keep no state between
 * calls. The order of the checks in each one decides which failure a value with several faults
 * reports, so that order is part of the result. The second namespace declares the entry points.
 */
#pragma once

// The session file's records read from a parsed JSON value, as every record
// was read before the program read them straight from the text: the tests
// and the fuzzers hold the program's reading (json_pull.h) against it,
// verdict for verdict and message for message. It reads each record by the
// program's own field tables (record_codecs.h), each field by the value
// reader of the field's codec; those readings are compiled once, in
// record_value_readers.h.

#include <velmora/model/session_file.h>

#include "json/json_read.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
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
    // Unsigned values are taken first, since a number above the signed 64-bit maximum would not
    // survive being fetched as int64 below. The limit is compared as u64: for u8, 255 passes and
    // 256 gives invalid_value.
    if (v.is_number_unsigned()) {
        std::uint64_t u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return err(ReadError::invalid_value(v, what));
        return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
        std::int64_t i = v.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            // The sign has to be refused before the cast: -1 turned into u64 is
            // 18446744073709551615, which for T = u64 would pass the upper limit that follows.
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
    // Whatever is neither kind of integer ends here, 3.0 included, so a wrong type and a number
    // out of range stay two different failures.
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
inline ReadResult<std::uint64_t> read_usize(const Value& v) {
    return read_integer<std::uint64_t>(v, "usize");
}
inline ReadResult<std::int32_t> read_i32(const Value& v) {
    return read_integer<std::int32_t>(v, "i32");
}
inline ReadResult<std::int64_t> read_i64(const Value& v) {
    return read_integer<std::int64_t>(v, "i64");
}

// Integers are accepted for a float field, so 3 reads as 3.0. Beyond 2^53 an integer may be
// rounded to a nearby double, and no failure is given for that.
inline ReadResult<double> read_f64(const Value& v) {
    if (v.is_number_float())
        return v.get<double>();
    if (v.is_number_unsigned())
        return static_cast<double>(v.get<std::uint64_t>());
    if (v.is_number_integer())
        return static_cast<double>(v.get<std::int64_t>());
    return err(ReadError::invalid_type(v, "f64"));
}

inline ReadResult<float> read_f32(const Value& v) {
    if (!v.is_number())
        return err(ReadError::invalid_type(v, "f32"));
    // Nearest 32-bit value; beyond the range this becomes an infinity.
    if (v.is_number_float())
        return static_cast<float>(v.get<double>());
    // Going straight from the integer to float rounds once; a detour through double could round
    // twice and land on the neighbouring float.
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
    // The lead byte tells how many bytes the character takes, and that must be the whole string.
    // "é" is C3 A9: C3 gives 2 and the size is 2, so it passes; "ab" gives 1 against a size of 2
    // and fails. A letter followed by a separate combining mark fails too, being two scalar
    // values.
    const std::size_t first = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (s.empty() || first != s.size())
        return err(ReadError::invalid_value(v, "a character"));
    return s;
}

// Null is settled before `inner` is called, so `inner` never sees it. Anything else must satisfy
// `inner`, whose failure is passed on as it is.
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

inline ReadResult<std::set<std::string>> read_string_set(const Value& v) {
    if (!v.is_array())
        return err(not_a_sequence(v));
    std::set<std::string> out;
    for (const auto& e : v) {
        auto s = read_string(e);
        if (!s)
            return err(std::move(s).error());
        // A repeated string is dropped without a failure: ["a", "b", "a"] gives a set of two.
        out.insert(std::move(*s));
    }
    return out;
}

template <class A, class B, class FA, class FB>
ReadResult<std::pair<A, B>> read_pair(const Value& v, FA&& first, FB&& second) {
    if (!v.is_array())
        return err(not_a_pair(v));
    // The length is settled before either element is read, so ["x"] reports a short pair even
    // where "x" is itself of the wrong type.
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
        return err(not_an_array_of(v, N));
    // As with pairs, a wrong length outranks a wrong element: for N = 3, [1, 2] reports 2 against
    // 3 and no element is read.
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
        // Should two key texts read as the same number, the entry met later replaces the earlier
        // one.
        out.insert_or_assign(*k, std::move(*r));
    }
    return out;
}

// The outcome of read_variant: the position in the specs given to it, and the payload still to be
// read. The payload points into the value that was read, so it must be used while that value
// lives.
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
    // A bare string can only stand for a variant without payload. For the other two kinds the name
    // is known but the form is wrong, hence a type failure and not an unknown variant.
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
        // Exactly one key: {} and an object with two keys fail here before any name is looked up.
        if (v.size() != 1)
            return err(ReadError::invalid_value(v, "map with a single key"));
        auto it = v.begin();
        auto k = find(it.key());
        if (!k)
            return err(ReadError::unknown_variant(it.key(), names()));
        const Value& payload = it.value();
        switch (variants[*k].kind) {
        case VariantKind::Unit:
            // {"Name": null} is the long form of the bare string "Name", and both give the same
            // index with a null payload.
            if (!payload.is_null())
                return err(ReadError::invalid_type(payload, "unit"));
            return VariantRead{*k, nullptr};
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
    // Going through read_variant means an enumeration also takes the form {"Name": null} and gives
    // the same failures as variants do. The index is the position in `names`, so a caller that
    // casts it to an enumerator needs the names in enumerator order.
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
ReadResult<R> read_record(const Value& v, std::string_view record_name,
                          Fields<std::type_identity_t<R>> fields, R initial, F&& read) {
    R out = std::move(initial);
    if (v.is_object()) {
        std::vector<bool> seen(fields.size(), false);
        // Fields are read in the object's order, not the table's, so the first bad value by that
        // order is the one reported. A key that matches no field falls through the inner loop and
        // is ignored.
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
        // Missing fields are looked at only after all present ones were read, so a bad value is
        // reported ahead of a missing field. Of several missing fields without a default, the
        // first in table order is named. A field with a default keeps what `initial` gave it.
        for (std::size_t k = 0; k < fields.size(); ++k) {
            if (seen[k] || fields[k].has_default)
                continue;
            if (fields[k].optional) {
                // An absent optional field goes through its reader as null rather than being
                // skipped, so the record ends up with what the reader makes of null and not with
                // what `initial` held.
                auto s = read(fields[k], out, Value(nullptr));
                if (!s)
                    return err(std::move(s).error());
                continue;
            }
            return err(ReadError::missing_field(fields[k].name));
        }
        return out;
    }
    if (v.is_array()) {
        // In array form the position is the field. With three fields of which only the last has a
        // default, [a, b] keeps that default and [a] gives short_record(1, name, 3). `optional` is
        // not asked here, so a field that an object may leave out still needs a null in its place,
        // unless it has a default.
        for (std::size_t k = 0; k < fields.size(); ++k) {
            if (k < v.size()) {
                auto s = read(fields[k], out, v[k]);
                if (!s)
                    return err(std::move(s).error());
                continue;
            }
            if (fields[k].has_default)
                continue;
            return err(ReadError::short_record(k, record_name, fields.size()));
        }
        // Surplus elements are reported only after the known ones were read, unlike in read_pair
        // and read_fixed, which check the length first.
        if (v.size() > fields.size())
            return err(ReadError::too_many_elements(v.size()));
        return out;
    }
    return err(not_a_record(v, record_name));
}

} // namespace velmora::json::oracle

namespace velmora::model::value_oracle {

using json::ReadResult;
using json::Value;

// The fields ("Record.field") of every record of the session file whose
// codec has no value reader here.
std::vector<std::string> missing_readers();

// Every record of the session file read from a parsed JSON value: the record
// or the first failure. The tempo map of a read session has its time cache
// built; nothing else is adjusted.
ReadResult<Session> read_session(const Value& v);
ReadResult<Track> read_track(const Value& v);
ReadResult<Playlist> read_playlist(const Value& v);
ReadResult<Clip> read_clip(const Value& v);
ReadResult<Fade> read_fade(const Value& v);
ReadResult<Mixer> read_mixer(const Value& v);
ReadResult<Insert> read_insert(const Value& v);
ReadResult<SendSlot> read_send(const Value& v);
ReadResult<SurroundPan> read_surround(const Value& v);
ReadResult<Bus> read_bus(const Value& v);
ReadResult<OutputPath> read_output(const Value& v);
ReadResult<Route> read_route(const Value& v);
ReadResult<ChannelFormat> read_channel_format(const Value& v);
ReadResult<AutomationLane> read_automation_lane(const Value& v);
ReadResult<AutoParam> read_auto_param(const Value& v);
ReadResult<AutomationMode> read_automation_mode(const Value& v);
ReadResult<Sequence> read_sequence(const Value& v);
ReadResult<CtrlKind> read_ctrl_kind(const Value& v);
ReadResult<TempoMapData> read_tempo(const Value& v);
ReadResult<EditState> read_edit_state(const Value& v);
ReadResult<GridValue> read_grid_value(const Value& v);
ReadResult<TrackHeight> read_track_height(const Value& v);
ReadResult<MemoryLocation> read_marker(const Value& v);
ReadResult<Group> read_group(const Value& v);
ReadResult<Source> read_source(const Value& v);
ReadResult<VideoSource> read_video(const Value& v);
ReadResult<AutoName> read_auto_name(const Value& v);
ReadResult<BitDepthSetting> read_bit_depth(const Value& v);
ReadResult<FrameRate> read_frame_rate(const Value& v);

// A session from its parsed value, as its text would open (Session::from_json
// reads the text itself).
Result<Session, LoadError> session_from_value(const Value& doc);

} // namespace velmora::model::value_oracle
