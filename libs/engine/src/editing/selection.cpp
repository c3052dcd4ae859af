// The edit selection: explicit selections, moving, scaling and extending one,
// its band of marker ruler lanes, and widening it over the members of folders.

#include "common.h"

#include <velmora/engine/editing.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <unordered_map>

namespace velmora::engine::editing {

using namespace detail;

namespace {

// Computes edit selections over tracks, time, clips and sources, and over a band of marker lanes
// from 1 to 5. selected builds a new edit state from a request and leaves the session alone; it
// widens the tracks by groups and sorts them unless the request is exact. Moving, scaling and
// extending return a new value as well, while step_marker_band writes its band into the edit state
// and extend_to_members stores the new track list in the session. markers_in_band combines a band
// with the session's time selection.
std::vector<Id> widened_by_groups(const Session& session, std::vector<Id> tracks) {
    // Groups are tested against the tracks as given, so one group does not pull in the next: with
    // groups A-B and B-C, choosing A adds B but not C.
    const std::vector<Id> given = tracks;
    auto holds = [](const std::vector<Id>& list, Id id) {
        return std::find(list.begin(), list.end(), id) != list.end();
    };
    for (const model::Group& g : session.groups) {
        if (!g.active || !g.edit)
            continue;
        if (std::none_of(g.members.begin(), g.members.end(), [&](Id m) { return holds(given, m); }))
            continue;
        for (Id m : g.members)
            if (!holds(tracks, m))
                tracks.push_back(m);
    }
    return tracks;
}

void sort_by_track_order(const Session& session, std::vector<Id>& tracks) {
    std::unordered_map<Id, std::size_t> place;
    for (std::size_t i = 0; i < session.tracks.size(); ++i)
        place.emplace(session.tracks[i].id, i);
    // Ids that the session does not hold share the place after the last track, and the stable sort
    // keeps them there in their given order.
    const std::size_t missing = session.tracks.size();
    std::stable_sort(tracks.begin(), tracks.end(), [&](Id a, Id b) {
        auto pa = place.find(a), pb = place.find(b);
        return (pa == place.end() ? missing : pa->second) < (pb == place.end() ? missing : pb->second);
    });
}

bool visible_for_extending(const Session& session, const model::Track& t) {
    if (t.hidden)
        return false;
    if (!t.folder)
        return true;
    const model::Track* folder = session.find_track(*t.folder);
    return folder == nullptr || folder->folder_open;
}

} // namespace

model::EditState selected(const Session& session, const SelectRequest& request) {
    model::EditState edit = session.edit;
    if (request.tracks) {
        std::vector<Id> tracks = *request.tracks;
        if (!request.exact) {
            tracks = widened_by_groups(session, std::move(tracks));
            sort_by_track_order(session, tracks);
        }
        edit.selected_tracks = std::move(tracks);
    }
    if (request.start) {
        const Samples s = std::max<Samples>(*request.start, 0);
        // Without an end the selection becomes a cursor, and swapped ends are put in order: 500
        // alone gives 500 to 500, and 500 with 200 gives 200 to 500.
        const Samples e = request.end ? std::max<Samples>(*request.end, 0) : s;
        edit.selection = {std::min(s, e), std::max(s, e)};
    }
    // Clips are handled after tracks and time, so if at least one of them is found, their common
    // span and tracks replace what was set above.
    if (request.clips) {
        std::optional<model::Range> span;
        std::vector<Id> tracks;
        for (Id id : *request.clips) {
            const auto found = session.find_clip_with_track(id);
            if (!found)
                continue;
            const Samples start = found->clip->start, end = found->clip->end();
            span = span ? model::Range{std::min(span->start, start), std::max(span->end, end)}
                        : model::Range{start, end};
            if (std::find(tracks.begin(), tracks.end(), found->track) == tracks.end())
                tracks.push_back(found->track);
        }
        if (span) {
            edit.selection = *span;
            edit.selected_tracks = std::move(tracks);
        }
        edit.selected_clips = *request.clips;
    } else if (request.start || request.sources) {
        edit.selected_clips.clear();
    }
    // A request for time, clips or sources starts the source list afresh; one that names tracks
    // alone keeps it.
    if (request.start || request.clips || request.sources) {
        edit.selected_sources.clear();
        for (Id id : request.sources.value_or(std::vector<Id>{})) {
            const bool known = std::any_of(session.sources.begin(), session.sources.end(),
                                           [&](const model::Source& s) { return s.id == id; });
            if (known && std::find(edit.selected_sources.begin(), edit.selected_sources.end(), id) ==
                             edit.selected_sources.end())
                edit.selected_sources.push_back(id);
        }
    }
    if (edit.link_timeline_edit)
        edit.timeline_selection = edit.selection;
    return edit;
}

model::Range moved_selection(model::Range range, int direction) {
    const Samples length = arith::sat_sub(range.end, range.start);
    // Steps by the selection's own length, or by 1 when that is shorter than 2. Going left, 100 to
    // 300 becomes -100 to 100 and is then pushed back to 0 to 200, which keeps the length.
    const Samples step = length >= 2 ? length : 1;
    const Samples by = direction < 0 ? arith::sat_neg(step) : step;
    range.start = arith::sat_add(range.start, by);
    range.end = arith::sat_add(range.end, by);
    if (range.start < 0) {
        const Samples back = arith::sat_neg(range.start);
        range.start = arith::sat_add(range.start, back);
        range.end = arith::sat_add(range.end, back);
    }
    return {clamp_position(range.start), clamp_position(range.end)};
}

model::Range scaled_selection(model::Range range, double factor) {
    const double length = static_cast<double>(arith::sat_sub(range.end, range.start)) * factor;
    // An empty selection times an infinite factor gives NaN, which has no integer value, so it is
    // taken as length 0. In the ordinary case 1000 to 3000 scaled by 1.5 ends at 4000.
    const Samples scaled = std::isnan(length) ? 0 : arith::round_i64(length);
    range.end = clamp_position(arith::sat_add(range.start, scaled));
    return range;
}

std::vector<Id> extended_selection(const Session& session, std::vector<Id> tracks, int direction) {
    const auto& all = session.tracks;
    std::optional<std::size_t> top, bottom;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (std::find(tracks.begin(), tracks.end(), all[i].id) == tracks.end())
            continue;
        top = top ? std::min(*top, i) : i;
        bottom = bottom ? std::max(*bottom, i) : i;
    }
    std::optional<Id> taken;
    // With none of the session's tracks selected there is no edge to grow from, so the first
    // visible track is taken in either direction.
    if (!top) {
        for (const model::Track& t : all)
            if (visible_for_extending(session, t)) {
                taken = t.id;
                break;
            }
    } else if (direction < 0) {
        // The test comes before the decrement takes effect, so the walk starts just above top and
        // ends after index 0 without using a wrapped counter.
        for (std::size_t i = *top; i-- > 0;)
            if (visible_for_extending(session, all[i])) {
                taken = all[i].id;
                break;
            }
    } else {
        for (std::size_t i = *bottom + 1; i < all.size(); ++i)
            if (visible_for_extending(session, all[i])) {
                taken = all[i].id;
                break;
            }
    }
    if (taken) {
        if (direction < 0)
            tracks.insert(tracks.begin(), *taken);
        else
            tracks.push_back(*taken);
    }
    return tracks;
}

