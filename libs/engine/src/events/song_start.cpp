/*
 * Keeps the sample position of the song start among the session's edit values and moves the music
 * along with it. A move shifts the clips of tick-based tracks by a distance in samples, and the
 * tempo and meter events from tick 1 on by the same distance in ticks at the opening tempo.
 * earliest_song_start works out how far back the start can go before a clip or an event would be
 * stopped at its lower bound.
 */
#include <velmora/engine/events.h>

#include <velmora/model/arith.h>

#include <algorithm>
#include <cmath>

namespace velmora::engine::events {
namespace {

constexpr const char* kSongStart = "song.start";

bool is_tick_based(const model::Track& t) {
    using model::TrackKind;
    return t.ticks_timebase && (t.kind == TrackKind::Audio || t.kind == TrackKind::Midi ||
                                t.kind == TrackKind::Instrument || t.kind == TrackKind::Video);
}

} // namespace

Samples song_start(const Session& session) {
    auto it = session.edit.values.find(kSongStart);
    // A missing or non-finite value reads as 0, and a negative one is raised to 0 below.
    if (it == session.edit.values.end() || !std::isfinite(it->second))
        return 0;
    return arith::trunc_i64(std::max(it->second, 0.0));
}

namespace {

// The musical distance of a move of `diff` samples, at the opening tempo.
Ticks tick_shift(const Session& session, Samples diff) {
    const double bpm = tempo_at(session.tempo, 0);
    // There are 960 ticks to a quarter note: 48000 samples at a rate of 48000 and 120 bpm are one
    // second, or 1920 ticks.
    return arith::round_i64(static_cast<double>(diff) * bpm * 960.0 /
                            (static_cast<double>(session.sample_rate) * 60.0));
}

} // namespace

Samples earliest_song_start(const Session& session) {
    const Samples current = song_start(session);
    // The furthest move back (a negative distance) that every record allows.
    Samples most = -current;
    for (const model::Track& t : session.tracks) {
        if (!is_tick_based(t) || t.active() == nullptr)
            continue;
        // The clip closest to 0 sets the bound. With the song start at 5000 and a first clip at
        // 1000, `most` rises from -5000 to -1000, and the result is 4000.
        for (const model::Clip& c : t.active()->clips)
            most = std::max(most, arith::sat_neg(c.start));
    }
    // Events at tick 0 hold the opening tempo and meter and do not move. INT64_MAX stands for no
    // later event.
    Ticks first = INT64_MAX;
    for (const auto& e : session.tempo.tempos)
        if (e.tick >= 1)
            first = std::min(first, e.tick);
    for (const auto& m : session.tempo.meters)
        if (m.tick >= 1)
            first = std::min(first, m.tick);
    if (first != INT64_MAX) {
        // The events keep their places while they stay at tick 1 or later:
        // search the smallest move back whose shift keeps the first one there.
        Samples lo = most;
        Samples hi = 0;
        // With a positive tempo the shift never falls as the distance grows, so a binary search
        // works. `hi` is acceptable throughout, since a distance of 0 leaves the first event at
        // tick 1 or later. `mid` rounds down and stays below `hi`, so each pass narrows the range.
        while (lo < hi) {
            const Samples mid = lo + (hi - lo) / 2;
            if (arith::sat_add(first, tick_shift(session, mid)) >= 1)
                hi = mid;
            else
                lo = mid + 1;
        }
        most = lo;
    }
    // A clip that starts before 0 makes `most` positive; the cap at 0 keeps the answer from lying
    // after the current start.
    return std::min(arith::sat_add(current, std::min<Samples>(most, 0)), current);
}

Result<std::size_t, model::ValueError> move_song_start(Session& session, Samples to) {
    const Samples target = std::max<Samples>(to, 0);
    const Samples diff = arith::sat_sub(target, song_start(session));
    if (diff == 0)
        return std::size_t{0};

    // `old` and `meter` refer into session.tempo and must not be used once the new map is assigned
    // to it.
    const model::TempoMap& old = session.tempo;
    const double bpm = tempo_at(old, 0);
    const model::MeterEvent& meter = old.meter_at(0);
    const Ticks shift = arith::round_i64(static_cast<double>(diff) * bpm * 960.0 /
                                         (static_cast<double>(session.sample_rate) * 60.0));
    // The new map is built apart and assigned only after every event has been set, so an error
    // returns with the session unchanged.
    auto moved_map = model::TempoMap::with_tempo_and_meter(bpm, meter.numerator, meter.denominator);
    if (!moved_map)
        return err(moved_map.error());
    // The opening tempo is already in the new map. Holding shifted events at tick 1 or later keeps
    // them from replacing it.
    for (const auto& e : old.tempos)
        if (e.tick >= 1)
            if (auto set = moved_map->set_tempo(std::max<Ticks>(arith::sat_add(e.tick, shift), 1), e.bpm);
                !set)
                return err(set.error());
    for (const auto& m : old.meters)
        if (m.tick >= 1)
            if (auto set = moved_map->set_meter(std::max<Ticks>(arith::sat_add(m.tick, shift), 1),
                                                m.numerator, m.denominator);
                !set)
                return err(set.error());
    session.tempo = std::move(*moved_map);

    std::size_t moved = 0;
    for (std::size_t i = 0; i < session.tracks.size(); ++i) {
        const model::Track& view = std::as_const(session).tracks[i];
        // Checked through the const view, so tracks with nothing to move are not opened for
        // writing.
        if (!is_tick_based(view) || view.active() == nullptr || view.active()->clips.empty())
            continue;
        model::Playlist& p = *session.tracks[i].active();
        for (model::Clip& c : p.clips)
            c.start = std::max<Samples>(arith::sat_add(c.start, diff), 0);
        p.sort_clips();
        moved += p.clips.size();
    }
    // Written last, because the distance above was measured from the old value.
    session.edit.values[kSongStart] = static_cast<double>(target);
    return moved;
}

} // namespace velmora::engine::events
