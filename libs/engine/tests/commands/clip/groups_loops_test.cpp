// The clip group and loop commands driven through Engine::execute: each case
// runs optional setup commands, then one command, and compares the reply (or the
// error text) and one probed view of the session afterwards.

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

// A group takes the next free session id, so the setup's group gets 100 and the tested one 101,
// which replaces the old group on 21 and 22. Grouping and regrouping both need two clips.
// Ungrouping 21 takes out that clip alone and leaves 20 and 22 in group 100, while ungroup_all
// also reaches clip 24 in the inactive playlist.
TEST(ClipCommands, GroupsAndRegroup) {
    // Regroup makes no new id; it picks one that the named clips already carry, the most frequent
    // first and the higher on a tie. Only the named clips move: after regrouping 20 and 22 into
    // 101, clip 21 stays behind in 100.
    run_cases(
        clip_session, probe,
        {
            {"clip.group {\"clips\":[21,22]}", "clip.group", R"({"clips":[20,21,22]})", R"({"group":101})",
             "group", "A: 20=101 21=101 | B: 22=101 23=- [24=7] | M: 25=-"},
            {"", "clip.group", R"({"clips":[998,999]})", "bad parameters for `clip.group`: unknown clip 998",
             "group", "A: 20=- 21=- | B: 22=- 23=- [24=7] | M: 25=-"},
            {"", "clip.group", R"({"clips":[20]})",
             "bad parameters for `clip.group`: select two or more clips", "group",
             "A: 20=- 21=- | B: 22=- 23=- [24=7] | M: 25=-"},
            {"clip.group {\"clips\":[20,21,22]}", "clip.ungroup", R"({"clip":21})", "{}", "group",
             "A: 20=100 21=- | B: 22=100 23=- [24=7] | M: 25=-"},
            {"clip.group {\"clips\":[20,21]}", "clip.ungroup_all", "{}", "{}", "group",
             "A: 20=- 21=- | B: 22=- 23=- [24=-] | M: 25=-"},
            // groups 100, 100 and 101 make 100; 100 against 101 makes the higher
            {"clip.group {\"clips\":[20,21]}\nclip.group {\"clips\":[22,23]}", "clip.regroup",
             R"({"clips":[20,21,22]})", R"({"clips":3,"group":100})", "group",
             "A: 20=100 21=100 | B: 22=100 23=101 [24=7] | M: 25=-"},
            {"clip.group {\"clips\":[20,21]}\nclip.group {\"clips\":[22,23]}", "clip.regroup",
             R"({"clips":[20,22]})", R"({"clips":2,"group":101})", "group",
             "A: 20=101 21=100 | B: 22=101 23=101 [24=7] | M: 25=-"},
            {"", "clip.regroup", R"({"clips":[20,21,999]})",
             "bad parameters for `clip.regroup`: unknown clip 999", "group",
             "A: 20=- 21=- | B: 22=- 23=- [24=7] | M: 25=-"},
            {"", "clip.regroup", R"({"clip":20})",
             "bad parameters for `clip.regroup`: select two or more clips", "group",
             "A: 20=- 21=- | B: 22=- 23=- [24=7] | M: 25=-"},
        });
}

