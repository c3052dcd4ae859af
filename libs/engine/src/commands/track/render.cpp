// The render commands of a track: freezing it, and committing or bouncing it to a new audio track.

#include "commands/track/track_mixer.h"

#include <velmora/engine/render_io.h>
#include <velmora/engine/resolve.h>

#include <utility>

namespace velmora::engine::cmd::track::render {
namespace {

// track.commit and track.bounce: each resolved track rendered into a new
// audio track; tracks with nothing to commit add nothing.
CommandResult commit_tracks(Engine& engine, const json::Value& params) {
    // Errors from either command carry the name track.commit. The ids are collected before
    // rendering starts, so tracks added by the loop are not themselves rendered.
    auto ids = args::tracks(engine, "track.commit", params);
    if (!ids)
        return err(std::move(ids).error());
    json::Value made = json::Value::array();
    for (Id id : *ids) {
        // There are three outcomes: an error, which ends the command; an empty value, when there
        // was nothing to commit; or the value that is put in the reply.
        auto committed = engine::render::commit_track(engine, id);
        if (!committed)
            return err(std::move(committed).error());
        // `*committed` is the optional inside the result and `**committed` is its content, so the
        // test must come first. The reply can thus hold fewer entries than there were targets, or
        // none.
        if (*committed)
            made.push_back(**committed);
    }
    return json::Value{{"tracks", std::move(made)}};
}

// Hands the `frozen` member to the shared set_flag helper, so it works on a flag of the track and
// does not call commit_track.
CommandResult freeze(Engine& engine, const json::Value& params) {
    return set_flag(engine, params, "track.freeze", &model::Track::frozen);
}

} // namespace

// Commit and bounce use the same handler, so a change to commit_tracks affects both. They differ
// only in id, label and shortcut.
std::vector<CommandSpec> commands() {
    return {
        CommandSpec{.id = "track.freeze",
                    .label = "Freeze",
                    .menu = {"Track"},
                    .params = "{tracks?}",
                    .enabled = enabled::has_selection,
                    .handler = freeze,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Alt+Shift+C",
                    .id = "track.commit",
                    .label = "Commit...",
                    .menu = {"Track"},
                    .params = "{tracks?}",
                    .enabled = enabled::has_selection,
                    .handler = commit_tracks,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Cmd+Alt+Shift+B",
                    .id = "track.bounce",
                    .label = "Bounce...",
                    .menu = {"Track"},
                    .params = "{tracks?}",
                    .enabled = enabled::has_selection,
                    .handler = commit_tracks,
                    .keeps = Keeps::undo_and_journal},
    };
}

} // namespace velmora::engine::cmd::track::render
