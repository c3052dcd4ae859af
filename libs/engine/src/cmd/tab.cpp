/*
 * Describes the Tab command as one row: the always check enables it, it is journaled, and `back`
 * and `extend` are optional.
 */
#include "cmd/modules.h"

namespace velmora::engine::cmd::tab {

std::vector<CommandSpec> commands() {
    return {CommandSpec{.id = "edit.tab",
                        .label = "Tab",
                        .params = "{back?: bool, extend?: bool (extend the selection)}",
                        .enabled = enabled::always,
                        .journaled = true}};
}

} // namespace velmora::engine::cmd::tab
