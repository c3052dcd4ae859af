/*
 * Tempo tools for a timeline: one rescales the tempos of a tick range, the others go from audio to
 * a tempo estimate. For the estimate, onsets are detected in a track's rendered audio, thinned to
 * a minimum spacing, and the gaps between them give the beats per minute.
 */
#include <velmora/engine/events.h>

#include <velmora/dsp/transient.h>
#include <velmora/engine/render_io.h>
#include <velmora/model/arith.h>

#include <algorithm>
#include <cmath>

namespace velmora::engine::events {

// A factor of 2 makes the range last twice as long, so 120 bpm becomes 60. The count returned
// includes the event at the start but not the one that may be added at the end. On an error,
// tempos already set stay changed.
Result<std::size_t, model::ValueError> stretch_tempos(model::TempoMap& map, Ticks from, Ticks to,
                                                      double factor) {
    // Read before any change, because afterwards the tempo at the end would be the scaled one.
    const double kept = tempo_at(map, to);
    const bool event_at_end = has_tempo_at(map, to);
    // Copied out first, since set_tempo changes the map being walked.
    std::vector<model::TempoEvent> scaled;
    for (const auto& e : map.tempos)
        if (e.tick > from && e.tick < to)
            scaled.push_back(e);
    scaled.push_back({from, tempo_at(map, from)});
    for (const auto& e : scaled)
        if (auto set = map.set_tempo(e.tick, e.bpm / factor); !set)
            return err(set.error());
    // Without its own event, the point after the range would inherit the scaled tempo.
    if (!event_at_end)
        if (auto set = map.set_tempo(to, kept); !set)
            return err(set.error());
    return scaled.size();
}

std::vector<Samples> track_onsets(const Session& session, Id track, Samples start, Samples end,
                                  float sensitivity) {
    std::vector<Samples> out;
    const model::Track* t = session.find_track(track);
    if (t == nullptr || start >= end)
        return out;
    const auto audio = render::render_for_commit(session, track, start, end);
    // Detected positions count from the start of the rendered range, hence the offset.
    for (std::uint64_t at :
         dsp::offline::detect_transients(audio, static_cast<float>(session.sample_rate), sensitivity))
        out.push_back(arith::sat_add(start, static_cast<Samples>(at)));
    return out;
}

// Spacing is measured from the last beat kept, not the last onset: 0, 60, 110 with a gap of 100
// gives 0 and 110.
std::vector<Samples> pick_beats(std::vector<Samples> onsets, Samples gap) {
    std::stable_sort(onsets.begin(), onsets.end());
    std::vector<Samples> beats;
    for (Samples at : onsets)
        if (beats.empty() || arith::sat_sub(at, beats.back()) >= gap)
            beats.push_back(at);
    return beats;
}

// Uses the median interval, the upper one for an even count, so a few missed beats do not skew it.
// At 48000 Hz an interval of 57600 samples gives 50 bpm, doubled to 100. The loop limits end the
// folding even for extreme values.
std::optional<double> beat_tempo(const std::vector<Samples>& beats, std::uint32_t rate) {
    std::vector<double> intervals;
    for (std::size_t i = 1; i < beats.size(); ++i)
        if (beats[i] > beats[i - 1])
            intervals.push_back(static_cast<double>(arith::sat_sub(beats[i], beats[i - 1])));
    if (intervals.empty())
        return std::nullopt;
    std::sort(intervals.begin(), intervals.end());
    double bpm = 60.0 * static_cast<double>(rate) / intervals[intervals.size() / 2];
    if (bpm < 70.0) {
        for (int i = 0; i < 16 && bpm < 70.0; ++i)
            bpm *= 2.0;
    } else {
        for (int i = 0; i < 32 && bpm >= 180.0; ++i)
            bpm /= 2.0;
    }
    return static_cast<double>(arith::round_i64(bpm * 100.0)) / 100.0;
}

} // namespace velmora::engine::events
