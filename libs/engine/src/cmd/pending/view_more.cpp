/*
 * Supplies an empty command list for the view_more module.
 */
#include "cmd/pending/pending.h"

namespace velmora::engine::cmd::view_more {

std::vector<CommandSpec> commands() {
    return {};
}

} // namespace velmora::engine::cmd::view_more
