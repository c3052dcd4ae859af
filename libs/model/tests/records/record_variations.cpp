// Every record of the session file varied field by field, for the tests
// that take each field of every table through the files: each field's values
// are varied by its codec, from the program's own field tables.

#include "records/record_variations.h"

#include "records/record_codec_list.h"
#include "records/record_codecs.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <typeindex>

namespace velmora::model {
namespace records {
namespace {

// Values that differ from a given one, for tests that cover each field: the
// values of a type with none are unset (Varies false).
template <class T> struct Vary;
// Asks only whether Vary<T>::each can be called. The primary Vary has no definition, and the
// container forms constrain their each on the element type, so a vector of an unvaried type
// answers false instead of failing to compile.
template <class T>
concept Varies = requires(const T& v, const std::function<void(T)>& each) {
    Vary<T>::each(v, each);
};

// The element a list, map or slot is given before its fields are varied: a
// value the file can hold.
template <class T> T plain() {
    if constexpr (std::is_same_v<T, Group>) {
        Group g;
        g.letter = "a";
        return g;
    } else if constexpr (std::is_same_v<T, Clip>) {
        // An id above those the first entries of a map take.
        Clip c;
        c.id = 100;
        return c;
    } else if constexpr (std::is_same_v<T, TempoEvent>) {
        return TempoEvent{960, 120.0};
    } else if constexpr (std::is_same_v<T, MeterEvent>) {
        return MeterEvent{960, 4, 4};
    } else {
        return T{};
    }
}

template <class T>
requires std::is_arithmetic_v<T>
struct Vary<T> {
    static void each(const T& v, const std::function<void(T)>& emit) {
        // One more, and twice as much (for values that take only some
        // numbers: a meter's note value).
        if constexpr (std::is_same_v<T, bool>) {
            emit(!v);
        } else if constexpr (std::is_floating_point_v<T>) {
            emit(v + T(0.5));
        } else {
            // 4 gives 5 and 8. Doubling is skipped for 0, which would stay 0, and for 1, where it
            // would repeat v + 1; the upper bound keeps the product inside T, so the last
            // std::uint8_t doubled is 127, giving 254.
            emit(static_cast<T>(v + 1));
            if (v > 1 && v <= std::numeric_limits<T>::max() / 2)
                emit(static_cast<T>(v * 2));
        }
    }
};
template <> struct Vary<std::string> {
    static void each(const std::string& v, const std::function<void(std::string)>& emit) { emit(v + "x"); }
};
// Needs a codec with a count and enumerators numbered from 0 without gaps: with a count of 3, the
// value 1 gives 0 and 2.
template <class T>
requires std::is_enum_v<T> && requires {
    Codec<T>::count;
}
struct Vary<T> {
    static void each(const T& v, const std::function<void(T)>& emit) {
        for (std::size_t k = 0; k < Codec<T>::count; ++k)
            if (static_cast<T>(k) != v)
                emit(static_cast<T>(k));
    }
};
template <class T> struct Vary<std::optional<T>> {
    static void each(const std::optional<T>& v,
                     const std::function<void(std::optional<T>)>& emit) requires Varies<T> {
        if (v) {
            // A filled slot is only emptied; what it holds is not varied. An empty one is filled
            // with a plain value, then with each variation of that, so an empty optional<bool>
            // gives false, then true.
            emit(std::nullopt);
            return;
        }
        emit(plain<T>());
        Vary<T>::each(plain<T>(), [&](T x) { emit(std::move(x)); });
    }
};
template <class T> struct Vary<std::vector<T>> {
    // Elements already in the list stay as they are, and each variation is a copy with one element
    // appended. An empty vector<bool> gives {false}, then {true}.
    static void each(const std::vector<T>& v,
                     const std::function<void(std::vector<T>)>& emit) requires Varies<T> {
        auto with = [&](T x) {
            std::vector<T> out = v;
            out.push_back(std::move(x));
            emit(std::move(out));
        };
        with(plain<T>());
        Vary<T>::each(plain<T>(), with);
    }
};
template <class T, std::size_t N> struct Vary<std::array<T, N>> {
    // The length is fixed, so elements are replaced where they stand, one index at a time: {false,
    // false} gives {true, false}, then {false, true}.
    static void each(const std::array<T, N>& v,
                     const std::function<void(std::array<T, N>)>& emit) requires Varies<T> {
        for (std::size_t k = 0; k < N; ++k)
            Vary<T>::each(v[k], [&](T x) {
                auto out = v;
                out[k] = std::move(x);
                emit(out);
            });
    }
};
template <class T, class I> struct Vary<CowVec<T, I>> {
    // Borrows the variations of std::vector by copying the elements out, then rebuilds a CowVec
    // from each result and settles it before handing it on.
    static void each(const CowVec<T, I>& v,
                     const std::function<void(CowVec<T, I>)>& emit) requires Varies<T> {
        Vary<std::vector<T>>::each(std::vector<T>(v.begin(), v.end()), [&](std::vector<T> x) {
            CowVec<T, I> out(std::move(x));
            out.settle();
            emit(std::move(out));
        });
    }
};
template <class T> struct Vary<Cow<T>> {
    static void each(const Cow<T>& v, const std::function<void(Cow<T>)>& emit) requires Varies<T> {
        Vary<T>::each(v.get(), [&](T x) { emit(Cow<T>(std::move(x))); });
    }
};
template <class A, class B> struct Vary<std::pair<A, B>> {
    // One side changes while the other keeps its value, so no variation differs in both: {0,
    // false} gives {1, false}, then {0, true}.
    static void each(const std::pair<A, B>& v,
                     const std::function<void(std::pair<A, B>)>& emit) requires Varies<A> && Varies<B> {
        Vary<A>::each(v.first, [&](A x) { emit({std::move(x), v.second}); });
        Vary<B>::each(v.second, [&](B x) { emit({v.first, std::move(x)}); });
    }
};
template <> struct Vary<std::set<std::string>> {
    static void each(const std::set<std::string>& v, const std::function<void(std::set<std::string>)>& emit) {
        auto out = v;
        // The name is built from the size: an empty set gains "x0".
        out.insert(fmt::format("x{}", v.size()));
        emit(std::move(out));
    }
};
// A map given one more entry, under a key it does not hold (1 in an empty
// map of ids): a plain value, then each value that differs from it.
template <class K, class T> struct Vary<std::map<K, T>> {
    // For ids the new key follows the largest one held, as the map is sorted: keys 3 and 7 lead to
    // 8, and both old entries stay untouched.
    static void each(const std::map<K, T>& v,
                     const std::function<void(std::map<K, T>)>& emit) requires Varies<T> {
        K key{};
        if constexpr (std::is_same_v<K, std::string>)
            key = fmt::format("k{}", v.size());
        else
            key = v.empty() ? 1 : v.rbegin()->first + 1;
        auto with = [&](T x) {
            auto out = v;
            out.insert_or_assign(key, std::move(x));
            emit(std::move(out));
        };
        with(plain<T>());
        Vary<T>::each(plain<T>(), with);
    }
};

// The fields whose values are being varied, outermost first, as
// "Record.field": a variation is given with them.
thread_local std::vector<std::string> varied_fields;

// How the values of a field's codec are varied: every value that differs
// from `value` (where it holds records, in one field of those), and the
// putting of a value so given in a record's place of it; unset where the
// type has no such values.
struct FieldVariations {
    // The varied pointer is good only during the callback, which may move the value out of it.
    void (*vary)(const void* value, const std::function<void(void* varied)>& each) = nullptr;
    // Moves from `varied`, so each varied value can be taken once. Both pointers must point at the
    // type the field's codec works on, as nothing checks the casts. Set exactly when `vary` is.
    void (*take)(void* value, void* varied) = nullptr;
};
// Declared ahead of its table because the two depend on each other: varying a record looks up its
// fields' variations, and building the table instantiates the variation of records.
const FieldVariations& variations_of(const json::FieldSpec& f);

// Every record that differs from `from` in the field `f` alone.
template <class R>
void vary_field(const json::FieldSpec& f, const R& from, const std::function<void(R)>& each) {
    // Callers must have checked that the field's `vary` is set, since it is called here without a
    // test.
    const FieldVariations& by = variations_of(f);
    by.vary(f.in(&from), [&](void* x) {
        // Starts again from `from` each time, so changes never add up; the same field is then
        // found in the copy and overwritten.
        R r = from;
        by.take(f.in(&r), x);
        each(std::move(r));
    });
}

template <class T>
requires requires {
    RecordInfo<T>::fields();
}
struct Vary<T> {
    // Nested records come back here through the table's function pointers. A record type able to
    // hold itself through a list would recurse without end, because every plain element added is
    // varied in turn.
    static void each(const T& v, const std::function<void(T)>& emit) {
        for (const auto& f : RecordInfo<T>::fields()) {
            if (!variations_of(f).vary)
                continue;
            // Pushed before the field is varied and popped after it. The callbacks run in between,
            // so they see the whole path from the outermost record down to the changed field.
            varied_fields.push_back(fmt::format("{}.{}", RecordInfo<T>::name, f.name));
            vary_field<T>(f, v, emit);
            varied_fields.pop_back();
        }
    }
};
template <> struct Vary<ClipContent> {
    // Varies the content held when it is a T. Otherwise it gives a default T first, which already
    // differs by its type, and then the variations of that default.
    template <class T> static void from(const ClipContent& v, const std::function<void(ClipContent)>& emit) {
        const T* held = std::get_if<T>(&v);
        if (!held)
            emit(ClipContent(T{}));
        Vary<T>::each(held ? *held : T{}, [&](T x) { emit(ClipContent(std::move(x))); });
    }
    // A content type added to ClipContent needs its own line here to be covered.
    static void each(const ClipContent& v, const std::function<void(ClipContent)>& emit) {
        from<AudioContent>(v, emit);
        from<MidiContent>(v, emit);
        from<VideoContent>(v, emit);
    }
};
template <> struct Vary<CtrlKind> {
    static void each(const CtrlKind& v, const std::function<void(CtrlKind)>& emit) {
        // A fixed sample from each factory; the one equal to v is dropped.
        for (const CtrlKind k : {CtrlKind::cc(1), CtrlKind::pitch_bend(), CtrlKind::channel_pressure(),
                                 CtrlKind::poly_pressure(1), CtrlKind::program()})
            if (!(k == v))
                emit(k);
    }
};
template <> struct Vary<GainPoint> {
    // Moves one member at a time: {10, 0} gives {11, 0}, then {10, 0.5}.
    static void each(const GainPoint& v, const std::function<void(GainPoint)>& emit) {
        emit(GainPoint{v.at + 1, v.db});
        emit(GainPoint{v.at, v.db + 0.5f});
    }
};

template <> struct Vary<Route> {
    static void each(const Route& v, const std::function<void(Route)>& emit) {
        for (const Route& r : {Route::none(), Route::main(), Route::bus(1), Route::hardware("x")})
            if (!(r == v))
                emit(r);
    }
};
template <> struct Vary<ChannelFormat> {
    static void each(const ChannelFormat& v, const std::function<void(ChannelFormat)>& emit) {
        for (const ChannelFormat& f : ChannelFormat::parse_order())
            if (!(f == v))
                emit(f);
        // Tested apart from the loop, so this format is given even if parse_order does not list
        // it.
        if (!(v == ChannelFormat::ambisonics(2)))
            emit(ChannelFormat::ambisonics(2));
    }
};
template <> struct Vary<AutoParam> {
    static void each(const AutoParam& v, const std::function<void(AutoParam)>& emit) {
        for (const AutoParam& a :
             {AutoParam::volume(), AutoParam::pan(1), AutoParam::mute(), AutoParam::send_level(1),
              AutoParam::send_pan(1), AutoParam::send_mute(1), AutoParam::plugin(0, "")})
            if (!(a == v))
                emit(a);
        // The list above has one plugin parameter only, so slot and name are varied here through
        // the field table, starting from a default PluginParam whatever v holds.
        Vary<PluginParam>::each(PluginParam{},
                                [&](PluginParam p) { emit(AutoParam::plugin(p.slot, std::move(p.param))); });
    }
};
template <> struct Vary<GridValue> {
    static void each(const GridValue& v, const std::function<void(GridValue)>& emit) {
        for (const GridValue& g : {GridValue{GridValue::Note{}}, GridValue{GridValue::Seconds{2.0}},
                                   GridValue{GridValue::Frames{2}}, GridValue{GridValue::Samples{2}}})
            if (!(g == v))
                emit(g);
        // The list above holds just the default Note; this adds the notes that differ from it in
        // one field.
        Vary<GridValue::Note>::each(GridValue::Note{}, [&](GridValue::Note n) { emit(GridValue{n}); });
    }
};
template <> struct Vary<TrackHeight> {
    static void each(const TrackHeight& v, const std::function<void(TrackHeight)>& emit) {
        // Relies on Fit being the last enumerator: a kind added after it would not be reached.
        for (std::uint8_t k = 0; k <= static_cast<std::uint8_t>(TrackHeight::Kind::Fit); ++k) {
            const auto kind = static_cast<TrackHeight::Kind>(k);
            const bool sized = kind == TrackHeight::Kind::Custom || kind == TrackHeight::Kind::Fit;
            // Only Custom and Fit are given a size here; the other kinds get 0.
            const TrackHeight h{kind, static_cast<std::uint16_t>(sized ? 50 : 0)};
            if (!(h == v))
                emit(h);
        }
    }
};
template <> struct Vary<TempoMap> {
    static void each(const TempoMap& v, const std::function<void(TempoMap)>& emit) {
        // Varied as its plain data, with a new TempoMap constructed from each result.
        Vary<TempoMapData>::each(v, [&](TempoMapData d) { emit(TempoMap(std::move(d))); });
    }
};

template <class T> void vary_value(const void* value, const std::function<void(void*)>& each) {
    // x lives in the lambda's parameter, so its address must not be kept after `each` returns.
    Vary<T>::each(*static_cast<const T*>(value), [&](T x) { each(&x); });
}
// One character for another.
void vary_letter(const void* value, const std::function<void(void*)>& each) {
    // The general string variation would turn "a" into "ax", two characters. Here "b" becomes "c"
    // and anything else, the empty string included, becomes "b".
    std::string x(1, *static_cast<const std::string*>(value) == "b" ? 'c' : 'b');
    each(&x);
}
template <class T> void take_value(void* value, void* varied) {
    *static_cast<T*>(value) = std::move(*static_cast<T*>(varied));
}

// The type a codec reads and writes.
template <class C> struct CodecValue;
template <class T> struct CodecValue<Codec<T>> { using type = T; };
// These codecs are not of the form Codec<T>, so each names its type by hand. A listed codec
// without an entry fails to compile.
template <> struct CodecValue<Usize> { using type = std::uint64_t; };
template <> struct CodecValue<Letter> { using type = std::string; };
template <> struct CodecValue<TempoField> { using type = TempoMap; };

template <class C> FieldVariations variations_by() {
    using T = typename CodecValue<C>::type;
    FieldVariations v;
    // Chosen by codec before the type is looked at, since a Letter's type is std::string and would
    // otherwise get the general string variation.
    if constexpr (std::is_same_v<C, Letter>) {
        v.vary = &vary_letter;
        v.take = &take_value<T>;
    } else if constexpr (Varies<T>) {
        v.vary = &vary_value<T>;
        v.take = &take_value<T>;
    }
    // Both pointers are still null for a type without variations; callers take that as a field to
    // skip.
    return v;
}
template <class... C> std::map<std::type_index, FieldVariations> variations_of_codecs(CodecList<C...>) {
    return {{std::type_index(typeid(C)), variations_by<C>()}...};
}

// Variations for every codec the field tables name; a field of another
// aborts the variation that meets it.
const FieldVariations& variations_of(const json::FieldSpec& f) {
    // Built once, on the first call, and never changed, so the references returned stay valid.
    static const auto table = variations_of_codecs(TableCodecs{});
    const auto it = table.find(std::type_index(*f.codec));
    if (it == table.end()) {
        std::fprintf(stderr, "record_variations.cpp: no variations for the field `%.*s` (%s)\n",
                     static_cast<int>(f.name.size()), f.name.data(), f.codec->name());
        // Stops the run so that a codec absent from TableCodecs cannot leave its fields silently
        // untested. A listed codec without variations is a different case and returns null
        // pointers.
        std::abort();
    }
    return it->second;
}

// Uses the same "Record.field" form as varied_fields, so the two can be compared. Fields without
// variations are listed too.
template <class... R> std::vector<std::string> field_names_of(RecordList<R...>) {
    std::vector<std::string> out;
    auto list = [&]<class T>() {
        for (const auto& f : RecordInfo<T>::fields())
            out.push_back(fmt::format("{}.{}", RecordInfo<T>::name, f.name));
    };
    (list.template operator()<R>(), ...);
    return out;
}

} // namespace
} // namespace records

using records::RecordInfo;

// The views point at the field table's own names; no text is copied.
std::vector<std::string_view> clip_field_names() {
    std::vector<std::string_view> out;
    for (const auto& f : RecordInfo<Clip>::fields())
        out.push_back(f.name);
    return out;
}

void each_clip_variation(const Clip& from,
                         const std::function<void(std::string_view field, const Clip&)>& each) {
    // Reports the clip's own field even when the change lies deeper, so one name can come with
    // many variations.
    for (const auto& f : RecordInfo<Clip>::fields())
        if (records::variations_of(f).vary)
            records::vary_field<Clip>(f, from, [&](Clip c) { each(f.name, c); });
}

std::vector<std::string> session_field_names() {
    return records::field_names_of(records::AllRecords{});
}

void each_session_variation(
    const Session& from,
    const std::function<void(std::span<const std::string> fields, const Session&)>& each) {
    // The span looks at this thread's live stack of names, which changes once the callback
    // returns; a caller that keeps the names must copy them.
    records::Vary<Session>::each(from, [&](Session s) { each(records::varied_fields, s); });
}

} // namespace velmora::model
