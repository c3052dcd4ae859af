// The playlist commands of a track: new, duplicated, chosen, promoted and unused playlists, and the target
// and recent ones.

#include "commands/track/track_mixer.h"

#include <velmora/engine/editing.h>
#include <velmora/engine/resolve.h>
#include <velmora/engine/track_ops.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::engine::cmd::track::playlists {
namespace {

// track.playlist_new and track.playlist_duplicate: both report under track.playlist_new.
CommandResult add_playlist(Engine& engine, const json::Value& params, bool copy_active) {
    auto targets = args::tracks(engine, "track.playlist_new", params);
    if (!targets)
        return err(std::move(targets).error());
    // The one name is used for every target. When it is not given, the empty optional is passed on
    // and add_playlist in track_ops settles the name.
    std::optional<std::string> name;
    if (auto text = args::str(params, "name"))
        name = std::string(*text);
    Session& s = engine.begin_change();
    // The first track that cannot get an id ends the command, and the targets after it are not
    // visited.
    for (Id t : *targets) {
        auto added = track_ops::add_playlist(s, t, name, copy_active);
        if (!added)
            return err(out_of_ids(added.error()));
    }
    // The reply lists the tracks that were given a playlist, not the ids of the new playlists.
    return json::Value{{"tracks", *targets}};
}

// `false` asks for a playlist that does not copy the active one.
CommandResult playlist_new(Engine& engine, const json::Value& params) {
    return add_playlist(engine, params, false);
}
// `true` asks for a copy of the active playlist; the rest is shared with playlist_new.
CommandResult playlist_duplicate(Engine& engine, const json::Value& params) {
    return add_playlist(engine, params, true);
}

// Chooses by index or by name, separately for each target. When both are given the index decides
// and the name is not looked at.
CommandResult playlist_select(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "track.playlist_select";
    auto targets = args::tracks(engine, id, params);
    if (!targets)
        return err(std::move(targets).error());
    std::optional<std::uint64_t> index;
    // A value that is not a non-negative number leaves `index` empty, just as if it were missing,
    // and the name is then used if there is one.
    if (const json::Value* v = args::get(params, "index"))
        index = args::non_negative(*v);
    const auto name = args::str(params, "name");
    Session& s = engine.begin_change();
    // Built once because two places return it: when neither selector is usable, and when a track
    // has no matching playlist.
    const EngineError missing = EngineError::bad_params(id, "no such playlist");
    if (!index && !name)
        return err(missing);
    for (Id t : *targets) {
        model::Track& track = *s.find_track(t);
        const auto& playlists = std::as_const(track.playlists);
        std::optional<std::size_t> chosen;
        if (index) {
            // Indices count from 0, so a track with three playlists accepts 0 to 2. The test runs
            // on the 64-bit value, before the cast that could narrow it.
            if (*index < playlists.size())
                chosen = static_cast<std::size_t>(*index);
        } else {
            // `!chosen` ends the loop at the first match, so of two playlists with the same name
            // the earlier one is taken.
            for (std::size_t i = 0; i < playlists.size() && !chosen; ++i)
                if (playlists[i].name == *name)
                    chosen = i;
        }
        if (!chosen)
            return err(missing);
        track.active_playlist = *chosen;
    }
    return json::Value::object();
}

// Sums what track_ops deleted on each target; 0 is a successful reply and means that there was
// nothing to delete.
CommandResult playlist_delete_unused(Engine& engine, const json::Value& params) {
    auto targets = args::tracks(engine, "track.playlist_delete_unused", params);
    if (!targets)
        return err(std::move(targets).error());
    Session& s = engine.begin_change();
    std::size_t deleted = 0;
    for (Id t : *targets)
        deleted += track_ops::delete_unused_playlists(s, t);
    return json::Value{{"deleted", deleted}};
}

// Copies a time range from another playlist of the track into the active one. The source is made
// active just long enough to be copied, then the former playlist is restored and receives the
// clips.
CommandResult playlist_promote(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "track.playlist_promote";
    auto target = args::required_track(engine, id, params);
    if (!target)
        return err(std::move(target).error());
    std::optional<std::uint64_t> source;
    if (const json::Value* v = args::get(params, "playlist"))
        source = args::non_negative(*v);
    // Covers both a missing `playlist` and one that is not a non-negative number. There is no
    // default source.
    if (!source)
        return err(EngineError::bad_params(id, "`playlist` index required"));
    auto range = args::range(engine, id, params);
    if (!range)
        return err(std::move(range).error());
    // Refuses an empty range as well as a reversed one: start 10 with end 10 fails just like start
    // 10 with end 5.
    if (!(range->end > range->start))
        return err(EngineError::bad_params(id, "give `start` and `end`"));

    Session& s = engine.begin_change();
    model::Track& track = *s.find_track(*target);
    if (*source >= track.playlists.size())
        return err(EngineError::bad_params(id, "no such playlist"));
    // With source and destination the same, the range would be pasted onto itself, so this is
    // refused.
    if (*source == track.active_playlist)
        return err(EngineError::bad_params(id, "that playlist is already active"));
    const std::uint64_t active = track.active_playlist;
    // copy_range is given a track and a range but no playlist, so the source has to be the active
    // one while it runs.
    track.active_playlist = *source;
    const std::vector<model::Clip> copies = editing::copy_range(s, *target, range->start, range->end);
    // Must come before the paste, or the clips would go into the source playlist. The track is
    // looked up again by id, so the write does not depend on `track` still being valid after
    // copy_range.
    s.find_track(*target)->active_playlist = active;
    // Pasting at the start of the copied range puts the clips back at the same time positions.
    auto placed = editing::paste_clips(s, *target, range->start, copies, 0, false);
    if (!placed)
        return err(EngineError::message(std::string(editing::edit_error_text(placed.error()))));
    return json::Value{{"clips", *placed}};
}

CommandResult designate_target_playlist(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "track.designate_target_playlist";
    auto targets = args::tracks(engine, id, params);
    if (!targets)
        return err(std::move(targets).error());
    // A missing index is allowed and leaves the optional empty; a failure in reading it returns
    // from the function here.
    VELMORA_TRY(const std::optional<std::uint64_t> index, args::optional_index(id, params, "index"));
    Session& s = engine.begin_change();
    json::Value list = json::Value::array();
    for (Id t : *targets) {
        const model::Track& track = *std::as_const(s).find_track(t);
        // A given index applies to all targets, otherwise each track uses its own active playlist.
        // Without an index, tracks showing playlists 0 and 2 get the targets 0 and 2.
        const std::uint64_t chosen = index.value_or(track.active_playlist);
        if (chosen >= track.playlists.size())
            return err(EngineError::bad_params(id, "no such playlist"));
        // The marker is stored per track and holds an index, which switch_to_marker later checks
        // against the playlists present at that time.
        track_ops::set_marker(s, track_ops::kTargetMarker, t, chosen);
        list.push_back(json::Value{{"target", chosen}, {"track", t}});
    }
    return json::Value{{"tracks", std::move(list)}};
}

// Shows the playlist a marker names when it exists and is not shown already;
// the playlist shown before becomes the recent one. The number of tracks switched.
std::size_t switch_to_marker(Session& s, const std::vector<Id>& targets, std::string_view marker) {
    std::size_t switched = 0;
    for (Id t : targets) {
        const model::Track& track = *std::as_const(s).find_track(t);
        // Read into a local before any marker is written. When `marker` is itself the recent one,
        // the write below replaces the stored value, and only this copy still holds the
        // destination.
        const auto wanted = track_ops::marker_index(s, marker, t);
        // A stored index can lie beyond the end of the list, so it is tested before use. Such
        // tracks, those without a marker and those already showing the playlist are skipped and
        // not counted.
        if (!wanted || *wanted >= track.playlists.size() || *wanted == track.active_playlist)
            continue;
        // Has to run before the switch, while active_playlist still holds the old index. With
        // playlist 0 shown and 2 as recent, the track ends up showing 2 with 0 as recent, so a
        // second toggle goes back.
        track_ops::set_marker(s, track_ops::kRecentMarker, t, track.active_playlist);
        s.find_track(t)->active_playlist = *wanted;
        ++switched;
    }
    return switched;
}

CommandResult show_target_playlist(Engine& engine, const json::Value& params) {
    auto targets = args::tracks(engine, "track.show_target_playlist", params);
    if (!targets)
        return err(std::move(targets).error());
    // Showing the target also sets the recent marker, so toggle_recent_playlist can return from
    // it. A count of 0 is not an error.
    const std::size_t shown = switch_to_marker(engine.begin_change(), *targets, track_ops::kTargetMarker);
    return json::Value{{"shown", shown}};
}

CommandResult toggle_recent_playlist(Engine& engine, const json::Value& params) {
    auto targets = args::tracks(engine, "track.toggle_recent_playlist", params);
    if (!targets)
        return err(std::move(targets).error());
    // Using the recent marker as the destination turns the shared helper into a swap between two
    // playlists.
    const std::size_t toggled = switch_to_marker(engine.begin_change(), *targets, track_ops::kRecentMarker);
    return json::Value{{"toggled", toggled}};
}

} // namespace

