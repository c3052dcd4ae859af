/*
 * Gives the edit module an empty command list and refuses copying audio as MIDI.
 */
#include "cmd/pending/pending.h"

namespace velmora::engine::cmd::edit {

std::vector<CommandSpec> commands() {
    return {};
}

CommandResult copy_audio_as_midi(Engine&, const json::Value&) {
    return not_built("edit.copy_audio_as_midi");
}

} // namespace velmora::engine::cmd::edit
