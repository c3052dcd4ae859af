/*
 * Supplies a surround command list that contains no rows.
 */
#include "cmd/pending/pending.h"

namespace velmora::engine::cmd::surround {

std::vector<CommandSpec> commands() {
    return {};
}

} // namespace velmora::engine::cmd::surround
