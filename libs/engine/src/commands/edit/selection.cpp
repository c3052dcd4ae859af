// The edit selection: setting and clearing it, matching it to the timeline,
// moving, scaling and extending it, its marker lanes, and playing it.

#include "commands/edit/edit_state.h"

#include <velmora/engine/resolve.h>
#include <velmora/engine/view_state.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace velmora::engine::cmd::edit::selection {
namespace {

// Starts from an array value, so an empty list of ids is sent as [] and callers can treat the
// reply as a list in every case.
json::Value id_array(const std::vector<Id>& ids) {
    json::Value out = json::Value::array();
    for (Id id : ids)
        out.push_back(id);
    return out;
}

// Works in three steps: read the parameters into a request, let editing::selected work out the
// whole next edit state, then store that state if it differs. The reply describes the state that
// resulted, which need not equal what was asked for.
CommandResult select(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.select";
    editing::SelectRequest request;
    // request.tracks is filled only when one of the keys is present. Otherwise it keeps its
    // default, so that a call that sets just a range can be told from one that names tracks.
    if (has_key(params, "tracks") || has_key(params, "track")) {
        VELMORA_TRY(auto tracks, args::track_list(engine, id, params));
        request.tracks = std::move(tracks);
    }
    // Every parameter is read before the session is touched, so an error in a later one, such as
    // sources, leaves the selection as it was.
    VELMORA_TRY(request.start, args::position(engine, id, params, "start"));
    VELMORA_TRY(request.end, args::position(engine, id, params, "end"));
    VELMORA_TRY(request.clips, args::clip_list(engine, id, params));
    VELMORA_TRY(request.sources, args::id_list(id, params, "sources"));
    // Edit groups are honoured unless the caller sends exact: true.
    request.exact = args::flag(params, "exact").value_or(false);

    // Worked out as a separate value, with engine.session still unchanged, so the old and new
    // states can be compared.
    model::EditState next = editing::selected(*engine.session, request);
    // begin_change is called only when something differs; sending the same selection twice starts
    // one change, not two.
    if (!(next == engine.session->edit))
        engine.begin_change().edit = std::move(next);
    // Read from engine.session after the assignment, so the reply fits both paths: the new state
    // when it was stored, the existing one when nothing changed.
    const model::EditState& now = engine.session->edit;
    return json::Value{{"clips", id_array(now.selected_clips)},
                       {"selection", range_to_value(now.selection)},
                       {"sources", id_array(now.selected_sources)},
                       {"tracks", id_array(now.selected_tracks)}};
}

// Selects the tracks that are not hidden and the range up to the session's end. Selected clips and
// sources are not touched.
CommandResult select_all(Engine& engine, const json::Value&) {
    Session& s = engine.begin_change();
    std::vector<Id> tracks;
    // The const view makes this a read-only pass over the tracks, although s itself can be
    // written.
    for (const model::Track& t : std::as_const(s).tracks)
        if (!t.hidden)
            tracks.push_back(t.id);
    const Samples end = s.end_position();
    s.edit.selected_tracks = tracks;
    // Zero is always one edge of the range, and min and max keep start at or below end even if the
    // end is negative: 96000 gives 0 to 96000, -4800 gives -4800 to 0, and an end of 0 gives an
    // empty range at 0.
    s.edit.selection = {std::min<Samples>(0, end), std::max<Samples>(0, end)};
    return json::Value{{"end", end}, {"tracks", tracks.size()}};
}

// Clears the three selection lists and collapses the range. The timeline selection, mode and tool
// stay as they are.
CommandResult select_none(Engine& engine, const json::Value&) {
    auto& edit = engine.begin_change().edit;
    edit.selected_tracks.clear();
    edit.selected_clips.clear();
    edit.selected_sources.clear();
    // Keeps the start as the cursor position: 1000 to 5000 becomes 1000 to 1000. Later pastes
    // without a position fall back on this start.
    edit.selection.end = edit.selection.start;
    return json::Value::object();
}

// A one-time copy of the range; changing the edit selection afterwards does not carry over to the
// timeline by this command.
CommandResult selection_to_timeline(Engine& engine, const json::Value&) {
    auto& edit = engine.begin_change().edit;
    edit.timeline_selection = edit.selection;
    return json::Value::object();
}

// The reverse copy. Only the range is replaced, so the selected tracks stay.
CommandResult timeline_to_selection(Engine& engine, const json::Value&) {
    auto& edit = engine.begin_change().edit;
    edit.selection = edit.timeline_selection;
    return json::Value::object();
}

// Direction is a template argument, so each instance has the plain two-parameter shape a
// CommandSpec handler takes. The table uses -1 for left and 1 for right, and the step itself comes
// from editing::moved_selection.
template <int Direction> CommandResult move_selection(Engine& engine, const json::Value&) {
    Session& s = engine.begin_change();
    s.edit.selection = editing::moved_selection(s.edit.selection, Direction);
    return selection_reply(s);
}

// Takes the factor as a third parameter, so it cannot be a handler itself; the two commands below
// wrap it. The range is replaced by the scaled one and sent back in the reply.
CommandResult scale_selection(Engine& engine, double factor) {
    Session& s = engine.begin_change();
    s.edit.selection = editing::scaled_selection(s.edit.selection, factor);
    return selection_reply(s);
}

// A factor of 0.5 asks for half the length.
CommandResult halve_selection(Engine& engine, const json::Value&) {
    return scale_selection(engine, 0.5);
}

// A factor of 2.0 asks for twice the length.
CommandResult double_selection(Engine& engine, const json::Value&) {
    return scale_selection(engine, 2.0);
}

// Changes which tracks are selected and leaves the range alone. As in move_selection, the
// direction is fixed at compile time: -1 is up and 1 is down.
template <int Direction> CommandResult extend_selection(Engine& engine, const json::Value&) {
    Session& s = engine.begin_change();
    // The new list is worked out from the whole session and the current list, then replaces it,
    // and the reply shows the result.
    s.edit.selected_tracks = editing::extended_selection(s, s.edit.selected_tracks, Direction);
    return json::Value{{"tracks", id_array(s.edit.selected_tracks)}};
}

// Drops the first entry of selected_tracks, so the command relies on that list running from top to
// bottom, the order in which select_all fills it from the session's tracks.
CommandResult remove_selection_top(Engine& engine, const json::Value&) {
    auto& tracks = engine.begin_change().edit.selected_tracks;
    // Erasing begin() of an empty vector is undefined, and the command is enabled whenever there
    // are tracks, even with none selected.
    if (!tracks.empty())
        tracks.erase(tracks.begin());
    return json::Value::object();
}

// Drops the last entry: with 3, 5, 8 selected, this leaves 3, 5, while remove_selection_top would
// leave 5, 8.
CommandResult remove_selection_bottom(Engine& engine, const json::Value&) {
    auto& tracks = engine.begin_change().edit.selected_tracks;
    // pop_back on an empty vector is undefined, so an empty selection is left as it is.
    if (!tracks.empty())
        tracks.pop_back();
    return json::Value::object();
}

// Shared body of the four marker lane commands: up picks the direction, extend chooses between
// moving the band of lanes and growing it.
CommandResult marker_lane_select(Engine& engine, bool up, bool extend) {
    Session& s = engine.begin_change();
    // The band must be stepped first, since the markers in the reply are looked up in the band
    // that results. A band from lane 2 to lane 3 is sent as "lanes": [2, 3].
    const auto band = editing::step_marker_band(s.edit, up, extend);
    return json::Value{{"lanes", {band.first, band.second}}, {"markers", editing::markers_in_band(s, band)}};
}

// Moves the band without extending it, so extend is false.
CommandResult marker_lane_move_up(Engine& engine, const json::Value&) {
    return marker_lane_select(engine, true, false);
}

// Same as marker_lane_move_up with the direction reversed.
CommandResult marker_lane_move_down(Engine& engine, const json::Value&) {
    return marker_lane_select(engine, false, false);
}

// Keeps the lanes already selected and adds the one above.
CommandResult marker_lane_extend_up(Engine& engine, const json::Value&) {
    return marker_lane_select(engine, true, true);
}

// The downward form of marker_lane_extend_up.
CommandResult marker_lane_extend_down(Engine& engine, const json::Value&) {
    return marker_lane_select(engine, false, true);
}

// The true argument asks for the upward direction: the parent folder of each selected member, with
// its members. The result goes out under "tracks".
CommandResult extend_up_to_members(Engine& engine, const json::Value&) {
    return json::Value{{"tracks", editing::extend_to_members(engine.begin_change(), true)}};
}

// The false argument asks for the downward direction, from selected folder tracks to their
// members.
CommandResult extend_down_to_members(Engine& engine, const json::Value&) {
    return json::Value{{"tracks", editing::extend_to_members(engine.begin_change(), false)}};
}

// Sends transport requests and never calls begin_change, so playing leaves the session's
// selections as they are.
CommandResult play_timeline(Engine& engine, const json::Value&) {
    const model::EditState& edit = engine.session->edit;
    // The timeline selection wins when it has a length; otherwise the edit selection is used. With
    // the timeline at 48000 to 48000 and the edit selection at 1000 to 5000, playback is asked for
    // from 1000 and the reply gives 1000 and 5000.
    const model::Range range = edit.timeline_selection.start < edit.timeline_selection.end
                                   ? edit.timeline_selection
                                   : edit.selection;
    // Locate has to be requested before Play, or playback would be asked for while the position is
    // still the old one. The requests carry the start only; the end goes into the reply.
    velmora::engine::transport::request(engine.state(), TransportRequestKind::Locate, range.start);
    velmora::engine::transport::request(engine.state(), TransportRequestKind::Play);
    return json::Value{{"start", range.start}, {"end", range.end}};
}

} // namespace

