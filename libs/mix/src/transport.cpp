#include <velmora/mix/transport.h>

#include <velmora/model/arith.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace velmora::mix {

namespace {

using model::AutomationMode;
using model::AutoParam;

double saturate_floor(double ticks) {
    if (std::isnan(ticks))
        return 0.0;
    return std::floor(ticks);
}

model::Ticks to_tick(double floored) {
    if (floored >= 9.2233720368547758e18)
        return std::numeric_limits<model::Ticks>::max();
    if (floored <= -9.2233720368547758e18)
        return std::numeric_limits<model::Ticks>::min();
    return static_cast<model::Ticks>(floored);
}

} // namespace

dsp::PluginTransport transport_at(const model::Session& session, model::Samples position, bool playing,
                                  bool recording) {
    const model::TempoMap& map = session.tempo;
    const double rate = static_cast<double>(session.sample_rate);
    const double pos = static_cast<double>(position);

    double ticks = 0.0;
    if (map.tempos.empty()) {
        ticks = pos / (60.0 * rate / 115200.0);
    } else {
        // The segment: the last tempo event that starts at or before the position.
        std::size_t seg = 0;
        for (std::size_t i = 0; i < map.tempos.size(); ++i) {
            const double cached = i < map.cache.size() ? map.cache[i] : 0.0;
            const double start = cached * 60.0 * rate / 960.0;
            if (start <= pos)
                seg = i;
        }
        const double cached = seg < map.cache.size() ? map.cache[seg] : 0.0;
        const double seg_start = cached * 60.0 * rate / 960.0;
        const double seg_tick = seg == 0 ? 0.0 : static_cast<double>(map.tempos[seg].tick);
        const double per_tick = 60.0 * rate / (map.tempos[seg].bpm * 960.0);
        ticks = seg_tick + (pos - seg_start) / per_tick;
    }
    if (!std::isfinite(ticks))
        ticks = 0.0;
    const model::Ticks t = to_tick(saturate_floor(ticks));

    dsp::PluginTransport tr;
    const model::MeterEvent& meter = map.meter_at(t);
    tr.meter_numerator = map.meters.empty() ? 4 : meter.numerator;
    tr.meter_denominator = map.meters.empty() ? 4 : meter.denominator;
    const model::BarsBeats bbt = map.tick_to_bbt(t);
    tr.bar = arith::sat_sub(bbt.bar, 1);
    tr.bar_start = static_cast<double>(map.bar_start_tick(bbt.bar)) / 960.0;
    tr.tempo = 120.0;
    if (!map.tempos.empty()) {
        tr.tempo = map.tempos.front().bpm;
        for (const auto& e : map.tempos)
            if (e.tick <= t)
                tr.tempo = e.bpm;
    }
    tr.position = position;
    tr.seconds = pos / std::max(rate, 1.0);
    tr.quarters = ticks / 960.0;
    tr.playing = playing;
    tr.recording = recording;
    return tr;
}

