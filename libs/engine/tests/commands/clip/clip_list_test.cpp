// The Clip List commands driven through Engine::execute: placing an audio file
// and clearing clips and files.

#include "clip_fixture.h"
#include "command_table.h"

#include <velmora/engine/catalog.h>
#include <velmora/engine/clip_ops.h>
#include <velmora/model/arith.h>

#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

using model::ChannelFormat;
using model::Clip;
using model::TrackKind;
using testing::J;
using testing::run_cases;
using testing::run_setup;
using namespace testing::clip_cmds;

// With no `track` the command first makes one, which takes id 100 and leaves 101 for the clip; on
// an existing track the clip itself gets 100. The new track carries the file's name and its own
// channel format: `kick` gives Mono, `pad` and `six` give Stereo. A track can be named by id or by
// name, and the name ignores case, since "a" finds A. The refused rows still list three tracks, so
// a bad request may not leave a new, empty track behind.
TEST(ClipCommands, PlaceSource) {
    // Placing on an occupied track cuts what lies underneath. Source 13 is one sample long, so at
    // 100 it splits clip 20 into 20@0+100 and a new clip 102@101+899, and 100 + 1 + 899 is still
    // 1000. The `source` id has to be a non-negative JSON integer: "10", -1 and 2.0 all get the
    // same error, whereas 77 is well formed and fails later because no such file exists.
    run_cases(
        clip_session, probe,
        {
            {"", "clip.place_source", R"({"source":11})", R"({"clip":101,"track":100})", "tracks",
             "1:A/audio/Mono | 2:B/audio/Stereo | 3:M/midi/Mono | 100:pad/audio/Stereo"},
            {"", "clip.place_source", R"({"source":11})", R"({"clip":101,"track":100})", "layout",
             "A: 20@0+1000 21@4300+1000 | B: 22@0+10 23@2000+500 [24@0+500] | M: 25@0+960 | pad: "
             "101@4400+48000"},
            {"", "clip.place_source", R"({"source":10,"at":-500})", R"({"clip":101,"track":100})", "tracks",
             "1:A/audio/Mono | 2:B/audio/Stereo | 3:M/midi/Mono | 100:kick/audio/Mono"},
            {"", "clip.place_source", R"({"source":12,"at":0})", R"({"clip":101,"track":100})", "tracks",
             "1:A/audio/Mono | 2:B/audio/Stereo | 3:M/midi/Mono | 100:six/audio/Stereo"},
            {"", "clip.place_source", R"({"source":13,"track":"a","at":100})", R"({"clip":100,"track":1})",
             "layout",
             "A: 20@0+100 100@100+1 102@101+899 21@4300+1000 | B: 22@0+10 23@2000+500 [24@0+500] | M: "
             "25@0+960"},
            {"", "clip.place_source", R"({"source":10,"track":1,"at":500})", R"({"clip":100,"track":1})",
             "name", "A: 20='kick' 100='kick' | B: 22='tick' 23='pad' [24='old'] | M: 25='notes'"},
            {"", "clip.place_source", R"({"source":"10"})",
             "bad parameters for `clip.place_source`: `source` id required", "tracks",
             "1:A/audio/Mono | 2:B/audio/Stereo | 3:M/midi/Mono"},
            {"", "clip.place_source", R"({"source":-1})",
             "bad parameters for `clip.place_source`: `source` id required", "tracks",
             "1:A/audio/Mono | 2:B/audio/Stereo | 3:M/midi/Mono"},
            {"", "clip.place_source", R"({"source":2.0})",
             "bad parameters for `clip.place_source`: `source` id required", "tracks",
             "1:A/audio/Mono | 2:B/audio/Stereo | 3:M/midi/Mono"},
            {"", "clip.place_source", R"({"source":77})",
             "bad parameters for `clip.place_source`: no such audio file", "tracks",
             "1:A/audio/Mono | 2:B/audio/Stereo | 3:M/midi/Mono"},
            {"", "clip.place_source", R"({"source":10,"track":"M"})",
             "bad parameters for `clip.place_source`: audio files go on audio tracks", "tracks",
             "1:A/audio/Mono | 2:B/audio/Stereo | 3:M/midi/Mono"},
            {"", "clip.place_source", R"({"source":10,"track":"Nope"})",
             "bad parameters for `clip.place_source`: no track named `Nope`", "tracks",
             "1:A/audio/Mono | 2:B/audio/Stereo | 3:M/midi/Mono"},
        });
    // In shuffle mode clip 20 stays whole, and 21 goes from 4300 to 4300 + 48000 = 52300. A track
    // made by the command has no clips yet, so the clip lands at 0 although `at` asks for 3000.
    run_cases(
        shuffle_session, probe,
        {
            // The nearest clip edge to 900 is 1000; the later clip moves right by the new clip's length.
            {"", "clip.place_source", R"({"source":10,"track":"A","at":900})", R"({"clip":100,"track":1})",
             "layout",
             "A: 20@0+1000 100@1000+48000 21@52300+1000 | B: 22@0+10 23@2000+500 [24@0+500] | M: 25@0+960"},
            {"", "clip.place_source", R"({"source":12,"at":3000})", R"({"clip":101,"track":100})", "layout",
             "A: 20@0+1000 21@4300+1000 | B: 22@0+10 23@2000+500 [24@0+500] | M: 25@0+960 | six: 101@0+1000"},
        });
}

