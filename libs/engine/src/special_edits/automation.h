#pragma once

// Automation copied on its own: the lanes of a track over a range, each with
// the curve's values at both edges of the range.

#include <velmora/engine/editing.h>
#include <velmora/engine/engine.h>
#include <velmora/model/session.h>

#include <vector>

namespace velmora::engine::special_edits {

// Copies of the track's lanes that pass the filter and hold points, in lane
// order, with positions relative to the range start: the value at the start
// at 0, every point strictly inside, and the value at end - 1 at length - 1.
// Empty for a missing track.
std::vector<model::AutomationLane> copy_lanes(const Session& session, Id track, model::Range range,
                                              editing::LaneFilter filter);

} // namespace velmora::engine::special_edits
