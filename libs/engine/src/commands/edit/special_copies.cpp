// Further edit commands: automation and clip-gain special copies, clip-effect
// copies and pastes, merge pastes, selection movers, clip spacing, copies to
// other playlists, fitting a clip to the timeline selection and automation
// coalescing, trimming and gliding.

#include "commands/modules.h"

#include "editing/arrange.h"
#include "automation_ops/range_edits.h"
#include "clip_ops/clip_gain.h"
#include "editing/clipboard_parts.h"
#include "editing/merge_midi.h"
#include "special_edits/playlists.h"
#include "special_edits/selection.h"

#include <velmora/engine/clip_ops.h>
#include <velmora/engine/editing.h>
#include <velmora/engine/resolve.h>
#include <velmora/engine/view_state.h>
#include <velmora/model/arith.h>
#include <velmora/model/input_file.h>

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace velmora::engine::cmd::edit_more {

using engine::editing::LaneFilter;

namespace {

// ---------------------------------------------------------------- automation to the clipboard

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

// ---------------------------------------------------------------- clip gain

} // namespace

CommandResult copy_clip_gain(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.copy_clip_gain";
    VELMORA_TRY(const auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const auto range, args::range(engine, id, params));
    if (range.end <= range.start)
        return err(EngineError::bad_params(id, "the selection is empty"));
    Clipboard board;
    std::size_t points = 0;
    for (Id track : tracks) {
        board.clip_gain.push_back(special_edits::copy_track_gain(*engine.session, track, range));
        points += board.clip_gain.back().size();
    }
    board.length = arith::sat_sub(range.end, range.start);
    engine.clipboard = std::move(board);
    return json::Value{{"length", arith::sat_sub(range.end, range.start)}, {"points", points}};
}

Result<void, EngineError> nothing_copied(std::string_view id, std::optional<std::string> empty) {
    if (empty)
        return err(EngineError::bad_params_msg(id, std::move(*empty)));
    return {};
}

namespace {

CommandResult paste_clip_gain(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.paste_clip_gain";
    VELMORA_TRY(const auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const auto at, args::position(engine, id, params, "at"));
    VELMORA_CHECK(nothing_copied(id, enabled::has_clipboard_clip_gain(engine)));
    const Samples position = at ? *at : engine.session->edit.selection.start;
    const auto lists = engine.clipboard.clip_gain;
    const Samples length = engine.clipboard.length;
    const std::size_t count =
        special_edits::paste_clip_gain(engine.begin_change(), tracks, lists, position, length);
    return json::Value{{"clips", count}};
}

// ---------------------------------------------------------------- clip effects

CommandResult copy_clear_clip_effects(Engine& engine, const json::Value& params, bool copy, bool clear,
                                      std::string_view id) {
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, id, params));
    if (ids.empty())
        return err(EngineError::bad_params(id, "select a clip"));
    if (copy) {
        special_edits::EffectSettings settings =
            special_edits::clip_effect_settings(*engine.session, ids.front());
        if (settings.empty())
            return err(EngineError::bad_params(id, "the clip has no clip effects"));
        Clipboard board;
        board.clip_effects = std::move(settings);
        engine.clipboard = std::move(board);
    }
    std::size_t removed = 0;
    if (clear) {
        Session& s = engine.begin_change();
        for (Id clip : ids)
            removed += special_edits::clear_clip_effects(s, clip);
    }
    return json::Value{
        {"clips", ids.size()}, {"copied", engine.clipboard.clip_effects.size()}, {"removed", removed}};
}

CommandResult copy_clip_effects(Engine& engine, const json::Value& params) {
    return copy_clear_clip_effects(engine, params, true, false, "edit.copy_clip_effects");
}
CommandResult cut_clip_effects(Engine& engine, const json::Value& params) {
    return copy_clear_clip_effects(engine, params, true, true, "edit.cut_clip_effects");
}
CommandResult clear_clip_effects(Engine& engine, const json::Value& params) {
    return copy_clear_clip_effects(engine, params, false, true, "edit.clear_clip_effects");
}

