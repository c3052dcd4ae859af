#pragma once

// Automation lanes: breakpoints over time for one mixer or plug-in parameter.

#include <velmora/model/cow.h>
#include <velmora/model/ids.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::model {

// How a strip plays and records its automation.
enum class AutomationMode : std::uint8_t { Off, Read, Touch, Latch, TouchLatch, Write, Trim };

// "off", "read", ... "touch/latch", "write", "trim".
std::string_view automation_mode_label(AutomationMode mode);
// The variant name of the session file ("TouchLatch").
std::string_view automation_mode_stored_name(AutomationMode mode);
// Accepts, in any ASCII case, the label, the label with "/" written "_", or
// the stored name; surrounding white space is not removed.
std::optional<AutomationMode> parse_automation_mode(std::string_view text);

// The parameter a lane drives.
class AutoParam {
public:
    // Declaration order is the order of the session file's variant list.
    enum class Kind : std::uint8_t { Volume, Pan, Mute, SendLevel, SendPan, SendMute, Plugin };

    struct Range {
        float lo;
        float hi;
    };

    AutoParam() = default;
    static AutoParam volume() { return AutoParam(Kind::Volume, 0, {}); }
    static AutoParam pan(std::uint8_t channel) { return AutoParam(Kind::Pan, channel, {}); }
    static AutoParam mute() { return AutoParam(Kind::Mute, 0, {}); }
    static AutoParam send_level(std::uint8_t send) { return AutoParam(Kind::SendLevel, send, {}); }
    static AutoParam send_pan(std::uint8_t send) { return AutoParam(Kind::SendPan, send, {}); }
    static AutoParam send_mute(std::uint8_t send) { return AutoParam(Kind::SendMute, send, {}); }
    static AutoParam plugin(std::uint8_t slot, std::string param_id) {
        return AutoParam(Kind::Plugin, slot, std::move(param_id));
    }

    Kind kind() const { return kind_; }
    // The pan channel, send slot or insert slot; 0 for volume and mute.
    std::uint8_t index() const { return index_; }
    // The plug-in parameter id; empty for every other kind.
    const std::string& param_id() const { return param_; }

    // Mute lanes hold each value until the next point and are never thinned.
    bool is_switch() const { return kind_ == Kind::Mute || kind_ == Kind::SendMute; }
    // The range that point values are clamped to.
    Range range() const;

    // "volume", "pan 2", "send B level", "insert A cutoff".
    std::string label() const;
    // "vol", "pan2", "send_b_level", "plugin:a:Cutoff" and the like.
    static std::optional<AutoParam> parse(std::string_view text);

    // The variant name of the session file ("SendLevel").
    static std::string_view stored_name(Kind kind);

    friend bool operator==(const AutoParam&, const AutoParam&) = default;

private:
    AutoParam(Kind kind, std::uint8_t index, std::string param)
        : kind_(kind), index_(index), param_(std::move(param)) {}

    Kind kind_ = Kind::Volume;
    std::uint8_t index_ = 0;
    std::string param_;
};

struct AutomationPoint {
    Samples at = 0;
    float value = 0.0f;

    friend bool operator==(const AutomationPoint&, const AutomationPoint&) = default;
};

// Points are kept sorted by `at`, one point per position, by the operations below.
struct AutomationLane {
    AutoParam param;
    // By position. Shared between copies of the lane as the session's lists
    // are (cow.h), so that a change copies the points it touches, not the lane.
    CowVec<AutomationPoint> points;
    // A lane read without this key is disabled; lanes made by lane_mut are enabled.
    bool enabled = false;

    // Clamps the value to the parameter's range (not-a-number stores 0) and
    // replaces the point at `at` or inserts a new one.
    void set_point(Samples at, float value);
    // The value at `position`; `fallback` when the lane has no points.
    float value_at(Samples position, float fallback) const;
    // value_at for readings whose positions mostly move forward: `cursor`
    // (0 to start with) keeps the place of the last reading among the points,
    // so that the next one need not search them.
    float value_at(Samples position, float fallback, std::size_t& cursor) const;
    // Removes the points with start <= at < end; returns how many went.
    std::size_t remove_range(Samples start, Samples end);
    // Holds `value` from start to end inclusive, keeping the lane's earlier
    // values on both sides with one-sample ramps.
    void write_range(Samples start, Samples end, float value, float fallback);
    // Removes points that lie within `tolerance` of the line through the
    // points kept around them; returns how many went.
    std::size_t thin(float tolerance);

    friend bool operator==(const AutomationLane&, const AutomationLane&) = default;
};

// The first lane of `lanes` that drives `param`. `lanes` is any list of lanes:
// a plain vector, or a track's copy-on-write list (only the lane handed out
// for writing is copied).
template <class Lanes> const AutomationLane* find_lane(const Lanes& lanes, const AutoParam& param) {
    for (const AutomationLane& lane : lanes)
        if (lane.param == param)
            return &lane;
    return nullptr;
}
template <class Lanes> AutomationLane* find_lane(Lanes& lanes, const AutoParam& param) {
    const Lanes& read = lanes;
    for (std::size_t i = 0; i < read.size(); ++i)
        if (read[i].param == param)
            return &lanes[i];
    return nullptr;
}
// That lane, or a new enabled lane without points appended for it.
template <class Lanes> AutomationLane& lane_mut(Lanes& lanes, const AutoParam& param) {
    if (AutomationLane* lane = find_lane(lanes, param))
        return *lane;
    lanes.push_back(AutomationLane{param, {}, true});
    return lanes.back();
}

} // namespace velmora::model
