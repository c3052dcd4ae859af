/*
 * Describes the commands for surround panning of tracks and of sends, and for the main output
 * format. It is a table only, and no row sets a handler here.
 */
#include "cmd/modules.h"

namespace velmora::engine::cmd::surround {

// The two pan rows need a selection because their track parameters are optional. The send form
// also requires a slot, to say which send is meant. The output format names no track, so it is
// enabled at all times.
std::vector<CommandSpec> commands() {
    return {
        CommandSpec{.id = "mix.surround_pan",
                    .label = "Set Surround Pan",
                    .params =
                        "{tracks?, x?: -1..1 (left..right), y?: -1..1 (back..front), z?: 0..1 (height), "
                        "divergence?: 0..1, center?: 0..100, lfe_db?: -144..12, clear?: bool}",
                    .enabled = enabled::has_selection,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "mix.send_surround_pan",
                    .label = "Set Send Surround Pan",
                    .params =
                        "{track?, slot: 0..9|a..j, x?, y?, z?, divergence?, center?, lfe_db?, clear?: bool}",
                    .enabled = enabled::has_selection,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{
            .id = "setup.main_format",
            .label = "Main Output Format",
            .params =
                "{format: stereo|LCR|Quad|5.0|5.1|6.1|7.0|7.1|7.1.2|5.1.4|7.1.4|9.1.6|1st Order Ambisonics…}",
            .enabled = enabled::always,
            .journaled = true,
            .undoable = true},
    };
}

} // namespace velmora::engine::cmd::surround
