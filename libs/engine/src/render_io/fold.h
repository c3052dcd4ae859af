#pragma once

// The stereo fold-down of one rendered block, for bounces that ask for it.

#include <velmora/model/channel_format.h>

#include <cstddef>
#include <span>
#include <vector>

namespace velmora::engine::io {

// Folds the first `frames` samples of `channels` (laid out as `format`) down
// to two channels in `out`. False when the block is left as it is.
bool fold_to_stereo(const model::ChannelFormat& format, std::span<const std::vector<float>> channels,
                    std::size_t frames, std::vector<std::vector<float>>& out);

} // namespace velmora::engine::io
