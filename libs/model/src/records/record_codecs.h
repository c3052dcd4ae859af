/*
 * Turns the session's C++ types into JSON text and back through specializations of Codec, each
 * with a write and a pull, and for some types a value that builds a json::Value. Container codecs
 * hand each element to the element's codec. Record codecs walk a field table whose type-erased
 * functions lead back to the codec of each member, so one call on a session recurses through its
 * contents. Reading reports a Pulled result, and the output counts only when that is Ok.
 * Enumerations and variants are matched by position in a name table, so the order of those tables
 * is part of the format.
 */
#pragma once

// The record codec machinery of the session file: how each type is read
// straight from the text and written, and the field tables
// that describe each record. Each record's table and its codec are compiled in
// one file of its family: session_records.cpp (the session, its edit state,
// tempo map, markers, groups and sources), track_records.cpp (tracks, clips
// and their contents) and mixer_records.cpp.

#include <velmora/model/session_file.h>

#include "records/record_table.h"
#include "json/json_pull.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <concepts>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velmora::model::records {

using json::Fields;
using json::FieldSpec;
using json::MemberOf;
using json::PrettyWriter;
using json::Pulled;
using json::Puller;
using json::VariantKind;
using json::VariantSpec;

// How one type is read from the text and written into it, and, for the
// records of a track preset, how it is given as a parsed value (`value`).
template <class T> struct Codec;

// Whether codec C gives values of T as parsed values.
template <class C, class T>
concept ValueForm = requires(const T& x) {
    { C::value(x) } -> std::same_as<json::Value>;
};
// Used as a requires clause on the containers' value(). A vector of a type without a value form
// then simply lacks value() itself, so field_as can test for it and leave the function unset
// instead of failing to compile.
template <class T>
concept HasValue = ValueForm<Codec<T>, T>;

// Numbers as a parsed value holds them: a float widened, one that is not
// finite as null.
inline json::Value finite_value(double x) {
    // JSON has no spelling for infinity or NaN, so null stands in for them.
    return std::isfinite(x) ? json::Value(x) : json::Value(nullptr);
}

// PULL and VALUE are pasted in as expressions that use the names in, depth, out and x, so those
// parameter names are part of the macro's contract. WRITE is the name of a PrettyWriter method.
#define VELMORA_SCALAR_CODEC(T, WRITE, PULL, VALUE)                                                          \
    template <> struct Codec<T> {                                                                            \
        static void write(PrettyWriter& w, const T& x) { w.WRITE(x); }                                       \
        static Pulled pull(Puller& in, int depth, T* out) { return PULL; }                                   \
        static json::Value value(const T& x) { return VALUE; }                                               \
    }

VELMORA_SCALAR_CODEC(bool, boolean, json::pull_bool(in, depth, out), json::Value(x));
// The narrower unsigned types share the writer's u64, since widening loses nothing. On reading,
// the type of out sets the target and the quoted label names it in messages.
VELMORA_SCALAR_CODEC(std::uint8_t, u64, json::pull_integer(in, depth, out, "u8"), json::Value(x));
VELMORA_SCALAR_CODEC(std::uint16_t, u64, json::pull_integer(in, depth, out, "u16"), json::Value(x));
VELMORA_SCALAR_CODEC(std::uint32_t, u64, json::pull_integer(in, depth, out, "u32"), json::Value(x));
VELMORA_SCALAR_CODEC(std::int32_t, i64, json::pull_integer(in, depth, out, "i32"), json::Value(x));
VELMORA_SCALAR_CODEC(std::int64_t, i64, json::pull_integer(in, depth, out, "i64"), json::Value(x));
VELMORA_SCALAR_CODEC(float, f32, json::pull_float(in, depth, out, "f32"), finite_value(x));
VELMORA_SCALAR_CODEC(double, f64, json::pull_float(in, depth, out, "f64"), finite_value(x));
VELMORA_SCALAR_CODEC(std::string, string, json::pull_string(in, depth, out), json::Value(x));
#undef VELMORA_SCALAR_CODEC

template <> struct Codec<std::uint64_t> {
    static void write(PrettyWriter& w, std::uint64_t x) { w.u64(x); }
    static json::Value value(std::uint64_t x) { return json::Value(x); }
    static Pulled pull(Puller& in, int depth, std::uint64_t* out) {
        return json::pull_integer(in, depth, out, "u64");
    }
};

// A count or an index: an unsigned 64-bit value named "usize" in messages.
struct Usize {
    // A separate codec, because Codec<std::uint64_t> is already taken by the same C++ type. A
    // table picks it by naming it in field_as. It has no value(), so such a field gets no value
    // form.
    static void write(PrettyWriter& w, std::uint64_t x) { w.u64(x); }
    static Pulled pull(Puller& in, int depth, std::uint64_t* out) {
        return json::pull_integer(in, depth, out, "usize");
    }
};

// One Unicode scalar value held as its UTF-8 text.
struct Letter {
    // Stored as a plain string on both sides; the one-character rule is applied by pull_char when
    // reading, and write does not check it.
    static void write(PrettyWriter& w, const std::string& x) { w.string(x); }
    static Pulled pull(Puller& in, int depth, std::string* out) { return json::pull_char(in, depth, out); }
};

// The codec's reading of an element into a container's slot.
template <class T> Pulled pull_element(Puller& in, int depth, T* out) {
    // A free function, so that it can be passed to pull_list as an argument and to pull_map as a
    // template argument.
    return Codec<T>::pull(in, depth, out);
}

template <class T> struct Codec<std::optional<T>> {
    static json::Value value(const std::optional<T>& x) requires HasValue<T> {
        return x ? Codec<T>::value(*x) : json::Value(nullptr);
    }
    // Null is the text of an empty optional. An optional inside an optional would therefore not
    // survive a round trip: an inner empty one is written as null and read back as an outer empty
    // one.
    static void write(PrettyWriter& w, const std::optional<T>& x) {
        if (x)
            Codec<T>::write(w, *x);
        else
            w.null();
    }
    static Pulled pull(Puller& in, int depth, std::optional<T>* out) {
        // In JSON only null starts with n, so one peeked character picks the branch. If the rest
        // of the word is wrong, literal() fails and the text itself is at fault.
        if (in.parser.peek() == 'n') {
            if (!in.parser.literal())
                return Pulled::Fault;
            out->reset();
            return Pulled::Ok;
        }
        // The value is created first and then filled in place. After a result other than Ok the
        // optional still holds that partly read value, so callers must go by the result and not by
        // whether it is engaged.
        return Codec<T>::pull(in, depth, &out->emplace());
    }
};

