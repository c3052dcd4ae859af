// Finding and updating clips by id, their back-to-front order, and clip groups.

#include <velmora/engine/clip_ops.h>

#include <algorithm>
#include <map>
#include <utility>

namespace velmora::engine::clip_ops {

// Finds the clip read-only, then looks for it again on its track's active playlist and asks the
// list for write access to that one clip. Returns null for an unknown id and for a clip that isn't
// on the active playlist. The pointer leads into the playlist, so it shouldn't be kept across
// changes to that list.
Clip* find_clip_mut(Session& session, Id id) {
    auto found = std::as_const(session).find_clip_with_track(id);
    if (!found)
        return nullptr;
    model::Playlist* p = session.find_track(found->track)->active();
    const model::ClipList& read = p->clips;
    const auto at = std::find_if(read.begin(), read.end(), [&](const Clip& c) { return c.id == id; });
    return at == read.end() ? nullptr : &p->clips.mut(at);
}

// Ids that find_clip_mut can't resolve are skipped. An id listed twice is changed and counted
// twice, so change should bear being repeated.
std::size_t update_clips(Session& session, const std::vector<Id>& ids,
                         const std::function<void(Clip&)>& change) {
    std::size_t found = 0;
    for (Id id : ids) {
        if (Clip* c = find_clip_mut(session, id)) {
            change(*c);
            ++found;
        }
    }
    return found;
}

// Visits inactive playlists as well as active ones, track by track and in list order.
void for_each_clip(const Session& session, const std::function<void(const Clip&)>& visit) {
    for (const model::Track& t : session.tracks)
        for (const model::Playlist& p : t.playlists)
            for (const Clip& c : p.clips)
                visit(c);
}

std::set<Id> all_clip_ids(const Session& session) {
    std::set<Id> ids;
    for_each_clip(session, [&](const Clip& c) { ids.insert(c.id); });
    return ids;
}

// The end of a playlist's list is its front. Just the active playlists are reordered, and the
// order of ids has no effect, because they go into a set.
void reorder(Session& session, const std::vector<Id>& ids, bool to_front) {
    const std::set<Id> listed(ids.begin(), ids.end());
    std::vector<Id> tracks;
    for (const model::Track& t : std::as_const(session).tracks) {
        const model::Playlist* p = t.active();
        if (p &&
            std::any_of(p->clips.begin(), p->clips.end(), [&](const Clip& c) { return listed.count(c.id); }))
            tracks.push_back(t.id);
    }
    for (Id track : tracks) {
        model::Playlist* p = session.find_track(track)->active();
        auto is_listed = [&](const Clip& c) { return listed.count(c.id) != 0; };
        // A stable partition moves the clips that pass the test to the beginning and keeps the
        // order within both groups. For A, B, C, D with B listed, to_front gives A, C, D, B, and
        // otherwise B, A, C, D.
        if (to_front)
            std::stable_partition(p->clips.begin(), p->clips.end(),
                                  [&](const Clip& c) { return !is_listed(c); });
        else
            std::stable_partition(p->clips.begin(), p->clips.end(), is_listed);
    }
}

// Clears the groups on all playlists, inactive ones included. Tracks are gathered read-only first,
// and playlists without a grouped clip are passed over.
void ungroup_all(Session& session) {
    std::vector<Id> tracks;
    for (const model::Track& t : std::as_const(session).tracks)
        for (const model::Playlist& p : t.playlists)
            if (std::any_of(p.clips.begin(), p.clips.end(),
                            [](const Clip& c) { return c.group.has_value(); }))
                tracks.push_back(t.id);
    for (Id track : tracks) {
        model::Track* t = session.find_track(track);
        for (std::size_t i = 0; i < t->playlists.size(); ++i) {
            if (std::none_of(std::as_const(*t).playlists[i].clips.begin(),
                             std::as_const(*t).playlists[i].clips.end(),
                             [](const Clip& c) { return c.group.has_value(); }))
                continue;
            t->playlists[i].clips.update_if([](const Clip& c) { return c.group.has_value(); },
                                            [](Clip& c) { c.group.reset(); });
        }
    }
}

// Clips that are missing or have no group don't count, and the result is empty if none has one. An
// id listed twice counts twice.
std::optional<Id> most_common_group(const Session& session, const std::vector<Id>& ids) {
    std::map<Id, std::size_t> counts;
    for (Id id : ids)
        if (const Clip* c = session.find_clip(id); c && c->group)
            ++counts[*c->group];
    std::optional<Id> best;
    std::size_t best_count = 0;
    // Ascending ids: a later id with an equal count wins.
    for (const auto& [group, count] : counts) {
        // With groups 3 and 7 at two clips each, 3 is taken first and 7 then replaces it.
        if (count >= best_count) {
            best = group;
            best_count = count;
        }
    }
    return best;
}

} // namespace velmora::engine::clip_ops
