#include "velmora/dsp/loudness.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>

#include "loudness_kernels.h"
#include "velmora/dsp/pan.h"
#include "velmora/model/arith.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace velmora::dsp {

namespace {

// Four floats in one register: the four phases of the true-peak filter at one
// sample, or one phase at four samples.
typedef float Phases __attribute__((vector_size(16)));
typedef std::int32_t Lanes __attribute__((vector_size(16)));

float flush_state(float v) {
    return (std::isfinite(v) && std::fabs(v) > 1e-25f) ? v : 0.0f;
}

float meter_rate(float rate) {
    if (!std::isfinite(rate) || rate < 1000.0f)
        return 48000.0f;
    return std::min(rate, 1536000.0f);
}

std::size_t meter_channels(std::size_t n) {
    return std::clamp<std::size_t>(n, 1, LoudnessMeter::kMaxChannels);
}

// Gating blocks at or below this energy are silent and never counted.
constexpr double kSilentEnergy = 1e-20;

struct Biquad {
    float b0, b1, b2, a1, a2;
};

// The two K-weighting stages of one channel and its sum of squares.
struct KWeighting {
    Biquad sh, hp;
    float s1, s2; // shelf states
    float h1, h2; // high-pass states
    double sum;

    void step(float x) {
        float y = sh.b0 * x + s1;
        s1 = flush_state(sh.b1 * x - sh.a1 * y + s2);
        s2 = flush_state(sh.b2 * x - sh.a2 * y);
        if (!std::isfinite(y))
            s1 = s2 = y = 0.0f;

        float v = hp.b0 * y + h1;
        h1 = flush_state(hp.b1 * y - hp.a1 * v + h2);
        h2 = flush_state(hp.b2 * y - hp.a2 * v);
        if (!std::isfinite(v))
            h1 = h2 = v = 0.0f;

        const double vd = v;
        sum += vd * vd;
    }
};

// The true-peak filter: every phase of a sample is summed in the order of its
// taps, a product and a sum per step, never fused. xs[-j] is the sample j
// steps back, for j up to 11.

// The candidates of one sample, its four phases side by side.
float one_true_peak(const float* xs, const float* taps, float m) {
    Phases acc = {0.0f, 0.0f, 0.0f, 0.0f};
    for (std::size_t j = 0; j < 12; ++j) {
        Phases t;
        std::memcpy(&t, taps + 4 * j, sizeof t);
        acc += t * xs[-static_cast<std::ptrdiff_t>(j)];
    }
    float cand = std::fabs(xs[0]);
    for (std::size_t p = 0; p < 4; ++p)
        cand = std::max(cand, std::fabs(acc[p]));
    return std::max(m, cand);
}

// Lane by lane, v where it is larger, else best; a NaN in v, a sum that
// overflowed, is passed over as std::max(best, NaN) passes it.
Phases larger(Phases v, Phases best) {
    const Lanes more = v > best;
    return std::bit_cast<Phases>((std::bit_cast<Lanes>(v) & more) | (std::bit_cast<Lanes>(best) & ~more));
}

Phases magnitude(Phases v) {
    return std::bit_cast<Phases>(std::bit_cast<Lanes>(v) & 0x7fffffff);
}

// The candidates of four samples, one phase at a time with the samples side
// by side, so that their sums do not wait for each other. `tap_lanes` holds
// each tap four times over.
Phases four_true_peaks(const float* xs, const float* tap_lanes, Phases best) {
    Phases acc[4] = {};
    for (std::size_t j = 0; j < 12; ++j) {
        Phases h;
        std::memcpy(&h, xs - j, sizeof h);
        for (std::size_t p = 0; p < 4; ++p) {
            Phases t;
            std::memcpy(&t, tap_lanes + 4 * (4 * j + p), sizeof t);
            acc[p] += t * h;
        }
    }
    Phases now;
    std::memcpy(&now, xs, sizeof now);
    Phases cand = magnitude(now);
    for (std::size_t p = 0; p < 4; ++p)
        cand = larger(magnitude(acc[p]), cand);
    return larger(cand, best);
}

// The largest sum of a phase's tap magnitudes, at least 1, with a margin.
double peak_gain(const float* taps) {
    double s = 0.0;
    for (std::size_t p = 0; p < 4; ++p) {
        double t = 0.0;
        for (std::size_t j = 0; j < 12; ++j)
            t += std::fabs(static_cast<double>(taps[4 * j + p]));
        s = std::max(s, t);
    }
    return std::max(s, 1.0) * 1.0001;
}

// The largest of m and the true-peak candidates of xs[0..n); `gain` is
// peak_gain(taps).
using ChunkPeak = float (*)(const float* xs, std::size_t n, const float* taps, const float* tap_lanes,
                            double gain, float m);

float chunk_true_peak(const float* xs, std::size_t n, const float* taps, const float* tap_lanes, double,
                      float m) {
    Phases best = {m, m, m, m};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4)
        best = four_true_peaks(xs + i, tap_lanes, best);
    for (std::size_t p = 0; p < 4; ++p)
        m = std::max(m, best[p]);
    for (; i < n; ++i)
        m = one_true_peak(xs + i, taps, m);
    return m;
}

#if defined(__x86_64__) || defined(__i386__)
// The bits of the largest magnitude L such that no candidate of a sample
// whose twelve samples (itself and the eleven before it) are all within L can
// exceed m, or -1 where none is known. A phase's sum is at most the sum of
// its taps' magnitudes S times L, to within the rounding of twelve products
// and sums (relatively below 1e-6, and absolutely below 1e-44 for products
// that fall below the normal range); L is taken a good deal below m / S,
// and only for an m of 1e-30 or more. As S is 1 or more (each phase's taps
// sum to 1), the samples themselves are within m too. `gain` is
// peak_gain() of the taps.
std::int32_t quiet_bits(double gain, float m) {
    if (!(m >= 1e-30f))
        return -1;
    const double l = static_cast<double>(m) / gain;
    float q = static_cast<float>(l);
    if (static_cast<double>(q) > l)
        q = std::nextafter(q, 0.0f);
    return std::bit_cast<std::int32_t>(q);
}

// Whether a sample among xs[0..8) has a candidate that may exceed the
// maximum `quiet_bits` was taken of: whether one of xs[-11..8) lies above
// `quiet` in magnitude (a NaN's bits lie above every number's).
__attribute__((target("avx2"), always_inline)) inline bool may_rise(const float* xs, __m256i quiet) {
    const __m256i magnitude = _mm256_set1_epi32(0x7fffffff);
    const __m256i early =
        _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(xs - 11)), magnitude);
    const __m256i middle =
        _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(xs - 4)), magnitude);
    const __m256i late =
        _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(xs)), magnitude);
    const __m256i w = _mm256_max_epi32(_mm256_max_epi32(early, middle), late);
    return _mm256_testz_si256(_mm256_cmpgt_epi32(w, quiet), _mm256_set1_epi32(-1)) == 0;
}