// A list's elements as an array value.
template <class T, class L> json::Value list_value(const L& list) {
    // Starting from array() makes an empty list an empty array, since the loop then adds nothing.
    json::Value a = json::Value::array();
    for (const T& e : list)
        a.push_back(Codec<T>::value(e));
    return a;
}

template <class T> struct Codec<std::vector<T>> {
    static json::Value value(const std::vector<T>& x) requires HasValue<T> { return list_value<T>(x); }
    static void write(PrettyWriter& w, const std::vector<T>& x) {
        w.begin_array();
        for (const T& e : x)
            Codec<T>::write(w, e);
        w.end_array();
    }
    static Pulled pull(Puller& in, int depth, std::vector<T>* out) {
        return json::pull_list(in, depth, out, pull_element<T>);
    }
};

// The session's copy-on-write lists and maps read and write as their plain forms.
template <class T, class I> struct Codec<CowVec<T, I>> {
    // Takes the same path as a plain vector, so a copy-on-write list and a vector with equal
    // elements give equal values.
    static json::Value value(const CowVec<T, I>& x) requires HasValue<T> { return list_value<T>(x); }
    static void write(PrettyWriter& w, const CowVec<T, I>& x) {
        w.begin_array();
        for (const T& e : x)
            Codec<T>::write(w, e);
        w.end_array();
    }
    static Pulled pull(Puller& in, int depth, CowVec<T, I>* out) {
        // The choice is made at compile time by the index type. A list without an index can be
        // filled directly; one with an index takes the path through a plain vector below.
        if constexpr (std::is_same_v<I, NoIndex>) {
            // Each element is read straight into its own node: no plain list
            // is grown (and copied as it grows) beside them.
            CowVec<T, I> list;
            // The elements go into a local list that is moved to *out only on Ok, so a failed read
            // leaves the earlier contents in place.
            const Pulled r = json::pull_list(in, depth, &list, pull_element<T>);
            if (r == Pulled::Ok)
                *out = std::move(list);
            return r;
        }
        // With an index, the whole list is gathered first, the CowVec is built from it in one go,
        // and settle() runs once on the final object, after the move into *out.
        std::vector<T> plain;
        const Pulled r = Codec<std::vector<T>>::pull(in, depth, &plain);
        if (r == Pulled::Ok) {
            *out = CowVec<T, I>(std::move(plain));
            out->settle();
        }
        return r;
    }
};

template <class T> struct Codec<Cow<T>> {
    static void write(PrettyWriter& w, const Cow<T>& x) { Codec<T>::write(w, x.get()); }
    static Pulled pull(Puller& in, int depth, Cow<T>* out) {
        // T has to be default constructible. Reading into a local and wrapping it only on Ok keeps
        // the value that *out already shares untouched when the read fails.
        T plain{};
        const Pulled r = Codec<T>::pull(in, depth, &plain);
        if (r == Pulled::Ok)
            *out = Cow<T>(std::move(plain));
        return r;
    }
};

template <class T, std::size_t N> struct Codec<std::array<T, N>> {
    static json::Value value(const std::array<T, N>& x) requires HasValue<T> { return list_value<T>(x); }
    static void write(PrettyWriter& w, const std::array<T, N>& x) {
        w.begin_array();
        for (const T& e : x)
            Codec<T>::write(w, e);
        w.end_array();
    }
    // Elements are read straight into their slots, with k as the slot number. If the third element
    // of an array fails, slots 0 and 1 already hold new values, so the array counts only on Ok.
    static Pulled pull(Puller& in, int depth, std::array<T, N>* out) {
        return json::pull_fixed<N>(in, depth, false, [out](Puller& in, int inner, std::size_t k) {
            return Codec<T>::pull(in, inner, &(*out)[k]);
        });
    }
};

template <class A, class B> struct Codec<std::pair<A, B>> {
    static json::Value value(const std::pair<A, B>& x) requires HasValue<A> && HasValue<B> {
        return json::Value::array({Codec<A>::value(x.first), Codec<B>::value(x.second)});
    }
    // A pair is a two-element array, so 5 and "a" become [5, "a"]. The order of the two writes
    // must match pull below, where element 0 goes to first and element 1 to second.
    static void write(PrettyWriter& w, const std::pair<A, B>& x) {
        w.begin_array();
        Codec<A>::write(w, x.first);
        Codec<B>::write(w, x.second);
        w.end_array();
    }
    static Pulled pull(Puller& in, int depth, std::pair<A, B>* out) {
        return json::pull_fixed<2>(in, depth, true, [out](Puller& in, int inner, std::size_t k) {
            return k == 0 ? Codec<A>::pull(in, inner, &out->first) : Codec<B>::pull(in, inner, &out->second);
        });
    }
};

template <> struct Codec<std::set<std::string>> {
    static json::Value value(const std::set<std::string>& x) { return list_value<std::string>(x); }
    // A std::set iterates in sorted order, so equal sets give equal text whatever order their
    // strings were added in.
    static void write(PrettyWriter& w, const std::set<std::string>& x) {
        w.begin_array();
        for (const auto& e : x)
            w.string(e);
        w.end_array();
    }
    static Pulled pull(Puller& in, int depth, std::set<std::string>* out) {
        return json::pull_string_set(in, depth, out);
    }
};

// std::map<std::string, ...> orders its keys as memcmp does: by UTF-8 bytes.
template <class T> struct Codec<std::map<std::string, T>> {
    static json::Value value(const std::map<std::string, T>& x) requires HasValue<T> {
        json::Value o = json::Value::object();
        for (const auto& [k, e] : x)
            o[k] = Codec<T>::value(e);
        return o;
    }
    // Keys come out in the map's own order, "Z" before "a", so equal maps give equal text.
    static void write(PrettyWriter& w, const std::map<std::string, T>& x) {
        w.begin_object();
        for (const auto& [k, e] : x) {
            w.key(k);
            Codec<T>::write(w, e);
        }
        w.end_object();
    }
    static Pulled pull(Puller& in, int depth, std::map<std::string, T>* out) {
        return json::pull_map<pull_element<T>>(in, depth, out);
    }
};

template <class T> struct Codec<std::map<std::uint64_t, T>> {
    // JSON keys are strings, so the number is written in decimal. The map still iterates by
    // number, which puts "9" before "10"; a map with string keys would put "10" first. There is no
    // value() here, so a field of this type has no value form.
    static void write(PrettyWriter& w, const std::map<std::uint64_t, T>& x) {
        w.begin_object();
        for (const auto& [k, e] : x) {
            w.key(std::to_string(k));
            Codec<T>::write(w, e);
        }
        w.end_object();
    }
    static Pulled pull(Puller& in, int depth, std::map<std::uint64_t, T>* out) {
        return json::pull_map<pull_element<T>>(in, depth, out);
    }
};

