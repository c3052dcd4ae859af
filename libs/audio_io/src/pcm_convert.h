#pragma once

// The sample conversion of the own PCM readers, for readers of files in blocks.

#include "velmora/audio_io/audio_info.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::audio_io::pcm {

// `frames` interleaved frames at `src` into dst[c][0..frames), converted as
// `decode` converts them. `scratch` is grown as needed.
void convert_run(const std::uint8_t* src, std::size_t frames, std::size_t channels, const PcmLayout& layout,
                 float* const* dst, std::vector<float>& scratch);

} // namespace velmora::audio_io::pcm
