#include "velmora/dsp/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "resample_detail.h"
#include "velmora/model/arith.h"

namespace velmora::dsp {

namespace {

// Weights of every phase are cached only while they stay within 16 MiB.
constexpr std::uint64_t kMaxPolyphaseWeights = 4194304;

} // namespace

namespace detail {

// Eight running sums the compiler can keep in one or two vector registers;
// only rounding separates this from a plain left-to-right sum.
float dot(const float* w, const float* x, std::size_t n) {
    float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::size_t j = 0;
    for (; j + 8 <= n; j += 8) {
        for (std::size_t l = 0; l < 8; ++l)
            acc[l] += w[j + l] * x[j + l];
    }
    float tail = 0.0f;
    for (; j < n; ++j)
        tail += w[j] * x[j];
    return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7])) + tail;
}

// Four outputs at once, each summed exactly as dot() sums it: the same eight
// running sums, the same tail and the same final pairing. Only the
// interleaving of four independent chains is new, so the adds of one output
// no longer wait on each other. Multiplies and adds stay separate operations
// (no fused multiply-add), so every variant gives dot()'s bits.
using Lanes = float __attribute__((vector_size(32)));
// The same eight floats read from any address. (A typedef: clang keeps the
// vector's own 32-byte alignment when the attribute sits on a using-alias.)
typedef float LanesAt __attribute__((vector_size(32), aligned(4), may_alias));

// (A macro, not a function: a function returning a 32-byte vector would
// change its calling convention between the variants.)
#define VELMORA_LANES_AT(p) (*reinterpret_cast<const LanesAt*>(p))

inline __attribute__((always_inline)) void dot4_body(const float* const* w, const float* const* x,
                                                     std::size_t n, float* out) {
    const float *w0 = w[0], *w1 = w[1], *w2 = w[2], *w3 = w[3];
    const float *x0 = x[0], *x1 = x[1], *x2 = x[2], *x3 = x[3];
    Lanes acc0 = {}, acc1 = {}, acc2 = {}, acc3 = {};
    std::size_t j = 0;
    for (; j + 8 <= n; j += 8) {
        const Lanes p0 = VELMORA_LANES_AT(w0 + j) * VELMORA_LANES_AT(x0 + j);
        const Lanes p1 = VELMORA_LANES_AT(w1 + j) * VELMORA_LANES_AT(x1 + j);
        const Lanes p2 = VELMORA_LANES_AT(w2 + j) * VELMORA_LANES_AT(x2 + j);
        const Lanes p3 = VELMORA_LANES_AT(w3 + j) * VELMORA_LANES_AT(x3 + j);
        acc0 += p0;
        acc1 += p1;
        acc2 += p2;
        acc3 += p3;
    }
    const Lanes accs[4] = {acc0, acc1, acc2, acc3};
    // The tail's products come from one more vector of each, ending where the
    // taps end; only its last n - j lanes are new, and they are summed one by
    // one in order, as dot() sums them.
    const std::size_t rest = n - j;
    for (int k = 0; k < 4; ++k) {
        float tail = 0.0f;
        if (n >= 8) {
            if (rest > 0) {
                const Lanes p = VELMORA_LANES_AT(w[k] + n - 8) * VELMORA_LANES_AT(x[k] + n - 8);
                for (std::size_t t = 8 - rest; t < 8; ++t)
                    tail += p[t];
            }
        } else {
            for (std::size_t t = j; t < n; ++t) {
                const float prod = w[k][t] * x[k][t];
                tail += prod;
            }
        }
        const Lanes& a = accs[k];
        out[k] = ((a[0] + a[4]) + (a[1] + a[5])) + ((a[2] + a[6]) + (a[3] + a[7])) + tail;
    }
}

#undef VELMORA_LANES_AT

void dot4_generic(const float* const* w, const float* const* x, std::size_t n, float* out) {
    dot4_body(w, x, n, out);
}