namespace {

// Reads the insert's parameters for a block into the slot: in the order of
// its cache (sized here), each with its stored value and, when the first
// lane of its id has points, that lane. Beside a state the stored values
// leave out what the state holds; a lane of such a parameter still governs
// it, after the stored ones. Only the first lane of an id counts.
void resolve_params(InstanceSlot& slot, const model::Insert& insert, const model::Track& track,
                    int slot_index) {
    if (slot.held && slot.resolved)
        return;
    // The lanes of this slot's plug-in parameters, by parameter id.
    std::vector<std::size_t>& lanes = slot.lane_scratch;
    lanes.clear();
    if (slot_index >= 0 && slot_index < 256 && track.mixer.automation_mode != AutomationMode::Off) {
        bool any_points = false;
        for (std::size_t i = 0; i < track.automation.size(); ++i) {
            const AutoParam& p = track.automation[i].param;
            if (p.kind() == AutoParam::Kind::Plugin && p.index() == slot_index) {
                lanes.push_back(i);
                any_points = any_points || !track.automation[i].points.empty();
            }
        }
        if (!any_points)
            lanes.clear();
        else
            std::stable_sort(lanes.begin(), lanes.end(), [&](std::size_t a, std::size_t b) {
                return track.automation[a].param.param_id() < track.automation[b].param.param_id();
            });
    }
    const bool hosted = insert.takes_state();
    const auto unstored = [&](std::size_t i) {
        const model::AutomationLane& l = track.automation[lanes[i]];
        return hosted && !l.points.empty() && !insert.params.contains(l.param.param_id()) &&
               (i == 0 || track.automation[lanes[i - 1]].param.param_id() != l.param.param_id());
    };
    std::size_t entries = insert.params.size();
    for (std::size_t i = 0; i < lanes.size(); ++i)
        entries += unstored(i) ? 1 : 0;
    if (slot.param_cache.size() != entries)
        slot.param_cache.assign(entries, std::numeric_limits<float>::quiet_NaN());

    const dsp::PluginInfo& info = slot.instance->info();
    const auto row_of = [&](std::string_view id) {
        const dsp::ParamInfo* row = info.param(id);
        return row == nullptr ? dsp::kNoParamRow : static_cast<std::size_t>(row - info.params.data());
    };
    slot.params.clear();
    slot.automated.clear();
    const auto add = [&](std::string_view id, float stored, const model::AutomationLane* lane) {
        if (lane != nullptr)
            slot.automated.push_back(slot.params.size());
        slot.params.push_back({id, stored, lane, 0, row_of(id)});
    };
    std::size_t lane = 0;
    for (const auto& [name, stored] : insert.params) {
        // Both lists are in byte order of the names: walk them together.
        while (lane < lanes.size() && track.automation[lanes[lane]].param.param_id() < name)
            ++lane;
        const model::AutomationLane* moved = nullptr;
        if (lane < lanes.size()) {
            const model::AutomationLane& l = track.automation[lanes[lane]];
            if (l.param.param_id() == name && !l.points.empty())
                moved = &l;
        }
        add(name, stored, moved);
    }
    for (std::size_t i = 0; i < lanes.size() && slot.params.size() < entries; ++i)
        if (unstored(i)) {
            const model::AutomationLane& l = track.automation[lanes[i]];
            add(l.param.param_id(), 0.0f, &l);
        }
    slot.resolved = true;
    slot.lanes_still = lanes.empty();
}

float value_at(SlotParam& p, model::Samples position) {
    return p.lane != nullptr ? p.lane->value_at(position, p.stored, p.cursor) : p.stored;
}

bool same_bits(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// Hands the instance, in one call, the values at `position` that differ from
// those it was last given: of every parameter, or of the automated ones
// alone when the others were handed over in this block already. The values
// are kept whatever the instance answers.
void send_params(InstanceSlot& slot, model::Samples position, bool every) {
    // In a held slot a value no lane moves stays what was handed over.
    every = every && !(slot.held && slot.primed);
    std::vector<dsp::ParamValue>& changed = slot.changed;
    changed.clear();
    const auto take = [&](std::size_t k) {
        SlotParam& p = slot.params[k];
        const float value = value_at(p, position);
        if (!same_bits(value, slot.param_cache[k])) {
            changed.push_back({p.id, p.row, value});
            slot.param_cache[k] = value;
        }
    };
    if (every) {
        for (std::size_t k = 0; k < slot.params.size(); ++k)
            take(k);
    } else {
        for (std::size_t k : slot.automated)
            take(k);
    }
    if (!changed.empty())
        slot.instance->set_params(changed);
    if (!slot.primed) {
        // The first values must hold from the first sample: a processor that
        // smooths its parameters would otherwise glide from its defaults.
        slot.instance->reset();
        slot.primed = true;
    }
}

} // namespace

void sync_params(InstanceSlot& slot, const model::Insert& insert, const model::Track& track, int slot_index,
                 model::Samples position) {
    if (!slot.instance)
        return;
    resolve_params(slot, insert, track, slot_index);
    send_params(slot, position, true);
}

namespace {

// Does any lane of the slot's parameters with points move between `from`
// and `to`? A lane holds still before its first point, after its last and
// between two points of the same value.
bool params_move(const model::Track& track, int slot_index, model::Samples from, model::Samples to) {
    if (slot_index < 0 || slot_index >= 256 || track.mixer.automation_mode == AutomationMode::Off)
        return false;
    for (const model::AutomationLane& lane : track.automation) {
        const AutoParam& p = lane.param;
        if (p.kind() != AutoParam::Kind::Plugin || p.index() != slot_index || lane.points.empty())
            continue;
        const auto next =
            std::upper_bound(lane.points.begin(), lane.points.end(), from,
                             [](model::Samples t, const model::AutomationPoint& q) { return t < q.at; });
        if (next == lane.points.end() || next == lane.points.begin()) {
            if (next != lane.points.end() && next->at <= to)
                return true;
            continue;
        }
        if (next->at <= to || !same_bits((next - 1)->value, next->value))
            return true;
    }
    return false;
}

// Hands an instance that takes timed changes the values of the parameters
// that change at each multiple of kParamStep after `grid` up to `last`, at
// their frames of the call that starts at `position`. False, with nothing
// handed over, when the instance takes none or has too little room for them.
bool process_timed(InstanceSlot& slot, model::Samples position, model::Samples grid, model::Samples last) {
    const std::size_t room = slot.instance->timed_param_room();
    if (room == 0)
        return false;
    std::vector<TimedParam>& changes = slot.timed_scratch;
    std::vector<float>& held = slot.timed_cache;
    changes.clear();
    held = slot.param_cache;
    for (model::Samples at = arith::sat_add(grid, kParamStep); at > grid && at <= last;
         at = arith::sat_add(at, kParamStep)) {
        const auto offset = static_cast<std::uint32_t>(at - position);
        for (std::size_t k : slot.automated) {
            SlotParam& p = slot.params[k];
            const float value = value_at(p, at);
            if (!same_bits(value, held[k])) {
                changes.push_back({offset, p.id, value});
                held[k] = value;
            }
        }
        if (changes.size() > room)
            return false;
    }
    for (const TimedParam& c : changes)
        slot.instance->param_at(c.offset, c.id, c.value);
    // Whatever the calls answered, as for values sent at a call's start.
    slot.param_cache.swap(held);
    return true;
}

} // namespace

void process_insert(InstanceSlot& slot, const model::Insert& insert, const model::Track& track,
                    int slot_index, const model::Session& session, model::Samples position,
                    std::size_t frames, std::vector<std::vector<float>>& buffers,
                    std::vector<std::span<float>>& views, const dsp::PluginTransport& transport) {
    if (!slot.instance)
        return;
    const model::Samples last =
        frames == 0 ? position : arith::sat_add(position, static_cast<model::Samples>(frames) - 1);
    const model::Samples grid = arith::floor_div(position, kParamStep) * kParamStep;
    const auto whole_block = [&] {
        slot.instance->set_transport(transport);
        views.clear();
        for (auto& b : buffers)
            views.emplace_back(b);
        slot.instance->process(views, frames);
    };
    resolve_params(slot, insert, track, slot_index);
    if (frames == 0 || (slot.held && slot.lanes_still) || !params_move(track, slot_index, grid, last)) {
        send_params(slot, position, true);
        whole_block();
        return;
    }
    send_params(slot, grid, true);
    if (process_timed(slot, position, grid, last)) {
        whole_block();
        return;
    }
    std::size_t first = 0;
    while (first < frames) {
        const model::Samples at = arith::sat_add(position, static_cast<model::Samples>(first));
        const model::Samples eval = arith::floor_div(at, kParamStep) * kParamStep;
        const model::Samples next = arith::sat_add(eval, kParamStep);
        std::size_t end = frames;
        if (next > at)
            end = std::min<std::size_t>(frames, first + static_cast<std::size_t>(next - at));
        // The other values went to the instance at the block's start.
        send_params(slot, eval, false);
        slot.instance->set_transport(
            first == 0 ? transport : transport_at(session, at, transport.playing, transport.recording));
        views.clear();
        for (auto& b : buffers)
            views.emplace_back(b.data() + std::min(first, b.size()), b.size() - std::min(first, b.size()));
        slot.instance->process(views, end - first);
        first = end;
    }
}

float send_level_at(const model::Track& track, std::size_t send, float static_db, model::Samples position) {
    if (track.mixer.automation_mode == AutomationMode::Off || send > 255)
        return static_db;
    const model::AutomationLane* lane =
        model::find_lane(track.automation, AutoParam::send_level(static_cast<std::uint8_t>(send)));
    if (lane == nullptr || lane->points.empty())
        return static_db;
    const float v = lane->value_at(position, static_db);
    if (std::isnan(v))
        return v;
    return std::clamp(v, -144.0f, 12.0f);
}

float pan_at(const model::Track& track, std::size_t channel, model::Samples position) {
    const float fallback = channel == 0 ? 0.0f : 1.0f;
    const float stored = channel < track.mixer.pan.size() ? track.mixer.pan[channel] : fallback;
    if (track.mixer.automation_mode == AutomationMode::Off || channel > 255)
        return stored;
    const model::AutomationLane* lane =
        model::find_lane(track.automation, AutoParam::pan(static_cast<std::uint8_t>(channel)));
    if (lane == nullptr || lane->points.empty())
        return stored;
    return lane->value_at(position, stored);
}

} // namespace velmora::mix
