#pragma once

// The tempo and meter map of a session and the conversions between ticks
// (960 to the quarter note), sample positions and bars and beats.
//
// Conversions never fail: a result that is not a number becomes 0, results
// beyond the signed 64-bit range saturate and everything else is rounded to
// the nearest integer with halves away from zero.

#include <velmora/model/ids.h>
#include <velmora/model/result.h>
#include <velmora/model/value_error.h>

#include <cstdint>
#include <vector>

namespace velmora::model {

// Tempos are quarter notes per minute.
inline constexpr double kMinTempo = 5.0;
inline constexpr double kMaxTempo = 1000.0;
inline constexpr std::uint32_t kMaxNumerator = 64;
// Events of a normalised map lie at or before this tick.
inline constexpr Ticks kMaxEventTick = Ticks{1} << 40;
// A whole note; a meter's beat is this divided by its denominator.
inline constexpr Ticks kTicksPerWhole = 4 * kTicksPerQuarter;

struct TempoEvent {
    Ticks tick = 0;
    double bpm = 120.0;

    friend bool operator==(const TempoEvent&, const TempoEvent&) = default;
};

struct MeterEvent {
    Ticks tick = 0;
    std::uint32_t numerator = 4;
    std::uint32_t denominator = 4;

    // A numerator or denominator of 0 counts as 1 and a beat is never shorter than one tick.
    Ticks beat_ticks() const;
    Ticks bar_ticks() const;

    friend bool operator==(const MeterEvent&, const MeterEvent&) = default;
};

// The stored form of the map; both lists are kept sorted by tick.
struct TempoMapData {
    std::vector<TempoEvent> tempos;
    std::vector<MeterEvent> meters;

    friend bool operator==(const TempoMapData&, const TempoMapData&) = default;
};

// A musical position. Bars count from 1 (bars before the start are 0, -1 ...),
// beats from 1 and the tick within the beat from 0.
struct BarsBeats {
    std::int64_t bar = 1;
    std::int64_t beat = 1;
    Ticks tick = 0;

    friend bool operator==(const BarsBeats&, const BarsBeats&) = default;
};

bool is_valid_tempo(double bpm);
bool is_valid_meter(std::uint32_t numerator, std::uint32_t denominator);

struct TempoMap : TempoMapData {
    // One entry per tempo event: the event's time in minutes x 960 (ticks per bpm),
    // counting the first event as lying at tick 0. Code that edits `tempos`
    // directly calls rebuild_cache() afterwards.
    std::vector<double> cache;

    // The map of a new session: 120 bpm and 4/4 at tick 0.
    TempoMap();
    // A map over stored events, with its cache built; the events are taken as they are.
    explicit TempoMap(TempoMapData data);

    static Result<TempoMap, ValueError> with_tempo_and_meter(double bpm, std::uint32_t numerator,
                                                             std::uint32_t denominator);

    // Both edits leave the map unchanged when they fail.
    Result<void, ValueError> set_tempo(Ticks tick, double bpm);
    // The meter is placed on the bar line at or before `tick`; later meter
    // changes keep their bar numbers.
    Result<void, ValueError> set_meter(Ticks tick, std::uint32_t numerator, std::uint32_t denominator);
    Result<void, ValueError> scale_tempos(double factor);

    void rebuild_cache();
    // Repairs a map read from a file: drops events out of range, sorts, keeps the
    // first of events sharing a tick and makes both lists start at tick 0 or before.
    void normalize();

    Samples tick_to_sample(Ticks tick, std::uint32_t rate) const;
    Ticks sample_to_tick(Samples sample, std::uint32_t rate) const;
    // The tick of a sample position before rounding.
    double sample_to_tick_exact(Samples sample, std::uint32_t rate) const;
    BarsBeats tick_to_bbt(Ticks tick) const;
    BarsBeats sample_to_bbt(Samples sample, std::uint32_t rate) const;
    Ticks bar_start_tick(std::int64_t bar) const;
    Samples bbt_to_sample(const BarsBeats& position, std::uint32_t rate) const;

    // The meter in force at a tick: the last at or before it, or the first when
    // the tick lies before every meter. A map without meters answers 4/4.
    const MeterEvent& meter_at(Ticks tick) const;

    friend bool operator==(const TempoMap&, const TempoMap&) = default;
};

} // namespace velmora::model
