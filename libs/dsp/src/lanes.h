#pragma once

// Four floats side by side, for channels of a pair or voices of a chord:
// each lane does the arithmetic its channel or voice would alone, so what a
// lane gives is what the one-at-a-time loop gives, to the bit.

#include <cstdint>
#include <limits>

namespace velmora::dsp::lanes {

using F4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));

// Lanes of `a` where `take` is set, else of `b`.
inline F4 select(I4 take, F4 a, F4 b) {
    return __builtin_bit_cast(F4, (take & __builtin_bit_cast(I4, a)) | (~take & __builtin_bit_cast(I4, b)));
}

inline F4 magnitude(F4 x) {
    return __builtin_bit_cast(F4, __builtin_bit_cast(I4, x) & 0x7fffffff);
}

// std::isfinite() of each lane.
inline I4 finite(F4 x) {
    return magnitude(x) < std::numeric_limits<float>::infinity();
}

// flush() of each lane.
inline F4 flush(F4 v) {
    return select(finite(v) & (magnitude(v) > 1e-25f), v, F4{});
}

} // namespace velmora::dsp::lanes
