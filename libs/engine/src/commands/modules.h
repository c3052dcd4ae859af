#pragma once

// The command modules. Each lives in src/commands/<family>/<topic>.cpp, in the
// namespace cmd::<family>::<topic>, and gives its rows through commands(); a row
// names the handler beside it in the same file, and a row that names none is
// listed but not built yet. catalog.cpp assembles the modules, and the
// catalogue's order list puts their rows in place. The engine.* commands live in
// cmd::engine_info, since a cmd::engine would hide velmora::engine inside cmd.

#include <velmora/engine/catalog.h>

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace velmora::engine::editing {
enum class LaneFilter : std::uint8_t;
}

namespace velmora::engine::cmd {

#define VELMORA_COMMAND_MODULE(name)                                                                         \
    namespace name {                                                                                         \
    std::vector<CommandSpec> commands();                                                                     \
    }

VELMORA_COMMAND_MODULE(session::files)
VELMORA_COMMAND_MODULE(session::reports)
VELMORA_COMMAND_MODULE(file::imports)
VELMORA_COMMAND_MODULE(file::exports)
VELMORA_COMMAND_MODULE(file::bounce)
VELMORA_COMMAND_MODULE(file::notation)
VELMORA_COMMAND_MODULE(file::clip_groups)
VELMORA_COMMAND_MODULE(file::app)
VELMORA_COMMAND_MODULE(edit)
VELMORA_COMMAND_MODULE(edit_more)
VELMORA_COMMAND_MODULE(track)
VELMORA_COMMAND_MODULE(mix::strip)
VELMORA_COMMAND_MODULE(mix::inserts)
VELMORA_COMMAND_MODULE(mix::sends)
VELMORA_COMMAND_MODULE(mix::automation)
VELMORA_COMMAND_MODULE(tab)
VELMORA_COMMAND_MODULE(engine_info::queries)
VELMORA_COMMAND_MODULE(engine_info::clap)
VELMORA_COMMAND_MODULE(engine_info::vst3)
VELMORA_COMMAND_MODULE(track::inspect)
VELMORA_COMMAND_MODULE(clip::inspect)
VELMORA_COMMAND_MODULE(offline::process)
VELMORA_COMMAND_MODULE(audio_to_midi)
VELMORA_COMMAND_MODULE(track_more)
VELMORA_COMMAND_MODULE(clip::attributes)
VELMORA_COMMAND_MODULE(clip::gain_effects)
VELMORA_COMMAND_MODULE(clip::groups_loops)
VELMORA_COMMAND_MODULE(clip::timing)
VELMORA_COMMAND_MODULE(clip::clip_list)
VELMORA_COMMAND_MODULE(mix::surround)
VELMORA_COMMAND_MODULE(mix::instruments)
VELMORA_COMMAND_MODULE(zoom_toggle)
VELMORA_COMMAND_MODULE(strip_silence)
VELMORA_COMMAND_MODULE(view)
VELMORA_COMMAND_MODULE(options::edit_options)
VELMORA_COMMAND_MODULE(options::flag_options)
VELMORA_COMMAND_MODULE(transport)
VELMORA_COMMAND_MODULE(view_more)
VELMORA_COMMAND_MODULE(video)
VELMORA_COMMAND_MODULE(setup::session_setup)
VELMORA_COMMAND_MODULE(setup::studio)
VELMORA_COMMAND_MODULE(setup::timecode)
VELMORA_COMMAND_MODULE(setup::midi_devices)
VELMORA_COMMAND_MODULE(event::tempo_meter)
VELMORA_COMMAND_MODULE(event::markers)
VELMORA_COMMAND_MODULE(midi)
VELMORA_COMMAND_MODULE(event::notes)

#undef VELMORA_COMMAND_MODULE

namespace session {
// The overwrite guard of the commands that write session files and reports:
// "{} already exists: pass `replace: true` to replace it".
Result<void, EngineError> check_target(const Engine& engine, std::string_view id,
                                       const std::filesystem::path& target, const json::Value& params);
} // namespace session
namespace file::imports {
CommandResult import_session_data(Engine& engine, const json::Value& params); // file.import_session_data
}
namespace edit_more {
// Refuses a special paste whose part of the clipboard is empty with `empty`,
// the reason its availability rule gives (none when something was copied).
// Explicit targets let a paste past that rule; it would then write nothing
// over them.
Result<void, EngineError> nothing_copied(std::string_view id, std::optional<std::string> empty);
// Puts the automation of the tracks over the range, and nothing else, on the
// clipboard; a cut also removes the points from the lanes that pass the filter.
CommandResult automation_to_clipboard(Engine& engine, const json::Value& params,
                                      engine::editing::LaneFilter filter, bool cut, std::string_view id);
// edit.copy_clip_gain: the clip gain under the range, one curve per track, onto the clipboard.
CommandResult copy_clip_gain(Engine& engine, const json::Value& params);
} // namespace edit_more
namespace session::reports {
CommandResult audio_health(Engine& engine, const json::Value& params); // session.audio_health
}

} // namespace velmora::engine::cmd