// Eight samples side by side, each lane summed as four_true_peaks sums it.
// _mm256_max_ps(v, best) keeps best where v is NaN. Eight samples whose
// candidates cannot exceed m (see quiet_bits) are passed over: the largest
// candidate is the same.
__attribute__((target("avx2"))) float chunk_true_peak_avx2(const float* xs, std::size_t n, const float* taps,
                                                           const float* tap_lanes, double gain, float m) {
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256i quiet = _mm256_set1_epi32(quiet_bits(gain, m));
    __m256 best = _mm256_set1_ps(m);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        if (!may_rise(xs + i, quiet))
            continue;
        __m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
        for (std::size_t j = 0; j < 12; ++j) {
            const __m256 h = _mm256_loadu_ps(xs + i - j);
            for (std::size_t p = 0; p < 4; ++p)
                acc[p] = _mm256_add_ps(acc[p], _mm256_mul_ps(_mm256_broadcast_ss(taps + 4 * j + p), h));
        }
        __m256 cand = _mm256_and_ps(_mm256_loadu_ps(xs + i), magnitude);
        for (std::size_t p = 0; p < 4; ++p)
            cand = _mm256_max_ps(_mm256_and_ps(acc[p], magnitude), cand);
        best = _mm256_max_ps(cand, best);
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, best);
    for (float v : lanes)
        m = std::max(m, v);
    return chunk_true_peak(xs + i, n - i, taps, tap_lanes, gain, m);
}
#endif

// The widest version this processor runs.
ChunkPeak pick_chunk_true_peak() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return chunk_true_peak_avx2;
#endif
    return chunk_true_peak;
}

const ChunkPeak kWideChunkPeak = pick_chunk_true_peak();
std::atomic<ChunkPeak> chunk_peak{kWideChunkPeak};

#ifdef __SSE2__
// KWeighting::step for two channels side by side in the low lanes of the
// registers: the same products, sums and flushes, lane by lane.
struct KWeightingPair {
    __m128 sb0, sb1, sb2, sa1, sa2;
    __m128 hb0, hb1, hb2, ha1, ha2;
    __m128 s1, s2, h1, h2;
    __m128d sum;

    static __m128 finite_mask(__m128 v) {
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        return _mm_cmplt_ps(_mm_and_ps(v, magnitude), _mm_set1_ps(std::numeric_limits<float>::infinity()));
    }
    // flush_state(): v where finite and above 1e-25 in magnitude, else 0.
    static __m128 flush(__m128 v) {
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        const __m128 keep =
            _mm_and_ps(finite_mask(v), _mm_cmpgt_ps(_mm_and_ps(v, magnitude), _mm_set1_ps(1e-25f)));
        return _mm_and_ps(v, keep);
    }

    // One biquad stage with its state `z1`, `z2`; a sample that is not
    // finite clears the state and leaves 0.
    static __m128 stage(__m128 x, __m128 b0, __m128 b1, __m128 b2, __m128 a1, __m128 a2, __m128& z1,
                        __m128& z2) {
        const __m128 y = _mm_add_ps(_mm_mul_ps(b0, x), z1);
        z1 = flush(_mm_add_ps(_mm_sub_ps(_mm_mul_ps(b1, x), _mm_mul_ps(a1, y)), z2));
        z2 = flush(_mm_sub_ps(_mm_mul_ps(b2, x), _mm_mul_ps(a2, y)));
        const __m128 finite = finite_mask(y);
        z1 = _mm_and_ps(z1, finite);
        z2 = _mm_and_ps(z2, finite);
        return _mm_and_ps(y, finite);
    }

    void step(__m128 x) {
        const __m128 y = stage(x, sb0, sb1, sb2, sa1, sa2, s1, s2);
        const __m128 v = stage(y, hb0, hb1, hb2, ha1, ha2, h1, h2);

        const __m128d vd = _mm_cvtps_pd(v);
        sum = _mm_add_pd(sum, _mm_mul_pd(vd, vd));
    }
};

// The K-weighting of two channels' chunk xa[0..n), xb[0..n) and the largest
// of ma, mb and their true-peak candidates: the filters step sample by sample,
// then each chunk's peak is found, as run_pair() takes them.
using PairChunk = void (*)(KWeightingPair& k, const float* xa, const float* xb, std::size_t n,
                           const float* taps, const float* tap_lanes, double gain, float& ma, float& mb);

void pair_chunk(KWeightingPair& k, const float* xa, const float* xb, std::size_t n, const float* taps,
                const float* tap_lanes, double gain, float& ma, float& mb) {
    for (std::size_t i = 0; i < n; ++i)
        k.step(_mm_setr_ps(xa[i], xb[i], 0.0f, 0.0f));
    const ChunkPeak peak = chunk_peak.load(std::memory_order_relaxed);
    ma = peak(xa, n, taps, tap_lanes, gain, ma);
    mb = peak(xb, n, taps, tap_lanes, gain, mb);
}

constexpr std::size_t kPeakReach = 11;  // earlier samples the true-peak filter reads
constexpr std::size_t kPairChunk = 256; // samples the plain pair run takes at a time

float finite_or_zero(float x) {
    return std::isfinite(x) ? x : 0.0f;
}

// The K-weighting and the peaks of two channels' run in_a[0..n), in_b[0..n),
// a sample that is not finite taken as 0; `history_a` and `history_b` hold
// each channel's last kPeakReach samples so taken, oldest first, and are moved on.
using PairRun = void (*)(KWeightingPair& k, float* history_a, float* history_b, const float* in_a,
                         const float* in_b, std::size_t n, const float* taps, const float* tap_lanes,
                         double gain, float& ma, float& mb);

void pair_run(KWeightingPair& k, float* history_a, float* history_b, const float* in_a, const float* in_b,
              std::size_t frames, const float* taps, const float* tap_lanes, double gain, float& ma,
              float& mb) {
    alignas(16) float line_a[kPeakReach + kPairChunk];
    alignas(16) float line_b[kPeakReach + kPairChunk];
    std::memcpy(line_a, history_a, sizeof(float) * kPeakReach);
    std::memcpy(line_b, history_b, sizeof(float) * kPeakReach);
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(kPairChunk, frames - done);
        float* const xa = line_a + kPeakReach;
        float* const xb = line_b + kPeakReach;
        for (std::size_t i = 0; i < n; ++i) {
            xa[i] = finite_or_zero(in_a[done + i]);
            xb[i] = finite_or_zero(in_b[done + i]);
        }
        pair_chunk(k, xa, xb, n, taps, tap_lanes, gain, ma, mb);
        std::memmove(line_a, line_a + n, sizeof(float) * kPeakReach);
        std::memmove(line_b, line_b + n, sizeof(float) * kPeakReach);
        done += n;
    }
    std::memcpy(history_a, line_a, sizeof(float) * kPeakReach);
    std::memcpy(history_b, line_b, sizeof(float) * kPeakReach);
}

#if defined(__x86_64__) || defined(__i386__)
constexpr std::size_t kPeakTaps = 48;

// The true-peak sums of eight samples, one phase a register, built up tap
// by tap in the order of chunk_true_peak_avx2's loop, then folded into the
// best candidates as that loop folds them. A sum starts from its first
// product rather than from 0; as only its magnitude counts, that is the same.
struct TruePeakSums {
    __m256 acc[4];

    __attribute__((target("avx2"), always_inline)) TruePeakSums()
        : acc{_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()} {}