CommandResult paste_clip_effects(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.paste_clip_effects";
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, id, params));
    if (ids.empty())
        return err(EngineError::bad_params(id, "select a clip"));
    // Pasting no settings would clear the clip effects of every clip named.
    VELMORA_CHECK(nothing_copied(id, enabled::has_clipboard_clip_effects(engine)));
    const special_edits::EffectSettings settings = engine.clipboard.clip_effects;
    Session& s = engine.begin_change();
    for (Id clip : ids)
        special_edits::set_clip_effects(s, clip, settings);
    return json::Value{{"clips", ids.size()}};
}

// ---------------------------------------------------------------- merge MIDI

CommandResult paste_merge_midi(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.paste_merge_midi";
    VELMORA_TRY(const auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const auto at, args::position(engine, id, params, "at"));
    VELMORA_CHECK(nothing_copied(id, enabled::has_clipboard(engine)));
    const Samples position = std::max<Samples>(at ? *at : engine.session->edit.selection.start, 0);
    VELMORA_TRY(Clipboard board, engine.clipboard_clone());
    VELMORA_TRY(const auto count,
                special_edits::paste_merge_midi(engine.begin_change(), id, tracks, board.clips, position));
    engine.clipboard = std::move(board);
    return json::Value{{"merged", count.merged}, {"placed", count.placed}};
}

// ---------------------------------------------------------------- paste to the current automation type

CommandResult paste_to_current_automation(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.paste_to_current_automation";
    VELMORA_TRY(const auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const auto at, args::position(engine, id, params, "at"));
    const Samples position = std::max<Samples>(at ? *at : engine.session->edit.selection.start, 0);
    std::optional<model::AutoParam> named;
    VELMORA_TRY(const auto given, args::text(id, params, "param"));
    if (given) {
        named = model::AutoParam::parse(*given);
        if (!named)
            return err(EngineError::bad_params(
                id, fmt::format("unknown automation param `{}`", model::shown_name(*given))));
    }
    VELMORA_CHECK(nothing_copied(id, enabled::has_clipboard_automation(engine)));
    const auto lists = engine.clipboard.automation;
    const Samples length = engine.clipboard.length;
    Session& s = engine.begin_change();
    std::size_t points = 0;
    for (std::size_t i = 0; i < tracks.size() && !lists.empty(); ++i) {
        const model::Track* view = std::as_const(s).find_track(tracks[i]);
        if (view == nullptr)
            continue;
        const model::AutoParam target =
            named ? *named : model::AutoParam::parse(view->view).value_or(model::AutoParam::volume());
        points += special_edits::paste_into_lane(*s.find_track(tracks[i]), target, lists[i % lists.size()],
                                                 position, length);
    }
    return json::Value{{"points", points}};
}

// ---------------------------------------------------------------- markers

CommandResult paste_merge_markers(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.paste_merge_markers";
    if (engine.clipboard.markers.empty())
        return err(
            EngineError::bad_params(id, "no markers on the clipboard (copy a range that contains markers)"));
    VELMORA_TRY(const auto at, args::position(engine, id, params, "at"));
    const Samples position = std::max<Samples>(at ? *at : engine.session->edit.selection.start, 0);
    const std::vector<model::MemoryLocation> markers = engine.clipboard.markers;
    VELMORA_TRY(const std::size_t added,
                special_edits::merge_markers(engine.begin_change(), id, markers, position));
    return json::Value{{"added", added}};
}

// ---------------------------------------------------------------- duplicate, space and snap

CommandResult duplicate_extend(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.duplicate_extend";
    VELMORA_TRY(const auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const auto range, args::range(engine, id, params));
    if (range.end <= range.start)
        return err(EngineError::bad_params(id, "the selection is empty"));
    const bool automation = engine.session->edit.automation_follows_edit;
    const bool insert = engine.session->edit.edit_mode == model::EditMode::Shuffle;
    Session& s = engine.begin_change();
    VELMORA_TRY(const std::size_t placed,
                special_edits::duplicate_after(s, id, tracks, range, insert, automation));
    return json::Value{{"clips", placed}, {"selection", range_to_value(s.edit.selection)}};
}

