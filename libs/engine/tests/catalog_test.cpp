/*
 * Pins the command catalogue as a table: its order, its totals, chosen rows field by field, and
 * the availability rules the rows point at. The tests up to the last one only read the catalogue
 * and need no engine; the last calls the rule functions directly, on a small engine built for each
 * case. The totals hang together, since the flag counts and the rule counts each add up to the row
 * total. A new command therefore changes the row total, one flag count and one rule count, and
 * needs a place in the order list.
 */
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

// The listing is the catalogue order, whichever module a row comes from: every
// row has its place in the order list and every place its row, once.
TEST(Catalog, RowsFollowTheOrderListOneToOne) {
    auto rows = catalog::all();
    auto ids = catalog::order();
    // A set drops repeats, so it comes out shorter than the list when an id is listed twice.
    std::set<std::string_view> listed(ids.begin(), ids.end());
    EXPECT_EQ(listed.size(), ids.size()) << "an id stands twice in the order list";
    // Reports a row without a place by its id, ahead of the bare size mismatch that the next check
    // would give.
    for (const auto& row : catalog::build())
        EXPECT_TRUE(listed.count(row.id)) << row.id << " has no place in the order list";
    // Fatal on purpose: the loop below indexes rows by the positions of ids and would read past
    // the end if there were fewer rows.
    ASSERT_EQ(rows.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(rows[i].id, ids[i]) << "place " << i;
    // insert() reports false for an id already in the set, so the failure names the repeated row.
    std::set<std::string_view> seen;
    for (const auto& row : rows)
        EXPECT_TRUE(seen.insert(row.id).second) << row.id;
    EXPECT_EQ(rows.size(), 483u);
    // The loop above would still pass if both lists were reordered together, so the two ends are
    // pinned by name.
    EXPECT_EQ(rows.front().id, "session.new");
    EXPECT_EQ(rows.back().id, "edit.strip_silence_preview");
    EXPECT_EQ(catalog::all().data(), rows.data()); // built once
}

// Sorts each row into one flag class and one rule, then compares the tallies with fixed numbers.
TEST(Catalog, FlagsAndRulesHoldForEveryRow) {
    const std::set<std::string_view> view_only = {
        "view.zoom_in",           "view.zoom_out", "view.zoom_by", "view.zoom_set",     "view.zoom_preset",
        "view.zoom_to_selection", "view.zoom_fit", "view.scroll",  "view.waveform_zoom"};
    auto rows = catalog::all();
    std::map<std::string, int> flag_counts;
    std::map<EnabledCheck, int> rule_counts;
    int shortcuts = 0, menus = 0;
    for (const auto& row : rows) {
        // A null handler or rule ends the test here, before the row is tallied.
        ASSERT_NE(row.handler, nullptr) << row.id;
        ASSERT_NE(row.enabled, nullptr) << row.id;
        // The equality works both ways: a listed view command without the flag fails, and so does
        // any other command that carries it.
        EXPECT_EQ(row.keeps == Keeps::view_only, view_only.count(row.id) == 1) << row.id;
        if (row.keeps == Keeps::view_only)
            EXPECT_EQ(row.enabled, &enabled::always) << row.id;
        // The order of the tests puts each row in a single class: view-only first, then undoable,
        // then journaled but not undoable. So file.import_audio counts as JU, session.new as J and
        // file.get_info as none.
        ++flag_counts[row.keeps == Keeps::view_only ? "view"
                      : row.keeps.undoable()        ? "JU"
                      : row.keeps.journaled()       ? "J"
                                                    : "none"];
        // The key is the address of the rule function, so rows share a count only when they point
        // at the same function.
        ++rule_counts[row.enabled];
        shortcuts += row.shortcut.has_value();
        menus += !row.menu.empty();
    }
    // 240 + 213 + 21 + 9 = 483, the row total. Moving a row from one class to another changes two
    // of these numbers.
    EXPECT_EQ(flag_counts["JU"], 240);
    EXPECT_EQ(flag_counts["J"], 213);
    EXPECT_EQ(flag_counts["none"], 21);
    EXPECT_EQ(flag_counts["view"], 9);
    EXPECT_EQ(shortcuts, 124);
    EXPECT_EQ(menus, 335);
    // These add up to 483 as well: 264 + 140 + 46 + 19 + 3 = 472, plus eleven rules used by one
    // row each. A row that switches to a rule outside this list leaves one of the counts short.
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
    // operator[] adds a zero for a rule that no row uses, so such a rule fails as 0 against its
    // expected count.
    for (auto [rule, count] : rules)
        EXPECT_EQ(rule_counts[rule], count);
    // A count of one does not say which row uses the rule, so the two rows are named here.
    EXPECT_EQ(catalog::find("session.revert")->enabled, &enabled::has_saved_file);
    EXPECT_EQ(catalog::find("edit.undo")->enabled, &enabled::can_undo);
}

// The File menu's rows come first, as the session, import, export, score and
// clip-group topics give them.
TEST(FileCatalog, TwentyFiveRowsFirstWithTheirFlags) {
    // id, menu empty, journaled, undoable
    struct Row {
        std::string_view id;
        // no_menu is true for a command that has no menu path, such as app.quit.
        bool no_menu, journaled, undoable;
    };
    // Position matters: entry k is compared with catalogue row k, so a command moved within the
    // first 25 rows has to move here too.
    const Row rows[] = {
        {"session.new", false, true, false},
        {"session.open", false, true, false},
        {"session.close", false, true, false},
        {"session.save", false, true, false},
        {"session.save_as", false, true, false},
        {"session.save_copy", false, true, false},
        {"session.save_template", false, true, false},
        {"session.revert", false, true, false},
        {"file.import_audio", false, true, true},
        {"file.import_midi", false, true, true},
        {"file.import_video", false, true, true},
        {"file.bounce_mix", false, true, false},
        {"file.bounce_stems", true, true, false},
        {"file.export_midi", false, true, false},
        {"file.export_session_text", false, true, false},
        {"file.export_clips", true, true, false},
        {"file.export_selected_tracks_as_session", false, true, false},
        {"file.export_notation", false, true, false},
        {"file.send_to_notation", false, true, false},
        {"file.print_score", false, true, false},
        {"file.score_setup", false, true, true},
        {"file.export_clip_groups", true, true, false},
        {"file.import_clip_groups", false, true, true},
        {"file.get_info", false, false, false},
        {"app.quit", true, true, false},
    };
    auto all = catalog::all();
    // Keeps all[k] in range for the loop below.
    ASSERT_GE(all.size(), std::size(rows));
    for (std::size_t k = 0; k < std::size(rows); ++k) {
        EXPECT_EQ(all[k].id, rows[k].id);
        EXPECT_EQ(all[k].menu.empty(), rows[k].no_menu) << rows[k].id;
        EXPECT_EQ(all[k].keeps.journaled(), rows[k].journaled) << rows[k].id;
        EXPECT_EQ(all[k].keeps.undoable(), rows[k].undoable) << rows[k].id;
        EXPECT_NE(all[k].keeps, Keeps::view_only) << rows[k].id;
    }
    EXPECT_EQ(catalog::find("file.export_selected_tracks_as_session")->enabled, &enabled::has_selection);
    EXPECT_EQ(catalog::find("file.bounce_stems")->enabled, &enabled::has_tracks);
}

TEST(Catalog, RowsCheckedOneByOne) {
    // One row as it should read; the fields not held here, handler and params, are checked
    // separately below.
    struct Expected {
        std::string_view id, label;
        // Empty means that the row must have no shortcut, not that the shortcut goes unchecked.
        std::optional<std::string_view> shortcut;
        // The menu path piece by piece, such as Edit, then Copy Special; empty for a command in no
        // menu.
        std::vector<std::string_view> menu;
        EnabledCheck rule;
        bool journaled, undoable;
    };
    // The order counts, because the params checks at the end pick rows by index: 0 is edit.tab, 8
    // is mix.insert_state and 14 is view.zoom_toggle_cancel. Add new entries at the end, or adjust
    // those indexes.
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
    std::vector<CommandSpec> rows;
    for (const auto& want : expected) {
        const CommandSpec* found = catalog::find(want.id);
        // Fatal because the pointer is dereferenced on the next line. It also keeps rows and
        // expected the same length, so that index i means the same command in both.
        ASSERT_NE(found, nullptr) << want.id;
        rows.push_back(*found);
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const auto& want = expected[i];
        EXPECT_EQ(row.id, want.id);
        EXPECT_EQ(row.label, want.label) << row.id;
        EXPECT_EQ(row.shortcut, want.shortcut) << row.id;
        EXPECT_EQ(row.menu, want.menu) << row.id;
        EXPECT_EQ(row.enabled, want.rule) << row.id;
        EXPECT_EQ(row.keeps.journaled(), want.journaled) << row.id;
        EXPECT_EQ(row.keeps.undoable(), want.undoable) << row.id;
        EXPECT_NE(row.keeps, Keeps::view_only) << row.id;
        EXPECT_NE(row.handler, nullptr) << row.id;
        // Looks the row up again by its own id, which has to lead back to the same label.
        EXPECT_EQ(catalog::find(row.id)->label, want.label) << row.id;
    }
    EXPECT_EQ(rows[0].params, "{back?: bool, extend?: bool (extend the selection)}");
    EXPECT_EQ(rows[14].params, "{}");
    // Compares only the first 60 characters, which end with the space after base64; the wording
    // after that is left open.
    EXPECT_EQ(rows[8].params.substr(0, 60),
              R"({track, slot: 0..9 | "a".."j" | "instrument", state: base64 )");
}

// Calls each rule on a fresh engine, so no clipboard, undo entry or selection carries over from
// one case to the next.
TEST(Catalog, AvailabilityRules) {
    struct Case {
        const char* name;
        EnabledCheck rule;
        std::function<void(Engine&, Session&)> setup; // engine fields, then the session to install
        // Empty when the rule lets the command run; otherwise the exact text it gives for
        // refusing.
        std::optional<std::string> reason;
    };
    // Ids such as 9, 1 and 4 belong to nothing in these sessions. The selection rules still accept
    // them, so they go by whether the lists hold ids, not by whether the ids resolve.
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
             // Start equals end, so the range is empty and the selected track alone is not enough.
             s.edit.selection = {500, 500};
         },
         "make an edit selection first"},
        {"tracks and range",
         enabled::has_edit_selection,
         [](Engine&, Session& s) {
             s.edit.selected_tracks = {1};
             // From 500 up to 501 is a single sample, the shortest range that is not empty, and it
             // already counts.
             s.edit.selection = {500, 501};
         },
         {}},
        {"range, no tracks", enabled::has_edit_selection,
         [](Engine&, Session& s) {
             // The range has a length, but with no selected track or clip it covers nothing, so
             // the rule refuses it.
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
             // Setup runs before the case's session is installed, so this entry holds the session
             // the engine was created with.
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
             // The first entry is empty and the point sits in the second, so the rule has to look
             // past the first entry to find it.
             e.clipboard.automation = {{}, {lane}};
         },
         {}},
        {"no sync point", enabled::has_sync_point,
         [](Engine&, Session& s) {
             Id t = *s.add_track(model::TrackKind::Audio, model::ChannelFormat());
             // The clip is selected but was given no sync point, which shows that a selection
             // alone does not satisfy the rule.
             s.edit.selected_clips = {add_clip(s, t, 0, 100)};
         },
         "no selected clip has a sync point"},
        {"a sync point",
         enabled::has_sync_point,
         [](Engine&, Session& s) {
             Id t = *s.add_track(model::TrackKind::Audio, model::ChannelFormat());
             Id c = add_clip(s, t, 0, 100);
             // The track is new, so the clip just added is the first one in its first playlist.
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
        // Cases written with {} hold an empty function, and calling one would throw; they run on
        // an untouched engine and session.
        if (c.setup)
            c.setup(e, s);
        // Installed last, so that setup can still edit s; after the move s must not be used again.
        e.session = share_session(std::move(s));
        EXPECT_EQ(c.rule(e), c.reason) << c.name;
    }
}

} // namespace
} // namespace velmora::engine