// Unit enumerations ------------------------------------------------------------

template <class E, const auto& Names> struct UnitEnumCodec {
    static constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(Names)>>;
    static constexpr const auto& names = Names;
    // The enumerator's number is the index into Names, so the enumerators must run from 0 in the
    // order of the array and stay below count. A TrackKind of 3, for example, is written as
    // "Midi".
    static void write(PrettyWriter& w, E e) { w.string(Names[static_cast<std::size_t>(e)]); }
    static json::Value value(E e) { return std::string(Names[static_cast<std::size_t>(e)]); }
    static Pulled pull(Puller& in, int depth, E* out) {
        // Built once per enumeration and kept for later calls. The entries copy the order of
        // Names, which is what lets a position in specs be cast back to E.
        static const auto specs = [] {
            std::array<VariantSpec, std::tuple_size_v<std::remove_cvref_t<decltype(Names)>>> t{};
            for (std::size_t k = 0; k < t.size(); ++k)
                t[k] = {Names[k], VariantKind::Unit};
            return t;
        }();
        std::size_t index = 0;
        // Reading "Aux" as a TrackKind sets index to 1, the position write would have used for it.
        // On any result but Ok, *out keeps its old value.
        const Pulled r = json::pull_unit_variant(in, depth, specs, index);
        if (r == Pulled::Ok)
            *out = static_cast<E>(index);
        return r;
    }
};

using Names = std::string_view;
// These strings are the spelling used in session files, so renaming one breaks the reading of
// files that hold it. A new name must go at the position that equals its enumerator's number.
inline constexpr std::array<Names, 3> kBitDepthNames = {"Int16", "Int24", "Float32"};
inline constexpr std::array<Names, 15> kFrameRateNames = {
    "Fps23_976", "Fps24",    "Fps25",        "Fps29_97", "Fps29_97Drop", "Fps30",     "Fps47_952", "Fps48",
    "Fps50",     "Fps59_94", "Fps59_94Drop", "Fps60",    "Fps100",       "Fps119_88", "Fps120"};
inline constexpr std::array<Names, 8> kTrackKindNames = {"Audio",      "Aux", "Master", "Midi",
                                                         "Instrument", "Vca", "Folder", "Video"};
inline constexpr std::array<Names, 5> kFadeShapeNames = {"Linear", "EqualPower", "SCurve", "Exponential",
                                                         "Logarithmic"};
inline constexpr std::array<Names, 5> kEditModeNames = {"Shuffle", "Slip", "Spot", "Grid", "GridRelative"};
inline constexpr std::array<Names, 7> kToolNames = {"Zoom",     "Trim",   "Selector", "Grabber",
                                                    "Scrubber", "Pencil", "Smart"};
inline constexpr std::array<Names, 7> kNoteValueNames = {"Bar",       "Half",         "Quarter",    "Eighth",
                                                         "Sixteenth", "ThirtySecond", "SixtyFourth"};
inline constexpr std::array<Names, 5> kTimeFormatNames = {"BarsBeats", "MinSecs", "Timecode", "FeetFrames",
                                                          "Samples"};
// "None" is an ordinary kind stored as a string. It is not the same as null, which stands for an
// empty optional.
inline constexpr std::array<Names, 3> kMarkerKindNames = {"Marker", "Selection", "None"};
inline constexpr std::array<Names, 9> kFileFormatNames = {"Wav", "Aiff", "Flac", "Mp3",  "Ogg",
                                                          "Aac", "Alac", "Caf",  "Other"};
inline constexpr std::array<Names, 7> kAutomationModeNames = {"Off",        "Read",  "Touch", "Latch",
                                                              "TouchLatch", "Write", "Trim"};

// The pairing of enumeration and names is made by hand on these lines. The compiler accepts any
// array of names, so check both the order and the length when either side changes.
template <> struct Codec<BitDepthSetting> : UnitEnumCodec<BitDepthSetting, kBitDepthNames> {};
template <> struct Codec<FrameRate> : UnitEnumCodec<FrameRate, kFrameRateNames> {};
template <> struct Codec<TrackKind> : UnitEnumCodec<TrackKind, kTrackKindNames> {};
template <> struct Codec<FadeShape> : UnitEnumCodec<FadeShape, kFadeShapeNames> {};
template <> struct Codec<EditMode> : UnitEnumCodec<EditMode, kEditModeNames> {};
template <> struct Codec<Tool> : UnitEnumCodec<Tool, kToolNames> {};
template <> struct Codec<NoteValue> : UnitEnumCodec<NoteValue, kNoteValueNames> {};
template <> struct Codec<TimeFormat> : UnitEnumCodec<TimeFormat, kTimeFormatNames> {};
template <> struct Codec<MarkerKind> : UnitEnumCodec<MarkerKind, kMarkerKindNames> {};
template <> struct Codec<FileFormat> : UnitEnumCodec<FileFormat, kFileFormatNames> {};
template <> struct Codec<AutomationMode> : UnitEnumCodec<AutomationMode, kAutomationModeNames> {};

// Records ----------------------------------------------------------------------

// Per record: its name in messages, its field table and the value that
// missing keys keep.
template <class R> struct RecordInfo;

// Compiled once per record, in the file that holds its field table (below).
template <class R> struct RecordCodec {
    // The bodies stand outside the class on purpose. Functions defined inside a class are inline,
    // and an extern template declaration does not stop inline functions from being instantiated
    // wherever they are used.
    static void write(PrettyWriter& w, const R& r);
    static Pulled pull(Puller& in, int depth, R* out);
    // Each field by its codec's value form: for the records whose tables
    // hold only such fields (their files assert it).
    static json::Value value(const R& r);
};

template <class R> void RecordCodec<R>::write(PrettyWriter& w, const R& r) {
    json::write_record<R>(w, r, RecordInfo<R>::fields());
}
template <class R> json::Value RecordCodec<R>::value(const R& r) {
    return json::record_value<R>(r, RecordInfo<R>::fields());
}
// The record is reset to its initial value before reading, because a missing key with a default
// leaves its member as it is. Without the reset, a strip lacking "trim_db" would keep whatever the
// caller's object held before.
template <class R> Pulled RecordCodec<R>::pull(Puller& in, int depth, R* out) {
    *out = RecordInfo<R>::initial();
    return json::pull_record<R>(in, depth, RecordInfo<R>::name, RecordInfo<R>::fields(), out);
}

