// The routing folder commands: moving tracks into and out of folders, opening them, and turning aux inputs
// into folders.

#include "commands/track/track_mixer.h"

#include <velmora/engine/resolve.h>
#include <velmora/engine/track_ops.h>

#include <string>
#include <utility>
#include <vector>

namespace velmora::engine::cmd::track::folders {
namespace {

using model::TrackKind;

// Creates the folder and moves the targets in a single track_ops call, using the name "Folder" if
// none is given. The reply carries the ids of both things made, the folder and its bus. A failure
// there is reported through out_of_ids.
CommandResult move_to_new_folder(Engine& engine, const json::Value& params) {
    auto targets = args::tracks(engine, "track.move_to_new_folder", params);
    if (!targets)
        return err(std::move(targets).error());
    const std::string name(args::str(params, "name").value_or("Folder"));
    auto made = track_ops::move_to_new_folder(engine.begin_change(), *targets, name);
    if (!made)
        return err(out_of_ids(made.error()));
    return json::Value{{"bus", made->bus}, {"folder", made->folder}};
}

CommandResult move_to_folder(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "track.move_to_folder";
    auto folder = args::track(engine, id, params, "folder");
    if (!folder)
        return err(std::move(folder).error());
    // args::track has two ways of giving no track: the check above handles a bad one, and this one
    // handles a parameter that was left out. After it, **folder is the id itself.
    if (!*folder)
        return err(EngineError::bad_params(id, "`folder` required"));
    auto targets = args::tracks(engine, id, params);
    if (!targets)
        return err(std::move(targets).error());
    Session& s = engine.begin_change();
    // The lookup is dereferenced at once, which relies on args::track returning only ids of tracks
    // that are in the session.
    if (s.find_track(**folder)->kind != TrackKind::Folder)
        return err(EngineError::bad_params(id, "`folder` is not a folder track"));
    std::vector<Id> moving;
    // Filters out targets that cannot go into this folder. The folder cannot be its own member,
    // and a target that already contains the destination would close a loop if it were moved into
    // it. lies_inside takes the destination first and the target second, and that order matters.
    for (Id t : *targets)
        if (t != **folder && !track_ops::lies_inside(s, **folder, t))
            moving.push_back(t);
    // Keeps only the outermost of nested targets. When a folder and one of its members are both
    // selected, just the folder is moved and the member stays inside it, so the hierarchy is not
    // flattened.
    moving = track_ops::outermost_ids(s, moving);
    // Tested after both filters, so a selection that holds only the destination folder itself is
    // reported as having nothing to move.
    if (moving.empty())
        return err(EngineError::bad_params(id, "nothing to move into that folder"));
    // The reply uses the count that track_ops returns and not the size of `moving`, so it tells
    // what was actually done.
    const std::size_t moved = track_ops::move_to_folder(s, **folder, moving);
    return json::Value{{"folder", **folder}, {"moved", moved}};
}

// Unlike move_to_folder, this does not treat an empty result as an error: if no target was taken
// out, it succeeds with `removed` at 0.
CommandResult remove_from_folder(Engine& engine, const json::Value& params) {
    auto targets = args::tracks(engine, "track.remove_from_folder", params);
    if (!targets)
        return err(std::move(targets).error());
    const std::size_t removed = track_ops::remove_from_folder(engine.begin_change(), *targets);
    return json::Value{{"removed", removed}};
}

CommandResult folder_toggle(Engine& engine, const json::Value& params) {
    auto target = args::required_track(engine, "track.folder_toggle", params);
    if (!target)
        return err(std::move(target).error());
    model::Track& t = *engine.begin_change().find_track(*target);
    // An explicit `open` sets the state, so repeating the call has no further effect. Without it
    // the state is flipped, and a script that needs a known result should pass the parameter.
    t.folder_open = args::flag(params, "open").value_or(!t.folder_open);
    return json::Value{{"open", t.folder_open}};
}

// Converts the aux inputs among the targets and passes over tracks of other kinds, so a mixed
// selection works. With one audio track and two aux inputs selected, the reply has two entries.
CommandResult convert_aux_to_folder(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "track.convert_aux_to_folder";
    auto targets = args::tracks(engine, id, params);
    if (!targets)
        return err(std::move(targets).error());
    Session& s = engine.begin_change();
    json::Value converted = json::Value::array();
    for (Id t : *targets) {
        // The kind is read from the session on each pass and not collected beforehand, so it
        // reflects conversions already made in this loop.
        if (std::as_const(s).find_track(t)->kind != model::TrackKind::Aux)
            continue;
        const std::size_t members = track_ops::convert_aux_to_folder(s, t);
        converted.push_back(json::Value{{"members", members}, {"track", t}});
    }
    // An error only if not a single target was converted. Skipped tracks are otherwise not
    // mentioned in the reply.
    if (converted.empty())
        return err(EngineError::bad_params(id, "select one or more aux input tracks"));
    return json::Value{{"converted", std::move(converted)}};
}

} // namespace

// folder_toggle is the exception among these rows. It is enabled when there are tracks, not only
// when some are selected, because it names its track by parameter. It also keeps only `journal`,
// since opening or closing a folder leaves the routing as it was.
std::vector<CommandSpec> commands() {
    return {
        CommandSpec{.shortcut = "Cmd+Alt+Shift+N",
                    .id = "track.move_to_new_folder",
                    .label = "Move to New Folder...",
                    .menu = {"Track"},
                    .params = "{tracks?, name?}",
                    .enabled = enabled::has_selection,
                    .handler = move_to_new_folder,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.move_to_folder",
                    .label = "Move to Folder",
                    .params = "{tracks?, folder}",
                    .enabled = enabled::has_selection,
                    .handler = move_to_folder,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.remove_from_folder",
                    .label = "Remove from Folder",
                    .params = "{tracks?}",
                    .enabled = enabled::has_selection,
                    .handler = remove_from_folder,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.folder_toggle",
                    .label = "Open/Close Folder",
                    .params = "{track, open?: bool}",
                    .enabled = enabled::has_tracks,
                    .handler = folder_toggle,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "track.convert_aux_to_folder",
                    .label = "Convert Aux to Routing Folder",
                    .menu = {"Track"},
                    .params = "{tracks?} — aux inputs become routing folders; tracks feeding their input bus "
                              "become members",
                    .enabled = enabled::has_selection,
                    .handler = convert_aux_to_folder,
                    .keeps = Keeps::undo_and_journal},
    };
}

} // namespace velmora::engine::cmd::track::folders
