#pragma once

#include <cstdint>
#include <vector>

namespace velmora::dsp::detail {

// The conversion behind offline::resample; with `allow_polyphase` false it
// always takes the direct form, which the cached polyphase weights must match.
std::vector<std::vector<float>> resample(const std::vector<std::vector<float>>& channels,
                                         std::uint32_t from_rate, std::uint32_t to_rate,
                                         bool allow_polyphase);

} // namespace velmora::dsp::detail