    // Taps j0 up to j1 (exclusive); `wide` holds tap i at wide[8i..8i+8).
    __attribute__((target("avx2"), always_inline)) void taps(const float* xs, const float* wide,
                                                             std::size_t j0, std::size_t j1) {
        for (std::size_t j = j0; j < j1; ++j) {
            const __m256 h = _mm256_loadu_ps(xs - j);
            for (std::size_t p = 0; p < 4; ++p) {
                const __m256 product = _mm256_mul_ps(_mm256_load_ps(wide + 8 * (4 * j + p)), h);
                // 0 + product is product, or +0 for a -0: the same magnitude.
                acc[p] = j == 0 ? product : _mm256_add_ps(acc[p], product);
            }
        }
    }

    __attribute__((target("avx2"), always_inline)) __m256 fold(const float* xs, __m256 best) const {
        const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
        __m256 cand = _mm256_and_ps(_mm256_loadu_ps(xs), magnitude);
        for (std::size_t p = 0; p < 4; ++p)
            cand = _mm256_max_ps(_mm256_and_ps(acc[p], magnitude), cand);
        return _mm256_max_ps(cand, best);
    }
};

// A bound on the true-peak sums of eight samples from their central taps
// alone, kNearFirst up to kNearEnd. Where each of the twelve samples a sum
// reads lies within m in magnitude, the sum lies within this part plus m
// times the magnitudes of the phase's other taps, give or take the rounding
// of both (relatively below 1e-6 of m, each phase's taps summing to at most
// 1.68 in magnitude, and absolutely below 1e-43 for products that fall below
// the normal range). For m of 1e-30 or more, a part below near_limit() thus
// leaves the sum below m.
constexpr std::size_t kNearFirst = 4;
constexpr std::size_t kNearEnd = kNearFirst + 4; // a tap after each of four steps

struct NearSums {
    __m256 acc[4];

    // Tap j; `wide` holds tap i at wide[8i..8i+8).
    __attribute__((target("avx2"), always_inline)) void tap(const float* xs, const float* wide, std::size_t j) {
        const __m256 h = _mm256_loadu_ps(xs - j);
        for (std::size_t p = 0; p < 4; ++p) {
            const __m256 product = _mm256_mul_ps(_mm256_load_ps(wide + 8 * (4 * j + p)), h);
            acc[p] = j == kNearFirst ? product : _mm256_add_ps(acc[p], product);
        }
    }

    // Whether a part lies at or above `limit` (or is not a number).
    __attribute__((target("avx2"), always_inline)) bool may_reach(__m256 limit) const {
        const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
        const __m256 most = _mm256_max_ps(
            _mm256_max_ps(_mm256_and_ps(acc[0], magnitude), _mm256_and_ps(acc[1], magnitude)),
            _mm256_max_ps(_mm256_and_ps(acc[2], magnitude), _mm256_and_ps(acc[3], magnitude)));
        return _mm256_movemask_ps(_mm256_cmp_ps(most, limit, _CMP_NLT_UQ)) != 0;
    }
};

// The limit NearSums is held to against a peak m: m less m times `far`, the
// largest sum of the magnitudes of a phase's taps outside the central ones,
// less a margin well over the rounding, rounded down; -1 below 1e-30.
float near_limit(double far, float m) {
    if (!(m >= 1e-30f))
        return -1.0f;
    const double l = static_cast<double>(m) * (1.0 - far - 2e-5);
    float q = static_cast<float>(l);
    if (static_cast<double>(q) > l)
        q = std::nextafter(q, 0.0f);
    return q;
}

// Whether a sample of xs[0..n) lies above m in magnitude (or m is below
// 1e-30, where near_limit() gives none).
__attribute__((target("avx2"))) bool any_above(const float* xs, std::size_t n, float m) {
    if (!(m >= 1e-30f))
        return true;
    const __m256i bound = _mm256_set1_epi32(std::bit_cast<std::int32_t>(m));
    const __m256i magnitude = _mm256_set1_epi32(0x7fffffff);
    __m256i most = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        most = _mm256_max_epi32(
            most, _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(xs + i)), magnitude));
    bool above = !_mm256_testz_si256(_mm256_cmpgt_epi32(most, bound), _mm256_set1_epi32(-1));
    for (; i < n; ++i)
        above = above || std::fabs(xs[i]) > m;
    return above;
}

// KWeightingPair::step without its flushes and checks, for a run of samples
// in which they would change nothing that counts. The flushes keep a state
// whose magnitude is 0 or lies between 1e-25 and infinity, and the checks an
// output that is finite; where every state and output of a run is such (but
// for the sign of a 0), the unchecked steps give every value of the checked
// ones, to the sign of a 0: a 0 added to a number leaves it, and a product
// with a 0 is a 0. The sums of squares, where a 0 of either sign adds 0, are
// then the same to the bit. `low` gathers the least magnitude less 1 (a 0
// wraps to the largest), `high` the largest magnitude, both as unsigned
// integers, for the caller to tell whether a run was such.
struct Unchecked {
    __attribute__((target("avx2"), always_inline)) static __m128 stage(__m128 x, __m128 b0, __m128 b1,
                                                                       __m128 b2, __m128 a1, __m128 a2,
                                                                       __m128& z1, __m128& z2, __m128i& low,
                                                                       __m128i& high) {
        const __m128i magnitude = _mm_set1_epi32(0x7fffffff);
        const __m128i one = _mm_set1_epi32(1);
        const __m128 y = _mm_add_ps(_mm_mul_ps(b0, x), z1);
        z1 = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(b1, x), _mm_mul_ps(a1, y)), z2);
        z2 = _mm_sub_ps(_mm_mul_ps(b2, x), _mm_mul_ps(a2, y));
        const __m128i m1 = _mm_and_si128(_mm_castps_si128(z1), magnitude);
        const __m128i m2 = _mm_and_si128(_mm_castps_si128(z2), magnitude);
        const __m128i my = _mm_and_si128(_mm_castps_si128(y), magnitude);
        low = _mm_min_epu32(low, _mm_min_epu32(_mm_sub_epi32(m1, one), _mm_sub_epi32(m2, one)));
        high = _mm_max_epu32(high, _mm_max_epu32(_mm_max_epu32(m1, m2), my));
        return y;
    }

    __attribute__((target("avx2"), always_inline)) static void step(KWeightingPair& k, __m128 x, __m128i& low,
                                                                    __m128i& high) {
        const __m128 y = stage(x, k.sb0, k.sb1, k.sb2, k.sa1, k.sa2, k.s1, k.s2, low, high);
        const __m128 v = stage(y, k.hb0, k.hb1, k.hb2, k.ha1, k.ha2, k.h1, k.h2, low, high);
        const __m128d vd = _mm_cvtps_pd(v);
        k.sum = _mm_add_pd(k.sum, _mm_mul_pd(vd, vd));
    }

    // Whether the run that gathered `low` and `high` held only states and
    // outputs that the checked steps would have kept (lanes 0 and 1).
    __attribute__((target("avx2"), always_inline)) static bool kept(__m128i low, __m128i high) {
        const std::uint32_t tiny = std::bit_cast<std::uint32_t>(1e-25f);
        alignas(16) std::uint32_t lo[4];
        alignas(16) std::uint32_t hi[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lo), low);
        _mm_store_si128(reinterpret_cast<__m128i*>(hi), high);
        for (std::size_t i = 0; i < 2; ++i)
            if (lo[i] < tiny || hi[i] >= 0x7f800000u)
                return false;
        return true;
    }
};

