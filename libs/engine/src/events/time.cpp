/*
 * Inserts a stretch of time into the session or cuts one out. Track by track, clips are split or
 * cleared at the edges first, and then the active playlist's clips and the automation behind the
 * edge are moved. Markers and key signatures follow once all tracks are done. An error on one
 * track returns at once: tracks handled before it keep their changes, and markers and key
 * signatures have not moved yet.
 */
#include <velmora/engine/events.h>

#include <velmora/model/arith.h>
#include <velmora/model/text.h>

#include <algorithm>
#include <utility>

namespace velmora::engine::events {
namespace {

using model::AutomationLane;
using model::AutomationPoint;
using model::MemoryLocation;

// Clip starts stay within the model's position limit, however far they move.
Samples moved_start(Samples start, Samples distance) {
    return std::clamp(arith::sat_add(start, distance), -model::kPositionLimit, model::kPositionLimit);
}

// Moves the active playlist's clips starting at or after `from` by `distance`.
void move_clips_from(Session& session, std::size_t track, Samples from, Samples distance) {
    // The const view is tested first, so a playlist with no clip to move is not opened for
    // writing.
    const model::Playlist* view = std::as_const(session).tracks[track].active();
    if (view == nullptr || std::none_of(view->clips.begin(), view->clips.end(),
                                        [&](const model::Clip& c) { return c.start >= from; }))
        return;
    model::Playlist& p = *session.tracks[track].active();
    for (model::Clip& c : p.clips)
        if (c.start >= from)
            c.start = moved_start(c.start, distance);
    p.sort_clips();
}

// Sorts the points by position (stably) and keeps the first of equal positions.
void tidy_points(model::CowVec<AutomationPoint>& points) {
    points.stable_sort([](const AutomationPoint& a, const AutomationPoint& b) { return a.at < b.at; });
    // remove_if looks at the points in order.
    std::optional<Samples> kept;
    points.remove_if([&](const AutomationPoint& p) {
        // `kept` starts out empty, and an empty optional equals no position, so the first point
        // always stays.
        if (kept == p.at)
            return true;
        kept = p.at;
        return false;
    });
}

// Drops the points in [cut_from, cut_to) and moves the points at or after
// `from` by `distance` (never before 0), in every lane of the track.
void move_automation(Session& session, std::size_t track, Samples cut_from, Samples cut_to, Samples from,
                     Samples distance) {
    // True for a lane that has a point to drop or to move; other lanes are left alone.
    auto touched = [&](const AutomationLane& lane) {
        return std::any_of(lane.points.begin(), lane.points.end(), [&](const AutomationPoint& p) {
            return p.at >= from || (p.at >= cut_from && p.at < cut_to);
        });
    };
    const auto& lanes = std::as_const(session).tracks[track].automation;
    if (std::none_of(lanes.begin(), lanes.end(), touched))
        return;
    session.tracks[track].automation.update_if(touched, [&](AutomationLane& lane) {
        // Dropping must come before moving. With a cut from 100 to 200, a point at 250 moves to
        // 150 and would be dropped if the order were reversed.
        lane.points.remove_if([&](const AutomationPoint& p) { return p.at >= cut_from && p.at < cut_to; });
        for (AutomationPoint& p : lane.points)
            if (p.at >= from)
                p.at = std::max<Samples>(arith::sat_add(p.at, distance), 0);
        tidy_points(lane.points);
    });
}

void move_key_signatures(Session& session, Samples cut_from, Samples cut_to, Samples from, Samples distance) {
    auto& keys = session.key_signatures;
    // As with automation, the cut range is emptied before later entries move into it.
    std::erase_if(keys, [&](const auto& k) { return k.first >= cut_from && k.first < cut_to; });
    for (auto& k : keys)
        if (k.first >= from)
            k.first = arith::sat_add(k.first, distance);
}

std::vector<Id> track_ids(const Session& session) {
    // The ids are copied out so that the callers' loops do not walk session.tracks while the
    // editing calls change the session.
    std::vector<Id> ids;
    ids.reserve(session.tracks.size());
    for (const auto& t : session.tracks)
        ids.push_back(t.id);
    return ids;
}

// The index of the first track with the id (the tracks do not change order here).
std::size_t track_index(const Session& session, Id id) {
    const auto& tracks = session.tracks;
    for (std::size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i].id == id)
            return i;
    // A missing id gives the track count, which is not a valid index; the callers pass ids taken
    // from the session itself.
    return tracks.size();
}

} // namespace

editing::EditResult<void> insert_time(Session& session, Samples start, Samples length) {
    for (Id id : track_ids(session)) {
        // After the split no clip lies across `start`, so the part behind it moves with the later
        // clips.
        if (auto split = editing::split_clips_at(session, id, start); !split)
            return err(split.error());
        const std::size_t t = track_index(session, id);
        move_clips_from(session, t, start, length);
        // The empty range from 0 to 0 means that no point is dropped.
        move_automation(session, t, 0, 0, start, length);
    }

    // A marker range across `start` is stretched: 100 to 300 with 50 inserted at 200 becomes 100
    // to 350. One that ends exactly at `start` does not change.
    session.markers.update_if([&](const MemoryLocation& m) { return m.start >= start || m.end > start; },
                              [&](MemoryLocation& m) {
                                  if (m.start >= start)
                                      m.start = arith::sat_add(m.start, length);
                                  m.end = arith::sat_add(m.end, length);
                              });
    move_key_signatures(session, 0, 0, start, length);
    return {};
}

editing::EditResult<void> cut_time(Session& session, Samples start, Samples end) {
    const Samples length = arith::sat_sub(end, start);
    const Samples back = arith::sat_neg(length);
    for (Id id : track_ids(session)) {
        // Clearing comes first, so that the clips moved back from `end` land in an empty range.
        if (auto cleared = editing::clear_range(session, id, start, end, false); !cleared)
            return err(cleared.error());
        const std::size_t t = track_index(session, id);
        move_clips_from(session, t, end, back);
        move_automation(session, t, start, end, end, back);
    }

    // A marker that starts inside the cut is removed even if it ends behind it. The update below
    // therefore meets only starts before `start` or from `end` on.
    session.markers.remove_if([&](const MemoryLocation& m) { return m.start >= start && m.start < end; });
    session.markers.update_if([&](const MemoryLocation& m) { return m.start >= end || m.end > start; },
                              [&](MemoryLocation& m) {
                                  // With a cut from 100 to 200, a marker from 250 to 300 moves to
                                  // 150 to 200, one from 50 to 250 shrinks to 50 to 150, and one
                                  // from 50 to 150 now ends at the cut, at 100.
                                  if (m.start >= end) {
                                      m.start = arith::sat_sub(m.start, length);
                                      m.end = arith::sat_sub(m.end, length);
                                  } else if (m.end >= end) {
                                      m.end = arith::sat_sub(m.end, length);
                                  } else {
                                      m.end = start;
                                  }
                              });
    move_key_signatures(session, start, end, end, back);
    return {};
}

void set_key_signature(Session& session, Samples position, std::string text) {
    auto& keys = session.key_signatures;
    // A position holds one key signature, so the new text replaces what was there.
    std::erase_if(keys, [&](const auto& k) { return k.first == position; });
    model::text::truncate_chars(text, model::text::kNameChars);
    keys.emplace_back(position, std::move(text));
    // The new entry was appended at the end, and sorting brings it to its place by position.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
}

} // namespace velmora::engine::events