namespace {

constexpr const char* kTop = "selection.marker_lane.top";
constexpr const char* kBottom = "selection.marker_lane.bottom";

std::optional<double> finite_value(const model::EditState& edit, const char* key) {
    // Stored values that are not finite count as absent; the clamp in lane would let NaN through
    // to the integer cast.
    auto it = edit.values.find(key);
    if (it == edit.values.end() || !std::isfinite(it->second))
        return std::nullopt;
    return it->second;
}

int lane(double v) {
    // The cast drops the fraction, so 2.7 means lane 2.
    return static_cast<int>(std::clamp(v, 1.0, 5.0));
}

} // namespace

std::pair<int, int> marker_band(const model::EditState& edit) {
    const int top = lane(finite_value(edit, kTop).value_or(1.0));
    // The bottom falls back to the top and is never a smaller lane number: a top of 4 with a
    // stored bottom of 2 gives 4 to 4.
    const int bottom = std::max(top, lane(finite_value(edit, kBottom).value_or(top)));
    return {top, bottom};
}

std::pair<int, int> step_marker_band(model::EditState& edit, bool up, bool extend) {
    auto [top, bottom] = marker_band(edit);
    // From 2 to 3, up gives 1 to 1 and down gives 4 to 4; with extend they give 1 to 3 and 2 to 4.
    if (up) {
        top = std::max(top - 1, 1);
        if (!extend)
            bottom = top;
    } else {
        bottom = std::min(bottom + 1, 5);
        if (!extend)
            top = bottom;
    }
    edit.values[kTop] = top;
    edit.values[kBottom] = bottom;
    return {top, bottom};
}

std::vector<std::uint32_t> markers_in_band(const Session& session, std::pair<int, int> band) {
    const model::Range sel = session.edit.selection;
    std::vector<std::uint32_t> out;
    for (const model::MemoryLocation& m : session.markers) {
        const bool in_lanes = m.ruler >= band.first && m.ruler <= band.second;
        // The second test matters for an empty selection, whose half-open range holds nothing: a
        // marker right at the cursor still counts.
        const bool under = (m.start >= sel.start && m.start < sel.end) || m.start == sel.start;
        if (in_lanes && under)
            out.push_back(m.number);
    }
    return out;
}

std::vector<Id> extend_to_members(Session& session, bool up) {
    std::set<Id> chosen(session.edit.selected_tracks.begin(), session.edit.selected_tracks.end());
    std::vector<Id> work;
    for (Id id : session.edit.selected_tracks) {
        const model::Track* t = std::as_const(session).find_track(id);
        if (t == nullptr)
            continue;
        if (up && t->folder) {
            chosen.insert(*t->folder);
            work.push_back(*t->folder);
        }
        if (!up && t->kind == model::TrackKind::Folder)
            work.push_back(id);
    }
    const auto& tracks = std::as_const(session).tracks;
    std::size_t budget = 2 * tracks.size() + 8;
    while (!work.empty() && budget > 0) {
        --budget;
        const Id folder = work.back();
        work.pop_back();
        for (const model::Track& t : tracks)
            if (t.folder == folder && chosen.insert(t.id).second && t.kind == model::TrackKind::Folder)
                work.push_back(t.id);
    }
    // Rebuilt from the session's tracks, so the result is in track order and ids without a track
    // drop out.
    std::vector<Id> selected;
    for (const model::Track& t : tracks)
        if (chosen.count(t.id) != 0)
            selected.push_back(t.id);
    session.edit.selected_tracks = selected;
    return selected;
}

} // namespace velmora::engine::editing
