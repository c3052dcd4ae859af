#pragma once

// Folds rendered multichannel audio to a stereo pair by the speaker role of
// each channel in its layout (see channel_map.h): bounces of a surround main
// output or bus that ask for stereo.

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "velmora/model/channel_format.h"

namespace velmora::mix {

// The gains of input channel `channel` of `channels` channels in `format`
// into left and right. A channel count that disagrees with the layout's role
// count (every Ambisonics layout among them) sends channel 0 to both sides at
// -3 dB and nothing else.
std::pair<float, float> fold_down_gains(model::ChannelFormat format, std::size_t channels,
                                        std::size_t channel);

// A new left/right pair as long as the longest input channel; two channels or
// fewer are copied as they are (a single channel stays single).
std::vector<std::vector<float>> fold_down_stereo(const std::vector<std::vector<float>>& channels,
                                                 model::ChannelFormat format);

// The same into caller-owned buffers, without allocating: more than two input
// channels are folded into `left` and `right` (zeroed first); one or two
// input channels are copied into them (a single channel into `left` only).
// Each input adds only its own samples, as far as the outputs reach.
void fold_down_stereo_into(std::span<const std::span<const float>> channels, model::ChannelFormat format,
                           std::span<float> left, std::span<float> right);

} // namespace velmora::mix
