#pragma once

// The command modules. Each lives in src/cmd/<module>.cpp and gives its rows,
// in order, through commands(); a row names the handler beside it in the same
// file, and a row that names none is listed but not built yet. catalog.cpp
// assembles the modules in catalogue order.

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

VELMORA_COMMAND_MODULE(session)
VELMORA_COMMAND_MODULE(file)
VELMORA_COMMAND_MODULE(file_bounce)
VELMORA_COMMAND_MODULE(track::tracks)
VELMORA_COMMAND_MODULE(track::folders)
VELMORA_COMMAND_MODULE(track::groups)
VELMORA_COMMAND_MODULE(track::playlists)
VELMORA_COMMAND_MODULE(track::render)
VELMORA_COMMAND_MODULE(track::presets)
VELMORA_COMMAND_MODULE(track::strip)
VELMORA_COMMAND_MODULE(track::trim)
VELMORA_COMMAND_MODULE(track::midi)
VELMORA_COMMAND_MODULE(mix)
VELMORA_COMMAND_MODULE(query)
VELMORA_COMMAND_MODULE(health)
VELMORA_COMMAND_MODULE(offline_fx)
VELMORA_COMMAND_MODULE(clip)
VELMORA_COMMAND_MODULE(clip_more)
VELMORA_COMMAND_MODULE(clip_list)
VELMORA_COMMAND_MODULE(plugin_list)
VELMORA_COMMAND_MODULE(surround)
VELMORA_COMMAND_MODULE(instrument)
VELMORA_COMMAND_MODULE(view::zoom)
VELMORA_COMMAND_MODULE(view::counters_grid)
VELMORA_COMMAND_MODULE(view::displays)
VELMORA_COMMAND_MODULE(options)
VELMORA_COMMAND_MODULE(transport)
VELMORA_COMMAND_MODULE(video)
VELMORA_COMMAND_MODULE(setup_more)
VELMORA_COMMAND_MODULE(event)
VELMORA_COMMAND_MODULE(midi)
VELMORA_COMMAND_MODULE(event_more)

// edit: one module a topic
VELMORA_COMMAND_MODULE(edit::history)
VELMORA_COMMAND_MODULE(edit::clipboard)
VELMORA_COMMAND_MODULE(edit::special_copies)
VELMORA_COMMAND_MODULE(edit::automation)
VELMORA_COMMAND_MODULE(edit::selection)
VELMORA_COMMAND_MODULE(edit::clip_edits)
VELMORA_COMMAND_MODULE(edit::playlists)
VELMORA_COMMAND_MODULE(edit::modes)
VELMORA_COMMAND_MODULE(edit::analysis_edits)

#undef VELMORA_COMMAND_MODULE

namespace session {
// The overwrite guard of the commands that write session files and reports:
// "{} already exists: pass `replace: true` to replace it".
Result<void, EngineError> check_target(const Engine& engine, std::string_view id,
                                       const std::filesystem::path& target, const json::Value& params);
} // namespace session
namespace file {
CommandResult import_session_data(Engine& engine, const json::Value& params); // file.import_session_data
}
namespace clap {
CommandResult list_plugins(Engine& engine, const json::Value& params); // engine.clap_plugins
}
namespace vst3 {
CommandResult list_plugins(Engine& engine, const json::Value& params); // engine.vst3_plugins
}
namespace event_more {
// A selected stretch of the timeline, in samples and in ticks.
struct TimelineRange {
    Samples start = 0;
    Samples end = 0;
    model::Ticks start_tick = 0;
    model::Ticks end_tick = 0;
};
// The range from `start`, `end` and `length` or the edit selection; refuses an
// empty range ("select a range on the timeline") and one shorter than a tick
// ("the selection is too short").
Result<TimelineRange, EngineError> timeline_range(const Engine& engine, std::string_view id,
                                                  const json::Value& params);
// A note value ("1/8", "1/4t", "bar" ...) or a tick count (1..61440); anything
// else gives `fallback`.
model::Ticks note_value_ticks(const json::Value* value, model::Ticks fallback);
// The track `track` names, which must be a MIDI or instrument track, else the
// first selected track of those kinds.
Result<Id, EngineError> midi_track(const Engine& engine, std::string_view id, const json::Value& params);
} // namespace event_more
namespace health {
CommandResult audio_health(Engine& engine, const json::Value& params); // session.audio_health
}

} // namespace velmora::engine::cmd
