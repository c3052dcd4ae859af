// Copying the clip material of a range and pasting it as new clips.

#include "common.h"

#include <velmora/engine/editing.h>

namespace velmora::engine::editing {

using namespace detail;

// Turns a range of a track into free-standing clips and places such clips again under new ids.
// copy_range cuts copies to the range and stores their starts relative to it; paste_clips adds the
// paste position back. The source clips stay unchanged during copying. When pasting, room is made
// first, then ids are taken, then the clips are placed together.
std::vector<Clip> copy_range(const Session& session, Id track, Samples start, Samples end) {
    std::vector<Clip> out;
    const Playlist* p = active_playlist(session, track);
    if (!p)
        return out;
    const model::ClipSpan near = p->near(start, end);
    for (std::size_t i = near.first; i < near.last; ++i) {
        const Clip& clip = p->clips[i];
        const Samples part_start = std::max(clip.start, start);
        const Samples part_end = std::min(end, clip.end());
        // near supplies candidates by index; this test drops those without a real overlap.
        if (part_start >= part_end)
            continue;
        Clip copy = clip;
        if (clip.start < part_start) {
            copy.trim_start(part_start);
            // Needs the original start, because trim_start has already moved the copy's own. The
            // fade-in is dropped since its edge was cut away.
            trim_midi_head(copy, clip.start, session.tempo, session.sample_rate);
            copy.fade_in = model::Fade{};
        }
        if (copy.end() > part_end) {
            copy.set_end(part_end);
            copy.fade_out = model::Fade{};
        }
        // For the range [1000, 2000), a clip at [800, 1500) is stored with start 0 and length 500.
        copy.start = arith::sat_sub(copy.start, start);
        out.push_back(std::move(copy));
    }
    return out;
}

EditResult<std::vector<Id>> paste_clips(Session& session, Id track, Samples position,
                                        const std::vector<Clip>& clips, Samples min_room, bool insert) {
    Samples extent = 0;
    for (std::size_t i = 0; i < clips.size(); ++i)
        extent = i == 0 ? clips[i].end() : std::max(extent, clips[i].end());
    // The larger value counts, so an empty stretch at the end of the copied range also gets its
    // room: min_room 1000 with clips ending at 500 opens 1000.
    if (insert)
        if (auto room = make_room(session, track, position, std::max(min_room, extent)); !room)
            return err(room.error());
    auto ids = take_ids(session, clips.size());
    if (!ids)
        return err(ids.error());
    std::vector<Placement> entries;
    entries.reserve(clips.size());
    for (std::size_t i = 0; i < clips.size(); ++i) {
        Clip copy = clips[i];
        copy.id = (*ids)[i];
        copy.start = moved(position, copy.start);
        entries.push_back({track, std::move(copy)});
    }
    if (auto placed = place_clips(session, std::move(entries)); !placed)
        return err(placed.error());
    return std::move(*ids);
}

} // namespace velmora::engine::editing