CommandResult space_clips(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.space_clips";
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, id, params));
    VELMORA_TRY(const auto gap, args::position(engine, id, params, "gap"));
    bool start_to_start = false;
    if (const json::Value* mode = args::get(params, "mode"); mode != nullptr && mode->is_string()) {
        const std::string text = mode->get<std::string>();
        if (text == "start_to_start")
            start_to_start = true;
        else if (text != "end_to_start")
            return err(
                EngineError::bad_params(id, fmt::format("unknown mode `{}`", model::shown_name(text))));
    }
    if (ids.size() < 2)
        return err(EngineError::bad_params(id, "select two or more clips"));
    const Samples spacing = gap.value_or(0);
    VELMORA_TRY(const std::size_t placed,
                special_edits::space_clips(engine.begin_change(), id, ids, spacing, start_to_start));
    return json::Value{{"clips", placed}, {"gap", spacing}};
}

CommandResult snap(Engine& engine, const json::Value& params, bool next, std::string_view id) {
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, id, params));
    VELMORA_TRY(const std::size_t moved,
                special_edits::snap_to_neighbour(engine.begin_change(), id, ids, next));
    return json::Value{{"moved", moved}};
}
CommandResult snap_next(Engine& engine, const json::Value& params) {
    return snap(engine, params, true, "edit.snap_next");
}
CommandResult snap_previous(Engine& engine, const json::Value& params) {
    return snap(engine, params, false, "edit.snap_previous");
}

// ---------------------------------------------------------------- other playlists

using special_edits::PlaylistDestination;

CommandResult selection_to_playlist(Engine& engine, const json::Value& params,
                                    PlaylistDestination destination, bool move, std::string_view id) {
    VELMORA_TRY(const auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const auto range, args::range(engine, id, params));
    if (range.end <= range.start)
        return err(EngineError::bad_params(id, "the selection is empty"));
    const bool close_gap = engine.session->edit.edit_mode == model::EditMode::Shuffle;
    VELMORA_TRY(const auto done, special_edits::selection_to_playlist(engine.begin_change(), id, tracks,
                                                                      range, destination, move, close_gap));
    json::Value list = json::Value::array();
    for (const auto& [track, playlist] : done)
        list.push_back(json::Value{{"playlist", playlist}, {"track", track}});
    return json::Value{{"tracks", std::move(list)}};
}

CommandResult copy_to_target_playlist(Engine& engine, const json::Value& params) {
    return selection_to_playlist(engine, params, PlaylistDestination::Target, false,
                                 "edit.copy_to_target_playlist");
}
CommandResult copy_to_duplicate_playlist(Engine& engine, const json::Value& params) {
    return selection_to_playlist(engine, params, PlaylistDestination::Duplicate, false,
                                 "edit.copy_to_duplicate_playlist");
}
CommandResult move_to_target_playlist(Engine& engine, const json::Value& params) {
    return selection_to_playlist(engine, params, PlaylistDestination::Target, true,
                                 "edit.move_to_target_playlist");
}
CommandResult move_to_new_playlist(Engine& engine, const json::Value& params) {
    return selection_to_playlist(engine, params, PlaylistDestination::New, true, "edit.move_to_new_playlist");
}
CommandResult move_to_duplicate_playlist(Engine& engine, const json::Value& params) {
    return selection_to_playlist(engine, params, PlaylistDestination::Duplicate, true,
                                 "edit.move_to_duplicate_playlist");
}

// ---------------------------------------------------------------- selection lanes, members and play

CommandResult marker_lane_select(Engine& engine, bool up, bool extend) {
    Session& s = engine.begin_change();
    const auto band = special_edits::step_marker_band(s.edit, up, extend);
    return json::Value{{"lanes", {band.first, band.second}},
                       {"markers", special_edits::markers_in_band(s, band)}};
}
CommandResult marker_lane_move_up(Engine& engine, const json::Value&) {
    return marker_lane_select(engine, true, false);
}
CommandResult marker_lane_move_down(Engine& engine, const json::Value&) {
    return marker_lane_select(engine, false, false);
}
CommandResult marker_lane_extend_up(Engine& engine, const json::Value&) {
    return marker_lane_select(engine, true, true);
}
CommandResult marker_lane_extend_down(Engine& engine, const json::Value&) {
    return marker_lane_select(engine, false, true);
}

