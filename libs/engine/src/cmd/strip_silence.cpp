/*
 * Describes the command that previews which ranges strip silence would keep.
 */
#include "cmd/modules.h"

namespace velmora::engine::cmd::strip_silence {

// The row leaves journaled and undoable unset because a preview changes nothing. It needs an edit
// selection, not just selected tracks.
std::vector<CommandSpec> commands() {
    return {CommandSpec{
        .id = "edit.strip_silence_preview",
        .label = "Strip Silence Rectangles",
        .params =
            "{threshold_db?: -48, min_length_ms?: 50, pad_before_ms?: 5, pad_after_ms?: 20, tracks?, "
            "start?, end?} (the ranges edit.strip_silence finds with the same settings, padded, on each "
            "track: what Strip keeps and the Strip Silence window draws as rectangles; changes nothing)",
        .enabled = enabled::has_edit_selection}};
}

} // namespace velmora::engine::cmd::strip_silence
