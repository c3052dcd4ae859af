// Automation over a range: cut, copied, cleared and pasted on its own, trimmed
// and glided to the current values, and coalesced with clip gain.

#include "commands/edit/edit_state.h"

#include "automation_ops/range_edits.h"
#include "clip_ops/clip_gain.h"

#include <velmora/engine/resolve.h>
#include <velmora/model/arith.h>
#include <velmora/model/input_file.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace velmora::engine::cmd::edit::automation {
namespace {

using editing::LaneFilter;

// Shared body of the cut and copy commands. It fills a local board from the unedited session,
// removes the points only when `cut` is set, and installs the board last, so an early error return
// leaves the engine's clipboard as it was.
CommandResult automation_to_clipboard(Engine& engine, const json::Value& params, LaneFilter filter, bool cut,
                                      std::string_view id) {
    VELMORA_TRY(const auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const auto range, args::range(engine, id, params));
    // Refuses a zero-length or reversed range before any change begins; everything below can rely
    // on a positive length.
    if (range.end <= range.start)
        return err(EngineError::bad_params(id, "the selection is empty"));
    const Session& view = *engine.session;
    Clipboard board;
    board.length = arith::sat_sub(range.end, range.start);
    // Distance from the position snap_back gives for the start up to the start itself. If
    // snap_back returns 48000 for a start of 50000, the offset is 2000.
    board.grid_offset = arith::sat_sub(
        range.start, view.edit.grid.snap_back(range.start, view.sample_rate, view.tempo, view.frame_rate));
    board.automation_only = true;
    std::size_t lanes = 0;
    for (Id track : tracks) {
        // Adds an empty clip list for each track so that `clips` and `automation` keep the same
        // number of entries, and index i means the same track in both.
        board.clips.emplace_back();
        board.automation.push_back(automation_ops::copy_lanes(view, track, range, filter));
        lanes += board.automation.back().size();
    }
    // Removal starts after the lanes of all tracks have been read, so it can't thin out what is
    // being copied. A plain copy never calls begin_change, which is why the copy commands below
    // are listed with Keeps::journal.
    if (cut) {
        Session& s = engine.begin_change();
        for (Id track : tracks)
            editing::remove_automation(s, track, range.start, range.end, filter);
    }
    // Taken before the board is moved away, because the result still has to report it.
    const Samples length = board.length;
    engine.clipboard = std::move(board);
    return json::Value{{"lanes", lanes}, {"length", length}};
}

// The wrappers that follow pick the lanes and the cut flag, and pass their own command id so that
// parameter errors name the command the user ran.
CommandResult cut_all_automation(Engine& engine, const json::Value& params) {
    return automation_to_clipboard(engine, params, editing::LaneFilter::All, true, "edit.cut_all_automation");
}

// Shared body of the clear commands, which report parameter errors under one id. It leaves the
// clipboard alone and, unlike the cut, hands an empty range on to remove_automation instead of
// refusing it. The result counts points, where cut and copy count lanes.
CommandResult clear_automation(Engine& engine, const json::Value& params, editing::LaneFilter filter) {
    constexpr std::string_view id = "edit.clear_automation";
    VELMORA_TRY(auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const Range range, args::range(engine, id, params));
    Session& s = engine.begin_change();
    std::size_t removed = 0;
    for (Id track : tracks)
        removed += editing::remove_automation(s, track, range.start, range.end, filter);
    return json::Value{{"points_removed", removed}};
}

CommandResult clear_all_automation(Engine& engine, const json::Value& params) {
    return clear_automation(engine, params, editing::LaneFilter::All);
}

CommandResult clear_pan_automation(Engine& engine, const json::Value& params) {
    return clear_automation(engine, params, editing::LaneFilter::Pan);
}

CommandResult clear_plugin_automation(Engine& engine, const json::Value& params) {
    return clear_automation(engine, params, editing::LaneFilter::Plugin);
}

CommandResult cut_pan_automation(Engine& engine, const json::Value& params) {
    return automation_to_clipboard(engine, params, LaneFilter::Pan, true, "edit.cut_pan_automation");
}

CommandResult cut_plugin_automation(Engine& engine, const json::Value& params) {
    return automation_to_clipboard(engine, params, LaneFilter::Plugin, true, "edit.cut_plugin_automation");
}

CommandResult copy_all_automation(Engine& engine, const json::Value& params) {
    return automation_to_clipboard(engine, params, LaneFilter::All, false, "edit.copy_all_automation");
}

CommandResult copy_pan_automation(Engine& engine, const json::Value& params) {
    return automation_to_clipboard(engine, params, LaneFilter::Pan, false, "edit.copy_pan_automation");
}

CommandResult copy_plugin_automation(Engine& engine, const json::Value& params) {
    return automation_to_clipboard(engine, params, LaneFilter::Plugin, false, "edit.copy_plugin_automation");
}

// Pastes the clipboard's lanes into one lane per target track. The position, the parameter name
// and the clipboard are all checked before begin_change, so a refused paste starts no change.
CommandResult paste_to_current_automation(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.paste_to_current_automation";
    VELMORA_TRY(const auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const auto at, args::position(engine, id, params, "at"));
    // `at` wins over the start of the edit selection, and either is held at zero or later: an `at`
    // of -500 pastes at 0.
    const Samples position = std::max<Samples>(at ? *at : engine.session->edit.selection.start, 0);
    std::optional<model::AutoParam> named;
    VELMORA_TRY(const auto given, args::text(id, params, "param"));
    // A name that doesn't parse is an error and does not fall back to the lane in view, so a
    // misspelt `param` can't send points into the wrong lane.
    if (given) {
        named = model::AutoParam::parse(*given);
        if (!named)
            return err(EngineError::bad_params(
                id, fmt::format("unknown automation param `{}`", model::shown_name(*given))));
    }
    VELMORA_CHECK(nothing_copied(id, enabled::has_clipboard_automation(engine)));
    // Takes its own copy of the lists, so the loop doesn't depend on the engine's clipboard while
    // the session is being edited.
    const auto lists = engine.clipboard.automation;
    const Samples length = engine.clipboard.length;
    Session& s = engine.begin_change();
    std::size_t points = 0;
    // Lists are dealt out in turn when there are more tracks than lists: with two lists and three
    // tracks the indices are 0, 1, 0. The empty() test keeps the modulo from dividing by zero.
    for (std::size_t i = 0; i < tracks.size() && !lists.empty(); ++i) {
        // The const lookup comes first, and the mutable one is used once the track is known to
        // exist. A missing track is skipped but still uses up its index, so the tracks after it
        // keep their lists.
        const model::Track* view = std::as_const(s).find_track(tracks[i]);
        if (view == nullptr)
            continue;
        // The target is chosen in this order: the named parameter for all tracks, then the lane
        // each track is showing, then volume when the track's view names no automation parameter.
        // Without `param`, two tracks can therefore receive the points in different lanes.
        const model::AutoParam target =
            named ? *named : model::AutoParam::parse(view->view).value_or(model::AutoParam::volume());
        points += automation_ops::paste_into_lane(*s.find_track(tracks[i]), target, lists[i % lists.size()],
                                                  position, length);
    }
    return json::Value{{"points", points}};
}

// Shared body of the trim and glide commands. `glide` selects a ramp over a plain offset,
// `pan_only` limits the work to pan, and `id` names the command in errors. The lane counts of the
// tracks are added up for the result.
CommandResult trim_glide_automation(Engine& engine, const json::Value& params, bool glide, bool pan_only,
                                    std::string_view id) {
    VELMORA_TRY(const auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const auto range, args::range(engine, id, params));
    // A ramp or an offset needs some length to act on, so an empty range is refused before the
    // change begins.
    if (range.end <= range.start)
        return err(EngineError::bad_params(id, "the selection is empty"));
    Session& s = engine.begin_change();
    std::size_t lanes = 0;
    // Tracks that no longer resolve are passed over without an error. The const lookup does the
    // test; the mutable one is taken only for a track that will be edited.
    for (Id track : tracks)
        if (std::as_const(s).find_track(track) != nullptr)
            lanes += automation_ops::trim_glide(*s.find_track(track), range, glide, pan_only);
    return json::Value{{"lanes", lanes}};
}

// The two flags are `glide`, then `pan_only`; being neighbouring bools, they can be swapped
// without the compiler noticing.
CommandResult automation_trim_to_all(Engine& engine, const json::Value& params) {
    return trim_glide_automation(engine, params, false, false, "edit.automation_trim_to_all");
}

CommandResult automation_glide_to_all(Engine& engine, const json::Value& params) {
    return trim_glide_automation(engine, params, true, false, "edit.automation_glide_to_all");
}

// The one command that sets `pan_only`; trimming has no pan-only counterpart here.
CommandResult automation_glide_pan(Engine& engine, const json::Value& params) {
    return trim_glide_automation(engine, params, true, true, "edit.automation_glide_pan");
}

// Shared body of both coalesce commands. No range is read, so `start` and `end` have no effect and
// each track is handled as a whole. `to_volume` gives the direction: true folds clip gain into the
// volume curve, false folds the curve into clip gain.
CommandResult coalesce(Engine& engine, const json::Value& params, bool to_volume, std::string_view id) {
    VELMORA_TRY(const auto tracks, args::tracks(engine, id, params));
    Session& s = engine.begin_change();
    std::size_t clips = 0;
    for (Id track : tracks) {
        // An id without a track is skipped, which also makes the dereference below valid.
        if (std::as_const(s).find_track(track) == nullptr)
            continue;
        model::Track& t = *s.find_track(track);
        clips +=
            to_volume ? clip_ops::coalesce_clip_gain_to_volume(t) : clip_ops::coalesce_volume_to_clip_gain(t);
    }
    return json::Value{{"clips", clips}};
}

// False means away from volume, so the flag reads opposite to the first word after "coalesce" in
// this name.
CommandResult automation_coalesce_volume_to_clip_gain(Engine& engine, const json::Value& params) {
    return coalesce(engine, params, false, "edit.automation_coalesce_volume_to_clip_gain");
}

CommandResult automation_coalesce_clip_gain_to_volume(Engine& engine, const json::Value& params) {
    return coalesce(engine, params, true, "edit.automation_coalesce_clip_gain_to_volume");
}

} // namespace

