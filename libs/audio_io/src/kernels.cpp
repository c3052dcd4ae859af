#include "kernels.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "velmora/model/arith.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define VELMORA_HAVE_AVX2_KERNELS 1
#endif

namespace velmora::audio_io::kernels {

namespace {

// ---------------------------------------------------------------- plain forms

void quantize_plain(const float* in, std::size_t n, double scale, std::int32_t* out) {
    for (std::size_t i = 0; i < n; ++i) {
        const double v = arith::clamp_finite(static_cast<double>(in[i]), -1.0, 1.0, 0.0) * scale;
        out[i] = arith::round_in_range_i32(arith::clamp(v, -scale, scale - 1.0));
    }
}

// One predictor step: the residual of x[i] under the fixed predictor of order O.
template <unsigned O> inline std::int32_t fixed_residual(const std::int32_t* p) {
    if constexpr (O == 0)
        return p[0];
    else if constexpr (O == 1)
        return p[0] - p[-1];
    else if constexpr (O == 2)
        return p[0] - 2 * p[-1] + p[-2];
    else if constexpr (O == 3)
        return p[0] - 3 * p[-1] + 3 * p[-2] - p[-3];
    else
        return p[0] - 4 * p[-1] + 6 * p[-2] - 4 * p[-3] + p[-4];
}

inline std::uint32_t fold32(std::int32_t e) {
    return (static_cast<std::uint32_t>(e) << 1) ^ static_cast<std::uint32_t>(e >> 31);
}

template <unsigned O> void fixed_plain_order(const std::int32_t* x, std::size_t n, std::uint32_t* out) {
    for (std::size_t i = O; i < n; ++i)
        out[i - O] = fold32(fixed_residual<O>(x + i));
}

void fixed_residuals_plain(const std::int32_t* x, std::size_t n, unsigned order, std::uint32_t* out) {
    switch (order) {
    case 0:
        return fixed_plain_order<0>(x, n, out);
    case 1:
        return fixed_plain_order<1>(x, n, out);
    case 2:
        return fixed_plain_order<2>(x, n, out);
    case 3:
        return fixed_plain_order<3>(x, n, out);
    default:
        return fixed_plain_order<4>(x, n, out);
    }
}

std::uint64_t sum_shifted_plain(const std::uint32_t* u, std::size_t n, unsigned k) {
    std::uint64_t s = 0;
    for (std::size_t i = 0; i < n; ++i)
        s += u[i] >> k;
    return s;
}

// The sample's top bit moved to bit 31, then scaled by 2^-31: exact, as the
// sample has at most 24 significant bits.
void int16_to_float_plain(const std::uint8_t* in, std::size_t n, float* out) {
    for (std::size_t i = 0; i < n; ++i, in += 2) {
        const std::uint32_t v = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 24;
        out[i] = static_cast<float>(static_cast<std::int32_t>(v)) * 0x1p-31f;
    }
}

void int24_to_float_plain(const std::uint8_t* in, std::size_t n, float* out) {
    for (std::size_t i = 0; i < n; ++i, in += 3) {
        const std::uint32_t v =
            std::uint32_t{in[0]} << 8 | std::uint32_t{in[1]} << 16 | std::uint32_t{in[2]} << 24;
        out[i] = static_cast<float>(static_cast<std::int32_t>(v)) * 0x1p-31f;
    }
}

// |v| of a sample at the top of a 32-bit word: INT32_MIN gives 2^31.
inline std::uint32_t magnitude(std::uint32_t v) {
    const std::uint32_t sign = static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> 31);
    return (v ^ sign) - sign;
}

std::uint32_t int16_peak_plain(const std::uint8_t* in, std::size_t n) {
    std::uint32_t m = 0;
    for (std::size_t i = 0; i < n; ++i, in += 2)
        m = std::max(m, magnitude(std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 24));
    return m;
}

std::uint32_t int24_peak_plain(const std::uint8_t* in, std::size_t n) {
    std::uint32_t m = 0;
    for (std::size_t i = 0; i < n; ++i, in += 3)
        m = std::max(m, magnitude(std::uint32_t{in[0]} << 8 | std::uint32_t{in[1]} << 16 |
                                  std::uint32_t{in[2]} << 24));
    return m;
}

void dither8_plain(const float* const* in, std::int32_t* const* out, std::uint64_t* states, std::size_t n,
                   double scale);
void dither8_frames24_plain(const float* const* in, std::uint8_t* const* out, std::uint64_t* states,
                            std::size_t n, double scale);
void dither8_frames16_plain(const float* const* in, std::uint8_t* const* out, std::uint64_t* states,
                            std::size_t n, double scale);

// One frame of two samples, the low three bytes of each, little-endian.
inline void put_frame24(std::uint8_t* out, std::int32_t a, std::int32_t b) {
    const auto x = static_cast<std::uint32_t>(a);
    const auto y = static_cast<std::uint32_t>(b);
    const std::uint8_t frame[6] = {static_cast<std::uint8_t>(x),       static_cast<std::uint8_t>(x >> 8),
                                   static_cast<std::uint8_t>(x >> 16), static_cast<std::uint8_t>(y),
                                   static_cast<std::uint8_t>(y >> 8),  static_cast<std::uint8_t>(y >> 16)};
    std::memcpy(out, frame, 6);
}

// One frame of two samples, the low two bytes of each, little-endian.
inline void put_frame16(std::uint8_t* out, std::int32_t a, std::int32_t b) {
    const auto x = static_cast<std::uint32_t>(a);
    const auto y = static_cast<std::uint32_t>(b);
    const std::uint8_t frame[4] = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x >> 8),
                                   static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(y >> 8)};
    std::memcpy(out, frame, 4);
}