// The two stages of both channels in the four lanes of one register, the
// high-pass two samples behind the shelf: lanes 2 and 3 shelve sample t of
// channels a and b while lanes 0 and 1 pass sample t - 2, which the shelf
// gave two steps before, through the high-pass. Its input is then at hand
// well before the step, and the only operations that wait on each other
// from step to step are each stage's own. Each lane takes
// Unchecked::stage's operations in their order, so each stage of each
// channel gives what it gives stepped on its own.
//
// Only the states' lower bound is watched step by step. A state or output
// that is not finite stays so in every later step of its lane and of the
// high-pass lane it feeds (each stage's a2 is not 0, and a NaN or an infinity
// times a number is never finite), so the states and outputs left at the end
// of the run tell whether one ever was.
struct Staggered {
    __m128 b0, b1, b2, a1, a2;
    __m128 z1, z2;
    __m128 y;    // the last outputs: the high-pass in lanes 0 and 1, the shelf in 2 and 3
    __m128 y0;   // the outputs of the step before
    __m128d sum; // the high-pass outputs' sums of squares
    __m256i low; // z1's and z2's least magnitude less 1, as Unchecked gathers it

    __attribute__((target("avx2"), always_inline)) static __m128 pack(__m128 hp, __m128 shelf) {
        return _mm_movelh_ps(hp, shelf);
    }

    // From the filters after the shelf stepped at the first two samples
    // alone, which gave `first` and `second` (lanes 0 and 1).
    __attribute__((target("avx2"), always_inline)) Staggered(const KWeightingPair& k, __m128 first,
                                                             __m128 second)
        : b0(pack(k.hb0, k.sb0)), b1(pack(k.hb1, k.sb1)), b2(pack(k.hb2, k.sb2)), a1(pack(k.ha1, k.sa1)),
          a2(pack(k.ha2, k.sa2)), z1(pack(k.h1, k.s1)), z2(pack(k.h2, k.s2)), y(pack(second, second)),
          y0(pack(first, first)), sum(k.sum), low(_mm256_set1_epi32(-1)) {}

    // `ab` holds the sample of channel a, then that of b, and two floats more.
    __attribute__((target("avx2"), always_inline)) void step(const float* ab) {
        const __m128 x = _mm_shuffle_ps(y0, _mm_loadu_ps(ab), _MM_SHUFFLE(1, 0, 3, 2));
        y0 = y;
        y = _mm_add_ps(_mm_mul_ps(b0, x), z1);
        z1 = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(b1, x), _mm_mul_ps(a1, y)), z2);
        z2 = _mm_sub_ps(_mm_mul_ps(b2, x), _mm_mul_ps(a2, y));
        const __m128d vd = _mm_cvtps_pd(y);
        sum = _mm_add_pd(sum, _mm_mul_pd(vd, vd));
        const __m256i m =
            _mm256_and_si256(_mm256_castps_si256(_mm256_set_m128(z2, z1)), _mm256_set1_epi32(0x7fffffff));
        low = _mm256_min_epu32(low, _mm256_sub_epi32(m, _mm256_set1_epi32(1)));
    }

    // Back into `k`, the high-pass still to step at the last two samples,
    // whose inputs this gives in `before_last` and `last` (lanes 0 and 1);
    // `low` and `high` gather what the run held.
    __attribute__((target("avx2"), always_inline)) void unpack(KWeightingPair& k, __m128& before_last,
                                                               __m128& last, __m128i& low_out,
                                                               __m128i& high_out) const {
        k.h1 = z1;
        k.h2 = z2;
        k.s1 = _mm_movehl_ps(z1, z1);
        k.s2 = _mm_movehl_ps(z2, z2);
        k.sum = sum;
        const __m128i magnitude = _mm_set1_epi32(0x7fffffff);
        const __m128i l = _mm_min_epu32(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1));
        low_out = _mm_min_epu32(low_out, _mm_min_epu32(l, _mm_shuffle_epi32(l, _MM_SHUFFLE(1, 0, 3, 2))));
        const __m128i h = _mm_max_epu32(_mm_max_epu32(_mm_and_si128(_mm_castps_si128(z1), magnitude),
                                                      _mm_and_si128(_mm_castps_si128(z2), magnitude)),
                                        _mm_and_si128(_mm_castps_si128(y), magnitude));
        high_out = _mm_max_epu32(high_out, _mm_max_epu32(h, _mm_shuffle_epi32(h, _MM_SHUFFLE(1, 0, 3, 2))));
        before_last = _mm_movehl_ps(y0, y0);
        last = _mm_movehl_ps(y, y);
    }
};

// The best candidates `best` with those of the eights at xs[8k..8k+8) for
// each bit k of `full`, or of `near` where a sample of the span's first
// `frames`, or of the kPeakReach before them, lies above `start` (see
// pair_run_avx2()); `wide` holds tap i at wide[8i..8i+8).
__attribute__((target("avx2"))) __m256 settle_peaks(const float* xs, std::size_t frames, std::uint32_t near,
                                                    std::uint32_t full, float start, const float* wide,
                                                    __m256 best) {
    if (near != 0 && any_above(xs - kPeakReach, frames + kPeakReach, start))
        full = near;
    for (; full != 0; full &= full - 1) {
        const float* const at = xs + 8 * std::countr_zero(full);
        TruePeakSums sums;
        sums.taps(at, wide, 0, 12);
        best = sums.fold(at, best);
    }
    return best;
}

// Frames between the moves of pair_run_avx2()'s lines back to their start,
// and the room before a line's first frame: the kPeakReach samples before it,
// rounded up to whole registers.
constexpr std::size_t kSpan = 256;
constexpr std::size_t kLead = 16;

// finite_or_zero() lane by lane.
__attribute__((target("avx2"), always_inline)) inline __m256 finite_or_zero8(__m256 v) {
    const __m256 magnitude = _mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
    return _mm256_and_ps(
        v, _mm256_cmp_ps(magnitude, _mm256_set1_ps(std::numeric_limits<float>::infinity()), _CMP_LT_OQ));
}

// The largest lane of v.
__attribute__((target("avx2"), always_inline)) inline float largest(__m256 v) {
    __m128 m = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    m = _mm_max_ps(m, _mm_movehl_ps(m, m));
    m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 1, 1, 1)));
    return _mm_cvtss_f32(m);
}

