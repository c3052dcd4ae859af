// Moves in the edit modes, moves across tracks, removal with gaps closed.

#include "editing_fixture.h"

#include <velmora/model/arith.h>

namespace velmora::engine::testing {
namespace {

namespace ed = editing;

// The empty map keeps clips on their own tracks. One distance serves the whole group, limited so
// that its earliest moving clip does not pass sample 0: clips at 3000 and 8000 asked for -4000
// both move -3000. A clip already at -500 turns a distance of 0 into +500 for both.
TEST(EditingMoves, SlipMoves) {
    struct Case {
        const char* what;
        std::vector<Clip> before;
        std::vector<Id> ids;
        Samples distance;
        std::string layout;
        // Count the call returns. A locked clip in the list is neither moved nor counted, and a
        // list of nothing but locked clips still succeeds with 0.
        std::size_t moved;
    };
    // In the landing case clip 5 ends up on 500-1500 and clip 6 covers 1200-3000. Clip 6 is cut at
    // 1500, its right piece takes 100, the fixture's first fresh id, and the covered 1200-1500
    // goes.
    const std::vector<Case> cases = {
        {"stops at sample 0", {audio_clip(5, 1000, 1000)}, {5}, -5000, "5:0-1000", 1},
        {"one distance for all", {audio_clip(5, 3000, 10), audio_clip(6, 8000, 10)}, {5, 6}, -4000, "5:0-10 6:5000-5010", 2},
        {"a clip before 0 pulls the move later", {audio_clip(5, -500, 100), audio_clip(6, 1000, 10)}, {5, 6}, 0,
         "5:0-100 6:1500-1510", 2},
        {"locked clips stay", {locked(audio_clip(5, 0, 10)), audio_clip(6, 100, 10)}, {5, 6}, 50, "5:0-10 6:150-160", 1},
        {"landing cuts what stays", {audio_clip(5, 0, 1000), audio_clip(6, 1200, 1800)}, {5}, 500,
         "5:500-1500 100:1500-3000", 1},
        {"only locked clips", {locked(audio_clip(5, 0, 10))}, {5}, 1000, "5:0-10", 0},
    };
    for (const Case& c : cases) {
        EditFixture f(c.before);
        auto n = ed::move_clips(f.s, c.ids, c.distance, {});
        ASSERT_TRUE(n.ok()) << c.what;
        EXPECT_EQ(*n, c.moved) << c.what;
        EXPECT_EQ(f.layout(), c.layout) << c.what;
    }
}

// Dragging from track 2 to track 4 sets an offset of two places, which then applies to the track
// of every listed clip, so 3 goes to 5. If one of them has no track there or one of the wrong
// kind, the whole result is nullopt, not a partial map.
TEST(EditingMoves, AcrossTracks) {
    using K = model::TrackKind;
    struct Case {
        const char* what;
        std::vector<K> kinds; // tracks 1.. in order (track 1 is audio)
        Id destination;       // for track 2's clip
        std::optional<ed::TrackMap> map;
    };
    const std::vector<Case> cases = {
        {"two places down", {K::Audio, K::Audio, K::Audio, K::Audio, K::Audio}, 4, ed::TrackMap{{2, 4}, {3, 5}}},
        {"falls past the last track", {K::Audio, K::Audio, K::Audio, K::Audio}, 4, std::nullopt},
        {"lands on an aux track", {K::Audio, K::Audio, K::Audio, K::Audio, K::Aux}, 4, std::nullopt},
        {"midi onto audio", {K::Audio, K::Audio, K::Midi, K::Audio, K::Audio}, 4, std::nullopt},
        {"midi onto instrument", {K::Audio, K::Audio, K::Midi, K::Audio, K::Instrument}, 4, ed::TrackMap{{2, 4}, {3, 5}}},
    };
    for (const Case& c : cases) {
        EditFixture f;
        f.s.tracks[0].kind = c.kinds[0];
        // The fixture has already made track 1, so the loop starts at index 1 and each id is the
        // index plus one.
        for (std::size_t i = 1; i < c.kinds.size(); ++i)
            f.add_track(static_cast<Id>(i + 1), c.kinds[i]);
        f.s.find_track(2)->playlists[0].clips.push_back(audio_clip(20, 0, 10));
        f.s.find_track(3)->playlists[0].clips.push_back(audio_clip(30, 0, 10));
        EXPECT_EQ(ed::move_clips_to_tracks(f.s, {20, 30}, 2, c.destination), c.map) << c.what;
    }

    // Hidden tracks are not counted while every involved track is visible;
    // with the source inside a closed folder every track counts.
    EditFixture f;
    for (Id id = 2; id <= 5; ++id)
        f.add_track(id);
    f.s.find_track(3)->hidden = true;
    f.s.find_track(2)->playlists[0].clips.push_back(audio_clip(20, 0, 10));
    // With track 3 hidden the visible order is 1, 2, 4, 5, so the drag is one place down.
    EXPECT_EQ(ed::move_clips_to_tracks(f.s, {20}, 2, 4), (ed::TrackMap{{2, 4}}));
    f.s.find_track(1)->kind = model::TrackKind::Folder;
    f.s.find_track(1)->folder_open = false;
    f.s.find_track(2)->folder = 1;
    EXPECT_EQ(ed::move_clips_to_tracks(f.s, {20}, 2, 4), (ed::TrackMap{{2, 4}}));
    // The closed folder alone makes track 2 invisible; nothing here sets its own hidden flag.
    EXPECT_FALSE(ed::is_visible(f.s, *f.s.find_track(2)));

    // The time shift and the track change happen in one call: 0-10 on track 2 becomes 100-110 on
    // track 4, and track 2 is left empty.
    ASSERT_TRUE(ed::move_clips(f.s, {20}, 100, ed::TrackMap{{2, 4}}).ok());
    EXPECT_EQ(f.layout(4), "20:100-110");
    EXPECT_EQ(f.layout(2), "");
}

TEST(EditingMoves, ShuffleSnapAndEdges) {
    EditFixture f({audio_clip(5, 0, 1000), audio_clip(6, 1000, 1500)});
    // The end of clip 5 and the start of clip 6 are the same place, listed once.
    EXPECT_EQ(ed::clip_edges(f.s, f.track, {}), (std::vector<Samples>{0, 1000, 2500}));
    // 1700 is 700 from the edge at 1000 and 800 from the one at 2500.
    EXPECT_EQ(ed::shuffle_snap(f.s, f.track, 1700, {}), 1000);
    EXPECT_EQ(ed::shuffle_snap(f.s, f.track, 1750, {}), 1000); // a tie goes to the earlier edge
    EXPECT_EQ(ed::shuffle_snap(f.s, f.track, 9000, {}), 2500);
    EXPECT_EQ(ed::shuffle_snap(f.s, f.track, 1000, {5, 6}), 0); // nothing left: the session start

    // Edges hidden inside another clip do not count.
    EditFixture g({audio_clip(5, 0, 1000), audio_clip(6, 200, 300)});
    EXPECT_EQ(ed::clip_edges(g.s, g.track, {}), (std::vector<Samples>{0, 1000}));
}

TEST(EditingMoves, ShuffleMove) {
    EditFixture f({audio_clip(5, 0, 1000), audio_clip(6, 1000, 1000), audio_clip(7, 2000, 1000)});
    auto& lane = f.s.tracks[0].lane_mut(model::AutoParam::volume());
    lane.points = {{1500, -6.0f}, {2500, -3.0f}};
    // Clip 6 is lifted out and the gap closes first, so clip 7 slides to 1000-2000 and the edges
    // are 0, 1000 and 2000. The wanted start, 1000 + 1200 = 2200, is nearest to 2000, which puts
    // clip 6 behind clip 7.
    auto n = ed::shuffle_move_clips(f.s, {6}, 1200, {});
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 1u);
    EXPECT_EQ(f.layout(), "5:0-1000 7:1000-2000 6:2000-3000");
    // The point under the moved clip travelled with it; the one under X moved with X.
    std::vector<model::AutomationPoint> want = {{1500, -3.0f}, {2500, -6.0f}};
    EXPECT_EQ(f.s.tracks[0].automation[0].points, want);

