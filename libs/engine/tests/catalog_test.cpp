#include "cmd/modules.h"
#include "fixtures.h"

#include <velmora/engine/catalog.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

using testing::add_clip;
using testing::TwoTracks;

struct Group {
    const char* source;
    std::vector<std::string_view> ids;
};

// Every command id, grouped by the builder or single rows that contribute it,
// in catalogue order.
const std::vector<Group>& expected_groups() {
    static const std::vector<Group> groups = {
        {"session::commands",
         {"session.new", "session.open", "session.close", "session.save", "session.save_as", "session.save_copy",
          "session.save_template", "session.revert"}},
        {"file::commands",
         {"file.import_audio",
          "file.import_midi",
          "file.import_video",
          "file.bounce_mix",
          "file.bounce_stems",
          "file.export_midi",
          "file.export_session_text",
          "file.export_clips",
          "file.export_selected_tracks_as_session",
          "file.export_notation",
          "file.send_to_notation",
          "file.print_score",
          "file.score_setup",
          "file.export_clip_groups",
          "file.import_clip_groups",
          "file.get_info",
          "app.quit"}},
        {"edit::commands",
         {"edit.undo",
          "edit.redo",
          "edit.restore_last_selection",
          "edit.cut",
          "edit.copy",
          "edit.paste",
          "edit.clear",
          "edit.cut_clip_gain",
          "edit.clear_clip_gain",
          "edit.cut_all_automation",
          "edit.clear_all_automation",
          "edit.clear_pan_automation",
          "edit.clear_plugin_automation",
          "edit.paste_repeat_to_fill",
          "edit.select_all",
          "edit.select",
          "edit.select_none",
          "edit.selection_to_timeline",
          "edit.timeline_to_selection",
          "edit.move_selection_left",
          "edit.move_selection_right",
          "edit.halve_selection",
          "edit.double_selection",
          "edit.extend_selection_up",
          "edit.extend_selection_down",
          "edit.remove_selection_top",
          "edit.remove_selection_bottom",
          "edit.duplicate",
          "edit.repeat",
          "edit.shift",
          "edit.insert_silence",
          "edit.separate",
          "edit.separate_on_grid",
          "edit.separate_at_transients",
          "edit.heal",
          "edit.trim_to_selection",
          "edit.trim_start_to_insertion",
          "edit.trim_end_to_insertion",
          "edit.trim_to_file_boundaries",
          "edit.trim_to_fill_selection",
          "edit.mute_clips",
          "edit.copy_to_new_playlist",
          "edit.strip_silence",
          "edit.fades_create",
          "edit.fades_delete",
          "edit.fade_to_start",
          "edit.fade_to_end",
          "edit.nudge",
          "edit.mode",
          "edit.snap_to_grid",
          "edit.shuffle_lock",
          "edit.tool",
          "edit.move_clips",
          "edit.trim_clip",
          "edit.consolidate"}},
        {"edit_more::commands",
         {"edit.cut_pan_automation",
          "edit.cut_plugin_automation",
          "edit.copy_all_automation",
          "edit.copy_pan_automation",
          "edit.copy_plugin_automation",
          "edit.copy_clip_gain",
          "edit.paste_clip_gain",
          "edit.copy_clip_effects",
          "edit.cut_clip_effects",
          "edit.clear_clip_effects",
          "edit.paste_clip_effects",
          "edit.paste_merge_midi",
          "edit.paste_merge_markers",
          "edit.paste_to_current_automation",
          "edit.play_timeline",
          "edit.duplicate_extend",
          "edit.extend_up_to_members",
          "edit.extend_down_to_members",
          "edit.marker_lane_move_up",
          "edit.marker_lane_move_down",
          "edit.marker_lane_extend_up",
          "edit.marker_lane_extend_down",
          "edit.space_clips",
          "edit.snap_next",
          "edit.snap_previous",
          "edit.copy_to_target_playlist",
          "edit.copy_to_duplicate_playlist",
          "edit.move_to_target_playlist",
          "edit.move_to_new_playlist",
          "edit.move_to_duplicate_playlist",
          "edit.tce_to_timeline",
          "edit.automation_coalesce_volume_to_clip_gain",
          "edit.automation_coalesce_clip_gain_to_volume",
          "edit.automation_trim_to_all",
          "edit.automation_glide_to_all",
          "edit.automation_glide_pan"}},
        {"view::commands",
         {"view.zoom_in", "view.zoom_out", "view.zoom_by", "view.zoom_set", "view.zoom_preset",
          "view.zoom_to_selection", "view.zoom_fit", "view.scroll", "view.waveform_zoom", "view.ruler",
          "view.main_counter", "view.sub_counter", "view.grid", "view.grid_lines", "view.nudge"}},
        {"track::commands",
         {"track.new",
          "track.group",
          "track.ungroup",
          "track.group_toggle",
          "track.group_modify",
          "track.duplicate",
          "track.split_into_mono",
          "track.make_inactive",
          "track.move_to_new_folder",
          "track.move_to_folder",
          "track.remove_from_folder",
          "track.change_width",
          "track.delete",
          "track.rename",
          "track.comments",
          "track.color",
          "track.height",
          "track.height_up",
          "track.height_down",
          "track.view",
          "track.hide",
          "track.pin",
          "track.move",
          "track.freeze",
          "track.commit",
          "track.bounce",
          "track.bypass_inserts",
          "track.mute_sends",
          "track.set_record_to_input_only",
          "track.scroll_to",
          "track.clear_clip_indicators",
          "track.clear_trim_automation",
          "track.create_click",
          "track.playlist_new",
          "track.playlist_duplicate",
          "track.playlist_select",
          "track.playlist_delete_unused",
          "track.folder_toggle",
          "track.vca",
          "track.playlist_promote",
          "track.input",
          "track.output",
          "track.timebase",
          "track.elastic"}},
        {"clip::commands",
         {"clip.edit_lock",
          "clip.time_lock",
          "clip.send_to_back",
          "clip.bring_to_front",
          "clip.rating",
          "clip.group",
          "clip.ungroup",
          "clip.ungroup_all",
          "clip.loop",
          "clip.rename",
          "clip.gain",
          "clip.gain_nudge_up",
          "clip.gain_nudge_down",
          "clip.gain_render",
          "clip.gain_bypass",
          "clip.identify_sync_point",
          "clip.remove_sync_point",
          "clip.quantize_to_grid",
          "clip.color",
          "clip.elastic_properties",
          "clip.remove_warp",
          "clip.place_source",
          "clip.capture"}},
        {"event::commands", {"event.tempo",           "event.tempo_remove",    "event.meter",
                             "event.tempo_scale",     "event.tempo_constant",  "event.insert_time",
                             "event.cut_time",        "event.quantize",        "event.transpose",
                             "event.change_velocity", "event.change_duration", "event.remove_duplicate_notes",
                             "event.add_key_change",  "event.renumber_bars",   "event.all_notes_off",
                             "event.midi_note",       "markers.add",           "markers.delete",
                             "markers.edit",          "markers.recall",        "markers.next",
                             "markers.previous"}},
        {"mix::commands",
         {"mix.volume",
          "mix.pan",
          "mix.mute",
          "mix.solo",
          "mix.solo_safe",
          "mix.clear_solos",
          "mix.clear_mutes",
          "mix.record_arm",
          "mix.input_monitor",
          "mix.phase_invert",
          "mix.trim",
          "mix.automation_mode",
          "mix.insert",
          "mix.insert_remove",
          "mix.insert_bypass",
          "mix.insert_param",
          "mix.insert_params",
          "mix.insert_move",
          "mix.send",
          "mix.send_remove",
          "mix.send_level",
          "mix.new_bus",
          "automation.set_point",
          "automation.write_range",
          "automation.clear",
          "automation.thin",
          "automation.thin_all",
          "automation.write_to_current",
          "automation.write_to_all",
          "automation.volume_to_clip_gain",
          "automation.clip_gain_to_volume",
          "automation.copy_to_send"}},
        {"options::commands",
         {"options.loop_record",
          "options.instant_punch",
          "options.pre_post_roll",
          "options.loop_playback",
          "options.link_timeline_edit",
          "options.link_track_edit",
          "options.insertion_follows_playback",
          "options.tab_to_transient",
          "options.mirrored_midi",
          "options.automation_follows_edit",
          "options.markers_follow_edit",
          "options.layered_editing",
          "options.click",
          "options.countoff",
          "options.midi_merge",
          "options.pre_fader_metering",
          "options.delay_compensation",
          "options.destructive_record",
          "options.selective_punch",
          "options.scrolling",
          "options.solo_mode",
          "options.keyboard_focus",
          "options.pre_roll",
          "options.post_roll",
          "setup.session",
          "setup.preferences",
          "setup.reset_edit_state"}},
        {"transport::commands",
         {"transport.play", "transport.stop", "transport.toggle", "transport.record", "transport.pause",
          "transport.half_speed", "transport.play_selection", "transport.rtz", "transport.go_to_end",
          "transport.rewind", "transport.fast_forward", "transport.locate", "transport.status"}},
        {"single rows", {"edit.tab"}},
        {"query::commands",
         {"session.inspect", "track.inspect", "clip.inspect", "engine.commands", "engine.history",
          "engine.plugins", "engine.parity", "session.format_time"}},
        {"single rows", {"session.audio_health", "offline.process", "edit.copy_audio_as_midi"}},
        {"midi::commands",
         {"midi.notes", "midi.new_clip", "midi.note_add", "midi.note_edit", "midi.note_delete",
          "midi.notes_move"}},
        {"view_more::commands",
         {"view.edit_comments",
          "view.edit_mic_preamps",
          "view.edit_instruments",
          "view.edit_inserts_ae",
          "view.edit_inserts_fj",
          "view.edit_sends_ae",
          "view.edit_sends_fj",
          "view.edit_io",
          "view.edit_object",
          "view.edit_realtime_properties",
          "view.edit_track_color",
          "view.edit_marker_controls",
          "view.edit_pinned_tracks",
          "view.edit_all",
          "view.edit_minimal",
          "view.ruler_timecode2",
          "view.ruler_markers2",
          "view.ruler_markers3",
          "view.ruler_markers4",
          "view.ruler_markers5",
          "view.ruler_all_markers",
          "view.ruler_all",
          "view.ruler_minimal",
          "view.ruler_tempo_editor",
          "view.ruler_key_staff",
          "view.marker_track_lane",
          "view.marker_ruler_lines",
          "view.marker_folder_lines",
          "view.marker_ruler_lane_color",
          "view.marker_track_lane_color",
          "view.midi_input_display",
          "view.midi_editor_clip_effects",
          "view.clip_sync_point",
          "view.clip_processing_state",
          "view.clip_name",
          "view.clip_channel_name",
          "view.clip_scene_take",
          "view.clip_rating",
          "view.clip_overlap_shadows",
          "view.clip_transparency",
          "view.clip_overwrite_indicator",
          "view.clip_copy_move_indicators",
          "view.clip_gain_line",
          "view.clip_gain_info",
          "view.clip_effects_status",
          "view.clip_ara_note_overlay",
          "view.clip_time_current",
          "view.clip_time_original",
          "view.clip_time_user",
          "view.clip_time_none",
          "view.clip_all_channels",
          "view.waveform_peak",
          "view.waveform_power",
          "view.waveform_rectified",
          "view.waveform_outlines",
          "view.waveform_overlapped_crossfades",
          "view.automation_trim_playlist",
          "view.automation_composite_playlist",
          "view.expanded_sends_all",
          "view.expanded_sends_none",
          "view.expanded_send_a",
          "view.expanded_send_b",
          "view.expanded_send_c",
          "view.expanded_send_d",
          "view.expanded_send_e",
          "view.expanded_send_f",
          "view.expanded_send_g",
          "view.expanded_send_h",
          "view.expanded_send_i",
          "view.expanded_send_j",
          "view.track_number",
          "view.track_transcription_lane",
          "view.dropped_video_frame_indicator",
          "view.transport_counters",
          "view.transport_midi_controls",
          "view.transport_synchronization",
          "view.transport_tempo_link",
          "view.transport_output_meters",
          "view.transport_expanded",
          "view.flags"}},
        {"track_more::commands",
         {"track.object",
          "track.convert_aux_to_folder",
          "track.extract_midi",
          "track.save_preset",
          "track.load_preset",
          "track.bypass_inserts_ae",
          "track.bypass_inserts_fj",
          "track.bypass_eq",
          "track.bypass_dynamics",
          "track.bypass_reverb",
          "track.bypass_delay",
          "track.bypass_modulation",
          "track.mute_sends_ae",
          "track.mute_sends_fj",
          "track.write_midi_rtp",
          "track.trim_automation_write",
          "track.coalesce_trim",
          "track.coalesce_vca",
          "track.designate_target_playlist",
          "track.show_target_playlist",
          "track.toggle_recent_playlist"}},
        {"clip_more::commands",
         {"clip.regroup", "clip.unloop", "clip.effects_set", "clip.effects_bypass", "clip.effects_render",
          "clip.conform_to_tempo", "clip.remove_pitch_shift"}},
        {"single rows", {"clip.clear", "clip.auto_rename"}},
        {"event_more::commands",
         {"event.time_ops_window", "event.tempo_ops_window", "event.midi_ops_window", "event.move_song_start",
          "event.tempo_linear", "event.tempo_parabolic", "event.tempo_s_curve", "event.tempo_stretch",
          "event.select_split_notes", "event.input_quantize", "event.step_input", "event.restore_performance",
          "event.flatten_performance", "event.midi_track_offsets", "event.midi_rtp", "event.extract_chords",
          "event.beat_finder", "event.identify_beat", "event.retrospective_record"}},
        {"setup_more::commands",
         {"options.destructive_punch",
          "options.transport_online",
          "options.dynamic_transport",
          "options.marker_target_follows_selection",
          "options.midi_thru",
          "options.auto_spot_clips",
          "options.keyboard_lock",
          "options.calibration_mode",
          "options.midi_live_mode",
          "options.low_latency_monitoring",
          "options.prepare_dpe_tracks",
          "setup.hardware",
          "setup.playback_engine",
          "setup.disk_allocation",
          "setup.peripherals",
          "setup.io",
          "setup.current_timecode",
          "setup.current_feet_frames",
          "setup.external_timecode_offset",
          "setup.video_sync_offset",
          "setup.click_countoff",
          "setup.keyboard_shortcuts",
          "setup.midi_studio",
          "setup.midi_beat_clock",
          "setup.midi_input_filter",
          "setup.midi_input_devices",
          "setup.transcription_settings",
          "file.import_session_data"}},
        {"single rows", {"engine.clap_plugins", "engine.vst3_plugins"}},
        {"surround::commands", {"mix.surround_pan", "mix.send_surround_pan", "setup.main_format"}},
        {"single rows",
         {"mix.insert_state", "mix.instrument", "mix.instrument_param", "mix.sampler_load",
          "mix.sampler_clear"}},
        {"video::commands", {"video.online", "video.offset", "video.list"}},
        {"single rows", {"view.zoom_toggle", "view.zoom_toggle_cancel", "edit.strip_silence_preview"}},
    };
    return groups;
}

