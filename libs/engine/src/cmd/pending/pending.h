#pragma once

// Placeholders for command modules that are not written yet: their builders
// contribute no rows and their handlers refuse. Each placeholder file is
// deleted when the module it stands for is written.

#include <velmora/engine/modules.h>

#include <string_view>

#include <fmt/format.h>

namespace velmora::engine::cmd {

inline CommandResult not_built(std::string_view id) {
    return err(EngineError::unsupported(fmt::format("`{}` is not built yet", id)));
}

} // namespace velmora::engine::cmd
