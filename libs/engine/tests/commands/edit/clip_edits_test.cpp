// Clip edits over ranges and clips: duplicate and repeat, shift and silence,
// automatic naming, moves and nudges, trims, separation and heal, fades and
// file-boundary trims, one table per family (see edit_cmds_test.h); then
// duplicate and extend, spacing, snapping and fitting a clip to the timeline
// selection, run through the engine.

#include "burst_fixture.h"
#include "edit_cmds_test.h"
#include "edit_sessions.h"

#include <velmora/engine/session_io.h>
#include <velmora/mix/render.h>
#include <velmora/model/session.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::engine::testing {
namespace {

// Each table row gives a starting session in a short notation, any commands that prepare it, the
// command under test, its exact reply or error text, and the views of the resulting session to
// compare. A clip is written track:id@start+length in samples, with a trailing L for a locked one;
// several views are expected in the order named, parted by slashes. Where the notation is not
// enough, a row passes a function that alters the session, reaching clips through a track's first
// playlist and throwing if the id is absent. The later tests build a session, hand it to an engine
// and check replies, positions, selection and undo.
model::Clip& clip_on(Session& s, Id track, Id id) {
    for (auto& c : s.find_track(track)->playlists[0].clips)
        if (c.id == id)
            return c;
    throw std::runtime_error("no such clip");
}

// Returns a function that a row runs on its session later, so the arguments are captured by value.
// It sets the length of the first source as well as the clip's offset, because the widest a clip
// can open follows from both: offset 24000 in 480000 frames leaves 24000 frames before the clip's
// first sample. The clip must hold audio, or std::get throws.
std::function<void(Session&)> set_offset(Id clip, Samples offset, double stretch = 1.0,
                                         std::uint64_t frames = 480000) {
    return [=](Session& s) {
        s.sources[0].frames = frames;
        auto& c = clip_on(s, 1, clip);
        std::get<model::AudioContent>(c.content).offset = offset;
        c.stretch = stretch;
    };
}

// The newline ends the setup command, so another one can follow it in the same string.
#define SHUFFLE "edit.mode {\"mode\":\"shuffle\"}\n"

// A duplicate lands right after its range. In slip mode it overwrites 2000-3000, so clip 10 now
// ends at 2000, and the volume point 2000=-4 gives way to copies of 1000=-2 and 1500=-3 placed
// 1000 later. In shuffle mode the tail is cut off under id 100 and pushed to 3000, while the copy
// takes 101 and fills the room made.
TEST(EditRows, DuplicateAndRepeat) {
    // An insertion point is a range with a start and no end. It holds nothing to copy, so the
    // command fails instead of replying with zero clips.
    const char* empty = "bad parameters for `edit.duplicate`: selection is empty";
    // A row with an empty view list checks the reply alone, as the count rows do. The count is
    // rounded and held to 1 through 999, so 2.5 gives 3, -2.5 and 0 give 1, and 5000 gives 999; a
    // count that is text or absent is taken as 1. In shuffle mode two repeats of 500 samples push
    // clip 21 from 600 to 1600.
    run_cases({
        {"slip duplicate replaces what follows", "1:10@0+3000", "",
         R"(edit.duplicate {"tracks":[1],"start":1000,"end":2000})", R"({"clips":1})", "clips;sel;auto",
         "A[10:0-2000 100:2000-3000] / 2000-3000 t[] c[] s[] / "
         "vol:500=-1,1000=-2,1500=-3,2000=-2,2500=-3 pan:1000=0.5,2000=0.5 plug:1200=0.25,2200=0.25"},
        {"shuffle duplicate makes room", "1:10@0+3000", SHUFFLE,
         R"(edit.duplicate {"tracks":[1],"start":1000,"end":2000})", R"({"clips":1})", "clips",
         "A[10:0-2000 101:2000-3000 100:3000-4000]"},
        {"duplicate without automation following", "1:10@0+3000", "",
         R"(edit.duplicate {"tracks":[1],"start":1000,"end":2000})", R"({"clips":1})", "auto",
         "vol:500=-1,1000=-2,1500=-3,2000=-4 pan:1000=0.5 plug:1200=0.25",
         [](Session& s) { s.edit.automation_follows_edit = false; }},
        {"duplicate of an insertion point", "1:10@0+3000", "",
         R"(edit.duplicate {"tracks":[1],"start":1000})", empty, "", ""},
        {"repeat three times", "2:20@0+500", "",
         R"(edit.repeat {"tracks":[2],"start":0,"end":500,"count":3})", R"({"repeats":3})", "clips;sel",
         "B[20:0-500 100:500-1000 101:1000-1500 102:1500-2000] / 0-0 t[] c[] s[]"},
        {"repeat in shuffle pushes later clips", "2:20@0+500 2:21@600+100", SHUFFLE,
         R"(edit.repeat {"tracks":[2],"start":0,"end":500,"count":2})", R"({"repeats":2})", "clips",
         "B[20:0-500 100:500-1000 101:1000-1500 21:1600-1700]"},
        {"repeat of an insertion point", "", "", R"(edit.repeat {"tracks":[2],"start":10,"count":2})",
         "bad parameters for `edit.repeat`: selection is empty", "", ""},
        {"count 2.5 rounds up", "", "", R"(edit.repeat {"tracks":[3],"start":0,"end":10,"count":2.5})",
         R"({"repeats":3})", "", ""},
        {"count -2.5", "", "", R"(edit.repeat {"tracks":[3],"start":0,"end":10,"count":-2.5})",
         R"({"repeats":1})", "", ""},
        {"count 0", "", "", R"(edit.repeat {"tracks":[3],"start":0,"end":10,"count":0})", R"({"repeats":1})",
         "", ""},
        {"count 5000", "", "", R"(edit.repeat {"tracks":[3],"start":0,"end":10,"count":5000})",
         R"({"repeats":999})", "", ""},
        {"count as text", "", "", R"(edit.repeat {"tracks":[3],"start":0,"end":10,"count":"4"})",
         R"({"repeats":1})", "", ""},
        {"no count", "", "", R"(edit.repeat {"tracks":[3],"start":0,"end":10})", R"({"repeats":1})", "", ""},
    });
}

// A shift stops at zero and keeps the clip's length, so 1000 moved back by 48000 gives 0-1000.
// Text in `later` does not turn the direction round: "no" still moves later. Locked clips are
// skipped and left out of the count. Shuffle mode pushes nothing here: clip 10 lands on 1000-2000
// over clip 11 at 1500-2500, and what is left of clip 11 is 2000-2500 under the new id 100.
TEST(EditRows, ShiftAndInsertSilence) {
    // Silence in shuffle mode cuts at 1000 and carries clips and automation 500 later, so volume
    // 1000=-2 goes to 1500. In slip mode nothing moves, and the range leaves out its end: the
    // points at 1000 and 1200 go, the one at 1500 stays. No room can be made at 1800, where clips
    // 10 and 11 overlap from 1500 to 2000, nor when a tail ending at 3000 would have to reach
    // 3500, past a locked clip at 3200.
    run_cases({
        {"one second later", "1:10@1000+1000", "", R"(edit.shift {"clips":[10],"by":{"seconds":1}})",
         R"({"moved":1})", "clips", "A[10:49000-50000]"},
        {"earlier, never before zero", "1:10@1000+1000", "",
         R"(edit.shift {"clips":[10],"by":48000,"later":false})", R"({"moved":1})", "clips", "A[10:0-1000]"},
        {"later as text still moves later", "1:10@1000+1000", "",
         R"(edit.shift {"clips":[10],"by":10,"later":"no"})", R"({"moved":1})", "clips", "A[10:1010-2010]"},
        {"no distance", "1:10@1000+1000", "", R"(edit.shift {"clips":[10],"later":false})",
         "bad parameters for `edit.shift`: `by` is required", "", ""},
        {"a bad distance", "1:10@1000+1000", "", R"(edit.shift {"clips":[10],"by":"soon"})",
         "bad parameters for `edit.shift`: cannot parse position `soon`", "", ""},
        {"locked clips stay and do not count", "1:10@1000+1000L 1:11@3000+10", "",
         R"(edit.shift {"clips":[10,11],"by":100})", R"({"moved":1})", "clips",
         "A[10:1000-2000 11:3100-3110]"},
        {"shift in shuffle lands like slip", "1:10@0+1000 1:11@1500+1000", SHUFFLE,
         R"(edit.shift {"clips":[10],"by":1000})", R"({"moved":1})", "clips",
         "A[10:1000-2000 100:2000-2500]"},
        {"silence in shuffle opens time", "1:10@0+3000", SHUFFLE,
         R"(edit.insert_silence {"tracks":[1],"start":1000,"end":1500})", R"({"inserted":500})", "clips;auto",
         "A[10:0-1000 100:1500-3500] / vol:500=-1,1500=-2,2000=-3,2500=-4 pan:1500=0.5 plug:1700=0.25"},
        {"silence in slip clears the range", "1:10@0+3000", "",
         R"(edit.insert_silence {"tracks":[1],"start":1000,"end":1500})", R"({"inserted":500})", "clips;auto",
         "A[10:0-1000 101:1500-3000] / vol:500=-1,1500=-3,2000=-4 pan: plug:"},
        {"no silence inside a crossfade", "1:10@0+2000 1:11@1500+2000", SHUFFLE,
         R"(edit.insert_silence {"tracks":[1],"start":1800,"end":1900})",
         "bad parameters for `edit.insert_silence`: can't make room inside a crossfade", "", ""},
        {"no room before a locked clip", "1:10@0+3000 1:11@3200+100L", SHUFFLE,
         R"(edit.insert_silence {"tracks":[1],"start":1000,"end":1500})",
         "bad parameters for `edit.insert_silence`: not enough room before a locked clip", "", ""},
        {"an empty range inserts nothing", "1:10@0+3000", SHUFFLE,
         R"(edit.insert_silence {"tracks":[1],"start":1000})", R"({"inserted":0})", "clips", "A[10:0-3000]"},
    });
}

// The command sets a naming template for the pieces that later edits cut off; the clip itself
// keeps its name. In the two-clip row, clips 10 and 11 are still c10 and c11 after the
// separations, while the new pieces are Take001 and Take002: `zeros` 2 puts two zeros before a
// number that runs on from one clip to the next. A later call without a name drops the template,
// and the new piece is then called c10 like the clip it came from.
TEST(EditRows, AutomaticNaming) {
    const std::string two_hundred(200, 'n');
    // With the 200-character name, the first suffix reaches the limit of 227 exactly and the
    // second goes one over.
    const std::string ok_suffix(27, 's'), long_suffix(28, 's');
    std::string accented;
    // Each pass adds one accented letter of two UTF-8 bytes. The name is then 227 characters in
    // 454 bytes, and would be refused if bytes were counted.
    for (int i = 0; i < 227; ++i)
        accented += "\xC3\xA9";
    const std::string fits =
        R"(clip.auto_rename {"clips":[10],"name":")" + two_hundred + R"(","suffix":")" + ok_suffix + R"("})";
    const std::string too_long = R"(clip.auto_rename {"clips":[10],"name":")" + two_hundred +
                                 R"(","suffix":")" + long_suffix + R"("})";
    const std::string wide = R"(clip.auto_rename {"clips":[10],"name":")" + accented + R"("})";
    // Builds the whole error text as a std::string. The rows take plain character pointers, so the
    // results below are kept in named strings that outlive the run_cases call.
    auto bad = [](const char* text) { return std::string("bad parameters for `clip.auto_rename`: ") + text; };
    const std::string zeros = bad("`zeros` must be a whole number from 0 to 9");
    // The same text answers a value out of range and one of the wrong kind. 3.0 is refused
    // although its value is whole, because it is written with a fraction part.
    const std::string number = bad("`number` must be a whole number from 0 to 999999999");
    // A name of blanks counts as no name, while an empty suffix still counts as a suffix that was
    // passed, so both rows end in this error.
    const std::string need = bad("`number`, `zeros` and `suffix` need a `name`");
    const std::string chars = bad("`name` and `suffix` together must be at most 227 characters");
    const std::string name_text = bad("`name` must be text"), suffix_text = bad("`suffix` must be text");
    const std::string ids = bad("`clips` must be an array of ids");
    const std::string none = bad("select a clip in the Clip List, or pass `clips`");
    // Ids 9 and 4 are both missing. The error names the smaller, although 9 comes first in the
    // request.
    const std::string missing = bad("no clip with id 4");
    const char* clips = "1:10@0+3000 1:11@5000+1000";
    // An explicit empty `clips` array is an error even while a clip is selected; the selection
    // serves when the key is left out. An id given twice counts once, so [7,7,3] replies with 2. A
    // null `name` or `suffix` is not the same as an absent one, and the name is checked before
    // `zeros`, so the row with both wrong gets the error about the name.
    run_cases({
        {"a name alone", clips, "", R"(clip.auto_rename {"clips":[10],"name":"Take"})",
         R"({"clips":1,"name":true})", "", ""},
        {"zeros 10", clips, "", R"(clip.auto_rename {"clips":[10],"name":"T","zeros":10})", zeros.c_str(), "",
         ""},
        {"zeros 9", clips, "", R"(clip.auto_rename {"clips":[10],"name":"T","zeros":9})",
         R"({"clips":1,"name":true})", "", ""},
        {"the largest number", clips, "", R"(clip.auto_rename {"clips":[10],"name":"T","number":999999999})",
         R"({"clips":1,"name":true})", "", ""},
        {"a number too large", clips, "", R"(clip.auto_rename {"clips":[10],"name":"T","number":1000000000})",
         number.c_str(), "", ""},
        {"a number with a fraction part", clips, "",
         R"(clip.auto_rename {"clips":[10],"name":"T","number":3.0})", number.c_str(), "", ""},
        {"a negative number", clips, "", R"(clip.auto_rename {"clips":[10],"name":"T","number":-1})",
         number.c_str(), "", ""},
        {"a number as text", clips, "", R"(clip.auto_rename {"clips":[10],"name":"T","number":"7"})",
         number.c_str(), "", ""},
        {"a blank name with a number", clips, "", R"(clip.auto_rename {"clips":[10],"name":"  ","number":2})",
         need.c_str(), "", ""},
        {"an empty suffix without a name", clips, "", R"(clip.auto_rename {"clips":[10],"suffix":""})",
         need.c_str(), "", ""},
        {"a null name, reported before a bad zeros", clips, "",
         R"(clip.auto_rename {"clips":[10],"name":null,"zeros":12})", name_text.c_str(), "", ""},
        {"a null suffix", clips, "", R"(clip.auto_rename {"clips":[10],"name":"T","suffix":null})",
         suffix_text.c_str(), "", ""},
        {"227 characters", clips, "", fits.c_str(), R"({"clips":1,"name":true})", "", ""},
        {"228 characters", clips, "", too_long.c_str(), chars.c_str(), "", ""},
        {"characters, not bytes", clips, "", wide.c_str(), R"({"clips":1,"name":true})", "", ""},
        {"clips as one number", clips, "", R"(clip.auto_rename {"clips":10,"name":"T"})", ids.c_str(), "",
         ""},
        {"an empty list even with a selection", clips, R"(edit.select {"clips":[10]})",
         R"(clip.auto_rename {"clips":[],"name":"T"})", none.c_str(), "", ""},
        {"the smallest missing id", clips, "", R"(clip.auto_rename {"clips":[9,4,10],"name":"T"})",
         missing.c_str(), "", ""},
        {"repeats fold", "1:7@0+10 1:3@100+10", "", R"(clip.auto_rename {"clips":[7,7,3],"name":"T"})",
         R"({"clips":2,"name":true})", "", ""},
        {"the Clip List selection", clips, R"(edit.select {"clips":[10,11]})",
         R"(clip.auto_rename {"name":"T"})", R"({"clips":2,"name":true})", "", ""},
        {"one number sequence over both clips", clips,
         "clip.auto_rename {\"clips\":[10,11],\"name\":\"Take\",\"zeros\":2}\n"
         "edit.separate {\"tracks\":[1],\"at\":1000}",
         R"(edit.separate {"tracks":[1],"at":5500})", R"({"separated":1})", "names",
         "10:c10 101:Take001 11:c11 102:Take002"},
        {"no name takes the template away", clips,
         "clip.auto_rename {\"clips\":[10],\"name\":\"Take\"}\nclip.auto_rename {\"clips\":[10]}",
         R"(edit.separate {"tracks":[1],"at":1000})", R"({"separated":1})", "names", "10:c10 101:c10 11:c11"},
        {"a clip of an inactive playlist", clips, "", R"(clip.auto_rename {"clips":[50],"name":"T"})",
         R"({"clips":1,"name":true})", "", "",
         [](Session& s) {
             // Works on a copy, since the new id must not reach clip 10 itself. The copy becomes
             // clip 50 in a second playlist, where the command must still find it.
             model::Clip c = s.find_track(1)->playlists[0].clips[0];
             c.id = 50;
             s.find_track(1)->playlists.push_back(model::Playlist{"alt", {c}});
         }},
    });
}

