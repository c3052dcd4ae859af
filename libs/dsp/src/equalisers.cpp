// The two equalisers: a cascade of biquad sections per channel whose
// coefficients follow smoothed parameter values, then a smoothed overall gain.
// `eq_7band` is also the equaliser inside the channel strip.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "builtin_makers.h"
#include "velmora/dsp/biquad.h"
#include "velmora/dsp/builtin.h"
#include "velmora/dsp/catalogue.h"

namespace velmora::dsp {

namespace {

using namespace param_words;

constexpr std::size_t kMaxSections = 9;
// Coefficients are redesigned at most once per chunk while a value glides.
constexpr std::size_t kChunk = 32;
// Frames of a wave (see wave_run) while they hold still.
constexpr std::size_t kWaveSpan = 256;

using Sections = std::array<BiquadCoefficients, kMaxSections>;

bool is_on(float v) {
    return v >= 0.5f;
}

// Choice and toggle values are whole numbers after clamping; this also copes
// with the values a glide never produces.
int whole(float v) {
    return v < 0.0f ? 0 : static_cast<int>(std::lround(v));
}

constexpr std::string_view kSlopes = "6 dB/oct|12 dB/oct|18 dB/oct|24 dB/oct";

constexpr auto kEq1BandParams = param_table({
    choice("type", "Type", 0, "Peak|Low Shelf|High Shelf|High Pass|Low Pass|Notch|Band Pass"),
    param("freq", "Freq", 20, 20000, 1000, U::Hz, Log),
    param("gain", "Gain", -24, 24, 0, U::Db, Lin),
    param("q", "Q", 0.1f, 10, 1, U::None, Log),
    param("output_gain", "Output", -24, 24, 0, U::Db, Lin),
});

consteval std::size_t one(std::string_view id) {
    return param_index(kEq1BandParams, id);
}

void design_one_band(const std::vector<float>& v, float rate, Sections& out) {
    const float freq = v[one("freq")], gain = v[one("gain")], q = v[one("q")];
    BiquadCoefficients c{};
    switch (whole(v[one("type")])) {
    case 1:
        c = Biquad::design(BiquadKind::LowShelf, freq, q, gain, rate);
        break;
    case 2:
        c = Biquad::design(BiquadKind::HighShelf, freq, q, gain, rate);
        break;
    case 3:
        c = Biquad::design(BiquadKind::HighPass, freq, q, 0.0f, rate);
        break;
    case 4:
        c = Biquad::design(BiquadKind::LowPass, freq, q, 0.0f, rate);
        break;
    case 5:
        c = Biquad::design(BiquadKind::Notch, freq, q, 0.0f, rate);
        break;
    case 6:
        c = Biquad::design(BiquadKind::BandPass, freq, q, 0.0f, rate);
        break;
    default:
        if (std::fabs(gain) >= 0.0001f)
            c = Biquad::design(BiquadKind::Peak, freq, q, gain, rate);
        break;
    }
    out[0] = c;
}

// Two sections giving a 6, 12, 18 or 24 dB/oct Butterworth slope.
void slope_pair(BiquadKind kind, BiquadKind first_order, float freq, float slope, float rate,
                BiquadCoefficients& a, BiquadCoefficients& b) {
    a = b = BiquadCoefficients{};
    switch (whole(slope)) {
    case 0:
        a = Biquad::design(first_order, freq, 0.70710677f, 0.0f, rate);
        break;
    case 2:
        a = Biquad::design(first_order, freq, 0.70710677f, 0.0f, rate);
        b = Biquad::design(kind, freq, 1.0f, 0.0f, rate);
        break;
    case 3:
        a = Biquad::design(kind, freq, 0.5411961f, 0.0f, rate);
        b = Biquad::design(kind, freq, 1.306563f, 0.0f, rate);
        break;
    default:
        a = Biquad::design(kind, freq, 0.70710677f, 0.0f, rate);
        break;
    }
}

constexpr auto kEq7BandParams = param_table({
    param("input_gain", "Input", -24, 24, 0, U::Db, Lin),
    toggle("hpf_on", "HPF", 0),
    param("hpf_freq", "HPF Freq", 10, 2000, 80, U::Hz, Log),
    choice("hpf_slope", "HPF Slope", 1, kSlopes),
    param("low_shelf_freq", "LF Freq", 20, 1000, 100, U::Hz, Log),
    param("low_shelf_gain", "LF Gain", -24, 24, 0, U::Db, Lin),
    param("low_shelf_q", "LF Q", 0.3f, 2, 0.707f, U::None, Log),
    param("low_mid_freq", "LMF Freq", 20, 2000, 250, U::Hz, Log),
    param("low_mid_gain", "LMF Gain", -24, 24, 0, U::Db, Lin),
    param("low_mid_q", "LMF Q", 0.1f, 10, 1, U::None, Log),
    param("mid_freq", "MF Freq", 100, 8000, 1000, U::Hz, Log),
    param("mid_gain", "MF Gain", -24, 24, 0, U::Db, Lin),
    param("mid_q", "MF Q", 0.1f, 10, 1, U::None, Log),
    param("high_mid_freq", "HMF Freq", 500, 20000, 4000, U::Hz, Log),
    param("high_mid_gain", "HMF Gain", -24, 24, 0, U::Db, Lin),
    param("high_mid_q", "HMF Q", 0.1f, 10, 1, U::None, Log),
    param("high_shelf_freq", "HF Freq", 1000, 20000, 8000, U::Hz, Log),
    param("high_shelf_gain", "HF Gain", -24, 24, 0, U::Db, Lin),
    param("high_shelf_q", "HF Q", 0.3f, 2, 0.707f, U::None, Log),
    toggle("lpf_on", "LPF", 0),
    param("lpf_freq", "LPF Freq", 1000, 20000, 18000, U::Hz, Log),
    choice("lpf_slope", "LPF Slope", 1, kSlopes),
    param("output_gain", "Output", -24, 24, 0, U::Db, Lin),
});

consteval std::size_t seven(std::string_view id) {
    return param_index(kEq7BandParams, id);
}

// A peaking band's frequency, gain and Q.
struct PeakRows {
    std::size_t freq;
    std::size_t gain;
    std::size_t q;
};

constexpr std::array<PeakRows, 3> kPeaks{{
    {seven("low_mid_freq"), seven("low_mid_gain"), seven("low_mid_q")},
    {seven("mid_freq"), seven("mid_gain"), seven("mid_q")},
    {seven("high_mid_freq"), seven("high_mid_gain"), seven("high_mid_q")},
}};

void design_seven_band(const std::vector<float>& v, float rate, Sections& out) {
    out.fill(BiquadCoefficients{});
    if (is_on(v[seven("hpf_on")]))
        slope_pair(BiquadKind::HighPass, BiquadKind::FirstOrderHighPass, v[seven("hpf_freq")],
                   v[seven("hpf_slope")], rate, out[0], out[1]);
    if (std::fabs(v[seven("low_shelf_gain")]) > 0.0001f)
        out[2] = Biquad::design(BiquadKind::LowShelf, v[seven("low_shelf_freq")], v[seven("low_shelf_q")],
                                v[seven("low_shelf_gain")], rate);
    for (std::size_t b = 0; b < kPeaks.size(); ++b) {
        const PeakRows& band = kPeaks[b];
        if (std::fabs(v[band.gain]) > 0.0001f)
            out[3 + b] = Biquad::design(BiquadKind::Peak, v[band.freq], v[band.q], v[band.gain], rate);
    }
    if (std::fabs(v[seven("high_shelf_gain")]) > 0.0001f)
        out[6] = Biquad::design(BiquadKind::HighShelf, v[seven("high_shelf_freq")], v[seven("high_shelf_q")],
                                v[seven("high_shelf_gain")], rate);
    if (is_on(v[seven("lpf_on")]))
        slope_pair(BiquadKind::LowPass, BiquadKind::FirstOrderLowPass, v[seven("lpf_freq")],
                   v[seven("lpf_slope")], rate, out[7], out[8]);
}

using DesignFn = void (*)(const std::vector<float>&, float, Sections&);

#if defined(__x86_64__)
// The first k sections (1 to 8) of two channels in the sixteen lanes of one
// AVX-512 register, lane 2s + c for section s of channel c, as a wave:
// at step t section s takes sample t - s, the output section s - 1 gave at
// the step before, so that a sample passes every section in k steps while
// each section steps once a step. Each lane takes Biquad::tick's products,
// sums, flushes and checks in their order (the forms with a rounding
// operand, which the compiler never fuses into one instruction). A lane
// whose section has no sample at a step keeps its state.
struct WaveLanes {
    alignas(64) float b0[16];
    alignas(64) float b1[16];
    alignas(64) float b2[16];
    alignas(64) float a1[16];
    alignas(64) float a2[16];
    alignas(64) float z1[16];
    alignas(64) float z2[16];
};

__attribute__((target("avx512f"), always_inline)) inline __m512 wave_mul(__m512 a, __m512 b) {
    return _mm512_mask_mul_round_ps(a, static_cast<__mmask16>(0xffff), a, b, _MM_FROUND_CUR_DIRECTION);
}
__attribute__((target("avx512f"), always_inline)) inline __m512 wave_add(__m512 a, __m512 b) {
    return _mm512_mask_add_round_ps(a, static_cast<__mmask16>(0xffff), a, b, _MM_FROUND_CUR_DIRECTION);
}
__attribute__((target("avx512f"), always_inline)) inline __m512 wave_sub(__m512 a, __m512 b) {
    return _mm512_mask_sub_round_ps(a, static_cast<__mmask16>(0xffff), a, b, _MM_FROUND_CUR_DIRECTION);
}

// The lanes whose values are finite, and those flush() keeps (see PairChain).
__attribute__((target("avx512f"), always_inline)) inline __mmask16 wave_finite(__m512 v) {
    const __m512i m = _mm512_and_si512(_mm512_castps_si512(v), _mm512_set1_epi32(0x7fffffff));
    return _mm512_cmplt_epi32_mask(m, _mm512_set1_epi32(0x7f800000));
}
__attribute__((target("avx512f"), always_inline)) inline __mmask16 wave_kept(__m512 v) {
    const std::int32_t tiny = static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(1e-25f));
    const __m512i m = _mm512_and_si512(_mm512_castps_si512(v), _mm512_set1_epi32(0x7fffffff));
    return _mm512_cmpgt_epi32_mask(_mm512_add_epi32(m, _mm512_set1_epi32(0x00800000)),
                                   _mm512_set1_epi32(tiny + 0x00800000));
}

// The wave over n samples: `inputs` holds 16 floats, then sample i of the
// two channels at 16 + 2i and 17 + 2i; `last`, 14 floats into its buffer,
// receives the output of section k - 1 for sample i at 2i and 2i + 1. Masked, every mask of tick() applies;
// otherwise none of the finite checks nor the flushes, and false comes back,
// once done, when one of them would have changed a value (a state flushed,
// a -0 made +0, an output not finite).
template <bool Masked>
__attribute__((target("avx512f"))) bool wave_run(WaveLanes& w, const float* inputs, float* last,
                                                 std::size_t n, std::size_t k) {
    const __m512 b0 = _mm512_load_ps(w.b0), b1 = _mm512_load_ps(w.b1), b2 = _mm512_load_ps(w.b2);
    const __m512 a1 = _mm512_load_ps(w.a1), a2 = _mm512_load_ps(w.a2);
    __m512 z1 = _mm512_load_ps(w.z1);
    __m512 z2 = _mm512_load_ps(w.z2);
    __m512 y = _mm512_setzero_ps();
    // The lanes of section k - 1.
    const auto out_lanes = static_cast<__mmask16>(3u << (2 * k - 2));
    __mmask16 wild = 0;
    const std::size_t steps = n + k - 1;
    for (std::size_t t = 0; t < steps; ++t) {
        // The sections with a sample at this step.
        const std::size_t lo = t >= n ? t - n + 1 : 0;
        const std::size_t hi = std::min(k - 1, t);
        const auto active = static_cast<__mmask16>(((1u << (2 * hi + 2)) - 1) & ~((1u << (2 * lo)) - 1));
        const __m512 fresh =
            _mm512_maskz_loadu_ps(static_cast<__mmask16>(t < n ? 0xc000 : 0), inputs + 2 + 2 * t);
        // Section 0 takes the fresh sample, each other the output before it.
        const __m512i joined =
            _mm512_mask_alignr_epi32(_mm512_castps_si512(fresh), static_cast<__mmask16>(0xffff),
                                     _mm512_castps_si512(y), _mm512_castps_si512(fresh), 14);
        const __m512 x = _mm512_castsi512_ps(joined);
        __m512 out = wave_add(wave_mul(b0, x), z1);
        __m512 next1 = wave_add(wave_sub(wave_mul(b1, x), wave_mul(a1, out)), z2);
        __m512 next2 = wave_sub(wave_mul(b2, x), wave_mul(a2, out));
        if (Masked) {
            const __mmask16 ok = wave_finite(out);
            next1 = _mm512_maskz_mov_ps(static_cast<__mmask16>(wave_kept(next1) & ok), next1);
            next2 = _mm512_maskz_mov_ps(static_cast<__mmask16>(wave_kept(next2) & ok), next2);
            out = _mm512_maskz_mov_ps(ok, out);
        } else {
            const __m512i zero = _mm512_setzero_si512();
            const __mmask16 changed1 = static_cast<__mmask16>(
                ~wave_kept(next1) & _mm512_cmpneq_epi32_mask(_mm512_castps_si512(next1), zero));
            const __mmask16 changed2 = static_cast<__mmask16>(
                ~wave_kept(next2) & _mm512_cmpneq_epi32_mask(_mm512_castps_si512(next2), zero));
            wild = static_cast<__mmask16>(wild | (active & (changed1 | changed2 | ~wave_finite(out))));
        }
        z1 = _mm512_mask_mov_ps(z1, active, next1);
        z2 = _mm512_mask_mov_ps(z2, active, next2);
        y = out;
        // The last section's lanes land at 2(t + 1 - k) and the float after.
        if (t + 1 >= k)
            _mm512_mask_storeu_ps(last + 2 * (t + 1 - k) - (2 * k - 2), out_lanes, out);
    }
    _mm512_store_ps(w.z1, z1);
    _mm512_store_ps(w.z2, z2);
    return Masked || wild == 0;
}

// The wave of wave_run with AVX2 alone: the lanes of sections 0 to 3 in one
// register of eight and those of sections 4 to 7 in a second (Registers 1
// or 2, for k up to 4 or 8). A section takes the output of the one before
// from the lane pair below, the first of the second register from the last
// of the first. The same products, sums, flushes and checks in the same
// order, and without FMA in the target, so nothing can be fused.
struct Wave8 {
    __attribute__((target("avx2"), always_inline)) static __m256i magnitude(__m256 v) {
        return _mm256_and_si256(_mm256_castps_si256(v), _mm256_set1_epi32(0x7fffffff));
    }
    __attribute__((target("avx2"), always_inline)) static __m256i finite(__m256 v) {
        return _mm256_cmpgt_epi32(_mm256_set1_epi32(0x7f800000), magnitude(v));
    }
    __attribute__((target("avx2"), always_inline)) static __m256i kept(__m256 v) {
        const std::int32_t tiny = static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(1e-25f));
        return _mm256_cmpgt_epi32(_mm256_add_epi32(magnitude(v), _mm256_set1_epi32(0x00800000)),
                                  _mm256_set1_epi32(tiny + 0x00800000));
    }
    // Lanes where flush() would change the value: not kept, and not +0.
    __attribute__((target("avx2"), always_inline)) static __m256i changed(__m256 v) {
        const __m256i zero = _mm256_cmpeq_epi32(_mm256_castps_si256(v), _mm256_setzero_si256());
        return _mm256_andnot_si256(_mm256_or_si256(kept(v), zero), _mm256_set1_epi32(-1));
    }
    // The lanes of register r whose sections lie in lo ... hi.
    __attribute__((target("avx2"), always_inline)) static __m256i lanes(std::size_t r, std::size_t lo,
                                                                        std::size_t hi) {
        const __m256i section = _mm256_add_epi32(_mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3),
                                                 _mm256_set1_epi32(static_cast<int>(4 * r)));
        const __m256i above_lo = _mm256_cmpgt_epi32(section, _mm256_set1_epi32(static_cast<int>(lo) - 1));
        const __m256i below_hi = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(hi) + 1), section);
        return _mm256_and_si256(above_lo, below_hi);
    }

    // The coefficients, states and outputs of the lanes, Registers of each.
    template <std::size_t Registers> struct Lanes {
        __m256 b0[Registers], b1[Registers], b2[Registers], a1[Registers], a2[Registers];
        __m256 z1[Registers], z2[Registers], y[Registers];
    };

    // Step t where some section has no sample (the first k - 1 steps and
    // the last): every lane takes tick()'s operations, the lanes of the
    // sections without a sample keep their states, and, unless Masked, each
    // active lane where a mask of tick() would change a value is marked in
    // `wild`.
    template <bool Masked, std::size_t Registers>
    __attribute__((target("avx2"), always_inline)) static void
    edge_step(Lanes<Registers>& l, const float* inputs, std::size_t t, std::size_t n, std::size_t k,
              __m256i& wild) {
        const std::size_t lo = t >= n ? t - n + 1 : 0;
        const std::size_t hi = std::min(k - 1, t);
        const __m256 fresh = t < n ? _mm256_castps128_ps256(_mm_castpd_ps(
                                         _mm_load_sd(reinterpret_cast<const double*>(inputs + 16 + 2 * t))))
                                   : _mm256_setzero_ps();
        const __m256i rotate = _mm256_setr_epi32(6, 7, 0, 1, 2, 3, 4, 5);
        __m256 turned[Registers];
        for (std::size_t r = 0; r < Registers; ++r)
            turned[r] = _mm256_permutevar8x32_ps(l.y[r], rotate);
        for (std::size_t r = 0; r < Registers; ++r) {
            const __m256 below = r == 0 ? fresh : turned[r - 1];
            const __m256 x = _mm256_blend_ps(turned[r], below, 0x03);
            __m256 out = _mm256_add_ps(_mm256_mul_ps(l.b0[r], x), l.z1[r]);
            __m256 next1 =
                _mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(l.b1[r], x), _mm256_mul_ps(l.a1[r], out)), l.z2[r]);
            __m256 next2 = _mm256_sub_ps(_mm256_mul_ps(l.b2[r], x), _mm256_mul_ps(l.a2[r], out));
            const __m256i active = lanes(r, lo, hi);
            if (Masked) {
                const __m256i ok = finite(out);
                next1 = _mm256_and_ps(next1, _mm256_castsi256_ps(_mm256_and_si256(kept(next1), ok)));
                next2 = _mm256_and_ps(next2, _mm256_castsi256_ps(_mm256_and_si256(kept(next2), ok)));
                out = _mm256_and_ps(out, _mm256_castsi256_ps(ok));
            } else {
                const __m256i bad = _mm256_or_si256(_mm256_or_si256(changed(next1), changed(next2)),
                                                    _mm256_andnot_si256(finite(out), _mm256_set1_epi32(-1)));
                wild = _mm256_or_si256(wild, _mm256_and_si256(active, bad));
            }
            l.z1[r] = _mm256_blendv_ps(l.z1[r], next1, _mm256_castsi256_ps(active));
            l.z2[r] = _mm256_blendv_ps(l.z2[r], next2, _mm256_castsi256_ps(active));
            l.y[r] = out;
        }
    }

    // The last section's output of step t, at 2(t + 1 - k) and the float
    // after. It lies in the last register: two are taken for more than four
    // sections.
    template <std::size_t Registers>
    __attribute__((target("avx2"), always_inline)) static void
    store_last(const Lanes<Registers>& l, float* last, std::size_t t, std::size_t k, __m256i to_low) {
        const __m256 o = _mm256_permutevar8x32_ps(l.y[Registers - 1], to_low);
        _mm_storel_pi(reinterpret_cast<__m64*>(last + 2 * (t + 1 - k)), _mm256_castps256_ps128(o));
    }

    // One register's lanes through the steps where every section has a
    // sample (see run()), with what the marks watch for: the least of the
    // states as signed integers (a -0 and the negative magnitudes up to
    // 1e-25 are the least), the least of the states less one as unsigned
    // (the positive ones up to 1e-25; a +0 wraps to the largest), and the
    // largest magnitude of an output.
    struct Full {
        __m256 b0, b1, b2, a1, a2, z1, z2, y;
        __m256i least, least_above, loudest;

        template <std::size_t Registers>
        __attribute__((target("avx2"), always_inline)) static Full of(const Lanes<Registers>& l,
                                                                      std::size_t r) {
            return {l.b0[r],
                    l.b1[r],
                    l.b2[r],
                    l.a1[r],
                    l.a2[r],
                    l.z1[r],
                    l.z2[r],
                    l.y[r],
                    _mm256_set1_epi32(std::numeric_limits<std::int32_t>::max()),
                    _mm256_set1_epi32(-1),
                    _mm256_setzero_si256()};
        }
        template <std::size_t Registers>
        __attribute__((target("avx2"), always_inline)) void put(Lanes<Registers>& l, std::size_t r) const {
            l.z1[r] = z1, l.z2[r] = z2, l.y[r] = y;
        }

        template <bool Masked> __attribute__((target("avx2"), always_inline)) void step(__m256 x) {
            __m256 out = _mm256_add_ps(_mm256_mul_ps(b0, x), z1);
            __m256 next1 = _mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(b1, x), _mm256_mul_ps(a1, out)), z2);
            __m256 next2 = _mm256_sub_ps(_mm256_mul_ps(b2, x), _mm256_mul_ps(a2, out));
            if (Masked) {
                const __m256i ok = finite(out);
                next1 = _mm256_and_ps(next1, _mm256_castsi256_ps(_mm256_and_si256(kept(next1), ok)));
                next2 = _mm256_and_ps(next2, _mm256_castsi256_ps(_mm256_and_si256(kept(next2), ok)));
                out = _mm256_and_ps(out, _mm256_castsi256_ps(ok));
            } else {
                const __m256i s1 = _mm256_castps_si256(next1), s2 = _mm256_castps_si256(next2);
                const __m256i one = _mm256_set1_epi32(1);
                least = _mm256_min_epi32(least, _mm256_min_epi32(s1, s2));
                least_above = _mm256_min_epu32(
                    least_above, _mm256_min_epu32(_mm256_sub_epi32(s1, one), _mm256_sub_epi32(s2, one)));
                loudest = _mm256_max_epi32(loudest, magnitude(out));
            }
            z1 = next1;
            z2 = next2;
            y = out;
        }

        // The lanes where a state this register made would be flushed, an
        // output was not finite, or one of the final states `z1` and `z2`
        // is not finite.
        __attribute__((target("avx2"), always_inline)) __m256i marked(__m256 final1, __m256 final2) const {
            const std::int32_t tiny = static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(1e-25f));
            const __m256i negative_small = _mm256_cmpgt_epi32(
                _mm256_set1_epi32(std::numeric_limits<std::int32_t>::min() + tiny + 1), least);
            const __m256i positive_small =
                _mm256_cmpeq_epi32(_mm256_min_epu32(least_above, _mm256_set1_epi32(tiny - 1)), least_above);
            const __m256i loud = _mm256_cmpgt_epi32(loudest, _mm256_set1_epi32(0x7f7fffff));
            const __m256i unfinished =
                _mm256_andnot_si256(_mm256_and_si256(finite(final1), finite(final2)), _mm256_set1_epi32(-1));
            return _mm256_or_si256(_mm256_or_si256(negative_small, positive_small),
                                   _mm256_or_si256(loud, unfinished));
        }
    };

    // The steps where every section has a sample run without the masks of
    // the sections at rest. Unless Masked, they watch only for what the
    // flush changes (a -0, a nonzero magnitude up to 1e-25) in the states
    // they make, and for an output that is not finite: a state that is not
    // finite either is a final state, checked at the end, or is taken into
    // the next step's sum for an output (z1 directly, z2 through z1), which
    // is then not finite. Lanes past the last section are left out of the
    // marks at the end.
    template <bool Masked, std::size_t Registers>
    __attribute__((target("avx2"))) static bool run(WaveLanes& w, const float* inputs, float* last,
                                                    std::size_t n, std::size_t k) {
        Lanes<Registers> l;
        for (std::size_t r = 0; r < Registers; ++r) {
            l.b0[r] = _mm256_load_ps(w.b0 + 8 * r), l.b1[r] = _mm256_load_ps(w.b1 + 8 * r);
            l.b2[r] = _mm256_load_ps(w.b2 + 8 * r), l.a1[r] = _mm256_load_ps(w.a1 + 8 * r);
            l.a2[r] = _mm256_load_ps(w.a2 + 8 * r);
            l.z1[r] = _mm256_load_ps(w.z1 + 8 * r), l.z2[r] = _mm256_load_ps(w.z2 + 8 * r);
            l.y[r] = _mm256_setzero_ps();
        }
        const int out_lane = static_cast<int>(2 * ((k - 1) % 4));
        const __m256i to_low = _mm256_setr_epi32(out_lane, out_lane + 1, 0, 0, 0, 0, 0, 0);
        __m256i wild = _mm256_setzero_si256();
        const std::size_t steps = n + k - 1;
        // Every section has a sample from step k - 1 up to step n - 1; the
        // last section's first output comes at step k - 1.
        const std::size_t first_full = std::min(k - 1, steps);
        for (std::size_t t = 0; t < first_full; ++t)
            edge_step<Masked>(l, inputs, t, n, k, wild);
        // The registers' lanes in variables of their own through these
        // steps, where the compiler keeps them in registers.
        Full f0 = Full::of(l, 0);
        Full f1 = Full::of(l, Registers - 1);
        const __m256i rotate = _mm256_setr_epi32(6, 7, 0, 1, 2, 3, 4, 5);
        for (std::size_t t = k - 1; t < n; ++t) {
            const __m256 fresh = _mm256_castps128_ps256(
                _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(inputs + 16 + 2 * t))));
            const __m256 turned0 = _mm256_permutevar8x32_ps(f0.y, rotate);
            if constexpr (Registers == 2) {
                const __m256 turned1 = _mm256_permutevar8x32_ps(f1.y, rotate);
                f0.step<Masked>(_mm256_blend_ps(turned0, fresh, 0x03));
                f1.step<Masked>(_mm256_blend_ps(turned1, turned0, 0x03));
            } else {
                f0.step<Masked>(_mm256_blend_ps(turned0, fresh, 0x03));
            }
            const __m256 o = _mm256_permutevar8x32_ps(Registers == 2 ? f1.y : f0.y, to_low);
            _mm_storel_pi(reinterpret_cast<__m64*>(last + 2 * (t + 1 - k)), _mm256_castps256_ps128(o));
        }
        f0.put(l, 0);
        if constexpr (Registers == 2)
            f1.put(l, 1);
        for (std::size_t t = std::max(first_full, n); t < steps; ++t) {
            edge_step<Masked>(l, inputs, t, n, k, wild);
            store_last(l, last, t, k, to_low);
        }
        if (!Masked) {
            wild = _mm256_or_si256(wild, _mm256_and_si256(lanes(0, 0, k - 1), f0.marked(l.z1[0], l.z2[0])));
            if constexpr (Registers == 2)
                wild =
                    _mm256_or_si256(wild, _mm256_and_si256(lanes(1, 0, k - 1), f1.marked(l.z1[1], l.z2[1])));
        }
        for (std::size_t r = 0; r < Registers; ++r) {
            _mm256_store_ps(w.z1 + 8 * r, l.z1[r]);
            _mm256_store_ps(w.z2 + 8 * r, l.z2[r]);
        }
        return Masked || _mm256_testz_si256(wild, wild) != 0;
    }
};

