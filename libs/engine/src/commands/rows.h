#pragma once

// The rows of the options and setup commands: always enabled, journaled unless
// a row says otherwise, and undone as an edit only where it says so.

#include <velmora/engine/catalog.h>

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::engine::cmd {

struct RowFlags {
    bool journaled = true;
    bool undoable = false;
};

inline CommandSpec row(std::string_view id, std::string_view label, std::vector<std::string_view> menu,
                       std::string_view params, CommandHandler handler, RowFlags flags = {}) {
    return CommandSpec{.id = id,
                       .label = label,
                       .menu = std::move(menu),
                       .params = params,
                       .enabled = enabled::always,
                       .handler = handler,
                       .journaled = flags.journaled,
                       .undoable = flags.undoable};
}

// The same row with a keyboard shortcut (none where it is nullopt).
inline CommandSpec row(std::optional<std::string_view> shortcut, std::string_view id, std::string_view label,
                       std::vector<std::string_view> menu, std::string_view params, CommandHandler handler,
                       RowFlags flags = {}) {
    CommandSpec spec = row(id, label, std::move(menu), params, handler, flags);
    spec.shortcut = shortcut;
    return spec;
}

} // namespace velmora::engine::cmd