bool is_single_rows(const Group& g) {
    return std::string_view(g.source) == "single rows";
}

// Each module lands whole: the catalogue is the expected groups in order, some
// module groups possibly missing, and once every module exists all 483 rows.
TEST(Catalog, RowsComeInAssemblyOrderWithUniqueIds) {
    auto rows = catalog::all();
    std::size_t expected_total = 0, pos = 0;
    std::vector<std::string> missing;
    for (const auto& group : expected_groups()) {
        expected_total += group.ids.size();
        if (pos < rows.size() && rows[pos].id == group.ids.front()) {
            for (auto id : group.ids) {
                ASSERT_LT(pos, rows.size()) << group.source;
                EXPECT_EQ(rows[pos].id, id) << group.source;
                ++pos;
            }
        } else if (!is_single_rows(group) && pos < rows.size() &&
                   std::find(group.ids.begin(), group.ids.end(), rows[pos].id) != group.ids.end()) {
            // A module whose rows come from more than one file lands in
            // parts: the rows present keep the module's order.
            auto next = group.ids.begin();
            while (pos < rows.size()) {
                auto at = std::find(next, group.ids.end(), rows[pos].id);
                if (at == group.ids.end())
                    break;
                next = at + 1;
                ++pos;
            }
            missing.push_back(group.source);
        } else {
            EXPECT_FALSE(is_single_rows(group)) << "single rows missing before " << group.ids.front();
            missing.push_back(group.source);
        }
    }
    EXPECT_EQ(expected_total, 483u);
    EXPECT_EQ(pos, rows.size()) << "rows outside the expected order from "
                                << rows[std::min(pos, rows.size() - 1)].id;
    std::set<std::string_view> ids;
    for (const auto& row : rows)
        EXPECT_TRUE(ids.insert(row.id).second) << row.id;
    if (missing.empty()) {
        EXPECT_EQ(rows.size(), 483u);
        EXPECT_EQ(rows.front().id, "session.new");
        EXPECT_EQ(rows.back().id, "edit.strip_silence_preview");
    }
    EXPECT_EQ(catalog::all().data(), rows.data()); // built once
}