// pair_run() in one loop: the filters' steps wait on each other, sample after
// sample, while the work that does not wait on them is done in the time
// between: the next eight samples are read, cleared where not finite and
// interleaved, and the peaks of the eight in hand summed. Every lane takes
// the operations of pair_run() in their order: the filters those of
// KWeightingPair::step, the peaks those of chunk_true_peak_avx2, but for the
// first sum of each phase, its first product alone where that adds it to 0,
// which differs at most in the sign of a 0, and a peak is a magnitude.
__attribute__((target("avx2"))) void pair_run_avx2(KWeightingPair& filters, float* history_a,
                                                   float* history_b, const float* in_a, const float* in_b,
                                                   std::size_t n, const float* taps, const float* tap_lanes,
                                                   double gain, float& ma, float& mb) {
    if (n < 2) {
        pair_run(filters, history_a, history_b, in_a, in_b, n, taps, tap_lanes, gain, ma, mb);
        return;
    }
    KWeightingPair k = filters; // in registers through the loop
    // The filters step unchecked (see Unchecked); a run where that is not
    // the same steps again, checked, from where it began.
    const KWeightingPair start = filters;
    __m128i low = _mm_set1_epi32(-1);
    __m128i high = _mm_setzero_si128();
    // Each tap eight times over, read straight into the products.
    alignas(32) float wide[8 * kPeakTaps];
    for (std::size_t t = 0; t < kPeakTaps; ++t)
        _mm256_store_ps(wide + 8 * t, _mm256_broadcast_ss(taps + t));
    // Each channel's samples from kLead before the frame in hand at p, and
    // both interleaved from p on, for the filters to read a pair at a time;
    // eight frames more than a span, which is read one eight ahead.
    alignas(32) float line_a[kLead + kSpan + 8];
    alignas(32) float line_b[kLead + kSpan + 8];
    alignas(32) float ab[2 * (kSpan + 8) + 8];
    float* const xa = line_a + kLead;
    float* const xb = line_b + kLead;
    std::memset(line_a, 0, sizeof(float) * (kLead - kPeakReach));
    std::memset(line_b, 0, sizeof(float) * (kLead - kPeakReach));
    std::memcpy(xa - kPeakReach, history_a, sizeof(float) * kPeakReach);
    std::memcpy(xb - kPeakReach, history_b, sizeof(float) * kPeakReach);
    // Frames t.. of the run, `count` of them up to eight, into the lines at q,
    // and zeros after them where the filters' last load reads on.
    const auto take = [&](std::size_t t, std::size_t q, std::size_t count)
                          __attribute__((target("avx2"), always_inline)) {
                              if (count == 8) {
                                  const __m256 a = finite_or_zero8(_mm256_loadu_ps(in_a + t));
                                  const __m256 b = finite_or_zero8(_mm256_loadu_ps(in_b + t));
                                  _mm256_store_ps(xa + q, a);
                                  _mm256_store_ps(xb + q, b);
                                  const __m256 lo = _mm256_unpacklo_ps(a, b);
                                  const __m256 hi = _mm256_unpackhi_ps(a, b);
                                  _mm256_store_ps(ab + 2 * q, _mm256_permute2f128_ps(lo, hi, 0x20));
                                  _mm256_store_ps(ab + 2 * q + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
                                  return;
                              }
                              for (std::size_t j = 0; j < count; ++j) {
                                  xa[q + j] = finite_or_zero(in_a[t + j]);
                                  xb[q + j] = finite_or_zero(in_b[t + j]);
                                  ab[2 * (q + j)] = xa[q + j];
                                  ab[2 * (q + j) + 1] = xb[q + j];
                              }
                              _mm256_storeu_ps(ab + 2 * (q + count), _mm256_setzero_ps());
                          };
    take(0, 0, std::min<std::size_t>(n, 8));
    __m256 best_a = _mm256_set1_ps(ma);
    __m256 best_b = _mm256_set1_ps(mb);
    std::size_t i = 0; // the frame in hand
    std::size_t p = 0; // its place in the lines
    // The shelf alone at the first two samples, the stages staggered
    // through the others, the high-pass alone at the last two.
    const __m128 first = Unchecked::stage(_mm_setr_ps(xa[0], xb[0], 0.0f, 0.0f), k.sb0, k.sb1, k.sb2, k.sa1,
                                          k.sa2, k.s1, k.s2, low, high);
    const __m128 second = Unchecked::stage(_mm_setr_ps(xa[1], xb[1], 0.0f, 0.0f), k.sb0, k.sb1, k.sb2,
                                           k.sa1, k.sa2, k.s1, k.s2, low, high);
    Staggered f(k, first, second);
    // The largest sum of the magnitudes of a phase's taps outside the
    // central ones (see NearSums).
    double far = 0.0;
    for (std::size_t ph = 0; ph < 4; ++ph) {
        double t = 0.0;
        for (std::size_t j = 0; j < 12; ++j)
            if (j < kNearFirst || j >= kNearEnd)
                t += std::fabs(static_cast<double>(taps[4 * j + ph]));
        far = std::max(far, t);
    }
    // Each step of the filters is followed by a central tap of one of the
    // peaks, where that peak's eight samples may raise it (see quiet_bits;
    // those that cannot are passed over). The eights whose central taps
    // may reach the peak at the span's start (see NearSums) are marked, a
    // bit each, and their sums taken in full as the span ends, along with
    // all that took the central taps where a sample of the span lay above
    // that peak.
    std::uint32_t near_a = 0, near_b = 0; // the eights that took the central taps
    std::uint32_t full_a = 0, full_b = 0; // those that may reach the peak
    float start_a = ma, start_b = mb;     // the peaks at the span's start
    __m256 limit_a = _mm256_set1_ps(near_limit(far, ma));
    __m256 limit_b = _mm256_set1_ps(near_limit(far, mb));
    const auto eight = [&]<bool A, bool B>() __attribute__((target("avx2"), always_inline)) {
        NearSums sa, sb;
        for (std::size_t j = 0; j < 4; ++j) {
            if (i + j > 1)
                f.step(ab + 2 * (p + j));
            if (A)
                sa.tap(xa + p, wide, kNearFirst + j);
        }
        for (std::size_t j = 4; j < 8; ++j) {
            if (i + j > 1)
                f.step(ab + 2 * (p + j));
            if (B)
                sb.tap(xb + p, wide, kNearFirst + j - 4);
        }
        const std::uint32_t bit = std::uint32_t{1} << (p / 8);
        if (A) {
            near_a |= bit;
            full_a |= sa.may_reach(limit_a) ? bit : 0;
        }
        if (B) {
            near_b |= bit;
            full_b |= sb.may_reach(limit_b) ? bit : 0;
        }
    };
    // The marked eights of the span so far, the first `frames` of the lines.
    const auto settle = [&](std::size_t frames) __attribute__((target("avx2"))) {
        best_a = settle_peaks(xa, frames, near_a, full_a, start_a, wide, best_a);
        best_b = settle_peaks(xb, frames, near_b, full_b, start_b, wide, best_b);
        near_a = near_b = full_a = full_b = 0;
    };
    // Which of eight samples lie above `quiet` in magnitude, a bit each.
    const auto above = [](const float* xs, __m256i quiet) __attribute__((target("avx2"), always_inline)) {
        const __m256i m = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(xs)),
                                           _mm256_set1_epi32(0x7fffffff));
        return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(m, quiet))));
    };
    __m256i quiet_a = _mm256_set1_epi32(quiet_bits(gain, ma));
    __m256i quiet_b = _mm256_set1_epi32(quiet_bits(gain, mb));
    // The samples of the eight before (bits 0 to 7) and of the three before
    // those (bits 13 to 15) above the peaks' bounds: with the eight in hand,
    // the samples may_rise() looks at. A bit set against an earlier, lower
    // bound only makes the sums be done where they need not be.
    unsigned before_a = above(xa - 8, quiet_a) | (above(xa - 11, quiet_a) & 7u) << 13;
    unsigned before_b = above(xb - 8, quiet_b) | (above(xb - 11, quiet_b) & 7u) << 13;
    for (; i + 8 <= n; i += 8, p += 8) {
        if (p == kSpan) {
            settle(kSpan);
            // Back to the lines' start with the samples the peaks still read,
            // and the bounds from the peaks so far.
            std::memcpy(line_a, line_a + kSpan, sizeof(float) * (kLead + 8));
            std::memcpy(line_b, line_b + kSpan, sizeof(float) * (kLead + 8));
            std::memcpy(ab, ab + 2 * kSpan, sizeof(float) * 24);
            p = 0;
            quiet_a = _mm256_set1_epi32(quiet_bits(gain, largest(best_a)));
            quiet_b = _mm256_set1_epi32(quiet_bits(gain, largest(best_b)));
            start_a = largest(best_a);
            start_b = largest(best_b);
            limit_a = _mm256_set1_ps(near_limit(far, start_a));
            limit_b = _mm256_set1_ps(near_limit(far, start_b));
        }
        take(i + 8, p + 8, std::min<std::size_t>(n - (i + 8), 8));
        const unsigned now_a = above(xa + p, quiet_a);
        const unsigned now_b = above(xb + p, quiet_b);
        const bool rise_a = (now_a | (before_a & 0xe0ffu)) != 0;
        const bool rise_b = (now_b | (before_b & 0xe0ffu)) != 0;
        before_a = before_a << 8 | now_a;
        before_b = before_b << 8 | now_b;
        if (rise_a && rise_b)
            eight.template operator()<true, true>();
        else if (rise_a)
            eight.template operator()<true, false>();
        else if (rise_b)
            eight.template operator()<false, true>();
        else
            eight.template operator()<false, false>();
    }
    settle(p);
    const std::size_t left = n - i;
    for (std::size_t j = i == 0 ? 2 : 0; j < left; ++j)
        f.step(ab + 2 * (p + j));
    __m128 before_last, last;
    f.unpack(k, before_last, last, low, high);
    for (const __m128 x : {before_last, last}) {
        const __m128 v = Unchecked::stage(x, k.hb0, k.hb1, k.hb2, k.ha1, k.ha2, k.h1, k.h2, low, high);
        const __m128d vd = _mm_cvtps_pd(v);
        k.sum = _mm_add_pd(k.sum, _mm_mul_pd(vd, vd));
    }
    if (!Unchecked::kept(low, high)) {
        k = start;
        for (std::size_t j = 0; j < n; ++j)
            k.step(_mm_setr_ps(finite_or_zero(in_a[j]), finite_or_zero(in_b[j]), 0.0f, 0.0f));
    }
    filters = k;
    ma = std::max(ma, largest(best_a));
    mb = std::max(mb, largest(best_b));
    ma = chunk_true_peak(xa + p, left, taps, tap_lanes, gain, ma);
    mb = chunk_true_peak(xb + p, left, taps, tap_lanes, gain, mb);
    std::memcpy(history_a, xa + p + left - kPeakReach, sizeof(float) * kPeakReach);
    std::memcpy(history_b, xb + p + left - kPeakReach, sizeof(float) * kPeakReach);
}

