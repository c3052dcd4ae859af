/*
 * Supplies an empty command list for the file module.
 */
#include "cmd/pending/pending.h"

namespace velmora::engine::cmd::file {

std::vector<CommandSpec> commands() {
    return {};
}

} // namespace velmora::engine::cmd::file
