// The edit selection: setting and moving it (see edit_cmds_test.h for the
// table format), its marker lanes, folder members and playing it.

#include "edit_cmds_test.h"
#include "edit_sessions.h"

#include <velmora/mix/render.h>
#include <velmora/model/session.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::engine::testing {
namespace {

// Runs the edit selection commands through the engine and checks both the reply and the state left
// behind. The first two tests hand rows to run_cases: name, clips, commands run beforehand,
// command under test, reply, state to inspect with its expected text, and an optional callable
// that edits the session. The later tests fill a Session, move it into an Engine and execute one
// command, so setup has to come before the move.
TEST(EditCommands, SelectionCommands) {
    // Clip 10 lies on track 1 from 0 to 3000 and clip 20 on track 2 from 5000 to 6000, which gives
    // the 6000 in the replies.
    const char* clips = "1:10@0+3000 2:20@5000+1000";
    // Clips override the tracks and range sent with them: [20,10,20] yields 0-6000 and tracks
    // [2,1], each track once in clip order. A start of 900 with an end of 100 is stored as
    // 100-900. Unknown clips and tracks are refused, but the unknown source 99 is dropped.
    // Restoring swaps the current and previous selections, so a second restore returns to 500-600.
    run_cases({
        {"nothing named changes nothing", clips, "", "edit.select {}",
         R"({"clips":[],"selection":{"end":0,"start":0},"sources":[],"tracks":[]})", "changed", "no"},
        {"the same selection twice changes once", clips, R"(edit.select {"tracks":[2],"start":5})",
         R"(edit.select {"tracks":[2],"start":5})",
         R"({"clips":[],"selection":{"end":5,"start":5},"sources":[],"tracks":[2]})", "changed", "no"},
        {"the edit group widens and sorts", clips, "", R"(edit.select {"tracks":[3]})",
         R"({"clips":[],"selection":{"end":0,"start":0},"sources":[],"tracks":[1,3]})", "changed", "yes"},
        {"exact keeps the given order", clips, "", R"(edit.select {"tracks":["c","A"],"exact":true})",
         R"({"clips":[],"selection":{"end":0,"start":0},"sources":[],"tracks":[3,1]})", "", ""},
        {"no tracks empties the list", clips, R"(edit.select {"tracks":[2],"start":10,"end":20})",
         R"(edit.select {"tracks":[]})",
         R"({"clips":[],"selection":{"end":20,"start":10},"sources":[],"tracks":[]})", "", ""},
        {"reversed ends, negative start", clips, "", R"(edit.select {"start":-50,"end":20})",
         R"({"clips":[],"selection":{"end":20,"start":0},"sources":[],"tracks":[]})", "timeline", "0-20"},
        {"end alone does not move the range", clips, R"(edit.select {"start":900,"end":100})",
         R"(edit.select {"end":5000})",
         R"({"clips":[],"selection":{"end":900,"start":100},"sources":[],"tracks":[]})", "", ""},
        {"clips select their span and tracks", clips, "",
         R"(edit.select {"clips":[20,10,20],"tracks":[3],"start":1,"end":2})",
         R"({"clips":[20,10,20],"selection":{"end":6000,"start":0},"sources":[],"tracks":[2,1]})", "", ""},
        {"clips the session does not hold are refused", clips,
         R"(edit.select {"tracks":[2],"start":10,"end":20})", R"(edit.select {"clips":[20,77]})",
         "bad parameters for `edit.select`: unknown clip 77", "", ""},
        {"clips of another type are refused", clips, "", R"(edit.select {"clips":10,"start":0})",
         "bad parameters for `edit.select`: `clips` must be an array of clip ids", "", ""},
        {"sources of another type are refused", clips, "", R"(edit.select {"sources":[8,"9"]})",
         "bad parameters for `edit.select`: `sources` must be an array of ids", "", ""},
        {"sources known once each", clips, "", R"(edit.select {"sources":[8,8,99]})",
         R"({"clips":[],"selection":{"end":0,"start":0},"sources":[8],"tracks":[]})", "", ""},
        {"a bad end is refused", clips, "", R"(edit.select {"end":null})",
         "bad parameters for `edit.select`: `end` must be samples, {seconds}, or a time string", "", ""},
        {"an unknown track is refused", clips, "", R"(edit.select {"tracks":[1,"nope"]})",
         "bad parameters for `edit.select`: unknown track \"nope\"", "", ""},
        {"select all leaves hidden tracks out", clips, "", "edit.select_all {}", R"({"end":6000,"tracks":6})",
         "sel", "0-6000 t[1,2,3,5,6,7] c[] s[]"},
        {"select all before zero", "1:10@-5000+1000", "", "edit.select_all {}", R"({"end":-4000,"tracks":6})",
         "sel", "-4000-0 t[1,2,3,5,6,7] c[] s[]"},
        {"select none collapses to the start", clips, R"(edit.select {"clips":[10],"sources":[8]})",
         "edit.select_none {}", "{}", "sel", "0-0 t[] c[] s[]"},
        {"timeline from the edit selection", clips, R"(edit.select {"start":10,"end":20})",
         "edit.selection_to_timeline {}", "{}", "timeline", "10-20"},
        {"edit selection from the timeline", clips, "", "edit.timeline_to_selection {}", "{}", "sel",
         "300-400 t[] c[] s[]",
         [](Session& s) {
             s.edit.timeline_selection = {300, 400};
         }},
        {"restore the last selection", clips,
         "edit.select {\"tracks\":[1],\"start\":0,\"end\":100,\"exact\":true}\n"
         "edit.select {\"tracks\":[2],\"start\":500,\"end\":600}",
         "edit.restore_last_selection {}", R"({"selection":{"end":100,"start":0}})", "sel",
         "0-100 t[1] c[] s[]"},
        {"restoring twice returns", clips,
         "edit.select {\"tracks\":[1],\"start\":0,\"end\":100,\"exact\":true}\n"
         "edit.select {\"tracks\":[2],\"start\":500,\"end\":600}\nedit.restore_last_selection {}",
         "edit.restore_last_selection {}", R"({"selection":{"end":600,"start":500}})", "sel",
         "500-600 t[2] c[] s[]"},
        {"nothing to restore", clips, "", "edit.restore_last_selection {}",
         "`edit.restore_last_selection` is not available: no previous selection to restore", "", ""},
        {"nothing to restore with a target", clips, "", R"(edit.restore_last_selection {"tracks":[1]})",
         "bad parameters for `edit.restore_last_selection`: no previous selection to restore", "", ""},
    });
}

// Moves shift the range by its own length and stop at zero without shrinking it: 100-300 moved
// left becomes 0-200. An empty range steps one sample instead. Halving keeps the start and rounds
// the length up, 3 to 2, so one sample stays one. Doubling 100-400 takes the length from 300 to
// 600 and ends at 700.
TEST(EditCommands, SelectionMovers) {
    auto at = [](Samples start, Samples end, std::vector<Id> tracks = {}) {
        // The captures are copies because the returned lambda runs after `at` has returned, when
        // references to its parameters would dangle.
        return [=](Session& s) {
            // Setting the fields directly skips the widening in edit.select, so {3} stays {3} here
            // instead of becoming the edit group [1,3].
            s.edit.selection = {start, end};
            s.edit.selected_tracks = tracks;
        };
    };
    // `changed` is yes even where the result equals the start, as with left of zero; repeating
    // edit.select gives no. Extending up puts the new track before the others and extending down
    // puts it after: {3} becomes [2,3] or [3,6].
    run_cases({
        {"left, stopped at zero", "", "", "edit.move_selection_left {}",
         R"({"selection":{"end":200,"start":0}})", "", "", at(100, 300)},
        {"right by its length", "", "", "edit.move_selection_right {}",
         R"({"selection":{"end":500,"start":300}})", "", "", at(100, 300)},
        {"an insertion point moves one sample", "", "", "edit.move_selection_right {}",
         R"({"selection":{"end":501,"start":501}})", "", "", at(500, 500)},
        {"left of zero stays", "", "", "edit.move_selection_left {}", R"({"selection":{"end":0,"start":0}})",
         "changed", "yes", at(0, 0)},
        {"halve rounds up", "", "", "edit.halve_selection {}", R"({"selection":{"end":2,"start":0}})", "", "",
         at(0, 3)},
        {"halve of one sample", "", "", "edit.halve_selection {}", R"({"selection":{"end":1,"start":0}})", "",
         "", at(0, 1)},
        {"double of nothing", "", "", "edit.double_selection {}", R"({"selection":{"end":10,"start":10}})",
         "", "", at(10, 10)},
        {"double", "", "", "edit.double_selection {}", R"({"selection":{"end":700,"start":100}})", "", "",
         at(100, 400)},
        {"up from nothing takes the first visible track", "", "", "edit.extend_selection_up {}",
         R"({"tracks":[1]})", "", ""},
        {"up from the first track", "", "", "edit.extend_selection_up {}", R"({"tracks":[1]})", "changed",
         "yes", at(0, 0, {1})},
        {"up puts the track first", "", "", "edit.extend_selection_up {}", R"({"tracks":[2,3]})", "", "",
         at(0, 0, {3})},
        {"down skips hidden tracks and closed folders", "", "", "edit.extend_selection_down {}",
         R"({"tracks":[3,6]})", "", "", at(0, 0, {3})},
        {"down from the last track", "", "", "edit.extend_selection_down {}", R"({"tracks":[7]})", "", "",
         at(0, 0, {7})},
        {"a folder that names no track is open", "", "", "edit.extend_selection_down {}",
         R"({"tracks":[3,5]})", "", "",
         [](Session& s) {
             s.edit.selected_tracks = {3};
             // Track 5 was passed over in the earlier row from track 3, which reached 6; with a
             // folder id that names no track it comes next.
             s.find_track(5)->folder = 77;
         }},
        {"remove from top", "", "", "edit.remove_selection_top {}", "{}", "sel", "0-0 t[2,3] c[] s[]",
         at(0, 0, {1, 2, 3})},
        {"remove from bottom", "", "", "edit.remove_selection_bottom {}", "{}", "sel", "0-0 t[1,2] c[] s[]",
         at(0, 0, {1, 2, 3})},
        {"remove from an empty list", "", "", "edit.remove_selection_bottom {}", "{}", "sel;changed",
         "0-0 t[] c[] s[] / yes"},
        {"no tracks", "", "", "edit.extend_selection_up {}",
         "`edit.extend_selection_up` is not available: the "
         "session has no tracks",
         "", "", [](Session& s) { s.tracks.clear(); }},
    });
}

} // namespace
} // namespace velmora::engine::testing

