// The room and plate reverbs: one feedback delay network of eight modulated,
// damped lines mixed by an 8 x 8 Hadamard matrix, fed by a pre-delay and four
// all-pass diffusers per side, with a low cut and mid/side width on the wet
// signal. The two differ only in their voicing tables.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "builtin_makers.h"
#include "fx_common.h"
#include "velmora/dsp/biquad.h"
#include "velmora/dsp/builtin.h"
#include "velmora/dsp/catalogue.h"
#include "velmora/dsp/delay_line.h"

namespace velmora::dsp {

namespace {

using namespace param_words;

using fx::clean;

struct ReverbVoicing {
    std::array<float, 8> lines_ms;
    std::array<float, 4> diffusers_ms;
    float mod_depth_ms;
    float mod_rate_hz;
};

constexpr ReverbVoicing kRoom{{23.13f, 27.71f, 31.87f, 36.29f, 41.33f, 45.67f, 51.09f, 56.93f},
                              {4.71f, 3.59f, 12.73f, 9.31f},
                              0.25f,
                              0.7f};
constexpr ReverbVoicing kPlate{{13.71f, 17.93f, 21.07f, 24.73f, 28.31f, 32.89f, 36.13f, 40.31f},
                               {3.13f, 4.27f, 7.93f, 11.29f},
                               0.4f,
                               1.1f};

// The right side's diffusers are this much longer than the left's.
constexpr float kRightDiffuserStretch = 1.071f;
// Lines are allocated for the largest size scale.
constexpr float kMaxSizeScale = 1.6f;
#ifdef __SSE2__
// Most frames the lines take in one step (a multiple of eight).
constexpr std::size_t kChunk = 32;
#endif

#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__)
bool has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
const bool kAvx2 = has_avx2();
#endif

// A Schroeder all-pass on a plain buffer of n >= 1 samples.
struct Diffuser {
    std::vector<float> buffer;
    std::size_t pos = 0;

    float tick(float u, float g) {
        const float b = buffer[pos];
        const float v = u + g * b;
        buffer[pos] = flush(v);
        if (++pos == buffer.size())
            pos = 0;
        return b - g * v;
    }
    void clear() { std::fill(buffer.begin(), buffer.end(), 0.0f); }
};

// One of the network's eight lines: a ring of a power of two samples. The
// eight are written together, once a frame, so one count of the frames
// written (the reverb's) gives every line's write position.
struct Line {
    std::vector<float> samples;
    std::size_t mask = 0;

    explicit Line(std::uint64_t max_delay = 0) : samples(DelayLine::length_for(max_delay), 0.0f) {
        mask = samples.size() - 1;
    }
    std::size_t length() const { return samples.size(); }
    // The sample k back from the next write position `at`: k = 1 is the last written.
    float tap(std::size_t at, std::size_t k) const { return samples[(at - k) & mask]; }
    // `n` samples from position `from` on, wrapping, into `out`.
    void copy_out(std::size_t from, std::size_t n, float* out) const {
        from &= mask;
        const std::size_t first = std::min(n, samples.size() - from);
        std::copy_n(samples.data() + from, first, out);
        std::copy_n(samples.data(), n - first, out + first);
    }
    // `n` samples from position `from` on, read where they are when they do
    // not wrap (loads straight after a copy's stores would wait for them),
    // else copied into `scratch`.
    const float* view(std::size_t from, std::size_t n, float* scratch) const {
        from &= mask;
        if (from + n <= samples.size())
            return samples.data() + from;
        copy_out(from, n, scratch);
        return scratch;
    }
    // `n` samples of `in` written from position `at` on, wrapping.
    void copy_in(std::size_t at, std::size_t n, const float* in) {
        at &= mask;
        const std::size_t first = std::min(n, samples.size() - at);
        std::copy_n(in, first, samples.data() + at);
        std::copy_n(in + first, n - first, samples.data());
    }
    void clear() { std::fill(samples.begin(), samples.end(), 0.0f); }
};

// A tap between whole samples: tap(k) + (tap(k + 1) - tap(k)) x f, for d
// from 1 to the line's length (a signed conversion gives its whole part).
[[gnu::always_inline]] inline float linear_tap(const DelayLine& line, float d) {
    const auto whole = static_cast<std::int64_t>(d);
    const auto k = static_cast<std::size_t>(whole);
    const float f = d - static_cast<float>(whole);
    const float a = line.tap(k);
    return a + (line.tap(k + 1) - a) * f;
}

#ifdef __SSE2__
// Lanes whose value is finite (all ones), else zero.
[[gnu::always_inline]] inline __m128 finite_lanes(__m128 v) {
    const __m128i magnitude = _mm_and_si128(_mm_castps_si128(v), _mm_set1_epi32(0x7fffffff));
    return _mm_castsi128_ps(_mm_cmpgt_epi32(_mm_set1_epi32(0x7f800000), magnitude));
}

// flush() of each lane: not finite, or at most 1e-25 in size, gives 0.
[[gnu::always_inline]] inline __m128 flush_lanes(__m128 v) {
    const std::int32_t tiny = static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(1e-25f));
    const __m128i shifted = _mm_add_epi32(_mm_and_si128(_mm_castps_si128(v), _mm_set1_epi32(0x7fffffff)),
                                          _mm_set1_epi32(0x00800000));
    return _mm_and_ps(v, _mm_castsi128_ps(_mm_cmpgt_epi32(shifted, _mm_set1_epi32(tiny + 0x00800000))));
}

#if defined(__x86_64__) && defined(__GNUC__)
// flush_lanes() of eight lanes.
__attribute__((target("avx2"), always_inline)) inline __m256 flush8(__m256 v) {
    const std::int32_t tiny = static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(1e-25f));
    const __m256i shifted =
        _mm256_add_epi32(_mm256_and_si256(_mm256_castps_si256(v), _mm256_set1_epi32(0x7fffffff)),
                         _mm256_set1_epi32(0x00800000));
    return _mm256_and_ps(
        v, _mm256_castsi256_ps(_mm256_cmpgt_epi32(shifted, _mm256_set1_epi32(tiny + 0x00800000))));
}

