#pragma once

#include "velmora/audio_io/wav.h"

namespace velmora::audio_io::wav::detail {

// A RIFF size at or above this switches to RF64. Only tests lower it, to
// reach the switch without writing 4 GiB.
inline constexpr std::uint64_t kRiffLimit = std::uint64_t{1} << 32;

Result<std::vector<std::uint8_t>, AudioError>
build_header(std::uint64_t channels, std::uint32_t sample_rate, std::uint16_t bits, bool is_float,
             const std::optional<BwfInfo>& bwf, std::optional<std::uint32_t> explicit_mask,
             std::uint64_t frames, bool force_rf64, std::uint64_t riff_limit);

} // namespace velmora::audio_io::wav::detail