TEST(Catalog, FlagsAndRulesHoldForEveryRow) {
    const std::set<std::string_view> view_only = {
        "view.zoom_in",           "view.zoom_out", "view.zoom_by", "view.zoom_set",     "view.zoom_preset",
        "view.zoom_to_selection", "view.zoom_fit", "view.scroll",  "view.waveform_zoom"};
    auto rows = catalog::all();
    std::map<std::string, int> flag_counts;
    std::map<EnabledCheck, int> rule_counts;
    int shortcuts = 0, menus = 0;
    for (const auto& row : rows) {
        ASSERT_NE(row.handler, nullptr) << row.id;
        ASSERT_NE(row.enabled, nullptr) << row.id;
        EXPECT_TRUE(!row.undoable || row.journaled) << row.id;
        EXPECT_EQ(row.view_only, view_only.count(row.id) == 1) << row.id;
        if (row.view_only) {
            EXPECT_FALSE(row.journaled || row.undoable) << row.id;
            EXPECT_EQ(row.enabled, &enabled::always) << row.id;
        }
        ++flag_counts[row.view_only ? "view" : row.undoable ? "JU" : row.journaled ? "J" : "none"];
        ++rule_counts[row.enabled];
        shortcuts += row.shortcut.has_value();
        menus += !row.menu.empty();
    }
    if (rows.size() != 483)
        GTEST_SKIP() << "totals are checked once every command module exists (" << rows.size()
                     << " rows now)";
    EXPECT_EQ(flag_counts["JU"], 240);
    EXPECT_EQ(flag_counts["J"], 213);
    EXPECT_EQ(flag_counts["none"], 21);
    EXPECT_EQ(flag_counts["view"], 9);
    EXPECT_EQ(shortcuts, 124);
    EXPECT_EQ(menus, 335);
    const std::pair<EnabledCheck, int> rules[] = {
        {enabled::always, 264},
        {enabled::has_selection, 140},
        {enabled::has_edit_selection, 46},
        {enabled::has_tracks, 19},
        {enabled::has_clipboard, 3},
        {enabled::can_undo, 1},
        {enabled::can_redo, 1},
        {enabled::has_saved_file, 1},
        {enabled::has_previous_selection, 1},
        {enabled::has_clipboard_clip_gain, 1},
        {enabled::has_clipboard_clip_effects, 1},
        {enabled::has_clipboard_markers, 1},
        {enabled::has_clipboard_automation, 1},
        {enabled::has_sync_point, 1},
        {enabled::has_clips_or_files, 1},
        {enabled::has_clip_list_selection, 1},
    };
    for (auto [rule, count] : rules)
        EXPECT_EQ(rule_counts[rule], count);
    EXPECT_EQ(catalog::find("session.revert")->enabled, &enabled::has_saved_file);
    EXPECT_EQ(catalog::find("edit.undo")->enabled, &enabled::can_undo);
}

