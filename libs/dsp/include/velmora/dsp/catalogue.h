#pragma once

// The thirty built-in processors: their static descriptions in listing order,
// lookup by id and the factory.

#include <memory>
#include <span>
#include <string_view>

#include "velmora/dsp/plugin.h"

namespace velmora::dsp {

// Every built-in row, in the fixed order of every listing.
std::span<const PluginInfo> builtin_catalogue();

// The row whose id equals `id` exactly (no case folding, no aliases); null otherwise.
const PluginInfo* builtin_info(std::string_view id);

// A new instance with its parameters at their defaults, working at 48000 Hz
// until its first prepare. Null for an unknown id and for a built-in whose
// processor this build does not carry yet, so callers fall back to the hosts.
std::unique_ptr<Plugin> create_builtin(std::string_view id);

} // namespace velmora::dsp
