// Where a clip's anchor meets the grid, and the tempo at a position.

#include <velmora/engine/clip_ops.h>
#include <velmora/model/arith.h>

namespace velmora::engine::clip_ops {

// Returns how far to move the clip, negative for earlier. The anchor is the sync point if it lies
// inside the clip, otherwise the start.
Samples grid_distance(const Session& session, const Clip& clip) {
    const bool inside = clip.sync_point >= 0 && clip.sync_point < clip.length;
    const Samples anchor = inside ? arith::sat_add(clip.start, clip.sync_point) : clip.start;
    const model::GridValue& grid = session.edit.grid;
    const Samples back = grid.snap_back(anchor, session.sample_rate, session.tempo, session.frame_rate);
    const Samples next = grid.next_line(back, session.sample_rate, session.tempo, session.frame_rate);
    // A tie goes to the earlier line: between lines at 0 and 1000, an anchor at 500 gives -500 and
    // one at 600 gives 400.
    const Samples target = arith::sat_sub(anchor, back) > arith::sat_sub(next, anchor) ? next : back;
    return arith::sat_sub(target, anchor);
}

double tempo_at(const Session& session, Samples position) {
    const auto& tempos = session.tempo.tempos;
    if (tempos.empty())
        return 120.0;
    const model::Ticks tick = session.tempo.sample_to_tick(position, session.sample_rate);
    double bpm = tempos.front().bpm;
    // Relies on events sorted by tick. Before the first event, that event's tempo applies.
    for (const auto& e : tempos) {
        if (e.tick > tick)
            break;
        bpm = e.bpm;
    }
    return bpm;
}

} // namespace velmora::engine::clip_ops
