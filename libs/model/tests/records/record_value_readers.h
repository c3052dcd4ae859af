/*
 * Picks a reader for each C++ type at compile time, through ValueCodec, and for each record field
 * at run time, through a table of codecs. A record goes to read_record, which calls read_field for
 * its fields; that finds the field's codec in slot_readers, and read_slot writes the value into
 * the record, calling ValueCodec again for whatever lies inside. The table is built on first use
 * and not changed after. The functions at the end are not inline, so two source files of one
 * program that both include this would define them twice.
 */
#pragma once

// The definitions of record_value_oracle.h, compiled in one file of each
// program that reads records so (libs/model/tests/records/record_value_oracle.cpp,
// a fuzzer, a benchmark): the reading of every record from a parsed value,
// instantiated once there rather than in every test that asks for it.

#include "records/record_value_oracle.h"

#include "files/session_readers.h"
#include "records/record_codec_list.h"
#include "records/record_codecs.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <typeindex>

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
template <class R> ReadStatus read_field(const json::FieldSpec& f, R& r, const Value& v);

template <class R> struct RecordValue {
    static ReadResult<R> read(const Value& v) {
        return ro::read_record<R>(v, RecordInfo<R>::name, RecordInfo<R>::fields(), RecordInfo<R>::initial(),
                                  read_field<R>);
    }
};

// Chosen for a type whose RecordInfo has fields(), so a new record needs a field table but no
// specialization here, as long as the codecs of its fields are in TableCodecs.
template <class T>
requires requires {
    RecordInfo<T>::fields();
}
struct ValueCodec<T> : RecordValue<T> {};

// Takes one type and the function that reads it. A type with a comma in its template arguments
// would split into two macro arguments, so such types are written out below instead.
#define VELMORA_SCALAR_VALUE(T, READ)                                                                        \
    template <> struct ValueCodec<T> {                                                                       \
        static ReadResult<T> read(const Value& v) { return READ(v); }                                        \
    }
VELMORA_SCALAR_VALUE(bool, ro::read_bool);
VELMORA_SCALAR_VALUE(std::uint8_t, ro::read_u8);
VELMORA_SCALAR_VALUE(std::uint16_t, ro::read_u16);
VELMORA_SCALAR_VALUE(std::uint32_t, ro::read_u32);
// Fields of the codec Usize are std::uint64_t as well, and one type can have only one ValueCodec;
// ByCodec tells the two apart so that each failure names its own type.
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

template <class T> struct ValueCodec<std::vector<T>> {
    static ReadResult<std::vector<T>> read(const Value& v) {
        return ro::read_list<T>(v, [](const Value& e) { return ValueCodec<T>::read(e); });
    }
};

// The elements are read into a plain vector first, so a failing element ends the reading before
// any list is made. settle() is called once, on the complete list, before it is returned.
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
        // The index becomes the enumerator directly, so Codec<E>::names has to follow the
        // enumerators' values from 0 without gaps: the third name gives index 2 and so the
        // enumerator of value 2.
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
        // Variant 2 carries a number, and any other variant with a payload carries a string. The
        // position is written out here, so reordering Codec<Route>::specs would read the wrong
        // kind. Variant 2 must also be one with a payload, since read_variant leaves the pointer
        // null for a unit one.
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
        const auto kind = static_cast<ChannelFormat::Kind>(r->index);
        // The other kinds are complete by their name. Returning here keeps the null payload of a
        // unit variant from being followed below. The cast above needs specs() to list the
        // variants in the order of ChannelFormat::Kind.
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
        // Plugin is the one kind whose payload is a records::PluginParam; the other payloads are a
        // single u8. The part that does not apply keeps its initial value, and a kind without a
        // payload passes n as 0.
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
        // The cases follow the order of Codec<ClipContent>::specs. Unknown names were refused by
        // read_variant, so `default` can only be a variant after the first two. The payload is
        // followed without a test for null, which holds as long as no spec is a unit.
        switch (r->index) {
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
            // Variants from the third on carry a whole number: 1.0 is a type failure here, while
            // the branch above takes both 1 and 1.0.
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
    // The reason for a failure is dropped here, because read() answers with one message whichever
    // form failed. A known name with a bad payload, such as 70000 for a u16, thus gives nullopt
    // just like an unknown name.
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
        // A list of one name lets read_unit_enum do the matching, so {"Fit": null} passes as well
        // as "Fit".
        static constexpr std::array<std::string_view, 1> names = {"Fit"};
        return ro::read_unit_enum(v, names).ok();
    }
    static ReadResult<TrackHeight> read(const Value& v) {
        if (auto h = current(v))
            return *h;
        if (legacy_fit(v))
            return TrackHeight{};
        return err(ReadError::no_variant_matches("TrackHeightRepr"));
    }
};