// Eight rows of eight turned into eight columns (and back).
__attribute__((target("avx2"), always_inline)) inline void transpose8(__m256 (&r)[8]) {
    __m256 t[8];
    for (std::size_t q = 0; q < 8; q += 2) {
        t[q] = _mm256_unpacklo_ps(r[q], r[q + 1]);
        t[q + 1] = _mm256_unpackhi_ps(r[q], r[q + 1]);
    }
    __m256 u[8];
    for (std::size_t q = 0; q < 8; q += 4) {
        u[q] = _mm256_shuffle_ps(t[q], t[q + 2], _MM_SHUFFLE(1, 0, 1, 0));
        u[q + 1] = _mm256_shuffle_ps(t[q], t[q + 2], _MM_SHUFFLE(3, 2, 3, 2));
        u[q + 2] = _mm256_shuffle_ps(t[q + 1], t[q + 3], _MM_SHUFFLE(1, 0, 1, 0));
        u[q + 3] = _mm256_shuffle_ps(t[q + 1], t[q + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
    for (std::size_t q = 0; q < 4; ++q) {
        r[q] = _mm256_permute2f128_ps(u[q], u[q + 4], 0x20);
        r[q + 4] = _mm256_permute2f128_ps(u[q], u[q + 4], 0x31);
    }
}
#endif

// The least and the greatest of the four lanes, in lane 0.
[[gnu::always_inline]] inline __m128 lowest_lane(__m128 v) {
    v = _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
}
[[gnu::always_inline]] inline __m128 highest_lane(__m128 v) {
    v = _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
}

// The two low-cut sections stepped together, the left in lane 0 and the
// right in lane 1, each lane taking Biquad::tick's operations in their order.
class LowCutPair {
public:
    explicit LowCutPair(const std::array<Biquad, 2>& f)
        : b0_(pair(f[0].b0, f[1].b0)), b1_(pair(f[0].b1, f[1].b1)), b2_(pair(f[0].b2, f[1].b2)),
          a1_(pair(f[0].a1, f[1].a1)), a2_(pair(f[0].a2, f[1].a2)), z1_(pair(f[0].z1, f[1].z1)),
          z2_(pair(f[0].z2, f[1].z2)) {}

    // The states back into the sections.
    void store(std::array<Biquad, 2>& f) const {
        f[0].z1 = lane0(z1_);
        f[1].z1 = lane1(z1_);
        f[0].z2 = lane0(z2_);
        f[1].z2 = lane1(z2_);
    }

    [[gnu::always_inline]] void tick(float& left, float& right) {
        const __m128 x = pair(left, right);
        const __m128 y = _mm_add_ps(_mm_mul_ps(b0_, x), z1_);
        const __m128 z1 = flush_lanes(_mm_add_ps(_mm_sub_ps(_mm_mul_ps(b1_, x), _mm_mul_ps(a1_, y)), z2_));
        const __m128 z2 = flush_lanes(_mm_sub_ps(_mm_mul_ps(b2_, x), _mm_mul_ps(a2_, y)));
        // A section whose output is not a number is cleared and gives 0.
        const __m128 number = finite_lanes(y);
        z1_ = _mm_and_ps(number, z1);
        z2_ = _mm_and_ps(number, z2);
        const __m128 out = _mm_and_ps(number, y);
        left = lane0(out);
        right = lane1(out);
    }

    // tick() of frames 0 ... n - 1 of both sides, in place. The recurrence is
    // first run without the flushes and the clearing, which leave every value
    // as it is unless a state is not finite, tiny or -0, or an output is not
    // finite: those are noted beside the chain, where they do not hold up the
    // next frame, and where one came up the frames are run again by tick()
    // from the states they started from.
    [[gnu::always_inline]] void run(float* left, float* right, std::size_t n) {
        if (n > kChunk) {
            for (std::size_t j = 0; j < n; ++j)
                tick(left[j], right[j]);
            return;
        }
        Pass pass;
        start(pass);
        Steps steps(*this, pass);
        for (std::size_t j = 0; j < n; ++j)
            steps.step(pair(left[j], right[j]), pass.out + 2 * j);
        steps.store(pass);
        finish(pass, left, right, n);
    }

    // run() in three steps, for a caller that has each frame's pair (the
    // left in lane 0, the right in lane 1, the upper lanes 0) at hand in its
    // own loop: start(), a Steps' step() of frames 0 ... n - 1 (n at most a
    // chunk) in turn and its store(), then finish() with the sides they were
    // taken from.
    struct Pass {
        __m128 z1, z2, odd;
        alignas(16) float out[2 * kChunk]; // the outputs' pairs
    };
    [[gnu::always_inline]] void start(Pass& p) const {
        p.z1 = z1_;
        p.z2 = z2_;
        p.odd = _mm_setzero_ps();
    }
    // The steps of a pass, the states and coefficients held in locals (so
    // in registers, not in the pass) from its start to store().
    struct Steps {
        __m128 b0, b1, b2, a1, a2, z1, z2, odd;
        [[gnu::always_inline]] Steps(const LowCutPair& f, const Pass& p)
            : b0(f.b0_), b1(f.b1_), b2(f.b2_), a1(f.a1_), a2(f.a2_), z1(p.z1), z2(p.z2), odd(p.odd) {}
        [[gnu::always_inline]] void step(__m128 x, float* out) {
            const __m128 y = _mm_add_ps(_mm_mul_ps(b0, x), z1);
            z1 = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(b1, x), _mm_mul_ps(a1, y)), z2);
            z2 = _mm_sub_ps(_mm_mul_ps(b2, x), _mm_mul_ps(a2, y));
            // An output that is not finite makes the first state not finite
            // too (a1 x y is not finite, or is NaN when a1 is 0).
            const __m128 states = _mm_movelh_ps(z1, z2);
            odd = _mm_or_ps(odd, _mm_xor_ps(states, flush_lanes(states)));
            _mm_storel_pi(reinterpret_cast<__m64*>(out), y);
        }
        [[gnu::always_inline]] void store(Pass& p) const {
            p.z1 = z1;
            p.z2 = z2;
            p.odd = odd;
        }
    };
    [[gnu::always_inline]] void finish(const Pass& p, float* left, float* right, std::size_t n) {
        const __m128i zero = _mm_setzero_si128();
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castps_si128(p.odd), zero)) != 0xffff) {
            for (std::size_t j = 0; j < n; ++j)
                tick(left[j], right[j]);
            return;
        }
        z1_ = p.z1;
        z2_ = p.z2;
        const std::size_t whole = n - n % 4;
        for (std::size_t j = 0; j < whole; j += 4) {
            const __m128 a = _mm_load_ps(p.out + 2 * j);
            const __m128 b = _mm_load_ps(p.out + 2 * j + 4);
            _mm_storeu_ps(left + j, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
            _mm_storeu_ps(right + j, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        }
        for (std::size_t j = whole; j < n; ++j) {
            left[j] = p.out[2 * j];
            right[j] = p.out[2 * j + 1];
        }
    }

private:
    [[gnu::always_inline]] static __m128 pair(float a, float b) { return _mm_setr_ps(a, b, 0.0f, 0.0f); }
    [[gnu::always_inline]] static float lane0(__m128 v) { return _mm_cvtss_f32(v); }
    [[gnu::always_inline]] static float lane1(__m128 v) {
        return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1)));
    }

    __m128 b0_, b1_, b2_, a1_, a2_, z1_, z2_;
};
#else
// In-place Walsh-Hadamard transform of eight values, natural order.
void hadamard8(std::array<float, 8>& v) {
    for (std::size_t h = 1; h < 8; h <<= 1) {
        for (std::size_t i = 0; i < 8; i += h << 1) {
            for (std::size_t j = i; j < i + h; ++j) {
                const float a = v[j], b = v[j + h];
                v[j] = a + b;
                v[j + h] = a - b;
            }
        }
    }
}
#endif

consteval std::array<ParamSpec, 8> reverb_params(float mix, float pre_delay, float decay, float damping,
                                                 float diffusion) {
    return param_table({
        param("mix", "Mix", 0, 100, mix, U::Percent, Lin),
        param("pre_delay", "Pre-Delay", 0, 250, pre_delay, U::Ms, Lin),
        param("decay", "Decay", 0.1f, 20, decay, U::Seconds, Log),
        param("size", "Size", 0, 100, 50, U::Percent, Lin),
        param("damping", "HF Damping", 1000, 20000, damping, U::Hz, Log),
        param("diffusion", "Diffusion", 0, 100, diffusion, U::Percent, Lin),
        param("width", "Width", 0, 100, 100, U::Percent, Lin),
        param("low_cut", "Low Cut", 20, 1000, 20, U::Hz, Log),
    });
}

constexpr auto kRoomReverbParams = reverb_params(25, 10, 1.2f, 6000, 70);
constexpr auto kPlateReverbParams = reverb_params(30, 20, 2.5f, 10000, 85);
static_assert(same_layout(kRoomReverbParams, kPlateReverbParams), "both reverbs read one layout");

class Reverb final : public BuiltinPlugin {
    static consteval std::size_t row(std::string_view id) { return param_index(kRoomReverbParams, id); }

public:
    Reverb(const PluginInfo& info, const ReverbVoicing& voicing)
        : info_(info), voicing_(voicing), store_(info_.params) {
        update();
        for (Smoothed* s : smoothed())
            s->snap();
        update_line_gains();
    }

    const PluginInfo& info() const override { return info_; }

    void prepare(float rate, std::size_t, std::size_t channels) override {
        rate_ = clamp_rate(rate);
        channels_ = std::min(channels, kMaxBuiltinChannels);
        const auto pre_delay = static_cast<std::uint64_t>(0.25f * rate_) + 4;
        pre_delay_ = {DelayLine(pre_delay), DelayLine(pre_delay)};
        for (std::size_t k = 0; k < 4; ++k) {
            diffusers_[k].buffer.assign(diffuser_length(voicing_.diffusers_ms[k]), 0.0f);
            diffusers_[k + 4].buffer.assign(diffuser_length(voicing_.diffusers_ms[k] * kRightDiffuserStretch),
                                            0.0f);
            diffusers_[k].pos = diffusers_[k + 4].pos = 0;
        }
        const float m = mod_depth_samples();
        for (std::size_t l = 0; l < 8; ++l) {
            const double length =
                static_cast<double>(voicing_.lines_ms[l]) * kMaxSizeScale * 0.001 * rate_ + m + 4.0;
            lines_[l] = Line(fx::samples_of(length));
        }
        mix_.coef = width_.coef = fx::coef_for(0.03f, rate_);
        size_.coef = fx::coef_for(0.2f, rate_);
        pre_delay_ms_.coef = fx::coef_for(0.1f, rate_);
        update();
        prepared_ = true;
        // The lines, diffusers and pre-delays were just made, all zeros.
        fresh_ = true;
        reset();
    }