    // The landing is the nearest edge, here the session start: the clips there make room.
    EditFixture g({audio_clip(5, 0, 600), audio_clip(6, 500, 500), audio_clip(7, 5000, 100)});
    // The wanted start is 5000 - 4700 = 300. The edges at 500 and 600 lie inside the other clip,
    // which leaves 0 and 1000, and 0 is nearer. Clips 5 and 6 then shift by 100, the length of
    // clip 7, and keep their overlap.
    ASSERT_TRUE(ed::shuffle_move_clips(g.s, {7}, -4700, {}).ok());
    EXPECT_EQ(g.layout(), "7:0-100 5:100-700 6:600-1100");

    // Two clips starting together cover their shared edge: no room can be made there.
    EditFixture h({audio_clip(5, 1000, 600), audio_clip(6, 1000, 1000), audio_clip(7, 5000, 100)});
    // 5000 - 4000 asks for 1000, exactly where clips 5 and 6 both begin. The move is refused with
    // an error; it does not look for another edge.
    auto r = ed::shuffle_move_clips(h.s, {7}, -4000, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), ed::EditError::CrossfadeInTheWay);
}

// Named tracks bound the search for the listed clips: a clip elsewhere is not found.
TEST(EditingMoves, NamedTracksBoundTheSearch) {
    EditFixture f({audio_clip(5, 0, 100)});
    f.add_track(2).playlists[0].clips.push_back(audio_clip(20, 0, 100));
    const std::vector<Id> ids = {5, 20};
    // The second list names the tracks in reverse, so the result below can only come from the
    // order of the session.
    const std::vector<Id> second = {2}, both = {2, 1};
    EXPECT_EQ(ed::tracks_holding(f.s, ids, false, &second), second);
    EXPECT_EQ(ed::tracks_holding(f.s, ids, false, &both), (std::vector<Id>{1, 2})); // session order
    EXPECT_EQ(ed::tracks_holding(f.s, ids, false), (std::vector<Id>{1, 2}));

    // Clip 5 is in the id list but sits on track 1, outside the named tracks. That is no error: it
    // is left alone and the count is 1.
    auto n = ed::move_clips(f.s, ids, 50, {}, &second);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 1u);
    EXPECT_EQ(f.layout(1), "5:0-100");
    EXPECT_EQ(f.layout(2), "20:50-150");

    ASSERT_TRUE(ed::shuffle_move_clips(f.s, {5, 20}, 1000, {}, &second).ok());
    EXPECT_EQ(f.layout(1), "5:0-100");
}

