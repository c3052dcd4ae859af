#pragma once

// Interleaved stereo floats, as a file holds them, written into a track's two
// buffers at a clip's gain in the one pass that deals them out; and the
// dealing of eight frames, which the mix's straight adds share.

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace velmora::mix {

#if defined(__x86_64__) || defined(__i386__)
// With `Clean`, the values of v that are not finite made 0, as the file's
// reader makes them.
template <bool Clean> __attribute__((target("avx2"), always_inline)) inline __m256 finite8(__m256 v) {
    if constexpr (!Clean)
        return v;
    const __m256i exponent = _mm256_set1_epi32(0x7F800000);
    const __m256i x = _mm256_castps_si256(v);
    return _mm256_castsi256_ps(
        _mm256_andnot_si256(_mm256_cmpeq_epi32(_mm256_and_si256(x, exponent), exponent), x));
}

// Eight frames of interleaved stereo floats at `src` dealt out to x0 (the
// first channel) and x1, in order, each value through finite8<Clean>.
template <bool Clean>
__attribute__((target("avx2"), always_inline)) inline void deal8(const std::uint8_t* src, __m256& x0,
                                                                  __m256& x1) {
    const __m256 lo = finite8<Clean>(_mm256_loadu_ps(reinterpret_cast<const float*>(src)));
    const __m256 hi = finite8<Clean>(_mm256_loadu_ps(reinterpret_cast<const float*>(src + 32)));
    // Frames 0-1 and 4-5, then 2-3 and 6-7 in each half; put in order.
    x0 = _mm256_castpd_ps(_mm256_permute4x64_pd(
        _mm256_castps_pd(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0))), _MM_SHUFFLE(3, 1, 2, 0)));
    x1 = _mm256_castpd_ps(_mm256_permute4x64_pd(
        _mm256_castps_pd(_mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1))), _MM_SHUFFLE(3, 1, 2, 0)));
}
#endif

// Whether this processor runs the wide form below.
extern const bool kStereoWriteWide;

// `n` frames of interleaved stereo 32-bit floats at `src` dealt out to o0 and
// o1, each value (with `clean`, 0 for one that is not finite, as the file's
// reader gives it) put as 0 + gain x value. With `wide` (only where
// kStereoWriteWide), eight frames at a time with AVX2: the same bits.
void write_stereo_frames(float* o0, float* o1, const std::uint8_t* src, std::size_t n, float gain, bool clean,
                         bool wide);

} // namespace velmora::mix