    void reset() override {
        if (!fresh_) {
            for (auto& line : pre_delay_)
                line.clear();
            for (auto& d : diffusers_)
                d.clear();
            for (auto& line : lines_)
                line.clear();
        }
        damp_state_.fill(0.0f);
        for (auto& f : low_cut_)
            f.clear();
        for (Smoothed* s : smoothed())
            s->snap();
        update_line_gains();
        mod_phase_ = 0.0f;
    }

    bool set_param(std::string_view id, float value) override {
        if (!store_.set(id, value))
            return false;
        update();
        return true;
    }

    std::optional<float> get_param(std::string_view id) override { return store_.get(id); }

    std::uint64_t tail() override {
        return fx::samples_of(
            (store_.value(row("pre_delay")) / 1000.0 + 1.3 * store_.value(row("decay")) + 0.1) *
            static_cast<double>(rate_));
    }

    void process(std::span<const std::span<float>> buffers, std::size_t frames) override {
        if (!prepared_)
            return;
        fresh_ = false;
        const std::size_t nc = std::min(buffers.size(), channels_);
        const std::size_t nf = frames_to_process(buffers, nc, frames);
        const float gd = store_.value(row("diffusion")) * 0.7f / 100.0f;
        const float m = mod_depth_samples();
        const float mod_inc = voicing_.mod_rate_hz / rate_;
        if (size_.current != size_.target) {
            // The size glides once per call: the whole block's worth of steps at once.
            const auto steps = static_cast<float>(std::min<std::size_t>(nf, 2147483647));
            size_.current = size_.target + (size_.current - size_.target) * std::pow(size_.coef, steps);
            if (std::fabs(size_.current - size_.target) <= (std::fabs(size_.target) + 1.0f) * 1e-6f)
                size_.current = size_.target;
            update_line_gains();
        }
        std::array<float, 8> base{};
        for (std::size_t l = 0; l < 8; ++l) {
            const float b = voicing_.lines_ms[l] * size_.current * 0.001f * rate_;
            base[l] = std::isfinite(b) ? std::max(b, 0.0f) : 0.0f;
        }

        // Both pre-delays have the one length.
        const float pre_top = std::max(static_cast<float>(pre_delay_[0].length()) - 3.0f, 1.0f);
        std::array<float, 8> tops{};
        for (std::size_t l = 0; l < 8; ++l)
            tops[l] = std::max(static_cast<float>(lines_[l].length()) - 3.0f, 1.0f);

#ifdef __SSE2__
        const BlockSettings settings{nc, nf, gd, m, mod_inc, pre_top, base, tops};
#if defined(__x86_64__) && defined(__GNUC__)
        if (kAvx2) {
            run_chunks_avx2(buffers, settings);
            return;
        }
#endif
        run_chunks(buffers, settings);
#else
        for (std::size_t i = 0; i < nf; ++i) {
            const float x_left = nc >= 1 ? clean(buffers[0][i]) : 0.0f;
            const float x_right = nc >= 2 ? clean(buffers[1][i]) : x_left;
            float p = pre_delay_ms_.step() * 0.001f * rate_;
            p = std::isfinite(p) ? std::max(p, 0.0f) : 0.0f;
            float u_left = x_left;
            float u_right = x_right;
            pre_delayed(u_left, u_right, p, pre_top);
            diffuse_pair(u_left, u_right, gd);

            mod_phase_ += mod_inc;
            if (mod_phase_ >= 1.0f)
                mod_phase_ -= 1.0f;
            const float sn = std::sin(fx::kTwoPi * mod_phase_);
            const float cs = std::cos(fx::kTwoPi * mod_phase_);
            const float mod[8] = {0.0f, sn, 0.0f, cs, 0.0f, -sn, 0.0f, -cs};

            std::array<float, 8> y{};
            std::array<float, 8> v{};
            for (std::size_t l = 0; l < 8; ++l) {
                float d = (mod[l] + 1.0f) * m + base[l];
                d = std::isfinite(d) ? std::clamp(d, 1.0f, tops[l]) : 1.0f;
                const auto whole = static_cast<std::int64_t>(d);
                const auto k = static_cast<std::size_t>(whole);
                const float f = d - static_cast<float>(whole);
                const float a = lines_[l].tap(written_, k);
                y[l] = a + (lines_[l].tap(written_, k + 1) - a) * f;
                damp_state_[l] = flush(y[l] + (damp_state_[l] - y[l]) * damping_);
                v[l] = gains_[l] * damp_state_[l];
            }
            hadamard8(v);
            for (std::size_t l = 0; l < 8; ++l)
                lines_[l].samples[written_ & lines_[l].mask] =
                    flush(0.5f * ((l & 1) == 0 ? u_left : u_right) + v[l] * 0.35355338f);
            ++written_;

            const float q_left = low_cut_[0].tick((y[0] - y[2] + y[4] - y[6]) * 0.4f);
            const float q_right = low_cut_[1].tick((y[1] - y[3] + y[5] - y[7]) * 0.4f);
            const float width = width_.step();
            const float mix = mix_.step();
            const float mid = (q_left + q_right) * 0.5f;
            const float side = (q_left - q_right) * 0.5f * width;
            if (nc == 1) {
                buffers[0][i] = mid * mix + x_left * (1.0f - mix);
                continue;
            }
            for (std::size_t c = 0; c < nc; ++c) {
                float& sample = buffers[c][i];
                const float wet = (c & 1) == 0 ? mid + side : mid - side;
                sample = wet * mix + clean(sample) * (1.0f - mix);
            }
        }
#endif
    }

private:
#ifdef __SSE2__
    // The chunk's frames as they go through the lines.
    struct Chunk {
        std::size_t frames = 0;
        alignas(32) float x_left[kChunk] = {}; // the inputs, cleaned
        alignas(32) float x_right[kChunk] = {};
        alignas(32) float u_left[kChunk] = {}; // pre-delayed and diffused
        alignas(32) float u_right[kChunk] = {};
        alignas(32) float sine[kChunk] = {}; // of the modulation's phase
        alignas(32) float cosine[kChunk] = {};
        alignas(32) float angle[kChunk] = {};   // 2 pi x the phase
        alignas(32) float taps[8][kChunk] = {}; // each line's output
        alignas(32) float written[8][kChunk] = {};
        alignas(32) float q_left[kChunk] = {}; // the wet sides before the low cut
        alignas(32) float q_right[kChunk] = {};
        alignas(32) std::int32_t whole[kChunk] = {};
        alignas(32) float fraction[kChunk] = {};
        alignas(32) float at[kChunk] = {};
        alignas(32) float next[kChunk] = {};
        alignas(32) float window[kChunk + 4] = {};
    };

    // What process() works out once a call.
    struct BlockSettings {
        std::size_t nc;
        std::size_t nf;
        float gd;
        float m;
        float mod_inc;
        float pre_top;
        std::array<float, 8> base;
        std::array<float, 8> tops;
    };

