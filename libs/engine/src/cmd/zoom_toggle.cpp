/*
 * Describes the zoom toggle and its cancel as two command rows, both journaled and enabled by the
 * always check. Only the cancel row sets a shortcut; the toggle's parameter text gives 1200 by 600
 * for the optional width and height.
 */
#include "cmd/modules.h"

namespace velmora::engine::cmd::zoom_toggle {

std::vector<CommandSpec> commands() {
    return {CommandSpec{.id = "view.zoom_toggle",
                        .label = "Zoom Toggle",
                        .params = "{width_px?: 1200, height_px?: 600}",
                        .enabled = enabled::always,
                        .journaled = true},
            CommandSpec{.shortcut = "Alt+Shift+E",
                        .id = "view.zoom_toggle_cancel",
                        .label = "Cancel Zoom Toggle",
                        .params = "{}",
                        .enabled = enabled::always,
                        .journaled = true}};
}

} // namespace velmora::engine::cmd::zoom_toggle
