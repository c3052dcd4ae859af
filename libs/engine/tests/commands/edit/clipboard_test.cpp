// Edit mode and tool, undo and redo, the clipboard and the edit selection,
// through Engine::execute (see edit_cmds_test.h for the table format).

#include "edit_cmds_test.h"

#include <gtest/gtest.h>

namespace velmora::engine::testing {
namespace {

TEST(EditCommands, ModeToolAndSwitches) {
    const char* mode_error =
        "bad parameters for `edit.mode`: mode must be shuffle|slip|spot|grid|relative_grid";
    run_cases({
        {"relative grid in capitals", "", "", R"(edit.mode {"mode":"RELATIVE_GRID"})",
         R"({"mode":"GridRelative","snap_to_grid":false})", "mode", "GridRelative relative Smart"},
        {"grid_relative", "", "", R"(edit.mode {"mode":"grid_relative"})",
         R"({"mode":"GridRelative","snap_to_grid":false})", "", ""},
        {"absolute grid", "", "", R"(edit.mode {"mode":"Absolute_Grid"})",
         R"({"mode":"Grid","snap_to_grid":false})", "mode", "Grid Smart"},
        {"slip with snapping", "", "", R"(edit.mode {"mode":"slip","snap_to_grid":true})",
         R"({"mode":"Slip","snap_to_grid":true})", "mode", "Slip snap Smart"},
        {"spot without snapping clears it", "", R"(edit.mode {"mode":"slip","snap_to_grid":true})",
         R"(edit.mode {"mode":"spot"})", R"({"mode":"Spot","snap_to_grid":false})", "mode", "Spot Smart"},
        {"grid never snaps and forgets relative", "", R"(edit.mode {"mode":"relative_grid"})",
         R"(edit.mode {"mode":"grid","snap_to_grid":true})", R"({"mode":"Grid","snap_to_grid":false})",
         "mode", "Grid Smart"},
        {"a text snap counts as false", "", "", R"(edit.mode {"mode":"shuffle","snap_to_grid":"yes"})",
         R"({"mode":"Shuffle","snap_to_grid":false})", "", ""},
        {"a number is no mode", "", "", R"(edit.mode {"mode":3})", mode_error, "", ""},
        {"no mode", "", "", "edit.mode {}", mode_error, "", ""},
        {"shuffle is locked", "", R"(edit.shuffle_lock {"value":true})", R"(edit.mode {"mode":"SHUFFLE"})",
         "bad parameters for `edit.mode`: Shuffle is locked", "mode", "Slip lock Smart"},
        {"other modes pass the lock", "", R"(edit.shuffle_lock {"value":true})",
         R"(edit.mode {"mode":"spot"})", R"({"mode":"Spot","snap_to_grid":false})", "mode",
         "Spot lock Smart"},
        {"grid mode always snaps", "", R"(edit.mode {"mode":"grid"})", R"(edit.snap_to_grid {"value":false})",
         "bad parameters for `edit.snap_to_grid`: Grid mode always snaps", "", ""},
        {"snap toggles in slip", "", "", "edit.snap_to_grid {}",
         R"({"flag":"edit.snap_to_grid","value":true})", "mode", "Slip snap Smart"},
        {"no locking in shuffle", "", R"(edit.mode {"mode":"shuffle"})", "edit.shuffle_lock {}",
         "bad parameters for `edit.shuffle_lock`: leave Shuffle mode before locking it", "", ""},
        {"unlocking in shuffle", "", R"(edit.mode {"mode":"shuffle"})",
         R"(edit.shuffle_lock {"value":false})", R"({"flag":"edit.shuffle_lock","value":false})", "mode",
         "Shuffle Smart"},
        {"lock toggles in slip", "", "", "edit.shuffle_lock {}",
         R"({"flag":"edit.shuffle_lock","value":true})", "", ""},
        {"tool in capitals", "", "", R"(edit.tool {"tool":"GRABBER"})", R"({"tool":"Grabber"})", "mode",
         "Slip Grabber"},
        {"unknown tool", "", "", R"(edit.tool {"tool":"hand"})",
         "bad parameters for `edit.tool`: unknown tool", "", ""},
    });
}

TEST(EditCommands, UndoAndRedo) {
#define CUT "edit.cut {\"tracks\":[1],\"start\":1000,\"end\":2000}"
    run_cases({
        {"nothing to undo", "1:10@0+3000", "", "edit.undo {}",
         "`edit.undo` is not available: nothing to undo", "", ""},
        {"nothing to redo", "1:10@0+3000", "", "edit.redo {}",
         "`edit.redo` is not available: nothing to redo", "", ""},
        {"an explicit target skips the rule", "1:10@0+3000", "", R"(edit.undo {"tracks":[1]})",
         R"({"undone":false})", "changed", "no"},
        {"undo brings the cut back, keeps the mode and the clipboard", "1:10@0+3000",
         CUT "\nedit.mode {\"mode\":\"shuffle\"}", "edit.undo {}", R"({"undone":true})", "clips;mode;board",
         "A[10:0-3000] / Shuffle Smart / len=1000 off=1000 [10:0-1000] points=4 markers=[500-8000]"},
        {"redo repeats it", "1:10@0+3000", CUT "\nedit.undo {}", "edit.redo {}", R"({"redone":true})",
         "clips;sel", "A[10:0-1000 101:2000-3000] / 1000-1000 t[] c[] s[]"},
        {"a paste after undo pastes what was cut", "1:10@0+3000", CUT "\nedit.undo {}",
         R"(edit.paste {"tracks":[1],"at":5000})", R"({"pasted":1})", "clips", "A[10:0-3000 100:5000-6000]"},
    });
}

TEST(EditCommands, CutCopyClear) {
    const char* clips = "1:10@0+3000 1:11@5000+1000";
    const char* shuffle = R"(edit.mode {"mode":"shuffle"})";
    run_cases({
        {"slip cut leaves the range empty", clips, "", R"(edit.cut {"tracks":[1],"start":1000,"end":2000})",
         R"({"clips":1,"length":1000})", "clips;sel;auto",
         "A[10:0-1000 101:2000-3000 11:5000-6000] / 1000-1000 t[] c[] s[] / "
         "vol:500=-1,2000=-4 pan: plug:"},
        {"shuffle cut closes the gap", clips, shuffle, R"(edit.cut {"tracks":[1],"start":1000,"end":2000})",
         R"({"clips":1,"length":1000})", "clips;sel",
         "A[10:0-1000 101:1000-2000 11:4000-5000] / 1000-1000 t[] c[] s[]"},
        {"the cut copies the range's automation and markers", clips, "",
         R"(edit.cut {"tracks":[1],"start":1000,"end":2000})", R"({"clips":1,"length":1000})", "board",
         "len=1000 off=1000 [10:0-1000] points=4 markers=[500-8000]"},
        {"without automation following edits no point goes", clips, "",
         R"(edit.cut {"tracks":[1],"start":1000,"end":2000})", R"({"clips":1,"length":1000})", "auto",
         "vol:500=-1,1000=-2,1500=-3,2000=-4 pan:1000=0.5 plug:1200=0.25",
         [](Session& s) { s.edit.automation_follows_edit = false; }},
        {"a copy of an insertion point is refused", clips, R"(edit.copy {"tracks":[1],"start":0,"end":10})",
         R"(edit.copy {"tracks":[1],"start":1000,"end":1000})",
         "bad parameters for `edit.copy`: selection is empty", "board",
         "len=10 off=0 [10:0-10] points=0 markers=[]"},
        {"a cut without tracks is refused", clips, "", R"(edit.cut {"start":1000,"end":2000})",
         "bad parameters for `edit.cut`: no tracks: pass `track`/`tracks` or select tracks", "", ""},
        {"two tracks without clips", clips, "", R"(edit.copy {"tracks":[2,3],"start":7000,"end":8000})",
         R"({"clips":0,"length":1000})", "board;changed", "len=1000 off=1000 [][] points=0 markers=[] / no"},
        {"part of a clip", clips, "", R"(edit.copy {"tracks":["a"],"start":400,"end":600})",
         R"({"clips":1,"length":200})", "board", "len=200 off=400 [10:0-200] points=1 markers=[]"},
        {"clear over a range", clips, "", R"(edit.clear {"tracks":[1],"start":1000,"end":2000})",
         R"({"removed":1})", "clips;sel;board",
         "A[10:0-1000 101:2000-3000 11:5000-6000] / 0-0 t[] c[] s[] / len=0 off=0  points=0 markers=[]"},
        {"clear in shuffle", clips, shuffle, R"(edit.clear {"tracks":[1],"start":1000,"end":2000})",
         R"({"removed":1})", "clips", "A[10:0-1000 101:1000-2000 11:4000-5000]"},
        {"clear of selected clips at an insertion point", clips, R"(edit.select {"clips":[10,11]})",
         R"(edit.clear {"start":100})", R"({"removed":2})", "clips;sel", " / 0-6000 t[1] c[] s[]"},
        {"clear of the clip at the insertion point", clips, R"(edit.select {"tracks":[1],"start":5500})",
         R"(edit.clear {"tracks":[1]})", R"({"removed":1})", "clips", "A[10:0-3000]"},
        {"clear with nothing at the insertion point", clips, R"(edit.select {"tracks":[1],"start":4000})",
         R"(edit.clear {"tracks":[1]})", R"({"removed":0})", "clips", "A[10:0-3000 11:5000-6000]"},
        {"clip gain of an unknown clip is refused", clips, "", R"(edit.clear_clip_gain {"clips":[10,999]})",
         "bad parameters for `edit.clear_clip_gain`: unknown clip 999", "", ""},
        {"clip gain of one clip", clips, "", R"(edit.clear_clip_gain {"clips":[10]})", R"({"clips":1})",
         "gain", "10:0/0 11:-3/1",
         [](Session& s) {
             for (auto* c :
                  {&s.find_track(1)->playlists[0].clips[0], &s.find_track(1)->playlists[0].clips[1]}) {
                 c->gain_db = -3.0f;
                 c->gain_env = {{0, -1.0f}};
             }
         }},
        {"pan automation only", clips, "", R"(edit.clear_pan_automation {"tracks":[1],"start":0,"end":5000})",
         R"({"points_removed":1})", "auto", "vol:500=-1,1000=-2,1500=-3,2000=-4 pan: plug:1200=0.25"},
        {"plug-in automation only", clips, "",
         R"(edit.clear_plugin_automation {"tracks":[1],"start":0,"end":5000})", R"({"points_removed":1})",
         "auto", "vol:500=-1,1000=-2,1500=-3,2000=-4 pan:1000=0.5 plug:"},
        {"all automation, start kept out at the end", clips, "",
         R"(edit.clear_all_automation {"tracks":[1],"start":1000,"end":2000})", R"({"points_removed":4})",
         "auto", "vol:500=-1,2000=-4 pan: plug:"},
        {"automation clears report as one command", clips, "", R"(edit.clear_pan_automation {"tracks":[99]})",
         "bad parameters for `edit.clear_automation`: unknown track 99", "", ""},
    });
}

TEST(EditCommands, Paste) {
    const char* clips = "1:10@0+3000 1:11@5000+1000 2:20@20000+400 2:21@20500+400";
#define COPY_HALF "edit.copy {\"tracks\":[1],\"start\":5000,\"end\":5500}\n"
#define SHUFFLE "edit.mode {\"mode\":\"shuffle\"}\n"
    run_cases({
        {"slip paste replaces what lies under it", clips,
         COPY_HALF "edit.select {\"tracks\":[1],\"start\":1000,\"exact\":true}", "edit.paste {}",
         R"({"pasted":1})", "clips;sel",
         "A[10:0-1000 100:1000-1500 102:1500-3000 11:5000-6000] B[20:20000-20400 21:20500-20900] / 1000-1500 "
         "t[1] c[] s[]"},
        {"shuffle paste cuts the selection, then inserts", clips,
         COPY_HALF SHUFFLE "edit.select {\"tracks\":[1],\"start\":1000,\"end\":3000,\"exact\":true}",
         R"(edit.paste {"tracks":[1]})", R"({"pasted":1})", "clips;sel",
         "A[10:0-1000 101:1000-1500 11:3500-4500] B[20:20000-20400 21:20500-20900] / 1000-1500 t[1] c[] s[]"},
        {"shuffle paste at a position cuts nothing", clips,
         COPY_HALF SHUFFLE "edit.select {\"tracks\":[1],\"start\":1000,\"end\":3000,\"exact\":true}",
         R"(edit.paste {"tracks":[1],"at":4000})", R"({"pasted":1})", "clips",
         "A[10:0-3000 100:4000-4500 11:5500-6500] B[20:20000-20400 21:20500-20900]"},
        {"shuffle paste refused before a locked clip", "1:10@0+3000 1:11@3200+100L",
         "edit.copy {\"tracks\":[1],\"start\":0,\"end\":1000}\n" SHUFFLE,
         R"(edit.paste {"tracks":[1],"at":1000})",
         "bad parameters for `edit.paste`: not enough room before a locked clip", "", ""},
        {"two clipboard tracks onto three tracks", clips,
         R"(edit.copy {"tracks":[1,2],"start":5000,"end":6000})", R"(edit.paste {"tracks":[3,5,7],"at":0})",
         R"({"pasted":2})", "clips",
         "A[10:0-3000 11:5000-6000] B[20:20000-20400 21:20500-20900] C[100:0-1000] Last[101:0-1000]"},
        {"an empty clipboard pastes nothing and keeps the selection", clips, "",
         R"(edit.paste {"tracks":[1],"at":700})", "bad parameters for `edit.paste`: the clipboard is empty",
         "sel", "0-0 t[] c[] s[]"},
        {"automation follows the paste", clips, R"(edit.copy {"tracks":[1],"start":1000,"end":2000})",
         R"(edit.paste {"tracks":[1],"at":10000})", R"({"pasted":1})", "auto",
         "vol:500=-1,1000=-2,1500=-3,2000=-4,10000=-2,10500=-3 pan:1000=0.5,10000=0.5 "
         "plug:1200=0.25,10200=0.25"},
        {"relative grid keeps the distance from the grid", clips,
         "edit.copy {\"tracks\":[1],\"start\":6100,\"end\":6200}\nedit.mode {\"mode\":\"relative_grid\"}\n"
         "edit.select {\"tracks\":[2],\"start\":13000}",
         "edit.paste {}", R"({"pasted":0})", "sel", "12100-12200 t[2] c[] s[]"},
        {"pasting twice names from one record", "1:10@0+3000",
         "clip.auto_rename {\"clips\":[10],\"name\":\"Take\"}\nedit.copy "
         "{\"tracks\":[1],\"start\":0,\"end\":1000}\n"
         "edit.paste {\"tracks\":[2],\"at\":0}",
         R"(edit.paste {"tracks":[2],"at":5000})", R"({"pasted":1})", "clips",
         "A[10:0-3000] B[101:0-1000 102:5000-6000]"},
        {"repeat to fill cuts the last copies at the end", clips,
         R"(edit.copy {"tracks":[2],"start":20000,"end":21000})",
         R"(edit.paste_repeat_to_fill {"tracks":[3],"start":0,"end":2300})", R"({"repeats":3})", "clips",
         "A[10:0-3000 11:5000-6000] B[20:20000-20400 21:20500-20900] C[100:0-400 101:500-900 102:1000-1400 "
         "103:1500-1900 104:2000-2300]"},
        {"repeat to fill an insertion point", clips, R"(edit.copy {"tracks":[2],"start":20000,"end":21000})",
         R"(edit.paste_repeat_to_fill {"tracks":[3],"start":100})", R"({"repeats":0})", "", ""},
        {"repeat to fill with nothing copied changes nothing", clips, "",
         R"(edit.paste_repeat_to_fill {"tracks":[3],"start":0,"end":50000})",
         "bad parameters for `edit.paste_repeat_to_fill`: the clipboard is empty", "clips",
         "A[10:0-3000 11:5000-6000] B[20:20000-20400 21:20500-20900]", [](Session&) {}},
    });
}

TEST(EditCommands, SelectionCommands) {
    const char* clips = "1:10@0+3000 2:20@5000+1000";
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

TEST(EditCommands, SelectionMovers) {
    auto at = [](Samples start, Samples end, std::vector<Id> tracks = {}) {
        return [=](Session& s) {
            s.edit.selection = {start, end};
            s.edit.selected_tracks = tracks;
        };
    };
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
