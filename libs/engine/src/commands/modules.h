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
VELMORA_COMMAND_MODULE(mix)
VELMORA_COMMAND_MODULE(tab)
VELMORA_COMMAND_MODULE(engine_info::queries)
VELMORA_COMMAND_MODULE(engine_info::clap)
VELMORA_COMMAND_MODULE(engine_info::vst3)
VELMORA_COMMAND_MODULE(track::inspect)
VELMORA_COMMAND_MODULE(clip::inspect)
VELMORA_COMMAND_MODULE(offline_fx)
VELMORA_COMMAND_MODULE(audio_to_midi)
VELMORA_COMMAND_MODULE(track_more)
VELMORA_COMMAND_MODULE(clip)
VELMORA_COMMAND_MODULE(clip_more)
VELMORA_COMMAND_MODULE(clip_list)
VELMORA_COMMAND_MODULE(surround)
VELMORA_COMMAND_MODULE(instrument)
VELMORA_COMMAND_MODULE(zoom_toggle)
VELMORA_COMMAND_MODULE(strip_silence)
VELMORA_COMMAND_MODULE(view)
VELMORA_COMMAND_MODULE(options)
VELMORA_COMMAND_MODULE(transport)
VELMORA_COMMAND_MODULE(view_more)
VELMORA_COMMAND_MODULE(video)
VELMORA_COMMAND_MODULE(setup_more)
VELMORA_COMMAND_MODULE(event)
VELMORA_COMMAND_MODULE(midi)
VELMORA_COMMAND_MODULE(event_more)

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
namespace session::reports {
CommandResult audio_health(Engine& engine, const json::Value& params); // session.audio_health
}

} // namespace velmora::engine::cmd
