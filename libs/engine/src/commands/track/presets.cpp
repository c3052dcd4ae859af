// The track preset commands: saving a track's settings to a file and applying a saved preset to tracks.

#include "commands/track/track_mixer.h"

#include <velmora/engine/file_access.h>
#include <velmora/engine/resolve.h>
#include <velmora/engine/track_ops.h>
#include <velmora/model/text.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace velmora::engine::cmd::track::presets {
namespace {

// Only reads the session, so no change is begun and the command is registered with
// `Keeps::journal` alone.
CommandResult save_preset(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "track.save_preset";
    VELMORA_TRY(const auto path, args::text(id, params, "path"));
    // An empty path goes to the check in file_access first, so an error from there is returned
    // ahead of the general one below. A missing path or one made of spaces gets the general one.
    if (path && path->empty())
        VELMORA_CHECK(file_access::check_target_given({}));
    if (!path || model::text::trim_unicode_space(*path).empty())
        return err(EngineError::bad_params(id, "`path` required"));
    VELMORA_TRY(auto targets, args::tracks(engine, id, params));
    // Only the first resolved track is saved, even when several are selected.
    const model::Track* track = engine.session->find_track(targets.front());
    const std::string text = json::dump_pretty(track_ops::preset_document(*track));
    // A byte view into `text`, not a copy, so `text` has to stay alive and unchanged until the
    // write is done.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    VELMORA_CHECK(file_access::write(std::filesystem::path(std::string(*path)), {bytes, text.size()}));
    return json::Value{{"path", std::string(*path)}, {"track", track->id}};
}

// Resolves the tracks, reads the file and parses the preset before begin_change. A missing file or
// an unreadable preset is therefore reported with no change begun.
CommandResult load_preset(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "track.load_preset";
    VELMORA_TRY(const std::string_view path, args::required_text(id, params, "path"));
    VELMORA_TRY(auto targets, args::tracks(engine, id, params));
    VELMORA_TRY(auto text, file_access::read_to_string(std::filesystem::path(std::string(path))));
    VELMORA_TRY(auto preset, track_ops::read_preset(path, text));
    // The one parsed preset is applied to all targets in a single change.
    track_ops::apply_preset(engine.begin_change(), targets, preset);
    return json::Value{{"tracks", targets}};
}

} // namespace

// Saving and loading differ in `keeps`: loading alters tracks and also needs undo, saving does
// not.
std::vector<CommandSpec> commands() {
    return {
        CommandSpec{.id = "track.save_preset",
                    .label = "Save Track Preset...",
                    .menu = {"Track"},
                    .params = "{path, track?} — writes the track's type, width, mixer, inserts, sends and "
                              "instrument as JSON",
                    .enabled = enabled::has_selection,
                    .handler = save_preset,
                    .keeps = Keeps::journal},
        CommandSpec{
            .id = "track.load_preset",
            .label = "Load Track Preset",
            .params = "{path, tracks?} — applies a saved track preset's mixer, inserts, sends and instrument",
            .enabled = enabled::has_selection,
            .handler = load_preset,
            .keeps = Keeps::undo_and_journal},
    };
}

} // namespace velmora::engine::cmd::track::presets
