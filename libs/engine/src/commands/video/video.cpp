// The video track's movies: going on- and offline, moving the picture's start
// and listing the movies.

#include "commands/modules.h"

#include <velmora/engine/resolve.h>
#include <velmora/engine/view_state.h>

#include <algorithm>

namespace velmora::engine::cmd::video {
namespace {

// The flag's presence means offline and its absence online, so a session that never had it set
// counts as online. Both `online` and `list` use this constant and negate it for their replies.
constexpr std::string_view kOffline = "video.offline";

// The reply says whether the display is online: the opposite of the flag.
CommandResult online(Engine& engine, const json::Value& params) {
    // A reference into the session being changed, so the insert or erase below takes effect
    // directly, with nothing to write back.
    auto& flags = engine.begin_change().edit.flags;
    const bool was_offline = flags.count(std::string(kOffline)) != 0;
    // An explicit `value` speaks of online and is inverted to match the flag: true gives offline =
    // false, which erases it. Without a value the state flips: if the flag is present, was_offline
    // is true, offline becomes false and the reply is true.
    const bool offline =
        args::flag(params, "value").has_value() ? !*args::flag(params, "value") : !was_offline;
    if (offline)
        flags.insert(std::string(kOffline));
    else
        flags.erase(std::string(kOffline));
    return json::Value{{"value", !offline}};
}

// Resolves the position and then the track, and opens the change only when both are known. Each of
// the earlier returns thus leaves the session untouched.
CommandResult offset(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "video.offset";
    VELMORA_TRY(auto at, args::position(engine, id, params, "at"));
    if (!at)
        return err(EngineError::bad_params(id, "`at` required"));
    // A start before zero is raised to 0, and the reply's `start` gives this adjusted value rather
    // than the one requested.
    const Samples start = std::max<Samples>(*at, 0);
    // Three outcomes: a track reference that fails to resolve returns its error, a named track is
    // used as given, and an omitted one leads to the search below.
    VELMORA_TRY(auto named, args::track(engine, id, params, "track"));
    Id track = 0;
    if (named) {
        track = *named;
    } else {
        const auto& tracks = engine.session->tracks;
        // The search follows the order of the session's track list, so with several Video tracks
        // the one listed first is moved and the others stay put.
        auto first = std::find_if(tracks.begin(), tracks.end(),
                                  [](const model::Track& t) { return t.kind == model::TrackKind::Video; });
        if (first == tracks.end())
            return err(EngineError::bad_params(id, "the session has no Video track"));
        track = first->id;
    }
    // The result holds either the distance moved, returned as `moved_by`, or an error, whose
    // message is passed on under this command's id.
    auto moved = engine::video::move_picture_start(engine.begin_change(), track, start);
    if (!moved)
        return err(EngineError::bad_params_msg(id, moved.error().message()));
    return json::Value{{"moved_by", *moved}, {"start", start}, {"track", track}};
}

// Reads the session without opening a change, which fits its row's Keeps::nothing. The `online`
// value follows the same inverted flag as the reply of `online`.
CommandResult list(Engine& engine, const json::Value&) {
    const Session& s = *engine.session;
    return json::Value{{"online", !s.edit.has_flag(kOffline)}, {"videos", engine::video::movie_items(s)}};
}

} // namespace

// The rows differ in what they keep: moving the picture can be undone, switching on- or offline is
// only journaled, and listing leaves no trace.
std::vector<CommandSpec> commands() {
    return {
        CommandSpec{.id = "video.online",
                    .label = "Video Track Online",
                    .menu = {"Options"},
                    .params =
                        "{value?: bool} (toggles when omitted) — when offline the Video window and the Video "
                        "track stop decoding pictures",
                    .enabled = enabled::always,
                    .handler = online,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "video.offset",
                    .label = "Set Video Start",
                    .params =
                        "{track?: video track (default: the first), at: position} — moves the track's video "
                        "clips so the picture starts at `at` (e.g. '01:00:00:00')",
                    .enabled = enabled::always,
                    .handler = offset,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "video.list",
                    .label = "Movies",
                    .params =
                        "{} — movies used by Video tracks (path, size, rate, codec, online file, why it is "
                        "offline)",
                    .enabled = enabled::always,
                    .handler = list,
                    .keeps = Keeps::nothing},
    };
}

} // namespace velmora::engine::cmd::video