#endif

PairRun pick_pair_run() {
#if defined(__x86_64__) || defined(__i386__)
    // The same processors as the AVX2 form of the peaks, whose arithmetic it repeats.
    if (kWideChunkPeak == chunk_true_peak_avx2)
        return pair_run_avx2;
#endif
    return pair_run;
}

const PairRun kWidePairRun = pick_pair_run();
std::atomic<PairRun> pair_run_kernel{kWidePairRun};
#endif

} // namespace

namespace detail {

void use_wide_meter_kernels(bool wide) {
    chunk_peak.store(wide ? kWideChunkPeak : chunk_true_peak, std::memory_order_relaxed);
#ifdef __SSE2__
    pair_run_kernel.store(wide ? kWidePairRun : pair_run, std::memory_order_relaxed);
#endif
}

bool meter_has_wide_kernels() {
    return kWideChunkPeak != chunk_true_peak;
}

} // namespace detail

float LoudnessMeter::role_weight(std::uint8_t role) {
    auto speaker = pan::speaker_for_role(role);
    if (!speaker)
        return 1.0f;
    if (speaker->lfe)
        return 0.0f;
    const float az = std::fabs(speaker->azimuth);
    if (speaker->elevation < 30.0f && az >= 60.0f && az <= 120.0f)
        return 1.41f;
    return 1.0f;
}

LoudnessMeter::LoudnessMeter(float sample_rate, std::size_t channels) {
    init(sample_rate, channels);
    if (channels_.size() == 6) {
        static constexpr float kFiveOne[6] = {1.0f, 1.0f, 1.0f, 0.0f, 1.41f, 1.41f};
        for (std::size_t c = 0; c < 6; ++c)
            channels_[c].weight = kFiveOne[c];
    }
}

LoudnessMeter::LoudnessMeter(float sample_rate, std::span<const std::uint8_t> roles) {
    init(sample_rate, roles.size());
    for (std::size_t c = 0; c < channels_.size() && c < roles.size(); ++c) {
        channels_[c].weight = role_weight(roles[c]);
    }
}

void LoudnessMeter::init(float sample_rate, std::size_t channels) {
    rate_ = meter_rate(sample_rate);
    channels_.assign(meter_channels(channels), Channel{});
    bin_count_.assign(kBins, 0);
    bin_energy_.assign(kBins, 0.0);

    const double fs = rate_;
    {
        const double f0 = std::min(1681.974450955533, 0.49 * fs);
        const double q = 0.7071752369554196, vh = 1.5848647011308556, vb = 1.2587209302325617;
        const double k = std::tan(std::numbers::pi * f0 / fs);
        const double a0 = 1.0 + k / q + k * k;
        shelf_ = {
            static_cast<float>((vh + vb * k / q + k * k) / a0), static_cast<float>(2.0 * (k * k - vh) / a0),
            static_cast<float>((vh - vb * k / q + k * k) / a0), static_cast<float>(2.0 * (k * k - 1.0) / a0),
            static_cast<float>((1.0 - k / q + k * k) / a0)};
    }
    {
        const double f0 = std::min(38.13547087602444, 0.49 * fs);
        const double q = 0.5003270373238773;
        const double k = std::tan(std::numbers::pi * f0 / fs);
        const double a0 = 1.0 + k / q + k * k;
        highpass_ = {1.0f, -2.0f, 1.0f, static_cast<float>(2.0 * (k * k - 1.0) / a0),
                     static_cast<float>((1.0 - k / q + k * k) / a0)};
    }

    sub_block_length_ = std::max<std::uint64_t>(1, arith::round_to<std::uint64_t>(rate_ * 0.1f));

    // 48-tap windowed sinc at 4x; tap i is phase i mod 4 at i div 4 samples back.
    for (std::size_t i = 0; i < kTaps; ++i) {
        const double t = (static_cast<double>(i) - 23.5) * 0.25;
        const double s = std::fabs(t) < 1e-12 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
        const double w = 0.42 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / 47.0) +
                         0.08 * std::cos(4.0 * std::numbers::pi * static_cast<double>(i) / 47.0);
        taps_[i] = static_cast<float>(w * s);
    }
    for (std::size_t p = 0; p < 4; ++p) {
        float sum = 0.0f;
        for (std::size_t j = 0; j < 12; ++j)
            sum += taps_[4 * j + p];
        if (std::fabs(sum) > 1e-6f) {
            for (std::size_t j = 0; j < 12; ++j)
                taps_[4 * j + p] /= sum;
        }
    }
    for (std::size_t i = 0; i < kTaps; ++i)
        std::fill_n(&tap_lanes_[4 * i], 4, taps_[i]);
    peak_gain_ = peak_gain(taps_.data());
}

