#pragma once

// The level bounds the mix topic files share, in dB.

namespace velmora::engine::cmd::mix {

inline constexpr float kVolumeMin = -144.0f;
inline constexpr float kVolumeMax = 12.0f;
inline constexpr float kTrimMax = 24.0f;

} // namespace velmora::engine::cmd::mix