bool has_avx512() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f");
}
bool has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
const bool kWave512 = has_avx512();
const bool kWave = kWave512 || has_avx2();

// wave_run, by the widest registers the processor has.
template <bool Masked>
bool wave_any(WaveLanes& w, const float* inputs, float* last, std::size_t n, std::size_t k) {
    if (kWave512)
        return wave_run<Masked>(w, inputs, last, n, k);
    return k <= 4 ? Wave8::run<Masked, 1>(w, inputs, last, n, k)
                  : Wave8::run<Masked, 2>(w, inputs, last, n, k);
}
#endif

#ifdef __SSE2__
// The sections of two channels side by side in the low lanes of SSE
// registers. The masks are integer comparisons of the magnitudes' bits: a
// finite value's are below those of infinity, and flush() keeps a value whose
// magnitude's lie between those of 1e-25 and infinity (adding 2^23 wraps the
// non-finite ones below 0, so that one signed comparison tells both).
struct PairChain {
    struct Section {
        __m128 b0, b1, b2, a1, a2;
    };
    std::array<Section, kMaxSections> sections{};
    __m128 z1[kMaxSections] = {};
    __m128 z2[kMaxSections] = {};
    std::array<bool, kMaxSections> plays{};

    static __m128i magnitude(__m128 v) {
        return _mm_and_si128(_mm_castps_si128(v), _mm_set1_epi32(0x7fffffff));
    }
    static __m128 finite(__m128 v) {
        return _mm_castsi128_ps(_mm_cmpgt_epi32(_mm_set1_epi32(0x7f800000), magnitude(v)));
    }
    static __m128 flush(__m128 v) {
        static_assert(sizeof(float) == 4);
        const std::int32_t tiny = static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(1e-25f));
        const __m128i shifted = _mm_add_epi32(magnitude(v), _mm_set1_epi32(0x00800000));
        return _mm_and_ps(v, _mm_castsi128_ps(_mm_cmpgt_epi32(shifted, _mm_set1_epi32(tiny + 0x00800000))));
    }

    // The first `sections` sections of both chains over n samples, each
    // output times its gain; Count, when not 0, is that number, known to the
    // compiler. Where no input and no section's output is infinite or not a
    // number every mask of tick() keeps its value: the chunk is first run
    // without them, watching for such a value, and run again from the same
    // states and inputs with them when one came.
    template <std::size_t Count>
    void run(float* xa, float* xb, std::size_t n, const float* gains, std::size_t sections_in_use) {
        alignas(16) float in_a[kChunk];
        alignas(16) float in_b[kChunk];
        std::copy_n(xa, n, in_a);
        std::copy_n(xb, n, in_b);
        __m128 z1_before[kMaxSections];
        __m128 z2_before[kMaxSections];
        std::copy(std::begin(z1), std::end(z1), z1_before);
        std::copy(std::begin(z2), std::end(z2), z2_before);
        if (steps<Count, false>(xa, xb, n, gains, sections_in_use))
            return;
        std::copy_n(in_a, n, xa);
        std::copy_n(in_b, n, xb);
        std::copy(std::begin(z1_before), std::end(z1_before), z1);
        std::copy(std::begin(z2_before), std::end(z2_before), z2);
        steps<Count, true>(xa, xb, n, gains, sections_in_use);
    }

    // The steps of run(), with every mask (Masked) or without the finite
    // masks of the inputs and outputs: then false, once done, when one of
    // those values was not finite.
    template <std::size_t Count, bool Masked>
    bool steps(float* xa, float* xb, std::size_t n, const float* gains, std::size_t sections_in_use) {
        const std::size_t count = Count != 0 ? Count : sections_in_use;
        // The states stay in registers through the chunk when the sections
        // are unrolled.
        __m128 s1[kMaxSections];
        __m128 s2[kMaxSections];
        std::copy(std::begin(z1), std::end(z1), s1);
        std::copy(std::begin(z2), std::end(z2), s2);
        const __m128i largest = _mm_set1_epi32(0x7f7fffff);
        __m128i wild = _mm_setzero_si128(); // lanes that met a value not finite
        for (std::size_t i = 0; i < n; ++i) {
            __m128 x = _mm_setr_ps(xa[i], xb[i], 0.0f, 0.0f);
            if (!Masked)
                wild = _mm_or_si128(wild, _mm_cmpgt_epi32(magnitude(x), largest));
#pragma GCC unroll 9
            for (std::size_t s = 0; s < count; ++s) {
                if (!plays[s]) {
                    x = _mm_add_ps(x, _mm_setzero_ps());
                    if (Masked)
                        x = _mm_and_ps(x, finite(x));
                    continue;
                }
                const Section& l = sections[s];
                const __m128 y = _mm_add_ps(_mm_mul_ps(l.b0, x), s1[s]);
                const __m128 next1 =
                    flush(_mm_add_ps(_mm_sub_ps(_mm_mul_ps(l.b1, x), _mm_mul_ps(l.a1, y)), s2[s]));
                const __m128 next2 = flush(_mm_sub_ps(_mm_mul_ps(l.b2, x), _mm_mul_ps(l.a2, y)));
                if (Masked) {
                    const __m128 ok = finite(y);
                    s1[s] = _mm_and_ps(next1, ok);
                    s2[s] = _mm_and_ps(next2, ok);
                    x = _mm_and_ps(y, ok);
                } else {
                    wild = _mm_or_si128(wild, _mm_cmpgt_epi32(magnitude(y), largest));
                    s1[s] = next1;
                    s2[s] = next2;
                    x = y;
                }
            }
            const __m128 out = _mm_mul_ps(x, _mm_set1_ps(gains[i]));
            xa[i] = _mm_cvtss_f32(out);
            xb[i] = _mm_cvtss_f32(_mm_shuffle_ps(out, out, _MM_SHUFFLE(1, 1, 1, 1)));
        }
        std::copy(std::begin(s1), std::end(s1), z1);
        std::copy(std::begin(s2), std::end(s2), z2);
        return Masked || _mm_movemask_epi8(wild) == 0;
    }
};
#endif

