#pragma once

// What the clip topic files share: the shape of their rows (every clip command
// is journaled and undoable) and reading a plain number argument.

#include "commands/modules.h"

#include <velmora/engine/resolve.h>

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::engine::cmd::clip {

inline CommandSpec row(std::optional<std::string_view> shortcut, std::string_view id, std::string_view label,
                       std::vector<std::string_view> menu, std::string_view summary, EnabledCheck enabled,
                       CommandHandler handler) {
    return CommandSpec{.shortcut = shortcut,
                       .id = id,
                       .label = label,
                       .menu = std::move(menu),
                       .params = summary,
                       .enabled = enabled,
                       .handler = handler,
                       .journaled = true,
                       .undoable = true};
}

inline std::optional<double> number_at(const json::Value& params, std::string_view key) {
    const json::Value* v = args::get(params, key);
    if (v == nullptr || !v->is_number())
        return std::nullopt;
    return v->get<double>();
}

} // namespace velmora::engine::cmd::clip
