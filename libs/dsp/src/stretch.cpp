/*
 * Changes the length, pitch or playback speed of whole planar recordings. time_stretch() overlaps
 * windowed frames of the input, shifting each one to where it best continues the frame before.
 * pitch_shift() stretches with it and then resamples the result back to the original length, which
 * turns the change of duration into a change of pitch. speed_ramp() uses no frames: it reads the
 * input along an eased curve through the sinc kernel.
 */
#include "velmora/dsp/stretch.h"

#include "velmora/dsp/resample.h"

#include <velmora/model/arith.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace velmora::dsp {

namespace {

using Planar = std::vector<std::vector<float>>;

std::size_t longest(std::span<const std::vector<float>> channels) {
    std::size_t n = 0;
    for (const auto& ch : channels)
        n = std::max(n, ch.size());
    return n;
}

// Output frame count from a real length: rounded half away from zero, saturated, capped.
std::size_t capped_frames(double frames) {
    return static_cast<std::size_t>(std::min(arith::round_u64(frames), offline::kMaxOfflineFrames));
}

// Windowed-sinc read of y at the fractional position t; taps outside y are silent.
float interpolate(const SincKernel& kernel, const std::vector<float>& y, double t) {
    if (y.empty())
        return 0.0f;
    const double hw = kernel.half_width();
    const std::int64_t first = std::max<std::int64_t>(arith::ceil_i64(t - hw), 0);
    const std::int64_t last =
        std::min<std::int64_t>(arith::floor_i64(t + hw), static_cast<std::int64_t>(y.size()) - 1);
    float sum = 0.0f;
    for (std::int64_t k = first; k <= last; ++k) {
        sum += kernel.at(std::fabs(t - static_cast<double>(k))) * y[static_cast<std::size_t>(k)];
    }
    return sum;
}

// A rate that is not finite or lies below 1000 is replaced by 48000, not raised to the limit, so
// the geometry below always gets a usable number.
float stretch_rate(float rate) {
    return std::isfinite(rate) && rate >= 1000.0f ? std::min(rate, 1536000.0f) : 48000.0f;
}

} // namespace

namespace detail {

StretchGeometry stretch_geometry(float sample_rate) {
    const double rate = stretch_rate(sample_rate);
    const auto t = static_cast<std::size_t>(0.04 * rate);
    StretchGeometry g;
    // Clearing the lowest bit makes the frame even, so two hops fill it exactly. At 48000 Hz the
    // frame is 1920, the hop 960 and the search radius 480.
    g.frame = t < 64 ? 64 : std::min<std::size_t>(t & ~std::size_t{1}, 8192);
    g.hop = g.frame / 2;
    g.radius = std::clamp<std::size_t>(static_cast<std::size_t>(0.01 * rate), 8, 2048);
    return g;
}

} // namespace detail

