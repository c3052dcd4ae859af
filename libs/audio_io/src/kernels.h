#pragma once

// The inner loops of sample conversion and FLAC encoding, each in a plain
// form for any x86-64 and, where the processor has AVX2, a wider one picked
// once at run time. Every form gives exactly the same results: the loops are
// integer arithmetic, or floating-point steps that are exact in both widths.

#include <cstddef>
#include <cstdint>
#include <span>

#include "velmora/audio_io/pcm.h"

namespace velmora::audio_io::kernels {

struct Table {
    // Floats to integers of `scale` = 2^(bits-1) full scale, as Quantizer does
    // without dither: NaN is 0, clamped to -1..1, scaled, clamped to the
    // integer range, halves rounded away from zero.
    void (*quantize)(const float* in, std::size_t n, double scale, std::int32_t* out);
    // Folded residuals of the fixed predictor of `order` (0..4) for x[order..n),
    // written to out[0..n - order). Every |x| must be below 2^26, so that
    // every difference fits in 32 bits.
    void (*fixed_residuals)(const std::int32_t* x, std::size_t n, unsigned order, std::uint32_t* out);
    // The sum of u[i] >> k.
    std::uint64_t (*sum_shifted)(const std::uint32_t* u, std::size_t n, unsigned k);
    // n little-endian signed 16- or 24-bit samples to floats of nominal full
    // scale (the value over 2^15 or 2^23), in the same order.
    void (*int16_to_float)(const std::uint8_t* in, std::size_t n, float* out);
    void (*int24_to_float)(const std::uint8_t* in, std::size_t n, float* out);
    // The largest magnitude among n such samples, each taken with its top bit
    // at bit 31 (so full scale is 2^31, whatever the width).
    std::uint32_t (*int16_peak)(const std::uint8_t* in, std::size_t n);
    std::uint32_t (*int24_peak)(const std::uint8_t* in, std::size_t n);
    // Eight dithered runs side by side: lane k quantises in[k][0..n) into
    // out[k] with the generator state states[k] (advanced), as a Quantizer of
    // `scale` = 2^(bits-1) with dither does one sample at a time.
    void (*dither8)(const float* const* in, std::int32_t* const* out, std::uint64_t* states, std::size_t n,
                    double scale);
    // The same, runs k and k + 4 side by side: out[k] takes their n frames
    // as interleave24 writes them (6n bytes).
    void (*dither8_frames24)(const float* const* in, std::uint8_t* const* out, std::uint64_t* states,
                             std::size_t n, double scale);
    // The same with frames of two 16-bit samples (the low two bytes of each,
    // little-endian), 4n bytes at out[k].
    void (*dither8_frames16)(const float* const* in, std::uint8_t* const* out, std::uint64_t* states,
                             std::size_t n, double scale);
    // Two channels of n integer samples as n little-endian frames of two
    // 24-bit samples (the low three bytes of each), 6n bytes at `out`.
    void (*interleave24)(const std::int32_t* a, const std::int32_t* b, std::size_t n, std::uint8_t* out);
};

// The best table this processor runs.
const Table& table();
// The plain table, for comparing the forms in tests.
const Table& plain_table();

// q.sample() of each of `in`, in order, into out[0..in.size()), by the
// kernels of `form`.
void quantize(Quantizer& q, std::span<const float> in, std::int32_t* out, const Table& form = table());

// The same for two channels of n samples each, at once.
void quantize_pair(Quantizer& qa, Quantizer& qb, const float* a, const float* b, std::size_t n,
                   std::int32_t* out_a, std::int32_t* out_b, const Table& form = table());

// quantize_pair for two dithering quantizers of the same width, the samples
// written as interleave24 writes them (6n bytes at `out`) in the same pass.
void dither_pair24(Quantizer& qa, Quantizer& qb, const float* a, const float* b, std::size_t n,
                   std::uint8_t* out, const Table& form = table());

// The same with frames of two 16-bit samples, the low two bytes of each,
// little-endian (4n bytes at `out`).
void dither_pair16(Quantizer& qa, Quantizer& qb, const float* a, const float* b, std::size_t n,
                   std::uint8_t* out, const Table& form = table());

} // namespace velmora::audio_io::kernels