// Builds the table that ties ids, menus and handlers together. Commands that edit the session keep
// undo and journal entries; the copies, which touch just the clipboard, keep a journal entry
// alone.
std::vector<CommandSpec> commands() {
    // Builds the two-level menu path. The views point at string literals, which outlive this
    // function, so they stay valid in the returned specs.
    auto under = [](std::string_view submenu) { return std::vector<std::string_view>{"Edit", submenu}; };
    constexpr std::string_view range_params = "{tracks?, start?, end?}";
    // The ids are repeated as literals in the handlers for error texts, so renaming a command
    // means changing both places. Designated initializers must also follow the member order of
    // CommandSpec.
    return {
        CommandSpec{.id = "edit.cut_all_automation",
                    .label = "All Automation",
                    .menu = under("Cut Special"),
                    .params = range_params,
                    .enabled = enabled::has_edit_selection,
                    .handler = cut_all_automation,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "edit.clear_all_automation",
                    .label = "All Automation",
                    .menu = under("Clear Special"),
                    .params = "{}",
                    .enabled = enabled::has_edit_selection,
                    .handler = clear_all_automation,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "edit.clear_pan_automation",
                    .label = "Pan Automation",
                    .menu = under("Clear Special"),
                    .params = "{}",
                    .enabled = enabled::has_edit_selection,
                    .handler = clear_pan_automation,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "edit.clear_plugin_automation",
                    .label = "Plugin Automation",
                    .menu = under("Clear Special"),
                    .params = "{}",
                    .enabled = enabled::has_edit_selection,
                    .handler = clear_plugin_automation,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "edit.cut_pan_automation",
                    .label = "Pan Automation",
                    .menu = under("Cut Special"),
                    .params = "{tracks?, start?, end?} — cuts pan automation only to the clipboard",
                    .enabled = enabled::has_edit_selection,
                    .handler = cut_pan_automation,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "edit.cut_plugin_automation",
                    .label = "Plugin Automation",
                    .menu = under("Cut Special"),
                    .params = "{tracks?, start?, end?} — cuts plug-in automation only",
                    .enabled = enabled::has_edit_selection,
                    .handler = cut_plugin_automation,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "edit.copy_all_automation",
                    .label = "All Automation",
                    .menu = under("Copy Special"),
                    .params = "{tracks?, start?, end?} — copies automation only (no clips)",
                    .enabled = enabled::has_edit_selection,
                    .handler = copy_all_automation,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "edit.copy_pan_automation",
                    .label = "Pan Automation",
                    .menu = under("Copy Special"),
                    .params = range_params,
                    .enabled = enabled::has_edit_selection,
                    .handler = copy_pan_automation,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "edit.copy_plugin_automation",
                    .label = "Plugin Automation",
                    .menu = under("Copy Special"),
                    .params = range_params,
                    .enabled = enabled::has_edit_selection,
                    .handler = copy_plugin_automation,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "edit.paste_to_current_automation",
                    .label = "To Current Automation Type",
                    .menu = under("Paste Special"),
                    .params = "{tracks?, at?, param?} — pastes copied automation into the shown lane (track "
                              "view) or `param`, rescaled to its range",
                    .enabled = enabled::has_clipboard_automation,
                    .handler = paste_to_current_automation,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "edit.automation_coalesce_volume_to_clip_gain",
                    .label = "Coalesce Volume Automation to Clip Gain",
                    .menu = under("Automation"),
                    .params =
                        "{tracks?} — folds the whole volume curve into clip gain; the fader goes to 0 dB",
                    .enabled = enabled::has_selection,
                    .handler = automation_coalesce_volume_to_clip_gain,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "edit.automation_coalesce_clip_gain_to_volume",
                    .label = "Coalesce Clip Gain to Volume Automation",
                    .menu = under("Automation"),
                    .params = "{tracks?} — folds all clip gain into volume automation",
                    .enabled = enabled::has_selection,
                    .handler = automation_coalesce_clip_gain_to_volume,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "edit.automation_trim_to_all",
                    .label = "Trim to All Enabled",
                    .menu = under("Automation"),
                    .params =
                        "{tracks?, start?, end?} — offsets every enabled lane in the selection so it starts "
                        "at the current control value",
                    .enabled = enabled::has_edit_selection,
                    .handler = automation_trim_to_all,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "edit.automation_glide_to_all",
                    .label = "Glide to All Enabled",
                    .menu = under("Automation"),
                    .params =
                        "{tracks?, start?, end?} — ramps every enabled lane from its value at the start to "
                        "the current value at the end",
                    .enabled = enabled::has_edit_selection,
                    .handler = automation_glide_to_all,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "edit.automation_glide_pan",
                    .label = "Glide Pan Only",
                    .menu = under("Automation"),
                    .params = range_params,
                    .enabled = enabled::has_edit_selection,
                    .handler = automation_glide_pan,
                    .keeps = Keeps::undo_and_journal},
    };
}

} // namespace velmora::engine::cmd::edit::automation