// A clip-gain envelope point is a pair: position, then dB.
template <> struct ValueCodec<GainPoint> {
    // Takes a two-element array and not an object with field names: [480, -6] gives position 480
    // and -6.0 dB, while [480] fails as a short pair.
    static ReadResult<GainPoint> read(const Value& v) {
        auto p = ValueCodec<std::pair<Samples, float>>::read(v);
        if (!p)
            return err(std::move(p).error());
        return GainPoint{p->first, p->second};
    }
};

// The value reader of a field's codec (records::Codec<T> or one of the
// codecs a table names itself), and the type it reads.
template <class C> struct ByCodec;
// `type` is what read_slot casts the field's address to, so it must be the type the record really
// holds. Here codec and field share T; the codecs below name their field type themselves.
template <class T> struct ByCodec<Codec<T>> : ValueCodec<T> { using type = T; };
template <> struct ByCodec<records::Usize> {
    using type = std::uint64_t;
    static ReadResult<std::uint64_t> read(const Value& v) { return ro::read_usize(v); }
};
template <> struct ByCodec<records::Letter> {
    using type = std::string;
    static ReadResult<std::string> read(const Value& v) { return ro::read_char(v); }
};
template <> struct ByCodec<records::TempoField> {
    using type = TempoMap;
    // The input has the shape of TempoMapData while the field is a TempoMap, so the data is read
    // first and the map made from it; after a failure no map is built.
    static ReadResult<TempoMap> read(const Value& v) {
        auto d = ValueCodec<TempoMapData>::read(v);
        if (!d)
            return err(std::move(d).error());
        return TempoMap(std::move(*d));
    }
};

using SlotRead = ReadStatus (*)(void* slot, const Value& v);

// Gives every codec one signature, so that readers of different types fit in one map. `slot` has
// to point at a live ByCodec<C>::type, which nothing here can check. On failure the field keeps
// what it held.
template <class C> ReadStatus read_slot(void* slot, const Value& v) {
    auto x = ByCodec<C>::read(v);
    if (!x)
        return err(std::move(x).error());
    *static_cast<typename ByCodec<C>::type*>(slot) = std::move(*x);
    return {};
}

// A reading for every codec the field tables name; a field of another aborts
// the reading that meets it.
template <class... C> std::map<std::type_index, SlotRead> readers_of(records::CodecList<C...>) {
    // Expands to one entry for each codec in the list, which also instantiates read_slot for it,
    // so a listed codec without a ByCodec stops the build. A codec listed twice still gives one
    // entry.
    return {{std::type_index(typeid(C)), &read_slot<C>}...};
}
inline const std::map<std::type_index, SlotRead>& slot_readers() {
    // Built on the first call, once even when threads arrive together, and only read after that.
    static const auto table = readers_of(records::TableCodecs{});
    return table;
}

// The codec's type_info is the key and f.in(&r) the address given to read_slot. Both must describe
// the same field, because the key decides which type that address is treated as.
template <class R> ReadStatus read_field(const json::FieldSpec& f, R& r, const Value& v) {
    const auto& readers = slot_readers();
    const auto it = readers.find(std::type_index(*f.codec));
    // A codec without a reader is a gap in TableCodecs, not a fault of the input. Returned as a
    // failure it would pass for a refused value, so the program ends here after naming the field
    // and the codec.
    if (it == readers.end()) {
        std::fprintf(stderr, "record_value_oracle.h: no value reader for the field `%.*s` (%s)\n",
                     static_cast<int>(f.name.size()), f.name.data(), f.codec->name());
        std::abort();
    }
    return it->second(f.in(&r), v);
}

// The fields ("Record.field") of every record of the session file whose
// codec has no value reader here.
std::vector<std::string> missing_readers() {
    std::vector<std::string> out;
    auto of = [&]<class R>() {
        for (const auto& f : RecordInfo<R>::fields())
            if (!slot_readers().contains(std::type_index(*f.codec)))
                out.push_back(fmt::format("{}.{}", RecordInfo<R>::name, f.name));
    };
    // Unpacks the record types from AllRecords and runs `of` on each in list order. It only looks
    // codecs up and reads no value, so it can list every gap where read_field would abort at the
    // first.
    [&]<class... R>(records::RecordList<R...>) { (of.template operator()<R>(), ...); }(records::AllRecords{});
    return out;
}