CommandResult extend_up_to_members(Engine& engine, const json::Value&) {
    return json::Value{{"tracks", special_edits::extend_to_members(engine.begin_change(), true)}};
}
CommandResult extend_down_to_members(Engine& engine, const json::Value&) {
    return json::Value{{"tracks", special_edits::extend_to_members(engine.begin_change(), false)}};
}

CommandResult play_timeline(Engine& engine, const json::Value&) {
    const model::EditState& edit = engine.session->edit;
    const model::Range range = edit.timeline_selection.start < edit.timeline_selection.end
                                   ? edit.timeline_selection
                                   : edit.selection;
    engine::transport::request(engine.state(), TransportRequestKind::Locate, range.start);
    engine::transport::request(engine.state(), TransportRequestKind::Play);
    return json::Value{{"start", range.start}, {"end", range.end}};
}

// ---------------------------------------------------------------- automation trim and glide

CommandResult trim_glide_automation(Engine& engine, const json::Value& params, bool glide, bool pan_only,
                                    std::string_view id) {
    VELMORA_TRY(const auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const auto range, args::range(engine, id, params));
    if (range.end <= range.start)
        return err(EngineError::bad_params(id, "the selection is empty"));
    Session& s = engine.begin_change();
    std::size_t lanes = 0;
    for (Id track : tracks)
        if (std::as_const(s).find_track(track) != nullptr)
            lanes += special_edits::trim_glide(*s.find_track(track), range, glide, pan_only);
    return json::Value{{"lanes", lanes}};
}
CommandResult automation_trim_to_all(Engine& engine, const json::Value& params) {
    return trim_glide_automation(engine, params, false, false, "edit.automation_trim_to_all");
}
CommandResult automation_glide_to_all(Engine& engine, const json::Value& params) {
    return trim_glide_automation(engine, params, true, false, "edit.automation_glide_to_all");
}
CommandResult automation_glide_pan(Engine& engine, const json::Value& params) {
    return trim_glide_automation(engine, params, true, true, "edit.automation_glide_pan");
}

// ---------------------------------------------------------------- volume and clip gain coalescing

CommandResult coalesce(Engine& engine, const json::Value& params, bool to_volume, std::string_view id) {
    VELMORA_TRY(const auto tracks, args::tracks(engine, id, params));
    Session& s = engine.begin_change();
    std::size_t clips = 0;
    for (Id track : tracks) {
        if (std::as_const(s).find_track(track) == nullptr)
            continue;
        model::Track& t = *s.find_track(track);
        clips += to_volume ? special_edits::coalesce_clip_gain_to_volume(t)
                           : special_edits::coalesce_volume_to_clip_gain(t);
    }
    return json::Value{{"clips", clips}};
}
CommandResult automation_coalesce_volume_to_clip_gain(Engine& engine, const json::Value& params) {
    return coalesce(engine, params, false, "edit.automation_coalesce_volume_to_clip_gain");
}
CommandResult automation_coalesce_clip_gain_to_volume(Engine& engine, const json::Value& params) {
    return coalesce(engine, params, true, "edit.automation_coalesce_clip_gain_to_volume");
}

// ---------------------------------------------------------------- fitting to the timeline selection

CommandResult tce_to_timeline(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.tce_to_timeline";
    VELMORA_TRY(const auto start, args::position(engine, id, params, "start"));
    VELMORA_TRY(const auto end, args::position(engine, id, params, "end"));
    model::Range range = engine.session->edit.timeline_selection;
    if (start && end)
        range = model::Range{std::min(*start, *end), std::max(*start, *end)};
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, id, params));
    VELMORA_TRY(const auto fitted, clip_ops::fit_to_range(engine.begin_change(), id, ids, range));
    return json::Value{{"clip", fitted.clip}, {"ratio", fitted.ratio}, {"source", fitted.source}};
}

} // namespace

