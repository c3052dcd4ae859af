#pragma once

// Finding the regions of sound in audio that arrives in chunks (strip silence).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora::dsp {

// A run of frames, end exclusive.
struct FrameRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool operator==(const FrameRange&) const = default;
};

// One scan over one track. A frame is sound when any channel holds a finite sample
// whose magnitude is strictly above the threshold; sound frames closer together
// than the minimum silence length stay in one region.
class SilenceScan {
public:
    // threshold is a linear magnitude, not dB.
    SilenceScan(float threshold, std::uint64_t min_silence_frames)
        : threshold_(threshold), min_silence_(min_silence_frames) {}

    // Scans the first `channel_count` channels of a planar chunk; the chunk is as
    // long as the longest of them. Returns the frames seen so far.
    std::uint64_t push(std::span<const std::vector<float>> chunk, std::size_t channel_count);

    // Moves past frames the caller knows to be silent without rendering them.
    std::uint64_t skip_silent(std::uint64_t frames);

    std::uint64_t frames_seen() const { return frames_seen_; }

    // Closes the scan: the regions widened by the pads (clamped to 0 and to the
    // frames seen), ascending, with touching or overlapping ones merged.
    std::vector<FrameRange> finish(std::uint64_t pad_before, std::uint64_t pad_after) &&;

private:
    void close_open_region();

    float threshold_;
    std::uint64_t min_silence_;
    std::uint64_t frames_seen_ = 0;
    bool open_ = false;
    std::uint64_t open_start_ = 0;
    std::uint64_t last_sound_ = 0;
    std::vector<FrameRange> regions_;
};

} // namespace velmora::dsp