void interleave24_plain(const std::int32_t* a, const std::int32_t* b, std::size_t n, std::uint8_t* out) {
    for (std::size_t f = 0; f < n; ++f, out += 6)
        put_frame24(out, a[f], b[f]);
}

constexpr Table kPlain{quantize_plain,       fixed_residuals_plain, sum_shifted_plain,
                       int16_to_float_plain, int24_to_float_plain,  int16_peak_plain,
                       int24_peak_plain,     dither8_plain,         dither8_frames24_plain,
                       dither8_frames16_plain, interleave24_plain};

// ---------------------------------------------------------------- AVX2 forms

#ifdef VELMORA_HAVE_AVX2_KERNELS

#define VELMORA_AVX2 __attribute__((target("avx2")))
// The dither kernels also take fused multiply-adds, which every processor
// with AVX2 that the table is chosen for has (see choose()).
#define VELMORA_AVX2_FMA __attribute__((target("avx2,fma")))

// quantize_avx2 for a scale of at most 2^24, eight floats at a time: each
// step is exact in single precision there (a float in -1..1 times a power of
// two up to 2^24, its whole part, the fraction left, 2^24 - 1 and every
// integer below it), so the results are those of the double steps.
VELMORA_AVX2 std::size_t quantize_narrow_avx2(const float* in, std::size_t n, float scale,
                                              std::int32_t* out) {
    const __m256 lo = _mm256_set1_ps(-1.0f);
    const __m256 hi = _mm256_set1_ps(1.0f);
    const __m256 s = _mm256_set1_ps(scale);
    const __m256 top = _mm256_set1_ps(scale - 1.0f);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 minus_half = _mm256_set1_ps(-0.5f);
    const __m256 one = _mm256_set1_ps(1.0f);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 v = _mm256_loadu_ps(in + i);
        v = _mm256_and_ps(v, _mm256_cmp_ps(v, v, _CMP_ORD_Q)); // NaN -> 0
        v = _mm256_min_ps(_mm256_max_ps(v, lo), hi);
        v = _mm256_min_ps(_mm256_mul_ps(v, s), top);
        __m256 t = _mm256_round_ps(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m256 f = _mm256_sub_ps(v, t);
        t = _mm256_add_ps(t, _mm256_and_ps(_mm256_cmp_ps(f, half, _CMP_GE_OQ), one));
        t = _mm256_sub_ps(t, _mm256_and_ps(_mm256_cmp_ps(f, minus_half, _CMP_LE_OQ), one));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_cvttps_epi32(t));
    }
    return i;
}

VELMORA_AVX2 void quantize_avx2(const float* in, std::size_t n, double scale, std::int32_t* out) {
    if (scale <= 16777216.0) {
        const std::size_t done = quantize_narrow_avx2(in, n, static_cast<float>(scale), out);
        in += done;
        out += done;
        n -= done;
    }
    const __m256d lo = _mm256_set1_pd(-1.0);
    const __m256d hi = _mm256_set1_pd(1.0);
    const __m256d s = _mm256_set1_pd(scale);
    const __m256d top = _mm256_set1_pd(scale - 1.0);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d minus_half = _mm256_set1_pd(-0.5);
    const __m256d one = _mm256_set1_pd(1.0);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m256d v = _mm256_cvtps_pd(_mm_loadu_ps(in + i));
        v = _mm256_and_pd(v, _mm256_cmp_pd(v, v, _CMP_ORD_Q)); // NaN -> 0
        v = _mm256_min_pd(_mm256_max_pd(v, lo), hi);
        // Scaling by a power of two is exact; -scale is then already the floor.
        v = _mm256_min_pd(_mm256_mul_pd(v, s), top);
        __m256d t = _mm256_round_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m256d f = _mm256_sub_pd(v, t);
        t = _mm256_add_pd(t, _mm256_and_pd(_mm256_cmp_pd(f, half, _CMP_GE_OQ), one));
        t = _mm256_sub_pd(t, _mm256_and_pd(_mm256_cmp_pd(f, minus_half, _CMP_LE_OQ), one));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_cvttpd_epi32(t));
    }
    quantize_plain(in + i, n - i, scale, out + i);
}

