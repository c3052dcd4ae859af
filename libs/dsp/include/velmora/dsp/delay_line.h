#pragma once

// One channel's ring buffer for the delay, modulation, reverb, pitch and
// dynamics processors. The length is a power of two so every index wraps with
// a mask; all memory is taken at construction, never while processing.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::dsp {

class DelayLine {
public:
    // Longest line any processor may ask for, in samples.
    static constexpr std::uint64_t kMaxLength = std::uint64_t{1} << 26;

    // Room for delays up to `max_delay` samples: the length is the smallest
    // power of two of at least min(max_delay + 4, 2^26).
    explicit DelayLine(std::uint64_t max_delay = 0);

    // The length a line for `max_delay` gets, without making one.
    static std::size_t length_for(std::uint64_t max_delay);

    std::size_t length() const { return samples_.size(); }

    void write(float x) {
        samples_[pos_] = x;
        pos_ = (pos_ + 1) & mask_;
    }
    // write() of each of `n` samples in turn.
    void write(const float* x, std::size_t n);

    // The sample `k` writes back from the next write position: tap(1) is the
    // sample written last. k wraps modulo the length.
    float tap(std::size_t k) const { return samples_[(pos_ - k) & mask_]; }

    // A delay made usable by read_cubic: not finite or not above 0 gives 0,
    // then clamped into 2 ... max(length - 4, 2).
    float safe_delay(float d) const;

    // Four-point Hermite (Catmull-Rom) read at a fractional delay d >= 2, as
    // given by safe_delay.
    float read_cubic(float d) const;

    // Silences the memory; the write position stays.
    void clear();

private:
    std::vector<float> samples_;
    std::size_t mask_ = 0;
    std::size_t pos_ = 0;
};

} // namespace velmora::dsp