// Every record of the session file read from a parsed JSON value: the record
// or the first failure. The tempo map of a read session has its time cache
// built; nothing else is adjusted.
ReadResult<Session> read_session(const Value& v) {
    return ValueCodec<Session>::read(v);
}
ReadResult<Track> read_track(const Value& v) {
    return ValueCodec<Track>::read(v);
}
ReadResult<Playlist> read_playlist(const Value& v) {
    return ValueCodec<Playlist>::read(v);
}
ReadResult<Clip> read_clip(const Value& v) {
    return ValueCodec<Clip>::read(v);
}
ReadResult<Fade> read_fade(const Value& v) {
    return ValueCodec<Fade>::read(v);
}
ReadResult<Mixer> read_mixer(const Value& v) {
    return ValueCodec<Mixer>::read(v);
}
ReadResult<Insert> read_insert(const Value& v) {
    return ValueCodec<Insert>::read(v);
}
ReadResult<SendSlot> read_send(const Value& v) {
    return ValueCodec<SendSlot>::read(v);
}
ReadResult<SurroundPan> read_surround(const Value& v) {
    return ValueCodec<SurroundPan>::read(v);
}
ReadResult<Bus> read_bus(const Value& v) {
    return ValueCodec<Bus>::read(v);
}
ReadResult<OutputPath> read_output(const Value& v) {
    return ValueCodec<OutputPath>::read(v);
}
ReadResult<Route> read_route(const Value& v) {
    return ValueCodec<Route>::read(v);
}
ReadResult<ChannelFormat> read_channel_format(const Value& v) {
    return ValueCodec<ChannelFormat>::read(v);
}
ReadResult<AutomationLane> read_automation_lane(const Value& v) {
    return ValueCodec<AutomationLane>::read(v);
}
ReadResult<AutoParam> read_auto_param(const Value& v) {
    return ValueCodec<AutoParam>::read(v);
}
ReadResult<AutomationMode> read_automation_mode(const Value& v) {
    return ValueCodec<AutomationMode>::read(v);
}
ReadResult<Sequence> read_sequence(const Value& v) {
    return ValueCodec<Sequence>::read(v);
}
ReadResult<CtrlKind> read_ctrl_kind(const Value& v) {
    return ValueCodec<CtrlKind>::read(v);
}
ReadResult<TempoMapData> read_tempo(const Value& v) {
    return ValueCodec<TempoMapData>::read(v);
}
ReadResult<EditState> read_edit_state(const Value& v) {
    return ValueCodec<EditState>::read(v);
}
ReadResult<GridValue> read_grid_value(const Value& v) {
    return ValueCodec<GridValue>::read(v);
}
ReadResult<TrackHeight> read_track_height(const Value& v) {
    return ValueCodec<TrackHeight>::read(v);
}
ReadResult<MemoryLocation> read_marker(const Value& v) {
    return ValueCodec<MemoryLocation>::read(v);
}
ReadResult<Group> read_group(const Value& v) {
    return ValueCodec<Group>::read(v);
}
ReadResult<Source> read_source(const Value& v) {
    return ValueCodec<Source>::read(v);
}
ReadResult<VideoSource> read_video(const Value& v) {
    return ValueCodec<VideoSource>::read(v);
}
ReadResult<AutoName> read_auto_name(const Value& v) {
    return ValueCodec<AutoName>::read(v);
}
ReadResult<BitDepthSetting> read_bit_depth(const Value& v) {
    return ValueCodec<BitDepthSetting>::read(v);
}
ReadResult<FrameRate> read_frame_rate(const Value& v) {
    return ValueCodec<FrameRate>::read(v);
}

// A session from its parsed value, as its text would open (Session::from_json
// reads the text itself).
Result<Session, LoadError> session_from_value(const Value& doc) {
    const Value* version = nullptr;
    // Only an object can carry the version, so a session in array form is refused here although
    // read_record would take that shape. A version written as -1, 1.0 or "1" counts as missing
    // too.
    if (doc.is_object()) {
        auto it = doc.find("format_version");
        if (it != doc.end() && it->is_number_unsigned())
            version = &*it;
    }
    if (!version)
        return err(LoadError::not_a_session("missing format_version"));
    const std::uint64_t v = version->get<std::uint64_t>();
    // Versions 0 and 1 go on. A newer one is refused before any field is read, so the failure
    // names the version and not some field that differs. The number is capped for the u32:
    // 4294967296 would wrap to 0 in the cast, and is reported as 4294967295.
    if (v >= 2)
        return err(LoadError::version_too_new(static_cast<std::uint32_t>(
            std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()))));

    auto read = read_session(doc);
    if (!read)
        return err(LoadError::not_a_session(read.error().message()));
    // Only a fully read session gets here, and settle_session has the last word: what it returns
    // is the result.
    return settle_session(std::move(*read));
}

} // namespace velmora::model::value_oracle