// The promote command takes its track from a required parameter, so it asks only for existing
// tracks, while the others here depend on a selection.
std::vector<CommandSpec> commands() {
    return {
        CommandSpec{.id = "track.playlist_new",
                    .label = "New Playlist",
                    .params = "{track?, name?}",
                    .enabled = enabled::has_selection,
                    .handler = playlist_new,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.playlist_duplicate",
                    .label = "Duplicate Playlist",
                    .params = "{track?, name?}",
                    .enabled = enabled::has_selection,
                    .handler = playlist_duplicate,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.playlist_select",
                    .label = "Select Playlist",
                    .params = "{track?, index | name}",
                    .enabled = enabled::has_selection,
                    .handler = playlist_select,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.playlist_delete_unused",
                    .label = "Delete Unused Playlists",
                    .params = "{track?}",
                    .enabled = enabled::has_selection,
                    .handler = playlist_delete_unused,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.playlist_promote",
                    .label = "Promote to Main Playlist",
                    .params = "{track, playlist: index, start?, end?} (copy that range from an alternate "
                              "playlist into the active one)",
                    .enabled = enabled::has_tracks,
                    .handler = playlist_promote,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Cmd+Shift+Right",
                    .id = "track.designate_target_playlist",
                    .label = "Designate as Target Playlist",
                    .menu = {"Track"},
                    .params = "{tracks?, index?} — the active playlist (or `index`) becomes the target for "
                              "Copy/Move Selection to",
                    .enabled = enabled::has_selection,
                    .handler = designate_target_playlist,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Shift+Right",
                    .id = "track.show_target_playlist",
                    .label = "Show Target Playlist",
                    .menu = {"Track"},
                    .params = "{tracks?} — makes the target playlist the main playlist",
                    .enabled = enabled::has_selection,
                    .handler = show_target_playlist,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Ctrl+Alt+Shift+Left",
                    .id = "track.toggle_recent_playlist",
                    .label = "Toggle Recent Playlist",
                    .menu = {"Track"},
                    .params = "{tracks?} — swaps to the previously shown playlist",
                    .enabled = enabled::has_selection,
                    .handler = toggle_recent_playlist,
                    .keeps = Keeps::undo_and_journal},
    };
}

} // namespace velmora::engine::cmd::track::playlists
