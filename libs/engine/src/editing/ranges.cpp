// Range work on tracks beside the clip placement: automation of a range,
// markers of a range, copies onto a new playlist and the grid lines of a range.

#include "common.h"

#include <velmora/engine/editing.h>
#include <velmora/engine/track_ops.h>

#include <utility>

namespace velmora::engine::editing {

using namespace detail;

namespace {

// Edits what lies beside the clips in a range: it removes, copies, pastes and repeats automation
// points, copies markers, puts a copied range on a new playlist and lists grid lines. Range tests
// on points and markers are half-open, so start is inside and end is not. copy_automation stores
// times counted from the range start, and paste_automation adds the new position back: a point at
// 1500 copied from 1000 and pasted at 8000 lands on 8500. Functions that change automation look
// through a const view of the track before they take the writable one.
bool in_range(Samples at, Samples start, Samples end) {
    return start <= at && at < end;
}

bool lane_has_points_in(const model::AutomationLane& lane, Samples start, Samples end) {
    return std::any_of(lane.points.begin(), lane.points.end(),
                       [&](const model::AutomationPoint& p) { return in_range(p.at, start, end); });
}

} // namespace

bool lane_passes(const model::AutomationLane& lane, LaneFilter filter) {
    switch (filter) {
    case LaneFilter::All:
        return true;
    case LaneFilter::Pan:
        return lane.param.kind() == model::AutoParam::Kind::Pan;
    case LaneFilter::Plugin:
        return lane.param.kind() == model::AutoParam::Kind::Plugin;
    }
    // Reached when the filter holds a value outside the listed cases; such a filter matches no
    // lane.
    return false;
}

std::size_t remove_automation(Session& session, Id track, Samples start, Samples end, LaneFilter filter) {
    const model::Track* view = std::as_const(session).find_track(track);
    if (!view)
        return 0;
    std::size_t removed = 0;
    for (std::size_t i = 0; i < view->automation.size(); ++i) {
        const model::AutomationLane& lane = view->automation[i];
        // Lanes without points in the range stay shared with the undo history.
        if (!lane_passes(lane, filter) || !lane_has_points_in(lane, start, end))
            continue;
        removed += session.find_track(track)->automation[i].remove_range(start, end);
        // The write above may leave the earlier pointer on an outdated track, so the view is
        // looked up again before the next lane is read.
        view = std::as_const(session).find_track(track);
    }
    return removed;
}

EditResult<void> cut_track_range(Session& session, Id track, Samples start, Samples end, bool close_gap,
                                 bool automation) {
    if (automation)
        remove_automation(session, track, start, end);
    auto cleared = clear_range(session, track, start, end, close_gap);
    if (!cleared)
        return err(cleared.error());
    return {};
}

std::vector<model::AutomationLane> copy_automation(const Session& session, Id track, Samples start,
                                                   Samples end) {
    std::vector<model::AutomationLane> out;
    const model::Track* t = session.find_track(track);
    if (!t)
        return out;
    for (const model::AutomationLane& lane : t->automation) {
        // A lane without points in the range still gives an entry, with its parameter and enabled
        // flag; paste_automation then leaves the points of that parameter alone.
        model::AutomationLane copy{lane.param, {}, lane.enabled};
        for (const model::AutomationPoint& p : lane.points)
            if (in_range(p.at, start, end))
                copy.points.push_back({arith::sat_sub(p.at, start), p.value});
        out.push_back(std::move(copy));
    }
    return out;
}

void paste_automation(Session& session, Id track, Samples position, Samples length,
                      const std::vector<model::AutomationLane>& lanes) {
    if (lanes.empty() || !std::as_const(session).find_track(track))
        return;
    model::Track& t = *session.find_track(track);
    const Samples end = arith::sat_add(position, length);
    for (const model::AutomationLane& lane : lanes) {
        model::AutomationLane& into = model::lane_mut(t.automation, lane.param);
        // Old points give way over the whole pasted length, and before the new ones are set, since
        // removing afterwards would wipe those too.
        if (!lane.points.empty())
            into.remove_range(position, end);
        for (const model::AutomationPoint& p : lane.points)
            into.set_point(arith::sat_add(position, p.at), p.value);
    }
}

void repeat_automation(Session& session, Id track, Samples start, Samples end, Samples distance) {
    const model::Track* view = std::as_const(session).find_track(track);
    if (!view)
        return;
    for (std::size_t i = 0; i < view->automation.size(); ++i) {
        // The points are gathered first because set_point changes the lane that is being read.
        // Points already at the destination are not cleared beforehand, unlike in
        // paste_automation.
        std::vector<model::AutomationPoint> copied;
        for (const model::AutomationPoint& p : view->automation[i].points)
            if (in_range(p.at, start, end))
                copied.push_back(p);
        if (copied.empty())
            continue;
        model::AutomationLane& lane = session.find_track(track)->automation[i];
        for (const model::AutomationPoint& p : copied)
            lane.set_point(arith::sat_add(p.at, distance), p.value);
        view = std::as_const(session).find_track(track);
    }
}

std::vector<model::MemoryLocation> copy_markers(const Session& session, Samples start, Samples end) {
    std::vector<model::MemoryLocation> out;
    for (const model::MemoryLocation& m : session.markers) {
        // The start alone decides whether a marker is copied, so its shifted end may lie past the
        // range: with 1000 to 2000, a marker from 1200 to 3000 becomes 200 to 2000.
        if (m.kind != model::MarkerKind::Marker || !in_range(m.start, start, end))
            continue;
        model::MemoryLocation copy = m;
        copy.start = arith::sat_sub(m.start, start);
        copy.end = arith::sat_sub(m.end, start);
        out.push_back(std::move(copy));
    }
    return out;
}

EditResult<void> copy_to_new_playlist(Session& session, Id track, Samples start, Samples end) {
    std::vector<Clip> clips = copy_range(session, track, start, end);
    // The copies need ids of their own. They are drawn before the track is touched, so a failure
    // leaves its playlists as they were.
    auto ids = take_ids(session, clips.size());
    if (!ids)
        return err(ids.error());
    for (std::size_t i = 0; i < clips.size(); ++i) {
        clips[i].id = (*ids)[i];
        clips[i].start = arith::sat_add(start, clips[i].start);
    }
    if (!std::as_const(session).find_track(track))
        return {};
    model::Track& t = *session.find_track(track);
    // The count before the push is also the index of the new playlist: with two present, the new
    // one sits at index 2 and becomes active.
    const std::size_t before = t.playlists.size();
    model::Playlist playlist;
    playlist.name = track_ops::new_playlist_name(t.name, before);
    playlist.clips = std::move(clips);
    t.playlists.push_back(std::move(playlist));
    t.active_playlist = before;
    return {};
}

std::vector<Samples> grid_lines(const Session& session, Samples start, Samples end, std::size_t limit) {
    std::vector<Samples> lines;
    const model::GridValue& grid = session.edit.grid;
    Samples line = grid.snap_back(start, session.sample_rate, session.tempo, session.frame_rate);
    while (line < end && lines.size() < limit) {
        // Snapping back can land before start. With lines every 100 and a range of 250 to 500, 200
        // is passed over, 300 and 400 are kept, and 500 ends the loop.
        if (line >= start)
            lines.push_back(line);
        const Samples next = grid.next_line(line, session.sample_rate, session.tempo, session.frame_rate);
        // A grid that does not advance would otherwise loop without end.
        if (next <= line)
            break;
        line = next;
    }
    return lines;
}

} // namespace velmora::engine::editing