// Declares fields() for the family's file to define, and takes R{} as the starting value. A
// record's default member initializers are thus also its defaults in the file: changing one
// changes how a file without that key reads.
#define VELMORA_RECORD(R, NAME)                                                                              \
    template <> struct RecordInfo<R> {                                                                       \
        static constexpr std::string_view name = NAME;                                                       \
        static Fields<R> fields();                                                                           \
        static R initial() { return R{}; }                                                                   \
    };                                                                                                       \
    template <> struct Codec<R> : RecordCodec<R> {}

// Payload records of struct variants: only read from objects, so their names
// never show in a message.
struct PluginParam {
    std::uint8_t slot = 0;
    std::string param;
};

// The general Codec template is declared but has no body, so a record needs its line here before a
// field, list or optional of that type can compile.
VELMORA_RECORD(Session, "Session");
VELMORA_RECORD(AutoName, "AutoName");
VELMORA_RECORD(Track, "Track");
VELMORA_RECORD(Playlist, "Playlist");
VELMORA_RECORD(Clip, "Clip");
VELMORA_RECORD(Fade, "Fade");
// The three contents are named after their variants in ClipContent, not after their C++ types.
// Codec<ClipContent> uses longer names of its own when the text is streamed.
VELMORA_RECORD(AudioContent, "Audio");
VELMORA_RECORD(VideoContent, "Video");
VELMORA_RECORD(MidiContent, "Midi");
VELMORA_RECORD(Mixer, "Mixer");
VELMORA_RECORD(Insert, "Insert");
VELMORA_RECORD(SendSlot, "SendSlot");
VELMORA_RECORD(SurroundPan, "SurroundPan");
VELMORA_RECORD(Bus, "Bus");
VELMORA_RECORD(OutputPath, "OutputPath");
// Written out instead of using the macro because initial() has its own definition and is not fixed
// to EditState{}. Missing keys with defaults keep what that function gives.
template <> struct RecordInfo<EditState> {
    static constexpr std::string_view name = "EditState";
    static Fields<EditState> fields();
    static EditState initial();
};
template <> struct Codec<EditState> : RecordCodec<EditState> {};
VELMORA_RECORD(ZoomState, "ZoomState");
VELMORA_RECORD(ZoomToggle, "ZoomToggle");
VELMORA_RECORD(Range, "Range");
// A grid step and the Note record further down share the name "Note" in messages, but they are
// separate types with separate tables.
VELMORA_RECORD(GridValue::Note, "Note");
VELMORA_RECORD(AutomationLane, "AutomationLane");
VELMORA_RECORD(AutomationPoint, "AutomationPoint");
VELMORA_RECORD(PluginParam, "Plugin");
VELMORA_RECORD(Sequence, "Sequence");
VELMORA_RECORD(Note, "Note");
VELMORA_RECORD(CtrlEvent, "CtrlEvent");
VELMORA_RECORD(TempoMapData, "TempoMapData");
VELMORA_RECORD(TempoEvent, "TempoEvent");
VELMORA_RECORD(MeterEvent, "MeterEvent");
VELMORA_RECORD(MemoryLocation, "MemoryLocation");
VELMORA_RECORD(Group, "Group");
VELMORA_RECORD(Source, "Source");
VELMORA_RECORD(VideoSource, "VideoSource");
#undef VELMORA_RECORD

// Every record of the session file, for what covers each one.
template <class... R> struct RecordList {};
using AllRecords =
    RecordList<Session, AutoName, Track, Playlist, Clip, Fade, AudioContent, VideoContent, MidiContent, Mixer,
               Insert, SendSlot, SurroundPan, Bus, OutputPath, EditState, ZoomState, ZoomToggle, Range,
               GridValue::Note, AutomationLane, AutomationPoint, PluginParam, Sequence, Note, CtrlEvent,
               TempoMapData, TempoEvent, MeterEvent, MemoryLocation, Group, Source, VideoSource>;

// Each instantiated in its family's file.
extern template struct RecordCodec<Session>;
// Each line needs a matching instantiation in one source file. With the line but no instantiation,
// calls to that codec fail to link.
extern template struct RecordCodec<AutoName>;
extern template struct RecordCodec<Track>;
extern template struct RecordCodec<Playlist>;
extern template struct RecordCodec<Clip>;
extern template struct RecordCodec<Fade>;
extern template struct RecordCodec<AudioContent>;
extern template struct RecordCodec<VideoContent>;
extern template struct RecordCodec<MidiContent>;
extern template struct RecordCodec<Mixer>;
extern template struct RecordCodec<Insert>;
extern template struct RecordCodec<SendSlot>;
extern template struct RecordCodec<SurroundPan>;
extern template struct RecordCodec<Bus>;
extern template struct RecordCodec<OutputPath>;
extern template struct RecordCodec<AutomationLane>;
extern template struct RecordCodec<AutomationPoint>;
extern template struct RecordCodec<PluginParam>;
extern template struct RecordCodec<EditState>;
extern template struct RecordCodec<ZoomState>;
extern template struct RecordCodec<ZoomToggle>;
extern template struct RecordCodec<Range>;
extern template struct RecordCodec<GridValue::Note>;
extern template struct RecordCodec<Sequence>;
extern template struct RecordCodec<Note>;
extern template struct RecordCodec<CtrlEvent>;
extern template struct RecordCodec<TempoMapData>;
extern template struct RecordCodec<TempoEvent>;
extern template struct RecordCodec<MeterEvent>;
extern template struct RecordCodec<MemoryLocation>;
extern template struct RecordCodec<Group>;
extern template struct RecordCodec<Source>;
extern template struct RecordCodec<VideoSource>;

// A missing key: refused (Req), keeps the record's initial value (Def), is
// absent in the object form but needed in the array form (Opt), or absent
// in both (OptDef).
enum class Presence { Req, Def, Opt, OptDef };

// True only for std::optional, through the specialization on the next line. field_as relies on it
// before naming reset_value or holds_none, which make sense for optionals alone.
template <class T> inline constexpr bool kOptional = false;
template <class T> inline constexpr bool kOptional<std::optional<T>> = true;

// A field's codec functions over its value, compiled once per codec and type
// whatever records hold such a field; a member's own functions find the
// value in its record and hand it on.
template <class C, class T> [[gnu::noinline]] void write_value(PrettyWriter& w, const T& value) {
    C::write(w, value);
}
template <class C, class T> [[gnu::noinline]] Pulled pull_value(Puller& in, int depth, T* value) {
    return C::pull(in, depth, value);
}
// Expects the address of the value itself, such as member_at returns, while write_member and
// pull_member expect the address of the record. The cast from void* cannot detect a mix-up.
template <class T> void reset_value(void* value) {
    static_cast<T*>(value)->reset();
}