// For `to`, the anchor is the earliest clip that isn't locked, and the others keep their distance
// from it: clips at 96000 and 120000 sent to 48000 both move by -48000. With the first one locked,
// the anchor is at 120000 and the distance is -72000. With only locked clips a distance is still
// reported, 1000 for the target 1000, but nothing moves. The selection keeps the ids in the order
// passed, locked ones included.
TEST(EditRows, MoveAndNudge) {
    // Clips from several tracks keep their spacing in tracks: when clip 10 goes from A to B, clip
    // 20 goes from B to C. A target past the last track fails the whole move with this text.
    const char* cant_land = "bad parameters for `edit.move_clips`: the clips can't land there: past the last "
                            "track, or on a track that "
                            "can't hold them";
    // Grid lines are 6000 samples apart here, so the target 14900 snaps to 12000, and 15000,
    // halfway to 18000, goes to 12000 too. A `by` on its own is exact. With `to` beside it, `by`
    // still sets the distance, but the landing point is snapped: 10000 plus 4900 is 14900, so the
    // clip moves by 2000.
    const char* grid = "edit.mode {\"mode\":\"grid\"}\n";
    // Sets a selection of 200-500 along with the nudge value, because a nudge carries the
    // selection with it even when the clip list is empty.
    auto nudge_of = [](model::GridValue value) {
        return [=](Session& s) {
            s.edit.nudge = value;
            s.edit.selection = {200, 500};
        };
    };
    // In shuffle mode the reply gives the distance asked for, -2100, though the clip lands on the
    // edge at 3000, not at 2900, and pushes clip 11 to 3100. Nudging back stops at zero without
    // shortening: by -300, the selection 200-500 becomes 0-300. A direction of 0 or a text means
    // forward. The count is rounded and held to 1 through 1000, so 5000 steps of 100 give 100000.
    // `next` takes the next larger note value, 12000 where a sixteenth is 6000.
    run_cases({
        {"no clips", "1:10@0+100", R"(edit.select {"tracks":[1],"start":10000})",
         R"(edit.move_clips {"to":5})", "bad parameters for `edit.move_clips`: no clips", "", ""},
        {"to a position", "1:10@96000+100 1:11@120000+100", "",
         R"(edit.move_clips {"clips":[11,10],"to":48000})", R"({"by":-48000,"moved":2})", "clips;sel",
         "A[10:48000-48100 11:72000-72100] / 0-0 t[] c[11,10] s[]"},
        {"a locked clip is no anchor", "1:10@96000+100L 1:11@120000+100", "",
         R"(edit.move_clips {"clips":[10,11],"to":48000})", R"({"by":-72000,"moved":1})", "clips;sel",
         "A[11:48000-48100 10:96000-96100] / 0-0 t[] c[10,11] s[]"},
        {"only locked clips", "1:10@96000+100L", "", R"(edit.move_clips {"clips":[10],"to":1000})",
         R"({"by":1000,"moved":0})", "", ""},
        {"grid snaps a target", "1:10@10000+100", grid, R"(edit.move_clips {"clips":[10],"to":14900})",
         R"({"by":2000,"moved":1})", "clips", "A[10:12000-12100]"},
        {"a tie takes the earlier line", "1:10@10000+100", grid,
         R"(edit.move_clips {"clips":[10],"to":15000})", R"({"by":2000,"moved":1})", "", ""},
        {"a bare distance is not snapped", "1:10@10000+100", grid,
         R"(edit.move_clips {"clips":[10],"by":4900})", R"({"by":4900,"moved":1})", "", ""},
        {"a distance with a target is snapped", "1:10@10000+100", grid,
         R"(edit.move_clips {"clips":[10],"by":4900,"to":0})", R"({"by":2000,"moved":1})", "", ""},
        {"across tracks", "1:10@0+100 2:20@500+100", "",
         R"(edit.move_clips {"clips":[10,20],"track":"B","by":0})", R"({"by":0,"moved":2})", "clips",
         "B[10:0-100] C[20:500-600]"},
        {"past the last track", "1:10@0+100 2:20@500+100", "",
         R"(edit.move_clips {"clips":[10,20],"track":7})", cant_land, "", ""},
        {"shuffle lands on clip edges", "1:10@0+1000 1:11@3000+500 1:12@5000+100", SHUFFLE,
         R"(edit.move_clips {"clips":[12],"to":2900})", R"({"by":-2100,"moved":1})", "clips",
         "A[10:0-1000 12:3000-3100 11:3100-3600]"},
        {"nudge back keeps clips and selection at zero", "1:10@250+1000", "",
         R"(edit.nudge {"direction":-1,"count":3,"clips":[10]})", R"({"by":-300,"moved":1})", "clips;sel",
         "A[10:0-1000] / 0-300 t[] c[] s[]", nudge_of(model::GridValue::samples(100))},
        {"direction 0 moves forward", "", "", R"(edit.nudge {"direction":0,"clips":[]})",
         R"({"by":100,"moved":0})", "sel", "300-600 t[] c[] s[]", nudge_of(model::GridValue::samples(100))},
        {"direction as text", "", "", R"(edit.nudge {"direction":"back","clips":[]})",
         R"({"by":100,"moved":0})", "", "", nudge_of(model::GridValue::samples(100))},
        {"count 0", "", "", R"(edit.nudge {"count":0,"clips":[]})", R"({"by":100,"moved":0})", "", "",
         nudge_of(model::GridValue::samples(100))},
        {"count 5000", "", "", R"(edit.nudge {"count":5000,"clips":[]})", R"({"by":100000,"moved":0})", "",
         "", nudge_of(model::GridValue::samples(100))},
        {"count 2.5", "", "", R"(edit.nudge {"count":2.5,"clips":[]})", R"({"by":300,"moved":0})", "", "",
         nudge_of(model::GridValue::samples(100))},
        {"the next larger value", "", "", R"(edit.nudge {"next":true,"clips":[]})",
         R"({"by":12000,"moved":0})", "", "", nudge_of(model::GridValue::note(model::NoteValue::Sixteenth))},
    });
}

