/*
 * Refuses both instrument commands with an error naming the command, leaving the track's
 * instrument unchanged.
 */
#include "cmd/pending/pending.h"

namespace velmora::engine::cmd::instrument {

CommandResult set_instrument(Engine&, const json::Value&) {
    return not_built("mix.instrument");
}

CommandResult set_instrument_param(Engine&, const json::Value&) {
    return not_built("mix.instrument_param");
}

} // namespace velmora::engine::cmd::instrument
