// Moving clips in time and across tracks, in the Slip-like modes and in Shuffle.

#include "common.h"

#include <velmora/engine/editing.h>

#include <utility>

namespace velmora::engine::editing {

using namespace detail;

namespace {

// With unlocked_only set, a locked clip does not count even when its id is in the set.
bool holds_any(const Playlist& p, const IdSet& set, bool unlocked_only) {
    return std::any_of(p.clips.begin(), p.clips.end(),
                       [&](const Clip& c) { return set.contains(c.id) && !(unlocked_only && is_locked(c)); });
}

// MIDI and instrument tracks can take each other's clips; audio and video clips stay with their
// own kind. A destination of another kind is refused even when the source kind is equal.
bool can_hold(model::TrackKind source, model::TrackKind destination) {
    using model::TrackKind;
    auto clip_track = [](TrackKind k) {
        return k == TrackKind::Audio || k == TrackKind::Midi || k == TrackKind::Instrument ||
               k == TrackKind::Video;
    };
    auto musical = [](TrackKind k) { return k == TrackKind::Midi || k == TrackKind::Instrument; };
    if (!clip_track(destination))
        return false;
    return source == destination || (musical(source) && musical(destination));
}

} // namespace

// The sync point is an offset from the clip's start and counts only from 0 to length - 1. For a
// clip at 1000 with length 500, a sync point of 200 gives 1200, while 500 falls back to 1000.
Samples sync_position(const Clip& clip) {
    if (clip.sync_point >= 0 && clip.sync_point < clip.length)
        return arith::sat_add(clip.start, clip.sync_point);
    return clip.start;
}

// A track is visible when it is not hidden itself and the folders found above it are open. The
// folders' own hidden flags are not looked at, and a folder id without a track ends the walk as
// visible.
bool is_visible(const Session& session, const model::Track& track) {
    if (track.hidden)
        return false;
    std::optional<Id> folder = track.folder;
    // The level cap makes the walk end even if folders refer to each other in a circle.
    for (int level = 0; folder && level < 64; ++level) {
        const model::Track* f = session.find_track(*folder);
        if (!f)
            return true;
        if (!f->folder_open)
            return false;
        folder = f->folder;
    }
    return true;
}

// The ids come back in session order, whatever the order of the given ids or of the hint. A null
// hint searches the whole session.
std::vector<Id> tracks_holding(const Session& session, const std::vector<Id>& ids, bool unlocked_only,
                               TrackHint on) {
    const IdSet set(ids);
    std::vector<Id> holders;
    if (on == nullptr) {
        for (const model::Track& t : session.tracks)
            if (const Playlist* p = t.active(); p && holds_any(*p, set, unlocked_only))
                holders.push_back(t.id);
        return holders;
    }
    // Only the named tracks' clips are looked at; the walk over the track list
    // that puts them in session order reads no clips.
    const IdSet named(*on);
    for (const model::Track& t : session.tracks) {
        if (!named.contains(t.id))
            continue;
        if (const Playlist* p = t.active(); p && holds_any(*p, set, unlocked_only))
            holders.push_back(t.id);
    }
    return holders;
}

// Lifts the unlocked clips off all their tracks before placing any, so a moved clip neither
// collides with its own old position nor clears another clip that is still waiting to move. Locked
// clips stay where they are.
EditResult<std::size_t> move_clips(Session& session, const std::vector<Id>& ids, Samples distance,
                                   const TrackMap& map, TrackHint on) {
    const IdSet set(ids);
    std::vector<Placement> entries;
    const std::vector<Id> tracks = tracks_holding(session, ids, true, on);
    for (Id track : tracks) {
        Playlist& p = *writable_playlist(session, track);
        // The predicate also collects: it copies a clip together with its source track just before
        // reporting it for removal.
        p.clips.remove_if([&](const Clip& c) {
            const bool moves = set.contains(c.id) && !is_locked(c);
            if (moves)
                entries.push_back({track, c});
            return moves;
        });
    }
    Samples applied = std::max<Samples>(distance, 0);
    if (!entries.empty()) {
        Samples earliest = entries.front().clip.start;
        for (const Placement& e : entries)
            earliest = std::min(earliest, e.clip.start);
        // The group shares one distance, held back so that its earliest clip does not pass 0. With
        // the earliest at 300, a distance of -500 becomes -300, which keeps the spacing between
        // the clips.
        applied = std::max(distance, arith::sat_neg(earliest));
    }
    for (Placement& e : entries) {
        e.clip.start = moved(e.clip.start, applied);
        if (const Id* to = destination_of(map, e.track))
            e.track = *to;
    }
    // Counted before the entries are moved away.
    const std::size_t count = entries.size();
    if (auto placed = place_clips(session, std::move(entries)); !placed)
        return err(placed.error());
    return count;
}

// Steps from the source by distance places within order. In an order of three tracks, the first
// moved by 2 gives the third, while 3 runs off the end and gives no value. A source not in the
// order, or a destination whose kind can't hold the clips, also gives none.
std::optional<std::pair<Id, Id>> move_target_track(const Session& session, Id source,
                                                   const std::vector<Id>& order, std::int64_t distance) {
    auto at = std::find(order.begin(), order.end(), source);
    if (at == order.end())
        return std::nullopt;
    const auto position = static_cast<std::int64_t>(at - order.begin());
    const std::int64_t target = arith::sat_add(position, distance);
    if (target < 0 || target >= static_cast<std::int64_t>(order.size()))
        return std::nullopt;
    const Id destination = order[static_cast<std::size_t>(target)];
    const model::Track* from = session.find_track(source);
    const model::Track* to = session.find_track(destination);
    if (!from || !to || !can_hold(from->kind, to->kind))
        return std::nullopt;
    return std::make_pair(source, destination);
}

// Turns one source and destination pair into a distance in the track order and applies it to every
// track holding one of the clips. It is all or nothing: one holder without a fitting target
// refuses the map. Tracks holding only locked clips of the set count here too.
std::optional<TrackMap> move_clips_to_tracks(const Session& session, const std::vector<Id>& ids, Id source,
                                             Id destination) {
    const IdSet set(ids);
    std::vector<Id> holders;
    for (const model::Track& t : session.tracks)
        if (const Playlist* p = t.active(); p && holds_any(*p, set, false))
            holders.push_back(t.id);

    // Hidden tracks are skipped in the count only if every involved track is visible. With tracks
    // A, H and B where H is hidden, A to B is a distance of 1, but it is 2 once H holds one of the
    // clips.
    bool visible_only = true;
    std::vector<Id> involved = {source, destination};
    involved.insert(involved.end(), holders.begin(), holders.end());
    for (Id id : involved) {
        const model::Track* t = session.find_track(id);
        if (t && !is_visible(session, *t)) {
            visible_only = false;
            break;
        }
    }
    std::vector<Id> order;
    for (const model::Track& t : session.tracks)
        if (!visible_only || is_visible(session, t))
            order.push_back(t.id);

    auto place_of = [&](Id id) -> std::optional<std::int64_t> {
        auto at = std::find(order.begin(), order.end(), id);
        if (at == order.end())
            return std::nullopt;
        return static_cast<std::int64_t>(at - order.begin());
    };
    const auto from = place_of(source);
    const auto to = place_of(destination);
    if (!from || !to)
        return std::nullopt;
    // Negative when the move goes up the list, which is why places are signed.
    const std::int64_t distance = *to - *from;

    TrackMap map;
    for (Id holder : holders) {
        auto pair = move_target_track(session, holder, order, distance);
        if (!pair)
            return std::nullopt;
        map.push_back(*pair);
    }
    return map;
}

// Builds one group per destination track with the earliest present start among the unlocked clips
// going there. Clips from several sources mapped to the same track share a group, and so keep
// their distances to each other when they land.
std::vector<ShuffleGroup> shuffle_groups(const Session& session, const std::vector<Id>& ids,
                                         const TrackMap& map, TrackHint on) {
    const IdSet set(ids);
    std::vector<ShuffleGroup> groups;
    for (Id holder : tracks_holding(session, ids, true, on)) {
        const Playlist* p = active_playlist(session, holder);
        const Id* mapped = destination_of(map, holder);
        const Id destination = mapped ? *mapped : holder;
        for (const Clip& c : p->clips) {
            if (!set.contains(c.id) || is_locked(c))
                continue;
            auto g = std::find_if(groups.begin(), groups.end(),
                                  [&](const ShuffleGroup& x) { return x.track == destination; });
            if (g == groups.end())
                groups.push_back({destination, c.start});
            else
                g->earliest = std::min(g->earliest, c.start);
        }
    }
    return groups;
}

// Gives the sorted, distinct clip edges that remain once the left-out clips are taken away,
// leaving out edges that lie inside another clip. Clips at 0 to 100 and 80 to 200 give just 0 and
// 200, as 80 and 100 are both covered. Clips that merely touch keep their common edge.
std::vector<Samples> clip_edges(const Session& session, Id track, const std::vector<Id>& left_out) {
    std::vector<ClipRecord> records = plan_gap_closing(clip_records(session, track), left_out).remaining;
    std::stable_sort(records.begin(), records.end(),
                     [](const ClipRecord& a, const ClipRecord& b) { return a.start < b.start; });
    const std::size_t n = records.size();
    // prefix_end[k]: the latest end among the first k records.
    std::vector<Samples> prefix_end(n + 1, arith::kI64Min);
    for (std::size_t k = 0; k < n; ++k)
        prefix_end[k + 1] = std::max(prefix_end[k], records[k].end);
    // The latest end among the records that start strictly before `x`.
    auto latest_end_before = [&](Samples x) {
        // The binary search relies on the records being sorted by start; the index it finds is the
        // number of records starting before x, which is the index into prefix_end.
        auto first_not_before = std::lower_bound(records.begin(), records.end(), x,
                                                 [](const ClipRecord& r, Samples v) { return r.start < v; });
        return prefix_end[static_cast<std::size_t>(first_not_before - records.begin())];
    };
    std::vector<Samples> edges;
    edges.reserve(2 * n);
    for (const ClipRecord& r : records) {
        if (!(latest_end_before(r.start) > r.start))
            edges.push_back(r.start);
        if (!(latest_end_before(r.end) > r.end))
            edges.push_back(r.end);
    }
    std::sort(edges.begin(), edges.end());
    // Touching clips report their common edge twice, and unique drops duplicates only when they
    // are neighbours, hence the sort.
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    return edges;
}

// Picks the nearest edge, and the earlier one on a tie: between edges 0 and 100, position 50 gives
// 0 and 51 gives 100. Positions outside the edges go to the first or last one, and a track without
// edges gives 0.
Samples shuffle_snap(const Session& session, Id track, Samples position, const std::vector<Id>& left_out) {
    const std::vector<Samples> edges = clip_edges(session, track, left_out);
    if (edges.empty())
        return 0;
    auto after = std::lower_bound(edges.begin(), edges.end(), position);
    if (after == edges.end())
        return edges.back();
    if (after == edges.begin())
        return *after;
    const Samples before = *(after - 1);
    const std::uint64_t to_before = arith::unsigned_abs(arith::sat_sub(position, before));
    const std::uint64_t to_after = arith::unsigned_abs(arith::sat_sub(*after, position));
    return to_after < to_before ? *after : before;
}

// Works in fixed stages: plan the groups and landings, take the clips out while closing their
// gaps, then open room at each landing and insert. The plan must come first, because the groups
// are read from clips that the second stage removes.
EditResult<std::size_t> shuffle_move_clips(Session& session, const std::vector<Id>& ids, Samples distance,
                                           const TrackMap& map, TrackHint on) {
    const std::vector<Id> sources = tracks_holding(session, ids, true, on);
    const std::vector<ShuffleGroup> groups = shuffle_groups(session, ids, map, &sources);
    std::vector<Samples> landings;
    landings.reserve(groups.size());
    // The moving clips are left out of the snap, so the landings refer to the tracks as they will
    // be after the gaps have closed.
    for (const ShuffleGroup& g : groups)
        landings.push_back(shuffle_snap(session, g.track, arith::sat_add(g.earliest, distance), ids));

    struct Tagged {
        Id destination;
        RemovedClip removed;
    };
    std::vector<Tagged> collected;
    // Every source is emptied before room is made anywhere, as a track can be the source of some
    // clips and the destination of others.
    for (Id source : sources) {
        const Id* mapped = destination_of(map, source);
        for (RemovedClip& r : remove_closing_gaps(session, source, ids))
            collected.push_back({mapped ? *mapped : source, std::move(r)});
    }

    for (std::size_t g = 0; g < groups.size(); ++g) {
        const ShuffleGroup& group = groups[g];
        const Samples landing = landings[g];
        bool any = false;
        Samples last_end = 0;
        for (const Tagged& m : collected)
            if (m.destination == group.track) {
                // The first clip sets the value outright instead of being compared with the
                // initial 0.
                last_end = any ? std::max(last_end, m.removed.clip.end()) : m.removed.clip.end();
                any = true;
            }
        // The room covers the group from its earliest start to its latest end, inner gaps
        // included: clips at 100 to 200 and 250 to 300 need 200.
        const Samples length = any ? arith::sat_sub(last_end, group.earliest) : 0;
        if (auto room = make_room(session, group.track, landing, length); !room)
            return err(room.error());

        const bool track_exists = std::as_const(session).find_track(group.track) != nullptr;
        for (Tagged& m : collected) {
            if (m.destination != group.track)
                continue;
            Clip& c = m.removed.clip;
            // Each clip keeps its distance from the group's earliest start: with the earliest at
            // 100, a clip that was at 250 lands 150 after the landing.
            c.start = moved(landing, arith::sat_sub(c.start, group.earliest));
            if (track_exists && !m.removed.automation.empty()) {
                model::Track& t = *session.find_track(group.track);
                // The items' positions are relative to the clip, so the clip's new start must be
                // set before they are written back.
                for (const AutomationItem& item : m.removed.automation)
                    t.lane_mut(item.param).set_point(arith::sat_add(c.start, item.at), item.value);
            }
            // The clip is moved away here, so its automation has to be handled first.
            if (Playlist* p = writable_playlist(session, group.track))
                insert_in_order(*p, std::move(c));
        }
    }
    return collected.size();
}

// Returns a corrected distance, not a position. With lines every 100, a sync position of 130 and a
// distance of 90, the target 220 snaps to 200 and the result is 70. In relative mode the start
// counts as 100, the target 190 snaps to 200 and the result is 100, so the clip ends up at 230 and
// keeps its 30 past the line.
Samples snap_move_to_grid(const Session& session, const Clip& clip, Samples distance, bool relative) {
    const model::GridValue& grid = session.edit.grid;
    const std::uint32_t rate = session.sample_rate;
    const model::TempoMap& tempo = session.tempo;
    const model::FrameRate fps = session.frame_rate;
    Samples s = sync_position(clip);
    if (relative)
        s = grid.snap_back(s, rate, tempo, fps);
    const Samples target = arith::sat_add(s, distance);
    const Samples before = grid.snap_back(target, rate, tempo, fps);
    const Samples after = grid.next_line(before, rate, tempo, fps);
    // A target exactly halfway goes to the earlier line.
    const Samples line = arith::sat_sub(after, target) < arith::sat_sub(target, before) ? after : before;
    return arith::sat_sub(line, s);
}

} // namespace velmora::engine::editing