#if defined(__x86_64__)
// Not 0 when one of x[0..n) (n a multiple of 16) is a sample that a section
// at rest changes or could (see BiquadBank::rest_keeps), sixteen at a time.
__attribute__((target("avx2"))) std::uint32_t rest_changes_avx2(const float* x, std::size_t n) {
    const __m256i magnitude = _mm256_set1_epi32(0x7fffffff);
    const __m256i one = _mm256_set1_epi32(0x00800000);
    const __m256i normal = _mm256_set1_epi32(0x01000000);
    __m256i seen = _mm256_setzero_si256();
    for (std::size_t i = 0; i < n; i += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i + 8));
        const __m256i ta = _mm256_cmpgt_epi32(normal, _mm256_add_epi32(_mm256_and_si256(a, magnitude), one));
        const __m256i tb = _mm256_cmpgt_epi32(normal, _mm256_add_epi32(_mm256_and_si256(b, magnitude), one));
        seen = _mm256_or_si256(seen, _mm256_andnot_si256(_mm256_cmpeq_epi32(a, _mm256_setzero_si256()), ta));
        seen = _mm256_or_si256(seen, _mm256_andnot_si256(_mm256_cmpeq_epi32(b, _mm256_setzero_si256()), tb));
    }
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(seen));
}
#endif