VELMORA_AVX2 inline __m256i load8(const std::int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

template <unsigned O> VELMORA_AVX2 inline __m256i fixed_residual8(const std::int32_t* p) {
    const __m256i x0 = load8(p);
    if constexpr (O == 0) {
        return x0;
    } else if constexpr (O == 1) {
        return _mm256_sub_epi32(x0, load8(p - 1));
    } else if constexpr (O == 2) {
        const __m256i x1 = load8(p - 1);
        return _mm256_add_epi32(_mm256_sub_epi32(x0, _mm256_add_epi32(x1, x1)), load8(p - 2));
    } else if constexpr (O == 3) {
        // x0 - x3 - 3 (x1 - x2)
        const __m256i d = _mm256_sub_epi32(load8(p - 1), load8(p - 2));
        const __m256i d3 = _mm256_add_epi32(d, _mm256_add_epi32(d, d));
        return _mm256_sub_epi32(_mm256_sub_epi32(x0, load8(p - 3)), d3);
    } else {
        // x0 + x4 - 4 (x1 + x3) + 6 x2
        const __m256i x2 = load8(p - 2);
        const __m256i a = _mm256_slli_epi32(_mm256_add_epi32(load8(p - 1), load8(p - 3)), 2);
        const __m256i b = _mm256_add_epi32(_mm256_slli_epi32(x2, 2), _mm256_add_epi32(x2, x2));
        return _mm256_add_epi32(_mm256_sub_epi32(_mm256_add_epi32(x0, load8(p - 4)), a), b);
    }
}

template <unsigned O>
VELMORA_AVX2 void fixed_avx2_order(const std::int32_t* x, std::size_t n, std::uint32_t* out) {
    std::size_t i = O;
    for (; i + 8 <= n; i += 8) {
        const __m256i e = fixed_residual8<O>(x + i);
        const __m256i u = _mm256_xor_si256(_mm256_slli_epi32(e, 1), _mm256_srai_epi32(e, 31));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + (i - O)), u);
    }
    for (; i < n; ++i)
        out[i - O] = fold32(fixed_residual<O>(x + i));
}

VELMORA_AVX2 void fixed_residuals_avx2(const std::int32_t* x, std::size_t n, unsigned order,
                                       std::uint32_t* out) {
    switch (order) {
    case 0:
        return fixed_avx2_order<0>(x, n, out);
    case 1:
        return fixed_avx2_order<1>(x, n, out);
    case 2:
        return fixed_avx2_order<2>(x, n, out);
    case 3:
        return fixed_avx2_order<3>(x, n, out);
    default:
        return fixed_avx2_order<4>(x, n, out);
    }
}

VELMORA_AVX2 std::uint64_t sum_shifted_avx2(const std::uint32_t* u, std::size_t n, unsigned k) {
    const __m128i count = _mm_cvtsi32_si128(static_cast<int>(k));
    const __m256i zero = _mm256_setzero_si256();
    __m256i acc = zero;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i v =
            _mm256_srl_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + i)), count);
        acc = _mm256_add_epi64(acc, _mm256_unpacklo_epi32(v, zero));
        acc = _mm256_add_epi64(acc, _mm256_unpackhi_epi32(v, zero));
    }
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3] + sum_shifted_plain(u + i, n - i, k);
}

VELMORA_AVX2 void int16_to_float_avx2(const std::uint8_t* in, std::size_t n, float* out) {
    const __m256 scale = _mm256_set1_ps(0x1p-31f);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
        const __m256i v = _mm256_slli_epi32(_mm256_cvtepi16_epi32(raw), 16);
        _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_cvtepi32_ps(v), scale));
    }
    int16_to_float_plain(in + 2 * i, n - i, out + i);
}

// Eight packed 24-bit samples at `p`, each in the top three bytes of its word:
// four per 128-bit lane. The upper lane's load reaches four bytes past the
// eight samples, so callers stop ten samples before the end.
VELMORA_AVX2 inline __m256i load_int24x8(const std::uint8_t* p) {
    const __m256i spread = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, //
                                            -1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    const __m256i raw =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
    return _mm256_shuffle_epi8(raw, spread);
}

VELMORA_AVX2 void int24_to_float_avx2(const std::uint8_t* in, std::size_t n, float* out) {
    const __m256 scale = _mm256_set1_ps(0x1p-31f);
    std::size_t i = 0;
    for (; i + 10 <= n; i += 8)
        _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_cvtepi32_ps(load_int24x8(in + 3 * i)), scale));
    int24_to_float_plain(in + 3 * i, n - i, out + i);
}

VELMORA_AVX2 std::uint32_t max_lane(__m256i m) {
    alignas(32) std::uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), m);
    std::uint32_t r = 0;
    for (std::uint32_t v : lanes)
        r = std::max(r, v);
    return r;
}

// _mm256_abs_epi32 leaves INT32_MIN as it is, which read unsigned is its
// magnitude, 2^31.
VELMORA_AVX2 std::uint32_t int16_peak_avx2(const std::uint8_t* in, std::size_t n) {
    __m256i m = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * i));
        // Each 16-bit sample into the top half of its word: the low halves are zero.
        const __m256i lo = _mm256_unpacklo_epi16(_mm256_setzero_si256(), raw);
        const __m256i hi = _mm256_unpackhi_epi16(_mm256_setzero_si256(), raw);
        m = _mm256_max_epu32(m, _mm256_max_epu32(_mm256_abs_epi32(lo), _mm256_abs_epi32(hi)));
    }
    return std::max(max_lane(m), int16_peak_plain(in + 2 * i, n - i));
}

VELMORA_AVX2 std::uint32_t int24_peak_avx2(const std::uint8_t* in, std::size_t n) {
    __m256i m = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 10 <= n; i += 8)
        m = _mm256_max_epu32(m, _mm256_abs_epi32(load_int24x8(in + 3 * i)));
    return std::max(max_lane(m), int24_peak_plain(in + 3 * i, n - i));
}

// One step of the dither generator (xorshift64) in each 64-bit lane.
VELMORA_AVX2 inline __m256i xorshift4(__m256i s) {
    s = _mm256_xor_si256(s, _mm256_srli_epi64(s, 12));
    s = _mm256_xor_si256(s, _mm256_slli_epi64(s, 25));
    return _mm256_xor_si256(s, _mm256_srli_epi64(s, 27));
}