// A file that clips still use is kept unless `with_clips` is the JSON value true; the number 1
// doesn't count. Clips cleared by the same command no longer hold the file, which is why source 12
// can go together with clip 22 without the flag. Clips of an inactive playlist can be cleared too,
// as 24 shows. The layout view leaves out a track without clips, so A disappears from it once 20
// and 21 are gone.
TEST(ClipCommands, ClearClipsAndFiles) {
    // Repeated ids count once: [21,21] removes one clip. Unknown ids are reported lowest first, so
    // [99,98,20] names 98 and [78,77] names 77, and clip 20 survives because nothing is removed
    // until the whole list has been checked. An empty array and an absent one fail differently:
    // `{"clips":[]}` is a bad parameter, while `{}` falls back to the Clip List selection and,
    // with nothing selected, makes the command unavailable.
    run_cases(
        clip_session, probe,
        {
            {"", "clip.clear", R"({"sources":[10]})",
             "bad parameters for `clip.clear`: `kick` is used by 2 clips on the timeline; pass `with_clips: "
             "true` to "
             "remove them too",
             "sources", "10,11,12,13 audio[] sel[] clips[]"},
            {"", "clip.clear", R"({"sources":[12]})",
             "bad parameters for `clip.clear`: `six` is used by 1 clip on the timeline; pass `with_clips: "
             "true` to "
             "remove them too",
             "sources", "10,11,12,13 audio[] sel[] clips[]"},
            {"", "clip.clear", R"({"sources":[10],"with_clips":1})",
             "bad parameters for `clip.clear`: `kick` is used by 2 clips on the timeline; pass `with_clips: "
             "true` to "
             "remove them too",
             "sources", "10,11,12,13 audio[] sel[] clips[]"},
            {"", "clip.clear", R"({"sources":[10],"with_clips":true})", R"({"clips":2,"sources":1})",
             "layout", "B: 22@0+10 23@2000+500 [24@0+500] | M: 25@0+960"},
            {"", "clip.clear", R"({"sources":[12],"clips":[22]})", R"({"clips":1,"sources":1})", "sources",
             "10,11,13 audio[] sel[] clips[]"},
            {"", "clip.clear", R"({"sources":[13]})", R"({"clips":0,"sources":1})", "sources",
             "10,11,12 audio[] sel[] clips[]"},
            {"", "clip.clear", R"({"clips":[24,20]})", R"({"clips":2,"sources":0})", "layout",
             "A: 21@4300+1000 | B: 22@0+10 23@2000+500 | M: 25@0+960"},
            {"", "clip.clear", R"({"clips":[21,21]})", R"({"clips":1,"sources":0})", "order",
             "A: 20 | B: 22 23 [24] | M: 25"},
            {"", "clip.clear", R"({"clips":[]})",
             "bad parameters for `clip.clear`: nothing to clear: pass `clips` or `sources`, or select them "
             "in the Clip "
             "List",
             "order", "A: 20 21 | B: 22 23 [24] | M: 25"},
            {"", "clip.clear", "{}", "`clip.clear` is not available: select clips or files in the Clip List",
             "order", "A: 20 21 | B: 22 23 [24] | M: 25"},
            {"", "clip.clear", R"({"clips":12})",
             "bad parameters for `clip.clear`: `clips` must be an array of ids", "order",
             "A: 20 21 | B: 22 23 [24] | M: 25"},
            {"", "clip.clear", R"({"clips":[20],"sources":[-1]})",
             "bad parameters for `clip.clear`: `sources` must be an array of ids", "order",
             "A: 20 21 | B: 22 23 [24] | M: 25"},
            {"", "clip.clear", R"({"clips":[99,98,20]})",
             "bad parameters for `clip.clear`: no clip with id 98", "order",
             "A: 20 21 | B: 22 23 [24] | M: 25"},
            {"", "clip.clear", R"({"sources":[78,77]})",
             "bad parameters for `clip.clear`: no audio file with id 77", "order",
             "A: 20 21 | B: 22 23 [24] | M: 25"},
        });
    // Clearing source 10 must also leave `audio[]` empty. In the selected_session table below,
    // `{}` stands for clips 23, 20 and 21 and files 13 and 11. File 11, `pad`, is used by 23 and
    // by 24; 23 is going anyway, so the refusal counts one clip. With `with_clips` clip 24 goes as
    // well, which makes four clips and two files.
    run_cases(audio_session, probe,
              {
                  {"", "clip.clear", R"({"sources":[10],"with_clips":true})", R"({"clips":2,"sources":1})",
                   "sources", "11,12,13 audio[] sel[] clips[]"},
              });
    // The Clip List selection by default; removed ids leave it, the others keep their order.
    run_cases(selected_session, probe,
              {
                  {"", "clip.clear", R"({"clips":[20]})", R"({"clips":1,"sources":0})", "sources",
                   "10,11,12,13 audio[] sel[13,11] clips[23,21]"},
                  {"", "clip.clear", "{}",
                   "bad parameters for `clip.clear`: `pad` is used by 1 clip on the "
                   "timeline; pass `with_clips: true` to "
                   "remove them too",
                   "sources", "10,11,12,13 audio[] sel[13,11] clips[23,20,21]"},
                  {"", "clip.clear", R"({"with_clips":true})", R"({"clips":4,"sources":2})", "sources",
                   "10,12 audio[] sel[] clips[]"},
              });
}

} // namespace
} // namespace velmora::engine
