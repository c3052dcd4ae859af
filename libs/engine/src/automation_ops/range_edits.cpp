// Automation over a range: lanes copied with their edge values, pasted into
// one lane, and trimmed or glided to the controls' current values.

#include "automation_ops/range_edits.h"

#include <velmora/engine/automation_ops.h>
#include <velmora/model/arith.h>

#include <algorithm>

namespace velmora::engine::automation_ops {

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
        // The edges are sampled from the curve, so the copy keeps its shape even when the range
        // starts or ends between points. For [1000, 2000) with one point at 1500, the copy has
        // points at 0, 500 and 999.
        copy.set_point(0, lane.value_at(range.start, 0.0f));
        for (const auto& p : lane.points)
            if (range.start < p.at && p.at < range.end)
                copy.set_point(arith::sat_sub(p.at, range.start), p.value);
        copy.set_point(length - 1, lane.value_at(range.end - 1, 0.0f));
        out.push_back(std::move(copy));
    }
    return out;
}

std::size_t trim_glide(model::Track& track, model::Range range, bool glide, bool pan_only) {
    using Kind = model::AutoParam::Kind;
    std::vector<model::AutoParam> params;
    for (const model::AutomationLane& lane : std::as_const(track).automation) {
        const Kind kind = lane.param.kind();
        if (!lane.enabled || lane.param.is_switch() || (pan_only && kind != Kind::Pan))
            continue;
        params.push_back(lane.param);
    }
    if (pan_only)
        for (std::size_t i = 0; i < std::min<std::size_t>(2, track.mixer.pan.size()); ++i) {
            const auto pan = model::AutoParam::pan(static_cast<std::uint8_t>(i));
            // Adds the pan parameters not collected above; the search keeps one from being handled
            // twice, which in a trim would apply the offset again.
            if (std::find(params.begin(), params.end(), pan) == params.end())
                params.push_back(pan);
        }
    const Samples start = range.start, end = range.end;
    automation_ops::StaticValues current_value;
    for (const model::AutoParam& param : params) {
        const float current = current_value(track, param);
        model::AutomationLane& lane = track.lane_mut(param);
        // These four values must be read before any point changes, since the edits below alter the
        // curve they come from. The value before the range is used only when start is above 0.
        const float before = lane.value_at(start - 1, current);
        const float at_end = lane.value_at(end, current);
        const float at_start = lane.value_at(start, current);
        const float last = lane.value_at(end - 1, current);
        if (glide) {
            // For [1000, 2000) this clears 1000 to 2001, then points are set at 999, 1000, 2000
            // and 2001. The ramp reaches the control's value at 2000 and the lane is back at its
            // old value one sample later.
            lane.points.remove_if([&](const model::AutomationPoint& p) {
                return start <= p.at && p.at < arith::sat_add(end, 2);
            });
            if (start > 0)
                lane.set_point(start - 1, before);
            lane.set_point(start, at_start);
            lane.set_point(end, current);
            lane.set_point(arith::sat_add(end, 1), at_end);
        } else {
            // Pinning the curve on both sides of each edge confines the offset to the range. A
            // lane at -10 at the start with the control at -4 moves by 6 inside, so a point at -12
            // becomes -6, within the parameter's limits.
            if (start > 0)
                lane.set_point(start - 1, before);
            lane.set_point(start, at_start);
            lane.set_point(end - 1, last);
            lane.set_point(end, at_end);
            const model::AutoParam::Range bounds = param.range();
            for (model::AutomationPoint& p : lane.points)
                if (start <= p.at && p.at < end)
                    p.value = std::clamp(p.value + (current - at_start), bounds.lo, bounds.hi);
        }
    }
    return params.size();
}

std::size_t paste_into_lane(model::Track& track, const model::AutoParam& target,
                            const std::vector<model::AutomationLane>& copied, Samples at, Samples length) {
    const model::AutomationLane* source = nullptr;
    for (const model::AutomationLane& lane : copied)
        if (source == nullptr || lane.points.size() >= source->points.size())
            source = &lane;
    if (source == nullptr || source->points.empty())
        return 0;
    using Kind = model::AutoParam::Kind;
    const bool keep =
        source->param == target || source->param.kind() == Kind::Plugin || target.kind() == Kind::Plugin;
    const model::AutoParam::Range from = source->param.range();
    const model::AutoParam::Range to = target.range();
    model::AutomationLane& lane = track.lane_mut(target);
    // The length bounds only what is removed; the source's points are all written, even those past
    // it.
    lane.remove_range(at, arith::sat_add(at, length));
    for (const model::AutomationPoint& p : source->points) {
        // Values keep their relative place between the limits: from a range of 0 to 10 into one of
        // -1 to 1, 5 becomes 0.
        const float v = keep ? p.value : (p.value - from.lo) / (from.hi - from.lo) * (to.hi - to.lo) + to.lo;
        lane.set_point(arith::sat_add(at, p.at), v);
    }
    return source->points.size();
}

} // namespace velmora::engine::automation_ops
