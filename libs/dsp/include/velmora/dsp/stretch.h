#pragma once

// Offline time-stretching (WSOLA), pitch-shifting and tape-style speed ramps of
// whole planar buffers. Nothing here fails: out-of-range arguments are clamped,
// unusable sample rates count as 48000 Hz, and every output channel is capped at
// kMaxOfflineFrames frames.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora::dsp::offline {

inline constexpr std::uint64_t kMaxOfflineFrames = 268435456; // 2^28

// Changes the length by `ratio` (clamped to 0.1 ... 10; non-finite counts as 1)
// and keeps the pitch. Every output channel has min(round(n * ratio), 2^28)
// frames, n being the longest input channel.
std::vector<std::vector<float>> time_stretch(std::span<const std::vector<float>> channels, double ratio,
                                             float sample_rate);

// Shifts the pitch by `semitones` (clamped to -48 ... 48; non-finite counts as 0);
// each output channel is as long as its input channel.
std::vector<std::vector<float>> pitch_shift(std::span<const std::vector<float>> channels, float semitones,
                                            float sample_rate);

// Plays the audio as a tape slowing to a stop (speed_up false) or starting from a
// stop (speed_up true). extend false fits the result to the input's length by
// reading two thirds of it; extend true reads all of it into 1.5 times the length.
// fades adds a fade-out to a slow-down and a fade-in to a speed-up.
std::vector<std::vector<float>> speed_ramp(std::span<const std::vector<float>> channels, bool speed_up,
                                           bool extend, bool fades);

} // namespace velmora::dsp::offline

namespace velmora::dsp::detail {

// Frame length, hop and search radius in samples of the time stretch at a rate.
struct StretchGeometry {
    std::size_t frame = 0;
    std::size_t hop = 0;
    std::size_t radius = 0;
    bool operator==(const StretchGeometry&) const = default;
};
StretchGeometry stretch_geometry(float sample_rate);

} // namespace velmora::dsp::detail
