/*
 * Describes the single offline processing command, which covers built-in plugins as well as named
 * processes such as reverse and gain.
 */
#include "cmd/modules.h"

namespace velmora::engine::cmd::offline_fx {

// One id serves all the processes, with `process` choosing among them, so a new process extends
// the params text instead of adding a row. The row itself sets no handler.
std::vector<CommandSpec> commands() {
    return {CommandSpec{
        .id = "offline.process",
        .label = "Offline Process",
        .params = "{process: <built-in plugin id (engine.plugins)> | normalize | reverse | invert | "
                  "gain | duplicate | time_stretch | pitch_shift | varispeed | speed_ramp | "
                  "signal_generator, params?: {..}, clips?, tracks?, start?, end?} — signal_generator "
                  "fills start..end (default: the selection) with a new clip on each audio track in "
                  "`tracks` (default: the selected tracks); speed_ramp takes change (0 slow down, 1 "
                  "speed up), selection (0 fit to, 1 extend) and fades (1 on, 0 off)",
        .enabled = enabled::has_selection,
        .journaled = true,
        .undoable = true}};
}

} // namespace velmora::engine::cmd::offline_fx
