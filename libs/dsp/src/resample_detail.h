#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::dsp::detail {

// The conversion behind offline::resample; with `allow_polyphase` false it
// always takes the direct form, which the cached polyphase weights must match.
std::vector<std::vector<float>> resample(const std::vector<std::vector<float>>& channels,
                                         std::uint32_t from_rate, std::uint32_t to_rate,
                                         bool allow_polyphase);

// The cached-weight form's inner product of `n` weights and samples, in its
// fixed order of summation.
float dot(const float* w, const float* x, std::size_t n);

// Four such products at once, out[k] = dot(w[k], x[k], n) bit for bit; the
// variants this processor runs, the widest last.
using Dot4 = void (*)(const float* const* w, const float* const* x, std::size_t n, float* out);
std::vector<Dot4> dot4_variants();

} // namespace velmora::dsp::detail
