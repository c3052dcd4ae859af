// Undo and redo, and restoring the edit selection that came before.

#include "commands/edit/edit_state.h"

#include <velmora/engine/resolve.h>

#include <utility>
#include <vector>

namespace velmora::engine::cmd::edit::history {
namespace {

// The reply carries whatever engine.undo() returns under "undone"; the parameters are ignored.
CommandResult undo(Engine& engine, const json::Value&) {
    return json::Value{{"undone", engine.undo()}};
}

// Mirrors undo, with the result of engine.redo() under "redone".
CommandResult redo(Engine& engine, const json::Value&) {
    return json::Value{{"redone", engine.redo()}};
}

// Brings back the earlier range and track list together. Selected clips and sources stay as they
// are.
CommandResult restore_last_selection(Engine& engine, const json::Value&) {
    // Refused before begin_change, so a call with nothing to restore starts no change.
    if (!engine.previous_selection)
        return err(
            EngineError::bad_params("edit.restore_last_selection", "no previous selection to restore"));
    // Taken by value, so the steps below do not depend on engine.previous_selection once
    // begin_change has run.
    const PreviousSelection previous = *engine.previous_selection;
    // Tracks deleted since then are dropped and the rest keep their order: 3, 5, 8 with 5 gone
    // gives 3, 8. If none is left, the range is still restored, with no tracks selected.
    std::vector<Id> tracks;
    for (Id t : previous.tracks)
        if (engine.session->find_track(t) != nullptr)
            tracks.push_back(t);
    Session& s = engine.begin_change();
    s.edit.selection = {previous.start, previous.end};
    s.edit.selected_tracks = std::move(tracks);
    return selection_reply(s);
}

} // namespace

std::vector<CommandSpec> commands() {
    const std::vector<std::string_view> edit = {"Edit"};
    return {
        CommandSpec{.shortcut = "Cmd+Z",
                    .id = "edit.undo",
                    .label = "Undo",
                    .menu = edit,
                    .params = "{}",
                    .enabled = enabled::can_undo,
                    .handler = undo,
                    .keeps = Keeps::journal},
        CommandSpec{.shortcut = "Cmd+Shift+Z",
                    .id = "edit.redo",
                    .label = "Redo",
                    .menu = edit,
                    .params = "{}",
                    .enabled = enabled::can_redo,
                    .handler = redo,
                    .keeps = Keeps::journal},
        CommandSpec{.shortcut = "Cmd+Alt+Z",
                    .id = "edit.restore_last_selection",
                    .label = "Restore Last Selection",
                    .menu = edit,
                    .params = "{}",
                    .enabled = enabled::has_previous_selection,
                    .handler = restore_last_selection,
                    .keeps = Keeps::journal},
    };
}

} // namespace velmora::engine::cmd::edit::history