// The draw of each lane's state, (s x 0x2545F4914F6CDD1D mod 2^64) >> 11: the
// product from 32-bit halves.
VELMORA_AVX2 inline __m256i product4(__m256i s) {
    const __m256i c_lo = _mm256_set1_epi64x(0x4F6CDD1D);
    const __m256i c_hi = _mm256_set1_epi64x(0x2545F491);
    const __m256i cross =
        _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(s, 32), c_lo), _mm256_mul_epu32(s, c_hi));
    return _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epu32(s, c_lo), _mm256_slli_epi64(cross, 32)), 11);
}

// The difference of two draws a - b (each below 2^53), given as the 64-bit
// difference d, as the exact double (a - b) x 2^-53, which is u1 - u2: in two
// parts whose sum is exact, 2^31 + (the high half + 2^31) x 2^-21 and 2^-1 +
// the low half x 2^-53, with the offsets taken off the first. The high
// half's offset (the flip of its top bit) is made in the same step as its
// exponent.
VELMORA_AVX2 inline __m256d difference4(__m256i d) {
    const __m256i top = _mm256_set1_epi64x(0x41E0000080000000); // 2^31, and the flip
    const __m256d hi = _mm256_castsi256_pd(_mm256_xor_si256(_mm256_srli_epi64(d, 32), top));
    const __m256d lo =
        _mm256_castsi256_pd(_mm256_blend_epi32(d, _mm256_castpd_si256(_mm256_set1_pd(0x1p-1)), 0xAA));
    return _mm256_add_pd(_mm256_sub_pd(hi, _mm256_set1_pd(0x1p31 + 0x1p10 + 0x1p-1)), lo);
}

// The difference of each lane's next two draws.
VELMORA_AVX2 inline __m256d draw_difference4(__m256i& state) {
    state = xorshift4(state);
    const __m256i a = product4(state);
    state = xorshift4(state);
    const __m256i b = product4(state);
    return difference4(_mm256_sub_epi64(a, b));
}

// A sample of each lane, already clean and clamped, scaled, dithered and
// rounded as DitherStep does. The scaling by a power of two is exact, so the
// fused multiply-add rounds the noisy value once, as DitherStep's sum does.
// A half is rounded away from zero by adding the double just below 0.5,
// signed as the value (picked by the value's sign bit), and dropping the
// fraction: the sum rounds up to the next whole number exactly where the
// value's fraction is 0.5 or more, and stays below it elsewhere.
struct Dither4 {
    __m256d scale, bottom, top, half, minus_half;

    VELMORA_AVX2 static Dither4 of(double s) {
        return {_mm256_set1_pd(s), _mm256_set1_pd(-s), _mm256_set1_pd(s - 1.0),
                _mm256_set1_pd(0x1.fffffffffffffp-2), _mm256_set1_pd(-0x1.fffffffffffffp-2)};
    }

    VELMORA_AVX2_FMA __m128i operator()(__m128 x, __m256i& state) const {
        return round(x, draw_difference4(state));
    }

    // x scaled plus the noise `delta`, clamped and rounded.
    VELMORA_AVX2_FMA __m128i round(__m128 x, __m256d delta) const {
        const __m256d v = _mm256_fmadd_pd(_mm256_cvtps_pd(x), scale, delta);
        return nearest(_mm256_min_pd(_mm256_max_pd(v, bottom), top));
    }

    // The same unclamped, for scales of at most 2^30: the noisy value and its
    // rounding lie within the 32-bit integers, and as the clamp's bounds are
    // whole, clamping the rounded value gives the same.
    VELMORA_AVX2_FMA __m128i round_unclamped(__m128 x, __m256d delta) const {
        return nearest(_mm256_fmadd_pd(_mm256_cvtps_pd(x), scale, delta));
    }

    VELMORA_AVX2 __m128i nearest(__m256d v) const {
        return _mm256_cvttpd_epi32(_mm256_add_pd(v, _mm256_blendv_pd(half, minus_half, v)));
    }
};

// NaN made 0, the rest clamped to -1..1.
VELMORA_AVX2 inline __m256 clean8(__m256 x) {
    x = _mm256_and_ps(x, _mm256_cmp_ps(x, x, _CMP_ORD_Q));
    return _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-1.0f)), _mm256_set1_ps(1.0f));
}

// The difference of the draws whose products (s x 0x2545F4914F6CDD1D mod
// 2^64, before the shift) are at p and q.
VELMORA_AVX2 inline __m256d draws_difference4(const std::uint64_t* p, const std::uint64_t* q) {
    const __m256i a = _mm256_srli_epi64(_mm256_load_si256(reinterpret_cast<const __m256i*>(p)), 11);
    const __m256i b = _mm256_srli_epi64(_mm256_load_si256(reinterpret_cast<const __m256i*>(q)), 11);
    return difference4(_mm256_sub_epi64(a, b));
}

// Eight frames of the samples x and y, the low three bytes of each, at
// out[0..48). Unless `edge`, in four 16-byte stores, the last of which
// writes four bytes past them; at an edge, where the bytes after them may be
// another run's, the last pair of frames goes in two stores that end on the
// last byte.
VELMORA_AVX2 inline void store_frames24(std::uint8_t* out, __m256i x, __m256i y, bool edge) {
    const __m256i keep = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4,
                                          5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    // Frames 0-1 and 4-5, then 2-3 and 6-7.
    const __m256i lo = _mm256_shuffle_epi8(_mm256_unpacklo_epi32(x, y), keep);
    const __m256i hi = _mm256_shuffle_epi8(_mm256_unpackhi_epi32(x, y), keep);
    const __m128i last = _mm256_extracti128_si256(hi, 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_castsi256_si128(hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_extracti128_si256(lo, 1));
    if (!edge) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 36), last);
        return;
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 36), last);
    const auto tail = static_cast<std::uint32_t>(_mm_extract_epi32(last, 2));
    std::memcpy(out + 44, &tail, 4);
}

