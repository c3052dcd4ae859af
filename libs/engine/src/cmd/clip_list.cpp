#include "cmd/modules.h"

namespace velmora::engine::cmd::clip_list {

std::vector<CommandSpec> commands() {
    return {CommandSpec{
                .shortcut = "Cmd+Shift+B",
                .id = "clip.clear",
                .label = "Clear Clips",
                .params =
                    "{clips?: [id], sources?: [id], with_clips?: bool} — removes clips and audio files from "
                    "the session (files stay on disk); default: the Clip List selection. A file still used "
                    "on the timeline needs `with_clips: true`, which removes those clips too",
                .enabled = enabled::has_clips_or_files,
                .journaled = true,
                .undoable = true},
            CommandSpec{
                .id = "clip.auto_rename",
                .label = "Auto Rename...",
                .params =
                    "{clips?: [id], name?, number?: 0..999999999, zeros?: 0..9, suffix?}: sets the names "
                    "that editing gives the clips it separates from these clips (default: the Clip List's "
                    "selected clips): the piece after each cut is named `name`, then `zeros` zeros, then a "
                    "number counting up from `number` (default 1), then `suffix`, in one number sequence for "
                    "all of them. Without a name, the clips keep their names when they are separated",
                .enabled = enabled::has_clip_list_selection,
                .journaled = true,
                .undoable = true}};
}

} // namespace velmora::engine::cmd::clip_list
