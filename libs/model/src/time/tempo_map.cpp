/*
 * Converts between ticks, samples and bar/beat positions for a timeline whose tempo and meter
 * change along the way. Tempo events drive the tick and sample conversions, and meter events drive
 * the bar counting; the two lists are independent. The cache runs parallel to the tempo list and
 * holds the time elapsed up to each event, so a conversion needs one binary search and one linear
 * step. Both lists must be sorted by tick, and the cache must be rebuilt after each change to the
 * tempos. The setters here do so; after direct editing, normalize() restores both.
 */
#include <velmora/model/tempo_map.h>

#include <velmora/model/arith.h>

#include <algorithm>
#include <cmath>
#include <span>

namespace velmora::model {

using arith::ceil_div;
using arith::floor_div;
using arith::floor_mod;
using arith::round_i64;
using arith::sat_add;
using arith::sat_mul;
using arith::sat_sub;

namespace {

const MeterEvent kDefaultMeter{};

// A map whose meters were all removed by direct editing still reads as 4/4.
std::span<const MeterEvent> meters_of(const TempoMapData& m) {
    if (m.meters.empty())
        return {&kDefaultMeter, 1};
    return m.meters;
}

// The stretch of the tempo list that governs a position.
struct Segment {
    Ticks start_tick = 0; // the first event counts as lying at tick 0
    double bpm = 120.0;
    // Elapsed time before the segment as a sum of ticks / bpm, which is minutes times 960. One 4/4
    // bar of 3840 ticks at 120 BPM gives 32. No sample rate is involved, so one cache serves every
    // rate.
    double minutes_x960 = 0.0;
};

Segment segment(const TempoMap& m, std::size_t i) {
    if (m.tempos.empty())
        return {};
    // A cache shorter than the tempo list, as direct editing can leave it, reads as 0 here, not
    // past its end.
    return {i == 0 ? 0 : m.tempos[i].tick, m.tempos[i].bpm, i < m.cache.size() ? m.cache[i] : 0.0};
}

// Keeps a list sorted by tick with one event per tick: replaces the event at `e.tick` or inserts `e`.
template <class Event> void put_event(std::vector<Event>& list, const Event& e) {
    // The list must already be sorted, or the binary search finds the wrong place.
    auto it = std::lower_bound(list.begin(), list.end(), e.tick,
                               [](const Event& a, Ticks t) { return a.tick < t; });
    if (it != list.end() && it->tick == e.tick)
        *it = e;
    else
        list.insert(it, e);
}

template <class Event> void sort_and_dedupe(std::vector<Event>& list) {
    // The stable sort keeps events on the same tick in their original order, so the first of them
    // survives.
    std::stable_sort(list.begin(), list.end(),
                     [](const Event& a, const Event& b) { return a.tick < b.tick; });
    list.erase(std::unique(list.begin(), list.end(),
                           [](const Event& a, const Event& b) { return a.tick == b.tick; }),
               list.end());
}

} // namespace

Ticks MeterEvent::beat_ticks() const {
    const Ticks d = denominator == 0 ? 1 : denominator;
    // A denominator above the ticks of a whole note would divide down to 0. The minimum of 1 keeps
    // bar_ticks() positive, and the bar arithmetic below divides by both lengths.
    return std::max<Ticks>(kTicksPerWhole / d, 1);
}

Ticks MeterEvent::bar_ticks() const {
    const Ticks n = numerator == 0 ? 1 : numerator;
    return beat_ticks() * n; // at most 3840 x (2^32 - 1): no overflow
}

bool is_valid_tempo(double bpm) {
    return std::isfinite(bpm) && bpm >= kMinTempo && bpm <= kMaxTempo;
}

bool is_valid_meter(std::uint32_t numerator, std::uint32_t denominator) {
    // A power of two has a single bit set, so clearing the lowest one leaves 0: 8 & 7 is 0, while
    // 6 & 5 is 4.
    const bool power_of_two = denominator != 0 && (denominator & (denominator - 1)) == 0;
    return numerator >= 1 && numerator <= kMaxNumerator && power_of_two && denominator <= 64;
}

TempoMap::TempoMap() {
    tempos.push_back(TempoEvent{0, 120.0});
    meters.push_back(MeterEvent{0, 4, 4});
    cache.push_back(0.0);
}

// The events are taken as given, neither checked nor sorted; normalize() does that.
TempoMap::TempoMap(TempoMapData data) : TempoMapData(std::move(data)) {
    rebuild_cache();
}

Result<TempoMap, ValueError> TempoMap::with_tempo_and_meter(double bpm, std::uint32_t numerator,
                                                            std::uint32_t denominator) {
    TempoMap m;
    if (auto r = m.set_tempo(0, bpm); !r)
        return err(r.error());
    if (auto r = m.set_meter(0, numerator, denominator); !r)
        return err(r.error());
    return m;
}

Result<void, ValueError> TempoMap::set_tempo(Ticks tick, double bpm) {
    if (!is_valid_tempo(bpm))
        return err(ValueError::invalid_tempo(bpm));
    // A tick before the start is moved to 0. The cache is rebuilt because a new tempo shifts the
    // elapsed time of the events after it.
    put_event(tempos, TempoEvent{std::max<Ticks>(tick, 0), bpm});
    rebuild_cache();
    return {};
}

// A change takes effect at the start of the bar that contains the tick. Later changes keep their
// bar numbers, not their ticks: with 4/4 from the start and a change at tick 7680 (bar 3), setting
// 3/4 at tick 0 moves that change to 2 x 2880 = 5760. Tempo events stay on their ticks, so the
// cache remains valid.
Result<void, ValueError> TempoMap::set_meter(Ticks tick, std::uint32_t numerator, std::uint32_t denominator) {
    if (!is_valid_meter(numerator, denominator))
        return err(ValueError::invalid_meter(numerator, denominator));

    const Ticks at = tick < 1 ? 0 : bar_start_tick(tick_to_bbt(tick).bar);
    const std::int64_t at_bar = tick_to_bbt(at).bar;

    // Later meter changes are remembered by the bar they begin, then placed
    // again at the start of that bar under the new meter.
    struct Later {
        MeterEvent event;
        std::int64_t bar;
    };
    std::vector<Later> later;
    // Bar numbers must be read before the events are erased, because tick_to_bbt() counts through
    // this same list.
    for (const auto& e : meters)
        if (e.tick > at)
            later.push_back({e, tick_to_bbt(e.tick).bar});
    std::erase_if(meters, [at](const MeterEvent& e) { return e.tick > at; });

    MeterEvent placed{at, numerator, denominator};
    put_event(meters, placed);
    std::int64_t placed_bar = at_bar;
    for (auto& l : later) {
        // Each event is placed from the one before it, whose meter sets the bar length up to here.
        const Ticks t = sat_add(placed.tick, sat_mul(placed.bar_ticks(), sat_sub(l.bar, placed_bar)));
        placed = MeterEvent{t, l.event.numerator, l.event.denominator};
        put_event(meters, placed);
        placed_bar = l.bar;
    }
    return {};
}

Result<void, ValueError> TempoMap::scale_tempos(double factor) {
    // Scaling works on a copy, so one tempo leaving the valid range rejects the whole change and
    // the map stays as it was.
    std::vector<TempoEvent> scaled = tempos;
    for (auto& e : scaled) {
        e.bpm *= factor;
        if (!is_valid_tempo(e.bpm))
            return err(ValueError::invalid_tempo(e.bpm));
    }
    tempos = std::move(scaled);
    rebuild_cache();
    return {};
}

void TempoMap::rebuild_cache() {
    cache.assign(tempos.size(), 0.0);
    for (std::size_t j = 1; j < tempos.size(); ++j) {
        // The first event counts as lying at tick 0 whatever its own tick; segment() follows the
        // same rule.
        const Ticks prev = j == 1 ? 0 : tempos[j - 1].tick;
        cache[j] = cache[j - 1] + static_cast<double>(sat_sub(tempos[j].tick, prev)) / tempos[j - 1].bpm;
    }
}

// Invalid events go before duplicates do, so that a bad event cannot win over a good one on the
// same tick. Neither list ends up empty. If a list would begin after tick 0, its first value is
// extended back to 0.
void TempoMap::normalize() {
    std::erase_if(tempos,
                  [](const TempoEvent& e) { return e.tick > kMaxEventTick || !is_valid_tempo(e.bpm); });
    sort_and_dedupe(tempos);
    if (tempos.empty())
        tempos.push_back(TempoEvent{0, 120.0});
    else if (tempos.front().tick > 0)
        tempos.insert(tempos.begin(), TempoEvent{0, tempos.front().bpm});

    std::erase_if(meters, [](const MeterEvent& e) {
        return e.tick > kMaxEventTick || !is_valid_meter(e.numerator, e.denominator);
    });
    sort_and_dedupe(meters);
    if (meters.empty())
        meters.push_back(MeterEvent{0, 4, 4});
    else if (meters.front().tick > 0)
        meters.insert(meters.begin(), MeterEvent{0, meters.front().numerator, meters.front().denominator});

    rebuild_cache();
}

Samples TempoMap::tick_to_sample(Ticks tick, std::uint32_t rate) const {
    // The last event from index 1 on that lies strictly before the tick; a tick
    // exactly on an event still belongs to the one before (both give the same value).
    std::size_t i = 0;
    if (tempos.size() > 1) {
        auto it = std::partition_point(tempos.begin() + 1, tempos.end(),
                                       [tick](const TempoEvent& e) { return e.tick < tick; });
        i = static_cast<std::size_t>(it - tempos.begin()) - 1;
    }
    const Segment s = segment(*this, i);
    const double r = static_cast<double>(rate) * 60.0;
    // Elapsed time becomes samples, then the rest of the way runs at this segment's tempo. At
    // 48000 Hz and 120 BPM a tick is 25 samples, so tick 960 gives 24000. Negative ticks use the
    // first segment and give negative samples.
    const double samples = s.minutes_x960 * (r / 960.0) +
                           static_cast<double>(sat_sub(tick, s.start_tick)) * (r / (s.bpm * 960.0));
    return round_i64(samples);
}

double TempoMap::sample_to_tick_exact(Samples sample, std::uint32_t rate) const {
    const double r = static_cast<double>(rate) * 60.0;
    const double k = r / 960.0;
    const double at = static_cast<double>(sample);
    std::size_t i = 0;
    const std::size_t n = std::min(tempos.size(), cache.size());
    if (n > 1) {
        // The cached times, scaled to samples, are searched in place of event ticks, which makes
        // this the inverse of tick_to_sample(). Index 0 is left out of the search, so positions
        // before the start fall to the first tempo.
        auto it = std::partition_point(cache.begin() + 1, cache.begin() + static_cast<std::ptrdiff_t>(n),
                                       [at, k](double v) { return at >= v * k; });
        i = static_cast<std::size_t>(it - cache.begin()) - 1;
    }
    const Segment s = segment(*this, i);
    return static_cast<double>(s.start_tick) + (at - k * s.minutes_x960) / (r / (s.bpm * 960.0));
}

Ticks TempoMap::sample_to_tick(Samples sample, std::uint32_t rate) const {
    return round_i64(sample_to_tick_exact(sample, rate));
}

// A tick before the first event gets the first event's meter. The reference points into the meter
// list, or to the default when that is empty, so it must not be kept across a change to the
// meters.
const MeterEvent& TempoMap::meter_at(Ticks tick) const {
    const auto ms = meters_of(*this);
    auto it =
        std::partition_point(ms.begin(), ms.end(), [tick](const MeterEvent& e) { return e.tick <= tick; });
    return it == ms.begin() ? ms.front() : *(it - 1);
}

BarsBeats TempoMap::tick_to_bbt(Ticks tick) const {
    const auto ms = meters_of(*this);
    BarsBeats out;
    Ticks w = 0;
    const MeterEvent* meter = nullptr;
    if (tick < 0) {
        meter = &meter_at(0);
        // Bars before the start count down from bar 0; the remainder is taken in
        // unsigned arithmetic so that the smallest tick has an exact answer.
        const auto len = static_cast<std::uint64_t>(meter->bar_ticks());
        // In 4/4, tick -1 is one bar back with 3839 ticks into it: bar 0, beat 4, tick 959. Tick
        // -3840 is exactly one bar back, so the outer modulo turns 3840 into 0 and the result is
        // bar 0, beat 1.
        const std::uint64_t u = arith::unsigned_abs(tick);
        const std::uint64_t bars_back = u / len + (u % len != 0 ? 1 : 0);
        out.bar = static_cast<std::int64_t>(std::uint64_t{1} - bars_back);
        w = static_cast<Ticks>((len - u % len) % len);
    } else {
        std::size_t cur = 0;
        Ticks segment_start = 0;
        std::int64_t bar = 1;
        // A change at tick 5000 after 4/4 bars of 3840 begins bar 3, since 5000 / 3840 rounds up
        // to 2 bars. bar_start_tick() must count in the same way, or the two stop being inverses.
        while (cur + 1 < ms.size() && tick >= ms[cur + 1].tick) {
            // A meter change always begins a new bar, so a partial bar counts whole.
            bar = sat_add(bar, ceil_div(sat_sub(ms[cur + 1].tick, segment_start), ms[cur].bar_ticks()));
            segment_start = ms[cur + 1].tick;
            ++cur;
        }
        meter = &ms[cur];
        const Ticks d = sat_sub(tick, segment_start);
        out.bar = sat_add(bar, floor_div(d, meter->bar_ticks()));
        w = floor_mod(d, meter->bar_ticks());
    }
    // Bars and beats count from 1, ticks within a beat from 0.
    out.beat = w / meter->beat_ticks() + 1;
    out.tick = w % meter->beat_ticks();
    return out;
}

// The tick is rounded to the nearest, so a sample just short of a bar line can read as the new
// bar: at 48000 Hz and 120 BPM in 4/4, sample 95990 is tick 3839.6 and gives bar 2.
BarsBeats TempoMap::sample_to_bbt(Samples sample, std::uint32_t rate) const {
    return tick_to_bbt(sample_to_tick(sample, rate));
}

Ticks TempoMap::bar_start_tick(std::int64_t bar) const {
    // Bar 0 is the bar just before tick 0, so in 4/4 it starts at -3840.
    if (bar < 1)
        return sat_mul(sat_sub(bar, 1), meter_at(0).bar_ticks());
    const auto ms = meters_of(*this);
    std::size_t cur = 0;
    Ticks segment_start = 0;
    std::int64_t bar_at_start = 1;
    while (cur + 1 < ms.size()) {
        const std::int64_t next_bar =
            sat_add(bar_at_start, ceil_div(sat_sub(ms[cur + 1].tick, segment_start), ms[cur].bar_ticks()));
        // The next change begins after the wanted bar, so the current meter still governs it.
        if (next_bar > bar)
            break;
        bar_at_start = next_bar;
        segment_start = ms[cur + 1].tick;
        ++cur;
    }
    return sat_add(segment_start, sat_mul(sat_sub(bar, bar_at_start), ms[cur].bar_ticks()));
}

Samples TempoMap::bbt_to_sample(const BarsBeats& position, std::uint32_t rate) const {
    const Ticks start = bar_start_tick(position.bar);
    Ticks t = start;
    // A beat of 1 or less adds nothing. Beats and ticks beyond the bar are not cut off: beat 5 of
    // a 4/4 bar lands on the next bar's start.
    if (position.beat > 1)
        t = sat_add(t, sat_mul(meter_at(start).beat_ticks(), position.beat - 1));
    t = sat_add(t, position.tick);
    return tick_to_sample(t, rate);
}

} // namespace velmora::model
