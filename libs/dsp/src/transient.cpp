/*
 * Finds the sample positions where sounds start in multichannel audio, in two passes. The first
 * transforms overlapping frames and gives each one a strength: how much its log-compressed band
 * levels rise over the frame before. The second picks frames whose strength is a local peak well
 * above the nearby mean, then goes back to the raw samples to place each onset more finely than a
 * frame allows. Frame length, hop, bands and time windows all derive from one sanitised sample
 * rate, so they stay consistent with one another.
 */
#include "velmora/dsp/transient.h"

#include "velmora/dsp/fft.h"

#include <velmora/model/arith.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace velmora::dsp {

namespace {

constexpr std::size_t kMaxChannels = 64;

// Non-finite rates and rates below 1000 become 48000, and high ones are capped. The result maps to
// itself, so passing an already cleaned rate through again is harmless.
float working_rate(float rate) {
    return std::isfinite(rate) && rate >= 1000.0f ? std::min(rate, 1536000.0f) : 48000.0f;
}

// Whole samples in `seconds` at the working rate, at least 1.
std::size_t samples_in(double seconds, float rate) {
    // The floor of 1 matters because these counts are used as divisors: 0.0005 s at 1000 Hz
    // truncates to 0.
    return static_cast<std::size_t>(std::max<std::int64_t>(arith::trunc_i64(seconds * rate), 1));
}

struct Band {
    std::size_t first = 0; // index into the flat tap arrays
    std::size_t count = 0;
};

struct Filterbank {
    std::vector<Band> bands;
    std::vector<std::size_t> bins;
    std::vector<float> weights;
};

Filterbank make_filterbank(float rate, std::size_t frame_length) {
    const std::vector<std::size_t> edges = detail::onset_band_edges(rate, frame_length);
    Filterbank fb;
    // Each run of three neighbouring edges makes one triangle, so adjacent bands overlap and fewer
    // than three edges give no bands. Edges must be strictly increasing, or the unsigned
    // subtractions could wrap.
    for (std::size_t i = 0; i + 2 < edges.size(); ++i) {
        const std::size_t lo = edges[i], mid = edges[i + 1], hi = edges[i + 2];
        const float rise = static_cast<float>(std::max<std::size_t>(mid - lo, 1));
        const float fall = static_cast<float>(std::max<std::size_t>(hi - mid, 1));
        Band band{fb.bins.size(), 0};
        float sum = 0.0f;
        for (std::size_t k = lo; k <= hi; ++k) {
            const float w = k <= mid ? static_cast<float>(k - lo) / rise : static_cast<float>(hi - k) / fall;
            // The outer edges weigh 0 and are dropped. Edges 4, 5, 7 keep bin 5 at 1 and bin 6 at
            // 0.5.
            if (w <= 0.0f)
                continue;
            fb.bins.push_back(k);
            fb.weights.push_back(w);
            sum += w;
            ++band.count;
        }
        // Scales the weights to add up to 1, so wide bands don't outweigh narrow ones. The middle
        // bin always contributes 1, so the sum can't be 0.
        for (std::size_t t = band.first; t < band.first + band.count; ++t)
            fb.weights[t] /= sum;
        fb.bands.push_back(band);
    }
    return fb;
}

// Read access that treats samples past a channel's end and non-finite samples as 0.
class Analysed {
public:
    // Holds a view, not a copy: the caller's channels must outlive this object.
    explicit Analysed(std::span<const std::vector<float>> channels)
        : channels_(channels.first(std::min(channels.size(), kMaxChannels))) {}

    std::size_t count() const { return channels_.size(); }

    float at(std::size_t c, std::uint64_t i) const {
        const auto& ch = channels_[c];
        if (i >= ch.size())
            return 0.0f;
        const float v = ch[i];
        return std::isfinite(v) ? v : 0.0f;
    }

