#pragma once

// Sample-rate conversion of planar audio with a Kaiser-windowed sinc.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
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

    // The same for a channel of `n` samples of which only a window is held:
    // x[k - offset] is sample k for every k within the channel that reads()
    // names for these outputs.
    void run_window(const float* x, std::uint64_t offset, std::size_t n, std::size_t first,
                    std::span<float> out) const;

    // The input samples [lo, hi) that output frames [first, first + n) read
    // (n > 0), before clipping to the channel: lo may be negative.
    std::pair<std::int64_t, std::int64_t> reads(std::uint64_t first, std::uint64_t n) const;

private:
    SincKernel kernel_;
    double ratio_;
    std::uint64_t up_ = 1, down_ = 1;
    std::int64_t first_tap_ = 0;
    std::size_t taps_ = 0;
    std::vector<float> weights_; // up_ phases of taps_ weights; empty for the direct form
};

// The conversion of channels of a known length whose input comes a block at
// a time and whose output is taken a block at a time, holding only the input
// the next output reads: output frames bit for bit what resample() gives.
class StreamResampler {
public:
    StreamResampler(std::uint32_t from_rate, std::uint32_t to_rate, std::size_t channels,
                    std::uint64_t input_frames);

    // The same for input whose length is known only once it has all come
    // (a decoder's): pull() takes at most ready() frames until end_input().
    StreamResampler(std::uint32_t from_rate, std::uint32_t to_rate, std::size_t channels);

    // The input ends with the frames pushed so far: output_frames() becomes
    // their resampled_length().
    void end_input();

    // Output frames pull() can give now: those the input pushed so far holds
    // every sample of, and that any longer input would also give.
    std::uint64_t ready() const;

    // resampled_length() of the input (of a length still to come: the most
    // there can be).
    std::uint64_t output_frames() const { return output_frames_; }

    // Input frames still to push before the next `n` output frames can be taken.
    std::uint64_t input_wanted(std::uint64_t n) const;

    // The next frames of every channel, as many in each (the first's count);
    // a channel missing from the block reads as silence.
    void push(std::span<const std::span<const float>> block);

    // The next `n` output frames of every channel (input_wanted(n) must be 0,
    // and n at most what is left of output_frames()); valid until the next call.
    std::span<const std::span<const float>> pull(std::uint64_t n);

private:
    std::pair<std::uint64_t, std::uint64_t> span_of(std::uint64_t n) const;

    // The channel length the outputs are made for: the input's, or while it
    // is still coming, the frames pushed (no output pulled then reads past them).
    std::uint64_t known_frames() const { return open_ ? pushed_ : input_frames_; }

    Resampler resampler_;
    std::uint32_t from_rate_ = 0, to_rate_ = 0;
    bool open_ = false; // the input's length is not known yet
    std::uint64_t input_frames_;
    std::uint64_t output_frames_;
    std::uint64_t start_ = 0;    // the input frame window_[c][0] holds
    std::uint64_t pushed_ = 0;   // input frames pushed so far
    std::uint64_t produced_ = 0; // output frames pulled so far
    std::vector<std::vector<float>> window_;
    std::vector<std::vector<float>> out_;
    std::vector<std::span<const float>> views_;
};

} // namespace offline
} // namespace velmora::dsp
