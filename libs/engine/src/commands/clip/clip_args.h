#pragma once

// What the clip topic files share: reading a plain number argument.

#include "commands/modules.h"

#include <velmora/engine/resolve.h>

#include <optional>
#include <string_view>

namespace velmora::engine::cmd::clip {

inline std::optional<double> number_at(const json::Value& params, std::string_view key) {
    const json::Value* v = args::get(params, key);
    if (v == nullptr || !v->is_number())
        return std::nullopt;
    return v->get<double>();
}

} // namespace velmora::engine::cmd::clip