    // Energy of the first difference at sample m, summed over the channels.
    double diff_energy(std::uint64_t m) const {
        double e = 0.0;
        for (std::size_t c = 0; c < channels_.size(); ++c) {
            // The sample before the first counts as 0. Squaring per channel before summing keeps
            // opposite-polarity channels from cancelling.
            const double d = m == 0 ? at(c, 0) : static_cast<double>(at(c, m)) - at(c, m - 1);
            e += d * d;
        }
        return e;
    }

private:
    std::span<const std::vector<float>> channels_;
};

struct Placement {
    std::uint64_t position = 0;
    double rise = 0.0; // log ratio of the energy after to the energy before, at the sharpest point
};

// Places an onset found in frame `u` on the sample where the first-difference
// energy jumps the most, then moves it back to the start of the first short window
// that already rises above the geometric mean of the energies around the jump.
Placement place_onset(const Analysed& audio, std::uint64_t u, std::size_t hop, std::size_t frame_length,
                      std::size_t l6, std::size_t l3, std::size_t l05) {
    const std::uint64_t begin = u * hop;
    const std::uint64_t span = frame_length * 3 / 2;
    // The range covers every window read below: l6 samples before the first candidate and l3 past
    // the last. This relies on l05 <= l3 <= l6.
    const std::uint64_t w0 = begin > l6 ? begin - l6 : 0;
    const std::uint64_t w1 = begin + span + l3;
    // Running totals with a leading 0, so the energy of any stretch is one subtraction, whatever
    // its length.
    std::vector<double> cum(w1 - w0 + 1, 0.0);
    for (std::uint64_t m = w0; m < w1; ++m)
        cum[m - w0 + 1] = cum[m - w0] + audio.diff_energy(m);
    auto sum = [&](std::uint64_t a, std::uint64_t b) { return cum[b - w0] - cum[a - w0]; };
    auto after = [&](std::uint64_t p) { return sum(p, p + l3) / static_cast<double>(l3); };
    auto before = [&](std::uint64_t p) {
        const std::uint64_t a = p > l6 ? p - l6 : 0;
        return sum(a, p) / static_cast<double>(std::max<std::uint64_t>(p - a, 1));
    };

    std::uint64_t best = begin;
    double best_r = -INFINITY;
    for (std::uint64_t p = begin; p < begin + span; ++p) {
        // The small constant keeps the ratio finite when either side is silent.
        const double r = std::log((after(p) + 1e-12) / (before(p) + 1e-12));
        // On a tie the later sample wins.
        if (r >= best_r) {
            best_r = r;
            best = p;
        }
    }
    Placement out{best, best_r};
    const double g = std::sqrt(before(best) * after(best));
    // Scans forward from l3 samples before the jump and takes the earliest match; without one, the
    // position stays at the jump.
    for (std::uint64_t q = best > l3 ? best - l3 : 0; q < best; ++q) {
        if (sum(q, q + l05) / static_cast<double>(l05) > g) {
            out.position = q;
            break;
        }
    }
    return out;
}

} // namespace

namespace detail {

std::size_t onset_frame_length(float sample_rate) {
    const float rate = working_rate(sample_rate);
    // At 48000 Hz this gives 576, which rounds up to 1024; the result is always a power of two
    // from 64 to 8192.
    const auto t = static_cast<std::size_t>(0.012f * rate);
    return std::clamp<std::size_t>(std::bit_ceil(std::max<std::size_t>(t, 1)), 64, 8192);
}

std::vector<std::size_t> onset_band_edges(float sample_rate, std::size_t frame_length) {
    const float rate = working_rate(sample_rate);
    const float bin_hz = rate / static_cast<float>(frame_length);
    const float top = std::min(0.45f * rate, 20000.0f);
    std::vector<std::size_t> edges;
    for (float f = 30.0f; f <= top; f *= 1.0293022f) {
        const auto bin = static_cast<std::size_t>(std::round(f / bin_hz));
        // Low frequencies step by less than a bin, so repeats are skipped to keep the edges
        // strictly increasing. The top stays below half the rate, so each edge is a valid index
        // into the power spectrum.
        if (edges.empty() || bin > edges.back())
            edges.push_back(bin);
    }
    return edges;
}

} // namespace detail