namespace velmora::engine {
namespace {

using testing::J;
using namespace testing::edit_sessions;

// A move collapses the band to the one lane beyond its edge: 2-4 goes down to 5 and up to 1. An
// extend keeps the far edge and pushes the near one out by a lane. Results stay within lanes 1 to
// 5.
TEST(EditSelection, MarkerLaneBandMovesAndWidens) {
    struct Case {
        std::optional<double> top, bottom;
        const char* command;
        const char* reply;
    };
    // With no stored band, up gives 1 and down gives 2, the same as starting from lane 1. Odd
    // stored values are repaired first: 0-9 is held to 1-5, a bottom of 1 under a top of 3 counts
    // as 3 and extends to 3-4, and a NaN bottom with top 2 still gives 1-2.
    for (const Case& c : {
             Case{{}, {}, "edit.marker_lane_move_up", R"({"lanes":[1,1],"markers":[1]})"},
             Case{{}, {}, "edit.marker_lane_move_down", R"({"lanes":[2,2],"markers":[2]})"},
             Case{2.0, 4.0, "edit.marker_lane_move_down", R"({"lanes":[5,5],"markers":[4]})"},
             Case{2.0, 4.0, "edit.marker_lane_move_up", R"({"lanes":[1,1],"markers":[1]})"},
             Case{5.0, 5.0, "edit.marker_lane_move_down", R"({"lanes":[5,5],"markers":[4]})"},
             Case{0.0, 9.0, "edit.marker_lane_extend_up", R"({"lanes":[1,5],"markers":[1,4,2]})"},
             Case{3.0, 1.0, "edit.marker_lane_extend_down", R"({"lanes":[3,4],"markers":[]})"},
             Case{2.0, std::nan(""), "edit.marker_lane_extend_up", R"({"lanes":[1,2],"markers":[1,2]})"},
         }) {
        SCOPED_TRACE(c.command);
        Session s;
        // Lanes 1, 2, 1 (at the selection's end: outside) and 5.
        for (auto [at, ruler] : {std::pair<Samples, int>{100, 1}, {150, 2}, {200, 1}, {120, 5}}) {
            // add_marker takes no lane, so the lane is written afterwards to the marker that
            // carries the returned id.
            auto id = s.add_marker(fmt::format("m{}", at), model::MarkerKind::Marker, at, at);
            ASSERT_TRUE(id);
            for (std::size_t i = 0; i < s.markers.size(); ++i)
                if (std::as_const(s).markers[i].id == *id)
                    s.markers[i].ruler = static_cast<std::uint8_t>(ruler);
        }
        // The markers at 100, 120 and 150 fall in this range. The reply lists them by time, so
        // band 1-5 gives [1,4,2]: marker 4 was added last but sits at 120.
        s.edit.selection = {100, 200};
        if (c.top)
            s.edit.values["selection.marker_lane.top"] = *c.top;
        if (c.bottom)
            s.edit.values["selection.marker_lane.bottom"] = *c.bottom;
        Engine e(std::move(s));
        auto r = e.execute(c.command, J("{}"));
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(*r, J(c.reply));
        const auto lanes = J(c.reply)["lanes"];
        // `at` throws on a missing key, so the cases without a stored band also check that the
        // command writes both values.
        EXPECT_EQ(e.session->edit.values.at("selection.marker_lane.top"), lanes[0].get<double>());
        EXPECT_EQ(e.session->edit.values.at("selection.marker_lane.bottom"), lanes[1].get<double>());
    }
}

// The tree is F1 holding A and F2, F2 holding B and F3, F3 holding C, with D outside the folders.
// Extending up takes a member's folder with everything in it; extending down takes a folder's
// members at every depth.
TEST(EditSelection, ExtendToMembersWalksNestedFolders) {
    Session s;
    const model::ChannelFormat mono(model::ChannelFormat::Kind::Mono);
    auto add = [&](model::TrackKind kind, const char* name, std::optional<Id> folder) {
        Id id = *s.add_track(kind, mono, name);
        s.find_track(id)->folder = folder;
        return id;
    };
    const Id f1 = add(model::TrackKind::Folder, "F1", {});
    const Id a = add(model::TrackKind::Audio, "A", f1);
    const Id f2 = add(model::TrackKind::Folder, "F2", f1);
    const Id b = add(model::TrackKind::Audio, "B", f2);
    const Id f3 = add(model::TrackKind::Folder, "F3", f2);
    const Id c = add(model::TrackKind::Audio, "C", f3);
    const Id d = add(model::TrackKind::Audio, "D", {});
    struct Case {
        const char* command;
        std::vector<Id> selected, after;
    };
    // D has no folder and A is not one, so those two selections stay as they were. The selection
    // {D, F2} comes back as F2, B, F3, C, D: the order of the tracks in the session replaces the
    // order given.
    for (const Case& k : {
             Case{"edit.extend_up_to_members", {a}, {f1, a, f2, b, f3, c}},
             Case{"edit.extend_up_to_members", {d}, {d}},
             Case{"edit.extend_down_to_members", {d, f2}, {f2, b, f3, c, d}},
             Case{"edit.extend_down_to_members", {a}, {a}},
         }) {
        SCOPED_TRACE(k.command);
        // The engine takes its session by move, so each case works on a copy and the tree in `s`
        // stays whole.
        Session copy = s;
        copy.edit.selected_tracks = k.selected;
        Engine e(std::move(copy));
        auto r = e.execute(k.command, J("{}"));
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(e.session->edit.selected_tracks, k.after);
        EXPECT_EQ((*r)["tracks"].get<std::vector<Id>>(), k.after);
    }
}

TEST(EditSelection, PlayTimelineQueuesALocateAndAPlay) {
    for (const bool timeline : {false, true}) {
        Session s;
        s.edit.selection = {100, 200};
        if (timeline)
            s.edit.timeline_selection = {300, 400};
        Engine e(std::move(s));
        const auto before = e.session;
        auto r = e.execute("edit.play_timeline", J("{}"));
        ASSERT_TRUE(r);
        // A timeline range wins over the edit selection, which is used when none is set. Both are
        // 100 samples long, so the start alone fixes the reply: 300-400 or 100-200.
        const Samples start = timeline ? 300 : 100;
        EXPECT_EQ(*r, (json::Value{{"start", start}, {"end", start + 100}}));
        ASSERT_EQ(e.transport_requests.size(), 2u);
        // The locate comes first and carries the position. The play request holds 0 rather than
        // the start, so it relies on the locate queued before it.
        EXPECT_EQ(e.transport_requests[0], (TransportRequest{TransportRequestKind::Locate, start}));
        EXPECT_EQ(e.transport_requests[1], (TransportRequest{TransportRequestKind::Play, 0}));
        EXPECT_EQ(e.session, before);
    }
}

} // namespace
} // namespace velmora::engine
