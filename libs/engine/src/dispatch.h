#pragma once

// Command execution against a given list of rows; Engine::execute passes the
// catalogue. Kept apart so that execution can be exercised with rows of its own.

#include <velmora/engine/catalog.h>

#include <span>
#include <string_view>

namespace velmora::engine {

CommandResult dispatch(Engine& engine, std::span<const CommandSpec> rows, std::string_view id,
                       const json::Value& params);

} // namespace velmora::engine