// Directional handlers appear as template instances, where the sign must agree with the label: -1
// for left and up, 1 for right and down. Commands that need tracks or a selection are gated by
// their enabled rule, while the handlers still cope with empty lists.
std::vector<CommandSpec> commands() {
    const std::vector<std::string_view> edit = {"Edit"};
    auto under = [](std::string_view submenu) { return std::vector<std::string_view>{"Edit", submenu}; };
    return {
        CommandSpec{.shortcut = "Cmd+A",
                    .id = "edit.select_all",
                    .label = "Select All",
                    .menu = edit,
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = select_all,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "edit.select",
                    .label = "Set Edit Selection",
                    .params =
                        "{tracks?: [id|name], start?, end?, clips?: [id], sources?: [id] (Clip List files), "
                        "exact?: bool (ignore edit groups)}",
                    .enabled = enabled::always,
                    .handler = select,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "edit.select_none",
                    .label = "Deselect All",
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = select_none,
                    .keeps = Keeps::journal},
        CommandSpec{.shortcut = "Alt+Shift+5",
                    .id = "edit.selection_to_timeline",
                    .label = "Change Timeline to Match Edit",
                    .menu = under("Selection"),
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = selection_to_timeline,
                    .keeps = Keeps::journal},
        CommandSpec{.shortcut = "Alt+Shift+6",
                    .id = "edit.timeline_to_selection",
                    .label = "Change Edit to Match Timeline",
                    .menu = under("Selection"),
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = timeline_to_selection,
                    .keeps = Keeps::journal},
        CommandSpec{.shortcut = "Cmd+Alt+L",
                    .id = "edit.move_selection_left",
                    .label = "Move Edit Left",
                    .menu = under("Selection"),
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = move_selection<-1>,
                    .keeps = Keeps::journal},
        CommandSpec{.shortcut = "Cmd+Alt+'",
                    .id = "edit.move_selection_right",
                    .label = "Move Edit Right",
                    .menu = under("Selection"),
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = move_selection<1>,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "edit.halve_selection",
                    .label = "Halve Edit",
                    .menu = under("Selection"),
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = halve_selection,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "edit.double_selection",
                    .label = "Double Edit",
                    .menu = under("Selection"),
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = double_selection,
                    .keeps = Keeps::journal},
        CommandSpec{.shortcut = "Ctrl+Shift+P",
                    .id = "edit.extend_selection_up",
                    .label = "Extend Edit Up",
                    .menu = under("Selection"),
                    .params = "{}",
                    .enabled = enabled::has_tracks,
                    .handler = extend_selection<-1>,
                    .keeps = Keeps::journal},
        CommandSpec{.shortcut = "Ctrl+Shift+;",
                    .id = "edit.extend_selection_down",
                    .label = "Extend Edit Down",
                    .menu = under("Selection"),
                    .params = "{}",
                    .enabled = enabled::has_tracks,
                    .handler = extend_selection<1>,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "edit.remove_selection_top",
                    .label = "Remove Edit from Top",
                    .menu = under("Selection"),
                    .params = "{}",
                    .enabled = enabled::has_tracks,
                    .handler = remove_selection_top,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "edit.remove_selection_bottom",
                    .label = "Remove Edit from Bottom",
                    .menu = under("Selection"),
                    .params = "{}",
                    .enabled = enabled::has_tracks,
                    .handler = remove_selection_bottom,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "edit.play_timeline",
                    .label = "Play Timeline",
                    .menu = under("Selection"),
                    .params = "{} — plays the timeline selection",
                    .enabled = enabled::always,
                    .handler = play_timeline,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "edit.extend_up_to_members",
                    .label = "Extend Edit Up to Members",
                    .menu = under("Selection"),
                    .params = "{} — adds the parent folder of each selected member and its members",
                    .enabled = enabled::has_selection,
                    .handler = extend_up_to_members,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "edit.extend_down_to_members",
                    .label = "Extend Edit Down to Members",
                    .menu = under("Selection"),
                    .params = "{} — adds the members of selected folder tracks (recursively)",
                    .enabled = enabled::has_selection,
                    .handler = extend_down_to_members,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "edit.marker_lane_move_up",
                    .label = "Move Edit Selection To Marker Lane Above",
                    .menu = under("Selection"),
                    .params = "{} — the selection's marker ruler lane (1..5) moves up",
                    .enabled = enabled::always,
                    .handler = marker_lane_move_up,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "edit.marker_lane_move_down",
                    .label = "Move Edit Selection To Marker Lane Below",
                    .menu = under("Selection"),
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = marker_lane_move_down,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "edit.marker_lane_extend_up",
                    .label = "Extend Edit Selection To Marker Lane Above",
                    .menu = under("Selection"),
                    .params = "{} — adds the marker ruler lane above to the selection",
                    .enabled = enabled::always,
                    .handler = marker_lane_extend_up,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "edit.marker_lane_extend_down",
                    .label = "Extend Edit Selection To Marker Lane Below",
                    .menu = under("Selection"),
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = marker_lane_extend_down,
                    .keeps = Keeps::journal},
    };
}

} // namespace velmora::engine::cmd::edit::selection
