#pragma once

// Helpers shared by the clip-editing operations.

#include <velmora/engine/editing.h>
#include <velmora/model/arith.h>

#include <algorithm>
#include <tuple>
#include <vector>

namespace velmora::engine::editing::detail {

using model::in_playlist_order;
using model::Playlist;
using model::Track;

inline Samples clamp_position(Samples v) {
    return arith::clamp(v, -model::kPositionLimit, model::kPositionLimit);
}

// a + b, saturating, kept within the clip position limits.
inline Samples moved(Samples a, Samples b) {
    return clamp_position(arith::sat_add(a, b));
}

inline const Playlist* active_playlist(const Session& session, Id track) {
    const Track* t = session.find_track(track);
    return t ? t->active() : nullptr;
}

// Takes the track for writing; call only once a change is certain.
inline Playlist* writable_playlist(Session& session, Id track) {
    Track* t = session.find_track(track);
    return t ? t->active() : nullptr;
}

// The clip goes after every clip that sorts before it or equal to it, as a
// stable sort of the appended list would put it.
inline void insert_in_order(Playlist& p, Clip clip) {
    p.sort_clips();
    const model::ClipList& read = p.clips;
    p.clips.insert(std::upper_bound(read.begin(), read.end(), clip, in_playlist_order), std::move(clip));
}

// A small set of clip ids: sorted, looked up by binary search.
class IdSet {
public:
    IdSet() = default;
    explicit IdSet(const std::vector<Id>& ids) : ids_(ids) {
        std::sort(ids_.begin(), ids_.end());
        ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
    }
    bool contains(Id id) const { return std::binary_search(ids_.begin(), ids_.end(), id); }
    bool empty() const { return ids_.empty(); }

private:
    std::vector<Id> ids_;
};

inline const Id* destination_of(const TrackMap& map, Id track) {
    for (const auto& [from, to] : map)
        if (from == track)
            return &to;
    return nullptr;
}

// Notes by start, pitch, channel, length and velocity; events by tick; both stable.
inline void sort_sequence(model::Sequence& s) {
    std::stable_sort(s.notes.begin(), s.notes.end(), [](const model::Note& a, const model::Note& b) {
        return std::tie(a.start, a.pitch, a.channel, a.length, a.velocity) <
               std::tie(b.start, b.pitch, b.channel, b.length, b.velocity);
    });
    std::stable_sort(s.ctrls.begin(), s.ctrls.end(),
                     [](const model::CtrlEvent& a, const model::CtrlEvent& b) { return a.tick < b.tick; });
}

} // namespace velmora::engine::editing::detail
