/*
 * Copies a stretch of a track's automation into free-standing lanes that start at 0. The curve is
 * sampled at both edges, so each copy keeps its shape without the points outside the range.
 */
#include "special_edits/automation.h"

#include <velmora/model/arith.h>

namespace velmora::engine::special_edits {

std::vector<model::AutomationLane> copy_lanes(const Session& session, Id track, model::Range range,
                                              editing::LaneFilter filter) {
    std::vector<model::AutomationLane> out;
    const model::Track* t = session.find_track(track);
    if (t == nullptr)
        return out;
    const Samples length = arith::sat_sub(range.end, range.start);
    for (const model::AutomationLane& lane : t->automation) {
        if (lane.points.empty() || !editing::lane_passes(lane, filter))
            continue;
        model::AutomationLane copy;
        copy.param = lane.param;
        copy.enabled = lane.enabled;
        copy.set_point(0, lane.value_at(range.start, 0.0f));
        for (const auto& p : lane.points)
            if (range.start < p.at && p.at < range.end)
                copy.set_point(arith::sat_sub(p.at, range.start), p.value);
        // The last position inside the range, as its end is exclusive: for 100 to 200 the edges
        // land at 0 and 99, and a point at 150 lands at 50.
        copy.set_point(length - 1, lane.value_at(range.end - 1, 0.0f));
        out.push_back(std::move(copy));
    }
    return out;
}

} // namespace velmora::engine::special_edits
