// The trim automation commands of a track: writing it over a range, clearing it and folding it into the
// volume automation.

#include "commands/track/track_mixer.h"

#include <velmora/engine/automation_ops.h>
#include <velmora/engine/resolve.h>
#include <velmora/engine/track_ops.h>
#include <velmora/engine/values.h>

#include <algorithm>
#include <utility>

namespace velmora::engine::cmd::track::trim {
namespace {

// The reply counts the targets for which remove_trim_lanes returned true. A target that find_track
// does not know is passed over without an error, so the count can be smaller than the number of
// tracks asked for, down to 0.
CommandResult clear_trim_automation(Engine& engine, const json::Value& params) {
    VELMORA_TRY(auto targets, args::tracks(engine, "track.clear_trim_automation", params));
    // The change is opened only once the targets have resolved, because VELMORA_TRY returns early
    // on an error and a bad request must leave the session as it was.
    Session& s = engine.begin_change();
    std::size_t shortened = 0;
    for (Id t : targets)
        if (model::Track* track = s.find_track(t);
            track != nullptr && automation_ops::remove_trim_lanes(*track))
            ++shortened;
    return json::Value{{"tracks", shortened}};
}

CommandResult trim_automation_write(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "track.trim_automation_write";
    VELMORA_TRY(auto targets, args::tracks(engine, id, params));
    VELMORA_TRY(auto range, args::range(engine, id, params));
    // An empty range (start 500, end 500) and a reversed one (start 500, end 400) are both refused
    // here, so write_range gets a range of at least one sample.
    if (range.end <= range.start)
        return err(EngineError::bad_params(id, "the selection is empty"));
    const auto db = args::finite(params, "db");
    if (!db)
        return err(EngineError::bad_params(id, "`db` required"));
    // Levels out of range are pulled in rather than refused: 30 becomes 24 and -200 becomes -144.
    // The reply gives this clamped value, so a caller can see what was really written.
    const float value = static_cast<float>(std::clamp(*db, -144.0, 24.0));
    Session& s = engine.begin_change();
    for (Id t : targets)
        if (model::Track* track = s.find_track(t))
            track->lane_mut(automation_ops::trim_param()).write_range(range.start, range.end, value, 0.0f);
    return json::Value{{"db", values::f32(value)}};
}

// Works track by track in a fixed order: look for a trim lane, copy it, fold the copy into the
// volume, then remove the trim.
CommandResult coalesce_trim(Engine& engine, const json::Value& params) {
    VELMORA_TRY(auto targets, args::tracks(engine, "track.coalesce_trim", params));
    Session& s = engine.begin_change();
    std::size_t folded = 0;
    for (Id t : targets) {
        // The lookup goes through a const session first, so the mutable find_track below is called
        // only for tracks that do have a trim lane to change.
        const model::Track* read = std::as_const(s).find_track(t);
        if (read == nullptr)
            continue;
        const model::AutomationLane* trim = model::find_lane(read->automation, automation_ops::trim_param());
        if (trim == nullptr)
            continue;
        // A copy, not a reference: `trim` points into the automation of the same track that
        // coalesce_into_volume is about to change.
        const model::AutomationLane source = *trim;
        model::Track& track = *s.find_track(t);
        // A lane without points has nothing to add to the volume. It is still removed below, but
        // the track is left out of the reply's count.
        if (!source.points.empty()) {
            track_ops::coalesce_into_volume(track, source, 0.0f);
            ++folded;
        }
        // Must come after the fold. A trim lane left in place would stand beside a volume that
        // already includes it, and a second run would add it again.
        automation_ops::remove_trim_lanes(track);
    }
    return json::Value{{"tracks", folded}};
}

} // namespace

// Each id is also written out in its handler, which passes it to the argument helpers and errors,
// so a renamed command needs both places changed.
std::vector<CommandSpec> commands() {
    return {
        CommandSpec{.id = "track.clear_trim_automation",
                    .label = "Clear Trim Automation",
                    .menu = {"Track"},
                    .params = "{tracks?}",
                    .enabled = enabled::has_selection,
                    .handler = clear_trim_automation,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.trim_automation_write",
                    .label = "Write Trim Automation",
                    .params = "{tracks?, start?, end?, db} — writes a relative volume trim (dB) over a range",
                    .enabled = enabled::has_selection,
                    .handler = trim_automation_write,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.coalesce_trim",
                    .label = "Coalesce Trim Automation",
                    .menu = {"Track"},
                    .params = "{tracks?} — adds trim automation into volume automation and removes the trim",
                    .enabled = enabled::has_selection,
                    .handler = coalesce_trim,
                    .keeps = Keeps::undo_and_journal},
    };
}

} // namespace velmora::engine::cmd::track::trim
