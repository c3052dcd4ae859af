#pragma once

// Sample-rate conversion of planar audio with a Kaiser-windowed sinc.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora::dsp {

// The windowed sinc h(x) at distance x (input samples), tabulated at 512
// points per input sample out to `half_width` = 32 / cutoff (32 zero
// crossings) and read with linear interpolation.
class SincKernel {
public:
    static constexpr int kPointsPerSample = 512;
    static constexpr double kBeta = 9.0;

    // `cutoff` is the pass band as a fraction of the input Nyquist frequency.
    explicit SincKernel(double cutoff);

    double cutoff() const { return cutoff_; }
    double half_width() const { return half_width_; }
    std::span<const float> table() const { return table_; }

    // The kernel at `distance` >= 0 input samples; 0 beyond the table.
    float at(double distance) const;

    // Zeroth-order modified Bessel function of the first kind, by its power
    // series (relative 1e-12, at most 63 terms).
    static double bessel_i0(double x);

private:
    double cutoff_;
    double half_width_;
    std::vector<float> table_;
};

namespace offline {

// Output channels are capped at this many frames.
inline constexpr std::size_t kMaxResampledFrames = std::size_t{1} << 28;

// Frames a channel of `frames` frames has after conversion: round(frames x
// to / from), halves away from zero, capped; unchanged for equal or zero rates.
std::size_t resampled_length(std::size_t frames, std::uint32_t from_rate, std::uint32_t to_rate);

// Converts every channel from `from_rate` to `to_rate`. Equal rates, or a zero
// rate, give unchanged copies; otherwise each channel becomes
// resampled_length() frames, and input beyond either end reads as silence.
std::vector<std::vector<float>> resample(const std::vector<std::vector<float>>& channels,
                                         std::uint32_t from_rate, std::uint32_t to_rate);

// The conversion behind resample() for one pair of different, non-zero rates,
// a piece at a time: any run of output frames of a channel, bit for bit what
// resample() gives there, so a long channel can be converted block by block.
class Resampler {
public:
    // With `allow_polyphase` false every weight is read from the kernel table
    // as it is needed (the cached polyphase weights must match that form).
    Resampler(std::uint32_t from_rate, std::uint32_t to_rate, bool allow_polyphase = true);

    // Output frames [first, first + out.size()) of channel `x`.
    void run(std::span<const float> x, std::size_t first, std::span<float> out) const;

private:
    SincKernel kernel_;
    double ratio_;
    std::uint64_t up_ = 1, down_ = 1;
    std::int64_t first_tap_ = 0;
    std::size_t taps_ = 0;
    std::vector<float> weights_; // up_ phases of taps_ weights; empty for the direct form
};

} // namespace offline
} // namespace velmora::dsp
