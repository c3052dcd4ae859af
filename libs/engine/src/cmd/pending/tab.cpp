/*
 * Refuses the tab command, leaving the session as it was.
 */
#include "cmd/pending/pending.h"

namespace velmora::engine::cmd::tab {

CommandResult tab(Engine&, const json::Value&) {
    return not_built("edit.tab");
}

} // namespace velmora::engine::cmd::tab
