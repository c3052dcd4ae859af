#include "reduction_gain.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velmora::dsp::detail {

namespace {

float power_of(float db) {
    return std::pow(10.0f, std::min(-db, 200.0f) / 20.0f);
}

void powers_plain(const float* db, float* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = power_of(db[i]);
}

#if defined(__x86_64__)
// Four at a time: 10^y for the exponent y the power takes (in single
// precision, from -10 to 0), as 2^k times e^x, for the whole k nearest to
// y log2(10) and x the rest times ln 2 (at most 0.35 in magnitude), e^x by
// its series to the twelfth term (summed in pairs of terms, by Estrin's
// scheme). That comes within 1e-13 of the power,
// relatively: a ten-thousandth of a step of single precision. Rounded once
// to single precision, it is the power's value wherever it lies more than a
// hundredth of a step from the halfway points beside the float it rounds to
// (the power rounds every value so that lies farther than 0.002 of a step
// from a halfway point, as every reduction in the range was checked to
// show); elsewhere the power itself is taken.
__attribute__((target("avx2,fma"))) void powers_avx2(const float* db, float* out, std::size_t n) {
    constexpr double kTerms[12] = {1.0,         1.0,          1.0 / 2,       1.0 / 6,
                                   1.0 / 24,    1.0 / 120,    1.0 / 720,     1.0 / 5040,
                                   1.0 / 40320, 1.0 / 362880, 1.0 / 3628800, 1.0 / 39916800};
    const __m128 sign = _mm_castsi128_ps(_mm_set1_epi32(static_cast<int>(0x80000000u)));
    const __m256d shift = _mm256_set1_pd(0x1.8p52);
    const __m256i bias =
        _mm256_set1_epi64x(1023 - static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(0x1.8p52)));
    constexpr std::int64_t kNear = (1 << 29) / 100 + 1;
    // The lanes to take from the power, a bit each, 64 at a time, taken
    // after their run: a branch on each four would guess wrong whenever a
    // lane falls near a halfway point, and undo the runs begun after it.
    std::size_t i = 0;
    std::uint64_t redo = 0;
    std::size_t run_start = 0;
    const auto take_redone = [&] {
        for (; redo != 0; redo &= redo - 1)
            out[run_start + static_cast<std::size_t>(std::countr_zero(redo))] =
                power_of(db[run_start + static_cast<std::size_t>(std::countr_zero(redo))]);
    };
    for (; i + 4 <= n; i += 4) {
        if (i - run_start == 64) {
            take_redone();
            run_start = i;
        }
        const __m128 y = _mm_div_ps(_mm_min_ps(_mm_xor_ps(_mm_loadu_ps(db + i), sign), _mm_set1_ps(200.0f)),
                                    _mm_set1_ps(20.0f));
        const __m256d t = _mm256_mul_pd(_mm256_cvtps_pd(y),
                                        _mm256_set1_pd(3.321928094887362347870319429489390175864831393));
        // t + 1.5 x 2^52 rounds to a whole number, k, in its low bits.
        const __m256d whole = _mm256_add_pd(t, shift);
        const __m256d x = _mm256_mul_pd(_mm256_sub_pd(t, _mm256_sub_pd(whole, shift)),
                                        _mm256_set1_pd(0.6931471805599453094172321214581765680755));
        // The series in pairs of terms, the pairs by x^2, x^4 and x^8 (a
        // chain of four steps where one term at a time takes eleven).
        __m256d pairs[6];
        for (int j = 0; j < 6; ++j)
            pairs[j] = _mm256_fmadd_pd(_mm256_set1_pd(kTerms[2 * j + 1]), x, _mm256_set1_pd(kTerms[2 * j]));
        const __m256d x2 = _mm256_mul_pd(x, x);
        const __m256d x4 = _mm256_mul_pd(x2, x2);
        const __m256d x8 = _mm256_mul_pd(x4, x4);
        const __m256d quad0 = _mm256_fmadd_pd(pairs[1], x2, pairs[0]);
        const __m256d quad1 = _mm256_fmadd_pd(pairs[3], x2, pairs[2]);
        const __m256d quad2 = _mm256_fmadd_pd(pairs[5], x2, pairs[4]);
        const __m256d p = _mm256_fmadd_pd(quad2, x8, _mm256_fmadd_pd(quad1, x4, quad0));
        // 2^k: k + 1023 in the exponent's bits.
        const __m256i two_k = _mm256_slli_epi64(_mm256_add_epi64(_mm256_castpd_si256(whole), bias), 52);
        const __m256d r = _mm256_mul_pd(p, _mm256_castsi256_pd(two_k));
        const __m128 f = _mm256_cvtpd_ps(r);
        _mm_storeu_ps(out + i, f);
        // Rounding to single precision drops the low 29 bits of r's
        // significand, a step of single precision in 2^29 parts: r lies
        // within a hundredth of a step of a halfway point where they lie
        // within kNear of 2^28.
        const __m256i dropped = _mm256_and_si256(_mm256_castpd_si256(r), _mm256_set1_epi64x((1 << 29) - 1));
        const __m256i from_below = _mm256_sub_epi64(dropped, _mm256_set1_epi64x((1 << 28) - kNear));
        const __m256i near =
            _mm256_and_si256(_mm256_cmpgt_epi64(from_below, _mm256_set1_epi64x(-1)),
                             _mm256_cmpgt_epi64(_mm256_set1_epi64x(2 * kNear + 1), from_below));
        redo |= static_cast<std::uint64_t>(_mm256_movemask_pd(_mm256_castsi256_pd(near))) << (i - run_start);
    }
    take_redone();
    powers_plain(db + i, out + i, n - i);
}

bool has_avx2_fma() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
const bool kAvx2 = has_avx2_fma();
#endif

} // namespace

void reduction_gains(const float* db, float* out, std::size_t n) {
#if defined(__x86_64__)
    if (kAvx2) {
        powers_avx2(db, out, n);
        return;
    }
#endif
    powers_plain(db, out, n);
}

} // namespace velmora::dsp::detail