namespace offline {

std::vector<std::uint64_t> detect_transients(std::span<const std::vector<float>> channels, float sample_rate,
                                             float sensitivity) {
    std::size_t n = 0;
    for (const auto& ch : channels)
        n = std::max(n, ch.size());
    const Analysed audio(channels);
    const std::size_t k_count = audio.count();
    const float rate = working_rate(sample_rate);
    const float sens = std::isfinite(sensitivity) ? std::clamp(sensitivity, 0.0f, 1.0f) : 0.5f;
    const std::size_t frame_length = detail::onset_frame_length(rate);
    const std::size_t hop = frame_length / 4;
    // Guards the division by the channel count and the unsigned subtraction that counts the
    // frames.
    if (k_count == 0 || n < frame_length)
        return {};

    const Filterbank fb = make_filterbank(rate, frame_length);
    std::vector<float> window(frame_length);
    for (std::size_t j = 0; j < frame_length; ++j) {
        window[j] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(j) /
                                                            static_cast<double>(frame_length)));
    }

    // Onset strength and spectral energy of every frame.
    const std::size_t frames = (n - frame_length) / hop + 1;
    // Frame 0 has no predecessor, so its strength stays 0 and the peak picker passes over it.
    std::vector<float> strength(frames, 0.0f);
    std::vector<double> energy(frames, 0.0);
    ComplexFft fft(frame_length);
    FftBuffer in(frame_length), out(frame_length);
    // The input is real, so the upper half of the spectrum mirrors the lower and is not needed.
    std::vector<float> power(frame_length / 2 + 1);
    std::vector<float> bands(fb.bands.size()), prev(fb.bands.size());
    const float inv_k = 1.0f / static_cast<float>(k_count);
    const float band_scale = 10000.0f / static_cast<float>(frame_length / 4);
    for (std::size_t f = 0; f < frames; ++f) {
        const std::uint64_t start = static_cast<std::uint64_t>(f) * hop;
        std::fill(power.begin(), power.end(), 0.0f);
        for (std::size_t c = 0; c < k_count; ++c) {
            for (std::size_t j = 0; j < frame_length; ++j)
                in[j] = Complex(window[j] * audio.at(c, start + j), 0);
            fft.execute(in, out);
            for (std::size_t k = 0; k < power.size(); ++k)
                power[k] += std::norm(out[k]) * inv_k;
        }
        double e = 0.0;
        for (float p : power)
            e += p;
        energy[f] = e;
        for (std::size_t l = 0; l < fb.bands.size(); ++l) {
            float s = 0.0f;
            const Band& band = fb.bands[l];
            for (std::size_t t = band.first; t < band.first + band.count; ++t) {
                s += fb.weights[t] * std::sqrt(power[fb.bins[t]]);
            }
            bands[l] = std::log10(1.0f + s * band_scale);
        }
        if (f > 0) {
            float d = 0.0f;
            for (std::size_t l = 0; l < bands.size(); ++l) {
                // Compares with the loudest of the same band and its neighbours in the previous
                // frame, so a tone drifting by one band doesn't count as a rise.
                float m = std::max(0.0f, prev[l]);
                if (l > 0)
                    m = std::max(m, prev[l - 1]);
                if (l + 1 < bands.size())
                    m = std::max(m, prev[l + 1]);
                d += std::max(0.0f, bands[l] - m);
            }
            strength[f] = d;
        }
        // Keeps this frame's levels for the next comparison; the other buffer is fully
        // overwritten.
        std::swap(bands, prev);
    }

    // Peak picking: frame counts of the local-maximum and moving-mean windows.
    const std::size_t pre_max = std::max<std::size_t>(samples_in(0.03, rate) / hop, 1);
    const std::size_t pre_avg = std::max<std::size_t>(samples_in(0.1, rate) / hop, 1);
    // The extra 1 makes room for the frame itself, as the window's end is exclusive. At 48000 Hz
    // the hop is 256 and 3360 / 256 gives 13, so the mean covers 13 later frames.
    const std::size_t post_avg = std::max<std::size_t>(samples_in(0.07, rate) / hop, 1) + 1;
    // Higher sensitivity lowers the threshold: 0 gives 10, 0.5 gives 2.5 and 1 gives 0.625.
    const float delta = static_cast<float>(2.5 * std::exp2((0.5 - static_cast<double>(sens)) * 4.0));
    const std::size_t l6 = samples_in(0.006, rate);
    const std::size_t l3 = samples_in(0.003, rate);
    const std::size_t l05 = samples_in(0.0005, rate);

    std::vector<std::uint64_t> onsets;
    bool accepted_any = false;
    std::size_t last_accepted = 0;
    for (std::size_t u = 0; u < frames; ++u) {
        const float d = strength[u];
        if (!(d > 0.0f))
            continue;
        if (accepted_any && u - last_accepted < pre_max)
            continue;
        bool is_max = true;
        for (std::size_t v = u > pre_max ? u - pre_max : 0; v <= std::min(u + pre_max, frames - 1); ++v) {
            // Equal strengths don't disqualify a frame; the spacing check above limits how often a
            // plateau can yield onsets.
            if (strength[v] > d) {
                is_max = false;
                break;
            }
        }
        if (!is_max)
            continue;
        const std::size_t a0 = u > pre_avg ? u - pre_avg : 0;
        const std::size_t a1 = std::min(u + post_avg, frames);
        float mean = 0.0f;
        for (std::size_t v = a0; v < a1; ++v)
            mean += strength[v];
        mean /= static_cast<float>(a1 - a0);
        if (!(d >= delta + mean))
            continue;

        const Placement placed = place_onset(audio, u, hop, frame_length, l6, l3, l05);
        const double reference = energy[u > 0 ? u - 1 : 0];
        // Band levels can rise while the total energy does not, as when a note changes pitch. Such
        // a frame passes only if the sample-level energy at least doubles at the jump.
        const bool louder = energy[u] > reference || (u + 1 < frames && energy[u + 1] > reference);
        if (!louder && !(placed.rise >= std::numbers::ln2))
            continue;
        // Set even when the position is dropped below, so the spacing follows accepted frames, not
        // reported positions.
        accepted_any = true;
        last_accepted = u;
        // Neighbouring frames can land on the same or an earlier sample; skipping those keeps the
        // result strictly increasing.
        if (onsets.empty() || placed.position > onsets.back())
            onsets.push_back(placed.position);
    }
    return onsets;
}

} // namespace offline

} // namespace velmora::dsp