    // The call's frames a chunk at a time: each frame's inputs, pre-delay
    // and modulation; the diffusers and lines over the chunk; then each
    // frame's low cut and mix.
    template <bool Wide>
    [[gnu::always_inline]] inline void chunks(std::span<const std::span<float>> buffers,
                                              const BlockSettings& s) {
        const std::size_t nc = s.nc;
        const std::size_t nf = s.nf;
        const float m = s.m;
        const float mod_inc = s.mod_inc;
        const float pre_top = s.pre_top;
        const std::array<float, 8>& base = s.base;
        const std::array<float, 8>& tops = s.tops;
        // A line's delay is never below its base (the modulation only adds to
        // it), so no frame of a chunk this long reads what the chunk writes.
        // Nor does a diffuser's, no longer than its buffer.
        std::size_t most = kChunk;
        for (std::size_t l = 0; l < 8; ++l)
            most = std::min(most, static_cast<std::size_t>(std::clamp(base[l], 1.0f, tops[l])));
        for (const Diffuser& d : diffusers_)
            most = std::min(most, d.buffer.size());
        const __m128 g = _mm_set1_ps(s.gd);
        // A pre-delay that does not glide has one delay for the whole call;
        // it is taken a chunk at a time where the chunk's writes leave what
        // its frames read in place.
        const bool steady = pre_delay_ms_.current == pre_delay_ms_.target && [&] {
            const float p = steady_pre_delay();
            return p < 1.0f ||
                   static_cast<std::size_t>(std::min(p, pre_top)) + kChunk <= pre_delay_[0].length();
        }();
        LowCutPair low_cut(low_cut_);
        Chunk& c = chunk_;
        for (std::size_t start = 0; start < nf; start += c.frames) {
            c.frames = std::min(most, nf - start);
            const std::size_t n = c.frames;
            if (nc >= 1) {
                clean_into(buffers[0].data() + start, n, c.x_left, c.u_left);
            } else {
                std::fill_n(c.x_left, n, 0.0f);
                std::fill_n(c.u_left, n, 0.0f);
            }
            if (nc >= 2) {
                clean_into(buffers[1].data() + start, n, c.x_right, c.u_right);
            } else {
                std::copy_n(c.x_left, n, c.x_right);
                std::copy_n(c.x_left, n, c.u_right);
            }
            if (!steady) {
                for (std::size_t j = 0; j < n; ++j) {
                    float p = pre_delay_ms_.step() * 0.001f * rate_;
                    p = std::isfinite(p) ? std::max(p, 0.0f) : 0.0f;
                    pre_delayed(c.u_left[j], c.u_right[j], p, pre_top);
                }
            }
            // The phases first, then their sines and cosines: calls that do
            // not wait on one another.
            float phase = mod_phase_;
            for (std::size_t j = 0; j < n; ++j) {
                phase += mod_inc;
                if (phase >= 1.0f)
                    phase -= 1.0f;
                c.angle[j] = fx::kTwoPi * phase;
            }
            mod_phase_ = phase;
            for (std::size_t j = 0; j < n; ++j) {
                c.sine[j] = std::sin(c.angle[j]);
                c.cosine[j] = std::cos(c.angle[j]);
            }
            // The lanes past the chunk's last frame repeat it, so that the
            // lines' delays over whole registers are those of its frames.
            for (std::size_t j = c.frames; j % (Wide ? 8 : 4) != 0; ++j) {
                c.sine[j] = c.sine[c.frames - 1];
                c.cosine[j] = c.cosine[c.frames - 1];
            }
            if (steady)
                pre_delay_chunk(c, steady_pre_delay(), pre_top);
            if constexpr (Wide) {
                diffuse_side_avx2(0, c.u_left, g, c);
                diffuse_side_avx2(4, c.u_right, g, c);
            } else {
                for (std::size_t k = 0; k < 4; ++k) {
                    diffuse_chunk(diffusers_[k], c.u_left, g, c);
                    diffuse_chunk(diffusers_[k + 4], c.u_right, g, c);
                }
            }
            if constexpr (Wide) {
                // The low cut's chain runs beside the lines' in mix_lines_avx2().
                LowCutPair::Pass& pass = low_cut_pass_;
                low_cut.start(pass);
                lines_chunk<Wide>(c, m, base, tops, &low_cut, &pass);
                low_cut.finish(pass, c.q_left, c.q_right, n);
            } else {
                lines_chunk<Wide>(c, m, base, tops, nullptr, nullptr);
                low_cut.run(c.q_left, c.q_right, n);
            }
            if ((nc == 1 || nc == 2) && mix_.current == mix_.target && width_.current == width_.target)
                steady_out(buffers, start, c);
            else
                gliding_out(buffers, start, c);
        }
        low_cut.store(low_cut_);
    }

    void run_chunks(std::span<const std::span<float>> buffers, const BlockSettings& s) {
        chunks<false>(buffers, s);
    }

#if defined(__x86_64__) && defined(__GNUC__)
    // The same with the AVX2 instruction set: the same operations (the
    // target has no FMA), in three-operand encodings.
    __attribute__((target("avx2"))) void run_chunks_avx2(std::span<const std::span<float>> buffers,
                                                         const BlockSettings& s) {
        chunks<true>(buffers, s);
    }
#endif

    // Each frame's mix of the wet sides (after the low cut) and the dry input.
    [[gnu::always_inline]] void gliding_out(std::span<const std::span<float>> buffers, std::size_t start,
                                            const Chunk& c) {
        const std::size_t nc = std::min(buffers.size(), channels_);
        for (std::size_t j = 0; j < c.frames; ++j) {
            const std::size_t i = start + j;
            const float q_left = c.q_left[j];
            const float q_right = c.q_right[j];
            const float width = width_.step();
            const float mix = mix_.step();
            const float mid = (q_left + q_right) * 0.5f;
            const float side = (q_left - q_right) * 0.5f * width;
            if (nc == 1) {
                buffers[0][i] = mid * mix + c.x_left[j] * (1.0f - mix);
            } else if (nc == 2) {
                buffers[0][i] = (mid + side) * mix + c.x_left[j] * (1.0f - mix);
                buffers[1][i] = (mid - side) * mix + c.x_right[j] * (1.0f - mix);
            } else {
                for (std::size_t ch = 0; ch < nc; ++ch) {
                    float& sample = buffers[ch][i];
                    const float wet = (ch & 1) == 0 ? mid + side : mid - side;
                    sample = wet * mix + clean(sample) * (1.0f - mix);
                }
            }
        }
    }