class BiquadBank final : public BuiltinPlugin {
public:
    BiquadBank(const PluginInfo& info, std::size_t sections, DesignFn design,
               std::vector<std::size_t> gain_rows)
        : info_(info), store_(info.params), sections_(sections), design_(design),
          gain_rows_(std::move(gain_rows)) {
        smoothers_.resize(store_.size());
        applied_.resize(store_.size());
        for (std::size_t i = 0; i < store_.size(); ++i) {
            smoothers_[i] = {store_.value(i), store_.value(i), 0.0f};
            applied_[i] = store_.value(i);
        }
        design_(applied_, rate_, coefficients_);
        gain_ = {1.0f, 1.0f, 0.0f};
    }

    const PluginInfo& info() const override { return info_; }

    void prepare(float rate, std::size_t, std::size_t channels) override {
        rate_ = clamp_rate(rate);
        const float coef = smoothing_coef_20ms(rate_);
        for (auto& s : smoothers_)
            s.coef = coef;
        gain_.coef = coef;
        channels_.assign(std::min(channels, kMaxBuiltinChannels) * sections_, Biquad{});
        update_targets();
        settle();
    }

    void reset() override {
        for (auto& section : channels_)
            section.clear();
        settle();
    }

    bool set_param(std::string_view id, float value) override {
        if (!store_.set(id, value))
            return false;
        update_targets();
        return true;
    }