CommandResult automation_to_clipboard(Engine& engine, const json::Value& params, LaneFilter filter, bool cut,
                                      std::string_view id) {
    VELMORA_TRY(const auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const auto range, args::range(engine, id, params));
    if (range.end <= range.start)
        return err(EngineError::bad_params(id, "the selection is empty"));
    const Session& view = *engine.session;
    Clipboard board;
    board.length = arith::sat_sub(range.end, range.start);
    board.grid_offset = arith::sat_sub(
        range.start, view.edit.grid.snap_back(range.start, view.sample_rate, view.tempo, view.frame_rate));
    board.automation_only = true;
    std::size_t lanes = 0;
    for (Id track : tracks) {
        board.clips.emplace_back();
        board.automation.push_back(special_edits::copy_lanes(view, track, range, filter));
        lanes += board.automation.back().size();
    }
    if (cut) {
        Session& s = engine.begin_change();
        for (Id track : tracks)
            engine::editing::remove_automation(s, track, range.start, range.end, filter);
    }
    const Samples length = board.length;
    engine.clipboard = std::move(board);
    return json::Value{{"lanes", lanes}, {"length", length}};
}

std::vector<CommandSpec> commands() {
    auto under = [](std::string_view submenu) { return std::vector<std::string_view>{"Edit", submenu}; };
    const std::vector<std::string_view> edit = {"Edit"};
    constexpr std::string_view range_params = "{tracks?, start?, end?}";
    return {
        // Automation to the clipboard
        CommandSpec{.id = "edit.cut_pan_automation",
                    .label = "Pan Automation",
                    .menu = under("Cut Special"),
                    .params = "{tracks?, start?, end?} — cuts pan automation only to the clipboard",
                    .enabled = enabled::has_edit_selection,
                    .handler = cut_pan_automation,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "edit.cut_plugin_automation",
                    .label = "Plugin Automation",
                    .menu = under("Cut Special"),
                    .params = "{tracks?, start?, end?} — cuts plug-in automation only",
                    .enabled = enabled::has_edit_selection,
                    .handler = cut_plugin_automation,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "edit.copy_all_automation",
                    .label = "All Automation",
                    .menu = under("Copy Special"),
                    .params = "{tracks?, start?, end?} — copies automation only (no clips)",
                    .enabled = enabled::has_edit_selection,
                    .handler = copy_all_automation,
                    .journaled = true},
        CommandSpec{.id = "edit.copy_pan_automation",
                    .label = "Pan Automation",
                    .menu = under("Copy Special"),
                    .params = range_params,
                    .enabled = enabled::has_edit_selection,
                    .handler = copy_pan_automation,
                    .journaled = true},
        CommandSpec{.id = "edit.copy_plugin_automation",
                    .label = "Plugin Automation",
                    .menu = under("Copy Special"),
                    .params = range_params,
                    .enabled = enabled::has_edit_selection,
                    .handler = copy_plugin_automation,
                    .journaled = true},
        // Clip gain
        CommandSpec{.id = "edit.copy_clip_gain",
                    .label = "Clip Gain",
                    .menu = under("Copy Special"),
                    .params = "{tracks?, start?, end?} — copies the clip gain curve under the selection",
                    .enabled = enabled::has_edit_selection,
                    .handler = copy_clip_gain,
                    .journaled = true},
        CommandSpec{.id = "edit.paste_clip_gain",
                    .label = "Paste Clip Gain",
                    .params = "{tracks?, at?} — pastes copied clip gain onto the clips under the paste range",
                    .enabled = enabled::has_clipboard_clip_gain,
                    .handler = paste_clip_gain,
                    .journaled = true,
                    .undoable = true},
        // Clip effects
        CommandSpec{.id = "edit.copy_clip_effects",
                    .label = "Clip Effects",
                    .menu = under("Copy Special"),
                    .params = "{clips?} — copies the first clip's clip-effect settings",
                    .enabled = enabled::has_selection,
                    .handler = copy_clip_effects,
                    .journaled = true},
        CommandSpec{.id = "edit.cut_clip_effects",
                    .label = "Clip Effects",
                    .menu = under("Cut Special"),
                    .params = "{clips?} — copies then removes clip-effect settings",
                    .enabled = enabled::has_selection,
                    .handler = cut_clip_effects,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "edit.clear_clip_effects",
                    .label = "Clip Effects",
                    .menu = under("Clear Special"),
                    .params = "{clips?} — removes clip-effect settings (and bypass)",
                    .enabled = enabled::has_selection,
                    .handler = clear_clip_effects,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "edit.paste_clip_effects",
                    .label = "Paste Clip Effects",
                    .params = "{clips?}",
                    .enabled = enabled::has_clipboard_clip_effects,
                    .handler = paste_clip_effects,
                    .journaled = true,
                    .undoable = true},
        // Merge pastes
        CommandSpec{.id = "edit.paste_merge_midi",
                    .label = "Merge MIDI",
                    .menu = under("Paste Special"),
                    .params = "{tracks?, at?} — merges copied MIDI notes into existing MIDI clips instead of "
                              "replacing them",
                    .enabled = enabled::has_clipboard,
                    .handler = paste_merge_midi,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "edit.paste_merge_markers",
                    .label = "Merge Markers",
                    .menu = under("Paste Special"),
                    .params = "{at?} — adds the copied markers at the insertion point, skipping any that "
                              "already exist there",
                    .enabled = enabled::has_clipboard_markers,
                    .handler = paste_merge_markers,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "edit.paste_to_current_automation",
                    .label = "To Current Automation Type",
                    .menu = under("Paste Special"),
                    .params = "{tracks?, at?, param?} — pastes copied automation into the shown lane (track "
                              "view) or `param`, rescaled to its range",
                    .enabled = enabled::has_clipboard_automation,
                    .handler = paste_to_current_automation,
                    .journaled = true,
                    .undoable = true},
        // Selection
        CommandSpec{.id = "edit.play_timeline",
                    .label = "Play Timeline",
                    .menu = under("Selection"),
                    .params = "{} — plays the timeline selection",
                    .enabled = enabled::always,
                    .handler = play_timeline,
                    .journaled = true},
        CommandSpec{.id = "edit.duplicate_extend",
                    .label = "Duplicate and Extend Edit",
                    .menu = under("Selection"),
                    .params = "{tracks?, start?, end?} — duplicates the selection and extends the selection "
                              "over the copy",
                    .enabled = enabled::has_edit_selection,
                    .handler = duplicate_extend,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "edit.extend_up_to_members",
                    .label = "Extend Edit Up to Members",
                    .menu = under("Selection"),
                    .params = "{} — adds the parent folder of each selected member and its members",
                    .enabled = enabled::has_selection,
                    .handler = extend_up_to_members,
                    .journaled = true},
        CommandSpec{.id = "edit.extend_down_to_members",
                    .label = "Extend Edit Down to Members",
                    .menu = under("Selection"),
                    .params = "{} — adds the members of selected folder tracks (recursively)",
                    .enabled = enabled::has_selection,
                    .handler = extend_down_to_members,
                    .journaled = true},
        CommandSpec{.id = "edit.marker_lane_move_up",
                    .label = "Move Edit Selection To Marker Lane Above",
                    .menu = under("Selection"),
                    .params = "{} — the selection's marker ruler lane (1..5) moves up",
                    .enabled = enabled::always,
                    .handler = marker_lane_move_up,
                    .journaled = true},
        CommandSpec{.id = "edit.marker_lane_move_down",
                    .label = "Move Edit Selection To Marker Lane Below",
                    .menu = under("Selection"),
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = marker_lane_move_down,
                    .journaled = true},
        CommandSpec{.id = "edit.marker_lane_extend_up",
                    .label = "Extend Edit Selection To Marker Lane Above",
                    .menu = under("Selection"),
                    .params = "{} — adds the marker ruler lane above to the selection",
                    .enabled = enabled::always,
                    .handler = marker_lane_extend_up,
                    .journaled = true},
        CommandSpec{.id = "edit.marker_lane_extend_down",
                    .label = "Extend Edit Selection To Marker Lane Below",
                    .menu = under("Selection"),
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = marker_lane_extend_down,
                    .journaled = true},
        // Spacing and snapping
        CommandSpec{.id = "edit.space_clips",
                    .label = "Space Clips…",
                    .menu = edit,
                    .params =
                        "{clips?, gap?: samples|{seconds} (default 0), mode?: end_to_start|start_to_start}",
                    .enabled = enabled::has_selection,
                    .handler = space_clips,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "edit.snap_next",
                    .label = "Next",
                    .menu = under("Snap to"),
                    .params = "{clips?} — moves each clip so its end meets the start of the next clip",
                    .enabled = enabled::has_selection,
                    .handler = snap_next,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "edit.snap_previous",
                    .label = "Previous",
                    .menu = under("Snap to"),
                    .params = "{clips?} — moves each clip so its start meets the end of the previous clip",
                    .enabled = enabled::has_selection,
                    .handler = snap_previous,
                    .journaled = true,
                    .undoable = true},
        // Other playlists
        CommandSpec{.shortcut = "Alt+Shift+Up",
                    .id = "edit.copy_to_target_playlist",
                    .label = "Target Playlist",
                    .menu = under("Copy Selection to..."),
                    .params =
                        "{tracks?, start?, end?} — copies the selection into each track's target playlist",
                    .enabled = enabled::has_edit_selection,
                    .handler = copy_to_target_playlist,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "edit.copy_to_duplicate_playlist",
                    .label = "Duplicate of Main Playlist",
                    .menu = under("Copy Selection to..."),
                    .params = range_params,
                    .enabled = enabled::has_edit_selection,
                    .handler = copy_to_duplicate_playlist,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Alt+Shift+T",
                    .id = "edit.move_to_target_playlist",
                    .label = "Target Playlist",
                    .menu = under("Move Selection to..."),
                    .params =
                        "{tracks?, start?, end?} — copies to the target playlist and clears it from the main",
                    .enabled = enabled::has_edit_selection,
                    .handler = move_to_target_playlist,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Alt+Shift+N",
                    .id = "edit.move_to_new_playlist",
                    .label = "New Playlist",
                    .menu = under("Move Selection to..."),
                    .params = range_params,
                    .enabled = enabled::has_edit_selection,
                    .handler = move_to_new_playlist,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "edit.move_to_duplicate_playlist",
                    .label = "Duplicate of Main Playlist",
                    .menu = under("Move Selection to..."),
                    .params = range_params,
                    .enabled = enabled::has_edit_selection,
                    .handler = move_to_duplicate_playlist,
                    .journaled = true,
                    .undoable = true},
        // Fitting a clip to the timeline selection
        CommandSpec{.id = "edit.tce_to_timeline",
                    .label = "TCE Edit to Timeline Selection",
                    .menu = edit,
                    .params =
                        "{clip?, start?, end?} — time-stretches the clip to fill the timeline selection "
                        "(pitch preserved)",
                    .enabled = enabled::has_selection,
                    .handler = tce_to_timeline,
                    .journaled = true,
                    .undoable = true},
        // Automation coalescing, trim and glide
        CommandSpec{.id = "edit.automation_coalesce_volume_to_clip_gain",
                    .label = "Coalesce Volume Automation to Clip Gain",
                    .menu = under("Automation"),
                    .params =
                        "{tracks?} — folds the whole volume curve into clip gain; the fader goes to 0 dB",
                    .enabled = enabled::has_selection,
                    .handler = automation_coalesce_volume_to_clip_gain,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "edit.automation_coalesce_clip_gain_to_volume",
                    .label = "Coalesce Clip Gain to Volume Automation",
                    .menu = under("Automation"),
                    .params = "{tracks?} — folds all clip gain into volume automation",
                    .enabled = enabled::has_selection,
                    .handler = automation_coalesce_clip_gain_to_volume,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "edit.automation_trim_to_all",
                    .label = "Trim to All Enabled",
                    .menu = under("Automation"),
                    .params =
                        "{tracks?, start?, end?} — offsets every enabled lane in the selection so it starts "
                        "at the current control value",
                    .enabled = enabled::has_edit_selection,
                    .handler = automation_trim_to_all,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "edit.automation_glide_to_all",
                    .label = "Glide to All Enabled",
                    .menu = under("Automation"),
                    .params =
                        "{tracks?, start?, end?} — ramps every enabled lane from its value at the start to "
                        "the current value at the end",
                    .enabled = enabled::has_edit_selection,
                    .handler = automation_glide_to_all,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "edit.automation_glide_pan",
                    .label = "Glide Pan Only",
                    .menu = under("Automation"),
                    .params = range_params,
                    .enabled = enabled::has_edit_selection,
                    .handler = automation_glide_pan,
                    .journaled = true,
                    .undoable = true},
    };
}

} // namespace velmora::engine::cmd::edit_more
