// clip.inspect: the report of one clip, found by its id on any track.

#include "commands/modules.h"

#include <velmora/engine/inspect.h>
#include <velmora/engine/resolve.h>

namespace velmora::engine::cmd::clip::inspect {

namespace {

// Takes the clip from the `clip` parameter alone and does not fall back to the selection. A
// missing id and an id without a clip give different errors.
CommandResult clip_inspect(Engine& engine, const json::Value& params) {
    const std::optional<Id> clip = args::id_at(params, "clip");
    if (!clip)
        return err(EngineError::bad_params("clip.inspect", "`clip` id required"));
    auto report = velmora::engine::inspect::clip_report(engine, *clip);
    if (!report)
        return err(EngineError::bad_params("clip.inspect", "no such clip"));
    return std::move(*report);
}

} // namespace

std::vector<CommandSpec> commands() {
    // The handler begins no change, so the row keeps neither undo nor journal, and it is enabled
    // without a selection.
    return {
        CommandSpec{.id = "clip.inspect",
                    .label = "Inspect Clip",
                    .params = "{clip}",
                    .enabled = enabled::always,
                    .handler = clip_inspect,
                    .keeps = Keeps::nothing},
    };
}

} // namespace velmora::engine::cmd::clip::inspect
