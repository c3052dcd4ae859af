/*
 * Refuses clearing and auto-renaming clips; both handlers ignore their arguments and change
 * nothing.
 */
#include "cmd/pending/pending.h"

namespace velmora::engine::cmd::more_util {

CommandResult clear_clips(Engine&, const json::Value&) {
    return not_built("clip.clear");
}

CommandResult auto_rename_clips(Engine&, const json::Value&) {
    return not_built("clip.auto_rename");
}

} // namespace velmora::engine::cmd::more_util
