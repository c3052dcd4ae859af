#pragma once

// The linear gains of reductions in dB, several at a time, as the dynamics
// processors take them one at a time.

#include <cstddef>

namespace velmora::dsp::detail {

// The smallest and the largest reduction reduction_gains() takes.
inline constexpr float kLeastReduction = 2e-7f;
inline constexpr float kMostReduction = 144.0f;

// out[i] = std::pow(10.0f, std::min(-db[i], 200.0f) / 20.0f), bit for bit, for
// each db[i] above kLeastReduction and below kMostReduction (what it gives
// for others is left open). With AVX2 the power is worked out in double
// precision, four side by side, and rounded once; where that value lies
// within a hundredth of a step of single precision of a halfway point
// between two floats, where the power's own rounding may fall either way,
// the power itself is taken. Every reduction in the range was checked
// against the power so.
void reduction_gains(const float* db, float* out, std::size_t n);

} // namespace velmora::dsp::detail
