#pragma once

// AIFF as written: plain AIFF for integer samples, AIFC "fl32" for float.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "velmora/audio_io/audio_info.h"
#include "velmora/audio_io/pcm.h"
#include "velmora/audio_io/write.h"
#include "velmora/model/result.h"

namespace velmora::audio_io::aiff {

// The sample rate as the 80-bit extended float of the COMM chunk.
std::array<std::uint8_t, 10> extended_rate(std::uint32_t sample_rate);

// The header up to the first sample: 54 bytes for AIFF, 84 for AIFC.
Result<std::vector<std::uint8_t>, AudioError> build_header(std::uint64_t channels, std::uint32_t sample_rate,
                                                           PcmEncoding encoding, std::uint64_t frames);

// The whole file in memory, big-endian samples.
Result<std::vector<std::uint8_t>, AudioError>
write(std::span<const ChannelView> channels, std::uint32_t sample_rate, PcmEncoding encoding, bool dither);

} // namespace velmora::audio_io::aiff