    // The coefficients follow from every value: the targets are set once
    // all are stored.
    void set_params(std::span<const ParamValue> values) override {
        if (store_.set(values))
            update_targets();
    }

    std::optional<float> get_param(std::string_view id) override { return store_.get(id); }

    void process(std::span<const std::span<float>> buffers, std::size_t frames) override {
        const std::size_t nc = std::min(buffers.size(), channels_.size() / sections_);
        const std::size_t nf = frames_to_process(buffers, nc, frames);
        if (passes_unchanged(buffers, nc, nf))
            return;
        std::size_t c = 0;
#if defined(__x86_64__)
        // Coefficients that hold still through the call: each pair of
        // channels runs as one wave over all of it, at the gains the overall
        // gain steps through, frame by frame, from where it stands.
        const bool still = std::all_of(smoothers_.begin(), smoothers_.end(),
                                       [](const Smoothed& v) { return v.current == v.target; });
        Smoothed stepped = gain_; // the overall gain after the pairs that waved
        for (; still && kWave && c + 2 <= nc; c += 2) {
            Biquad* ca = &channels_[c * sections_];
            Biquad* cb = &channels_[(c + 1) * sections_];
            Smoothed gain = gain_;
            std::array<float, kWaveSpan> gains;
            bool waved = true;
            for (std::size_t start = 0; waved && start < nf; start += kWaveSpan) {
                const std::size_t n = std::min(kWaveSpan, nf - start);
                for (std::size_t i = 0; i < n; ++i)
                    gains[i] = gain.step();
                float* xa = buffers[c].data() + start;
                float* xb = buffers[c + 1].data() + start;
                if (wave_pair(xa, xb, ca, cb, n, gains.data()))
                    continue;
                waved = start > 0;
                if (!waved)
                    break;
                // Sections at rest stay so: a wave that fits the first span
                // fits the others, and this is never reached.
                for (std::size_t at = 0; at < n; at += kChunk)
                    pair_chain(xa + at, xb + at, c, std::min(kChunk, n - at), gains.data() + at);
            }
            if (!waved)
                break;
            stepped = gain;
        }
        if (c > 0 && c == nc) {
            // Every channel waved, and nothing glides: what is left of the
            // chunks below is the overall gain's steps.
            gain_ = stepped;
            return;
        }
#endif
        const std::size_t waved = c;
        std::array<float, kChunk> gains{};
        for (std::size_t start = 0; start < nf; start += kChunk) {
            const std::size_t n = std::min(kChunk, nf - start);
            glide_chunk(n);
            for (std::size_t i = 0; i < n; ++i)
                gains[i] = gain_.step();
            c = waved;
#ifdef __SSE2__
            for (; c + 2 <= nc; c += 2)
                process_pair(buffers[c].data() + start, buffers[c + 1].data() + start, c, n, gains.data());
#endif
            for (; c < nc; ++c) {
                float* samples = buffers[c].data() + start;
                Biquad* chain = &channels_[c * sections_];
                std::array<bool, kMaxSections> plays{};
                for (std::size_t s = 0; s < sections_; ++s)
                    plays[s] = !at_rest(chain[s]);
                for (std::size_t i = 0; i < n; ++i) {
                    float x = samples[i];
                    for (std::size_t s = 0; s < sections_; ++s)
                        x = plays[s] ? chain[s].tick(x) : passed(x);
                    samples[i] = x * gains[i];
                }
            }
        }
    }

