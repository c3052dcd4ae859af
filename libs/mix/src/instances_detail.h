#pragma once

// The steps that every found processor goes through, apart from the lookup,
// so that they can be driven with any instance.

#include "velmora/mix/instances.h"

namespace velmora::mix::detail {

// Offline mode, then the stored state, then the prepare.
CreatedInstance finish_instance(std::unique_ptr<dsp::Plugin> instance, std::string_view plugin_id,
                                std::optional<std::span<const std::uint8_t>> state, float sample_rate,
                                std::size_t max_block, std::size_t channels, bool offline);

} // namespace velmora::mix::detail