// `loops` is the number of copies added, while `count` and `length` include the original: count 5
// adds 4, and count 2.5 is rounded to 3 and adds 2. With no parameters three copies are made. A
// length of 2500 over a 1000-sample clip needs two copies, the last cut to 500; 3000 also needs
// two, both whole, and 800 needs none. In the cut copy the sync point at 600 no longer fits and
// becomes 0, and the 700-sample fades shrink to 500.
TEST(ClipCommands, LoopByCountLengthAndFill) {
    // The loop id is taken first, so it is 100 and the copies start at 101. `fill` overrides
    // `length` and runs to the next clip: from 1000 to 4300 takes three whole copies and one of
    // 300. A clip that already ends at the session's end gets none. Looping a looped clip again
    // keeps loop id 100, and the new copy 102 replaces 101, which it lands on. When one clip in
    // the selection needs too many copies the whole command is refused, so clip 20 isn't looped
    // either.
    run_cases(
        clip_session, probe,
        {
            {"", "clip.loop", R"({"clip":20})", R"({"loops":3})", "layout",
             "A: 20@0+1000 101@1000+1000 102@2000+1000 103@3000+1000 21@4300+1000 | B: 22@0+10 23@2000+500 "
             "[24@0+500] | M: 25@0+960"},
            {"", "clip.loop", R"({"clip":20})", R"({"loops":3})", "loop",
             "A: 20=100 101=100 102=100 103=100 21=- | B: 22=- 23=- [24=-] | M: 25=-"},
            {"", "clip.loop", R"({"clip":20,"count":1})", R"({"loops":0})", "loop",
             "A: 20=- 21=- | B: 22=- 23=- [24=-] | M: 25=-"},
            {"", "clip.loop", R"({"clip":22,"count":-5})", R"({"loops":0})", "layout",
             "A: 20@0+1000 21@4300+1000 | B: 22@0+10 23@2000+500 [24@0+500] | M: 25@0+960"},
            {"", "clip.loop", R"({"clip":22,"count":2.5})", R"({"loops":2})", "layout",
             "A: 20@0+1000 21@4300+1000 | B: 22@0+10 101@10+10 102@20+10 23@2000+500 [24@0+500] | M: "
             "25@0+960"},
            {"clip.identify_sync_point {\"clip\":20,\"at\":600}", "clip.loop", R"({"clip":20,"length":2500})",
             R"({"loops":2})", "edges",
             "A: 20@0+1000 s600 f700/700 101@1000+1000 s600 f700/700 102@2000+500 s0 f500/500 21@4300+1000 "
             "s100 f0/0 "
             "| B: 22@0+10 s0 f0/0 23@2000+500 s0 f0/0 [24@0+500 s0 f0/0] | M: 25@0+960 s0 f0/0"},
            {"", "clip.loop", R"({"clip":20,"length":3000})", R"({"loops":2})", "layout",
             "A: 20@0+1000 101@1000+1000 102@2000+1000 21@4300+1000 | B: 22@0+10 23@2000+500 [24@0+500] | M: "
             "25@0+960"},
            {"", "clip.loop", R"({"clip":20,"length":800})", R"({"loops":0})", "loop",
             "A: 20=- 21=- | B: 22=- 23=- [24=-] | M: 25=-"},
            {"", "clip.loop", R"({"clip":20,"fill":true})", R"({"loops":4})", "layout",
             "A: 20@0+1000 101@1000+1000 102@2000+1000 103@3000+1000 104@4000+300 21@4300+1000 | B: 22@0+10 "
             "23@2000+500 [24@0+500] | M: 25@0+960"},
            {"", "clip.loop", R"({"clip":20,"fill":true,"length":2500})", R"({"loops":4})", "layout",
             "A: 20@0+1000 101@1000+1000 102@2000+1000 103@3000+1000 104@4000+300 21@4300+1000 | B: 22@0+10 "
             "23@2000+500 [24@0+500] | M: 25@0+960"},
            // No later clip on the track: up to the session's end, 5300.
            {"", "clip.loop", R"({"clip":23,"fill":true})", R"({"loops":6})", "layout",
             "A: 20@0+1000 21@4300+1000 | B: 22@0+10 23@2000+500 101@2500+500 102@3000+500 103@3500+500 "
             "104@4000+500 105@4500+500 106@5000+300 [24@0+500] | M: 25@0+960"},
            {"", "clip.loop", R"({"clip":21,"fill":true})", R"({"loops":0})", "loop",
             "A: 20=- 21=- | B: 22=- 23=- [24=-] | M: 25=-"},
            {"", "clip.loop", R"({"clips":[20,22],"length":20000})",
             "bad parameters for `clip.loop`: \u201ctick\u201d would need 1999 loops to fill that; a clip "
             "loops at most "
             "1000 times",
             "layout", "A: 20@0+1000 21@4300+1000 | B: 22@0+10 23@2000+500 [24@0+500] | M: 25@0+960"},
            {"", "clip.loop", R"({"clip":20,"length":true})",
             "bad parameters for `clip.loop`: `length` must be samples, {seconds}, or a time string",
             "layout", "A: 20@0+1000 21@4300+1000 | B: 22@0+10 23@2000+500 [24@0+500] | M: 25@0+960"},
            {"clip.loop {\"clip\":20,\"count\":2}", "clip.loop", R"({"clip":20,"count":2})", R"({"loops":1})",
             "loop", "A: 20=100 102=100 21=- | B: 22=- 23=- [24=-] | M: 25=-"},
            // Copies clear what they land on: the tail of 21 stays as a new piece.
            {"", "clip.loop", R"({"clip":20,"count":5})", R"({"loops":4})", "layout",
             "A: 20@0+1000 101@1000+1000 102@2000+1000 103@3000+1000 104@4000+1000 105@5000+300 | B: 22@0+10 "
             "23@2000+500 [24@0+500] | M: 25@0+960"},
        });
    // Shuffle mode makes no difference here: the copies overwrite clip 21 just as before, and
    // nothing is pushed to the right.
    run_cases(
        shuffle_session, probe,
        {
            {"", "clip.loop", R"({"clip":20,"count":5})", R"({"loops":4})", "layout",
             "A: 20@0+1000 101@1000+1000 102@2000+1000 103@3000+1000 104@4000+1000 105@5000+300 | B: 22@0+10 "
             "23@2000+500 [24@0+500] | M: 25@0+960"},
        });
}

