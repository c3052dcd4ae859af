/*
 * Reduces audio channels to peak pyramids that hold the minimum, maximum and sum of squares of
 * ever longer runs of samples. Each channel is handled on its own: level0 reads the samples, then
 * next_level merges groups of entries until a level has fewer than two.
 */
#include "velmora/audio_io/peaks.h"

#include <cmath>
#include <limits>

namespace velmora::audio_io {

namespace peaks {

namespace {
constexpr float kInf = std::numeric_limits<float>::infinity();
}

std::vector<PeakEntry> level0(std::span<const float> samples, std::size_t block) {
    std::vector<PeakEntry> level;
    level.reserve((samples.size() + block - 1) / block);
    for (std::size_t at = 0; at < samples.size(); at += block) {
        // Infinite starting bounds are neutral when merged, so a block holding only NaN keeps min
        // above max and leaves its parent's range unchanged.
        PeakEntry e{0.0, kInf, -kInf};
        const std::size_t end = std::min(samples.size(), at + block);
        for (std::size_t i = at; i < end; ++i) {
            const float x = samples[i];
            if (std::isnan(x))
                continue;
            e.min = std::min(e.min, x);
            e.max = std::max(e.max, x);
            // Infinities count towards min and max but not the sum, which one of them would make
            // infinite at every level above.
            if (std::isfinite(x))
                e.sum += static_cast<double>(x) * static_cast<double>(x);
        }
        level.push_back(e);
    }
    return level;
}

std::vector<PeakEntry> next_level(std::span<const PeakEntry> below, std::size_t group) {
    std::vector<PeakEntry> level;
    level.reserve((below.size() + group - 1) / group);
    for (std::size_t at = 0; at < below.size(); at += group) {
        PeakEntry e{0.0, kInf, -kInf};
        const std::size_t end = std::min(below.size(), at + group);
        for (std::size_t i = at; i < end; ++i) {
            e.sum += below[i].sum;
            e.min = std::min(e.min, below[i].min);
            e.max = std::max(e.max, below[i].max);
        }
        level.push_back(e);
    }
    return level;
}

PeakPyramid build_pyramid(std::span<const float> samples) {
    PeakPyramid pyramid;
    pyramid.samples = samples.size();
    // Without samples there would be no entry in the first level, so an empty channel gets no
    // levels.
    if (samples.empty())
        return pyramid;
    pyramid.levels.push_back(level0(samples));
    while (pyramid.levels.back().size() >= 2) {
        auto next = next_level(pyramid.levels.back());
        pyramid.levels.push_back(std::move(next));
    }
    return pyramid;
}

} // namespace peaks

std::vector<PeakPyramid> waveform_peaks(const std::vector<std::vector<float>>& channels) {
    std::vector<PeakPyramid> out;
    out.reserve(channels.size());
    for (const auto& c : channels)
        out.push_back(peaks::build_pyramid(c));
    return out;
}

} // namespace velmora::audio_io