// An edit lock stops `edit.trim_clip` but not the trim to the insertion point, which shortens the
// locked clip 10. In shuffle mode, taking 2000 samples off the end of clip 10 draws clip 11 back
// by as much, from 6000 to 4000. Trimming a start moves the offset with it, so the audio that
// remains keeps its place in time: from 1000 to 2000 the offset grows by 1000.
TEST(EditRows, Trims) {
    // Clip 11 ends at 3000 and clip 12 starts there, so neither has the point inside it, and clip
    // 10 alone is trimmed.
    const char* trim_end = R"(edit.trim_end_to_insertion {"tracks":[1],"at":3000})";
    // `clip` must be a whole number, so "10" and 10.5 get the same error. When trimming to a
    // selection, clip 11 at 1200-1300 already lies inside 1000-2000, so it is neither cut nor
    // counted. An empty selection trims nothing, yet the session still counts as changed. An
    // unknown track is reported under `edit.trim`, not under the command that was called.
    run_cases({
        {"clip as text", "1:10@1000+4000", "", R"(edit.trim_clip {"clip":"10","end":3000})",
         "bad parameters for `edit.trim_clip`: `clip` id required", "", ""},
        {"clip as a fraction", "1:10@1000+4000", "", R"(edit.trim_clip {"clip":10.5,"end":3000})",
         "bad parameters for `edit.trim_clip`: `clip` id required", "", ""},
        {"no edge", "1:10@1000+4000", "", R"(edit.trim_clip {"clip":10})",
         "bad parameters for `edit.trim_clip`: pass `start` and/or `end`", "", ""},
        {"an edit-locked clip", "1:10@1000+4000L", "", R"(edit.trim_clip {"clip":10,"end":3000})",
         "bad parameters for `edit.trim_clip`: no such clip, or it is edit-locked", "", ""},
        {"the end of one clip", "1:10@1000+4000", "", R"(edit.trim_clip {"clip":10,"end":3000})",
         R"({"end":3000,"start":1000})", "clips", "A[10:1000-3000]"},
        {"shuffle carries later clips", "1:10@1000+4000 1:11@6000+100", SHUFFLE,
         R"(edit.trim_clip {"clip":10,"end":3000})", R"({"end":3000,"start":1000})", "clips",
         "A[10:1000-3000 11:4000-4100]"},
        {"end to the insertion point", "1:10@1000+4000L 1:11@0+3000 1:12@3000+10", "", trim_end,
         R"({"trimmed":1})", "trims;fades",
         "11:0-3000 off0 sync0 10:1000-3000 off0 sync0 12:3000-3010 off0 sync0 / "
         "11:0-3000 in0 out0 10:1000-3000 in0 out2000 12:3000-3010 in0 out0",
         [](Session& s) {
             auto& c = clip_on(s, 1, 10);
             // The trim cuts the clip from 4000 samples to 2000, so this fade must shrink to 2000,
             // the whole new length.
             c.fade_out.len = 3000;
             // This point lies beyond the new length of 2000, and the trim sets it back to 0.
             c.sync_point = 2500;
         }},
        {"start to the insertion point", "1:10@1000+4000", "",
         R"(edit.trim_start_to_insertion {"tracks":[1],"at":2000})", R"({"trimmed":1})", "trims",
         "10:2000-5000 off1000 sync0"},
        {"insertion trims report as one command", "1:10@1000+4000", "",
         R"(edit.trim_start_to_insertion {"tracks":[99]})",
         "bad parameters for `edit.trim`: unknown track 99", "", ""},
        {"to the selection", "1:10@0+3000 1:11@1200+100", "",
         R"(edit.trim_to_selection {"tracks":[1],"start":1000,"end":2000})", R"({"trimmed":1})", "clips",
         "A[10:1000-2000 11:1200-1300]"},
        {"to an empty selection", "1:10@0+3000", R"(edit.select {"clips":[10]})",
         R"(edit.trim_to_selection {"tracks":[1],"start":1000})", R"({"trimmed":0})", "clips;changed",
         "A[10:0-3000] / yes"},
    });
}