    // Every section at rest, nothing gliding and a gain of exactly 1 that
    // holds still: each block then passes unchanged or by passed() alone.
    Passes passes() const override {
        const bool still = std::all_of(smoothers_.begin(), smoothers_.end(),
                                       [](const Smoothed& v) { return v.current == v.target; });
        const bool rest = std::all_of(channels_.begin(), channels_.end(), at_rest);
        return still && rest && gain_.current == gain_.target &&
                       std::bit_cast<std::uint32_t>(gain_.current) == 0x3f800000u
                   ? Passes::as_is
                   : Passes::no;
    }

private:
    // Whether the block would come out as it went in: every section at
    // rest, nothing gliding, a gain of exactly 1 that holds still, and no
    // sample that a section at rest changes (-0, infinities, NaN). Then the
    // block needs no steps at all, and none leaves a trace in the states.
    bool passes_unchanged(std::span<const std::span<float>> buffers, std::size_t nc, std::size_t nf) const {
        if (gain_.current != gain_.target || std::bit_cast<std::uint32_t>(gain_.current) != 0x3f800000u)
            return false;
        for (const Smoothed& v : smoothers_)
            if (v.current != v.target)
                return false;
        for (std::size_t i = 0; i < nc * sections_; ++i)
            if (!at_rest(channels_[i]))
                return false;
        for (std::size_t c = 0; c < nc; ++c)
            if (!rest_keeps(buffers[c].data(), nf))
                return false;
        return true;
    }

