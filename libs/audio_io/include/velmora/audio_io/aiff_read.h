#pragma once

// Reading AIFF and AIFF-C headers from a whole file in memory.

#include <cstdint>
#include <span>
#include <utility>

#include "velmora/audio_io/audio_info.h"
#include "velmora/audio_io/wav_read.h"
#include "velmora/model/result.h"

namespace velmora::audio_io::aiff {

// Plain integer and float samples are ours; every other AIFF-C compression
// type is handed on to the decoding library.
Result<PcmReadOutcome, AudioError> read(std::span<const std::uint8_t> bytes);

// Layout and format of integer samples of `sample_size` bits (1 to 32).
Result<std::pair<PcmLayout, SampleFormat>, AudioError> pcm_layout(std::uint16_t sample_size, bool big_endian);

} // namespace velmora::audio_io::aiff
