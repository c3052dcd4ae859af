// Automation: a track's automation mode, and writing, clearing, thinning and
// converting the points of its lanes.

#include "commands/mix/levels.h"
#include "commands/track/track_mixer.h"

#include <velmora/engine/automation_ops.h>
#include <velmora/engine/resolve.h>
#include <velmora/engine/track_ops.h>
#include <velmora/engine/values.h>
#include <velmora/model/arith.h>
#include <velmora/model/input_file.h>
#include <velmora/model/text.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include <fmt/format.h>

namespace velmora::engine::cmd::mix::automation {
namespace {

using model::TrackKind;

// Resolves the tracks and the mode first and only then begins the change, so a refused request
// returns with no change begun. The tracks come as positions in the session's track list and not
// as ids, which is why the write below goes straight to an index where the other commands here go
// through find_track.
CommandResult automation_mode(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "mix.automation_mode";
    auto targets = args::track_positions(engine, id, params);
    if (!targets)
        return err(std::move(targets).error());
    // A missing mode and a text that does not parse both leave this empty, so the one check below
    // answers both with the same error.
    std::optional<model::AutomationMode> mode;
    if (auto text = args::str(params, "mode"))
        mode = model::parse_automation_mode(*text);
    if (!mode)
        return err(EngineError::bad_params(id, "unknown mode"));
    Session& s = engine.begin_change();
    // The positions were taken before begin_change, so they are right only while nothing adds,
    // removes or reorders tracks in between.
    for (std::size_t p : *targets)
        s.tracks.write_now(p).mixer.automation_mode = *mode;
    // The reply carries the stored name of the parsed mode, not the text the caller sent.
    return json::Value{{"mode", std::string(model::automation_mode_stored_name(*mode))}};
}

// The parameter a command names: volume unless `param` is a string.
Result<model::AutoParam, EngineError> automation_param(std::string_view id, const json::Value& params) {
    // Three outcomes are kept apart: an error from args::text is passed on, no text means volume,
    // and a text has to name a known parameter.
    VELMORA_TRY(const auto text, args::text(id, params, "param"));
    if (!text)
        return model::AutoParam::volume();
    // An unknown name is an error and does not fall back to volume, because a misspelt parameter
    // would otherwise write its points into the volume lane.
    if (auto param = model::AutoParam::parse(*text))
        return std::move(*param);
    return err(EngineError::bad_params_msg(
        id, fmt::format("unknown automation param `{}`", model::shown_name(*text))));
}

// Turns `value` into the float the lanes are written with. There is no default, so a request
// without a usable number is refused. No range is applied here; the number goes on to
// automation_ops as given.
Result<float, EngineError> required_value(std::string_view id, const json::Value& params) {
    if (auto value = args::finite(params, "value"))
        return static_cast<float>(*value);
    return err(EngineError::bad_params(id, "`value` required"));
}

// Works out position and value once, then hands the same pair to automation_ops::set_point for
// each target track. The arguments are all resolved before begin_change, so a bad one cannot leave
// some tracks written and others not.
CommandResult set_point(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "automation.set_point";
    VELMORA_TRY(auto targets, args::tracks(engine, id, params));
    VELMORA_TRY(auto param, automation_param(id, params));
    VELMORA_TRY(auto at_given, args::position(engine, id, params, "at"));
    VELMORA_TRY(auto from, args::position(engine, id, params, "from"));
    VELMORA_TRY(auto value, required_value(id, params));
    // Without `at` the point goes to the start of the edit selection. Either source is held at
    // zero or above: -480 would become 0, while 960 stays 960. `from` is not clamped here and may
    // be empty; it is passed on as it was read.
    const Samples at = std::max<Samples>(at_given.value_or(engine.session->edit.selection.start), 0);
    Session& s = engine.begin_change();
    // A target id that finds no track is skipped without an error, and the reply does not tell how
    // many tracks were written.
    for (Id t : targets)
        if (model::Track* track = s.find_track(t))
            automation_ops::set_point(*track, param, at, from, value);
    // This is the position after the clamp, which can differ from the `at` that was sent.
    return json::Value{{"at", at}, {"value", values::f32(value)}};
}

// Passes one value and one range to automation_ops::write_range for each track. `param` goes
// through automation_param, so leaving it out writes volume, unlike in clear_automation, where
// leaving it out means every lane.
CommandResult write_range(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "automation.write_range";
    VELMORA_TRY(auto targets, args::tracks(engine, id, params));
    VELMORA_TRY(auto param, automation_param(id, params));
    VELMORA_TRY(auto range, args::range(engine, id, params));
    VELMORA_TRY(auto value, required_value(id, params));
    Session& s = engine.begin_change();
    for (Id t : targets)
        if (model::Track* track = s.find_track(t))
            automation_ops::write_range(*track, param, range.start, range.end, value);
    return json::Value::object();
}

// Adds up what automation_ops::clear reports for each track, so the reply is one total over the
// targets: counts of 3 and 5 give 8.
CommandResult clear_automation(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "automation.clear";
    VELMORA_TRY(auto targets, args::tracks(engine, id, params));
    std::optional<model::AutoParam> param;
    // Without a `param` every lane is cleared.
    VELMORA_TRY(const auto named, args::text(id, params, "param"));
    // The presence of `param` has to be tested before automation_param is called, since that
    // helper answers a missing one with volume. Calling it at once would turn a request to clear
    // every lane into one that clears volume alone.
    if (named) {
        VELMORA_TRY(auto one, automation_param(id, params));
        param = std::move(one);
    }
    VELMORA_TRY(auto range, args::range(engine, id, params));
    Session& s = engine.begin_change();
    std::size_t removed = 0;
    for (Id t : targets)
        if (model::Track* track = s.find_track(t))
            removed += automation_ops::clear(*track, param, range.start, range.end);
    return json::Value{{"removed", removed}};
}

// Reads the tolerance for thin and thin_all and cannot fail: a missing or non-finite value gives
// 0.1, and a number outside 0 to 100 is brought to the nearer end. So 0.5 stays 0.5, -1 becomes 0
// and 250 becomes 100. The finite test comes first because std::clamp cannot bring a NaN into
// range.
float thin_tolerance(const json::Value& params) {
    const float t = args::finite(params, "tolerance") ? args::f32_or(params, "tolerance", 0.1f) : 0.1f;
    return std::clamp(t, 0.0f, 100.0f);
}

// Only the track list can refuse this command, as thin_tolerance always yields a number. One
// thin_lanes call covers all the targets, and the count it returns is the reply.
CommandResult thin(Engine& engine, const json::Value& params) {
    VELMORA_TRY(auto targets, args::tracks(engine, "automation.thin", params));
    const float tolerance = thin_tolerance(params);
    Session& s = engine.begin_change();
    return json::Value{{"removed", automation_ops::thin_lanes(s, targets, tolerance)}};
}

// Reads no track argument: it gathers the id of each track in the session and gives the list to
// the same thin_lanes call that thin uses, with the tolerance read the same way.
CommandResult thin_all(Engine& engine, const json::Value& params) {
    const float tolerance = thin_tolerance(params);
    Session& s = engine.begin_change();
    std::vector<Id> all;
    // Read through a const view, as this loop writes nothing. The ids are collected first because
    // thin_lanes takes a list of ids along with the session.
    for (const model::Track& t : std::as_const(s).tracks)
        all.push_back(t.id);
    return json::Value{{"removed", automation_ops::thin_lanes(s, all, tolerance)}};
}

// Shared body of write_to_current and write_to_all. `all` decides only which parameters are
// written; resolving the tracks and the range, beginning the change and writing the static values
// over that range are the same for both.
CommandResult write_static(Engine& engine, const json::Value& params, bool all) {
    constexpr std::string_view id = "automation.write_to_current";
    VELMORA_TRY(auto targets, args::tracks(engine, id, params));
    VELMORA_TRY(auto range, args::range(engine, id, params));
    Session& s = engine.begin_change();
    for (Id t : targets) {
        model::Track* track = s.find_track(t);
        if (track == nullptr)
            continue;
        // Built afresh for each track, because both choices depend on it: one asks automation_ops
        // for the track's list of parameters, the other parses the track's own view as a parameter
        // name. A view that names no parameter falls back to volume, so that list holds exactly
        // one entry. Two tracks in one call can therefore get different parameters.
        std::vector<model::AutoParam> list;
        if (all)
            list = automation_ops::write_to_all_params(*track);
        else
            list.push_back(model::AutoParam::parse(track->view).value_or(model::AutoParam::volume()));
        automation_ops::write_static_values(*track, list, range.start, range.end);
    }
    return json::Value::object();
}

CommandResult write_to_current(Engine& engine, const json::Value& params) {
    return write_static(engine, params, false);
}
CommandResult write_to_all(Engine& engine, const json::Value& params) {
    return write_static(engine, params, true);
}

// Shared body of the two clip gain conversions. The conversion is a template argument, so each
// wrapper below is an ordinary handler, and a function used here must take a track, a start and an
// end. The id is passed in so that errors carry the name of the command that was called.
template <void (*Convert)(model::Track&, Samples, Samples)>
CommandResult convert(Engine& engine, const json::Value& params, std::string_view id) {
    VELMORA_TRY(auto targets, args::tracks(engine, id, params));
    VELMORA_TRY(auto range, args::range(engine, id, params));
    Session& s = engine.begin_change();
    for (Id t : targets)
        if (model::Track* track = s.find_track(t))
            Convert(*track, range.start, range.end);
    return json::Value::object();
}

CommandResult volume_to_clip_gain(Engine& engine, const json::Value& params) {
    return convert<automation_ops::volume_to_clip_gain>(engine, params, "automation.volume_to_clip_gain");
}
CommandResult clip_gain_to_volume(Engine& engine, const json::Value& params) {
    return convert<automation_ops::clip_gain_to_volume>(engine, params, "automation.clip_gain_to_volume");
}

CommandResult copy_to_send(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "automation.copy_to_send";
    VELMORA_TRY(auto targets, args::tracks(engine, id, params));
    std::size_t slot = 0;
    const json::Value* send = args::get(params, "send");
    // An absent or null `send` means slot 0. Anything else has to be readable by slot_index, so a
    // mistyped slot is refused and does not quietly land on the first send.
    if (send != nullptr && !send->is_null()) {
        const auto read = args::slot_index(params, "send");
        if (!read)
            return err(EngineError::bad_params(id, "`send` must be 0..9 or a..j"));
        slot = *read;
    }
    Session& s = engine.begin_change();
    // The slot is narrowed to 8 bits for the call; the slots 0 to 9 named in the error above fit
    // in that.
    for (Id t : targets)
        if (model::Track* track = s.find_track(t))
            automation_ops::copy_to_send(*track, static_cast<std::uint8_t>(slot));
    return json::Value::object();
}

} // namespace

// Ties each id to its handler, label and parameter help. The handlers repeat their ids as literals
// for error messages and nothing links the two, so an id has to be changed in both places.
std::vector<CommandSpec> commands() {
    // Designated initializers must follow the order in which CommandSpec declares its fields, so
    // `shortcut` stands before `id`. The `enabled` test suits what the handler works on: thin_all
    // ignores the selection and asks only for tracks, while the static writes and the clip gain
    // conversions ask for an edit selection.
    return {
        CommandSpec{.id = "mix.automation_mode",
                    .label = "Automation Mode",
                    .params = "{tracks?, mode: off|read|touch|latch|touch/latch|write|trim}",
                    .enabled = enabled::has_selection,
                    .handler = automation_mode,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "automation.set_point",
                    .label = "Add Automation Breakpoint",
                    .params = "{track?, param: volume|pan|mute|send_a_level|plugin:a:<id>, at, value, from?}",
                    .enabled = enabled::has_selection,
                    .handler = set_point,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "automation.write_range",
                    .label = "Write Automation",
                    .params = "{track?, param, start?, end?, value}",
                    .enabled = enabled::has_selection,
                    .handler = write_range,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "automation.clear",
                    .label = "Clear Automation",
                    .params = "{track?, param?, start?, end?}",
                    .enabled = enabled::has_selection,
                    .handler = clear_automation,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Cmd+Alt+T",
                    .id = "automation.thin",
                    .label = "Thin",
                    .menu = {"Edit", "Automation"},
                    .params = "{tracks?, tolerance?: 0.1}",
                    .enabled = enabled::has_selection,
                    .handler = thin,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "automation.thin_all",
                    .label = "Thin All",
                    .menu = {"Edit", "Automation"},
                    .params = "{tolerance?: 0.1}",
                    .enabled = enabled::has_tracks,
                    .handler = thin_all,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Cmd+/",
                    .id = "automation.write_to_current",
                    .label = "Write to Current",
                    .menu = {"Edit", "Automation"},
                    .params = "{tracks?}",
                    .enabled = enabled::has_edit_selection,
                    .handler = write_to_current,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Cmd+Alt+/",
                    .id = "automation.write_to_all",
                    .label = "Write to All Enabled",
                    .menu = {"Edit", "Automation"},
                    .params = "{tracks?}",
                    .enabled = enabled::has_edit_selection,
                    .handler = write_to_all,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "automation.volume_to_clip_gain",
                    .label = "Convert Volume Automation to Clip Gain",
                    .menu = {"Edit", "Automation"},
                    .params = "{tracks?}",
                    .enabled = enabled::has_edit_selection,
                    .handler = volume_to_clip_gain,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "automation.clip_gain_to_volume",
                    .label = "Convert Clip Gain to Volume Automation",
                    .menu = {"Edit", "Automation"},
                    .params = "{tracks?}",
                    .enabled = enabled::has_edit_selection,
                    .handler = clip_gain_to_volume,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Cmd+Alt+H",
                    .id = "automation.copy_to_send",
                    .label = "Copy to Send...",
                    .menu = {"Edit", "Automation"},
                    .params = "{tracks?, send: slot}",
                    .enabled = enabled::has_selection,
                    .handler = copy_to_send,
                    .keeps = Keeps::undo_and_journal},
    };
}

} // namespace velmora::engine::cmd::mix::automation
