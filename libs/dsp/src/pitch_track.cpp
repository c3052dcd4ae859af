/*
 * Turns a recording into a list of notes with start, end, pitch and velocity. audio_to_notes cuts
 * the samples into frames that overlap by three quarters, measures each one's loudness and passes
 * the loud enough ones to estimate_pitch. That function looks for the shortest lag at which the
 * frame closely repeats itself and refines it between samples. notes_from_frames then joins runs
 * of frames with the same note. No state is kept between calls.
 */
#include "velmora/dsp/pitch_track.h"

#include <velmora/model/arith.h>

#include <algorithm>
#include <cmath>

namespace velmora::dsp::offline {

namespace {

// Bounds memory and work on very long recordings; audio past this many frames is not analysed.
constexpr std::size_t kMaxFrames = 2'000'000;
constexpr double kLowestHz = 50.0;
constexpr double kHighestHz = 1600.0;
constexpr double kThreshold = 0.15;
// An RMS of 0.01 is 40 dB below full scale; quieter frames get no pitch search.
constexpr float kVoicedRms = 0.01f;

// isnormal also rules out NaN, infinity and subnormal rates.
bool usable_rate(float r) {
    return r > 0.0f && std::isnormal(r);
}

// Sum over k < width of (x[k] - x[k + lag])^2, with four running sums so the
// compiler can keep several products in flight.
double difference(const float* x, std::size_t width, std::size_t lag) {
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    // The caller must ensure that width + lag does not exceed the samples available behind x.
    const float* y = x + lag;
    std::size_t k = 0;
    for (; k + 4 <= width; k += 4) {
        const double d0 = x[k] - y[k], d1 = x[k + 1] - y[k + 1];
        const double d2 = x[k + 2] - y[k + 2], d3 = x[k + 3] - y[k + 3];
        s0 += d0 * d0;
        s1 += d1 * d1;
        s2 += d2 * d2;
        s3 += d3 * d3;
    }
    for (; k < width; ++k) {
        const double d = x[k] - y[k];
        s0 += d * d;
    }
    return (s0 + s1) + (s2 + s3);
}

} // namespace

std::optional<double> estimate_pitch(std::span<const float> frame, float sample_rate, double lowest_hz,
                                     double highest_hz, double threshold) {
    const std::size_t n = frame.size();
    if (!usable_rate(sample_rate) || n < 64)
        return std::nullopt;
    const double rate = sample_rate;
    const double fmin = std::max(lowest_hz, 20.0);
    const double fmax = std::max(highest_hz, lowest_hz + 1.0);
    // trunc_i64 turns a NaN quotient into 0, which fails the lag check below.
    const std::int64_t tau_min = std::max<std::int64_t>(arith::trunc_i64(rate / fmax), 2);
    // At 44.1 kHz, a 2028-sample frame and 50 to 1600 Hz give lags from 27 to 882. Staying within
    // half the frame leaves at least the other half to compare.
    const std::int64_t tau_max =
        std::min<std::int64_t>(static_cast<std::int64_t>(n / 2), arith::trunc_i64(rate / fmin));
    if (!(tau_min + 2 < tau_max))
        return std::nullopt;

    // Every lag compares the same number of samples, so the values are comparable.
    const auto lags = static_cast<std::size_t>(tau_max);
    const std::size_t width = n - lags;
    std::vector<double> norm(lags + 1, 1.0);
    double running = 0.0;
    // Starts at lag 1, not tau_min, because each difference is divided by the mean of all
    // differences up to it. Differences of 4 and 2 give 1 and 2 * 2 / 6 = 0.67. Silence keeps 1,
    // which counts as not periodic.
    for (std::size_t tau = 1; tau <= lags; ++tau) {
        const double d = difference(frame.data(), width, tau);
        running += d;
        norm[tau] = running > 0.0 ? d * static_cast<double>(tau) / running : 1.0;
    }

    auto tau = static_cast<std::size_t>(tau_min);
    // Takes the first lag under the threshold, not the lowest of all, which might be a multiple of
    // the period and so an octave or more too low.
    while (tau < lags && !(norm[tau] < threshold))
        ++tau;
    if (tau >= lags)
        return std::nullopt;
    // The threshold is crossed on the way down, so follow the slope to the bottom of the dip.
    while (tau + 1 < lags && norm[tau] > norm[tau + 1])
        ++tau;

    const double p0 = norm[tau - 1], p1 = norm[tau], p2 = tau + 1 <= lags ? norm[tau + 1] : 1.0;
    const double curve = p0 - 2.0 * p1 + p2;
    double shift = 0.0;
    // Puts a parabola through the three points. Values 0.3, 0.1 and 0.2 give a curve of 0.3 and a
    // shift of 0.17 samples; a nearly flat curve would divide by almost zero.
    if (std::fabs(curve) > 1e-9)
        shift = std::clamp((p0 - p2) / (2.0 * curve), -1.0, 1.0);
    const double period = static_cast<double>(tau) + shift;
    if (!(period > 0.0))
        return std::nullopt;
    return rate / period;
}

std::vector<NoteSpan> notes_from_frames(std::span<const PitchFrame> frames, std::uint64_t total_samples) {
    std::vector<NoteSpan> notes;
    std::size_t i = 0;
    while (i < frames.size()) {
        if (!frames[i].voiced) {
            ++i;
            continue;
        }
        const std::uint8_t note = frames[i].note;
        std::size_t j = i;
        float loudest = 0.0f;
        while (j < frames.size() && frames[j].voiced && frames[j].note == note) {
            loudest = std::max(loudest, frames[j].rms);
            ++j;
        }
        // Shorter runs are dropped as too brief for a note. An unvoiced frame or another note ends
        // a run.
        if (j - i >= 3) {
            // A loudest RMS of 0.25 gives 83.5, truncated to 83; from 0.5 upwards the velocity is
            // 127.
            const double level = std::min(2.0 * static_cast<double>(loudest), 1.0) * 87.0 + 40.0;
            const auto velocity = std::clamp<std::int64_t>(arith::trunc_i64(level), 1, 127);
            notes.push_back({frames[i].start, j < frames.size() ? frames[j].start : total_samples, note,
                             static_cast<std::uint8_t>(velocity)});
        }
        i = j;
    }
    return notes;
}

std::vector<NoteSpan> audio_to_notes(std::span<const float> samples, float sample_rate) {
    const float rate = usable_rate(sample_rate) ? sample_rate : 48000.0f;
    const auto frame_length = static_cast<std::size_t>(
        std::clamp<std::int64_t>(arith::trunc_i64(0.046 * static_cast<double>(rate)), 256, 8192));
    const std::size_t hop = frame_length / 4;
    // Also keeps the unsigned subtraction below from wrapping.
    if (samples.size() < frame_length)
        return {};

    const std::size_t count = std::min((samples.size() - frame_length) / hop + 1, kMaxFrames);
    std::vector<PitchFrame> frames(count);
    for (std::size_t f = 0; f < count; ++f) {
        const std::span<const float> frame = samples.subspan(f * hop, frame_length);
        double energy = 0.0;
        for (float v : frame)
            energy += static_cast<double>(v) * v;
        PitchFrame& pf = frames[f];
        pf.start = f * hop;
        pf.rms = static_cast<float>(std::sqrt(energy / static_cast<double>(frame_length)));
        if (!(pf.rms > kVoicedRms))
            continue;
        const std::optional<double> hz = estimate_pitch(frame, rate, kLowestHz, kHighestHz, kThreshold);
        if (!hz)
            continue;
        // Twelve semitones to the octave around 440 Hz as note 69, so 880 Hz gives 81.
        const double midi = 12.0 * std::log2(*hz / 440.0) + 69.0;
        pf.voiced = true;
        pf.note = static_cast<std::uint8_t>(std::clamp<std::int64_t>(arith::round_i64(midi), 0, 127));
    }
    return notes_from_frames(frames, samples.size());
}

} // namespace velmora::dsp::offline
