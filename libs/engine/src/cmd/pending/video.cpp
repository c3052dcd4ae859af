/*
 * Supplies an empty command list for the video module.
 */
#include "cmd/pending/pending.h"

namespace velmora::engine::cmd::video {

std::vector<CommandSpec> commands() {
    return {};
}

} // namespace velmora::engine::cmd::video
