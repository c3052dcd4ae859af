/*
 * Supplies an empty command list for the transport module.
 */
#include "cmd/pending/pending.h"

namespace velmora::engine::cmd::transport {

std::vector<CommandSpec> commands() {
    return {};
}

} // namespace velmora::engine::cmd::transport
