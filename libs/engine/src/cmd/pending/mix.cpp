/*
 * Supplies a mix command list that contains no rows.
 */
#include "cmd/pending/pending.h"

namespace velmora::engine::cmd::mix {

std::vector<CommandSpec> commands() {
    return {};
}

} // namespace velmora::engine::cmd::mix