// The functions made once per member M of record R, value T.
template <class R, class T, T R::*M> void* member_at(void* record) {
    // The member pointer is a template argument, so each instantiation is a plain function with
    // nothing captured, and its address can sit in a constexpr table. The record passed in must
    // really be an R, because the cast is unchecked.
    return &(static_cast<R*>(record)->*M);
}
template <class C, class R, class T, T R::*M> void write_member(PrettyWriter& w, const void* record) {
    write_value<C, T>(w, static_cast<const R*>(record)->*M);
}
template <class C, class R, class T, T R::*M> json::Value member_value(const void* record) {
    return C::value(static_cast<const R*>(record)->*M);
}
template <class C, class R, class T, T R::*M> Pulled pull_member(Puller& in, int depth, void* record) {
    return pull_value<C, T>(in, depth, &(static_cast<R*>(record)->*M));
}

// Left out of the written text: an optional value that holds none.
template <class T> bool holds_none(const void* value) {
    // T is the type inside the optional here, so field_as passes T::value_type. reset_value, in
    // contrast, is given the whole optional type.
    return !*static_cast<const std::optional<T>*>(value);
}

// A written setting of a row: an absent optional value leaves its key out.
enum class Written { Always, UnlessAbsent };

// Builds one row of a table from a codec C and a member pointer M. Record and value type are
// derived from M, so the functions stored in the row agree on both.
template <class C, auto M>
constexpr Row<M> field_as(std::string_view name, Presence p = Presence::Req,
                          Written written = Written::Always) {
    using R = typename MemberOf<decltype(M)>::record;
    using T = typename MemberOf<decltype(M)>::type;
    // A throw cannot be part of a constant expression. In a constexpr table, asking for
    // UnlessAbsent on a member that isn't optional therefore stops the build at that row.
    if (written == Written::UnlessAbsent && !kOptional<T>)
        throw "only an optional value can leave its key out";
    FieldSpec f;
    f.name = name;
    f.at = &member_at<R, T, M>;
    f.write = &write_member<C, R, T, M>;
    f.pull = &pull_member<C, R, T, M>;
    if constexpr (ValueForm<C, T>)
        f.value = &member_value<C, R, T, M>;
    // Two flags encode the four cases: Req sets neither, Def sets has_default, Opt sets optional,
    // and OptDef sets both.
    f.has_default = p == Presence::Def || p == Presence::OptDef;
    f.optional = p == Presence::Opt || p == Presence::OptDef;
    // Only an optional value can be absent; a missing key of another keeps
    // what the record held.
    if constexpr (kOptional<T>) {
        // Set for an optional member whatever its presence, so that an absent value can be cleared
        // even if the record's initial value held one.
        f.absent = &reset_value<T>;
        if (written == Written::UnlessAbsent)
            f.skip_when = &holds_none<typename T::value_type>;
    }
    // Records which codec the row uses, since the C++ type alone doesn't tell: a std::uint64_t may
    // be read by its ordinary codec or by Usize.
    f.codec = &typeid(C);
    return Row<M>{f};
}

template <auto M>
constexpr Row<M> field(std::string_view name, Presence p = Presence::Req, Written written = Written::Always) {
    // The usual way to write a row, with the codec chosen by the member's type. Use field_as where
    // the type is not enough, as with Usize, Letter or TempoField.
    return field_as<Codec<typename MemberOf<decltype(M)>::type>, M>(name, p, written);
}

// Short names for the tables. Req needs none, being the default argument.
constexpr Presence Def = Presence::Def;
constexpr Presence Opt = Presence::Opt;
constexpr Presence OptDef = Presence::OptDef;

// Payload variants -------------------------------------------------------------

void write_single(PrettyWriter& w, std::string_view variant, auto&& payload) {
    // Produces an object with one key, such as {"Bus": 7}. The key is already written when
    // payload() runs, so payload must write exactly one value.
    w.begin_object();
    w.key(variant);
    payload();
    w.end_object();
}

template <> struct Codec<Route> {
    // Positions in this table are used as bare numbers: make switches on 0 to 3 and pull tests for
    // 2. Moving an entry means changing both.
    static constexpr std::array<VariantSpec, 4> specs = {{{"None", VariantKind::Unit},
                                                          {"Main", VariantKind::Unit},
                                                          {"Bus", VariantKind::Newtype},
                                                          {"Hardware", VariantKind::Newtype}}};
    // The route of variant `index`, given its payload (a bus id or a port name).
    static Route make(std::size_t index, std::uint64_t bus, std::string&& port) {
        switch (index) {
        case 0:
            return Route::none();
        case 1:
            return Route::main();
        case 2:
            return Route::bus(bus);
        default:
            return Route::hardware(std::move(port));
        }
    }
    static Pulled pull(Puller& in, int depth, Route* out) {
        std::size_t index = 0;
        std::uint64_t bus = 0;
        std::string port;
        // For {"Bus": 7} the callback sees k as 2 and fills bus, and make(2, 7, ...) gives
        // Route::bus(7). The other variant with a payload, "Hardware", fills port. For "None" and
        // "Main" both locals keep their initial values and make ignores them.
        const Pulled r = json::pull_variant(in, depth, specs, index, [&](std::size_t k, int inner) {
            if (k == 2)
                return Codec<std::uint64_t>::pull(in, inner, &bus);
            return json::pull_string(in, inner, &port);
        });
        if (r == Pulled::Ok)
            *out = make(index, bus, std::move(port));
        return r;
    }
    static json::Value value(const Route& r) {
        switch (r.kind()) {
        case Route::Kind::None:
            return "None";
        case Route::Kind::Main:
            return "Main";
        case Route::Kind::Bus:
            return json::Value{{"Bus", r.bus_id()}};
        case Route::Kind::Hardware:
            return json::Value{{"Hardware", r.hardware_name()}};
        }
        // Reached only if kind() holds none of the four cases above. An enum can hold other
        // numbers as far as the language goes, so a value is still returned.
        return "None";
    }
    static void write(PrettyWriter& w, const Route& r) {
        switch (r.kind()) {
        case Route::Kind::None:
            w.string("None");
            break;
        case Route::Kind::Main:
            w.string("Main");
            break;
        case Route::Kind::Bus:
            write_single(w, "Bus", [&] { w.u64(r.bus_id()); });
            break;
        case Route::Kind::Hardware:
            write_single(w, "Hardware", [&] { w.string(r.hardware_name()); });
            break;
        }
    }
};

