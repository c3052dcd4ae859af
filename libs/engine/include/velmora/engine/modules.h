#pragma once

// The command modules: one row builder per module (its rows in module order)
// and the handlers behind the rows that the catalogue makes itself. Each
// module lives in src/cmd/<module>.cpp; until a module is written, a
// placeholder in src/cmd/pending/<module>.cpp contributes no rows (and
// handlers that refuse). Whoever writes a module deletes its placeholder.

#include <velmora/engine/catalog.h>

#include <vector>

namespace velmora::engine::cmd {

#define VELMORA_COMMAND_MODULE(name)                                                                         \
    namespace name {                                                                                         \
    std::vector<CommandSpec> commands();                                                                     \
    }

VELMORA_COMMAND_MODULE(session)
VELMORA_COMMAND_MODULE(file)
VELMORA_COMMAND_MODULE(file_bounce)
VELMORA_COMMAND_MODULE(edit)
VELMORA_COMMAND_MODULE(edit_more)
VELMORA_COMMAND_MODULE(view)
VELMORA_COMMAND_MODULE(track)
VELMORA_COMMAND_MODULE(clip)
VELMORA_COMMAND_MODULE(event)
VELMORA_COMMAND_MODULE(mix)
VELMORA_COMMAND_MODULE(options)
VELMORA_COMMAND_MODULE(transport)
VELMORA_COMMAND_MODULE(query)
VELMORA_COMMAND_MODULE(midi)
VELMORA_COMMAND_MODULE(view_more)
VELMORA_COMMAND_MODULE(track_more)
VELMORA_COMMAND_MODULE(clip_more)
VELMORA_COMMAND_MODULE(event_more)
VELMORA_COMMAND_MODULE(setup_more)
VELMORA_COMMAND_MODULE(surround)
VELMORA_COMMAND_MODULE(video)

#undef VELMORA_COMMAND_MODULE

// Handlers of the catalogue's own rows.
namespace tab {
CommandResult tab(Engine& engine, const json::Value& params); // edit.tab
}
namespace health {
CommandResult audio_health(Engine& engine, const json::Value& params); // session.audio_health
}
namespace offline_fx {
CommandResult process(Engine& engine, const json::Value& params); // offline.process
}
namespace edit {
CommandResult copy_audio_as_midi(Engine& engine, const json::Value& params); // edit.copy_audio_as_midi
}
namespace more_util {
CommandResult clear_clips(Engine& engine, const json::Value& params);       // clip.clear
CommandResult auto_rename_clips(Engine& engine, const json::Value& params); // clip.auto_rename
} // namespace more_util
namespace clap {
CommandResult list_plugins(Engine& engine, const json::Value& params); // engine.clap_plugins
}
namespace vst3 {
CommandResult list_plugins(Engine& engine, const json::Value& params); // engine.vst3_plugins
}
namespace plugin {
CommandResult store_insert_state(Engine& engine, const json::Value& params); // mix.insert_state
}
namespace instrument {
CommandResult set_instrument(Engine& engine, const json::Value& params);       // mix.instrument
CommandResult set_instrument_param(Engine& engine, const json::Value& params); // mix.instrument_param
} // namespace instrument
namespace sampler {
CommandResult load_sample(Engine& engine, const json::Value& params);  // mix.sampler_load
CommandResult clear_sample(Engine& engine, const json::Value& params); // mix.sampler_clear
} // namespace sampler
namespace options {
CommandResult view_zoom_toggle(Engine& engine, const json::Value& params);        // view.zoom_toggle
CommandResult view_zoom_toggle_cancel(Engine& engine, const json::Value& params); // view.zoom_toggle_cancel
} // namespace options
namespace strip_silence {
CommandResult preview(Engine& engine, const json::Value& params); // edit.strip_silence_preview
}

} // namespace velmora::engine::cmd
