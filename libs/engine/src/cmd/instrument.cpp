/*
 * Describes the commands that store a plugin's state, choose an instrument track's instrument, set
 * one of its parameters, and load or clear the sample of its Sampler. The code is a table only:
 * each row gives an id, a label, a parameter description and a rule for when the command is
 * enabled, and none sets a handler here. The params strings are text for callers; nothing in this
 * table checks input against them.
 */
#include "cmd/modules.h"

namespace velmora::engine::cmd::instrument {

// Storing plugin state differs from the other rows. It leaves journaled and undoable unset, since
// states can be large, and needs only that tracks exist, because its track parameter is required.
// The other rows take an optional track and are enabled by a selection.
std::vector<CommandSpec> commands() {
    return {
        CommandSpec{.id = "mix.insert_state",
                    .label = "Store Plugin State",
                    .params = "{track, slot: 0..9 | \"a\"..\"j\" | \"instrument\", state: base64 | null} → "
                              "{bytes}. Not undoable and not journaled (states can be large).",
                    .enabled = enabled::has_tracks},
        CommandSpec{.id = "mix.instrument",
                    .label = "Set Instrument",
                    .params =
                        "{track?, plugin: id, params?: {id: value}} — an instrument track's instrument: "
                        "built-in, `clap:`, `vst3:` or `au:` id; `params` sets built-in parameters (clamped "
                        "into range; unknown ids and other fields are errors)",
                    .enabled = enabled::has_selection,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "mix.instrument_param",
                    .label = "Set Instrument Parameter",
                    .params =
                        "{track?, param, value}: one parameter of an instrument track's built-in instrument "
                        "(clamped into range)",
                    .enabled = enabled::has_selection,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "mix.sampler_load",
                    .label = "Load Sampler Sample",
                    .params =
                        "{track?, path, params?: {root_note, key_low, key_high, attack, loop_mode, …}}: an "
                        "instrument track plays the file through the built-in Sampler (made its instrument "
                        "if it is not already) → {track, source, name, frames, channels, sample_rate}",
                    .enabled = enabled::has_selection,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "mix.sampler_clear",
                    .label = "Clear Sampler Sample",
                    .params = "{track?}: the track's Sampler stops playing its sample",
                    .enabled = enabled::has_selection,
                    .journaled = true,
                    .undoable = true}};
}

} // namespace velmora::engine::cmd::instrument
