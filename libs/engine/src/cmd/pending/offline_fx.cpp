/*
 * Refuses offline processing, whatever process the parameters name.
 */
#include "cmd/pending/pending.h"

namespace velmora::engine::cmd::offline_fx {

CommandResult process(Engine&, const json::Value&) {
    return not_built("offline.process");
}

} // namespace velmora::engine::cmd::offline_fx