void LoudnessMeter::process(std::span<const std::span<const float>> channels, std::size_t frames) {
    std::array<const float*, kMaxChannels> data{};
    const std::size_t given = std::min(channels.size(), channels_.size());
    for (std::size_t c = 0; c < given; ++c) {
        data[c] = channels[c].data();
        frames = std::min(frames, channels[c].size());
    }
    process_frames(data.data(), given, frames);
}

void LoudnessMeter::process(std::span<const std::span<float>> channels, std::size_t frames) {
    std::array<const float*, kMaxChannels> data{};
    const std::size_t given = std::min(channels.size(), channels_.size());
    for (std::size_t c = 0; c < given; ++c) {
        data[c] = channels[c].data();
        frames = std::min(frames, channels[c].size());
    }
    process_frames(data.data(), given, frames);
}

void LoudnessMeter::process(const std::vector<std::vector<float>>& channels, std::size_t frames) {
    std::array<const float*, kMaxChannels> data{};
    const std::size_t given = std::min(channels.size(), channels_.size());
    for (std::size_t c = 0; c < given; ++c) {
        data[c] = channels[c].data();
        frames = std::min(frames, channels[c].size());
    }
    process_frames(data.data(), given, frames);
}

void LoudnessMeter::process_frames(const float* const* data, std::size_t given, std::size_t frames) {
    // Channels are independent between sub-block boundaries, so each run up
    // to the next boundary is taken one channel at a time.
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t run = static_cast<std::size_t>(
            std::min<std::uint64_t>(frames - done, sub_block_length_ - sub_block_frames_));
        float peak = true_peak_;
        // Pairs of channels filtered side by side, as measure_pair() filters them.
        std::size_t c = 0;
        for (; c + 1 < given; c += 2) {
            float peak_a = peak;
            float peak_b = peak;
            run_pair(channels_[c], channels_[c + 1], data[c] + done, data[c + 1] + done, run, peak_a, peak_b);
            peak = std::max(peak_a, peak_b);
        }
        for (; c < given; ++c)
            run_channel(channels_[c], data[c] + done, run, peak);
        // A channel the call does not give is silence: its filters see zeros.
        static constexpr float kZeros[256] = {};
        for (std::size_t c = given; c < channels_.size(); ++c) {
            for (std::size_t off = 0; off < run; off += 256) {
                run_channel(channels_[c], kZeros, std::min<std::size_t>(256, run - off), peak);
            }
        }
        true_peak_ = peak;
        sub_block_frames_ += run;
        done += run;
        if (sub_block_frames_ >= sub_block_length_)
            close_sub_block();
    }
}

void LoudnessMeter::begin_batch(std::size_t frames) {
    batch_frames_ = frames;
    batch_closes_ = static_cast<std::size_t>((sub_block_frames_ + frames) / sub_block_length_);
    for (Channel& ch : channels_) {
        if (ch.closed.size() < batch_closes_)
            ch.closed.resize(batch_closes_);
        ch.measured = false;
    }
}

void LoudnessMeter::measure_channel(std::size_t channel, std::span<const float> samples) {
    if (channel >= channels_.size())
        return;
    Channel& ch = channels_[channel];
    // The channel walks the batch's sub-blocks on its own, keeping the sum of
    // each one it closes for end_batch() to combine over the channels.
    std::uint64_t open = sub_block_frames_;
    std::size_t closes = 0;
    // From the peak so far, which the batch's peak only joins in a maximum:
    // the filter then passes over the samples that cannot raise it.
    float peak = true_peak_;
    auto feed = [&](const float* in, std::size_t frames) {
        while (frames > 0) {
            const std::size_t run =
                static_cast<std::size_t>(std::min<std::uint64_t>(frames, sub_block_length_ - open));
            run_channel(ch, in, run, peak);
            in += run;
            frames -= run;
            open += run;
            if (open >= sub_block_length_) {
                ch.closed[closes++] = ch.sum;
                ch.sum = 0.0;
                open = 0;
            }
        }
    };
    const std::size_t given = std::min(samples.size(), batch_frames_);
    feed(samples.data(), given);
    static constexpr float kZeros[256] = {};
    for (std::size_t off = given; off < batch_frames_; off += 256)
        feed(kZeros, std::min<std::size_t>(256, batch_frames_ - off));
    ch.batch_peak = peak;
    ch.measured = true;
}

void LoudnessMeter::measure_pair(std::size_t channel, std::span<const float> first,
                                 std::span<const float> second) {
    if (channel + 1 >= channels_.size() ||
        std::min(first.size(), batch_frames_) != std::min(second.size(), batch_frames_)) {
        measure_channel(channel, first);
        measure_channel(channel + 1, second);
        return;
    }
    Channel& a = channels_[channel];
    Channel& b = channels_[channel + 1];
    std::uint64_t open = sub_block_frames_;
    std::size_t closes = 0;
    // From the peak so far (see measure_channel).
    float peak_a = true_peak_;
    float peak_b = true_peak_;
    auto feed = [&](const float* in_a, const float* in_b, std::size_t frames) {
        while (frames > 0) {
            const std::size_t run =
                static_cast<std::size_t>(std::min<std::uint64_t>(frames, sub_block_length_ - open));
            run_pair(a, b, in_a, in_b, run, peak_a, peak_b);
            in_a += run;
            in_b += run;
            frames -= run;
            open += run;
            if (open >= sub_block_length_) {
                a.closed[closes] = a.sum;
                b.closed[closes++] = b.sum;
                a.sum = 0.0;
                b.sum = 0.0;
                open = 0;
            }
        }
    };
    const std::size_t given = std::min(first.size(), batch_frames_);
    feed(first.data(), second.data(), given);
    static constexpr float kZeros[256] = {};
    for (std::size_t off = given; off < batch_frames_; off += 256) {
        const std::size_t n = std::min<std::size_t>(256, batch_frames_ - off);
        feed(kZeros, kZeros, n);
    }
    a.batch_peak = peak_a;
    b.batch_peak = peak_b;
    a.measured = true;
    b.measured = true;
}