TEST(Catalog, SingleRows) {
    struct Expected {
        std::string_view id, label;
        std::optional<std::string_view> shortcut;
        std::vector<std::string_view> menu;
        EnabledCheck rule;
        bool journaled, undoable;
    };
    const Expected expected[] = {
        {"edit.tab", "Tab", {}, {}, enabled::always, true, false},
        {"session.audio_health", "Session Audio Health", {}, {}, enabled::always, false, false},
        {"offline.process", "Offline Process", {}, {}, enabled::has_selection, true, true},
        {"edit.copy_audio_as_midi",
         "Audio as MIDI",
         {},
         {"Edit", "Copy Special"},
         enabled::has_edit_selection,
         true,
         false},
        {"clip.clear", "Clear Clips", "Cmd+Shift+B", {}, enabled::has_clips_or_files, true, true},
        {"clip.auto_rename", "Auto Rename...", {}, {}, enabled::has_clip_list_selection, true, true},
        {"engine.clap_plugins", "List CLAP Plugins", {}, {}, enabled::always, false, false},
        {"engine.vst3_plugins", "List VST3 Plugins", {}, {}, enabled::always, false, false},
        {"mix.insert_state", "Store Plugin State", {}, {}, enabled::has_tracks, false, false},
        {"mix.instrument", "Set Instrument", {}, {}, enabled::has_selection, true, true},
        {"mix.instrument_param", "Set Instrument Parameter", {}, {}, enabled::has_selection, true, true},
        {"mix.sampler_load", "Load Sampler Sample", {}, {}, enabled::has_selection, true, true},
        {"mix.sampler_clear", "Clear Sampler Sample", {}, {}, enabled::has_selection, true, true},
        {"view.zoom_toggle", "Zoom Toggle", {}, {}, enabled::always, true, false},
        {"view.zoom_toggle_cancel", "Cancel Zoom Toggle", "Alt+Shift+E", {}, enabled::always, true, false},
        {"edit.strip_silence_preview",
         "Strip Silence Rectangles",
         {},
         {},
         enabled::has_edit_selection,
         false,
         false},
    };
    auto rows = catalog::single_rows();
    ASSERT_EQ(rows.size(), std::size(expected));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const auto& want = expected[i];
        EXPECT_EQ(row.id, want.id);
        EXPECT_EQ(row.label, want.label) << row.id;
        EXPECT_EQ(row.shortcut, want.shortcut) << row.id;
        EXPECT_EQ(row.menu, want.menu) << row.id;
        EXPECT_EQ(row.enabled, want.rule) << row.id;
        EXPECT_EQ(row.journaled, want.journaled) << row.id;
        EXPECT_EQ(row.undoable, want.undoable) << row.id;
        EXPECT_FALSE(row.view_only) << row.id;
        EXPECT_NE(row.handler, nullptr) << row.id;
        EXPECT_EQ(catalog::find(row.id)->label, want.label) << row.id;
    }
    EXPECT_EQ(rows[0].params, "{back?: bool, extend?: bool (extend the selection)}");
    EXPECT_EQ(rows[14].params, "{}");
    EXPECT_EQ(rows[8].params.substr(0, 60),
              R"({track, slot: 0..9 | "a".."j" | "instrument", state: base64 )");
}