    // The same for one or two channels while mix and width hold still, four
    // frames a step, each lane taking a frame's operations in their order.
    [[gnu::always_inline]] void steady_out(std::span<const std::span<float>> buffers, std::size_t start,
                                           const Chunk& c) {
        const std::size_t n = c.frames;
        const std::size_t whole = n - n % 4;
        const float width = width_.current;
        const float mix = mix_.current;
        const float dry = 1.0f - mix;
        const __m128 half = _mm_set1_ps(0.5f);
        const __m128 w = _mm_set1_ps(width);
        const __m128 x = _mm_set1_ps(mix);
        const __m128 d = _mm_set1_ps(dry);
        float* left = buffers[0].data() + start;
        if (std::min(buffers.size(), channels_) == 1) {
            for (std::size_t j = 0; j < whole; j += 4) {
                const __m128 mid =
                    _mm_mul_ps(_mm_add_ps(_mm_load_ps(c.q_left + j), _mm_load_ps(c.q_right + j)), half);
                _mm_storeu_ps(left + j,
                              _mm_add_ps(_mm_mul_ps(mid, x), _mm_mul_ps(_mm_load_ps(c.x_left + j), d)));
            }
            for (std::size_t j = whole; j < n; ++j)
                left[j] = (c.q_left[j] + c.q_right[j]) * 0.5f * mix + c.x_left[j] * dry;
            return;
        }
        float* right = buffers[1].data() + start;
        for (std::size_t j = 0; j < whole; j += 4) {
            const __m128 ql = _mm_load_ps(c.q_left + j);
            const __m128 qr = _mm_load_ps(c.q_right + j);
            const __m128 mid = _mm_mul_ps(_mm_add_ps(ql, qr), half);
            const __m128 side = _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(ql, qr), half), w);
            _mm_storeu_ps(left + j, _mm_add_ps(_mm_mul_ps(_mm_add_ps(mid, side), x),
                                               _mm_mul_ps(_mm_load_ps(c.x_left + j), d)));
            _mm_storeu_ps(right + j, _mm_add_ps(_mm_mul_ps(_mm_sub_ps(mid, side), x),
                                                _mm_mul_ps(_mm_load_ps(c.x_right + j), d)));
        }
        for (std::size_t j = whole; j < n; ++j) {
            const float mid = (c.q_left[j] + c.q_right[j]) * 0.5f;
            const float side = (c.q_left[j] - c.q_right[j]) * 0.5f * width;
            left[j] = (mid + side) * mix + c.x_left[j] * dry;
            right[j] = (mid - side) * mix + c.x_right[j] * dry;
        }
    }

    // `n` samples of `in`, those that are not finite as 0, into `out` and `copy`.
    [[gnu::always_inline]] static void clean_into(const float* in, std::size_t n, float* out, float* copy) {
        const std::size_t whole = n - n % 4;
        for (std::size_t j = 0; j < whole; j += 4) {
            const __m128 v = _mm_loadu_ps(in + j);
            const __m128 cleaned = _mm_and_ps(v, finite_lanes(v));
            _mm_store_ps(out + j, cleaned);
            _mm_store_ps(copy + j, cleaned);
        }
        for (std::size_t j = whole; j < n; ++j)
            out[j] = copy[j] = clean(in[j]);
    }

    // `n` rounded up to whole registers of four.
    static std::size_t padded(std::size_t n) {
        return (n + 3) & ~std::size_t{3};
    }

    // The pre-delay while it does not glide.
    float steady_pre_delay() const {
        const float p = pre_delay_ms_.current * 0.001f * rate_;
        return std::isfinite(p) ? std::max(p, 0.0f) : 0.0f;
    }

    // pre_delayed() of each of the chunk's frames, with one delay p: the
    // chunk's inputs are written first, which leaves in place what its frames
    // read when the line is at least the chunk longer than the delay. Frame
    // j's tap(k) is then the one k + n - 1 - j back, window[j + 1].
    [[gnu::always_inline]] void pre_delay_chunk(Chunk& c, float p, float top) {
        const std::size_t n = c.frames;
        pre_delay_[0].write(c.u_left, n);
        pre_delay_[1].write(c.u_right, n);
        if (!(p >= 1.0f))
            return;
        const float d = std::min(p, top);
        const auto whole = static_cast<std::int64_t>(d);
        const auto k = static_cast<std::size_t>(whole);
        const __m128 f = _mm_set1_ps(d - static_cast<float>(whole));
        float* sides[2] = {c.u_left, c.u_right};
        for (std::size_t side = 0; side < 2; ++side) {
            const DelayLine& line = pre_delay_[side];
            // window[i] is tap(k + n - i), read in place where the loads (up
            // to window[padded(n)]) do not wrap.
            const std::size_t mask = line.length() - 1;
            const std::size_t from = (line.position() - k - n) & mask;
            const float* window = line.data() + from;
            if (from + padded(n) + 1 > line.length()) {
                for (std::size_t i = 0; i <= n; ++i)
                    c.window[i] = line.tap(k + n - i);
                window = c.window;
            }
            for (std::size_t j = 0; j < n; j += 4) {
                const __m128 a = _mm_loadu_ps(window + j + 1);
                const __m128 b = _mm_loadu_ps(window + j);
                _mm_store_ps(sides[side] + j, _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), f)));
            }
        }
    }

    // A diffuser over the chunk's frames, four lanes at a time, each lane
    // taking Diffuser::tick's operations in their order: every frame reads
    // what was written a whole buffer before, so before any of the chunk's writes.
    [[gnu::always_inline]] static void diffuse_chunk(Diffuser& d, float* u, __m128 g, Chunk& c) {
        const std::size_t n = c.frames;
        const std::size_t length = d.buffer.size();
        if (d.pos + n <= length) {
            // In place, the last frames one by one.
            float* buffer = d.buffer.data() + d.pos;
            const std::size_t whole = n - n % 4;
            for (std::size_t j = 0; j < whole; j += 4) {
                const __m128 b = _mm_loadu_ps(buffer + j);
                const __m128 v = _mm_add_ps(_mm_load_ps(u + j), _mm_mul_ps(g, b));
                _mm_storeu_ps(buffer + j, flush_lanes(v));
                _mm_store_ps(u + j, _mm_sub_ps(b, _mm_mul_ps(g, v)));
            }
            const float gain = _mm_cvtss_f32(g);
            for (std::size_t j = whole; j < n; ++j) {
                const float b = buffer[j];
                const float v = u[j] + gain * b;
                buffer[j] = flush(v);
                u[j] = b - gain * v;
            }
            d.pos += n;
            if (d.pos == length)
                d.pos = 0;
            return;
        }
        const std::size_t first = length - d.pos;
        std::copy_n(d.buffer.data() + d.pos, first, c.window);
        std::copy_n(d.buffer.data(), n - first, c.window + first);
        for (std::size_t j = 0; j < n; j += 4) {
            const __m128 b = _mm_load_ps(c.window + j);
            const __m128 v = _mm_add_ps(_mm_load_ps(u + j), _mm_mul_ps(g, b));
            _mm_store_ps(c.window + j, flush_lanes(v));
            _mm_store_ps(u + j, _mm_sub_ps(b, _mm_mul_ps(g, v)));
        }
        std::copy_n(c.window, first, d.buffer.data() + d.pos);
        std::copy_n(c.window + first, n - first, d.buffer.data());
        d.pos += n;
        if (d.pos >= length)
            d.pos -= length;
    }

    // The chunk's frames through the eight lines, each lane of a register
    // taking the per-frame loop's operations in their order. The taps first
    // (line_taps(), four frames in the lanes; with Wide, line_taps_avx2(),
    // eight): the delay (clamped, or 1 where it is not a number), its linear
    // tap; then mix_lines(), frame by frame (with Wide, its AVX2 form); last,
    // the writes, line by line.
    template <bool Wide>
    [[gnu::always_inline]] void lines_chunk(Chunk& c, float m, const std::array<float, 8>& base,
                                            const std::array<float, 8>& tops, const LowCutPair* low_cut,
                                            LowCutPair::Pass* pass) {
        if constexpr (Wide) {
            line_taps_avx2(c, m, base, tops);
            // A line whose chunk of whole registers does not wrap is written
            // where it lies (the taps are all taken by then).
            float* out[8];
            for (std::size_t l = 0; l < 8; ++l) {
                const std::size_t at = written_ & lines_[l].mask;
                out[l] = c.frames % 8 == 0 && at + c.frames <= lines_[l].length()
                             ? lines_[l].samples.data() + at
                             : c.written[l];
            }
            mix_lines_avx2(c, *low_cut, *pass, out);
            for (std::size_t l = 0; l < 8; ++l)
                if (out[l] == c.written[l])
                    lines_[l].copy_in(written_, c.frames, c.written[l]);
        } else {
            line_taps(c, m, base, tops);
            mix_lines(c);
            for (std::size_t l = 0; l < 8; ++l)
                lines_[l].copy_in(written_, c.frames, c.written[l]);
        }
        written_ += c.frames;
    }

    // The taps of lines_chunk(), four frames in the lanes.
    [[gnu::always_inline]] void line_taps(Chunk& c, float m, const std::array<float, 8>& base,
                                          const std::array<float, 8>& tops) {
        const auto select = [](__m128 mask, __m128 a, __m128 b) {
            return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
        };
        const std::size_t n = c.frames;
        const std::size_t at = written_;
        const __m128 one = _mm_set1_ps(1.0f);

        // Lines 0, 2, 4 and 6 are not modulated: (0 + 1) x m + base is one
        // delay for the whole call, and frame j reads tap(k) = window[j + 1]
        // and tap(k + 1) = window[j].
        for (std::size_t l = 0; l < 8; l += 2) {
            float d = m + base[l];
            d = std::isfinite(d) ? std::clamp(d, 1.0f, tops[l]) : 1.0f;
            const auto whole = static_cast<std::int32_t>(d);
            const auto k = static_cast<std::size_t>(whole);
            const __m128 f = _mm_set1_ps(d - static_cast<float>(whole));
            // The loads reach window[padded(n)].
            const float* window = lines_[l].view(at - k - 1, padded(n) + 1, c.window);
            for (std::size_t j = 0; j < n; j += 4) {
                const __m128 a = _mm_loadu_ps(window + j + 1);
                const __m128 b = _mm_loadu_ps(window + j);
                _mm_store_ps(c.taps[l] + j, _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), f)));
            }
        }
        // Lines 1, 3, 5 and 7 follow sin, cos, -sin and -cos of the phase.
        const __m128 sign = _mm_set1_ps(-0.0f);
        for (std::size_t h = 0; h < 4; ++h) {
            const std::size_t l = 2 * h + 1;
            const float* mod = (h & 1) == 0 ? c.sine : c.cosine;
            const __m128 flip = h < 2 ? _mm_setzero_ps() : sign;
            const __m128 depth = _mm_set1_ps(m);
            const __m128 b = _mm_set1_ps(base[l]);
            const __m128 top = _mm_set1_ps(tops[l]);
            __m128 shortest = top;
            __m128 longest = one;
            for (std::size_t j = 0; j < n; j += 4) {
                const __m128 value = _mm_xor_ps(_mm_load_ps(mod + j), flip);
                __m128 d = _mm_add_ps(_mm_mul_ps(_mm_add_ps(value, one), depth), b);
                const __m128 number = finite_lanes(d);
                d = select(_mm_cmplt_ps(d, one), one, d);
                d = select(_mm_cmplt_ps(top, d), top, d);
                d = select(number, d, one);
                shortest = _mm_min_ps(shortest, d);
                longest = _mm_max_ps(longest, d);
                const __m128i k = _mm_cvttps_epi32(d);
                _mm_store_si128(reinterpret_cast<__m128i*>(c.whole + j), k);
                _mm_store_ps(c.fraction + j, _mm_sub_ps(d, _mm_cvtepi32_ps(k)));
            }
            // The samples the chunk reads lie between the one k_max + 1
            // back from its first frame and the one k_min back from its last
            // (the whole parts of the longest and shortest delays): in a
            // window from the first, tap(k) of frame j is window[j + k_max + 1 - k].
            const Line& line = lines_[l];
            const auto k_min = static_cast<std::size_t>(_mm_cvtss_f32(lowest_lane(shortest)));
            const auto k_max = static_cast<std::size_t>(_mm_cvtss_f32(highest_lane(longest)));
            if (k_max - k_min <= 1) {
                // Each frame's whole delay is k_max (tap(k) in window[j + 1])
                // or the one below it (in window[j + 2]).
                // The loads reach window[padded(n) + 1].
                const float* window = line.view(at - k_max - 1, padded(n) + 2, c.window);
                const __m128i far = _mm_set1_epi32(static_cast<std::int32_t>(k_max));
                for (std::size_t j = 0; j < n; j += 4) {
                    const __m128 longest_k = _mm_castsi128_ps(
                        _mm_cmpeq_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(c.whole + j)), far));
                    const __m128 w0 = _mm_loadu_ps(window + j);
                    const __m128 w1 = _mm_loadu_ps(window + j + 1);
                    const __m128 w2 = _mm_loadu_ps(window + j + 2);
                    const __m128 a = select(longest_k, w1, w2);
                    const __m128 b = select(longest_k, w0, w1);
                    _mm_store_ps(c.taps[l] + j,
                                 _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), _mm_load_ps(c.fraction + j))));
                }
                continue;
            }
            // Further apart (never met: the modulation moves a delay by
            // less than 0.003 samples a frame), each frame reads the line.
            for (std::size_t j = 0; j < n; ++j) {
                const auto k = static_cast<std::size_t>(c.whole[j]);
                c.at[j] = line.tap(at + j, k);
                c.next[j] = line.tap(at + j, k + 1);
            }
            for (std::size_t j = 0; j < n; j += 4) {
                const __m128 a = _mm_load_ps(c.at + j);
                const __m128 out = _mm_add_ps(
                    a, _mm_mul_ps(_mm_sub_ps(_mm_load_ps(c.next + j), a), _mm_load_ps(c.fraction + j)));
                _mm_store_ps(c.taps[l] + j, out);
            }
        }
    }

    // The damping, the lines' gains, the Walsh-Hadamard mix (the sums and
    // differences of the same pairs) and what is written, frame by frame,
    // the lines in the lanes of two SSE registers; and each side's wet sum.
    [[gnu::always_inline]] void mix_lines(Chunk& c) {
        const auto select = [](__m128 mask, __m128 a, __m128 b) {
            return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
        };
        const std::size_t n = c.frames;
        const __m128 damping = _mm_set1_ps(damping_);
        const __m128 gains_low = _mm_loadu_ps(gains_.data());
        const __m128 gains_high = _mm_loadu_ps(gains_.data() + 4);
        const __m128 half = _mm_set1_ps(0.5f);
        const __m128 scale = _mm_set1_ps(0.35355338f);
        const __m128 wet = _mm_set1_ps(0.4f);
        const __m128 odd = _mm_castsi128_ps(_mm_setr_epi32(0, -1, 0, -1));
        __m128 state_low = _mm_loadu_ps(damp_state_.data());
        __m128 state_high = _mm_loadu_ps(damp_state_.data() + 4);
        for (std::size_t j = 0; j < n; j += 4) {
            // Each side's wet sum, the frames in the lanes.
            const auto row = [&](std::size_t l) { return _mm_load_ps(c.taps[l] + j); };
            _mm_store_ps(c.q_left + j,
                         _mm_mul_ps(_mm_sub_ps(_mm_add_ps(_mm_sub_ps(row(0), row(2)), row(4)), row(6)), wet));
            _mm_store_ps(c.q_right + j,
                         _mm_mul_ps(_mm_sub_ps(_mm_add_ps(_mm_sub_ps(row(1), row(3)), row(5)), row(7)), wet));
            // Four frames turned so that the lines are in the lanes.
            __m128 low[4] = {row(0), row(1), row(2), row(3)};
            __m128 high[4] = {row(4), row(5), row(6), row(7)};
            _MM_TRANSPOSE4_PS(low[0], low[1], low[2], low[3]);
            _MM_TRANSPOSE4_PS(high[0], high[1], high[2], high[3]);
            const std::size_t count = std::min<std::size_t>(4, n - j);
            for (std::size_t e = 0; e < count; ++e) {
                state_low =
                    flush_lanes(_mm_add_ps(low[e], _mm_mul_ps(_mm_sub_ps(state_low, low[e]), damping)));
                state_high =
                    flush_lanes(_mm_add_ps(high[e], _mm_mul_ps(_mm_sub_ps(state_high, high[e]), damping)));
                __m128 v[2] = {_mm_mul_ps(gains_low, state_low), _mm_mul_ps(gains_high, state_high)};
                // The mix: pairs one apart, two apart, then four apart; the
                // first of a pair takes a + b, the second a - b.
                for (__m128& lanes : v) {
                    const __m128 swapped = _mm_shuffle_ps(lanes, lanes, _MM_SHUFFLE(2, 3, 0, 1));
                    lanes = select(odd, _mm_sub_ps(swapped, lanes), _mm_add_ps(lanes, swapped));
                    const __m128 crossed = _mm_shuffle_ps(lanes, lanes, _MM_SHUFFLE(1, 0, 3, 2));
                    lanes = _mm_shuffle_ps(_mm_add_ps(lanes, crossed), _mm_sub_ps(crossed, lanes),
                                           _MM_SHUFFLE(3, 2, 1, 0));
                }
                const __m128 u = _mm_mul_ps(
                    half, _mm_setr_ps(c.u_left[j + e], c.u_right[j + e], c.u_left[j + e], c.u_right[j + e]));
                low[e] = flush_lanes(_mm_add_ps(u, _mm_mul_ps(_mm_add_ps(v[0], v[1]), scale)));
                high[e] = flush_lanes(_mm_add_ps(u, _mm_mul_ps(_mm_sub_ps(v[0], v[1]), scale)));
            }
            // Back to the lines' rows; frames past the chunk's end are not written.
            _MM_TRANSPOSE4_PS(low[0], low[1], low[2], low[3]);
            _MM_TRANSPOSE4_PS(high[0], high[1], high[2], high[3]);
            for (std::size_t l = 0; l < 4; ++l) {
                _mm_store_ps(c.written[l] + j, low[l]);
                _mm_store_ps(c.written[l + 4] + j, high[l]);
            }
        }
        _mm_storeu_ps(damp_state_.data(), state_low);
        _mm_storeu_ps(damp_state_.data() + 4, state_high);
    }

