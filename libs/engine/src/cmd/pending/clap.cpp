/*
 * Answers the CLAP plugin listing with an unsupported error.
 */
#include "cmd/pending/pending.h"

namespace velmora::engine::cmd::clap {

CommandResult list_plugins(Engine&, const json::Value&) {
    return not_built("engine.clap_plugins");
}

} // namespace velmora::engine::cmd::clap
