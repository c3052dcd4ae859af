#pragma once

// One channel's ring buffer for the delay, modulation, reverb, pitch and
// dynamics processors. The length is a power of two so every index wraps with
// a mask; all memory is taken at construction, never while processing.
//
// A line's memory arrives zeroed (model::ZeroedSamples), and the line knows
// while it holds nothing but those zeros: clear() of a line nothing was
// written to since it was made or last cleared writes nothing. So the
// reset() that a processor's prepare() ends with costs no pass over fresh
// pages, and a line is never copied: make several with lines().

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "velmora/model/channel_samples.h"

namespace velmora::dsp {

class DelayLine {
public:
    // Longest line any processor may ask for, in samples.
    static constexpr std::uint64_t kMaxLength = std::uint64_t{1} << 26;

    // Room for delays up to `max_delay` samples: the length is the smallest
    // power of two of at least min(max_delay + 4, 2^26).
    explicit DelayLine(std::uint64_t max_delay = 0);

    DelayLine(DelayLine&&) noexcept = default;
    DelayLine& operator=(DelayLine&&) noexcept = default;
    DelayLine(const DelayLine&) = delete;
    DelayLine& operator=(const DelayLine&) = delete;

    // `count` lines for `max_delay`, each made where it lies.
    static std::vector<DelayLine> lines(std::size_t count, std::uint64_t max_delay);

    // The length a line for `max_delay` gets, without making one.
    static std::size_t length_for(std::uint64_t max_delay);

    std::size_t length() const { return samples_.size(); }

    void write(float x) {
        samples_[pos_] = x;
        pos_ = (pos_ + 1) & mask_;
        silent_ = false;
    }
    // write() of each of `n` samples in turn.
    void write(const float* x, std::size_t n);

    // The sample `k` writes back from the next write position: tap(1) is the
    // sample written last. k wraps modulo the length.
    float tap(std::size_t k) const { return samples_[(pos_ - k) & mask_]; }

    // The ring itself, for readers that take several samples at a time: the
    // next write goes to data()[position()], and indices wrap with
    // length() - 1.
    const float* data() const { return samples_.data(); }
    std::size_t position() const { return pos_; }

    // A delay made usable by read_cubic: not finite or not above 0 gives 0,
    // then clamped into 2 ... max(length - 4, 2).
    float safe_delay(float d) const;

    // Four-point Hermite (Catmull-Rom) read at a fractional delay d >= 2, as
    // given by safe_delay.
    float read_cubic(float d) const;

    // Silences the memory; the write position stays.
    void clear();

private:
    model::ZeroedSamples samples_;
    std::size_t mask_ = 0;
    std::size_t pos_ = 0;
    bool silent_ = true; // every sample is +0: nothing written since made or cleared
};

// Here, so that the per-sample loops of the delay effects take them in line.
inline float DelayLine::safe_delay(float d) const {
    if (!std::isfinite(d) || !(d > 0.0f))
        d = 0.0f;
    const float upper = std::max(static_cast<float>(samples_.size()) - 4.0f, 2.0f);
    return std::clamp(d, 2.0f, upper);
}

inline float DelayLine::read_cubic(float d) const {
    // d is at least 2 and below the line's length: a signed conversion gives
    // the same whole part, without the unsigned one's steps.
    const auto whole = static_cast<std::int64_t>(d);
    const auto n = static_cast<std::size_t>(whole);
    const float f = d - static_cast<float>(whole);
    const float xm1 = tap(n - 1);
    const float x0 = tap(n);
    const float x1 = tap(n + 1);
    const float x2 = tap(n + 2);
    const float c1 = (x1 - xm1) * 0.5f;
    const float c2 = xm1 - 2.5f * x0 + 2.0f * x1 - x2 * 0.5f;
    const float c3 = 1.5f * (x0 - x1) + (x2 - xm1) * 0.5f;
    return x0 + f * (c1 + f * (c2 + f * c3));
}

} // namespace velmora::dsp
