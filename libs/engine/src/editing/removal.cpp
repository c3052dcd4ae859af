// Removing chosen clips, and closing the gaps they leave in Shuffle.

#include "common.h"

#include <velmora/engine/editing.h>

#include <utility>

namespace velmora::engine::editing {

using namespace detail;

// Takes chosen clips off tracks and, where asked, moves later clips left over the space they
// leave. plan_gap_closing works on plain records and changes nothing in the session: a backward
// pass finds the length and shift of each gap, and a forward pass adds the shifts up for the clips
// that stay. remove_closing_gaps then carries the plan out, automation first and clips after, and
// hands back the removed clips with their points. In the plan locked clips stay, and nothing at or
// beyond one moves for a gap before it. Record indexes tie the plan to the playlist, so the
// playlist must not be reordered in between.
GapPlan plan_gap_closing(std::vector<ClipRecord> records, const std::vector<Id>& ids) {
    const IdSet set(ids);
    std::stable_sort(records.begin(), records.end(), [](const ClipRecord& a, const ClipRecord& b) {
        if (a.start != b.start)
            return a.start < b.start;
        return a.id < b.id;
    });
    const std::size_t n = records.size();
    // The latest end among the records before k, not just that of the neighbour, since a long
    // early clip can reach past several later starts.
    std::vector<Samples> prefix_end(n, arith::kI64Min);
    for (std::size_t k = 1; k < n; ++k)
        prefix_end[k] = std::max(prefix_end[k - 1], records[k - 1].end);

    auto removed = [&](const ClipRecord& r) { return !r.locked && !set.empty() && set.contains(r.id); };

    GapPlan plan;
    std::vector<Samples> shift_of(n, 0);
    Samples following_start = 0;
    bool seen = false;
    bool following_movable = false;
    Samples limit = kUnbounded;
    // Backward, because a gap depends on where the following clip will stand. With A 0-100 kept, B
    // 100-250 and C 200-300 removed and D 300-400 kept, C gives a gap of 50 from 250, B one of
    // 150, and D ends up at 100 with the overlap counted once.
    for (std::size_t k = n; k-- > 0;) {
        const ClipRecord& r = records[k];
        if (r.locked) {
            following_start = r.start;
            limit = r.start;
            seen = true;
            following_movable = false;
        } else if (!removed(r)) {
            following_start = r.start;
            seen = true;
            following_movable = true;
        } else {
            // What an earlier clip already covers is no gap.
            const Samples gap_start = std::max(r.start, prefix_end[k]);
            const Samples gap_end = seen ? std::min(r.end, following_start) : r.end;
            const Samples gap_length = std::max<Samples>(arith::sat_sub(gap_end, gap_start), 0);
            Samples shift = 0;
            // Without a movable clip behind the gap the shift stays 0; otherwise it is held so
            // that the follower does not pass 0.
            if (seen && following_movable)
                shift = arith::sat_neg(std::min(std::max<Samples>(following_start, 0), gap_length));
            plan.gaps.push_back({r.id, r.index, r.start, gap_start, gap_length, shift, limit});
            shift_of[k] = shift;
            // Earlier gaps must see the follower where this shift puts it, or they would measure
            // against its old place.
            following_start = arith::sat_add(following_start, shift);
        }
    }
    Samples sum = 0;
    for (std::size_t k = 0; k < n; ++k) {
        ClipRecord r = records[k];
        // A locked clip does not move, and the shifts gathered before it end there.
        if (r.locked) {
            sum = 0;
            plan.remaining.push_back(r);
        } else if (removed(r)) {
            sum = arith::sat_add(sum, shift_of[k]);
        } else {
            r.start = arith::sat_add(r.start, sum);
            r.end = arith::sat_add(r.end, sum);
            plan.remaining.push_back(r);
        }
    }
    return plan;
}

std::vector<ClipRecord> clip_records(const Session& session, Id track) {
    std::vector<ClipRecord> records;
    const Playlist* p = active_playlist(session, track);
    if (!p)
        return records;
    records.reserve(p->clips.size());
    for (std::size_t i = 0; i < p->clips.size(); ++i) {
        const Clip& c = p->clips[i];
        records.push_back({c.id, c.start, c.end(), is_locked(c), i});
    }
    return records;
}

std::vector<RemovedClip> remove_closing_gaps(Session& session, Id track, const std::vector<Id>& ids) {
    std::vector<RemovedClip> out;
    if (!std::as_const(session).find_track(track))
        return out;
    const GapPlan plan = plan_gap_closing(clip_records(session, track), ids);
    if (plan.gaps.empty())
        return out;

    std::vector<std::vector<AutomationItem>> items(plan.gaps.size());
    const bool follow = session.edit.automation_follows_edit;
    // The plan lists gaps from the last to the first, so shifting automation behind one leaves the
    // positions of the earlier ones valid.
    for (std::size_t g = 0; g < plan.gaps.size(); ++g) {
        const GapEntry& gap = plan.gaps[g];
        const Samples gap_end = arith::sat_add(gap.gap_start, gap.gap_length);
        if (follow && gap.gap_length > 0 && !std::as_const(session).find_track(track)->automation.empty()) {
            for (model::AutomationLane& lane : session.find_track(track)->automation) {
                std::vector<model::AutomationPoint> kept;
                kept.reserve(lane.points.size());
                for (const model::AutomationPoint& pt : lane.points) {
                    // Times are stored from the clip's start, not from the gap's: for a clip at
                    // 1000 whose gap begins at 1200, a point at 1300 is stored as 300.
                    if (pt.at >= gap.gap_start && pt.at < gap_end)
                        items[g].push_back({lane.param, arith::sat_sub(pt.at, gap.clip_start), pt.value});
                    else
                        kept.push_back(pt);
                }
                lane.points = std::move(kept);
            }
        }
        shift_automation(session, track, gap_end, gap.shift, gap.limit);
    }

    Playlist& p = *writable_playlist(session, track);
    const std::size_t n = p.clips.size();
    // Maps a playlist index to its gap, with -1 for a clip that stays.
    std::vector<int> gap_of(n, -1);
    for (std::size_t g = 0; g < plan.gaps.size(); ++g)
        gap_of[plan.gaps[g].index] = static_cast<int>(g);
    std::vector<Samples> new_start(n);
    for (std::size_t i = 0; i < n; ++i)
        new_start[i] = p.clips[i].start;
    for (const ClipRecord& r : plan.remaining)
        new_start[r.index] = clamp_position(r.start);

    std::vector<Clip> kept;
    kept.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (gap_of[i] >= 0) {
            out.push_back({std::move(p.clips[i]), std::move(items[static_cast<std::size_t>(gap_of[i])])});
        } else {
            p.clips[i].start = new_start[i];
            kept.push_back(std::move(p.clips[i]));
        }
    }
    p.clips = std::move(kept);
    p.sort_clips();
    return out;
}

std::size_t remove_clips(Session& session, const std::vector<Id>& ids, bool close_gaps) {
    const IdSet set(ids);
    if (set.empty())
        return 0;
    // The ids are gathered first because the loop that follows edits the session whose tracks this
    // one walks.
    std::vector<Id> tracks;
    for (const model::Track& t : std::as_const(session).tracks)
        tracks.push_back(t.id);
    std::size_t count = 0;
    for (Id track : tracks) {
        const Playlist* view = active_playlist(session, track);
        if (!view || std::none_of(view->clips.begin(), view->clips.end(),
                                  [&](const Clip& c) { return set.contains(c.id); }))
            continue;
        if (close_gaps)
            count += remove_closing_gaps(session, track, ids).size();
        Playlist& p = *writable_playlist(session, track);
        count += p.clips.remove_if([&](const Clip& c) { return set.contains(c.id); });
    }
    return count;
}

} // namespace velmora::engine::editing