template <> struct Codec<ChannelFormat> {
    // Here the names come from ChannelFormat itself, so there is no second list to keep in step.
    // Entry k describes the kind with number k, and pull relies on that when it casts the index
    // back.
    static const std::array<VariantSpec, ChannelFormat::kKindCount>& specs() {
        static const auto table = [] {
            std::array<VariantSpec, ChannelFormat::kKindCount> t{};
            for (std::size_t k = 0; k < t.size(); ++k) {
                const auto kind = static_cast<ChannelFormat::Kind>(k);
                t[k] = {ChannelFormat::stored_name(kind),
                        kind == ChannelFormat::Kind::Ambisonics ? VariantKind::Newtype : VariantKind::Unit};
            }
            return t;
        }();
        return table;
    }
    static Pulled pull(Puller& in, int depth, ChannelFormat* out) {
        std::size_t index = 0;
        std::uint8_t order = 0;
        const Pulled r = json::pull_variant(in, depth, specs(), index, [&](std::size_t, int inner) {
            return Codec<std::uint8_t>::pull(in, inner, &order);
        });
        // A null out is accepted: the text is still read and its result returned, but nothing is
        // stored.
        if (r != Pulled::Ok || !out)
            return r;
        // {"Ambisonics": 3} leaves order at 3 and builds ambisonics(3). The other kinds have no
        // payload and are made from the kind alone, ignoring order.
        const auto kind = static_cast<ChannelFormat::Kind>(index);
        *out =
            kind == ChannelFormat::Kind::Ambisonics ? ChannelFormat::ambisonics(order) : ChannelFormat(kind);
        return r;
    }
    static json::Value value(const ChannelFormat& f) {
        if (f.kind() == ChannelFormat::Kind::Ambisonics)
            return json::Value{{"Ambisonics", f.ambisonics_order()}};
        return std::string(f.stored_name());
    }
    static void write(PrettyWriter& w, const ChannelFormat& f) {
        if (f.kind() == ChannelFormat::Kind::Ambisonics)
            write_single(w, "Ambisonics", [&] { w.u64(f.ambisonics_order()); });
        else
            w.string(f.stored_name());
    }
};

template <> struct Codec<AutoParam> {
    // The order must equal the numbering of AutoParam::Kind, because make casts the index to a
    // Kind and write uses the Kind as an index here.
    static constexpr std::array<VariantSpec, 7> specs = {{{"Volume", VariantKind::Unit},
                                                          {"Pan", VariantKind::Newtype},
                                                          {"Mute", VariantKind::Unit},
                                                          {"SendLevel", VariantKind::Newtype},
                                                          {"SendPan", VariantKind::Newtype},
                                                          {"SendMute", VariantKind::Newtype},
                                                          {"Plugin", VariantKind::Struct}}};
    // The parameter of variant `index`, given its payload (a number or a plug-in's).
    static AutoParam make(std::size_t index, std::uint8_t n, PluginParam&& plugin) {
        // SendMute has no case of its own and is what default stands for. A variant added to specs
        // needs its own case, or it would be read as a send mute.
        switch (static_cast<AutoParam::Kind>(index)) {
        case AutoParam::Kind::Volume:
            return AutoParam::volume();
        case AutoParam::Kind::Mute:
            return AutoParam::mute();
        case AutoParam::Kind::Plugin:
            return AutoParam::plugin(plugin.slot, std::move(plugin.param));
        case AutoParam::Kind::Pan:
            return AutoParam::pan(n);
        case AutoParam::Kind::SendLevel:
            return AutoParam::send_level(n);
        case AutoParam::Kind::SendPan:
            return AutoParam::send_pan(n);
        default:
            return AutoParam::send_mute(n);
        }
    }
    static Pulled pull(Puller& in, int depth, AutoParam* out) {
        std::size_t index = 0;
        std::uint8_t n = 0;
        PluginParam plugin;
        // "Plugin" carries an object and is read as a PluginParam record; the other payloads are a
        // single 8-bit number. {"SendLevel": 2} sets n to 2, for instance, and leaves plugin
        // unused.
        const Pulled r = json::pull_variant(in, depth, specs, index, [&](std::size_t k, int inner) {
            if (static_cast<AutoParam::Kind>(k) == AutoParam::Kind::Plugin)
                return Codec<PluginParam>::pull(in, inner, &plugin);
            return Codec<std::uint8_t>::pull(in, inner, &n);
        });
        if (r == Pulled::Ok)
            *out = make(index, n, std::move(plugin));
        return r;
    }
    static void write(PrettyWriter& w, const AutoParam& p) {
        const auto name = specs[static_cast<std::size_t>(p.kind())].name;
        switch (p.kind()) {
        case AutoParam::Kind::Volume:
        case AutoParam::Kind::Mute:
            w.string(name);
            break;
        case AutoParam::Kind::Plugin:
            write_single(w, name, [&] {
                // A temporary PluginParam lets the writer use the same field table as the reader.
                // For this kind index() supplies the slot, while for the numbered kinds below it
                // is the whole payload.
                Codec<PluginParam>::write(w, PluginParam{p.index(), p.param_id()});
            });
            break;
        default:
            write_single(w, name, [&] { w.u64(p.index()); });
            break;
        }
    }
};

template <> struct Codec<CtrlKind> {
    static constexpr std::array<VariantSpec, 5> specs = {{{"Cc", VariantKind::Newtype},
                                                          {"PitchBend", VariantKind::Unit},
                                                          {"ChannelPressure", VariantKind::Unit},
                                                          {"PolyPressure", VariantKind::Newtype},
                                                          {"Program", VariantKind::Unit}}};
    // The kind of variant `index`, given its number where it takes one.
    static CtrlKind make(std::size_t index, std::uint8_t n) {
        // Only "Cc" and "PolyPressure" take a number, and both end in default, where index 0 tells
        // them apart. That test depends on "Cc" staying first in specs.
        switch (static_cast<CtrlKind::Kind>(index)) {
        case CtrlKind::Kind::PitchBend:
            return CtrlKind::pitch_bend();
        case CtrlKind::Kind::ChannelPressure:
            return CtrlKind::channel_pressure();
        case CtrlKind::Kind::Program:
            return CtrlKind::program();
        default:
            return index == 0 ? CtrlKind::cc(n) : CtrlKind::poly_pressure(n);
        }
    }
    static Pulled pull(Puller& in, int depth, CtrlKind* out) {
        std::size_t index = 0;
        std::uint8_t n = 0;
        const Pulled r = json::pull_variant(in, depth, specs, index, [&](std::size_t, int inner) {
            return Codec<std::uint8_t>::pull(in, inner, &n);
        });
        if (r == Pulled::Ok)
            *out = make(index, n);
        return r;
    }
    static void write(PrettyWriter& w, const CtrlKind& k) {
        const auto name = specs[static_cast<std::size_t>(k.kind())].name;
        // The table decides the shape, so writing and reading cannot disagree on which kinds carry
        // a number: pitch bend is the bare string "PitchBend", and controller 7 is {"Cc": 7}.
        if (specs[static_cast<std::size_t>(k.kind())].kind == VariantKind::Unit)
            w.string(name);
        else
            write_single(w, name, [&] { w.u64(k.number()); });
    }
};