TEST(EditingMoves, SnapMoveToGrid) {
    EditFixture f;
    f.s.edit.grid = model::GridValue::note(model::NoteValue::Quarter); // 24000 samples at 120 bpm
    Clip c = audio_clip(5, 0, 48000);
    c.sync_point = 10000;
    // The sync point is what lands on the grid, and the start follows from it. A start of 20000
    // puts the sync point at 30000, the nearest line is 24000, and 24000 - 10000 gives 14000.
    EXPECT_EQ(ed::snap_move_to_grid(f.s, c, 20000, false), 14000);
    // The sync point is at 36000, halfway between 24000 and 48000.
    EXPECT_EQ(ed::snap_move_to_grid(f.s, c, 26000, false), 14000); // a tie: the earlier line
    // With true the clip moves by whole grid steps from its old start at 0: 30000 rounds to one
    // quarter, 24000, and the sync point rests off the grid at 34000. With false it would go from
    // 40000 to 48000, a start of 38000.
    EXPECT_EQ(ed::snap_move_to_grid(f.s, c, 30000, true), 24000);
    c.sync_point = 48000; // outside the clip: the start counts
    // A sync point equal to the length is already outside, because the end of a clip is exclusive.
    EXPECT_EQ(ed::sync_position(c), 0);
    EXPECT_EQ(ed::snap_move_to_grid(f.s, c, 13000, false), 24000);
}