// Cutting keeps the old id on the left piece and gives each piece to the right a new one, counting
// on from track to track: 100 on A, then 101 on B.
TEST(EditRows, SeparateAndHeal) {
    // A quarter note is 24000 samples here. The range 0-96000 leaves out its end, so the clip at
    // 10000-100000 is cut at 24000, 48000 and 72000 but not at 96000.
    auto quarter_grid = [](Session& s) { s.edit.grid = model::GridValue::note(model::NoteValue::Quarter); };
    // A cut needs material on both sides, so a position on the clip's end does nothing. When `at`
    // and a range are both passed, the range is ignored. With a grid of one sample the first 10000
    // lines are 0 to 9999, so the clip that starts at 9990 is cut at 9991 through 9999, nine
    // times. Healing joins the halves under the id of the left one, and a heal that finds nothing
    // to join still counts as a change.
    run_cases({
        {"at a position on two tracks", "1:10@0+3000 2:20@500+1000", "",
         R"(edit.separate {"tracks":[1,2],"at":1000})", R"({"separated":2})", "clips",
         "A[10:0-1000 100:1000-3000] B[20:500-1000 101:1000-1500]"},
        {"a clip edge is no cut", "1:10@0+3000", "", R"(edit.separate {"tracks":[1],"at":3000})",
         R"({"separated":0})", "", ""},
        {"both edges of the selection", "1:10@0+6000", "",
         R"(edit.separate {"tracks":[1],"start":1000,"end":5000})", R"({"separated":2})", "clips",
         "A[10:0-1000 100:1000-5000 101:5000-6000]"},
        {"at wins over the range", "1:10@0+6000", "",
         R"(edit.separate {"tracks":[1],"at":3000,"start":1000,"end":5000})", R"({"separated":1})", "", ""},
        {"on the quarter grid", "1:10@10000+90000", "",
         R"(edit.separate_on_grid {"tracks":[1],"start":0,"end":96000})", R"({"separated":3})", "clips",
         "A[10:10000-24000 100:24000-48000 101:48000-72000 102:72000-100000]", quarter_grid},
        {"at most the first 10000 lines", "1:10@9990+100", "",
         R"(edit.separate_on_grid {"tracks":[1],"start":0,"end":1000000})", R"({"separated":9})", "", "",
         [](Session& s) { s.edit.grid = model::GridValue::samples(1); }},
        {"heal at the insertion point", "1:10@0+96000",
         "edit.separate {\"tracks\":[1],\"at\":48000}\nedit.select {\"tracks\":[1],\"start\":48000}",
         "edit.heal {}", R"({"healed":1})", "clips", "A[10:0-96000]"},
        {"nothing to heal still changes", "1:10@0+1000", "",
         R"(edit.heal {"tracks":[1],"start":0,"end":500})", R"({"healed":0})", "changed", "yes"},
    });
}

