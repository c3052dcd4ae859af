// Automation lanes edited by command: points, ranges, thinning, static values,
// the conversions between volume automation and clip gain, and the trim lane.

#include <velmora/engine/automation_ops.h>

#include <velmora/engine/track_ops.h>
#include <velmora/mix/hosted_values.h>
#include <velmora/model/arith.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmora::engine::automation_ops {
namespace {

using Kind = AutoParam::Kind;

constexpr float kSilentDb = -144.0f;
// The trim lane is keyed as a plug-in parameter at this slot index, so it needs no parameter kind
// of its own.
constexpr std::uint8_t kTrimSlot = 255;

// A copy of the track's volume lane when it has points.
std::optional<model::AutomationLane> volume_points(const Track& track) {
    const model::AutomationLane* lane = model::find_lane(track.automation, AutoParam::volume());
    if (lane == nullptr || lane->points.empty())
        return std::nullopt;
    // A copy, because callers change the track's lanes while still reading the old curve:
    // volume_to_clip_gain evaluates it after removing points from the lane.
    return *lane;
}

// Sorted by position, keeping of several points at one position the last one added.
std::vector<model::GainPoint> last_per_position(std::vector<model::GainPoint> points) {
    // The sort must be stable: points at one position stay in the order they were added, which
    // lets the loop below keep the last. Of {10, -3} and {10, -1}, added in that order, -1
    // remains.
    std::stable_sort(points.begin(), points.end(),
                     [](const model::GainPoint& a, const model::GainPoint& b) { return a.at < b.at; });
    std::vector<model::GainPoint> kept;
    for (const model::GainPoint& p : points) {
        if (!kept.empty() && kept.back().at == p.at)
            kept.back() = p;
        else
            kept.push_back(p);
    }
    return kept;
}

// Orders by kind, then index, then parameter id, which brings equal parameters together for
// std::unique in write_to_all_params.
bool param_less(const AutoParam& a, const AutoParam& b) {
    if (a.kind() != b.kind())
        return a.kind() < b.kind();
    if (a.index() != b.index())
        return a.index() < b.index();
    return a.param_id() < b.param_id();
}

} // namespace

float StaticValues::operator()(const Track& track, const AutoParam& param) {
    const model::Mixer& m = track.mixer;
    const std::size_t n = param.index();
    // Null both for an index past the sends and for an empty slot; the send cases below then give
    // silence, centre and unmuted.
    const model::SendSlot* send = n < m.sends.size() && m.sends[n] ? &*m.sends[n] : nullptr;
    switch (param.kind()) {
    case Kind::Volume:
        return m.volume_db;
    case Kind::Pan:
        return n < m.pan.size() ? m.pan[n] : 0.0f;
    case Kind::Mute:
        return m.mute ? 1.0f : 0.0f;
    case Kind::SendLevel:
        return send != nullptr ? send->level_db : kSilentDb;
    case Kind::SendPan:
        return send != nullptr ? send->pan : 0.0f;
    case Kind::SendMute:
        return send != nullptr && send->mute ? 1.0f : 0.0f;
    case Kind::Plugin: {
        if (n >= m.inserts.size() || !m.inserts[n])
            return 0.0f;
        const model::Insert& insert = *m.inserts[n];
        const std::string& id = param.param_id();
        auto found = insert.params.find(id);
        if (found != insert.params.end())
            return found->second;
        // A built-in stores every value it plays; a hosted slot's state holds
        // the ones it leaves out.
        if (!insert.takes_state())
            return 0.0f;
        // A hosted slot's values are fetched once per track and insert index and kept as long as
        // this object lives. Sharing one object over a loop saves repeated fetches, but it does
        // not see changes made to the plug-in in between.
        auto slot = std::find_if(hosted_.begin(), hosted_.end(),
                                 [&](const Slot& s) { return s.track == track.id && s.index == n; });
        // The slot is stored even when no values came back, so a failed fetch is not tried again
        // for each parameter.
        if (slot == hosted_.end())
            slot = hosted_.insert(hosted_.end(), Slot{track.id, n, mix::hosted_param_values(insert)});
        if (slot->values) {
            auto held = slot->values->find(id);
            return held != slot->values->end() ? held->second : 0.0f;
        }
        // With no values from the plug-in, the default in its description is used, and 0 if the
        // plug-in or parameter is unknown or the default is not finite.
        const dsp::PluginInfo* info = track_ops::find_plugin(insert.plugin);
        const dsp::ParamInfo* described = info != nullptr ? info->param(id) : nullptr;
        return described != nullptr && std::isfinite(described->default_value) ? described->default_value
                                                                               : 0.0f;
    }
    }
    return 0.0f;
}

float current_param_value(const Track& track, const AutoParam& param) {
    // A fresh StaticValues each time, so nothing is kept between calls. Loops over many parameters
    // should hold one object, as write_static_values does.
    return StaticValues{}(track, param);
}