#if defined(__x86_64__) || defined(__i386__)
// dot4_body's sums with the four outputs' last steps side by side: the
// pairings of the eight running sums as two rounds of pairwise adds over
// all four, and the tails' products transposed so that output k's are added
// one by one, in order, in lane k.
__attribute__((target("avx2"))) void dot4_avx2(const float* const* w, const float* const* x, std::size_t n,
                                               float* out) {
    if (n < 8) {
        dot4_body(w, x, n, out);
        return;
    }
    __m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
    std::size_t j = 0;
    for (; j + 8 <= n; j += 8)
        for (int k = 0; k < 4; ++k)
            acc[k] =
                _mm256_add_ps(acc[k], _mm256_mul_ps(_mm256_loadu_ps(w[k] + j), _mm256_loadu_ps(x[k] + j)));
    // Lane l of half[k] is a_l + a_{l+4}; two rounds of pairwise adds give
    // ((a0 + a4) + (a1 + a5)) + ((a2 + a6) + (a3 + a7)) of output k in lane k.
    __m128 half[4];
    for (int k = 0; k < 4; ++k)
        half[k] = _mm_add_ps(_mm256_castps256_ps128(acc[k]), _mm256_extractf128_ps(acc[k], 1));
    const __m128 sums = _mm_hadd_ps(_mm_hadd_ps(half[0], half[1]), _mm_hadd_ps(half[2], half[3]));
    __m128 tail = _mm_setzero_ps();
    if (const std::size_t rest = n - j; rest > 0) {
        __m256 p[4];
        for (int k = 0; k < 4; ++k)
            p[k] = _mm256_mul_ps(_mm256_loadu_ps(w[k] + n - 8), _mm256_loadu_ps(x[k] + n - 8));
        // Lane t of the products of each output, across the four outputs.
        __m128 lo[4] = {_mm256_castps256_ps128(p[0]), _mm256_castps256_ps128(p[1]),
                        _mm256_castps256_ps128(p[2]), _mm256_castps256_ps128(p[3])};
        __m128 hi[4] = {_mm256_extractf128_ps(p[0], 1), _mm256_extractf128_ps(p[1], 1),
                        _mm256_extractf128_ps(p[2], 1), _mm256_extractf128_ps(p[3], 1)};
        _MM_TRANSPOSE4_PS(lo[0], lo[1], lo[2], lo[3]);
        _MM_TRANSPOSE4_PS(hi[0], hi[1], hi[2], hi[3]);
        const __m128 lanes[8] = {lo[0], lo[1], lo[2], lo[3], hi[0], hi[1], hi[2], hi[3]};
        for (std::size_t t = 8 - rest; t < 8; ++t)
            tail = _mm_add_ps(tail, lanes[t]);
    }
    _mm_storeu_ps(out, _mm_add_ps(sums, tail));
}
#endif

std::vector<Dot4> dot4_variants() {
    std::vector<Dot4> all{dot4_generic};
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        all.push_back(dot4_avx2);
#endif
    return all;
}

} // namespace detail

namespace {

// The widest variant this processor runs.
detail::Dot4 pick_dot4() {
    return detail::dot4_variants().back();
}

} // namespace

double SincKernel::bessel_i0(double x) {
    const double quarter_sq = (x / 2.0) * (x / 2.0);
    double term = 1.0, sum = 1.0;
    for (int k = 1; k <= 63; ++k) {
        term = term * quarter_sq / (static_cast<double>(k) * static_cast<double>(k));
        sum += term;
        if (term < sum * 1e-12)
            break;
    }
    return sum;
}

SincKernel::SincKernel(double cutoff) : cutoff_(cutoff), half_width_(32.0 / cutoff) {
    const double i0_beta = bessel_i0(kBeta);
    const auto entries = static_cast<std::size_t>(std::ceil(kPointsPerSample * half_width_)) + 2;
    table_.resize(entries);
    for (std::size_t i = 0; i < entries; ++i) {
        const double x = static_cast<double>(i) / kPointsPerSample;
        const double r = x / half_width_;
        double h = 0.0;
        if (r < 1.0) {
            const double px = std::numbers::pi * cutoff_ * x;
            const double sinc = std::fabs(px) < 1e-12 ? 1.0 : std::sin(px) / px;
            const double arg = std::max(0.0, 1.0 - r * r);
            h = cutoff_ * sinc * bessel_i0(kBeta * std::sqrt(arg)) / i0_beta;
        }
        table_[i] = static_cast<float>(h);
    }
}

