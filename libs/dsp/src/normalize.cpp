#include "velmora/dsp/normalize.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "velmora/dsp/builtin.h"

namespace velmora::dsp::offline {

namespace {

constexpr std::size_t kRunBlock = 1024;
constexpr std::uint64_t kMaxLatency = std::uint64_t{1} << 28;

} // namespace

namespace {

// Magnitudes compared as the bits of |x|, which order finite floats exactly
// as their values do; a loop the compiler can run on vectors. Integer steps
// only: the AVX2 form, eight at a time, finds the same largest magnitude.
[[gnu::always_inline]] inline std::int32_t largest_bits_of(const float* x, std::size_t n) {
    std::int32_t m = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t a = std::bit_cast<std::int32_t>(x[i]) & 0x7fffffff;
        // Exponent bits all ones: infinity or NaN, left out of the measure.
        const std::int32_t counted = a >= 0x7f800000 ? 0 : a;
        m = std::max(m, counted);
    }
    return m;
}

std::int32_t largest_bits(const float* x, std::size_t n) {
    return largest_bits_of(x, n);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) std::int32_t largest_bits_avx2(const float* x, std::size_t n) {
    return largest_bits_of(x, n);
}
#endif

using LargestBits = std::int32_t (*)(const float*, std::size_t);

const LargestBits kLargestBits = [] {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return &largest_bits_avx2;
#endif
    return &largest_bits;
}();

} // namespace

float peak(std::span<const float> samples) {
    return std::bit_cast<float>(kLargestBits(samples.data(), samples.size()));
}

void apply_gain(std::span<float> samples, float target, float peak_value) {
    const float gain = target / peak_value;
    if (std::isfinite(gain)) {
        for (float& x : samples)
            x *= gain;
    } else {
        // A peak so small that the single-precision quotient overflows.
        const double wide = static_cast<double>(target) / static_cast<double>(peak_value);
        for (float& x : samples)
            x = static_cast<float>(static_cast<double>(x) * wide);
    }
}

float normalize_level(float target_db) {
    float level = std::isnan(target_db) ? 0.0f : std::min(std::max(target_db, -144.0f), 24.0f);
    return level <= -144.0f ? 0.0f : std::pow(10.0f, std::min(level, 200.0f) / 20.0f);
}

void normalize(std::vector<std::vector<float>>& channels, float target_db, bool per_channel) {
    const float target = normalize_level(target_db);

    if (per_channel) {
        for (auto& ch : channels) {
            const float p = peak(ch);
            if (p > 0.0f)
                apply_gain(ch, target, p);
        }
        return;
    }
    float p = 0.0f;
    for (const auto& ch : channels)
        p = std::max(p, peak(ch));
    if (!(p > 0.0f))
        return;
    for (auto& ch : channels)
        apply_gain(ch, target, p);
}

void run_plugin(std::vector<std::vector<float>>& channels, Plugin& plugin, float sample_rate) {
    const std::size_t m = channels.size();
    std::size_t n = 0;
    for (const auto& ch : channels)
        n = std::max(n, ch.size());

    const float rate = clamp_rate(sample_rate);
    plugin.prepare(rate, kRunBlock, m);
    plugin.reset();
    const std::size_t latency = static_cast<std::size_t>(std::min(plugin.latency(), kMaxLatency));

    std::vector<std::vector<float>> block(m, std::vector<float>(kRunBlock, 0.0f));
    std::vector<std::span<float>> views(block.begin(), block.end());

    const std::size_t total = n + latency;
    for (std::size_t p = 0; p < total; p += kRunBlock) {
        const std::size_t frames = std::min(kRunBlock, total - p);
        for (std::size_t c = 0; c < m; ++c) {
            const auto& in = channels[c];
            auto& buf = block[c];
            for (std::size_t j = 0; j < kRunBlock; ++j) {
                const std::size_t q = p + j;
                buf[j] = (j < frames && q < in.size()) ? in[q] : 0.0f;
            }
        }
        plugin.process(views, frames);
        // The output goes back into its channel, `latency` frames before the
        // input it came from: where every sample was read before.
        for (std::size_t c = 0; c < m; ++c) {
            auto& out = channels[c];
            for (std::size_t j = 0; j < frames; ++j) {
                const std::size_t q = p + j;
                if (q < latency || q - latency >= out.size())
                    continue;
                const float y = block[c][j];
                out[q - latency] = std::isfinite(y) ? y : 0.0f;
            }
        }
    }
}

} // namespace velmora::dsp::offline