// Eight frames of the samples x and y, the low two bytes of each, at
// out[0..32).
VELMORA_AVX2 inline void store_frames16(std::uint8_t* out, __m256i x, __m256i y) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_blend_epi16(x, _mm256_slli_epi32(y, 16), 0xAA));
}

// Eight samples of each run at a time, in a pipeline of three stages that
// the processor overlaps: the generator's states for the group after next
// (two a sample, eight runs side by side in vector registers); the draws of
// the next group's, in general registers, where a 64-bit product is one
// instruction, laid out run by run; and this group's samples, four of a run
// in a register. Below 2^30 the rounded values are clamped as integers,
// eight at a time. With Frame 0, the runs are of integers; with Frame 6 or
// 4, runs k and k + 4 go as frames of two 24- or 16-bit samples to out[k]:
// the runs are then taken a pair at a time, the first held until the second
// is done.
template <bool Wide, int Frame, class Out = std::conditional_t<Frame == 0, std::int32_t, std::uint8_t>>
VELMORA_AVX2_FMA void dither8_avx2_as(const float* const* in, Out* const* out, std::uint64_t* states, std::size_t n,
                                  double scale) {
    constexpr bool kFrames = Frame != 0;
    const Dither4 dither = Dither4::of(scale);
    const __m256i bottom = _mm256_set1_epi32(static_cast<std::int32_t>(-scale));
    const __m256i top = _mm256_set1_epi32(static_cast<std::int32_t>(scale - 1.0));
    __m256i state_a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(states));
    __m256i state_b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(states + 4));
    // The states by group (g % 2), sample, draw and run; the draws' products
    // by group, draw, run and sample.
    alignas(32) std::uint64_t drawn[2][8][2][8];
    alignas(32) std::uint64_t draws[2][2][8][8];
    const std::size_t groups = n / 8;
    auto generate = [&](std::uint64_t (*d)[2][8], int q) VELMORA_AVX2 {
        for (int k = 0; k < 2; ++k) {
            state_a = xorshift4(state_a);
            state_b = xorshift4(state_b);
            _mm256_store_si256(reinterpret_cast<__m256i*>(d[q][k]), state_a);
            _mm256_store_si256(reinterpret_cast<__m256i*>(d[q][k] + 4), state_b);
        }
    };
    auto draw_half = [](const std::uint64_t (*d)[2][8], std::uint64_t (*f)[8][8], int q, int k) {
        for (int r = 0; r < 8; ++r) {
            std::uint64_t p = d[q][k][r] * 0x2545F4914F6CDD1DULL;
            // Kept in general registers: the vector form of these products
            // is what this stage is here to avoid.
            asm("" : "+r"(p));
            f[k][r][q] = p;
        }
    };
    auto draw = [&](const std::uint64_t (*d)[2][8], std::uint64_t (*f)[8][8], int q) {
        draw_half(d, f, q, 0);
        draw_half(d, f, q, 1);
    };
    // Fill the pipeline: the states of groups 0 and 1, the draws of 0.
    if (groups >= 1)
        for (int q = 0; q < 8; ++q)
            generate(drawn[0], q);
    // The draws of group 0 alongside the states of group 1, so that the
    // products fill the wait on the generator's steps.
    for (int q = 0; q < 8; ++q) {
        if (groups >= 2)
            generate(drawn[1], q);
        if (groups >= 1)
            draw(drawn[0], draws[0], q);
    }
    // One group; `more` and `more2` tell whether there are one and two after
    // it. A group's frames may be stored past their end, into the next
    // group's, which is written after them, but not past the last group's.
    auto group = [&](std::size_t g, bool more, bool more2) VELMORA_AVX2_FMA __attribute__((always_inline)) {
        const std::size_t i = 8 * g;
        const auto& now = draws[g % 2];
        auto* next = draws[(g + 1) % 2];
        __m256i held = _mm256_setzero_si256();
#pragma GCC unroll 8
        for (int q = 0; q < 8; ++q) {
            // The pipeline's earlier stages work on sample q of the later groups.
            const int r = kFrames ? q % 2 * 4 + q / 2 : q; // 0, 4, 1, 5 ... for frames
            if (more2)
                generate(drawn[g % 2], q);
            if (more)
                draw_half(drawn[(g + 1) % 2], next, q, 0);
            const __m256 x = clean8(_mm256_loadu_ps(in[r] + i));
            const __m256d d_lo = draws_difference4(now[0][r], now[1][r]);
            __m128i y_lo, y_hi;
            if constexpr (Wide)
                y_lo = dither.round(_mm256_castps256_ps128(x), d_lo);
            else
                y_lo = dither.round_unclamped(_mm256_castps256_ps128(x), d_lo);
            if (more)
                draw_half(drawn[(g + 1) % 2], next, q, 1);
            const __m256d d_hi = draws_difference4(now[0][r] + 4, now[1][r] + 4);
            if constexpr (Wide)
                y_hi = dither.round(_mm256_extractf128_ps(x, 1), d_hi);
            else
                y_hi = dither.round_unclamped(_mm256_extractf128_ps(x, 1), d_hi);
            __m256i y = _mm256_inserti128_si256(_mm256_castsi128_si256(y_lo), y_hi, 1);
            if constexpr (!Wide)
                y = _mm256_min_epi32(_mm256_max_epi32(y, bottom), top);
            if constexpr (!kFrames)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[r] + i), y);
            else if (q % 2 == 0)
                held = y;
            else if constexpr (Frame == 6)
                store_frames24(out[r - 4] + 6 * i, held, y, !more);
            else
                store_frames16(out[r - 4] + 4 * i, held, y);
        }
    };
    // The groups with two after them in a loop without tests.
    std::size_t g = 0;
    for (; g + 2 < groups; ++g)
        group(g, true, true);
    for (; g < groups; ++g)
        group(g, g + 1 < groups, false);
    std::size_t i = 8 * groups;
    for (; i < n; ++i) {
        const __m256 x = clean8(
            _mm256_setr_ps(in[0][i], in[1][i], in[2][i], in[3][i], in[4][i], in[5][i], in[6][i], in[7][i]));
        const __m128i r = dither(_mm256_castps256_ps128(x), state_a);
        const __m128i s = dither(_mm256_extractf128_ps(x, 1), state_b);
        alignas(16) std::int32_t lanes[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), r);
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes + 4), s);
        if constexpr (Frame == 6)
            for (int k = 0; k < 4; ++k)
                put_frame24(out[k] + 6 * i, lanes[k], lanes[k + 4]);
        else if constexpr (Frame == 4)
            for (int k = 0; k < 4; ++k)
                put_frame16(out[k] + 4 * i, lanes[k], lanes[k + 4]);
        else
            for (int k = 0; k < 8; ++k)
                out[k][i] = lanes[k];
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(states), state_a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(states + 4), state_b);
}

