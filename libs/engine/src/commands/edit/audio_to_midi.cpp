/*
 * Runs pitch tracking on the selected range of one track and puts the resulting notes on the
 * engine's clipboard, reporting their count and length.
 */
#include "commands/modules.h"

#include <velmora/engine/analysis_edits.h>
#include <velmora/engine/resolve.h>

namespace velmora::engine::cmd::audio_to_midi {
namespace {

// Pitch-tracks the selected audio of the first track onto the clipboard; the
// session does not change.
CommandResult copy_audio_as_midi(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.copy_audio_as_midi";
    VELMORA_TRY(const auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const model::Range range, args::range(engine, id, params));
    // front() needs a non-empty list, so args::tracks has to yield a track here; further tracks
    // are ignored.
    VELMORA_TRY(auto made,
                analysis::audio_as_midi(*engine.session, id, tracks.front(), range.start, range.end));
    // Reached only after tracking succeeded, so a failure keeps the old clipboard. The move takes
    // just the clipboard member; length and notes stay readable.
    engine.clipboard = std::move(made.clipboard);
    return json::Value{{"length", made.length}, {"notes", made.notes}};
}

} // namespace

std::vector<CommandSpec> commands() {
    return {CommandSpec{.id = "edit.copy_audio_as_midi",
                        .label = "Audio as MIDI",
                        .menu = {"Edit", "Copy Special"},
                        .params = "{track?, start?, end?} — monophonic pitch tracking of the selected audio",
                        .enabled = enabled::has_edit_selection,
                        .handler = copy_audio_as_midi,
                        .journaled = true}};
}

} // namespace velmora::engine::cmd::audio_to_midi
