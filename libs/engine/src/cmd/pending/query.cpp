/*
 * Supplies an empty command list for the query module.
 */
#include "cmd/pending/pending.h"

namespace velmora::engine::cmd::query {

std::vector<CommandSpec> commands() {
    return {};
}

} // namespace velmora::engine::cmd::query
