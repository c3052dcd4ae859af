/*
 * Supplies an empty command list for the midi module.
 */
#include "cmd/pending/pending.h"

namespace velmora::engine::cmd::midi {

std::vector<CommandSpec> commands() {
    return {};
}

} // namespace velmora::engine::cmd::midi