TEST(Catalog, AvailabilityRules) {
    struct Case {
        const char* name;
        EnabledCheck rule;
        std::function<void(Engine&, Session&)> setup; // engine fields, then the session to install
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {"nothing selected", enabled::has_selection, {}, "nothing is selected"},
        {"clips selected",
         enabled::has_selection,
         [](Engine&, Session& s) { s.edit.selected_clips = {9}; },
         {}},
        {"tracks selected",
         enabled::has_selection,
         [](Engine&, Session& s) { s.edit.selected_tracks = {1}; },
         {}},
        {"clips, no tracks",
         enabled::has_edit_selection,
         [](Engine&, Session& s) { s.edit.selected_clips = {9}; },
         {}},
        {"tracks, empty range", enabled::has_edit_selection,
         [](Engine&, Session& s) {
             s.edit.selected_tracks = {1};
             s.edit.selection = {500, 500};
         },
         "make an edit selection first"},
        {"tracks and range",
         enabled::has_edit_selection,
         [](Engine&, Session& s) {
             s.edit.selected_tracks = {1};
             s.edit.selection = {500, 501};
         },
         {}},
        {"range, no tracks", enabled::has_edit_selection,
         [](Engine&, Session& s) {
             s.edit.selection = {0, 10};
         },
         "make an edit selection first"},
        {"no tracks", enabled::has_tracks, {}, "the session has no tracks"},
        {"a track",
         enabled::has_tracks,
         [](Engine&, Session& s) { (void)s.add_track(model::TrackKind::Audio, model::ChannelFormat()); },
         {}},
        {"empty clipboard", enabled::has_clipboard, {}, "the clipboard is empty"},
        {"only clip gain copied", enabled::has_clipboard,
         [](Engine& e, Session&) { e.clipboard.clip_gain = {{}}; }, "the clipboard is empty"},
        {"an empty lane", enabled::has_clipboard, [](Engine& e, Session&) { e.clipboard.clips = {{}}; }, {}},
        {"no undo", enabled::can_undo, {}, "nothing to undo"},
        {"no redo", enabled::can_redo, {}, "nothing to redo"},
        {"undo",
         enabled::can_undo,
         [](Engine& e, Session&) {
             e.undo_stack.push_back({"x", e.session});
         },
         {}},
        {"not saved", enabled::has_saved_file, {}, "the session has not been saved"},
        {"saved", enabled::has_saved_file, [](Engine& e, Session&) { e.session_path = "/tmp/a.vmra"; }, {}},
        {"no previous selection", enabled::has_previous_selection, {}, "no previous selection to restore"},
        {"no clip gain", enabled::has_clipboard_clip_gain, {}, "no clip gain has been copied"},
        {"no clip effects", enabled::has_clipboard_clip_effects, {}, "no clip effects have been copied"},
        {"no markers", enabled::has_clipboard_markers, {}, "no markers on the clipboard"},
        {"lanes without points", enabled::has_clipboard_automation,
         [](Engine& e, Session&) { e.clipboard.automation = {{model::AutomationLane{}}}; },
         "no automation has been copied"},
        {"a copied point",
         enabled::has_clipboard_automation,
         [](Engine& e, Session&) {
             model::AutomationLane lane;
             lane.points.push_back({});
             e.clipboard.automation = {{}, {lane}};
         },
         {}},
        {"no sync point", enabled::has_sync_point,
         [](Engine&, Session& s) {
             Id t = *s.add_track(model::TrackKind::Audio, model::ChannelFormat());
             s.edit.selected_clips = {add_clip(s, t, 0, 100)};
         },
         "no selected clip has a sync point"},
        {"a sync point",
         enabled::has_sync_point,
         [](Engine&, Session& s) {
             Id t = *s.add_track(model::TrackKind::Audio, model::ChannelFormat());
             Id c = add_clip(s, t, 0, 100);
             s.find_track(t)->playlists[0].clips[0].sync_point = 10;
             s.edit.selected_clips = {c};
         },
         {}},
        {"no clips or files", enabled::has_clips_or_files, {}, "select clips or files in the Clip List"},
        {"files",
         enabled::has_clips_or_files,
         [](Engine&, Session& s) { s.edit.selected_sources = {4}; },
         {}},
        {"no clip list selection", enabled::has_clip_list_selection,
         [](Engine&, Session& s) { s.edit.selected_sources = {4}; }, "select a clip in the Clip List"},
    };
    for (const auto& c : cases) {
        Engine e{Session{}};
        Session s;
        if (c.setup)
            c.setup(e, s);
        e.session = share_session(std::move(s));
        EXPECT_EQ(c.rule(e), c.reason) << c.name;
    }
}

} // namespace
} // namespace velmora::engine
