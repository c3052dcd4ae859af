#pragma once

// Session operations behind the automation commands: points and ranges in a
// track's lanes, thinning, static values written as automation, conversions
// between volume automation and clip gain, and the trim lane. Nothing here
// reads JSON parameters; operations change the session in place.

#include <velmora/model/session.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora::engine::automation_ops {

using model::AutoParam;
using model::Id;
using model::Samples;
using model::Session;
using model::Track;

// The values a track's controls have without automation. A hosted plug-in's
// parameter that its slot does not store is the value the plug-in holds once
// given the slot's state (or its own default without one): it is read from an
// instance made from the slot, once per slot for the reader's life, so one
// reader serves one command over tracks that it does not change meanwhile.
// Where no instance can be made, the parameter's default when the plug-in is
// described, else 0.
class StaticValues {
public:
    float operator()(const Track& track, const AutoParam& param);

private:
    struct Slot {
        Id track = 0;
        std::size_t index = 0;
        std::optional<std::map<std::string, float>> values;
    };
    std::vector<Slot> hosted_;
};

// The value the strip has for `param` without automation, read once.
float current_param_value(const Track& track, const AutoParam& param);

// Removes the points strictly between `from` and `at` (when given), then sets (at, value).
void set_point(Track& track, const AutoParam& param, Samples at, std::optional<Samples> from, float value);
// Writes `value` over [start, end] with the strip's static value as the default.
void write_range(Track& track, const AutoParam& param, Samples start, Samples end, float value);
// Removes the points with start <= at < end (every point when start == end)
// from the lanes of `param`, or from every lane; returns how many went.
std::size_t clear(Track& track, const std::optional<AutoParam>& param, Samples start, Samples end);
// Thins every lane of the listed tracks that the session holds; points removed.
std::size_t thin_lanes(Session& session, const std::vector<Id>& tracks, float tolerance);

// The parameters a write to all enabled lanes covers: volume, pan 0, mute and
// every lane's parameter, sorted and without repeats.
std::vector<AutoParam> write_to_all_params(const Track& track);
// Writes each parameter's static value over [start, end].
void write_static_values(Track& track, const std::vector<AutoParam>& params, Samples start, Samples end);

// Moves the volume automation of [start, end) into the gain envelopes of the
// clips under it. A track none of whose clips overlap the range keeps its lane.
void volume_to_clip_gain(Track& track, Samples start, Samples end);
// Moves the clip gain of every clip touching [start, end) into volume automation.
void clip_gain_to_volume(Track& track, Samples start, Samples end);
// Copies the volume automation (or the fader level) into the send-level lane of `slot`.
void copy_to_send(Track& track, std::uint8_t slot);

// ---------------------------------------------------------------- trim

// The trim lane: plug-in parameter "trim" of slot 255, beyond the insert slots.
AutoParam trim_param();
// Removes every trim lane; whether the lane list became shorter.
bool remove_trim_lanes(Track& track);

} // namespace velmora::engine::automation_ops
