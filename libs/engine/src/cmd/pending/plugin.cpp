/*
 * Refuses to store plugin state, so no bytes are kept.
 */
#include "cmd/pending/pending.h"

namespace velmora::engine::cmd::plugin {

CommandResult store_insert_state(Engine&, const json::Value&) {
    return not_built("mix.insert_state");
}

} // namespace velmora::engine::cmd::plugin