float SincKernel::at(double distance) const {
    const double q = distance * kPointsPerSample;
    const std::int64_t t = arith::trunc_i64(q);
    const std::size_t idx = t > 0 ? static_cast<std::size_t>(t) : 0;
    if (idx + 1 < table_.size()) {
        return table_[idx] +
               (table_[idx + 1] - table_[idx]) * static_cast<float>(q - static_cast<double>(idx));
    }
    if (idx + 1 == table_.size())
        return table_[idx];
    return 0.0f;
}

namespace offline {

std::size_t resampled_length(std::size_t frames, std::uint32_t from_rate, std::uint32_t to_rate) {
    if (from_rate == to_rate || from_rate == 0 || to_rate == 0)
        return frames;
    const double ratio = static_cast<double>(to_rate) / static_cast<double>(from_rate);
    const std::uint64_t n = arith::round_u64(static_cast<double>(frames) * ratio);
    return static_cast<std::size_t>(std::min<std::uint64_t>(n, kMaxResampledFrames));
}

std::vector<std::vector<float>> resample(const std::vector<std::vector<float>>& channels,
                                         std::uint32_t from_rate, std::uint32_t to_rate) {
    return detail::resample(channels, from_rate, to_rate, true);
}

} // namespace offline

namespace {

double cutoff_for(std::uint32_t from_rate, std::uint32_t to_rate) {
    const double ratio = static_cast<double>(to_rate) / static_cast<double>(from_rate);
    return std::clamp(ratio < 1.0 ? 0.94 * ratio : 0.97, 0.01, 1.0);
}

} // namespace

