// Copying and moving the edit selection to other playlists of its tracks.

#include "commands/edit/edit_state.h"

#include <velmora/engine/resolve.h>
#include <velmora/engine/track_ops.h>

#include <utility>

namespace velmora::engine::cmd::edit::playlists {
namespace {

using track_ops::PlaylistDestination;

// Unlike the other commands here, this one does not go through selection_to_playlist: it calls
// editing once for each track and replies with a count of tracks, not a list of track and playlist
// pairs.
CommandResult copy_to_new_playlist(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.copy_to_new_playlist";
    // Tracks and range are resolved before begin_change, so a bad parameter is reported without
    // starting a change.
    VELMORA_TRY(auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const Range range, args::range(engine, id, params));
    Session& s = engine.begin_change();
    // The loop stops at the first track that fails, and failed() turns its EditError into a reply
    // under this command's id.
    for (Id track : tracks)
        if (auto done = editing::copy_to_new_playlist(s, track, range.start, range.end); !done)
            return err(failed(id, done.error()));
    return json::Value{{"tracks", tracks.size()}};
}

// Shared body of the five commands below. They differ in the destination playlist, in whether the
// material is also cleared from the main playlist (move), and in the id, which must be the
// caller's own so that errors name the command the user ran.
CommandResult selection_to_playlist(Engine& engine, const json::Value& params,
                                    PlaylistDestination destination, bool move, std::string_view id) {
    VELMORA_TRY(const auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const auto range, args::range(engine, id, params));
    // A range whose end equals or precedes its start is refused: 4800 to 4800 fails, 4800 to 4801
    // passes. The test comes before begin_change, so a refusal starts no change.
    if (range.end <= range.start)
        return err(EngineError::bad_params(id, "the selection is empty"));
    // Only Shuffle asks for the gap to be closed. The flag is passed for copies too, next to move,
    // so track_ops sees both and decides from them.
    const bool close_gap = engine.session->edit.edit_mode == model::EditMode::Shuffle;
    // All tracks go in one call, and a failure returns here, before any reply is built.
    VELMORA_TRY(const auto done, track_ops::selection_to_playlist(engine.begin_change(), id, tracks, range,
                                                                  destination, move, close_gap));
    // One entry for each pair that track_ops returns, in its order: track 2 with playlist 7
    // becomes {"playlist": 7, "track": 2}. Starting from an array keeps the reply a list even when
    // there are no pairs.
    json::Value list = json::Value::array();
    for (const auto& [track, playlist] : done)
        list.push_back(json::Value{{"playlist", playlist}, {"track", track}});
    return json::Value{{"tracks", std::move(list)}};
}

// Copies into each track's target playlist; move is false, so the main playlist is not cleared.
CommandResult copy_to_target_playlist(Engine& engine, const json::Value& params) {
    return selection_to_playlist(engine, params, PlaylistDestination::Target, false,
                                 "edit.copy_to_target_playlist");
}

// As copy_to_target_playlist, but the destination is a duplicate of the main playlist.
CommandResult copy_to_duplicate_playlist(Engine& engine, const json::Value& params) {
    return selection_to_playlist(engine, params, PlaylistDestination::Duplicate, false,
                                 "edit.copy_to_duplicate_playlist");
}

// Same destination as copy_to_target_playlist, with move set so that the range is also cleared
// from the main playlist.
CommandResult move_to_target_playlist(Engine& engine, const json::Value& params) {
    return selection_to_playlist(engine, params, PlaylistDestination::Target, true,
                                 "edit.move_to_target_playlist");
}

// The only use of PlaylistDestination::New; the copying counterpart is copy_to_new_playlist, which
// has its own path.
CommandResult move_to_new_playlist(Engine& engine, const json::Value& params) {
    return selection_to_playlist(engine, params, PlaylistDestination::New, true, "edit.move_to_new_playlist");
}

// The moving counterpart of copy_to_duplicate_playlist.
CommandResult move_to_duplicate_playlist(Engine& engine, const json::Value& params) {
    return selection_to_playlist(engine, params, PlaylistDestination::Duplicate, true,
                                 "edit.move_to_duplicate_playlist");
}

} // namespace

// Labels repeat between the copy and move submenus, so the id, not the label, tells two commands
// apart. Each id here must match the one its handler puts in errors.
std::vector<CommandSpec> commands() {
    auto under = [](std::string_view submenu) { return std::vector<std::string_view>{"Edit", submenu}; };
    // Shared by the three rows that add no description of their own. It points at a string
    // literal, which outlives this function.
    constexpr std::string_view range_params = "{tracks?, start?, end?}";
    return {
        CommandSpec{.shortcut = "Alt+Shift+Down",
                    .id = "edit.copy_to_new_playlist",
                    .label = "New Playlist",
                    .menu = under("Copy Selection to..."),
                    .params = "{}",
                    .enabled = enabled::has_edit_selection,
                    .handler = copy_to_new_playlist,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Alt+Shift+Up",
                    .id = "edit.copy_to_target_playlist",
                    .label = "Target Playlist",
                    .menu = under("Copy Selection to..."),
                    .params =
                        "{tracks?, start?, end?} — copies the selection into each track's target playlist",
                    .enabled = enabled::has_edit_selection,
                    .handler = copy_to_target_playlist,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "edit.copy_to_duplicate_playlist",
                    .label = "Duplicate of Main Playlist",
                    .menu = under("Copy Selection to..."),
                    .params = range_params,
                    .enabled = enabled::has_edit_selection,
                    .handler = copy_to_duplicate_playlist,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Alt+Shift+T",
                    .id = "edit.move_to_target_playlist",
                    .label = "Target Playlist",
                    .menu = under("Move Selection to..."),
                    .params =
                        "{tracks?, start?, end?} — copies to the target playlist and clears it from the main",
                    .enabled = enabled::has_edit_selection,
                    .handler = move_to_target_playlist,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Alt+Shift+N",
                    .id = "edit.move_to_new_playlist",
                    .label = "New Playlist",
                    .menu = under("Move Selection to..."),
                    .params = range_params,
                    .enabled = enabled::has_edit_selection,
                    .handler = move_to_new_playlist,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "edit.move_to_duplicate_playlist",
                    .label = "Duplicate of Main Playlist",
                    .menu = under("Move Selection to..."),
                    .params = range_params,
                    .enabled = enabled::has_edit_selection,
                    .handler = move_to_duplicate_playlist,
                    .keeps = Keeps::undo_and_journal},
    };
}

} // namespace velmora::engine::cmd::edit::playlists