#if defined(__x86_64__) && defined(__GNUC__)
    // The taps of lines_chunk() eight frames at a time, each lane taking the
    // same operations (the chunk's modulation repeats its last frame up to a
    // multiple of eight).
    __attribute__((target("avx2"))) void line_taps_avx2(Chunk& c, float m, const std::array<float, 8>& base,
                                                        const std::array<float, 8>& tops) {
        const std::size_t n = c.frames;
        const std::size_t wide = (n + 7) & ~std::size_t{7};
        const std::size_t at = written_;
        const __m256 one = _mm256_set1_ps(1.0f);
        for (std::size_t l = 0; l < 8; l += 2) {
            float d = m + base[l];
            d = std::isfinite(d) ? std::clamp(d, 1.0f, tops[l]) : 1.0f;
            const auto whole = static_cast<std::int32_t>(d);
            const auto k = static_cast<std::size_t>(whole);
            const __m256 f = _mm256_set1_ps(d - static_cast<float>(whole));
            const float* window = lines_[l].view(at - k - 1, wide + 1, c.window);
            for (std::size_t j = 0; j < n; j += 8) {
                const __m256 a = _mm256_loadu_ps(window + j + 1);
                const __m256 b = _mm256_loadu_ps(window + j);
                _mm256_store_ps(c.taps[l] + j, _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), f)));
            }
        }
        const __m256 sign = _mm256_set1_ps(-0.0f);
        const __m256i magnitude = _mm256_set1_epi32(0x7fffffff);
        const __m256i infinity = _mm256_set1_epi32(0x7f800000);
        for (std::size_t h = 0; h < 4; ++h) {
            const std::size_t l = 2 * h + 1;
            const float* mod = (h & 1) == 0 ? c.sine : c.cosine;
            const __m256 flip = h < 2 ? _mm256_setzero_ps() : sign;
            const __m256 depth = _mm256_set1_ps(m);
            const __m256 b = _mm256_set1_ps(base[l]);
            const __m256 top = _mm256_set1_ps(tops[l]);
            __m256 shortest = top;
            __m256 longest = one;
            for (std::size_t j = 0; j < n; j += 8) {
                const __m256 value = _mm256_xor_ps(_mm256_load_ps(mod + j), flip);
                __m256 d = _mm256_add_ps(_mm256_mul_ps(_mm256_add_ps(value, one), depth), b);
                const __m256 number = _mm256_castsi256_ps(
                    _mm256_cmpgt_epi32(infinity, _mm256_and_si256(_mm256_castps_si256(d), magnitude)));
                d = _mm256_blendv_ps(d, one, _mm256_cmp_ps(d, one, _CMP_LT_OQ));
                d = _mm256_blendv_ps(d, top, _mm256_cmp_ps(top, d, _CMP_LT_OQ));
                d = _mm256_blendv_ps(one, d, number);
                shortest = _mm256_min_ps(shortest, d);
                longest = _mm256_max_ps(longest, d);
                const __m256i k = _mm256_cvttps_epi32(d);
                _mm256_store_si256(reinterpret_cast<__m256i*>(c.whole + j), k);
                _mm256_store_ps(c.fraction + j, _mm256_sub_ps(d, _mm256_cvtepi32_ps(k)));
            }
            const Line& line = lines_[l];
            const __m128 low =
                _mm_min_ps(_mm256_castps256_ps128(shortest), _mm256_extractf128_ps(shortest, 1));
            const __m128 high =
                _mm_max_ps(_mm256_castps256_ps128(longest), _mm256_extractf128_ps(longest, 1));
            const auto k_min = static_cast<std::size_t>(_mm_cvtss_f32(lowest_lane(low)));
            const auto k_max = static_cast<std::size_t>(_mm_cvtss_f32(highest_lane(high)));
            if (k_max - k_min <= 1) {
                // As in lines_chunk(): tap(k) in window[j + 1] or window[j + 2].
                const float* window = line.view(at - k_max - 1, wide + 2, c.window);
                const __m256i far = _mm256_set1_epi32(static_cast<std::int32_t>(k_max));
                for (std::size_t j = 0; j < n; j += 8) {
                    const __m256 longest_k = _mm256_castsi256_ps(_mm256_cmpeq_epi32(
                        _mm256_load_si256(reinterpret_cast<const __m256i*>(c.whole + j)), far));
                    const __m256 w0 = _mm256_loadu_ps(window + j);
                    const __m256 w1 = _mm256_loadu_ps(window + j + 1);
                    const __m256 w2 = _mm256_loadu_ps(window + j + 2);
                    const __m256 a = _mm256_blendv_ps(w2, w1, longest_k);
                    const __m256 bb = _mm256_blendv_ps(w1, w0, longest_k);
                    _mm256_store_ps(c.taps[l] + j,
                                    _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(bb, a),
                                                                   _mm256_load_ps(c.fraction + j))));
                }
                continue;
            }
            for (std::size_t j = 0; j < n; ++j) {
                const auto k = static_cast<std::size_t>(c.whole[j]);
                c.at[j] = line.tap(at + j, k);
                c.next[j] = line.tap(at + j, k + 1);
            }
            for (std::size_t j = 0; j < n; j += 8) {
                const __m256 a = _mm256_load_ps(c.at + j);
                const __m256 out =
                    _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(_mm256_load_ps(c.next + j), a),
                                                   _mm256_load_ps(c.fraction + j)));
                _mm256_store_ps(c.taps[l] + j, out);
            }
        }
    }

    // One side's four diffusers (from diffusers_[first]) over the chunk,
    // each frame through them in turn, eight frames in the lanes, each lane
    // taking Diffuser::tick's operations in their order. Each diffuser's
    // frames read only what was written before the chunk, so a frame may
    // pass all four before the next one starts. A chunk that wraps any of
    // the four takes them one by one (diffuse_chunk()).
    __attribute__((target("avx2"))) void diffuse_side_avx2(std::size_t first, float* u, __m128 g, Chunk& c) {
        const std::size_t n = c.frames;
        Diffuser* d = diffusers_.data() + first;
        for (std::size_t k = 0; k < 4; ++k) {
            if (d[k].pos + n > d[k].buffer.size()) {
                for (std::size_t q = 0; q < 4; ++q)
                    diffuse_chunk(d[q], u, g, c);
                return;
            }
        }
        float* buffer[4];
        for (std::size_t k = 0; k < 4; ++k)
            buffer[k] = d[k].buffer.data() + d[k].pos;
        const std::size_t whole = n - n % 8;
        const __m256 g8 = _mm256_set1_ps(_mm_cvtss_f32(g));
        for (std::size_t j = 0; j < whole; j += 8) {
            __m256 x = _mm256_load_ps(u + j);
            for (std::size_t k = 0; k < 4; ++k) {
                const __m256 b = _mm256_loadu_ps(buffer[k] + j);
                const __m256 v = _mm256_add_ps(x, _mm256_mul_ps(g8, b));
                _mm256_storeu_ps(buffer[k] + j, flush8(v));
                x = _mm256_sub_ps(b, _mm256_mul_ps(g8, v));
            }
            _mm256_store_ps(u + j, x);
        }
        const float gain = _mm_cvtss_f32(g);
        for (std::size_t j = whole; j < n; ++j) {
            float x = u[j];
            for (std::size_t k = 0; k < 4; ++k) {
                const float b = buffer[k][j];
                const float v = x + gain * b;
                buffer[k][j] = flush(v);
                x = b - gain * v;
            }
            u[j] = x;
        }
        for (std::size_t k = 0; k < 4; ++k) {
            d[k].pos += n;
            if (d[k].pos == d[k].buffer.size())
                d[k].pos = 0;
        }
    }

    // mix_lines() in AVX2, eight frames at a time, each lane taking the same
    // operations. The damping runs with the eight lines in the lanes of one
    // register, frame by frame; the gains, the mix and what is written then
    // run with the lines back in rows (the eight frames in the lanes), where
    // the mix's sums and differences are of whole registers. Each frame's wet
    // pair also takes its step through the low cut, whose chain does not
    // wait on the lines'.
    __attribute__((target("avx2"))) void mix_lines_avx2(Chunk& c, const LowCutPair& low_cut,
                                                        LowCutPair::Pass& pass, float* const (&out)[8]) {
        const std::size_t n = c.frames;
        const __m256 damping = _mm256_set1_ps(damping_);
        const __m256 half = _mm256_set1_ps(0.5f);
        const __m256 scale = _mm256_set1_ps(0.35355338f);
        const __m256 wet = _mm256_set1_ps(0.4f);
        __m256 state = _mm256_loadu_ps(damp_state_.data());
        LowCutPair::Steps steps(low_cut, pass);
        alignas(32) float wet_pairs[16];
        for (std::size_t j = 0; j < n; j += 8) {
            __m256 r[8];
            for (std::size_t l = 0; l < 8; ++l)
                r[l] = _mm256_load_ps(c.taps[l] + j);
            const __m256 q_left =
                _mm256_mul_ps(_mm256_sub_ps(_mm256_add_ps(_mm256_sub_ps(r[0], r[2]), r[4]), r[6]), wet);
            const __m256 q_right =
                _mm256_mul_ps(_mm256_sub_ps(_mm256_add_ps(_mm256_sub_ps(r[1], r[3]), r[5]), r[7]), wet);
            _mm256_store_ps(c.q_left + j, q_left);
            _mm256_store_ps(c.q_right + j, q_right);
            // Frame e's pair in wet_pairs[2e], [2e + 1].
            const __m256 low = _mm256_unpacklo_ps(q_left, q_right);
            const __m256 high = _mm256_unpackhi_ps(q_left, q_right);
            _mm256_store_ps(wet_pairs, _mm256_permute2f128_ps(low, high, 0x20));
            _mm256_store_ps(wet_pairs + 8, _mm256_permute2f128_ps(low, high, 0x31));
            transpose8(r);
            // The damping's chain is first run without its flush, which
            // leaves every state as it is unless one is not finite, tiny or
            // -0: that is noted beside the chain, and where it came up the
            // frames are run again with the flush from the state they
            // started from. (Unrolled, so that the rows stay in registers.)
            const std::size_t count = std::min<std::size_t>(8, n - j);
            const __m256 first = state;
            __m256 odd = _mm256_setzero_ps();
            __m256 damped[8];
#pragma GCC unroll 8
            for (std::size_t e = 0; e < 8; ++e) {
                damped[e] = r[e];
                if (e >= count)
                    continue;
                state = _mm256_add_ps(r[e], _mm256_mul_ps(_mm256_sub_ps(state, r[e]), damping));
                damped[e] = state;
                odd = _mm256_or_ps(odd, _mm256_xor_ps(state, flush8(state)));
                steps.step(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(wet_pairs + 2 * e))),
                           pass.out + 2 * (j + e));
            }
            if (!_mm256_testz_si256(_mm256_castps_si256(odd), _mm256_castps_si256(odd))) {
                state = first;
                for (std::size_t e = 0; e < count; ++e) {
                    state = flush8(_mm256_add_ps(r[e], _mm256_mul_ps(_mm256_sub_ps(state, r[e]), damping)));
                    damped[e] = state;
                }
            }
            // Line l's damped outputs in damped[l]; what is written goes to
            // out[l] (c.written[l] or the line itself), lanes past the
            // chunk's end only to c.written.
            transpose8(damped);
            __m256 v[8];
            for (std::size_t l = 0; l < 8; ++l)
                v[l] = _mm256_mul_ps(_mm256_set1_ps(gains_[l]), damped[l]);
            // Pairs one apart, two apart, then four apart: the first of a
            // pair takes a + b, the second a - b.
            for (std::size_t h = 1; h < 8; h <<= 1) {
                for (std::size_t l = 0; l < 8; ++l) {
                    if ((l & h) != 0)
                        continue;
                    const __m256 a = v[l];
                    const __m256 b = v[l + h];
                    v[l] = _mm256_add_ps(a, b);
                    v[l + h] = _mm256_sub_ps(a, b);
                }
            }
            const __m256 u_left = _mm256_mul_ps(half, _mm256_load_ps(c.u_left + j));
            const __m256 u_right = _mm256_mul_ps(half, _mm256_load_ps(c.u_right + j));
            for (std::size_t l = 0; l < 8; ++l)
                _mm256_storeu_ps(out[l] + j, flush8(_mm256_add_ps((l & 1) == 0 ? u_left : u_right,
                                                                  _mm256_mul_ps(v[l], scale))));
        }
        steps.store(pass);
        _mm256_storeu_ps(damp_state_.data(), state);
    }