namespace offline {

Resampler::Resampler(std::uint32_t from_rate, std::uint32_t to_rate, bool allow_polyphase)
    : kernel_(cutoff_for(from_rate, to_rate)),
      ratio_(static_cast<double>(to_rate) / static_cast<double>(from_rate)) {
    const double hw = kernel_.half_width();
    const std::uint64_t g = std::gcd(from_rate, to_rate);
    up_ = to_rate / g;
    down_ = from_rate / g;
    first_tap_ = static_cast<std::int64_t>(std::floor(-hw));
    const std::int64_t last = static_cast<std::int64_t>(std::ceil(hw)) + 1;
    taps_ = static_cast<std::size_t>(last - first_tap_ + 1);
    if (allow_polyphase && up_ * taps_ <= kMaxPolyphaseWeights) {
        weights_.resize(up_ * taps_);
        for (std::uint64_t p = 0; p < up_; ++p) {
            const double frac = static_cast<double>(p) / static_cast<double>(up_);
            for (std::size_t j = 0; j < taps_; ++j) {
                const double d =
                    std::fabs(frac - static_cast<double>(first_tap_ + static_cast<std::int64_t>(j)));
                weights_[p * taps_ + j] = d > hw ? 0.0f : kernel_.at(d);
            }
        }
    }
}

void Resampler::run(std::span<const float> x, std::size_t first, std::span<float> y) const {
    run_window(x.data(), 0, x.size(), first, y);
}

// x[k - offset] is input sample k, for every k the outputs read within the
// channel's `n` samples; the arithmetic is the whole channel's, so the bits
// are too.
void Resampler::run_window(const float* x, std::uint64_t offset, std::size_t n, std::size_t first,
                           std::span<float> y) const {
    const std::size_t len = y.size();
    const auto at = static_cast<std::int64_t>(offset);
    if (!weights_.empty()) {
        const auto in = static_cast<std::int64_t>(n);
        const std::size_t taps = taps_;
        // Output i reads from input position down x i / up: its whole part
        // and phase advance by fixed steps, so no division per sample.
        const std::uint64_t whole_step = down_ / up_, phase_step = down_ % up_;
        const unsigned __int128 start = static_cast<unsigned __int128>(first) * down_;
        std::uint64_t whole = static_cast<std::uint64_t>(start / up_);
        std::uint64_t phase = static_cast<std::uint64_t>(start % up_);
        auto advance = [&] {
            whole += whole_step;
            phase += phase_step;
            if (phase >= up_) {
                phase -= up_;
                ++whole;
            }
        };
        static const detail::Dot4 dot4 = pick_dot4();
        auto inside = [&](std::int64_t base) {
            return base >= 0 && base + static_cast<std::int64_t>(taps) <= in;
        };
        std::size_t i = 0;
        while (i < len) {
            // Four outputs at a time wherever all four read only inside the channel.
            if (i + 4 <= len) {
                const std::uint64_t whole0 = whole, phase0 = phase;
                const float* ws[4] = {};
                const float* xs[4] = {};
                bool all_inside = true;
                for (int k = 0; k < 4 && all_inside; ++k) {
                    if (k > 0)
                        advance();
                    const std::int64_t base = static_cast<std::int64_t>(whole) + first_tap_;
                    all_inside = inside(base);
                    ws[k] = weights_.data() + phase * taps;
                    xs[k] = all_inside ? x + (base - at) : nullptr;
                }
                if (all_inside) {
                    dot4(ws, xs, taps, &y[i]);
                    advance();
                    i += 4;
                    continue;
                }
                whole = whole0;
                phase = phase0;
            }
            const std::int64_t base = static_cast<std::int64_t>(whole) + first_tap_;
            const float* w = weights_.data() + phase * taps;
            if (inside(base)) {
                y[i] = detail::dot(w, x + (base - at), taps);
            } else {
                // Near either end: samples outside the channel are silence.
                float sum = 0.0f;
                for (std::size_t j = 0; j < taps; ++j) {
                    const std::int64_t k = base + static_cast<std::int64_t>(j);
                    if (k >= 0 && k < in)
                        sum += w[j] * x[k - at];
                }
                y[i] = sum;
            }
            advance();
            ++i;
        }
        return;
    }
    const double hw = kernel_.half_width();
    for (std::size_t i = 0; i < len; ++i) {
        const double t = static_cast<double>(first + i) / ratio_;
        const double lo = std::max(0.0, std::ceil(t - hw));
        const double hi = std::min(static_cast<double>(n) - 1.0, std::floor(t + hw));
        float sum = 0.0f;
        for (double k = lo; k <= hi; k += 1.0) {
            sum += kernel_.at(std::fabs(t - k)) * x[static_cast<std::int64_t>(k) - at];
        }
        y[i] = sum;
    }
}

std::pair<std::int64_t, std::int64_t> Resampler::reads(std::uint64_t first, std::uint64_t n) const {
    const std::uint64_t last = first + n - 1;
    if (!weights_.empty()) {
        auto whole = [&](std::uint64_t i) {
            return static_cast<std::int64_t>(static_cast<unsigned __int128>(i) * down_ / up_);
        };
        return {whole(first) + first_tap_, whole(last) + first_tap_ + static_cast<std::int64_t>(taps_)};
    }
    // As run_window() bounds its sums; t grows with the output position.
    const double hw = kernel_.half_width();
    const double lo = std::ceil(static_cast<double>(first) / ratio_ - hw);
    const double hi = std::floor(static_cast<double>(last) / ratio_ + hw) + 1.0;
    return {arith::trunc_i64(lo), arith::trunc_i64(hi)};
}

StreamResampler::StreamResampler(std::uint32_t from_rate, std::uint32_t to_rate, std::size_t channels,
                                 std::uint64_t input_frames)
    : resampler_(from_rate, to_rate), from_rate_(from_rate), to_rate_(to_rate), input_frames_(input_frames),
      output_frames_(resampled_length(static_cast<std::size_t>(input_frames), from_rate, to_rate)),
      window_(channels), out_(channels), views_(channels) {}

StreamResampler::StreamResampler(std::uint32_t from_rate, std::uint32_t to_rate, std::size_t channels)
    : StreamResampler(from_rate, to_rate, channels, 0) {
    open_ = true;
    output_frames_ = kMaxResampledFrames;
}

void StreamResampler::end_input() {
    if (!open_)
        return;
    open_ = false;
    input_frames_ = pushed_;
    output_frames_ = resampled_length(static_cast<std::size_t>(pushed_), from_rate_, to_rate_);
}

std::uint64_t StreamResampler::ready() const {
    if (!open_)
        return output_frames_ - produced_;
    // Only frames every longer input has too (the length only grows), and
    // whose whole input is here, so that they read it as the finished channel
    // does: the arithmetic of a frame depends on whether it reads past the end.
    const std::uint64_t limit = resampled_length(static_cast<std::size_t>(pushed_), from_rate_, to_rate_);
    std::uint64_t lo = 0, hi = limit > produced_ ? limit - produced_ : 0;
    while (lo < hi) {
        const std::uint64_t mid = hi - (hi - lo) / 2;
        const std::int64_t reach = resampler_.reads(produced_, mid).second;
        if (reach <= static_cast<std::int64_t>(pushed_))
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

// The input range the next `n` output frames read, within the channel.
std::pair<std::uint64_t, std::uint64_t> StreamResampler::span_of(std::uint64_t n) const {
    const auto [lo, hi] = resampler_.reads(produced_, n);
    const auto in = static_cast<std::int64_t>(known_frames());
    return {static_cast<std::uint64_t>(std::clamp<std::int64_t>(lo, 0, in)),
            static_cast<std::uint64_t>(std::clamp<std::int64_t>(hi, 0, in))};
}

std::uint64_t StreamResampler::input_wanted(std::uint64_t n) const {
    if (n == 0)
        return 0;
    const std::uint64_t hi = span_of(n).second;
    return hi > pushed_ ? hi - pushed_ : 0;
}

void StreamResampler::push(std::span<const std::span<const float>> block) {
    const std::size_t frames = block.empty() ? 0 : block.front().size();
    for (std::size_t c = 0; c < window_.size(); ++c) {
        auto& w = window_[c];
        if (c < block.size())
            w.insert(w.end(), block[c].begin(), block[c].begin() + static_cast<std::ptrdiff_t>(frames));
        else
            w.resize(w.size() + frames, 0.0f);
    }
    pushed_ += frames;
}

std::span<const std::span<const float>> StreamResampler::pull(std::uint64_t n) {
    const std::uint64_t lo = n == 0 ? start_ : std::max(start_, span_of(n).first);
    // Input no later output reads is dropped; what is left moves to the front.
    const auto drop = static_cast<std::ptrdiff_t>(std::min(lo, pushed_) - start_);
    for (std::size_t c = 0; c < window_.size(); ++c) {
        auto& w = window_[c];
        w.erase(w.begin(), w.begin() + drop);
        out_[c].resize(static_cast<std::size_t>(n));
        resampler_.run_window(w.data(), start_ + static_cast<std::uint64_t>(drop),
                              static_cast<std::size_t>(known_frames()), static_cast<std::size_t>(produced_),
                              out_[c]);
        views_[c] = out_[c];
    }
    start_ += static_cast<std::uint64_t>(drop);
    produced_ += n;
    return views_;
}

} // namespace offline

namespace detail {

std::vector<std::vector<float>> resample(const std::vector<std::vector<float>>& channels,
                                         std::uint32_t from_rate, std::uint32_t to_rate,
                                         bool allow_polyphase) {
    if (from_rate == to_rate || from_rate == 0 || to_rate == 0)
        return channels;
    const offline::Resampler resampler(from_rate, to_rate, allow_polyphase);
    std::vector<std::vector<float>> out;
    out.reserve(channels.size());
    for (const auto& x : channels) {
        std::vector<float> y(offline::resampled_length(x.size(), from_rate, to_rate));
        resampler.run(x, 0, y);
        out.push_back(std::move(y));
    }
    return out;
}

} // namespace detail
} // namespace velmora::dsp
