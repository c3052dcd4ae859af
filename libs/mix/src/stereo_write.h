#pragma once

// Interleaved stereo floats, as a file holds them, written into a track's two
// buffers at a clip's gain in the one pass that deals them out.

#include <cstddef>
#include <cstdint>

namespace velmora::mix {

// Whether this processor runs the wide form below.
extern const bool kStereoWriteWide;

// `n` frames of interleaved stereo 32-bit floats at `src` dealt out to o0 and
// o1, each value (with `clean`, 0 for one that is not finite, as the file's
// reader gives it) put as 0 + gain x value. With `wide` (only where
// kStereoWriteWide), eight frames at a time with AVX2: the same bits.
void write_stereo_frames(float* o0, float* o1, const std::uint8_t* src, std::size_t n, float gain, bool clean,
                         bool wide);

} // namespace velmora::mix
