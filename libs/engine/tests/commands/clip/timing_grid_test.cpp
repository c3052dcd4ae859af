// Sync points and quantizing clips to the grid, driven through Engine::execute.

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

// Checks that sync points are set, bounded and removed, and that quantizing moves clips so their
// anchors land on grid lines. Table cases go through run_cases, which is given a session builder
// and a probe whose text is compared after the command. The two grid builders start from
// clip_session and replace only the clips of the first track, so the other tracks appear unchanged
// in the expected layouts.
TEST(ClipCommands, SyncPoints) {
    // Offsets are held within a range: 4500 gives 200, but 6000, 1500 later, gives 1000 rather
    // than 1700, and 4000 gives 0 rather than -300. The case without `at` removes the sync point
    // first, because clip 21 already starts with 100, the value expected afterwards.
    run_cases(clip_session, probe,
              {
                  {"", "clip.identify_sync_point", R"({"clip":21,"at":4500})", "{}", "sync",
                   "A: 20=0 21=200 | B: 22=0 23=0 [24=0] | M: 25=0"},
                  {"", "clip.identify_sync_point", R"({"clip":21,"at":4000})", "{}", "sync",
                   "A: 20=0 21=0 | B: 22=0 23=0 [24=0] | M: 25=0"},
                  {"", "clip.identify_sync_point", R"({"clip":21,"at":6000})", "{}", "sync",
                   "A: 20=0 21=1000 | B: 22=0 23=0 [24=0] | M: 25=0"},
                  {"clip.remove_sync_point {\"clip\":21}", "clip.identify_sync_point", R"({"clip":21})", "{}",
                   "sync", "A: 20=0 21=100 | B: 22=0 23=0 [24=0] | M: 25=0"},
                  {"", "clip.identify_sync_point", R"({"clip":21,"at":"abc"})",
                   "bad parameters for `clip.identify_sync_point`: cannot parse position `abc`", "sync",
                   "A: 20=0 21=100 | B: 22=0 23=0 [24=0] | M: 25=0"},
                  {"", "clip.remove_sync_point", R"({"clips":[20,21]})", R"({"clips":1})", "sync",
                   "A: 20=0 21=0 | B: 22=0 23=0 [24=0] | M: 25=0"},
              });
}

// Clips named outright succeed with a count of 0 and leave revision and dirty alone. Without ids
// the command depends on the selection and is refused instead.
TEST(ClipCommands, RemovingNoSyncPointLeavesTheSessionUnmarked) {
    Engine e(clip_session());
    const std::uint64_t revision = e.revision;
    auto r = e.execute("clip.remove_sync_point", J(R"({"clips":[20,22]})"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(json::dump_compact(*r), R"({"clips":0})");
    EXPECT_EQ(e.revision, revision);
    EXPECT_FALSE(e.dirty);
    EXPECT_EQ(e.execute("clip.remove_sync_point", J("{}")).error().display(),
              "`clip.remove_sync_point` is not available: no selected clip has a sync point");
}

// Clips on A at 2400, 12600, 22500 (exactly between two lines), 32400 with a
// sync point of 300, 40000 (on a line) and 50400 (time-locked).
Session grid_session() {
    Session s = clip_session();
    model::Playlist& p = s.tracks[0].playlists[0];
    p.clips = {make_clip(40, "a", 2400, 100, 10),  make_clip(41, "b", 12600, 100, 10),
               make_clip(42, "c", 22500, 100, 10), make_clip(43, "d", 32400, 400, 10),
               make_clip(44, "e", 40000, 100, 10), make_clip(45, "f", 50400, 100, 10)};
    // The sync point is the anchor: 32400 + 300 = 32700 snaps to 33000, so the clip itself starts
    // at 32700, off the grid.
    p.clips[3].sync_point = 300;
    p.clips[5].time_locked = true;
    s.edit.grid = model::GridValue::samples(1000);
    return s;
}

// Quarter-note grid: 120 bpm up to bar 2 (sample 96000), 60 bpm after it.
Session tempo_grid_session() {
    Session s = clip_session();
    // EXPECT is used because ASSERT macros need a function returning void.
    EXPECT_TRUE(s.tempo.set_tempo(3840, 60.0).ok());
    model::Playlist& p = s.tracks[0].playlists[0];
    p.clips = {make_clip(50, "a", 30000, 100, 10), make_clip(51, "b", 116000, 100, 10),
               make_clip(52, "c", 125000, 100, 10)};
    s.edit.grid = model::GridValue::note(model::NoteValue::Quarter);
    return s;
}

// The tie at 22500 goes to the earlier line, 22000. The time-locked clip stays at 50400 yet is
// still counted among the six.
TEST(ClipCommands, QuantizeSnapsAnchorsToTheGrid) {
    run_cases(
        grid_session, probe,
        {
            {"", "clip.quantize_to_grid", R"({"clips":[40,41,42,43,44,45]})", R"({"clips":6})", "layout",
             "A: 40@2000+100 41@13000+100 42@22000+100 43@32700+400 44@40000+100 45@50400+100 | B: 22@0+10 "
             "23@2000+500 [24@0+500] | M: 25@0+960"},
        });
    // Lines lie 24000 samples apart up to 96000 and 48000 apart after it. So 116000 goes back to
    // 96000 and 125000 on to 144000, where an unchanged 120 bpm grid would have put both at
    // 120000.
    run_cases(
        tempo_grid_session, probe,
        {
            {"", "clip.quantize_to_grid", R"({"clips":[50,51,52]})", R"({"clips":3})", "layout",
             "A: 50@24000+100 51@96000+100 52@144000+100 | B: 22@0+10 23@2000+500 [24@0+500] | M: 25@0+960"},
        });
}

} // namespace
} // namespace velmora::engine
