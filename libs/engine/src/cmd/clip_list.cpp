/*
 * Lists the commands for clearing clips and for auto renaming them, and carries out the renaming.
 * The ids come from the params or from the selection, are reduced to a sorted list without
 * repeats, and are checked against the whole session. The naming template is read next, and only
 * then does begin_change open the change. A request refused before that point leaves the session
 * as it was.
 */
#include "cmd/modules.h"

#include <velmora/engine/editing.h>
#include <velmora/engine/resolve.h>

#include <algorithm>

#include <fmt/format.h>

namespace velmora::engine::cmd::clip_list {
namespace {

// Points the given or Clip List-selected clips, on any playlist, at one new
// naming template, or takes their templates away when no name is given.
CommandResult auto_rename_clips(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "clip.auto_rename";
    std::vector<Id> clips;
    if (const json::Value* given = args::get(params, "clips")) {
        // An empty array passes this test and is refused further down, so it does not fall back to
        // the selection.
        const bool ids_only =
            given->is_array() && std::all_of(given->begin(), given->end(), [](const json::Value& v) {
                return args::non_negative(v).has_value();
            });
        if (!ids_only)
            return err(EngineError::bad_params(id, "`clips` must be an array of ids"));
        for (const auto& v : *given)
            clips.push_back(*args::non_negative(v));
    } else {
        clips = engine.session->edit.selected_clips;
    }
    // std::unique drops only neighbouring repeats, so the sort has to come first: 7, 3, 7 becomes
    // 3, 7. The reply therefore counts distinct clips.
    std::sort(clips.begin(), clips.end());
    clips.erase(std::unique(clips.begin(), clips.end()), clips.end());
    if (clips.empty())
        return err(EngineError::bad_params(id, "select a clip in the Clip List, or pass `clips`"));
    // One unknown id refuses the whole request, before anything is changed.
    for (Id clip : clips)
        if (!editing::clip_exists_anywhere(*engine.session, clip))
            return err(EngineError::bad_params_msg(id, fmt::format("no clip with id {}", clip)));
    VELMORA_TRY(auto templ, args::auto_name(id, params));

    Session& s = engine.begin_change();
    // Read before the template is moved away, since the reply needs it too.
    const bool named = templ.has_value();
    // A new id is drawn only when there is a template to record; 0 goes along when templates are
    // taken away.
    const Id record_id = named ? new_auto_name_id(s) : 0;
    if (auto done = editing::set_auto_names(s, clips, std::move(templ), record_id); !done)
        return err(EngineError::bad_params(id, editing::edit_error_text(done.error())));
    return json::Value{{"clips", clips.size()}, {"name", named}};
}

} // namespace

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
                .handler = auto_rename_clips,
                .journaled = true,
                .undoable = true}};
}

} // namespace velmora::engine::cmd::clip_list
