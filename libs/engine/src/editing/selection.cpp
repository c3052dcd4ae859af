// The edit selection: explicit selections, and moving, scaling and extending one.

#include "common.h"

#include <velmora/engine/editing.h>

#include <cmath>
#include <unordered_map>

namespace velmora::engine::editing {

using namespace detail;

namespace {

std::vector<Id> widened_by_groups(const Session& session, std::vector<Id> tracks) {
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
        const Samples e = request.end ? std::max<Samples>(*request.end, 0) : s;
        edit.selection = {std::min(s, e), std::max(s, e)};
    }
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
    if (!top) {
        for (const model::Track& t : all)
            if (visible_for_extending(session, t)) {
                taken = t.id;
                break;
            }
    } else if (direction < 0) {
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

} // namespace velmora::engine::editing
