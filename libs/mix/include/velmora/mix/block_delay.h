#pragma once

// The delay line of delay compensation: one ring per channel, one shared
// write index. A track whose plug-ins report less latency than the slowest
// track is delayed by the difference, so that every track reaches the mix
// lined up.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora::mix {

// No track is ever delayed (or counts a latency) of more than this many frames.
inline constexpr std::uint64_t kMaxLatency = 1048576;

class DelayLine {
public:
    // Sets the delay (capped at kMaxLatency) and the channel count. Growing the
    // rings keeps their history, so a delay changed in the middle of a render
    // continues without a jump; a line that is long enough is not touched.
    void set_delay(std::uint64_t delay, std::size_t channels);
    // Delays the first `frames` samples of each buffer in place. A delay of 0
    // leaves everything as it is.
    void process(std::span<std::vector<float>> buffers, std::size_t frames);

    std::uint64_t delay() const { return delay_; }
    std::size_t channels() const { return rings_.size(); }
    std::size_t ring_length() const { return rings_.empty() ? 0 : rings_.front().size(); }

private:
    std::vector<std::vector<float>> rings_;
    std::uint64_t write_ = 0;
    std::uint64_t delay_ = 0;
};

} // namespace velmora::mix
