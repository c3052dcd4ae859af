/*
 * Supplies an empty command list for the event module.
 */
#include "cmd/pending/pending.h"

namespace velmora::engine::cmd::event {

std::vector<CommandSpec> commands() {
    return {};
}

} // namespace velmora::engine::cmd::event