// Fades are made in two ways that may not be mixed: over a range on tracks, where the clip edges
// it covers are faded, or on one clip with a side and a length. The range 500-1500 over a clip
// that starts at 1000 gives a fade-in of 500, the part that lies within the clip.
TEST(EditRows, Fades) {
    auto bad = [](const char* text) {
        return std::string("bad parameters for `edit.fades_create`: ") + text;
    };
    // Shape names are matched loosely: "S CURVE" is accepted for s-curve. Sides are not, and "In"
    // is refused.
    const std::string shape = bad("shape must be linear|equal power|s-curve|exponential|logarithmic");
    const std::string curvature = bad("curvature requires a clip and side");
    // A fraction such as 480.5 is refused just as 0 and -10 are. A length that is too great is no
    // error: 50000 on a clip of 2000 samples is cut to 2000.
    const std::string length = bad("length must be a positive sample count");
    const std::string side = bad("side must be in or out");
    const std::string mixed = bad("clip fades cannot also specify tracks or an edit range");
    const std::string cover =
        bad("the selection must cover a clip start, end or the boundary between two clips");
    const char* clip = "1:10@1000+2000";
    // Two butt-spliced pieces of one real tone, with source material around the splice.
    auto tone_pieces = [](Session& s) {
        // The pieces use samples 24000 to 72000 of the tone, which leaves 24000 spare at each end.
        std::vector<float> tone(96000);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = 0.5f * static_cast<float>(std::sin(static_cast<double>(i) * 0.05));
        auto source = io::add_source_audio(s, "tone", {tone}, 48000, std::nullopt, model::FileFormat::Wav);
        // On failure this returns from the lambda only, before `*source` is read below; the row
        // itself still runs on.
        ASSERT_TRUE(source.ok());
        auto& clips = s.find_track(1)->playlists[0].clips;
        clips.clear();
        // Each piece has its start as its offset, so the tone runs on unbroken through the splice
        // at 48000. A crossfade over 46000-50000 can then extend clip 10 to 50000 and open clip 11
        // back to 46000, with a 4000-sample fade on each.
        for (auto [id, start] : {std::pair<Id, Samples>{10, 24000}, {11, 48000}}) {
            model::Clip c;
            c.id = id;
            c.start = start;
            c.length = 24000;
            c.content = model::AudioContent{*source, start};
            clips.push_back(c);
        }
    };
    // Strings that `bad` makes inside the table are temporaries, which live to the end of this
    // statement, so their pointers hold while the rows run. An edit lock does not stop a fade.
    // Fade to start runs from the clip's start to the insertion point, 34000 less 10000, and fade
    // to end from there to the clip's end, 58000 less 50000. With the point on the clip's start or
    // in a gap, the reply is 0 fades and no error.
    run_cases({
        {"s-curve in capitals over a clip start", clip, "",
         R"(edit.fades_create {"tracks":[1],"start":500,"end":1500,"shape":"S CURVE"})", R"({"fades":1})",
         "fades", "10:1000-3000 in500 out0"},
        {"an unknown shape", clip, "",
         R"(edit.fades_create {"tracks":[1],"start":500,"end":1500,"shape":"wobble"})", shape.c_str(), "",
         ""},
        {"curvature without a clip", clip, "", R"(edit.fades_create {"tracks":[1],"curvature":0.5})",
         curvature.c_str(), "", ""},
        {"a range that touches no edge", clip, "",
         R"(edit.fades_create {"tracks":[1],"start":1500,"end":2500})", cover.c_str(), "", ""},
        {"a crossfade over a splice of real audio", "", "",
         R"(edit.fades_create {"tracks":[1],"start":46000,"end":50000,"shape":"linear"})", R"({"fades":1})",
         "fades", "10:24000-50000 in0 out4000 11:46000-72000 in4000 out0", tone_pieces},
        {"one fade cut to the clip", clip, "", R"(edit.fades_create {"clip":10,"side":"out","length":50000})",
         R"({"fades":1})", "fades", "10:1000-3000 in0 out2000"},
        {"one fade on an edit-locked clip", "1:10@1000+2000L", "",
         R"(edit.fades_create {"clip":10,"side":"in","length":300,"curvature":-1})", R"({"fades":1})",
         "fades", "10:1000-3000 in300 out0"},
        {"length 0", clip, "", R"(edit.fades_create {"clip":10,"side":"in","length":0})", length.c_str(), "",
         ""},
        {"length -10", clip, "", R"(edit.fades_create {"clip":10,"side":"in","length":-10})", length.c_str(),
         "", ""},
        {"length 480.5", clip, "", R"(edit.fades_create {"clip":10,"side":"in","length":480.5})",
         length.c_str(), "", ""},
        {"side in capitals", clip, "", R"(edit.fades_create {"clip":10,"side":"In","length":10})",
         side.c_str(), "", ""},
        {"a clip with a range", clip, "",
         R"(edit.fades_create {"clip":10,"side":"in","length":10,"start":0})", mixed.c_str(), "", ""},
        {"curvature out of range", clip, "",
         R"(edit.fades_create {"clip":10,"side":"in","length":10,"curvature":2})",
         bad("curvature must be a finite number from -1 to 1").c_str(), "", ""},
        {"a missing clip", clip, "", R"(edit.fades_create {"clip":77,"side":"in","length":10})",
         bad("clip not found").c_str(), "", ""},
        {"fade to start", "1:10@10000+48000", R"(edit.select {"tracks":[1],"start":34000})",
         "edit.fade_to_start {}", R"({"fades":1})", "fades", "10:10000-58000 in24000 out0"},
        {"fade to start on the clip start", "1:10@10000+48000", R"(edit.select {"tracks":[1],"start":10000})",
         "edit.fade_to_start {}", R"({"fades":0})", "", ""},
        {"fade to end in a gap", "1:10@10000+48000", R"(edit.select {"tracks":[1],"start":60000})",
         "edit.fade_to_end {}", R"({"fades":0})", "", ""},
        {"fade to end", "1:10@10000+48000", R"(edit.select {"tracks":[1],"start":50000})",
         "edit.fade_to_end {}", R"({"fades":1})", "fades", "10:10000-58000 in0 out8000"},
        {"fade-to reports as one command", "1:10@10000+48000", "", R"(edit.fade_to_end {"tracks":[99]})",
         "bad parameters for `edit.fade_to`: unknown track 99", "", ""},
        {"delete where there is none", clip, "", R"(edit.fades_delete {"tracks":[1],"start":0,"end":5000})",
         R"({"deleted":0})", "", ""},
        {"delete a fade", clip, R"(edit.fades_create {"clip":10,"side":"in","length":100})",
         R"(edit.fades_delete {"tracks":[1],"start":0,"end":5000})", R"({"deleted":1})", "fades",
         "10:1000-3000 in0 out0"},
    });
}

