#include "undo_patch.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <type_traits>
#include <utility>

namespace velmora::engine {
namespace {

using model::Session;
using model::Track;

// The fields a patch may carry, each as an accessor that works on a const and
// on a writable track. Anything else that differs (ids, names, kinds, clips,
// automation, plug-in slots, sends ...) makes the step a whole session.
// clang-format off
constexpr auto kFields = std::make_tuple(
    [](auto& t) -> auto& { return t.name; },
    [](auto& t) -> auto& { return t.color; },
    [](auto& t) -> auto& { return t.height; },
    [](auto& t) -> auto& { return t.active_playlist; },
    [](auto& t) -> auto& { return t.view; },
    [](auto& t) -> auto& { return t.hidden; },
    [](auto& t) -> auto& { return t.inactive; },
    [](auto& t) -> auto& { return t.frozen; },
    [](auto& t) -> auto& { return t.folder; },
    [](auto& t) -> auto& { return t.folder_open; },
    [](auto& t) -> auto& { return t.ticks_timebase; },
    [](auto& t) -> auto& { return t.pinned; },
    [](auto& t) -> auto& { return t.mixer.volume_db; },
    [](auto& t) -> auto& { return t.mixer.pan; },
    [](auto& t) -> auto& { return t.mixer.mute; },
    [](auto& t) -> auto& { return t.mixer.solo; },
    [](auto& t) -> auto& { return t.mixer.solo_safe; },
    [](auto& t) -> auto& { return t.mixer.record_arm; },
    [](auto& t) -> auto& { return t.mixer.input_monitor; },
    [](auto& t) -> auto& { return t.mixer.phase_invert; },
    [](auto& t) -> auto& { return t.mixer.input; },
    [](auto& t) -> auto& { return t.mixer.output; },
    [](auto& t) -> auto& { return t.mixer.automation_mode; },
    [](auto& t) -> auto& { return t.mixer.trim_db; },
    [](auto& t) -> auto& { return t.mixer.vca; },
    [](auto& t) -> auto& { return t.mixer.surround; });
// clang-format on
constexpr std::size_t kFieldCount = std::tuple_size_v<decltype(kFields)>;
using FieldMask = std::uint32_t;
static_assert(kFieldCount <= 32);

template <class Get>
using FieldType = std::remove_cvref_t<decltype(std::declval<Get>()(std::declval<Track&>()))>;

template <class Tuple> struct ColumnsOf;
template <class... Get> struct ColumnsOf<std::tuple<Get...>> {
    using type = std::tuple<std::vector<FieldType<Get>>...>;
};

// Calls fn(index, accessor) for every field, in order.
template <class Fn> void each_field(Fn&& fn) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (fn(std::integral_constant<std::size_t, I>{}, std::get<I>(kFields)), ...);
    }
    (std::make_index_sequence<kFieldCount>{});
}

// Whether two records of one track agree in every field the patch does not
// carry, the heavy ones (clips, lanes, slots) by pointer first.
bool same_beyond_fields(const Track& a, const Track& b) {
    const bool same = a.id == b.id && a.kind == b.kind && a.format == b.format &&
                      a.playlists == b.playlists && a.automation == b.automation &&
                      a.mixer.inserts == b.mixer.inserts && a.mixer.sends == b.mixer.sends &&
                      a.comments == b.comments && a.instrument == b.instrument && a.elastic == b.elastic;
#ifdef VELMORA_UNDO_CHECKS
    // Test builds compare the earlier record given the later one's patch
    // fields with the later record, which catches a field missing above.
    Track probe = a;
    each_field([&](auto, const auto& get) { get(probe) = get(b); });
    if (same != (probe == b)) {
        std::fprintf(stderr, "undo patch: a track field is missing from same_beyond_fields\n");
        std::abort();
    }
#endif
    return same;
}

// The session without its tracks.
Session without_tracks(const Session& s) {
    Session out = s;
    out.tracks = model::TrackList{};
    return out;
}

