/*
 * Answers the VST3 plugin listing with an unsupported error.
 */
#include "cmd/pending/pending.h"

namespace velmora::engine::cmd::vst3 {

CommandResult list_plugins(Engine&, const json::Value&) {
    return not_built("engine.vst3_plugins");
}

} // namespace velmora::engine::cmd::vst3
