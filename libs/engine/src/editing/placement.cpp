// Clip placement: the order of a playlist, fresh ids, clearing what a clip
// lands on, and shifting later clips to close or open time.

#include "common.h"

#include <velmora/engine/editing.h>

#include <utility>

namespace velmora::engine::editing {

using namespace detail;

std::string_view edit_error_text(EditError e) {
    switch (e) {
    case EditError::CrossfadeInTheWay:
        return "can't make room inside a crossfade";
    case EditError::LockedClipInTheWay:
        return "not enough room before a locked clip";
    case EditError::IdSpaceExhausted:
        return "the session id space is exhausted";
    }
    // Reached only for a value outside the listed ones.
    return "the session id space is exhausted";
}

// Either flag is enough: moving and shifting treat both kinds of lock alike.
bool is_locked(const Clip& clip) {
    return clip.edit_locked || clip.time_locked;
}

EditResult<std::vector<Id>> take_ids(Session& session, std::size_t count) {
    // The counter never hands out its largest value, so that value is never
    // given twice; check the whole batch first so that a refusal takes none.
    const Id first = session.next_id == 0 ? 1 : session.next_id;
    // With first two below the largest value, a count of 2 passes and 3 is refused. Passing this
    // check is what lets the loop below use each allocated id without testing it.
    if (count > arith::kU64Max - first)
        return err(EditError::IdSpaceExhausted);
    std::vector<Id> ids;
    ids.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        ids.push_back(*session.allocate_id());
    return ids;
}

// Clears the clip's span before inserting, so the new clip replaces what it lands on. A track
// without a writable playlist is not an error; the clip is just not stored.
EditResult<void> add_clip(Session& session, Id track, Clip clip) {
    auto cleared = clear_range(session, track, clip.start, clip.end(), false);
    if (!cleared)
        return err(cleared.error());
    if (Playlist* p = writable_playlist(session, track))
        insert_in_order(*p, std::move(clip));
    return {};
}

// Removes the part of the playlist between start and end and returns it with starts relative to
// start. An empty or reversed range takes nothing and closes no gap.
EditResult<std::vector<Clip>> clear_range(Session& session, Id track, Samples start, Samples end,
                                          bool close_gap) {
    std::vector<Clip> taken;
    if (start >= end)
        return taken;
    // Cutting at both edges first lets the containment test below work on whole clips. For a range
    // of 100 to 200, a clip at 50 to 150 is cut at 100; the second piece is taken and returned
    // with start 0.
    for (Samples edge : {start, end})
        if (auto cut = split_clips_at(session, track, edge); !cut)
            return err(cut.error());

    // Looked up after the cuts, since these change the playlist.
    const Playlist* view = active_playlist(session, track);
    if (!view)
        return taken;
    std::vector<std::size_t> inside;
    const model::ClipSpan near = view->near(start, end);
    // The span only narrows the search; the containment test decides.
    for (std::size_t i = near.first; i < near.last; ++i)
        if (const Clip& c = view->clips[i]; c.start >= start && c.end() <= end) {
            inside.push_back(i);
            taken.push_back(c);
            taken.back().start = arith::sat_sub(c.start, start);
        }
    if (!inside.empty())
        writable_playlist(session, track)->clips.erase_at(inside);
    if (close_gap) {
        Shift s = shift_clips_after(session, track, end, arith::sat_neg(arith::sat_sub(end, start)));
        // Automation gets the distance and limit the clips really moved by, which can be less than
        // was asked for, so that the two stay together.
        shift_automation(session, track, end, s.applied, s.limit);
    }
    return taken;
}

// Clears the ground for all entries before inserting any. Done one by one, an entry overlapping an
// earlier one would cut it away.
EditResult<void> place_clips(Session& session, std::vector<Placement> entries) {
    for (const Placement& e : entries)
        if (auto cleared = clear_range(session, e.track, e.clip.start, e.clip.end(), false); !cleared)
            return err(cleared.error());
    for (Placement& e : entries)
        if (Playlist* p = writable_playlist(session, e.track))
            insert_in_order(*p, std::move(e.clip));
    return {};
}

// Moves the clips from position up to the first locked clip at or after it; that clip and those
// starting with or after it stay. Returns the distance applied and that limit for the automation
// to follow.
Shift shift_clips_after(Session& session, Id track, Samples position, Samples distance) {
    const Playlist* view = active_playlist(session, track);
    if (!view)
        return {0, kUnbounded};
    Samples limit = kUnbounded;
    for (const Clip& c : view->clips)
        if (is_locked(c) && c.start >= position)
            limit = std::min(limit, c.start);
    auto mover = [&](const Clip& c) { return c.start >= position && c.start < limit; };
    bool any = false;
    Samples floor = 0;
    for (const Clip& c : view->clips)
        if (mover(c)) {
            floor = any ? std::min(floor, c.start) : c.start;
            any = true;
        }
    floor = std::max<Samples>(floor, 0);
    // Keeps the earliest moving clip from going below 0: at 300, a distance of -500 becomes -300.
    // With nothing to move the floor is 0, so a negative distance becomes 0 while a positive one
    // is returned unchanged.
    const Samples applied = std::max(distance, arith::sat_neg(floor));
    if (any && applied != 0) {
        Playlist& p = *writable_playlist(session, track);
        p.clips.update_if(mover, [&](Clip& c) { c.start = moved(c.start, applied); });
        // Shifted clips can pass ones that stayed, so the order is restored.
        p.sort_clips();
    }
    return {applied, limit};
}

void shift_automation(Session& session, Id track, Samples position, Samples distance, Samples limit) {
    if (distance == 0 || !session.edit.automation_follows_edit)
        return;
    const model::Track* view = std::as_const(session).find_track(track);
    if (!view || view->automation.empty())
        return;
    model::Track& t = *session.find_track(track);
    for (model::AutomationLane& lane : t.automation) {
        auto& pts = lane.points;
        if (distance < 0) {
            const Samples from = arith::sat_add(position, distance);
            // Clears the stretch the later points are about to slide over. With position 1000 and
            // distance -200, points from 800 to 999 go, and the point at 1000 moves to 800.
            pts.remove_if([&](const model::AutomationPoint& p) { return p.at >= from && p.at < position; });
        }
        for (auto& p : pts)
            if (p.at >= position && p.at < limit)
                p.at = arith::sat_add(p.at, distance);
        if (pts.size() >= 2) {
            std::stable_sort(
                pts.begin(), pts.end(),
                [](const model::AutomationPoint& a, const model::AutomationPoint& b) { return a.at < b.at; });
            // Of several points at one position, the one that came first in the lane survives,
            // because the sort is stable.
            pts.erase(std::unique(pts.begin(), pts.end(),
                                  [](const model::AutomationPoint& a, const model::AutomationPoint& b) {
                                      return a.at == b.at;
                                  }),
                      pts.end());
        }
    }
}

// Measures the free space between the clips after position and the first locked clip ending after
// it. From position 100, with a clip at 100 to 300 and a locked one at 500, the room is 200. A
// locked clip that began before position gives a negative result, so a positive length never fits
// there.
Samples room_before_locked_clip(const Session& session, Id track, Samples position) {
    const Playlist* p = active_playlist(session, track);
    if (!p || p->clips.empty())
        return kUnbounded;
    bool found = false;
    Samples locked_start = kUnbounded;
    for (const Clip& c : p->clips)
        if (is_locked(c) && c.end() > position) {
            locked_start = found ? std::min(locked_start, c.start) : c.start;
            found = true;
        }
    if (!found)
        return kUnbounded;
    Samples last_end = position;
    for (const Clip& c : p->clips)
        if (c.start < locked_start && c.end() > position)
            last_end = std::max(last_end, c.end());
    return arith::sat_sub(locked_start, last_end);
}

// Opens length samples of empty time at position. Both refusals come before the cut, so a refused
// request leaves the playlist as it was. A length of zero or less succeeds without doing anything.
EditResult<void> make_room(Session& session, Id track, Samples position, Samples length) {
    if (length <= 0)
        return {};
    if (const Playlist* p = active_playlist(session, track)) {
        std::size_t covering = 0;
        const model::ClipSpan near = p->near(position, position);
        // The end is exclusive, so two clips that merely touch at position count as one; more than
        // one means they overlap there.
        for (std::size_t i = near.first; i < near.last; ++i)
            if (const Clip& c = p->clips[i]; c.start <= position && position < c.end())
                ++covering;
        if (covering > 1)
            return err(EditError::CrossfadeInTheWay);
    }
    if (room_before_locked_clip(session, track, position) < length)
        return err(EditError::LockedClipInTheWay);
    if (auto cut = split_clips_at(session, track, position); !cut)
        return err(cut.error());
    // After the cut, the right-hand piece starts exactly at position and so moves along with the
    // later clips.
    Shift s = shift_clips_after(session, track, position, length);
    shift_automation(session, track, position, s.applied, s.limit);
    return {};
}

} // namespace velmora::engine::editing
