#pragma once

// Waveform peak pyramids: per channel, level 0 summarises blocks of 32
// samples and each coarser level groups 4 entries of the one below, up to a
// single entry covering everything.

#include <cstdint>
#include <span>
#include <vector>

namespace velmora::audio_io {

struct PeakEntry {
    double sum = 0.0; // sum of squares of the finite samples covered
    float min = 0.0f; // NaN samples ignored; +inf when every sample is NaN
    float max = 0.0f; // likewise; -inf when every sample is NaN
};

struct PeakPyramid {
    std::vector<std::vector<PeakEntry>> levels; // finest first
    std::uint64_t samples = 0;
};

inline constexpr std::size_t kPeakBlock = 32;
inline constexpr std::size_t kPeakGroup = 4;

// One pyramid per channel, in channel order.
std::vector<PeakPyramid> waveform_peaks(const std::vector<std::vector<float>>& channels);

namespace peaks {

PeakPyramid build_pyramid(std::span<const float> samples);
std::vector<PeakEntry> level0(std::span<const float> samples, std::size_t block = kPeakBlock);
std::vector<PeakEntry> next_level(std::span<const PeakEntry> level, std::size_t group = kPeakGroup);

} // namespace peaks

} // namespace velmora::audio_io