    // Whether sections at rest and a gain of 1 give back each of the n
    // samples bit for bit: every one is +0 or a normal finite number (not
    // -0, whose sum with +0 is +0, nor infinite or not a number, which a
    // section makes 0, nor denormal, which a sum would lose to a processor
    // set to flush them).
    static bool rest_keeps(const float* x, std::size_t n) {
        std::size_t i = 0;
        std::uint32_t wild = 0;
#if defined(__x86_64__)
        if (kWave) {
            i = n & ~std::size_t{15};
            wild = rest_changes_avx2(x, i);
        }
#endif
#ifdef __SSE2__
        // Adding 2^23 to a magnitude's bits takes the normal finite ones to
        // 2^24 and above, and wraps the non-finite ones below 0.
        const __m128i magnitude = _mm_set1_epi32(0x7fffffff);
        const __m128i one = _mm_set1_epi32(0x00800000);
        const __m128i normal = _mm_set1_epi32(0x01000000);
        __m128i seen = _mm_setzero_si128();
        for (; i + 8 <= n; i += 8) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i + 4));
            const __m128i ta = _mm_cmpgt_epi32(normal, _mm_add_epi32(_mm_and_si128(a, magnitude), one));
            const __m128i tb = _mm_cmpgt_epi32(normal, _mm_add_epi32(_mm_and_si128(b, magnitude), one));
            seen = _mm_or_si128(seen, _mm_andnot_si128(_mm_cmpeq_epi32(a, _mm_setzero_si128()), ta));
            seen = _mm_or_si128(seen, _mm_andnot_si128(_mm_cmpeq_epi32(b, _mm_setzero_si128()), tb));
        }
        wild |= static_cast<std::uint32_t>(_mm_movemask_epi8(seen));
#endif
        for (; i < n; ++i) {
            const std::uint32_t bits = std::bit_cast<std::uint32_t>(x[i]);
            const std::uint32_t exponent = bits & 0x7f800000u;
            wild |= static_cast<std::uint32_t>(bits != 0 && (exponent == 0 || exponent == 0x7f800000u));
        }
        return wild == 0;
    }

    // An identity section whose state is 0 gives its input plus 0 (a -0
    // becomes +0), or 0 for an input that is not a number, and stays at
    // rest: a chunk passes it by with that sum alone. Its state is exactly
    // 0 then, as flush() leaves it or clear() sets it.
    static bool at_rest(const Biquad& b) {
        return b.coefficients() == BiquadCoefficients{} && b.z1 == 0.0f && b.z2 == 0.0f;
    }
    static float passed(float x) {
        return std::isfinite(x) ? x + 0.0f : 0.0f;
    }

#ifdef __SSE2__
    // The chains of channels c and c + 1 side by side in the low lanes of
    // the registers, each lane taking Biquad::tick's products, sums, flushes
    // and checks in their order, and passed() for the sections at rest.
    void process_pair(float* xa, float* xb, std::size_t c, std::size_t n, const float* gains) {
        Biquad* ca = &channels_[c * sections_];
        Biquad* cb = &channels_[(c + 1) * sections_];
#if defined(__x86_64__)
        if (kWave && wave_pair(xa, xb, ca, cb, n, gains))
            return;
#endif
        pair_chain(xa, xb, c, n, gains);
    }

    // process_pair() by PairChain, for n of at most kChunk.
    void pair_chain(float* xa, float* xb, std::size_t c, std::size_t n, const float* gains) {
        Biquad* ca = &channels_[c * sections_];
        Biquad* cb = &channels_[(c + 1) * sections_];
        PairChain chain;
        for (std::size_t s = 0; s < sections_; ++s) {
            const Biquad& a = ca[s];
            const Biquad& b = cb[s];
            chain.plays[s] = !(at_rest(a) && at_rest(b));
            PairChain::Section& l = chain.sections[s];
            l = {_mm_setr_ps(a.b0, b.b0, 0.0f, 0.0f), _mm_setr_ps(a.b1, b.b1, 0.0f, 0.0f),
                 _mm_setr_ps(a.b2, b.b2, 0.0f, 0.0f), _mm_setr_ps(a.a1, b.a1, 0.0f, 0.0f),
                 _mm_setr_ps(a.a2, b.a2, 0.0f, 0.0f)};
            chain.z1[s] = _mm_setr_ps(a.z1, b.z1, 0.0f, 0.0f);
            chain.z2[s] = _mm_setr_ps(a.z2, b.z2, 0.0f, 0.0f);
        }
        if (sections_ == kMaxSections)
            chain.run<kMaxSections>(xa, xb, n, gains, sections_);
        else
            chain.run<0>(xa, xb, n, gains, sections_);
        for (std::size_t s = 0; s < sections_; ++s) {
            alignas(16) float z1[4];
            alignas(16) float z2[4];
            _mm_store_ps(z1, chain.z1[s]);
            _mm_store_ps(z2, chain.z2[s]);
            ca[s].z1 = z1[0], cb[s].z1 = z1[1];
            ca[s].z2 = z2[0], cb[s].z2 = z2[1];
        }
    }
