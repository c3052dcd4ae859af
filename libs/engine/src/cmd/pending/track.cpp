/*
 * Supplies an empty command list for the track module.
 */
#include "cmd/pending/pending.h"

namespace velmora::engine::cmd::track {

std::vector<CommandSpec> commands() {
    return {};
}

} // namespace velmora::engine::cmd::track
