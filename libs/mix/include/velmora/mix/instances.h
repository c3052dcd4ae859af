#pragma once

// Plug-in instances for the renderer: a plug-in id becomes a ready
// instance, found among the built-ins or the plug-in hosts, switched to
// offline mode, given its stored state and prepared for the render.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "velmora/dsp/plugin.h"

namespace velmora::mix {

// Log target of the instance messages.
inline constexpr std::string_view kInstancesTarget = "velmora_mix::instances";

struct CreatedInstance {
    std::unique_ptr<dsp::Plugin> instance; // null: no processor has this id
    bool state_refused = false;            // the stored state was offered and refused
};

// Built-ins first, then the CLAP, VST3 and Audio Unit hosts, each answering
// only for ids of its own form ("clap:", "vst3:" and 32 hex digits, "au:").
// The order is fixed for every processor: offline mode, stored state, then
// the prepare with the caller's rate, block and channels. A refused state is
// logged at Warn and the instance is used all the same.
CreatedInstance create_instance(std::string_view plugin_id,
                                std::optional<std::span<const std::uint8_t>> state, float sample_rate,
                                std::size_t max_block, std::size_t channels, bool offline);

// Whether the id names an Audio Unit ("au:" and type, subtype and
// manufacturer codes, the type an effect, music effect or music device).
bool is_audio_unit_id(std::string_view plugin_id);

} // namespace velmora::mix
