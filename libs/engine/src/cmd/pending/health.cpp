/*
 * Refuses the audio health query without reading the session.
 */
#include "cmd/pending/pending.h"

namespace velmora::engine::cmd::health {

CommandResult audio_health(Engine&, const json::Value&) {
    return not_built("session.audio_health");
}

} // namespace velmora::engine::cmd::health
