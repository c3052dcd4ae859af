#pragma once

// Automation over a range: the lanes of a track copied on their own, each with
// the curve's values at both edges of the range, pasted into one lane, and
// trimmed or glided to the controls' current values.

#include <velmora/engine/editing.h>
#include <velmora/engine/engine.h>
#include <velmora/model/session.h>

#include <vector>

namespace velmora::engine::automation_ops {

// Copies of the track's lanes that pass the filter and hold points, in lane
// order, with positions relative to the range start: the value at the start
// at 0, every point strictly inside, and the value at end - 1 at length - 1.
// Empty for a missing track.
std::vector<model::AutomationLane> copy_lanes(const Session& session, Id track, model::Range range,
                                              editing::LaneFilter filter);

// Brings the enabled lanes of the track (or, with `pan_only`, its pan lanes
// and the pan of its first two channels, creating those lanes) to the
// current values of its controls (a hosted plug-in's as the plug-in holds
// them) over [start, end): a glide ramps from the lane's value at the start
// to the current value at the end; a trim offsets the points inside so that
// they start at the current value. Mute lanes are left alone. Returns the
// lanes changed.
std::size_t trim_glide(model::Track& track, model::Range range, bool glide, bool pan_only);

// Pastes the lane with the most points of the copied list (the last of
// equals) into the track's lane for `target` at `at`, replacing the points of
// [at, at + length); values are carried from the copied parameter's range to
// the target's unless either is a plug-in parameter or they are the same.
// Returns the points written.
std::size_t paste_into_lane(model::Track& track, const model::AutoParam& target,
                            const std::vector<model::AutomationLane>& copied, Samples at, Samples length);

} // namespace velmora::engine::automation_ops
