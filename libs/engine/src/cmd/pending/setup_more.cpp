/*
 * Supplies an empty command list for the setup_more module.
 */
#include "cmd/pending/pending.h"

namespace velmora::engine::cmd::setup_more {

std::vector<CommandSpec> commands() {
    return {};
}

} // namespace velmora::engine::cmd::setup_more