void set_point(Track& track, const AutoParam& param, Samples at, std::optional<Samples> from, float value) {
    model::AutomationLane& lane = track.lane_mut(param);
    // Both ends are excluded: with from 100 and at 500, points at 101 to 499 go and the one at 100
    // stays. With no from, or one not before at, nothing is removed.
    if (from && *from < at)
        lane.points.remove_if([&](const model::AutomationPoint& p) { return p.at > *from && p.at < at; });
    lane.set_point(at, value);
}

void write_range(Track& track, const AutoParam& param, Samples start, Samples end, float value) {
    const float fallback = current_param_value(track, param);
    track.lane_mut(param).write_range(start, end, value, fallback);
}

// Without a parameter, all of the track's lanes are cleared. Equal start and end mean the whole
// lane, not an empty range.
std::size_t clear(Track& track, const std::optional<AutoParam>& param, Samples start, Samples end) {
    std::size_t removed = 0;
    for (std::size_t i = 0; i < std::as_const(track.automation).size(); ++i) {
        const model::AutomationLane& read = std::as_const(track.automation)[i];
        if ((param && read.param != *param) || read.points.empty())
            continue;
        model::AutomationLane& lane = track.automation[i];
        if (start == end) {
            removed += lane.points.size();
            lane.points.clear();
        } else {
            removed += lane.remove_range(start, end);
        }
    }
    return removed;
}

std::size_t thin_lanes(Session& session, const std::vector<Id>& tracks, float tolerance) {
    std::size_t removed = 0;
    for (Id id : tracks) {
        if (std::as_const(session).find_track(id) == nullptr)
            continue;
        const Track& read = *std::as_const(session).find_track(id);
        for (std::size_t i = 0; i < read.automation.size(); ++i) {
            // Thinning works on a copy, which is stored back only if it lost points, so a lane
            // with nothing to thin is not written.
            model::AutomationLane thinned = read.automation[i];
            const std::size_t gone = thinned.thin(tolerance);
            if (gone == 0)
                continue;
            removed += gone;
            session.find_track(id)->automation[i] = std::move(thinned);
        }
    }
    return removed;
}

std::vector<AutoParam> write_to_all_params(const Track& track) {
    // Volume, the first pan and mute are included even when the track has no lanes for them; the
    // duplicates this can make are erased below.
    std::vector<AutoParam> params{AutoParam::volume(), AutoParam::pan(0), AutoParam::mute()};
    for (const model::AutomationLane& lane : track.automation)
        params.push_back(lane.param);
    std::stable_sort(params.begin(), params.end(), param_less);
    params.erase(std::unique(params.begin(), params.end()), params.end());
    return params;
}

void write_static_values(Track& track, const std::vector<AutoParam>& params, Samples start, Samples end) {
    StaticValues current;
    for (const AutoParam& param : params) {
        const float x = current(track, param);
        // The control's value is passed as both the value to write and the fallback.
        track.lane_mut(param).write_range(start, end, x, x);
    }
}

// Moves the difference between the volume curve and the fader into the clips' gain envelopes, then
// sets the lane to the fader level over the range. With the fader at -6 and the curve at -10, the
// envelope gains -4 and the lane reads -6, so the sum stays -10.
void volume_to_clip_gain(Track& track, Samples start, Samples end) {
    const std::optional<model::AutomationLane> volume = volume_points(track);
    model::Playlist* playlist = track.active();
    if (!volume || playlist == nullptr)
        return;
    const float level = track.mixer.volume_db;
    auto F = [&](Samples p) { return volume->value_at(p, level); };

    bool converted = false;
    bool all_inside = true;
    for (std::size_t i = 0; i < std::as_const(playlist->clips).size(); ++i) {
        const model::Clip& read = std::as_const(playlist->clips)[i];
        const Samples cs = read.start;
        const Samples ce = arith::sat_add(read.start, read.length);
        // Any clip reaching outside the range counts, even one that does not touch it, since it
        // may still need the lane's values there.
        if (cs < start || ce > end)
            all_inside = false;
        if (!(cs < end && ce > start))
            continue;
        const Samples a = std::max(cs, start);
        const Samples b = std::min(ce, end);
        if (a >= b)
            continue;
        const model::Clip old = read;
        auto G = [&](Samples r) { return old.envelope_db_at(r); };
        // Envelope points count from the clip's start, lane points from the session's. For a clip
        // over [1000, 5000) and a range of [2000, 3000), ra is 1000 and rb is 2000, and the edge
        // points below fall at 999, 1000, 1999 and 2000.
        const Samples ra = a - cs;
        const Samples rb = b - cs;
        std::vector<model::GainPoint> env;
        for (const model::GainPoint& p : old.gain_env)
            if (p.at < ra - 1 || (b < ce && p.at > rb))
                env.push_back(p);
        // Pins the old gain on the sample before the range, so the change begins at ra and does
        // not ramp in from an earlier point.
        if (ra >= 1)
            env.push_back({ra - 1, G(ra - 1)});
        env.push_back({ra, G(ra) + (F(a) - level)});
        for (const model::AutomationPoint& p : volume->points)
            if (p.at > a && p.at < b)
                env.push_back({p.at - cs, G(p.at - cs) + (p.value - level)});
        // The clip's own points inside the range are shifted by the curve too. One that shares a
        // position with a lane point replaces it in last_per_position.
        for (const model::GainPoint& p : old.gain_env)
            if (p.at > ra && p.at < rb)
                env.push_back({p.at, G(p.at) + (F(cs + p.at) - level)});
        if (a < b - 1)
            env.push_back({b - 1 - cs, G(b - 1 - cs) + (F(b - 1) - level)});
        // The old gain resumes on the first sample after the range; a clip ending within the range
        // has none.
        if (b < ce)
            env.push_back({rb, G(rb)});
        playlist->clips[i].gain_env = last_per_position(std::move(env));
        converted = true;
    }
    // With no clip converted nothing carries the difference: the lane stays.
    if (!converted)
        return;

    // If no clip and no volume point lies outside the range, removing the points is enough: the
    // lane is then empty and the fader level holds.
    const bool points_inside =
        std::all_of(volume->points.begin(), volume->points.end(),
                    [&](const model::AutomationPoint& p) { return p.at >= start && p.at < end; });
    model::AutomationLane& lane = track.lane_mut(AutoParam::volume());
    lane.remove_range(start, end);
    if (all_inside && points_inside)
        return;
    // Otherwise the lane is pinned at the fader level from start to end - 1, with the old curve's
    // values on the samples just outside, so that the curve beyond the range keeps its shape. F
    // still reads the copy made before the removal.
    if (start >= 1)
        lane.set_point(start - 1, F(start - 1));
    lane.set_point(start, level);
    if (start < end - 1)
        lane.set_point(end - 1, level);
    lane.set_point(end, F(end));
}