// With the clip at 48000 and offset 24000, the file begins at 24000 on the timeline and its 480000
// frames end at 504000. Stretch 2.0 doubles both figures, so the clip opens to 0-960000. A
// neighbour in the way stops an edge: clip 11 ends at 40000, which leaves offset 16000. A
// neighbour that already overlaps keeps the edge where it is, and the clip still counts as
// trimmed.
TEST(EditRows, FileBoundaryTrims) {
    const char* clip = "1:10@48000+48000";
    const char* to_file = R"(edit.trim_to_file_boundaries {"clips":[10]})";
    // Filling a selection sets both edges to it, but not beyond the file: 0-1000000 gives
    // 24000-504000. A selection inside the clip shortens it, and the start at 60000 adds 12000 to
    // the offset. An insertion point is filled as one sample, 70000-70001, so the clip does not
    // end up with no length.
    run_cases({
        {"open out to the file", clip, "", to_file, R"({"trimmed":1})", "trims", "10:24000-504000 off0 sync0",
         set_offset(10, 24000)},
        {"stopped by neighbours", "1:10@48000+48000 1:11@0+40000 1:12@200000+100", "", to_file,
         R"({"trimmed":1})", "trims",
         "11:0-40000 off0 sync0 10:40000-200000 off16000 sync0 12:200000-200100 off0 sync0",
         set_offset(10, 24000)},
        {"overlapping neighbours keep the edges", "1:10@48000+48000 1:11@0+50000 1:12@90000+100", "", to_file,
         R"({"trimmed":1})", "trims",
         "11:0-50000 off0 sync0 10:48000-96000 off24000 sync0 12:90000-90100 off0 sync0",
         set_offset(10, 24000)},
        {"a stretched clip opens to its stretched material", clip, "", to_file, R"({"trimmed":1})", "trims",
         "10:0-960000 off0 sync0", set_offset(10, 24000, 2.0)},
        {"MIDI and missing sources are passed over", "1:10@48000+48000 1:11@0+100", "",
         R"(edit.trim_to_file_boundaries {"clips":[10,11]})", R"({"trimmed":0})", "changed", "yes",
         [](Session& s) {
             clip_on(s, 1, 10).content = model::MidiContent{};
             // No source has this id in the row's session, so there is no file length to open out
             // to. The clip is passed over and the command still succeeds with a count of 0.
             std::get<model::AudioContent>(clip_on(s, 1, 11).content).source = 99;
         }},
        {"fill a wide selection", clip, "",
         R"(edit.trim_to_fill_selection {"clips":[10],"start":0,"end":1000000})", R"({"trimmed":1})", "trims",
         "10:24000-504000 off0 sync0", set_offset(10, 24000)},
        {"fill a selection inside the clip", clip, "",
         R"(edit.trim_to_fill_selection {"clips":[10],"start":60000,"end":90000})", R"({"trimmed":1})",
         "trims", "10:60000-90000 off36000 sync0", set_offset(10, 24000)},
        {"fill an insertion point", clip, "", R"(edit.trim_to_fill_selection {"clips":[10],"start":70000})",
         R"({"trimmed":1})", "trims", "10:70000-70001 off46000 sync0", set_offset(10, 24000)},
        {"a bad range", clip, "", R"(edit.trim_to_fill_selection {"clips":[10],"start":[]})",
         "bad parameters for `edit.trim_to_fill_selection`: `start` must be samples, {seconds}, or a time "
         "string",
         "", ""},
    });
}

