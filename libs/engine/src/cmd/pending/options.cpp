/*
 * Supplies an empty options command list and refuses both the zoom toggle and its cancel, each
 * under its own id.
 */
#include "cmd/pending/pending.h"

namespace velmora::engine::cmd::options {

std::vector<CommandSpec> commands() {
    return {};
}

CommandResult view_zoom_toggle(Engine&, const json::Value&) {
    return not_built("view.zoom_toggle");
}

CommandResult view_zoom_toggle_cancel(Engine&, const json::Value&) {
    return not_built("view.zoom_toggle_cancel");
}

} // namespace velmora::engine::cmd::options
