// track.inspect: the full report of one track, its clips, mixer and automation.

#include "commands/modules.h"

#include <velmora/engine/inspect.h>
#include <velmora/engine/resolve.h>

namespace velmora::engine::cmd::track::inspect {

namespace {

CommandResult track_inspect(Engine& engine, const json::Value& params) {
    auto id = args::required_track(engine, "track.inspect", params);
    if (!id.ok())
        return err(std::move(id).error());
    const model::Track* t = engine.session->find_track(*id);
    if (t == nullptr) // the resolver only hands out ids of existing tracks
        return err(EngineError::bad_params("track.inspect", "no such track"));
    return velmora::engine::inspect::describe_track(engine, *t, velmora::engine::inspect::Detail::Full);
}

} // namespace

std::vector<CommandSpec> commands() {
    return {
        CommandSpec{.id = "track.inspect",
                    .label = "Inspect Track",
                    .params = "{track}",
                    .enabled = enabled::has_tracks,
                    .handler = track_inspect,
                    .keeps = Keeps::nothing},
    };
}

} // namespace velmora::engine::cmd::track::inspect
