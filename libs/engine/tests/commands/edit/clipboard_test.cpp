// Cut, copy, clear and paste through Engine::execute (see edit_cmds_test.h for
// the table format).

#include "edit_cmds_test.h"

#include <gtest/gtest.h>

namespace velmora::engine::testing {
namespace {

// Feeds clipboard commands to a small session and compares the reply, then the state left behind,
// with text. A row lays out clips, runs its setup commands and then the command under test; a
// lambda at the end of a row changes the session directly. In the second test the setup does the
// copying and the tested command pastes, so the engine's clipboard carries data from one command
// to the next. Expected ids matter as well: new clips are numbered from 100 in the order they are
// made, so a change in how often or when a clip is split shows up in these rows.
TEST(EditCommands, CutCopyClear) {
    // Clip 10 covers 0-3000 and clip 11 covers 5000-6000 on track 1. The range 1000-2000 used
    // below lies inside clip 10, so taking it out has to split that clip in two, while 11 shows
    // whether later material moves.
    const char* clips = "1:10@0+3000 1:11@5000+1000";
    // Passed as setup by the rows where the gap must close: removing 1000-2000 then pulls clip 11
    // from 5000 back to 4000, where Slip leaves it alone.
    const char* shuffle = R"(edit.mode {"mode":"shuffle"})";
    // Ranges include their start and exclude their end. Cutting 1000-2000 takes the volume points
    // at 1000 and 1500, the pan point at 1000 and the plug-in point at 1200, four in total, while
    // the volume point at 2000 stays. A cut collapses the selection to 1000-1000 and fills the
    // clipboard; a clear does neither. A refused copy keeps the earlier clipboard, hence the
    // length of 10 in that row. With an insertion point, clear takes the selected clips or else
    // the clip under the position, and finding none is a reply of 0, not an error.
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
             // Both clips get the same gain although the command names clip 10 alone: clip 11 is
             // there to prove that its gain is left as it was.
             for (auto* c :
                  {&s.find_track(1)->playlists[0].clips[0], &s.find_track(1)->playlists[0].clips[1]}) {
                 c->gain_db = -3.0f;
                 // One envelope point per clip, shown after the slash in the expected text:
                 // `10:0/0` has lost both its level and its point, `11:-3/1` has kept them.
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

// Pastes from a clipboard filled by the setup commands, and checks where the clips land, what
// gives way to them and which requests are refused without touching the session.
TEST(EditCommands, Paste) {
    // Track 2 holds two clips of 400 with a gap of 100 between them, so copying 20000-21000 gives
    // a clipboard of length 1000 with clips at 0 and 500 and silence at the end. Repeated copies
    // must keep those gaps.
    const char* clips = "1:10@0+3000 1:11@5000+1000 2:20@20000+400 2:21@20500+400";
// Copies the first 500 of clip 11. A macro, not a variable, so that the compiler can join it to
// the literals beside it; the closing newline separates it from the next setup command.
#define COPY_HALF "edit.copy {\"tracks\":[1],\"start\":5000,\"end\":5500}\n"
#define SHUFFLE "edit.mode {\"mode\":\"shuffle\"}\n"
    // Shuffle with a selection first removes 1000-3000, which brings clip 11 from 5000 to 3000,
    // then inserts 500, which pushes it to 3500; with `at` nothing is removed and it goes to 5500.
    // Three target tracks and two copied ones wrap around: track 7 gets the first copied track
    // again. Relative grid keeps the offset: copied from 6100, 100 past 6000, the range lands at
    // 12100 when 13000 is asked for. Filling 2300 with a length of 1000 takes three repeats; the
    // last one keeps 2000-2300 and drops the clip due at 2500.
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

} // namespace
} // namespace velmora::engine::testing
