/*
 * Supplies an empty command list for the edit_more module.
 */
#include "cmd/pending/pending.h"

namespace velmora::engine::cmd::edit_more {

std::vector<CommandSpec> commands() {
    return {};
}

} // namespace velmora::engine::cmd::edit_more