// Folds each clip's gain and envelope into the volume lane and resets them on the clip. A clip
// that only partly overlaps the range is converted over its whole length.
void clip_gain_to_volume(Track& track, Samples start, Samples end) {
    const std::optional<model::AutomationLane> volume = volume_points(track);
    const float level = track.mixer.volume_db;
    auto V = [&](Samples p) { return volume ? volume->value_at(p, level) : level; };
    std::vector<model::AutomationPoint> guards;
    std::vector<model::AutomationPoint> converted;
    if (model::Playlist* playlist = track.active()) {
        for (std::size_t i = 0; i < std::as_const(playlist->clips).size(); ++i) {
            const model::Clip& read = std::as_const(playlist->clips)[i];
            const Samples cs = read.start;
            const Samples ce = arith::sat_add(read.start, read.length);
            if (!(cs < end && ce > start))
                continue;
            // Guards hold the old volume on the samples next to the clip, so its gain does not
            // spread past its edges.
            if (cs > 0)
                guards.push_back({cs - 1, V(cs - 1)});
            guards.push_back({ce, V(ce)});
            std::vector<Samples> positions{cs, ce - 1};
            for (const model::GainPoint& p : read.gain_env) {
                const Samples q = arith::sat_add(cs, p.at);
                if (q > cs && q < ce - 1)
                    positions.push_back(q);
            }
            if (volume)
                for (const model::AutomationPoint& p : volume->points)
                    if (p.at > cs && p.at < ce - 1)
                        positions.push_back(p.at);
            // With volume at -6, clip gain 2 and envelope -1, the lane gets -5. This must be read
            // before the clip is reset below.
            for (Samples q : positions)
                converted.push_back({q, (V(q) + read.gain_db) + read.envelope_db_at(q - cs)});
            model::Clip& clip = playlist->clips[i];
            clip.gain_db = 0.0f;
            clip.gain_env.clear();
        }
    }
    model::AutomationLane& lane = track.lane_mut(AutoParam::volume());
    // Guards go in before the converted points because clips can adjoin. For clips over [0, 1000)
    // and [1000, 2000), the first one's guard at 1000 and the second one's at 999 must give way to
    // the other clip's converted values.
    for (const auto& p : guards)
        lane.set_point(p.at, p.value);
    for (const auto& p : converted)
        lane.set_point(p.at, p.value);
}

void copy_to_send(Track& track, std::uint8_t slot) {
    const std::optional<model::AutomationLane> volume = volume_points(track);
    const float level = track.mixer.volume_db;
    model::AutomationLane& lane = track.lane_mut(AutoParam::send_level(slot));
    // Without volume automation, a single point at 0 carries the fader level.
    if (!volume) {
        lane.set_point(0, level);
        return;
    }
    // Only the volume lane's positions are written; points the send lane has elsewhere stay.
    for (const model::AutomationPoint& p : volume->points)
        lane.set_point(p.at, p.value);
}

AutoParam trim_param() {
    return AutoParam::plugin(kTrimSlot, "trim");
}

// Returns whether the track had a trim lane.
bool remove_trim_lanes(Track& track) {
    const AutoParam trim = trim_param();
    return track.automation.remove_if([&](const model::AutomationLane& lane) { return lane.param == trim; }) >
           0;
}

} // namespace velmora::engine::automation_ops
