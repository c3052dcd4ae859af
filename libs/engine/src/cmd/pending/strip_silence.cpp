/*
 * Refuses the strip silence preview instead of returning an empty result.
 */
#include "cmd/pending/pending.h"

namespace velmora::engine::cmd::strip_silence {

CommandResult preview(Engine&, const json::Value&) {
    return not_built("edit.strip_silence_preview");
}

} // namespace velmora::engine::cmd::strip_silence