void LoudnessMeter::end_batch() {
    for (std::size_t c = 0; c < channels_.size(); ++c) {
        if (!channels_[c].measured)
            measure_channel(c, {});
    }
    // Combined over the channels in channel order, as close_sub_block() does.
    const double n = static_cast<double>(sub_block_length_);
    for (std::size_t k = 0; k < batch_closes_; ++k) {
        double z = 0.0;
        for (const Channel& ch : channels_)
            z += static_cast<double>(ch.weight) * ch.closed[k] / n;
        gate_sub_block(z);
    }
    for (Channel& ch : channels_) {
        true_peak_ = std::max(true_peak_, ch.batch_peak);
        ch.measured = false;
    }
    sub_block_frames_ = (sub_block_frames_ + batch_frames_) % sub_block_length_;
    batch_frames_ = 0;
    batch_closes_ = 0;
}

void LoudnessMeter::run_channel(Channel& ch, const float* in, std::size_t frames, float& peak) {
    KWeighting k{{shelf_.b0, shelf_.b1, shelf_.b2, shelf_.a1, shelf_.a2},
                 {highpass_.b0, highpass_.b1, highpass_.b2, highpass_.a1, highpass_.a2},
                 ch.s1,
                 ch.s2,
                 ch.h1,
                 ch.h2,
                 ch.sum};
    // line[kReach + i] is sample i of the chunk in hand, the kReach before it
    // the samples before the chunk.
    alignas(16) float line[kReach + kChunk];
    const ChunkPeak peak_of = chunk_peak.load(std::memory_order_relaxed);
    std::memcpy(line, ch.history.data(), sizeof(float) * kReach);
    float m = peak;
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(kChunk, frames - done);
        float* const xs = line + kReach;
        for (std::size_t i = 0; i < n; ++i) {
            const float x = in[done + i];
            xs[i] = std::isfinite(x) ? x : 0.0f;
        }
        for (std::size_t i = 0; i < n; ++i)
            k.step(xs[i]);
        m = peak_of(xs, n, taps_.data(), tap_lanes_.data(), peak_gain_, m);
        std::memmove(line, line + n, sizeof(float) * kReach);
        done += n;
    }
    std::memcpy(ch.history.data(), line, sizeof(float) * kReach);
    ch.s1 = k.s1, ch.s2 = k.s2, ch.h1 = k.h1, ch.h2 = k.h2;
    ch.sum = k.sum;
    peak = m;
}

void LoudnessMeter::run_pair(Channel& a, Channel& b, const float* in_a, const float* in_b, std::size_t frames,
                             float& peak_a, float& peak_b) {
#ifdef __SSE2__
    KWeightingPair k{_mm_set1_ps(shelf_.b0),
                     _mm_set1_ps(shelf_.b1),
                     _mm_set1_ps(shelf_.b2),
                     _mm_set1_ps(shelf_.a1),
                     _mm_set1_ps(shelf_.a2),
                     _mm_set1_ps(highpass_.b0),
                     _mm_set1_ps(highpass_.b1),
                     _mm_set1_ps(highpass_.b2),
                     _mm_set1_ps(highpass_.a1),
                     _mm_set1_ps(highpass_.a2),
                     _mm_setr_ps(a.s1, b.s1, 0.0f, 0.0f),
                     _mm_setr_ps(a.s2, b.s2, 0.0f, 0.0f),
                     _mm_setr_ps(a.h1, b.h1, 0.0f, 0.0f),
                     _mm_setr_ps(a.h2, b.h2, 0.0f, 0.0f),
                     _mm_setr_pd(a.sum, b.sum)};
    static_assert(std::tuple_size_v<decltype(Channel::history)> == kPeakReach);
    const PairRun kernel = pair_run_kernel.load(std::memory_order_relaxed);
    float ma = peak_a;
    float mb = peak_b;
    kernel(k, a.history.data(), b.history.data(), in_a, in_b, frames, taps_.data(), tap_lanes_.data(),
           peak_gain_, ma, mb);
    alignas(16) float state[4][4];
    _mm_store_ps(state[0], k.s1);
    _mm_store_ps(state[1], k.s2);
    _mm_store_ps(state[2], k.h1);
    _mm_store_ps(state[3], k.h2);
    a.s1 = state[0][0], a.s2 = state[1][0], a.h1 = state[2][0], a.h2 = state[3][0];
    b.s1 = state[0][1], b.s2 = state[1][1], b.h1 = state[2][1], b.h2 = state[3][1];
    alignas(16) double sums[2];
    _mm_store_pd(sums, k.sum);
    a.sum = sums[0];
    b.sum = sums[1];
    peak_a = ma;
    peak_b = mb;
#else
    run_channel(a, in_a, frames, peak_a);
    run_channel(b, in_b, frames, peak_b);
#endif
}

void LoudnessMeter::close_sub_block() {
    double z = 0.0;
    const double n = static_cast<double>(sub_block_frames_);
    for (Channel& ch : channels_) {
        z += static_cast<double>(ch.weight) * ch.sum / n;
        ch.sum = 0.0;
    }
    sub_block_frames_ = 0;
    gate_sub_block(z);
}

// `energy` is the weighted mean square of the sub-block just closed.
void LoudnessMeter::gate_sub_block(double energy) {
    ring_[ring_write_] = energy;
    ring_write_ = (ring_write_ + 1) % kRing;
    ring_count_ = std::min(ring_count_ + 1, kRing);
    if (ring_count_ < 4)
        return;

    double e = 0.0;
    for (std::size_t back = 1; back <= 4; ++back)
        e += ring_[(ring_write_ + kRing - back) % kRing];
    e *= 0.25;
    if (e <= kSilentEnergy)
        return;
    const double l = 10.0 * std::log10(e) - 0.691;
    const float lf = static_cast<float>(l);
    // Only blocks above the absolute gate enter the histogram; counting the
    // quieter ones would let a quiet programme report its own level.
    if (!(lf > -70.0f))
        return;
    float index = (lf + 70.0f) / 0.05f;
    std::size_t bin = index > 0.0f ? static_cast<std::size_t>(std::min(index, 1799.0f)) : 0;
    bin = std::min<std::size_t>(bin, kBins - 1);
    ++bin_count_[bin];
    bin_energy_[bin] += e;
}

float LoudnessMeter::integrated() const {
    std::uint64_t n = 0;
    double energy = 0.0;
    for (std::size_t j = 0; j < kBins; ++j) {
        n += bin_count_[j];
        energy += bin_energy_[j];
    }
    if (n == 0)
        return -144.0f;
    const double mean = energy / static_cast<double>(n);
    const float gate =
        mean <= kSilentEnergy ? -154.0f : static_cast<float>(10.0 * std::log10(mean) - 0.691) - 10.0f;

    std::uint64_t kept = 0;
    double kept_energy = 0.0;
    for (std::size_t j = 0; j < kBins; ++j) {
        const float centre = (static_cast<float>(j) + 0.5f) * 0.05f - 70.0f;
        if (gate < centre) {
            kept += bin_count_[j];
            kept_energy += bin_energy_[j];
        }
    }
    if (kept == 0)
        return -144.0f;
    const double kept_mean = kept_energy / static_cast<double>(kept);
    if (kept_mean <= kSilentEnergy)
        return -144.0f;
    return static_cast<float>(10.0 * std::log10(kept_mean) - 0.691);
}

} // namespace velmora::dsp