VELMORA_AVX2_FMA void dither8_avx2(const float* const* in, std::int32_t* const* out, std::uint64_t* states,
                               std::size_t n, double scale) {
    if (scale <= 0x1p30)
        dither8_avx2_as<false, 0>(in, out, states, n, scale);
    else
        dither8_avx2_as<true, 0>(in, out, states, n, scale);
}

VELMORA_AVX2_FMA void dither8_frames24_avx2(const float* const* in, std::uint8_t* const* out, std::uint64_t* states,
                                        std::size_t n, double scale) {
    if (scale <= 0x1p30)
        dither8_avx2_as<false, 6>(in, out, states, n, scale);
    else
        dither8_avx2_as<true, 6>(in, out, states, n, scale);
}

VELMORA_AVX2_FMA void dither8_frames16_avx2(const float* const* in, std::uint8_t* const* out, std::uint64_t* states,
                                        std::size_t n, double scale) {
    if (scale <= 0x1p30)
        dither8_avx2_as<false, 4>(in, out, states, n, scale);
    else
        dither8_avx2_as<true, 4>(in, out, states, n, scale);
}

// Eight frames at a time: the pairs of samples side by side, three bytes of
// each kept, two frames a 16-byte store whose last four bytes the next store
// (or the frames left over, of which there is always one) writes again.
VELMORA_AVX2 void interleave24_avx2(const std::int32_t* a, const std::int32_t* b, std::size_t n,
                                    std::uint8_t* out) {
    const __m256i keep = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4,
                                          5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    std::size_t f = 0;
    for (; f + 8 < n; f += 8, out += 48) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + f));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + f));
        // Frames 0-1 and 4-5, then 2-3 and 6-7.
        const __m256i lo = _mm256_shuffle_epi8(_mm256_unpacklo_epi32(x, y), keep);
        const __m256i hi = _mm256_shuffle_epi8(_mm256_unpackhi_epi32(x, y), keep);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(lo));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm256_castsi256_si128(hi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_extracti128_si256(lo, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 36), _mm256_extracti128_si256(hi, 1));
    }
    interleave24_plain(a + f, b + f, n - f, out);
}

constexpr Table kAvx2{quantize_avx2,       fixed_residuals_avx2, sum_shifted_avx2,
                      int16_to_float_avx2, int24_to_float_avx2,  int16_peak_avx2,
                      int24_peak_avx2,     dither8_avx2,         dither8_frames24_avx2,
                      dither8_frames16_avx2, interleave24_avx2};

const Table& choose() {
    __builtin_cpu_init();
    // Every processor with AVX2 has fused multiply-adds too; one that were
    // to lack them takes the plain forms.
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return kAvx2;
    return kPlain;
}

#else

const Table& choose() {
    return kPlain;
}

#endif

} // namespace

const Table& table() {
    static const Table& chosen = choose();
    return chosen;
}

const Table& plain_table() {
    return kPlain;
}

namespace {

// Quantizer::sample() with dither, step for step, on a generator state held
// in a register; the noisy value's halves fall either way at random, so it is
// rounded without branches.
struct DitherStep {
    double scale;

    // The generator's next 53 bits (the draw times 2^53).
    static std::int64_t draw(std::uint64_t& s) {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return static_cast<std::int64_t>((s * 0x2545F4914F6CDD1DULL) >> 11);
    }

