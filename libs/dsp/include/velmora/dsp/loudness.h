#pragma once

// Integrated loudness (K-weighted, gated, in LUFS) and true peak (4x
// oversampled) of a stream of planar blocks, as a bounce measures what it
// writes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmora::dsp {

class LoudnessMeter {
public:
    static constexpr std::size_t kMaxChannels = 64;

    // Channel weights by count alone: six channels are taken as 5.1 in the
    // order L R C LFE Ls Rs, any other count weighs every channel 1.
    LoudnessMeter(float sample_rate, std::size_t channels);

    // Channel weights by speaker role, one role number per channel (0 L, 1 R,
    // 2 C, 3 LFE, 4 Ls, 5 Rs ... 20 Rtr): side and surround speakers between
    // 60 and 120 degrees weigh 1.41, the LFE 0, every other speaker 1.
    LoudnessMeter(float sample_rate, std::span<const std::uint8_t> roles);

    static float role_weight(std::uint8_t role);

    // Feeds the next frames. Channels beyond the meter's are ignored, missing
    // ones count as silent, and the frame count is cut to the shortest
    // channel read. Non-finite samples count as 0.
    void process(std::span<const std::span<const float>> channels, std::size_t frames);
    void process(std::span<const std::span<float>> channels, std::size_t frames);
    void process(const std::vector<std::vector<float>>& channels, std::size_t frames);

    // The same measure split by channel, so that the channels of a batch of
    // frames can be measured on different threads, with figures equal to the
    // bit to those of process(): begin_batch(frames), then measure_channel()
    // once for each channel (different channels at the same time if wished),
    // then end_batch() once they have all returned. A channel not measured in
    // the batch, or the frames beyond its samples, count as silence. Only
    // begin_batch() allocates, and only for a batch longer than any before.
    void begin_batch(std::size_t frames);
    void measure_channel(std::size_t channel, std::span<const float> samples);
    // measure_channel() of `channel` with `first` and of the channel after it
    // with `second`, the two filtered side by side, with the same figures.
    void measure_pair(std::size_t channel, std::span<const float> first, std::span<const float> second);
    void end_batch();

    // LUFS; -144 when no gating block passed both gates.
    float integrated() const;

    // Largest true peak so far, linear; 0 when nothing was fed.
    float true_peak() const { return true_peak_; }

    std::size_t channels() const { return channels_.size(); }
    float sample_rate() const { return rate_; }
    float weight(std::size_t channel) const { return channels_[channel].weight; }

private:
    static constexpr std::size_t kRing = 30;
    static constexpr std::size_t kBins = 1800;
    static constexpr std::size_t kTaps = 48;
    static constexpr std::size_t kReach = 11; // earlier samples the true-peak filter reads
    static constexpr std::size_t kChunk = 256;

    struct Stage {
        float b0, b1, b2, a1, a2;
    };
    // A cache line each: in a batch, each channel's state is written by its own thread.
    struct alignas(64) Channel {
        float weight = 1.0f;
        float s1 = 0, s2 = 0;                // shelf states
        float h1 = 0, h2 = 0;                // high-pass states
        double sum = 0.0;                    // mean-square accumulator of the open sub-block
        std::array<float, kReach> history{}; // the last samples, oldest first
        // In a batch: the sums of the sub-blocks it closed, in order, and its peak.
        std::vector<double> closed;
        float batch_peak = 0.0f;
        bool measured = false;
    };

    void init(float sample_rate, std::size_t channels);
    void process_frames(const float* const* data, std::size_t given, std::size_t frames);
    void run_channel(Channel& ch, const float* in, std::size_t frames, float& peak);
    void run_pair(Channel& a, Channel& b, const float* in_a, const float* in_b, std::size_t frames,
                  float& peak_a, float& peak_b);
    void close_sub_block();
    void gate_sub_block(double energy);

    float rate_ = 48000.0f;
    std::vector<Channel> channels_;
    Stage shelf_{};
    Stage highpass_{};
    alignas(16) std::array<float, kTaps> taps_{};          // tap 4j + p: phase p, j samples back
    alignas(16) std::array<float, 4 * kTaps> tap_lanes_{}; // each tap four times over
    double peak_gain_ = 1.0;                               // the taps' largest gain over a phase
    std::uint64_t sub_block_length_ = 1;
    std::uint64_t sub_block_frames_ = 0;
    std::size_t batch_frames_ = 0;
    std::size_t batch_closes_ = 0; // sub-blocks the batch in hand closes
    std::array<double, kRing> ring_{};
    std::size_t ring_write_ = 0;
    std::size_t ring_count_ = 0;
    std::vector<std::uint64_t> bin_count_;
    std::vector<double> bin_energy_;
    float true_peak_ = 0.0f;
};

} // namespace velmora::dsp