// The command gives all the chosen clips one state: muted if at least one of them is not, and
// unmuted once all are. Running it twice on the same ids shows both halves of the rule.
TEST(MuteClips, MutesUnlessAllAreMuted) {
    bursts::BurstSession b;
    const Id second = add_clip(b.s, b.track, 200000, 100);
    const Id third = add_clip(b.s, b.track, 300000, 100);
    // Leaves the third clip alone unmuted. A command that flipped each clip by itself would unmute
    // the other two and fail the first check.
    for (auto& c : b.s.find_track(b.track)->playlists[0].clips)
        c.muted = c.id != third;
    // The lock must not keep a clip from being muted or from being counted.
    b.s.find_track(b.track)->playlists[0].clips[0].edit_locked = true;
    Engine e(b.s);
    const std::string ids =
        "[" + std::to_string(b.clip) + "," + std::to_string(second) + "," + std::to_string(third) + "]";
    // The count of 3 includes the two clips that were muted already.
    EXPECT_EQ(bursts::text(e.execute("edit.mute_clips", J(R"({"clips": )" + ids + "}"))),
              R"({"clips":3,"mute":true})");
    for (const auto& c : e.session->find_track(b.track)->active()->clips)
        EXPECT_TRUE(c.muted) << c.id;
    EXPECT_EQ(bursts::text(e.execute("edit.mute_clips", J(R"({"clips": )" + ids + "}"))),
              R"({"clips":3,"mute":false})");
    for (const auto& c : e.session->find_track(b.track)->active()->clips)
        EXPECT_FALSE(c.muted) << c.id;
    // A clip the session does not hold is refused, not counted as muted.
    bursts::expect_refused(e, "edit.mute_clips", J(R"({"clips": [9999]})"),
                           "bad parameters for `edit.mute_clips`: unknown clip 9999");
}

} // namespace
} // namespace velmora::engine::testing

