#pragma once

// The command modules: one a topic, in src/commands/<family>/<topic>.cpp, each
// giving its rows through commands(); a row names the handler beside it in the
// same file, and a row that names none is listed but not built yet. catalog.cpp
// gathers them and puts them in the catalogue's order (catalog/order.txt).

#include <velmora/engine/catalog.h>

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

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
VELMORA_COMMAND_MODULE(edit::history)
VELMORA_COMMAND_MODULE(edit::clipboard)
VELMORA_COMMAND_MODULE(edit::special_copies)
VELMORA_COMMAND_MODULE(edit::automation)
VELMORA_COMMAND_MODULE(edit::selection)
VELMORA_COMMAND_MODULE(edit::clip_edits)
VELMORA_COMMAND_MODULE(edit::playlists)
VELMORA_COMMAND_MODULE(edit::modes)
VELMORA_COMMAND_MODULE(edit::analysis_edits)
VELMORA_COMMAND_MODULE(view::zoom)
VELMORA_COMMAND_MODULE(view::counters_grid)
VELMORA_COMMAND_MODULE(view::displays)
VELMORA_COMMAND_MODULE(track::tracks)
VELMORA_COMMAND_MODULE(track::folders)
VELMORA_COMMAND_MODULE(track::groups)
VELMORA_COMMAND_MODULE(track::playlists)
VELMORA_COMMAND_MODULE(track::render)
VELMORA_COMMAND_MODULE(track::presets)
VELMORA_COMMAND_MODULE(track::strip)
VELMORA_COMMAND_MODULE(track::trim)
VELMORA_COMMAND_MODULE(track::midi)
VELMORA_COMMAND_MODULE(track::inspect)
VELMORA_COMMAND_MODULE(clip::attributes)
VELMORA_COMMAND_MODULE(clip::gain_effects)
VELMORA_COMMAND_MODULE(clip::groups_loops)
VELMORA_COMMAND_MODULE(clip::timing)
VELMORA_COMMAND_MODULE(clip::clip_list)
VELMORA_COMMAND_MODULE(clip::inspect)
VELMORA_COMMAND_MODULE(event::tempo_meter)
VELMORA_COMMAND_MODULE(event::markers)
VELMORA_COMMAND_MODULE(event::notes)
VELMORA_COMMAND_MODULE(mix::strip)
VELMORA_COMMAND_MODULE(mix::inserts)
VELMORA_COMMAND_MODULE(mix::sends)
VELMORA_COMMAND_MODULE(mix::instruments)
VELMORA_COMMAND_MODULE(mix::surround)
VELMORA_COMMAND_MODULE(mix::automation)
VELMORA_COMMAND_MODULE(options::edit_options)
VELMORA_COMMAND_MODULE(options::flag_options)
VELMORA_COMMAND_MODULE(setup::session_setup)
VELMORA_COMMAND_MODULE(setup::studio)
VELMORA_COMMAND_MODULE(setup::timecode)
VELMORA_COMMAND_MODULE(setup::midi_devices)
VELMORA_COMMAND_MODULE(transport)
VELMORA_COMMAND_MODULE(midi)
VELMORA_COMMAND_MODULE(engine_info::queries)
VELMORA_COMMAND_MODULE(engine_info::clap)
VELMORA_COMMAND_MODULE(engine_info::vst3)
VELMORA_COMMAND_MODULE(offline::process)
VELMORA_COMMAND_MODULE(video)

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
namespace session::reports {
CommandResult audio_health(Engine& engine, const json::Value& params); // session.audio_health
}

} // namespace velmora::engine::cmd