#endif
#endif

    std::size_t diffuser_length(float ms) const {
        const float n = ms * 0.001f * rate_;
        return std::isfinite(n) ? std::max<std::size_t>(fx::samples_of(n), 1) : 1;
    }

    float mod_depth_samples() const {
        const float m = voicing_.mod_depth_ms * 0.001f * rate_;
        return std::isfinite(m) ? std::max(m, 0.0f) : 0.0f;
    }

    // The two sides' pre-delays, of one length, with the same delay p (at
    // most `top`): p = 1 is the undelayed sample.
    [[gnu::always_inline]] void pre_delayed(float& left, float& right, float p, float top) {
        pre_delay_[0].write(left);
        pre_delay_[1].write(right);
        if (p >= 1.0f) {
            const float d = std::min(p, top);
            left = linear_tap(pre_delay_[0], d);
            right = linear_tap(pre_delay_[1], d);
        }
    }

#ifndef __SSE2__
    // The two sides' four diffusers, a frame.
    void diffuse_pair(float& left, float& right, float gd) {
        for (std::size_t k = 0; k < 4; ++k) {
            left = diffusers_[k].tick(left, gd);
            right = diffusers_[k + 4].tick(right, gd);
        }
    }
#endif

    std::array<Smoothed*, 4> smoothed() {
        return {&mix_, &size_, &pre_delay_ms_, &width_};
    }

    void update() {
        fx::retarget(mix_, store_.value(row("mix")) / 100.0f);
        fx::retarget(pre_delay_ms_, store_.value(row("pre_delay")));
        fx::retarget(size_, 0.35f + store_.value(row("size")) * 1.25f / 100.0f);
        fx::retarget(width_, store_.value(row("width")) / 100.0f);
        const auto cut =
            Biquad::design(BiquadKind::HighPass, store_.value(row("low_cut")), 0.70710677f, 0.0f, rate_);
        for (auto& f : low_cut_)
            f.set(cut);
        damping_ = std::exp(-fx::kTwoPi * store_.value(row("damping")) / rate_);
        update_line_gains();
    }

    // A signal circulating in line l falls 60 dB in `decay` seconds at the current size.
    void update_line_gains() {
        const float t = std::max(store_.value(row("decay")), 0.05f);
        for (std::size_t l = 0; l < 8; ++l) {
            const float g = std::pow(10.0f, -3.0f * voicing_.lines_ms[l] * size_.current * 0.001f / t);
            gains_[l] = std::min(g, 0.9999f);
        }
    }

    const PluginInfo& info_;
    const ReverbVoicing& voicing_;
    ParamStore store_;
    bool prepared_ = false;
    bool fresh_ = false; // nothing written to the lines, diffusers and pre-delays since prepare()
    std::array<DelayLine, 2> pre_delay_;
    std::array<Diffuser, 8> diffusers_; // four left, then four right
    std::array<Line, 8> lines_;
    std::size_t written_ = 0; // frames written to the lines, modulo 2^64
    std::array<float, 8> damp_state_{};
    std::array<float, 8> gains_{};
    std::array<Biquad, 2> low_cut_{};
    float rate_ = 48000.0f;
    std::size_t channels_ = 0;
    float damping_ = 0.0f;
    float mod_phase_ = 0.0f;
#ifdef __SSE2__
    Chunk chunk_;
    LowCutPair::Pass low_cut_pass_{};
#endif
    Smoothed mix_;          // fraction
    Smoothed size_;         // scale of the line lengths, 0.35 ... 1.6
    Smoothed pre_delay_ms_; // ms
    Smoothed width_;        // fraction
};

} // namespace

namespace makers {

std::unique_ptr<Plugin> room_reverb() {
    return std::make_unique<Reverb>(*builtin_info("room_reverb"), kRoom);
}
std::unique_ptr<Plugin> plate_reverb() {
    return std::make_unique<Reverb>(*builtin_info("plate_reverb"), kPlate);
}

} // namespace makers

} // namespace velmora::dsp

namespace velmora::dsp::tables {

extern const ParamTable room_reverb = kRoomReverbParams;
extern const ParamTable plate_reverb = kPlateReverbParams;

} // namespace velmora::dsp::tables