    std::int32_t operator()(float x, std::uint64_t& s) const {
        double v = arith::clamp_finite(static_cast<double>(x), -1.0, 1.0, 0.0) * scale;
        // u1 - u2 of two draws: both are multiples of 2^-53 below 1, so their
        // difference taken on the integers is exact, and so is its scaling.
        const std::int64_t a = draw(s);
        const std::int64_t b = draw(s);
        v += static_cast<double>(a - b) * 0x1p-53;
        v = arith::clamp(v, -scale, scale - 1.0);
        auto t = static_cast<std::int64_t>(v);
        const double frac = v - static_cast<double>(t);
        t += static_cast<std::int64_t>(frac >= 0.5) - static_cast<std::int64_t>(frac <= -0.5);
        return static_cast<std::int32_t>(t);
    }
};

// The generator's step is linear over the bits of its state, so the state n
// steps on is a fixed 64 x 64 bit matrix times the state: runs far apart in a
// channel can start together. Here are the matrices of 2^i steps, by column.
using BitMatrix = std::array<std::uint64_t, 64>;

std::uint64_t times(const BitMatrix& m, std::uint64_t v) {
    std::uint64_t r = 0;
    for (; v != 0; v &= v - 1)
        r ^= m[static_cast<unsigned>(std::countr_zero(v))];
    return r;
}

const std::array<BitMatrix, 64>& step_powers() {
    static const std::array<BitMatrix, 64> powers = [] {
        std::array<BitMatrix, 64> p{};
        for (unsigned j = 0; j < 64; ++j) {
            std::uint64_t s = std::uint64_t{1} << j;
            DitherStep::draw(s);
            p[0][j] = s;
        }
        for (unsigned i = 1; i < 64; ++i)
            for (unsigned j = 0; j < 64; ++j)
                p[i][j] = times(p[i - 1], p[i - 1][j]);
        return p;
    }();
    return powers;
}

// The generator state `steps` steps after `s`.
std::uint64_t jump(std::uint64_t s, std::uint64_t steps) {
    const auto& powers = step_powers();
    for (unsigned i = 0; steps != 0; ++i, steps >>= 1)
        if ((steps & 1) != 0)
            s = times(powers[i], s);
    return s;
}

// A jump by one count of steps. A writer fed blocks of one size asks for the
// same count again and again: once a count comes twice in a row, the whole
// jump's matrix is kept, as the xor of its columns for each value of each
// four bits of the state (sixteen lookups a jump, in place of a matrix for
// each bit of the count). Each thread keeps two, for a pair of writers.
class Jump {
public:
    explicit Jump(std::uint64_t steps) : steps_(steps) {
        thread_local Cache cache;
        for (auto& kept : cache.kept)
            if (kept.steps == steps) {
                table_ = kept.table;
                return;
            }
        const bool again = cache.asked == steps;
        cache.asked = steps;
        if (!again)
            return;
        auto& kept = cache.kept[cache.older];
        cache.older ^= 1;
        std::uint64_t column[64];
        for (unsigned j = 0; j < 64; ++j)
            column[j] = jump(std::uint64_t{1} << j, steps);
        for (unsigned g = 0; g < 16; ++g) {
            kept.table[g][0] = 0;
            for (unsigned v = 1; v < 16; ++v)
                kept.table[g][v] = kept.table[g][v & (v - 1)] ^ column[4 * g + std::countr_zero(v)];
        }
        kept.steps = steps;
        table_ = kept.table;
    }

    std::uint64_t operator()(std::uint64_t s) const {
        if (table_ == nullptr)
            return jump(s, steps_);
        std::uint64_t r = 0;
        for (unsigned g = 0; g < 16; ++g, s >>= 4)
            r ^= table_[g][s & 15];
        return r;
    }

private:
    struct Cache {
        struct Kept {
            std::uint64_t steps = 0; // 0: none
            std::uint64_t table[16][16];
        };
        Kept kept[2];
        unsigned older = 0;
        std::uint64_t asked = 0; // the count asked for last without a table
    };

    std::uint64_t steps_;
    const std::uint64_t (*table_)[16] = nullptr;
};

void dither8_plain(const float* const* in, std::int32_t* const* out, std::uint64_t* states, std::size_t n,
                   double scale) {
    const DitherStep step{scale};
    for (int k = 0; k < 8; ++k)
        for (std::size_t i = 0; i < n; ++i)
            out[k][i] = step(in[k][i], states[k]);
}

void dither8_frames24_plain(const float* const* in, std::uint8_t* const* out, std::uint64_t* states,
                            std::size_t n, double scale) {
    const DitherStep step{scale};
    for (int k = 0; k < 4; ++k)
        for (std::size_t i = 0; i < n; ++i) {
            const std::int32_t a = step(in[k][i], states[k]);
            put_frame24(out[k] + 6 * i, a, step(in[k + 4][i], states[k + 4]));
        }
}

void dither8_frames16_plain(const float* const* in, std::uint8_t* const* out, std::uint64_t* states,
                            std::size_t n, double scale) {
    const DitherStep step{scale};
    for (int k = 0; k < 4; ++k)
        for (std::size_t i = 0; i < n; ++i) {
            const std::int32_t a = step(in[k][i], states[k]);
            put_frame16(out[k] + 4 * i, a, step(in[k + 4][i], states[k + 4]));
        }
}

// Below this many samples a run is dithered one sample after another.
constexpr std::size_t kSplitRun = 64;

double scale_of(const Quantizer& q) {
    // The scale as Quantizer keeps it: 2^(bits-1), bits within 2..32.
    return std::ldexp(1.0, static_cast<int>(q.bits()) - 1);
}

// The runs of `count` channels cut in pieces of m samples, eight in all:
// lane c x (8 / count) + k is piece k of channel c, its input and the state
// its channel reaches where it starts.
void split_states(const std::uint64_t* s, std::size_t count, std::size_t m, const float** ins,
                  const float* const* in, std::uint64_t* states) {
    const std::size_t parts = 8 / count;
    const Jump run(2 * m);
    for (std::size_t c = 0; c < count; ++c)
        for (std::size_t k = 0; k < parts; ++k) {
            const std::size_t lane = c * parts + k;
            ins[lane] = in[c] + k * m;
            states[lane] = k == 0 ? s[c] : run(states[lane - 1]);
        }
}

// Dithers `parts` equal runs of each of `count` channels (count x parts = 8)
// together, each run from the state its channel reaches where it starts, and
// returns the samples of each channel done (parts x the run's length).
std::size_t dither_split(const Table& form, const float* const* in, std::int32_t* const* out, std::uint64_t* s,
                         std::size_t count, std::size_t n, double scale) {
    const std::size_t parts = 8 / count;
    const std::size_t m = n / parts;
    const float* ins[8];
    std::int32_t* outs[8];
    std::uint64_t states[8];
    split_states(s, count, m, ins, in, states);
    for (std::size_t lane = 0; lane < 8; ++lane)
        outs[lane] = out[lane / parts] + lane % parts * m;
    form.dither8(ins, outs, states, m, scale);
    for (std::size_t c = 0; c < count; ++c)
        s[c] = states[c * parts + parts - 1];
    return parts * m;
}

} // namespace