TEST(EditingRemoval, RemoveClips) {
    struct Case {
        const char* what;
        std::vector<Clip> before;
        std::vector<Id> ids;
        bool close;
        std::string layout;
    };
    // Later clips move left by the length that the removed clips alone covered, not up to the
    // previous clip: clip 7 goes from 300 to 200, not to 100. Overlapping removed clips count
    // their union once: 0-150 and 100-200 free 200 samples, so clip 7 goes from 200 to 0. Time
    // still covered by a remaining clip frees nothing. A locked clip stays put and so does what
    // follows it, here clip 9 at 700.
    const std::vector<Case> cases = {
        {"shuffle closes only the clip's span", {audio_clip(5, 0, 100), audio_clip(6, 100, 100), audio_clip(7, 300, 100)},
         {6}, true, "5:0-100 7:200-300"},
        {"slip leaves the gap", {audio_clip(5, 0, 100), audio_clip(6, 100, 100), audio_clip(7, 300, 100)}, {6}, false,
         "5:0-100 7:300-400"},
        {"two removed",
         {audio_clip(5, 0, 100), audio_clip(6, 100, 100), audio_clip(7, 300, 100), audio_clip(8, 400, 100),
          audio_clip(9, 600, 100)},
         {6, 8}, true, "5:0-100 7:200-300 9:400-500"},
        {"a locked clip stops the closing",
         {audio_clip(6, 100, 100), audio_clip(7, 300, 100), locked(audio_clip(8, 500, 100)), audio_clip(9, 700, 10)},
         {6}, true, "7:200-300 8:500-600 9:700-710"},
        {"under a longer clip: no gap", {audio_clip(5, 0, 1000), audio_clip(6, 100, 100), audio_clip(7, 2000, 10)}, {6},
         true, "5:0-1000 7:2000-2010"},
        {"overlapping removed clips", {audio_clip(5, 0, 150), audio_clip(6, 100, 100), audio_clip(7, 200, 10)}, {5, 6}, true,
         "7:0-10"},
        {"a locked clip in the list goes, its gap stays", {locked(audio_clip(5, 0, 100)), audio_clip(6, 200, 10)}, {5}, true,
         "6:200-210"},
        {"no ids", {audio_clip(5, 0, 100)}, {}, true, "5:0-100"},
    };
    for (const Case& c : cases) {
        EditFixture f(c.before);
        ed::remove_clips(f.s, c.ids, c.close);
        EXPECT_EQ(f.layout(), c.layout) << c.what;
    }
}

TEST(EditingRemoval, AutomationGoesWithTheRemovedClip) {
    EditFixture f({audio_clip(6, 100, 100), audio_clip(7, 300, 100)});
    f.s.tracks[0].lane_mut(model::AutoParam::volume()).points = {{150, -6.0f}, {350, -3.0f}};
    // The call hands back the removed clip together with the automation that lay under it.
    auto removed = ed::remove_closing_gaps(f.s, f.track, {6});
    ASSERT_EQ(removed.size(), 1u);
    ASSERT_EQ(removed[0].automation.size(), 1u);
    // Points are stored relative to the clip's start: 150 - 100 = 50.
    EXPECT_EQ(removed[0].automation[0].at, 50);
    // The point under clip 7 follows it 100 samples to the left, from 350 to 250.
    std::vector<model::AutomationPoint> want = {{250, -3.0f}};
    EXPECT_EQ(f.s.tracks[0].automation[0].points, want);
    EXPECT_EQ(f.layout(), "7:200-300");
}

TEST(EditingNudge, DistanceSaturates) {
    EXPECT_EQ(ed::nudge_distance(-1, 3, 100), -300);
    // Zeros still give one full step of 100, not a distance of 0.
    EXPECT_EQ(ed::nudge_distance(0, 0, 100), 100);
    // The multiplier stops at 1000, so 5 and 5000 do not give 25000.
    EXPECT_EQ(ed::nudge_distance(5, 5000, 1), 1000);
    EXPECT_EQ(ed::nudge_distance(1, 1000, arith::kI64Max), arith::kI64Max);
    // The lower bound is the negative of kI64Max, one above kI64Min, so the result can be negated
    // without overflow.
    EXPECT_EQ(ed::nudge_distance(arith::kI64Min, 1000, arith::kI64Max), arith::kI64Min + 1);
}

} // namespace
} // namespace velmora::engine::testing