#endif

#if defined(__x86_64__)
    // process_pair() as a wave (see wave_run), when the sections that play
    // are among the first eight: those after the last of them are at rest
    // and give its output plus 0. False, having done nothing, otherwise.
    bool wave_pair(float* xa, float* xb, Biquad* ca, Biquad* cb, std::size_t n, const float* gains) {
        std::size_t k = 0;
        for (std::size_t s = 0; s < sections_; ++s)
            if (!(at_rest(ca[s]) && at_rest(cb[s])))
                k = s + 1;
        if (k > 8 || n > kWaveSpan)
            return false;
        if (k == 0) {
            // Every section at rest.
            for (std::size_t i = 0; i < n; ++i) {
                xa[i] = passed(xa[i]) * gains[i];
                xb[i] = passed(xb[i]) * gains[i];
            }
            return true;
        }
        WaveLanes w{};
        for (std::size_t s = 0; s < k; ++s) {
            for (std::size_t ch = 0; ch < 2; ++ch) {
                const Biquad& b = ch == 0 ? ca[s] : cb[s];
                const std::size_t l = 2 * s + ch;
                w.b0[l] = b.b0, w.b1[l] = b.b1, w.b2[l] = b.b2, w.a1[l] = b.a1, w.a2[l] = b.a2;
                w.z1[l] = b.z1, w.z2[l] = b.z2;
            }
        }
        alignas(64) float inputs[16 + 2 * kWaveSpan];
        std::fill_n(inputs, 16, 0.0f);
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            const __m128 a = _mm_loadu_ps(xa + i);
            const __m128 b = _mm_loadu_ps(xb + i);
            _mm_store_ps(inputs + 16 + 2 * i, _mm_unpacklo_ps(a, b));
            _mm_store_ps(inputs + 20 + 2 * i, _mm_unpackhi_ps(a, b));
        }
        for (; i < n; ++i) {
            inputs[16 + 2 * i] = xa[i];
            inputs[17 + 2 * i] = xb[i];
        }
        alignas(64) float last_buffer[16 + 2 * kWaveSpan];
        float* const last = last_buffer + 16;
        const WaveLanes before = w;
        if (!wave_any<false>(w, inputs, last, n, k)) {
            w = before;
            wave_any<true>(w, inputs, last, n, k);
        }
        const bool rest_after = k < sections_;
        // The outputs back to their channels, each by the same sum and
        // product in a lane as alone.
        i = 0;
        for (; i + 4 <= n; i += 4) {
            const __m128 lo = _mm_loadu_ps(last + 2 * i);
            const __m128 hi = _mm_loadu_ps(last + 2 * i + 4);
            __m128 ya = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
            __m128 yb = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
            if (rest_after) {
                ya = _mm_add_ps(ya, _mm_setzero_ps());
                yb = _mm_add_ps(yb, _mm_setzero_ps());
            }
            const __m128 g = _mm_loadu_ps(gains + i);
            _mm_storeu_ps(xa + i, _mm_mul_ps(ya, g));
            _mm_storeu_ps(xb + i, _mm_mul_ps(yb, g));
        }
        for (; i < n; ++i) {
            float ya = last[2 * i];
            float yb = last[2 * i + 1];
            if (rest_after) {
                ya = ya + 0.0f;
                yb = yb + 0.0f;
            }
            xa[i] = ya * gains[i];
            xb[i] = yb * gains[i];
        }
        for (std::size_t s = 0; s < k; ++s) {
            ca[s].z1 = w.z1[2 * s], cb[s].z1 = w.z1[2 * s + 1];
            ca[s].z2 = w.z2[2 * s], cb[s].z2 = w.z2[2 * s + 1];
        }
        return true;
    }
#endif

    void redesign() {
        for (std::size_t i = 0; i < smoothers_.size(); ++i)
            applied_[i] = smoothers_[i].current;
        design_(applied_, rate_, coefficients_);
        for (std::size_t c = 0; c < channels_.size(); c += sections_)
            for (std::size_t s = 0; s < sections_; ++s)
                channels_[c + s].set(coefficients_[s]);
    }

    void update_targets() {
        bool changed = false;
        const auto& rows = info_.params;
        for (std::size_t i = 0; i < smoothers_.size(); ++i) {
            const float v = store_.value(i);
            if (std::isfinite(v))
                smoothers_[i].target = v;
            if (rows[i].stepped()) {
                smoothers_[i].current = smoothers_[i].target;
                changed = changed || smoothers_[i].current != applied_[i];
            }
        }
        if (changed)
            redesign();
        float db = 0.0f;
        for (std::size_t row : gain_rows_)
            db += store_.value(row);
        const float g = db_to_gain(db);
        if (std::isfinite(g))
            gain_.target = g;
    }

    // Every smoothed value at its target, coefficients designed for it.
    void settle() {
        for (auto& s : smoothers_)
            s.current = s.target;
        gain_.current = gain_.target;
        redesign();
    }

    void glide_chunk(std::size_t n) {
        bool moving = false;
        for (auto& s : smoothers_) {
            if (s.current == s.target)
                continue;
            moving = true;
            const float next = s.target + (s.current - s.target) * std::pow(s.coef, static_cast<float>(n));
            // Lands on the target when close, or when rounding stops the glide short of it.
            if (next == s.current || std::fabs(next - s.target) <= (std::fabs(s.target) + 1.0f) * 0.000001f)
                s.current = s.target;
            else
                s.current = next;
        }
        if (moving)
            redesign();
    }

    const PluginInfo& info_;
    ParamStore store_;
    std::vector<Smoothed> smoothers_;
    std::vector<float> applied_;
    std::vector<Biquad> channels_; // `sections_` per channel, channel after channel
    std::size_t sections_;
    DesignFn design_;
    std::vector<std::size_t> gain_rows_;
    Sections coefficients_{};
    Smoothed gain_;
    float rate_ = 48000.0f;
};

} // namespace

namespace makers {

std::unique_ptr<Plugin> eq_1band() {
    return std::make_unique<BiquadBank>(*builtin_info("eq_1band"), 1, design_one_band,
                                        std::vector<std::size_t>{one("output_gain")});
}

std::unique_ptr<Plugin> eq_7band() {
    return std::make_unique<BiquadBank>(*builtin_info("eq_7band"), kMaxSections, design_seven_band,
                                        std::vector<std::size_t>{seven("input_gain"), seven("output_gain")});
}

} // namespace makers

} // namespace velmora::dsp

namespace velmora::dsp::tables {

extern const ParamTable eq_1band = kEq1BandParams;
extern const ParamTable eq_7band = kEq7BandParams;

} // namespace velmora::dsp::tables
