#include <velmora/engine/events.h>

#include <velmora/model/arith.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora::engine::events {
namespace {

using model::TempoEvent;
using model::TempoMap;

auto first_at_or_after(const TempoMap& map, Ticks tick) {
    return std::lower_bound(map.tempos.begin(), map.tempos.end(), tick,
                            [](const TempoEvent& e, Ticks t) { return e.tick < t; });
}

// Puts an event in order, replacing one at the same tick; the cache is left to the caller.
void put_tempo(TempoMap& map, Ticks tick, double bpm) {
    auto it = std::lower_bound(map.tempos.begin(), map.tempos.end(), tick,
                               [](const TempoEvent& e, Ticks t) { return e.tick < t; });
    if (it != map.tempos.end() && it->tick == tick)
        it->bpm = bpm;
    else
        map.tempos.insert(it, TempoEvent{tick, bpm});
}

} // namespace

double tempo_at(const TempoMap& map, Ticks tick) {
    if (map.tempos.empty())
        return 120.0;
    auto it = std::upper_bound(map.tempos.begin(), map.tempos.end(), tick,
                               [](Ticks t, const TempoEvent& e) { return t < e.tick; });
    return it == map.tempos.begin() ? map.tempos.front().bpm : std::prev(it)->bpm;
}

bool has_tempo_at(const TempoMap& map, Ticks tick) {
    auto it = first_at_or_after(map, tick);
    return it != map.tempos.end() && it->tick == tick;
}

std::size_t remove_tempos_between(TempoMap& map, Ticks from, Ticks to) {
    const std::size_t removed = static_cast<std::size_t>(
        std::erase_if(map.tempos, [&](const TempoEvent& e) { return e.tick > from && e.tick < to; }));
    if (removed != 0)
        map.rebuild_cache();
    return removed;
}

Result<void, model::ValueError> make_tempo_constant(TempoMap& map, Ticks from, Ticks to, double bpm) {
    if (from >= to)
        return map.set_tempo(from, bpm);
    const double kept = tempo_at(map, to);
    const bool event_at_end = has_tempo_at(map, to);
    if (auto set = map.set_tempo(from, bpm); !set)
        return set;
    remove_tempos_between(map, from, to);
    if (!event_at_end)
        return map.set_tempo(to, kept);
    return {};
}

std::uint64_t curve_event_count(Ticks from, Ticks to, Ticks step) {
    if (to <= from)
        return 0;
    const auto span = static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from);
    const auto s = static_cast<std::uint64_t>(std::max<Ticks>(step, 1));
    return (span + s - 1) / s;
}

double curve_shape(CurveKind kind, double x, double curvature) {
    switch (kind) {
    case CurveKind::Linear:
        return x;
    case CurveKind::Power: {
        const double k = std::isfinite(curvature) ? std::clamp(curvature, -1.0, 1.0) : 0.5;
        return std::pow(x, std::pow(2.0, 2.0 * k));
    }
    case CurveKind::SCurve:
        return 0.5 - 0.5 * std::cos(std::numbers::pi * x);
    }
    return x;
}

// The events are checked first and then written in one pass with a single
// rebuild of the time cache: writing them one by one through set_tempo would
// rebuild the whole cache per event, which grows with the square of the map.
Result<std::size_t, model::ValueError> write_tempo_curve(TempoMap& map, const TempoCurve& curve) {
    const Ticks d = curve.from;
    const Ticks t = curve.to;
    const Ticks step = std::max<Ticks>(curve.step, 1);
    const double restore = tempo_at(map, t);
    const bool event_at_end = has_tempo_at(map, t);

    const auto count = static_cast<std::size_t>(curve_event_count(d, t, step));
    std::vector<TempoEvent> written;
    written.reserve(count);
    std::size_t events = 0;
    const double span = static_cast<double>(arith::sat_sub(t, d));
    for (Ticks u = 0; arith::sat_add(d, u) < t; u = arith::sat_add(u, step)) {
        const double x = static_cast<double>(u) / span;
        const double bpm =
            curve.start_bpm + curve_shape(curve.kind, x, curve.curvature) * (curve.end_bpm - curve.start_bpm);
        if (!model::is_valid_tempo(bpm))
            return err(model::ValueError::invalid_tempo(bpm));
        ++events;
        // Ticks before the session start all land on tick 0, the last one winning.
        const Ticks at = std::max<Ticks>(arith::sat_add(d, u), 0);
        if (!written.empty() && written.back().tick == at)
            written.back().bpm = bpm;
        else
            written.push_back(TempoEvent{at, bpm});
    }
    if (!event_at_end && !model::is_valid_tempo(restore))
        return err(model::ValueError::invalid_tempo(restore));

    std::erase_if(map.tempos, [&](const TempoEvent& e) { return e.tick > d && e.tick < t; });
    // All written ticks lie in [d, t): put the first (which may replace an
    // event at d), then splice the rest in before the events from t on.
    if (!written.empty()) {
        put_tempo(map, written.front().tick, written.front().bpm);
        auto at = first_at_or_after(map, arith::sat_add(written.front().tick, 1));
        map.tempos.insert(at, written.begin() + 1, written.end());
    }
    if (!event_at_end)
        put_tempo(map, std::max<Ticks>(t, 0), restore);
    map.rebuild_cache();
    return events;
}

} // namespace velmora::engine::events
