// The window and display commands: a table of the edit window's views, the extra rulers, the marker, clip,
// waveform, send and transport displays, and the listing of the flags that are on.

#include "commands/modules.h"

#include <velmora/engine/resolve.h>
#include <velmora/engine/ruler.h>
#include <velmora/model/counter.h>

#include <algorithm>
#include <array>
#include <span>
#include <utility>

namespace velmora::engine::cmd::view::displays {
namespace {

using Names = std::span<const std::string_view>;

// What a row does.
enum class Effect : std::uint8_t {
    Toggle,          // one flag, set by a boolean `value` or flipped
    Exclusive,       // one flag on, the rest of its group off
    AllOn,           // a list of flags on
    AllOff,          // a list of flags off
    Ruler,           // one extra ruler, set by a boolean `visible` or flipped
    RulerAllMarkers, // the five marker rulers together
    RulerAll,        // every ruler
    RulerMinimal,    // the main counter's ruler and the markers
    List,            // the flags that are on, and the rulers
};

// Rows are written as positional aggregates, so the field order is part of the table's format. A
// row that needs only `group` still has to pass {} for `name`, as "view.edit_all" does. The views
// and spans own nothing; they point at literals and at the arrays below, which last for the whole
// program.
struct Row {
    std::string_view id;
    std::string_view label;
    // Menu path from the outermost menu inwards, without the row's own label. It is empty for
    // "view.flags", which therefore has no menu path.
    Names menu;
    // Descriptive text that is passed on to the CommandSpec. Nothing here parses it; the real
    // parameters are read in the functions below, so text and code must be changed together.
    std::string_view params;
    Effect effect;
    // A flag name for Toggle and Exclusive, a ruler name for Ruler, and empty for the other
    // effects. It is separate from `id`: the command "view.edit_comments" works on the flag
    // "edit_view.comments".
    std::string_view name = {}; // the flag or ruler
    Names group = {};           // for Exclusive, AllOn and AllOff
};

// Shared by the rows made with toggle(), whose parameter is `value`; the ruler rows read `visible`
// instead.
constexpr std::string_view T = "{value?: bool} (toggles when omitted)";
constexpr std::string_view kVisible = "{visible?: bool}";

// The menu paths have to be named arrays at namespace scope because each Row keeps only a span
// over one of them. For example, this path with the label "Comments" gives View > Edit Window
// Views > Comments.
constexpr std::array<std::string_view, 2> kEditViews = {"View", "Edit Window Views"};
constexpr std::array<std::string_view, 2> kRulers = {"View", "Rulers"};
constexpr std::array<std::string_view, 3> kTempo = {"View", "Rulers", "Tempo"};
constexpr std::array<std::string_view, 3> kKeySignature = {"View", "Rulers", "Key Signature"};
constexpr std::array<std::string_view, 2> kMarkerDisplays = {"View", "Marker Displays"};
constexpr std::array<std::string_view, 2> kOtherDisplays = {"View", "Other Displays"};
// The only path with four levels; it holds the single "Clip Effects" row.
constexpr std::array<std::string_view, 4> kMidiEditor = {"View", "Other Displays", "Lower Dock",
                                                         "MIDI Editor"};
constexpr std::array<std::string_view, 2> kClip = {"View", "Clip"};
constexpr std::array<std::string_view, 2> kWaveforms = {"View", "Waveforms"};
constexpr std::array<std::string_view, 2> kAutomation = {"View", "Automation"};
constexpr std::array<std::string_view, 2> kExpandedSends = {"View", "Expanded Sends"};
constexpr std::array<std::string_view, 1> kView = {"View"};
constexpr std::array<std::string_view, 2> kTransport = {"View", "Transport"};

// The flags that "view.edit_all" turns on and "view.edit_minimal" turns off. Thirteen of them have
// their toggle under Edit Window Views, while "edit_view.track_number" has its toggle directly
// under View. A new optional column needs an entry here as well as a toggle row, or All and
// Minimal will pass it by.
constexpr std::array<std::string_view, 14> kEditColumns = {
    "edit_view.comments",      "edit_view.mic_preamps",
    "edit_view.instruments",   "edit_view.inserts_ae",
    "edit_view.inserts_fj",    "edit_view.sends_ae",
    "edit_view.sends_fj",      "edit_view.io",
    "edit_view.object",        "edit_view.realtime_properties",
    "edit_view.track_color",   "edit_view.marker_controls",
    "edit_view.pinned_tracks", "edit_view.track_number",
};
// One choice out of four. "No Time" is a flag of its own, so picking it turns that flag on and the
// other three off instead of leaving the group with nothing set.
constexpr std::array<std::string_view, 4> kClipTime = {"view.clip.time.current", "view.clip.time.original",
                                                       "view.clip.time.user", "view.clip.time.none"};
// Peak and Power exclude each other. Rectified, outlines and overlapped crossfades are plain
// toggles outside this group, so they combine with either style.
constexpr std::array<std::string_view, 2> kWaveformStyle = {"waveform.peak", "waveform.power"};
// Used by the All and None rows of Expanded Sends. The names must match those in the ten single
// send toggles, or the group rows and the single rows would act on different flags.
constexpr std::array<std::string_view, 10> kExpandedSendFlags = {
    "expanded_send.a", "expanded_send.b", "expanded_send.c", "expanded_send.d", "expanded_send.e",
    "expanded_send.f", "expanded_send.g", "expanded_send.h", "expanded_send.i", "expanded_send.j",
};
// The first marker ruler carries no number. It has no row of its own in this table, unlike the
// other four, and is reached through the group rows.
constexpr std::array<std::string_view, 5> kMarkerRulers = {"markers", "markers2", "markers3", "markers4",
                                                           "markers5"};
// The full list that RulerAll writes into the session, in this order. It contains the five marker
// rulers too, so a ruler added to kMarkerRulers belongs here as well.
constexpr std::array<std::string_view, 15> kEveryRuler = {
    "bars_beats", "min_secs", "timecode", "timecode2", "feet_frames", "samples",  "tempo",    "meter",
    "key",        "chords",   "markers",  "markers2",  "markers3",    "markers4", "markers5",
};

// Fills in the parameter text and effect that plain flag rows share. Being constexpr, this helper
// and the two after it let the whole table be built at compile time.
constexpr Row toggle(std::string_view id, std::string_view label, Names menu, std::string_view flag) {
    return {id, label, menu, T, Effect::Toggle, flag};
}
// Takes no parameter, because choosing the entry again should leave it on and not flip it. `group`
// lists the whole set, including `flag` itself.
constexpr Row exclusive(std::string_view id, std::string_view label, Names menu, std::string_view flag,
                        Names group) {
    return {id, label, menu, "{}", Effect::Exclusive, flag, group};
}
// For rulers that sit directly in the Rulers menu. The tempo editor and key signature staff rows
// use toggle() instead, since they are stored as flags and not in the ruler list.
constexpr Row ruler(std::string_view id, std::string_view label, std::string_view name) {
    return {id, label, kRulers, kVisible, Effect::Ruler, name};
}

// The rows in catalogue order.
constexpr std::array<Row, 80> kRows = {{
    toggle("view.edit_comments", "Comments", kEditViews, "edit_view.comments"),
    toggle("view.edit_mic_preamps", "Mic Preamps", kEditViews, "edit_view.mic_preamps"),
    toggle("view.edit_instruments", "Instruments", kEditViews, "edit_view.instruments"),
    toggle("view.edit_inserts_ae", "Inserts A-E", kEditViews, "edit_view.inserts_ae"),
    toggle("view.edit_inserts_fj", "Inserts F-J", kEditViews, "edit_view.inserts_fj"),
    toggle("view.edit_sends_ae", "Sends A-E", kEditViews, "edit_view.sends_ae"),
    toggle("view.edit_sends_fj", "Sends F-J", kEditViews, "edit_view.sends_fj"),
    toggle("view.edit_io", "I/O", kEditViews, "edit_view.io"),
    toggle("view.edit_object", "Object", kEditViews, "edit_view.object"),
    toggle("view.edit_realtime_properties", "Real-Time Properties", kEditViews,
           "edit_view.realtime_properties"),
    toggle("view.edit_track_color", "Track Color", kEditViews, "edit_view.track_color"),
    toggle("view.edit_marker_controls", "Marker Controls", kEditViews, "edit_view.marker_controls"),
    toggle("view.edit_pinned_tracks", "Pinned Tracks", kEditViews, "edit_view.pinned_tracks"),
    {"view.edit_all",
     "All",
     kEditViews,
     "{} — shows every Edit window column",
     Effect::AllOn,
     {},
     kEditColumns},
    {"view.edit_minimal",
     "Minimal",
     kEditViews,
     "{} — hides every optional Edit window column",
     Effect::AllOff,
     {},
     kEditColumns},

    ruler("view.ruler_timecode2", "Timecode 2", "timecode2"),
    ruler("view.ruler_markers2", "Markers 2", "markers2"),
    ruler("view.ruler_markers3", "Markers 3", "markers3"),
    ruler("view.ruler_markers4", "Markers 4", "markers4"),
    ruler("view.ruler_markers5", "Markers 5", "markers5"),
    {"view.ruler_all_markers", "All Marker Rulers", kRulers,
     "{visible?: bool} — shows (or hides) all five marker rulers", Effect::RulerAllMarkers},
    {"view.ruler_all", "All", kRulers, "{} — shows every ruler", Effect::RulerAll},
    {"view.ruler_minimal", "Minimal", kRulers, "{} — only the main time ruler and markers",
     Effect::RulerMinimal},

    toggle("view.ruler_tempo_editor", "Tempo Editor", kTempo, "view.ruler.tempo_editor"),
    toggle("view.ruler_key_staff", "Key Signature Staff", kKeySignature, "view.ruler.key_staff"),

    toggle("view.marker_track_lane", "Track Lane", kMarkerDisplays, "view.marker.track_lane"),
    toggle("view.marker_ruler_lines", "Ruler Lines", kMarkerDisplays, "view.marker.ruler_lines"),
    toggle("view.marker_folder_lines", "Folder Lines", kMarkerDisplays, "view.marker.folder_lines"),
    toggle("view.marker_ruler_lane_color", "Ruler Lane Color", kMarkerDisplays,
           "view.marker.ruler_lane_color"),
    toggle("view.marker_track_lane_color", "Track Lane Color", kMarkerDisplays,
           "view.marker.track_lane_color"),

    toggle("view.midi_input_display", "MIDI Input Display", kOtherDisplays, "view.midi_input_display"),
    toggle("view.midi_editor_clip_effects", "Clip Effects", kMidiEditor,
           "view.lower_dock.midi_editor.clip_effects"),

    toggle("view.clip_sync_point", "Sync Point", kClip, "view.clip.sync_point"),
    toggle("view.clip_processing_state", "Processing State", kClip, "view.clip.processing_state"),
    toggle("view.clip_name", "Name", kClip, "view.clip.name"),
    toggle("view.clip_channel_name", "Channel Name", kClip, "view.clip.channel_name"),
    toggle("view.clip_scene_take", "Scene And Take", kClip, "view.clip.scene_take"),
    toggle("view.clip_rating", "Rating", kClip, "view.clip.rating"),
    toggle("view.clip_overlap_shadows", "Overlap Shadows", kClip, "view.clip.overlap_shadows"),
    toggle("view.clip_transparency", "Transparency", kClip, "view.clip.transparency"),
    toggle("view.clip_overwrite_indicator", "Overwrite Indicator", kClip, "view.clip.overwrite_indicator"),
    toggle("view.clip_copy_move_indicators", "Copy/Move Indicators", kClip, "view.clip.copy_move_indicators"),
    toggle("view.clip_gain_line", "Clip Gain Line", kClip, "view.clip.gain_line"),
    toggle("view.clip_gain_info", "Clip Gain Info", kClip, "view.clip.gain_info"),
    toggle("view.clip_effects_status", "Clip Effects Status", kClip, "view.clip.effects_status"),
    toggle("view.clip_ara_note_overlay", "ARA Note Overlay", kClip, "view.clip.ara_note_overlay"),
    exclusive("view.clip_time_current", "Current Time", kClip, "view.clip.time.current", kClipTime),
    exclusive("view.clip_time_original", "Original Time Stamp", kClip, "view.clip.time.original", kClipTime),
    exclusive("view.clip_time_user", "User Time Stamp", kClip, "view.clip.time.user", kClipTime),
    exclusive("view.clip_time_none", "No Time", kClip, "view.clip.time.none", kClipTime),
    toggle("view.clip_all_channels", "Display on All Channels", kClip, "view.clip.all_channels"),

    exclusive("view.waveform_peak", "Peak", kWaveforms, "waveform.peak", kWaveformStyle),
    exclusive("view.waveform_power", "Power", kWaveforms, "waveform.power", kWaveformStyle),
    toggle("view.waveform_rectified", "Rectified", kWaveforms, "waveform.rectified"),
    toggle("view.waveform_outlines", "Outlines", kWaveforms, "waveform.outlines"),
    toggle("view.waveform_overlapped_crossfades", "Overlapped Crossfades", kWaveforms,
           "waveform.overlapped_crossfades"),

    toggle("view.automation_trim_playlist", "Trim Playlist", kAutomation, "view.automation.trim_playlist"),
    toggle("view.automation_composite_playlist", "Composite Playlist", kAutomation,
           "view.automation.composite_playlist"),

    {"view.expanded_sends_all",
     "All",
     kExpandedSends,
     "{} — expands every send in the sends view",
     Effect::AllOn,
     {},
     kExpandedSendFlags},
    {"view.expanded_sends_none", "None", kExpandedSends, "{}", Effect::AllOff, {}, kExpandedSendFlags},
    toggle("view.expanded_send_a", "Send A", kExpandedSends, "expanded_send.a"),
    toggle("view.expanded_send_b", "Send B", kExpandedSends, "expanded_send.b"),
    toggle("view.expanded_send_c", "Send C", kExpandedSends, "expanded_send.c"),
    toggle("view.expanded_send_d", "Send D", kExpandedSends, "expanded_send.d"),
    toggle("view.expanded_send_e", "Send E", kExpandedSends, "expanded_send.e"),
    toggle("view.expanded_send_f", "Send F", kExpandedSends, "expanded_send.f"),
    toggle("view.expanded_send_g", "Send G", kExpandedSends, "expanded_send.g"),
    toggle("view.expanded_send_h", "Send H", kExpandedSends, "expanded_send.h"),
    toggle("view.expanded_send_i", "Send I", kExpandedSends, "expanded_send.i"),
    toggle("view.expanded_send_j", "Send J", kExpandedSends, "expanded_send.j"),

    toggle("view.track_number", "Track Number", kView, "edit_view.track_number"),
    toggle("view.track_transcription_lane", "Track Transcription Lane", kView,
           "view.track_transcription_lane"),
    toggle("view.dropped_video_frame_indicator", "Dropped Video Frame Indicator", kView,
           "view.dropped_video_frame_indicator"),

    toggle("view.transport_counters", "Counters", kTransport, "view.transport.counters"),
    toggle("view.transport_midi_controls", "MIDI Controls", kTransport, "view.transport.midi_controls"),
    toggle("view.transport_synchronization", "Synchronization", kTransport, "view.transport.synchronization"),
    toggle("view.transport_tempo_link", "Tempo Link", kTransport, "view.transport.tempo_link"),
    toggle("view.transport_output_meters", "Output Meters", kTransport, "view.transport.output_meters"),
    toggle("view.transport_expanded", "Expanded", kTransport, "view.transport.expanded"),

    {"view.flags", "View Flags", {}, "{prefix?} — lists the view/option flags that are on", Effect::List},
}};

json::Value string_list(const std::vector<std::string>& items) {
    // Starting from an explicit array keeps the result an array when `items` is empty.
    json::Value out = json::Value::array();
    for (const auto& item : items)
        out.push_back(item);
    return out;
}

// Compares whole names, so "markers" does not match an entry "markers2".
bool shown(const std::vector<std::string>& rulers, std::string_view name) {
    return std::find(rulers.begin(), rulers.end(), name) != rulers.end();
}

json::Value toggle_ruler(Engine& engine, const json::Value& params, std::string_view name) {
    // A reference into the session being changed, so set_ruler_all edits the stored list in place.
    auto& rulers = engine.begin_change().edit.rulers;
    // An explicit `visible` wins; otherwise the state is flipped. If "timecode2" is not in the
    // list and `visible` is omitted, shown() gives false, `visible` becomes true and the ruler is
    // added. The value is fixed before the list changes, so the reply reports the new state.
    const bool visible = args::flag(params, "visible").value_or(!shown(rulers, name));
    set_ruler_all(rulers, name, visible);
    return json::Value{{"ruler", std::string(name)}, {"visible", visible}};
}

json::Value all_marker_rulers(Engine& engine, const json::Value& params) {
    auto& rulers = engine.begin_change().edit.rulers;
    // Decided before the loop below touches the list. Without `visible`, a partly shown set is
    // completed first: with only "markers" and "markers3" on, this is false and all five are
    // shown. Only when all five are already on does the command hide them.
    const bool all_shown = std::all_of(kMarkerRulers.begin(), kMarkerRulers.end(),
                                       [&](auto name) { return shown(rulers, name); });
    const bool visible = args::flag(params, "visible").value_or(!all_shown);
    for (auto name : kMarkerRulers)
        set_ruler_all(rulers, name, visible);
    // Replies with the complete ruler list, not just the marker rulers.
    return json::Value{{"rulers", string_list(rulers)}};
}

// Reads through a const Engine and starts no change, which is why build() gives this row
// Keeps::nothing.
json::Value list_flags(const Engine& engine, const json::Value& params) {
    const model::EditState& edit = engine.session->edit;
    const std::string prefix(args::str(params, "prefix").value_or(""));
    json::Value flags = json::Value::array();
    // The flags are ordered, so those sharing a prefix lie next to each other: lower_bound finds
    // the first and the loop stops at the first that no longer matches. With "view.clip." and the
    // flags "view.automation.trim_playlist", "view.clip.name", "view.clip.rating" and
    // "view.marker.track_lane", it starts at "view.clip.name", collects two and stops at the
    // marker flag.
    for (auto it = edit.flags.lower_bound(prefix); it != edit.flags.end() && it->starts_with(prefix); ++it)
        flags.push_back(*it);
    // The ruler list is returned whole; `prefix` filters only the flags.
    return json::Value{{"flags", std::move(flags)}, {"rulers", string_list(edit.rulers)}};
}

// Carries out one row. Only the effects that accept a parameter are handed `params`; for the
// others, anything the caller sends is ignored. Each case that alters the session begins its own
// change, here or in the helper it calls, so List can pass through without one.
json::Value apply(const Row& row, Engine& engine, const json::Value& params) {
    switch (row.effect) {
    case Effect::Toggle:
        return cmd_util::set_option_flag(engine, params, row.name);
    case Effect::Exclusive:
        return cmd_util::set_exclusive_flag(engine, row.name, row.group);
    case Effect::AllOn:
        return cmd_util::set_flags(engine, row.group, true);
    case Effect::AllOff:
        return cmd_util::set_flags(engine, row.group, false);
    case Effect::Ruler:
        return toggle_ruler(engine, params, row.name);
    case Effect::RulerAllMarkers:
        return all_marker_rulers(engine, params);
    // The braces give `rulers` its own scope; without them the jump to a later case label would
    // cross its initialization and not compile.
    case Effect::RulerAll: {
        auto& rulers = engine.begin_change().edit.rulers;
        // Replaces the list instead of adding to it, so rulers that were already shown do not
        // appear twice.
        rulers.assign(kEveryRuler.begin(), kEveryRuler.end());
        return json::Value{{"rulers", string_list(rulers)}};
    }
    case Effect::RulerMinimal: {
        auto& edit = engine.begin_change().edit;
        // Also a full replacement: "markers2" to "markers5" disappear even if they were on. The
        // first entry follows the main counter's current format, so the result depends on that
        // setting at the time of the call.
        edit.rulers = {std::string(model::time_format_key(edit.main_counter)), "markers"};
        // The list above is written counter first, so it is sorted before it is stored and
        // reported.
        sort_rulers_all(edit.rulers);
        return json::Value{{"rulers", string_list(edit.rulers)}};
    }
    case Effect::List:
        return list_flags(engine, params);
    }
    // Every enumerator returns above. This line only gives the function a return on the remaining
    // path, and a new Effect without a case would end up here and do nothing.
    return json::Value::object();
}

// One function is generated per row. The row index is a template argument, so the function needs
// no captured state to know which row it serves. apply() yields a plain JSON value, which is
// converted to a CommandResult here.
template <std::size_t I> CommandResult handler(Engine& engine, const json::Value& params) {
    return apply(kRows[I], engine, params);
}

// Expands the index pack with a comma fold, which runs from left to right, so the commands come
// out in the order of kRows. Every row is always enabled, and every row except the List one is
// journaled.
template <std::size_t... I> std::vector<CommandSpec> build(std::index_sequence<I...>) {
    std::vector<CommandSpec> rows;
    rows.reserve(kRows.size());
    (rows.push_back(CommandSpec{.id = kRows[I].id,
                                .label = kRows[I].label,
                                .menu = {kRows[I].menu.begin(), kRows[I].menu.end()},
                                .params = kRows[I].params,
                                .enabled = enabled::always,
                                .handler = handler<I>,
                                .keeps = kRows[I].effect == Effect::List ? Keeps::nothing : Keeps::journal}),
     ...);
    return rows;
}

} // namespace

// The sequence runs from 0 to kRows.size() - 1, so a new row is registered without any edit here.
// The size written in kRows must grow with it: too small a number does not compile, while too
// large a number would add blank rows at the end.
std::vector<CommandSpec> commands() {
    return build(std::make_index_sequence<kRows.size()>{});
}

} // namespace velmora::engine::cmd::view::displays