template <> struct Codec<ClipContent> {
    // The order must match the alternatives of ClipContent, since write looks up the name by
    // c.index() and pull_payload does the same in streamed_names.
    static constexpr std::array<VariantSpec, 3> specs = {
        {{"Audio", VariantKind::Struct}, {"Midi", VariantKind::Struct}, {"Video", VariantKind::Struct}}};
    // Read as the text comes, a payload is named as its variant.
    static constexpr std::array<std::string_view, 3> streamed_names = {
        "variant ClipContent::Audio", "variant ClipContent::Midi", "variant ClipContent::Video"};
    template <class T> static Pulled pull_payload(Puller& in, int depth, ClipContent* out) {
        // The payload is made inside *out and filled there, which saves moving it afterwards. The
        // earlier content is gone from this point on, even if the read then fails.
        T& payload = out->template emplace<T>();
        // This branch passes its own name to pull_record and so bypasses RecordCodec::pull. It
        // must therefore set the initial value itself, or missing keys would not get the record's
        // defaults.
        if (in.streamed()) {
            payload = RecordInfo<T>::initial();
            return json::pull_record<T>(in, depth, streamed_names[out->index()], RecordInfo<T>::fields(),
                                        &payload);
        }
        return Codec<T>::pull(in, depth, &payload);
    }
    static Pulled pull(Puller& in, int depth, ClipContent* out) {
        std::size_t index = 0;
        return json::pull_variant(in, depth, specs, index, [&](std::size_t k, int inner) {
            // The numbers follow specs: 0 is audio, 1 is MIDI and 2, under default, is video.
            // emplace selects the alternative by type, so a wrong pairing here would compile.
            switch (k) {
            case 0:
                return pull_payload<AudioContent>(in, inner, out);
            case 1:
                return pull_payload<MidiContent>(in, inner, out);
            default:
                return pull_payload<VideoContent>(in, inner, out);
            }
        });
    }
    static void write(PrettyWriter& w, const ClipContent& c) {
        // The visitor gets the payload's static type, which selects the codec, while the name
        // comes from the index. The two agree as long as specs keeps the variant's order.
        std::visit(
            [&](const auto& payload) {
                using T = std::decay_t<decltype(payload)>;
                write_single(w, specs[c.index()].name, [&] { Codec<T>::write(w, payload); });
            },
            c);
    }
};

template <> struct Codec<GridValue> {
    // The order must match the alternatives of GridValue's step, because value and write find the
    // name through step.index().
    static constexpr std::array<VariantSpec, 4> specs = {{{"Note", VariantKind::Struct},
                                                          {"Seconds", VariantKind::Newtype},
                                                          {"Frames", VariantKind::Newtype},
                                                          {"Samples", VariantKind::Newtype}}};
    // The grid of variant `index`, given its payload.
    static GridValue make(std::size_t index, const GridValue::Note& note, double seconds, std::int64_t n) {
        // Frames and samples are both 64-bit integers and share n, so default has to separate
        // index 2 from index 3.
        switch (index) {
        case 0:
            return GridValue(note);
        case 1:
            return GridValue::seconds(seconds);
        default:
            return index == 2 ? GridValue::frames(n) : GridValue::samples(n);
        }
    }
    static Pulled pull(Puller& in, int depth, GridValue* out) {
        std::size_t index = 0;
        GridValue::Note note;
        double seconds = 0.0;
        std::int64_t n = 0;
        // Each payload goes into its own local: the note record for 0, seconds for 1 and n for the
        // rest. {"Seconds": 0.5} sets index to 1 and seconds to 0.5, and make ignores the other
        // two.
        const Pulled r = json::pull_variant(in, depth, specs, index, [&](std::size_t k, int inner) {
            if (k == 0)
                return Codec<GridValue::Note>::pull(in, inner, &note);
            if (k == 1)
                return Codec<double>::pull(in, inner, &seconds);
            return Codec<std::int64_t>::pull(in, inner, &n);
        });
        if (r == Pulled::Ok)
            *out = make(index, note, seconds, n);
        return r;
    }
    static json::Value value(const GridValue& g) {
        const std::string name(specs[g.step.index()].name);
        if (const auto* n = std::get_if<GridValue::Note>(&g.step))
            return json::Value{{name, Codec<GridValue::Note>::value(*n)}};
        if (const auto* s = std::get_if<GridValue::Seconds>(&g.step))
            return json::Value{{name, finite_value(s->value)}};
        if (const auto* f = std::get_if<GridValue::Frames>(&g.step))
            return json::Value{{name, f->value}};
        // The three tests above have ruled out the other alternatives, so Samples is what remains.
        // If the step variant gains another alternative without a test, std::get throws here.
        return json::Value{{name, std::get<GridValue::Samples>(g.step).value}};
    }
    static void write(PrettyWriter& w, const GridValue& g) {
        const auto name = specs[g.step.index()].name;
        if (const auto* n = std::get_if<GridValue::Note>(&g.step))
            write_single(w, name, [&] { Codec<GridValue::Note>::write(w, *n); });
        else if (const auto* s = std::get_if<GridValue::Seconds>(&g.step))
            write_single(w, name, [&] { w.f64(s->value); });
        else if (const auto* f = std::get_if<GridValue::Frames>(&g.step))
            write_single(w, name, [&] { w.i64(f->value); });
        else
            write_single(w, name, [&] { w.i64(std::get<GridValue::Samples>(g.step).value); });
    }
};