TEST(ClipCommands, LoopLimits) {
    // The copies run over clip 23 and take it out.
    struct Limit {
        const char* params;
        const char* reply;
        std::size_t clips_on_b;
    };
    // Clip 22 is 10 samples long. A length of 10010 means 1001 passes, which is 1000 copies and
    // exactly the most that is allowed. A `count` is capped instead of refused: 10000 becomes 512
    // passes, so 511 copies. Both runs, 10010 and 5120 samples long, cover clip 23 at 2000 to
    // 2500, which leaves only the original and its copies on the track.
    for (const Limit& c : {Limit{R"({"clip":22,"length":10010})", R"({"loops":1000})", 1001},
                           Limit{R"({"clip":22,"count":10000})", R"({"loops":511})", 512}}) {
        Engine e(clip_session());
        auto r = e.execute("clip.loop", J(c.params));
        ASSERT_TRUE(r.ok()) << r.error().display();
        EXPECT_EQ(json::dump_compact(*r), c.reply);
        EXPECT_EQ(e.session->find_track(2)->active()->clips.size(), c.clips_on_b);
    }
}

// Any clip of a loop stands for the whole loop, so naming 102 or 103 removes all three copies, and
// naming 101 and 102 together still counts them once. Two separate loops add up: one copy of 20
// and two of 22 make 3. The default removes the copies but leaves the loop id on clip 20;
// `flatten` keeps the copies as ordinary clips and clears the id on all of them. A mode that isn't
// a string falls back to the default, while an unknown string, including `Flatten` with a capital,
// is refused.
TEST(ClipCommands, UnloopWalksTheChain) {
    // 3500 samples over a 1000-sample clip give copies 101, 102 and 103, the last one 500 long.
    const char* looped = "clip.loop {\"clip\":20,\"length\":3500}";
    run_cases(
        clip_session, probe,
        {
            {looped, "clip.unloop", R"({"clip":102})", R"({"copies":3,"removed":true})", "layout",
             "A: 20@0+1000 21@4300+1000 | B: 22@0+10 23@2000+500 [24@0+500] | M: 25@0+960"},
            {looped, "clip.unloop", R"({"clip":103,"mode":7})", R"({"copies":3,"removed":true})", "loop",
             "A: 20=100 21=- | B: 22=- 23=- [24=-] | M: 25=-"},
            {looped, "clip.unloop", R"({"clip":103,"mode":"flatten"})", R"({"copies":3,"removed":false})",
             "loop", "A: 20=- 101=- 102=- 103=- 21=- | B: 22=- 23=- [24=-] | M: 25=-"},
            {looped, "clip.unloop", R"({"clips":[101,102]})", R"({"copies":3,"removed":true})", "order",
             "A: 20 21 | B: 22 23 [24] | M: 25"},
            {"clip.loop {\"clip\":20,\"count\":2}\nclip.loop {\"clip\":22,\"count\":3}", "clip.unloop",
             R"({"clips":[20,22]})", R"({"copies":3,"removed":true})", "order",
             "A: 20 21 | B: 22 23 [24] | M: 25"},
            {looped, "clip.unloop", R"({"clip":21})",
             "bad parameters for `clip.unloop`: the selection is not a looped clip", "order",
             "A: 20 101 102 103 21 | B: 22 23 [24] | M: 25"},
            {looped, "clip.unloop", R"({"clip":101,"mode":"Flatten"})",
             "bad parameters for `clip.unloop`: unknown mode `Flatten`", "order",
             "A: 20 101 102 103 21 | B: 22 23 [24] | M: 25"},
        });
    // The loop here is 30 and its copy 31. Clip 32 on the same track belongs to no loop: it stays
    // at 1000 when 31 is removed, and naming it alone is refused.
    run_cases(butted_session, probe,
              {
                  {"", "clip.unloop", R"({"clip":31})", R"({"copies":1,"removed":true})", "layout",
                   "A: 30@0+500 32@1000+500 | B: 22@0+10 23@2000+500 [24@0+500] | M: 25@0+960"},
                  {"", "clip.unloop", R"({"clip":32})",
                   "bad parameters for `clip.unloop`: the selection is not a looped clip", "order",
                   "A: 30 31 32 | B: 22 23 [24] | M: 25"},
              });
}

} // namespace
} // namespace velmora::engine