void quantize(Quantizer& q, std::span<const float> in, std::int32_t* out, const Table& form) {
    if (q.dither()) {
        const DitherStep step{scale_of(q)};
        std::uint64_t s = q.state();
        std::size_t i = 0;
        if (in.size() >= kSplitRun) {
            // Eighths at once, each from the state it would have reached: two
            // draws a sample.
            const float* ins[1] = {in.data()};
            std::int32_t* outs[1] = {out};
            i = dither_split(form, ins, outs, &s, 1, in.size(), step.scale);
        }
        for (; i < in.size(); ++i)
            out[i] = step(in[i], s);
        q = Quantizer(q.bits(), true, s);
        return;
    }
    form.quantize(in.data(), in.size(), scale_of(q), out);
}

void quantize_pair(Quantizer& qa, Quantizer& qb, const float* a, const float* b, std::size_t n,
                   std::int32_t* out_a, std::int32_t* out_b, const Table& form) {
    if (!qa.dither() || !qb.dither() || qa.bits() != qb.bits()) {
        quantize(qa, std::span(a, n), out_a, form);
        quantize(qb, std::span(b, n), out_b, form);
        return;
    }
    // The two generators are independent chains: stepping them side by side
    // lets the processor overlap their latencies.
    const DitherStep step{scale_of(qa)};
    std::uint64_t s[2] = {qa.state(), qb.state()};
    std::size_t i = 0;
    if (n >= kSplitRun) {
        // Each channel in quarters, all eight at once.
        const float* ins[2] = {a, b};
        std::int32_t* outs[2] = {out_a, out_b};
        i = dither_split(form, ins, outs, s, 2, n, step.scale);
    }
    for (; i < n; ++i) {
        out_a[i] = step(a[i], s[0]);
        out_b[i] = step(b[i], s[1]);
    }
    qa = Quantizer(qa.bits(), true, s[0]);
    qb = Quantizer(qb.bits(), true, s[1]);
}

namespace {

// dither_pair24 and dither_pair16, for frames of `Frame` bytes.
template <int Frame>
void dither_pair_frames(Quantizer& qa, Quantizer& qb, const float* a, const float* b, std::size_t n,
                        std::uint8_t* out, const Table& form) {
    const DitherStep step{scale_of(qa)};
    std::uint64_t s[2] = {qa.state(), qb.state()};
    std::size_t i = 0;
    if (n >= kSplitRun) {
        // Each channel in quarters, the quarters of the two side by side.
        const std::size_t m = n / 4;
        const float* in[2] = {a, b};
        const float* ins[8];
        std::uint8_t* outs[4];
        std::uint64_t states[8];
        split_states(s, 2, m, ins, in, states);
        for (std::size_t k = 0; k < 4; ++k)
            outs[k] = out + Frame * k * m;
        (Frame == 6 ? form.dither8_frames24 : form.dither8_frames16)(ins, outs, states, m, step.scale);
        s[0] = states[3];
        s[1] = states[7];
        i = 4 * m;
    }
    for (; i < n; ++i) {
        const std::int32_t x = step(a[i], s[0]);
        const std::int32_t y = step(b[i], s[1]);
        if constexpr (Frame == 6)
            put_frame24(out + 6 * i, x, y);
        else
            put_frame16(out + 4 * i, x, y);
    }
    qa = Quantizer(qa.bits(), true, s[0]);
    qb = Quantizer(qb.bits(), true, s[1]);
}

} // namespace

void dither_pair24(Quantizer& qa, Quantizer& qb, const float* a, const float* b, std::size_t n,
                   std::uint8_t* out, const Table& form) {
    dither_pair_frames<6>(qa, qb, a, b, n, out, form);
}

void dither_pair16(Quantizer& qa, Quantizer& qb, const float* a, const float* b, std::size_t n,
                   std::uint8_t* out, const Table& form) {
    dither_pair_frames<4>(qa, qb, a, b, n, out, form);
}

} // namespace velmora::audio_io::kernels