namespace offline {

Planar time_stretch(std::span<const std::vector<float>> channels, double ratio, float sample_rate) {
    const std::size_t n = longest(channels);
    ratio = std::isfinite(ratio) ? std::clamp(ratio, 0.1, 10.0) : 1.0;
    const std::size_t out_len = capped_frames(static_cast<double>(n) * ratio);

    if (channels.empty() || n == 0)
        return Planar(channels.size(), std::vector<float>(out_len, 0.0f));
    // Near a ratio of 1 the input is copied unprocessed; the resize still pads shorter channels to
    // the common length.
    if (std::fabs(ratio - 1.0) < 1e-9) {
        Planar out(channels.begin(), channels.end());
        for (auto& ch : out)
            ch.resize(out_len, 0.0f);
        return out;
    }

    const detail::StretchGeometry geo = detail::stretch_geometry(sample_rate);
    const std::size_t frame = geo.frame, hop = geo.hop;
    const auto radius = static_cast<std::int64_t>(geo.radius);

    std::vector<float> window(frame);
    for (std::size_t k = 0; k < frame; ++k) {
        // Dividing by frame, not frame - 1, makes copies of this Hann window half a frame apart
        // add up to 1.
        window[k] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(k) /
                                                            static_cast<double>(frame)));
    }

    // Mono guide that every channel's frame positions are chosen from. It is padded
    // with zeros far enough that every correlation below stays inside it: candidates
    // lie within radius + 10 of the input's end (a nominal position never passes
    // n + 1/ratio) and the reference runs at most one hop further.
    const std::size_t pad = 2 * hop + static_cast<std::size_t>(radius) + 16;
    std::vector<float> guide(n + pad, 0.0f);
    const auto count = static_cast<float>(channels.size());
    for (std::size_t i = 0; i < n; ++i) {
        float s = 0.0f;
        for (const auto& ch : channels)
            s += i < ch.size() ? ch[i] : 0.0f;
        guide[i] = s / count;
    }
    // Similarity of the hop at q to the one at ref, over every second sample. Only the candidate's
    // energy is divided out: the reference's is the same for all candidates of a step and cannot
    // change their order. The small constant keeps a silent candidate from dividing by zero.
    auto score = [&](std::size_t ref, std::size_t q) {
        if (q + hop > guide.size() || ref + hop > guide.size())
            return -std::numeric_limits<float>::infinity();
        float cross = 0.0f, energy = 0.0f;
        for (std::size_t k = 0; k < hop; k += 2) {
            cross += guide[ref + k] * guide[q + k];
            energy += guide[q + k] * guide[q + k];
        }
        return cross / std::sqrt(1e-9f + energy);
    };

    // The extra frame lets the last window run past out_len without a bounds check; it is cut off
    // at the end.
    Planar acc(channels.size(), std::vector<float>(out_len + frame, 0.0f));
    std::vector<float> weight(out_len + frame, 0.0f);
    std::int64_t prev = 0;
    for (std::size_t s = 0, pos = 0; pos < out_len; ++s, pos = s * hop) {
        std::int64_t chosen = 0;
        if (s > 0) {
            // Output moves by one hop a step and input by hop / ratio: at ratio 2 and hop 960, the
            // nominal position advances 480 frames.
            const std::int64_t nominal = arith::round_i64(static_cast<double>(pos) / ratio);
            // Where the previous frame would have carried on in the input. A candidate resembling
            // this spot overlaps that frame's tail with little cancellation.
            const auto ref = static_cast<std::size_t>(prev) + hop;
            const std::int64_t lo = std::max<std::int64_t>(nominal - radius, 0);
            const std::int64_t hi = nominal + radius;
            std::int64_t best = std::max<std::int64_t>(nominal, 0);
            float best_score = -std::numeric_limits<float>::infinity();
            auto consider = [&](std::int64_t q) {
                const float sc = score(ref, static_cast<std::size_t>(q));
                // The strict comparison keeps the earliest candidate on a tie, and a NaN score
                // never wins, so best stays at the nominal position if no score is usable.
                if (sc > best_score) {
                    best_score = sc;
                    best = q;
                }
            };
            for (std::int64_t q = lo; q <= hi; q += 4)
                consider(q);
            // The coarse pass tests every fourth position, so three to either side cover the gaps.
            // Both limits are fixed before the loop because consider() moves best.
            const std::int64_t fine_hi = std::min(best + 3, hi);
            for (std::int64_t q = std::max(best - 3, lo); q <= fine_hi; ++q)
                consider(q);
            chosen = best;
        }
        prev = chosen;
        const auto j = static_cast<std::size_t>(chosen);
        // Every channel reads from the same position, which preserves the timing between channels.
        for (std::size_t c = 0; c < channels.size(); ++c) {
            const auto& x = channels[c];
            float* out = acc[c].data() + pos;
            const std::size_t avail = j < x.size() ? std::min(frame, x.size() - j) : 0;
            for (std::size_t k = 0; k < avail; ++k)
                out[k] += x[j + k] * window[k];
        }
        // The whole window is counted even where a channel ran out of input, so its end fades out
        // instead of being scaled back up.
        for (std::size_t k = 0; k < frame; ++k)
            weight[pos + k] += window[k];
    }

    for (auto& ch : acc) {
        for (std::size_t i = 0; i < out_len; ++i) {
            // The first hop lies under a single rising window, and the division restores its
            // level. Where the weight is almost zero, as at frame 0, the sample is left alone.
            if (weight[i] > 0.001f)
                ch[i] /= weight[i];
        }
        ch.resize(out_len);
        ch.shrink_to_fit();
    }
    return acc;
}

