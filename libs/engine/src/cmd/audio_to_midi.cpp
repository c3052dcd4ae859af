/*
 * Supplies a single journaled row for copying the selected audio as MIDI, and ties its
 * availability to an edit selection.
 */
#include "cmd/modules.h"

namespace velmora::engine::cmd::audio_to_midi {

std::vector<CommandSpec> commands() {
    return {CommandSpec{.id = "edit.copy_audio_as_midi",
                        .label = "Audio as MIDI",
                        .menu = {"Edit", "Copy Special"},
                        .params = "{track?, start?, end?} — monophonic pitch tracking of the selected audio",
                        .enabled = enabled::has_edit_selection,
                        .journaled = true}};
}

} // namespace velmora::engine::cmd::audio_to_midi