// Whether two sessions agree in everything but their tracks, field by field
// without copying either.
bool same_beyond_tracks(const Session& a, const Session& b) {
    const bool same =
        a.format_version == b.format_version && a.name == b.name && a.sample_rate == b.sample_rate &&
        a.bit_depth == b.bit_depth && a.frame_rate == b.frame_rate && a.timecode_start == b.timecode_start &&
        a.tempo == b.tempo && a.key_signatures == b.key_signatures && a.sources == b.sources &&
        a.videos == b.videos && a.busses == b.busses && a.outputs == b.outputs && a.markers == b.markers &&
        a.groups == b.groups && a.auto_names == b.auto_names && a.edit == b.edit && a.next_id == b.next_id &&
        a.comments == b.comments && a.midi_originals == b.midi_originals && a.audio == b.audio &&
        a.origin_folder == b.origin_folder;
#ifdef VELMORA_UNDO_CHECKS
    // Test builds compare whole copies too, which catches a field missing above.
    if (same != (without_tracks(a) == without_tracks(b))) {
        std::fprintf(stderr, "undo patch: a session field is missing from same_beyond_tracks\n");
        std::abort();
    }
#endif
    return same;
}

} // namespace

// One column per field, filled only for the fields in `present`, each with one
// value per position of the patch.
struct TrackColumns {
    ColumnsOf<std::remove_const_t<decltype(kFields)>>::type values;
    FieldMask present = 0;
};

TrackPatch::TrackPatch() = default;
TrackPatch::~TrackPatch() = default;
TrackPatch::TrackPatch(TrackPatch&&) noexcept = default;
TrackPatch& TrackPatch::operator=(TrackPatch&&) noexcept = default;

std::shared_ptr<TrackPatch> make_track_patch(const Session& earlier, const Session& later) {
    const auto& before = earlier.tracks;
    const auto& after = later.tracks;
    if (before.size() != after.size())
        return nullptr;

    auto patch = std::make_shared<TrackPatch>();
    FieldMask present = 0;
    bool in_place = true;
    before.for_each_unshared(after, [&](std::size_t pos) {
        if (!in_place)
            return;
        const Track& a = before[pos];
        const Track& b = after[pos];
        if (!same_beyond_fields(a, b)) {
            in_place = false;
            return;
        }
        FieldMask differ = 0;
        each_field([&](auto i, const auto& get) {
            if (!(get(a) == get(b)))
                differ |= FieldMask{1} << i;
        });
        if (differ == 0)
            return; // copied, but equal
        present |= differ;
        patch->positions.push_back(static_cast<std::uint32_t>(pos));
    });
    if (!in_place)
        return nullptr;

    auto columns = std::make_unique<TrackColumns>();
    columns->present = present;
    each_field([&](auto i, const auto& get) {
        if ((present & (FieldMask{1} << i)) == 0)
            return;
        auto& column = std::get<decltype(i)::value>(columns->values);
        column.reserve(patch->positions.size());
        for (std::uint32_t pos : patch->positions)
            column.push_back(get(before[pos]));
    });
    patch->columns = std::move(columns);

    if (!same_beyond_tracks(earlier, later))
        patch->rest = std::make_unique<const Session>(without_tracks(earlier));
    return patch;
}

Session apply_track_patch(const TrackPatch& patch, const Session& later) {
    Session s = patch.rest ? *patch.rest : later;
    if (patch.rest)
        s.tracks = later.tracks;
    const TrackColumns& columns = *patch.columns;
    for (std::size_t k = 0; k < patch.positions.size(); ++k) {
        Track& t = s.tracks.write_now(patch.positions[k]);
        each_field([&](auto i, const auto& get) {
            if ((columns.present & (FieldMask{1} << i)) != 0)
                get(t) = std::get<decltype(i)::value>(columns.values)[k];
        });
    }
    s.tracks.settle();
    return s;
}

void swap_track_patch(TrackPatch& patch, Session& session) {
    TrackColumns& columns = *patch.columns;
    for (std::size_t k = 0; k < patch.positions.size(); ++k) {
        Track& t = session.tracks.write_now(patch.positions[k]);
        each_field([&](auto i, const auto& get) {
            if ((columns.present & (FieldMask{1} << i)) == 0)
                return;
            auto& column = std::get<decltype(i)::value>(columns.values);
            auto now = std::move(get(t));
            get(t) = std::move(column[k]);
            column[k] = std::move(now);
        });
    }
    session.tracks.settle();
}

} // namespace velmora::engine