namespace velmora::engine {
namespace {

using testing::J;
using namespace testing::edit_sessions;

// The selection grows to cover the range and its copy, so using it for the next call doubles the
// material again: 0-600 becomes 0-1200, then 0-2400. Automation is copied along, and the volume
// point at 100 ends up with copies at 700, 1300 and 1900.
TEST(ClipEdits, DuplicateExtendRepeatsTheRangeAndDoublesTheSelection) {
    testing::TwoTracks t;
    testing::add_clip(t.session, t.bass, 0, 1000);
    testing::add_clip(t.session, t.vox, 1000, 500);
    t.session.find_track(t.bass)->lane_mut(model::AutoParam::volume()).set_point(100, -5.0f);
    // Moves out the session alone; the track ids in `t` are still read after this.
    Engine e(std::move(t.session));
    // A piece of JSON without its closing brace, which each request below adds after its range.
    const std::string bass = fmt::format(R"("track":{})", t.bass);

    // The clip crossing the end is copied up to the end and lands there.
    auto r = e.execute("edit.duplicate_extend", J("{" + bass + R"(,"start":0,"end":600})"));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, J(R"({"clips":1,"selection":{"start":0,"end":1200}})"));
    // The copy at 600 replaces the rest of the first clip, which ran to 1000 and is now 600 long.
    EXPECT_EQ(starts(*e.session, t.bass), "0+600 600+600");
    EXPECT_EQ(lanes({e.session->find_track(t.bass)->automation[0]}), "100:-5 700:-5");
    EXPECT_EQ(e.session->edit.timeline_selection, (model::Range{0, 1200}));
    r = e.execute("edit.duplicate_extend", J("{" + bass + R"(,"start":0,"end":1200})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, J(R"({"clips":2,"selection":{"start":0,"end":2400}})"));

    // Shuffle inserts even empty time; automation stays when it does not follow edits.
    {
        Session& s = e.begin_change();
        s.edit.edit_mode = model::EditMode::Shuffle;
        s.edit.automation_follows_edit = false;
        s.edit.link_timeline_edit = false;
    }
    // No clip lies in 0-500 on this track, so none is copied. The 500 samples are inserted all the
    // same, and the clip at 1000 moves to 1500.
    r = e.execute("edit.duplicate_extend", J(fmt::format(R"({{"track":{},"start":0,"end":500}})", t.vox)));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, J(R"({"clips":0,"selection":{"start":0,"end":1000}})"));
    EXPECT_EQ(starts(*e.session, t.vox), "1500+500");
    EXPECT_EQ(lanes({e.session->find_track(t.bass)->automation[0]}), "100:-5 700:-5 1300:-5 1900:-5");
    // Still the result of the second call: with the link switched off, the timeline selection no
    // longer follows the range that the command reports.
    EXPECT_EQ(e.session->edit.timeline_selection, (model::Range{0, 2400}));

    const auto before = e.session;
    EXPECT_EQ(run(e, "edit.duplicate_extend", "{" + bass + R"(,"start":500,"end":500})"),
              "bad parameters for `edit.duplicate_extend`: the selection is empty");
    EXPECT_EQ(e.session, before);
}

// Clips are laid out in order of start, whatever the order of the ids, and the first stays put.
// Clip a keeps 100-200, b goes to 210 and ends at 360, and d goes to 370. The clip at 900 was not
// chosen and stays. The reply counts 3, not 4, since a clip alone on its track has nothing to be
// spaced from.
TEST(ClipEdits, SpaceClipsLaysChosenClipsOutPerTrack) {
    testing::TwoTracks t;
    const Id a = testing::add_clip(t.session, t.bass, 100, 100);
    const Id b = testing::add_clip(t.session, t.bass, 500, 150);
    testing::add_clip(t.session, t.bass, 900, 100); // not chosen
    const Id d = testing::add_clip(t.session, t.bass, 2000, 100);
    const Id v = testing::add_clip(t.session, t.vox, 300, 100); // alone on its track
    Engine e(std::move(t.session));
    EXPECT_EQ(run(e, "edit.space_clips", fmt::format(R"({{"clips":[{},{},{},{}],"gap":10}})", d, a, b, v)),
              R"({"clips":3,"gap":10})");
    EXPECT_EQ(starts(*e.session, t.bass), "100+100 210+150 370+100 900+100");
    EXPECT_EQ(starts(*e.session, t.vox), "300+100");
    // Positions below zero start at zero.
    EXPECT_EQ(run(e, "edit.space_clips",
                  fmt::format(R"({{"clips":[{},{}],"gap":-1000,"mode":"start_to_start"}})", b, d)),
              R"({"clips":2,"gap":-1000})");
    EXPECT_EQ(e.session->find_clip(b)->start, 210);
    // Start to start measures from the start of b, so d would land at 210 less 1000, which is
    // -790, and is placed at 0 instead.
    EXPECT_EQ(e.session->find_clip(d)->start, 0);

    const auto before = e.session;
    // The first request has a bad mode and also too few clips. Its error is about the mode, which
    // fixes the order of the two checks.
    for (const auto& [params, text] : std::vector<std::pair<std::string, std::string>>{
             {fmt::format(R"({{"clip":{},"mode":"sideways"}})", a), "unknown mode `sideways`"},
             {fmt::format(R"({{"clip":{}}})", a), "select two or more clips"},
         })
        EXPECT_EQ(run(e, "edit.space_clips", params), "bad parameters for `edit.space_clips`: " + text);
    // Compares the first 15 characters only, so the wording for a gap that can't be read is left
    // open.
    EXPECT_EQ(
        run(e, "edit.space_clips", fmt::format(R"({{"clips":[{},{}],"gap":"soon"}})", a, b)).substr(0, 15),
        "bad parameters ");
    EXPECT_EQ(e.session, before);
}

TEST(ClipEdits, SnapClosesRunsOfClipsUpAgainstTheirNeighbours) {
    for (const bool next : {false, true}) {
        testing::TwoTracks t;
        const Id a = testing::add_clip(t.session, t.bass, 0, 100);
        const Id b = testing::add_clip(t.session, t.bass, 300, 100);
        const Id c = testing::add_clip(t.session, t.bass, 700, 100);
        Engine e(std::move(t.session));
        const std::string id = next ? "edit.snap_next" : "edit.snap_previous";
        // The clip left out is the fixed one that the others close up to: c when snapping to the
        // next, a when snapping to the previous.
        const std::string chosen = next ? fmt::format("[{},{}]", a, b) : fmt::format("[{},{}]", b, c);
        EXPECT_EQ(run(e, id, R"({"clips":)" + chosen + "}"), R"({"moved":2})");
        // The chosen clips move as a chain, each against its neighbour's new place. Towards the
        // next, b goes to 600 against c, and a to 500 against b; towards the previous, b goes to
        // 100 and c to 200.
        EXPECT_EQ(starts(*e.session, t.bass), next ? "500+100 600+100 700+100" : "0+100 100+100 200+100");
        // Clips already touching do not count as moved.
        EXPECT_EQ(run(e, id, R"({"clips":)" + chosen + "}"), R"({"moved":0})");
    }
}

// The ratio is the new length over the old. Clip 20 starts out kRate samples long, so a range of
// 24000 gives 0.5 and one of twice kRate gives 2.0. The fitted audio is stored as a new source
// with id 100, and the clip is pointed at it.
TEST(ClipEdits, TceFitsTheClipToTheRange) {
    struct Case {
        const char* params;
        model::Range timeline;
        const char* reply;
        Samples start, length;
    };
    for (const Case& c : {
             // Explicit bounds are ordered; the timeline selection is not used.
             Case{R"({"clip":20,"start":25000,"end":1000})",
                  {0, 0},
                  R"({"clip":20,"ratio":0.5,"source":100})",
                  1000,
                  24000},
             // A lone bound is ignored in favour of the timeline selection.
             Case{R"({"clip":20,"start":5})",
                  {4800, 4800 + 2 * kRate},
                  R"({"clip":20,"ratio":2.0,"source":100})",
                  4800,
                  2 * kRate},
             // MIDI clips are passed over.
             Case{R"({"clips":[22,20],"start":0,"end":12000})",
                  {0, 0},
                  R"({"clip":20,"ratio":0.25,"source":100})",
                  0,
                  12000},
         }) {
        SCOPED_TRACE(c.params);
        Session s = fit_session();
        s.edit.timeline_selection = c.timeline;
        Engine e(std::move(s));
        EXPECT_EQ(run(e, "edit.tce_to_timeline", c.params), c.reply);
        const Clip* fitted = e.session->find_clip(20);
        ASSERT_NE(fitted, nullptr);
        EXPECT_EQ(fitted->start, c.start);
        EXPECT_EQ(fitted->length, c.length);
        EXPECT_EQ(std::get<model::AudioContent>(fitted->content).source, 100u);
        // The fade-in is scaled with the clip: 480 samples become 240 at half the length and 960
        // at double.
        EXPECT_EQ(fitted->fade_in.len, std::lround(480.0 * static_cast<double>(c.length) / kRate));
        EXPECT_EQ(e.session->edit.selected_clips, std::vector<Id>{20});
        EXPECT_EQ(e.session->audio.count(100), 1u);
        // One undo step takes the fit and its new source away.
        EXPECT_EQ(run(e, "edit.undo", "{}").substr(0, 1), "{");
        EXPECT_EQ(e.session->find_clip(20)->length, kRate);
        EXPECT_EQ(e.session->audio.count(100), 0u);
    }
}

// Each request must fail with nothing left behind, neither a changed session nor a new piece of
// audio.
TEST(ClipEdits, TceRefusalsLeaveTheSessionAsItWas) {
    struct Case {
        const char* params;
        bool lock;
        const char* text;
    };
    // A range that starts below zero or has no length counts as no selection. An unknown id is
    // reported before the lack of an audio clip, as [22,999] shows, although clip 22 is MIDI and
    // comes first.
    for (const Case& c : {
             Case{R"({"clip":20})", false, "make a timeline selection first"},
             Case{R"({"clip":20,"start":-10,"end":100})", false, "make a timeline selection first"},
             Case{R"({"clip":20,"start":100,"end":100})", false, "make a timeline selection first"},
             Case{R"({"clips":[22],"start":0,"end":100})", false, "select an audio clip"},
             Case{R"({"clips":[22,999],"start":0,"end":100})", false, "unknown clip 999"},
             Case{R"({"clips":[20,23],"start":0,"end":100})", true, "the clip is locked"},
             Case{R"({"clip":23,"start":0,"end":100})", false, "the clip's audio is not loaded"},
             Case{R"({"clip":20,"start":"nonsense","end":100})", false, nullptr},
         }) {
        SCOPED_TRACE(c.params);
        Session s = fit_session();
        // This is `time_locked`, a different flag from the `edit_locked` set in the mute test. It
        // is on in one row only.
        s.tracks[0].playlists[0].clips[0].time_locked = c.lock;
        Engine e(std::move(s));
        const auto before = e.session;
        const std::string reply = run(e, "edit.tce_to_timeline", c.params);
        // A null text marks the row whose wording is left open. There it is enough that the reply
        // does not open with a brace, as a successful JSON reply would.
        if (c.text != nullptr)
            EXPECT_EQ(reply, fmt::format("bad parameters for `edit.tce_to_timeline`: {}", c.text));
        else
            EXPECT_NE(reply.substr(0, 1), "{");
        EXPECT_EQ(e.session, before);
        EXPECT_FALSE(e.dirty);
        // One entry is what the session holds when nothing has been fitted; a second would be
        // audio left over from a refused fit.
        EXPECT_EQ(e.session->audio.size(), 1u);
    }
}

} // namespace
} // namespace velmora::engine