// Heights come in the current form or in the older form, where a bare "Fit"
// (without a size) stood for the standard height. Either failure gives one
// message, whatever the input.
template <> struct Codec<TrackHeight> {
    // The order must equal the numbering of TrackHeight::Kind, because positions are cast to a
    // Kind and back. "Fit" is listed with its payload; its bare form is handled separately in
    // pull.
    static constexpr std::array<VariantSpec, 9> specs = {{{"Custom", VariantKind::Newtype},
                                                          {"Micro", VariantKind::Unit},
                                                          {"Mini", VariantKind::Unit},
                                                          {"Small", VariantKind::Unit},
                                                          {"Medium", VariantKind::Unit},
                                                          {"Large", VariantKind::Unit},
                                                          {"Jumbo", VariantKind::Unit},
                                                          {"Extreme", VariantKind::Unit},
                                                          {"Fit", VariantKind::Newtype}}};
    // What a payload is to either form: a 16-bit size, null, or neither.
    enum class Payload { Size, Null, Other };
    static Pulled pull(Puller& in, int depth, TrackHeight* out) {
        auto refuse = [&] { return in.refuse(json::ReadError::no_variant_matches("TrackHeightRepr")); };
        const auto c = in.parser.peek();
        if (c == '"') {
            std::string name;
            if (!in.parser.string(&name, true))
                return Pulled::Fault;
            const auto k = json::find_variant(specs, name);
            // A bare string is enough for the kinds without a payload: "Small" is found at
            // position 3 and becomes that kind with value 0.
            if (k && specs[*k].kind == VariantKind::Unit) {
                *out = TrackHeight{static_cast<TrackHeight::Kind>(*k), 0};
                return Pulled::Ok;
            }
            // A bare "Custom" is in the table but needs a size, so it is refused here together
            // with unknown names. "Fit" alone passes and takes the default height.
            if (name != "Fit")
                return refuse();
            *out = TrackHeight{};
            return Pulled::Ok;
        }
        // A number, array or other value can't be a height, but it is read to its end first.
        // Broken text inside it is thus reported as a fault and not as a refusal.
        if (c != '{')
            return in.skip(depth) ? refuse() : Pulled::Fault;
        std::string first;
        // any records that a key was seen, and several that a different second key followed. They
        // are judged after the loop, so the whole object is read before it is refused.
        bool any = false;
        bool several = false;
        Payload payload = Payload::Other;
        std::uint16_t size = 0;
        const bool ok = in.parser.each_entry(
            depth, {std::string::npos, true}, [&](std::string_view key, bool, int inner) {
                // Once keys differ, as in {"Custom": 10, "Mini": null}, the remaining values are
                // skipped, not ignored, because the parser still has to reach the closing brace. A
                // repeat of the same key passes this test and its payload replaces the earlier
                // one.
                if (several || (any && key != first)) {
                    several = true;
                    return in.skip(inner);
                }
                if (!any) {
                    any = true;
                    // Copied, because key is only a view of text that this function doesn't own.
                    first.assign(key);
                }
                const auto v = in.parser.peek();
                if (v == 'n') {
                    payload = Payload::Null;
                    return in.parser.literal();
                }
                // A value that is no 16-bit size, such as 70000, marks the payload as Other and
                // lets the loop go on. Only a fault in the text ends it early.
                const Pulled r = Codec<std::uint16_t>::pull(in, inner, &size);
                payload = r == Pulled::Ok ? Payload::Size : Payload::Other;
                return r != Pulled::Fault;
            });
        if (!ok)
            return Pulled::Fault;
        // Exactly one distinct key is needed. An empty object leaves any false and is refused just
        // like an unknown name.
        const auto k = any && !several ? json::find_variant(specs, first) : std::nullopt;
        if (!k)
            return refuse();
        const auto kind = static_cast<TrackHeight::Kind>(*k);
        TrackHeight h;
        // Three combinations are accepted: {"Mini": null} for a kind without a payload, {"Custom":
        // 48} for one with a size, and {"Fit": null}, which like the bare "Fit" gives the default
        // height. Others, such as {"Mini": 3}, are refused.
        if (specs[*k].kind == VariantKind::Unit && payload == Payload::Null)
            h = TrackHeight{kind, 0};
        else if (specs[*k].kind == VariantKind::Newtype && payload == Payload::Size)
            h = TrackHeight{kind, size};
        else if (first == "Fit" && payload == Payload::Null)
            h = TrackHeight{};
        else
            return refuse();
        *out = h;
        return Pulled::Ok;
    }
    static json::Value value(const TrackHeight& h) {
        const std::string name(specs[static_cast<std::size_t>(h.kind)].name);
        // Custom and Fit are the two kinds that carry a size. This test has to name the same kinds
        // as specs marks Newtype and as write tests below.
        if (h.kind == TrackHeight::Kind::Custom || h.kind == TrackHeight::Kind::Fit)
            return json::Value{{name, h.value}};
        return name;
    }
    static void write(PrettyWriter& w, const TrackHeight& h) {
        const auto name = specs[static_cast<std::size_t>(h.kind)].name;
        // A Fit height is written with its size, so the older bare "Fit" is read but not produced.
        if (h.kind == TrackHeight::Kind::Custom || h.kind == TrackHeight::Kind::Fit)
            write_single(w, name, [&] { w.u64(h.value); });
        else
            w.string(name);
    }
};

// A clip-gain envelope point is a pair: position, then dB.
template <> struct Codec<GainPoint> {
    static Pulled pull(Puller& in, int depth, GainPoint* out) {
        // Element 0 is the position and element 1 the gain. Both go straight into *out, so a
        // failure on the gain leaves the new position behind, and the point counts only on Ok.
        return json::pull_fixed<2>(in, depth, true, [out](Puller& in, int inner, std::size_t k) {
            return k == 0 ? Codec<Samples>::pull(in, inner, &out->at)
                          : Codec<float>::pull(in, inner, &out->db);
        });
    }
    static void write(PrettyWriter& w, const GainPoint& p) {
        // Borrows the pair codec, so a point at 48000 is written as a two-element array with 48000
        // first, the order pull expects.
        Codec<std::pair<Samples, float>>::write(w, {p.at, p.db});
    }
};

// The session holds a tempo map with its time cache; the file holds its two lists.
struct TempoField {
    // Reads the plain lists through the TempoMapData record and builds the map from them only on
    // Ok. The time cache thus never comes from the file, and a failed read leaves the old map in
    // place.
    static Pulled pull(Puller& in, int depth, TempoMap* out) {
        TempoMapData data;
        const Pulled r = Codec<TempoMapData>::pull(in, depth, &data);
        if (r == Pulled::Ok)
            *out = TempoMap(std::move(data));
        return r;
    }
    static void write(PrettyWriter& w, const TempoMap& t) {
        // Only the TempoMapData view of the map goes to the writer, which keeps the cache out of
        // the text.
        Codec<TempoMapData>::write(w, static_cast<const TempoMapData&>(t));
    }
};

} // namespace velmora::model::records