Planar pitch_shift(std::span<const std::vector<float>> channels, float semitones, float sample_rate) {
    semitones = std::isfinite(semitones) ? std::clamp(semitones, -48.0f, 48.0f) : 0.0f;
    if (std::fabs(semitones) < 1e-4f)
        return Planar(channels.begin(), channels.end());

    const double ratio = std::exp2(static_cast<double>(semitones) / 12.0);
    Planar stretched;
    // time_stretch() clamps its ratio to 0.1 to 10, so larger shifts take two passes of the square
    // root: 48 semitones is a ratio of 16, done as 4 times 4.
    if (ratio >= 0.1 && ratio <= 10.0) {
        stretched = time_stretch(channels, ratio, sample_rate);
    } else {
        const double step = std::sqrt(ratio);
        stretched = time_stretch(time_stretch(channels, step, sample_rate), step, sample_rate);
    }

    const std::size_t n = longest(channels);
    const std::size_t m = longest(stretched);
    Planar out;
    out.reserve(channels.size());
    // A very short input can round to nothing when stretched: one frame at ratio 0.25 gives 0
    // frames. Silence of the original lengths is returned, since f would otherwise be infinite.
    if (n == 0 || m == 0) {
        for (const auto& ch : channels)
            out.emplace_back(ch.size(), 0.0f);
        return out;
    }

    // Taken from the real lengths, so rounding in the stretch causes no drift. An octave up
    // doubles the length, giving f = 0.5: the read advances two frames per output frame, and the
    // kernel is built with 0.47 instead of 0.97.
    const double f = static_cast<double>(n) / static_cast<double>(m);
    const SincKernel kernel(std::clamp(f < 1.0 ? 0.94 * f : 0.97, 0.01, 1.0));
    for (std::size_t c = 0; c < channels.size(); ++c) {
        const std::size_t len = channels[c].size();
        std::vector<float> y(len);
        for (std::size_t i = 0; i < len; ++i)
            y[i] = interpolate(kernel, stretched[c], static_cast<double>(i) / f);
        out.push_back(std::move(y));
    }
    return out;
}

Planar speed_ramp(std::span<const std::vector<float>> channels, bool speed_up, bool extend, bool fades) {
    const std::size_t n = longest(channels);
    const double nf = static_cast<double>(n);
    const double total = extend ? std::round(1.5 * nf) : nf;
    // The easing curve starts with slope 1.5, so span is two thirds of total to make the full read
    // speed 1. For 900 frames without extend, 900 output frames cover 600 input frames: the first
    // 600 in a slow-down, the last 600 in a speed-up. With extend, 1350 output frames cover all
    // 900.
    const double span = extend ? nf : 2.0 * nf / 3.0;
    const double offset = !extend && speed_up ? nf - 2.0 * nf / 3.0 : 0.0;
    const std::size_t out_len = capped_frames(total);

    const SincKernel kernel(0.97);
    const double hw = kernel.half_width();
    Planar out;
    out.reserve(channels.size());
    for (const auto& x : channels) {
        std::vector<float> y(out_len);
        for (std::size_t i = 0; i < out_len; ++i) {
            const double t = static_cast<double>(i) / total;
            const double d = 1.0 - t;
            // Cubic easing: the read speed is 1 at the start of a slow-down and falls
            // to 0; a speed-up mirrors it.
            const double eased = speed_up ? 1.0 - (3.0 * d - d * d * d) / 2.0 : (3.0 * t - t * t * t) / 2.0;
            const double pos = eased * span + offset;
            const std::int64_t first = arith::ceil_i64(pos - hw);
            const std::int64_t last = arith::floor_i64(pos + hw);
            float sum = 0.0f;
            for (std::int64_t k = first; k <= last; ++k) {
                // Positions beyond either end repeat the end sample.
                const auto idx = static_cast<std::size_t>(
                    std::clamp<std::int64_t>(k, 0, static_cast<std::int64_t>(n) - 1));
                // n is the longest channel's length, so a shorter channel is silent past its own
                // end and does not repeat its last sample.
                if (idx >= x.size())
                    continue;
                sum += kernel.at(std::fabs(pos - static_cast<double>(k))) * x[idx];
            }
            // This gain is the slope of the easing curve scaled to a peak of 1, so loudness
            // follows the read speed.
            if (fades)
                sum *= static_cast<float>(speed_up ? 1.0 - d * d : 1.0 - t * t);
            y[i] = sum;
        }
        out.push_back(std::move(y));
    }
    return out;
}

} // namespace offline

} // namespace velmora::dsp
