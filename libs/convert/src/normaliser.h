#pragma once

// Normalising a signal as it passes, block by block: its peak measured, then
// each block scaled, sample for sample as the whole signal is normalised.

#include <velmora/audio_io/decode.h>
#include <velmora/dsp/normalize.h>

#include <algorithm>
#include <span>
#include <vector>

namespace velmora::convert {

// The larger of `so_far` and the largest magnitude among the block's finite
// samples: over every block of a signal, the peak offline::normalize takes
// of it whole.
inline float peak_with(std::span<const audio_io::ChannelView> block, float so_far) {
    for (const auto& channel : block)
        so_far = std::max(so_far, dsp::offline::peak(channel));
    return so_far;
}

// Blocks scaled by the gain that brings a signal of peak `peak` to -0.1 dBFS,
// sample for sample as offline::normalize scales it whole; handed on as they
// are when the peak is 0 (silence, or nothing to normalise).
class Normaliser {
public:
    explicit Normaliser(float peak) : target_(dsp::offline::normalize_level(-0.1f)), peak_(peak) {}

    std::span<const audio_io::ChannelView> operator()(std::span<const audio_io::ChannelView> in) {
        if (!(peak_ > 0.0f))
            return in;
        block_.resize(in.size());
        views_.resize(in.size());
        for (std::size_t c = 0; c < in.size(); ++c) {
            block_[c].assign(in[c].begin(), in[c].end());
            dsp::offline::apply_gain(block_[c], target_, peak_);
            views_[c] = block_[c];
        }
        return views_;
    }

private:
    float target_;
    float peak_;
    std::vector<std::vector<float>> block_;
    std::vector<audio_io::ChannelView> views_;
};

} // namespace velmora::convert
