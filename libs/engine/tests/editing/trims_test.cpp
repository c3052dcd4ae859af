// Trims within the source, the neighbours and the room before a locked clip.

#include "editing_fixture.h"

namespace velmora::engine::testing {
namespace {

namespace ed = editing;

TEST(EditingTrims, TrimClip) {
    struct Case {
        const char* what;
        std::vector<Clip> before;
        std::uint64_t frames;
        // An empty value leaves that edge where it is.
        std::optional<Samples> start, end;
        bool shuffle;
        std::string layout;
        Samples offset; // of clip 5 afterwards
    };
    // The offset moves with the start: 3000 samples of head let the start go back from 10000 to
    // 7000 at most. The end is bounded by the source, 7000 + 20000 = 27000. In shuffle a later
    // start removes 2000 from the head, but the clip stays at 10000, ends at 18000 and pulls clip
    // 6 along. A longer end pushes clip 6, which fits only up to 23000 before the locked clip at
    // 23100, so clip 5 grows by 3000, not 5000.
    const std::vector<Case> cases = {
        {"start limited by the source head", {audio_clip(5, 10000, 10000, 3000)}, 100000, 5000, std::nullopt, false,
         "5:7000-20000", 0},
        {"later start skips material", {audio_clip(5, 10000, 10000, 3000)}, 100000, 12000, std::nullopt, false,
         "5:12000-20000", 5000},
        {"start limited by a neighbour", {audio_clip(4, 0, 9000), audio_clip(5, 10000, 10000, 3000)}, 100000, 5000,
         std::nullopt, false, "4:0-9000 5:9000-20000", 2000},
        {"end limited by a neighbour", {audio_clip(5, 10000, 10000, 3000), audio_clip(6, 25000, 10)}, 100000,
         std::nullopt, 30000, false, "5:10000-25000 6:25000-25010", 3000},
        {"end limited by the source end", {audio_clip(5, 10000, 10000, 3000)}, 20000, std::nullopt, 30000, false,
         "5:10000-27000", 3000},
        {"shuffle start keeps the place", {audio_clip(5, 10000, 10000, 0), audio_clip(6, 20000, 100)}, 100000, 12000,
         std::nullopt, true, "5:10000-18000 6:18000-18100", 2000},
        {"shuffle end limited by the locked room",
         {audio_clip(5, 10000, 10000, 0), audio_clip(6, 20000, 100), locked(audio_clip(7, 23100, 10))}, 100000,
         std::nullopt, 25000, true, "5:10000-23000 6:23000-23100 7:23100-23110", 0},
    };
    for (const Case& c : cases) {
        EditFixture f(c.before, c.frames);
        auto r = ed::trim_clip(f.s, 5, c.start, c.end, c.shuffle);
        ASSERT_TRUE(r.has_value()) << c.what;
        EXPECT_EQ(f.layout(), c.layout) << c.what;
        EXPECT_EQ(std::get<model::AudioContent>(f.clip(5)->content).offset, c.offset) << c.what;
        // The returned clip is the state after all limits, equal to the one in the session.
        EXPECT_EQ(*r, *f.clip(5)) << c.what;
    }
}

TEST(EditingTrims, StretchedSourceBoundsAreScaled) {
    // Two timeline samples per source sample: 3000 source samples of head are
    // 6000 on the timeline, and the 20000-frame source ends 40000 after its head.
    Clip c = audio_clip(5, 10000, 10000, 3000);
    c.stretch = 2.0;
    EditFixture f({c}, 20000);
    const auto span = ed::source_span(f.s, *f.clip(5));
    ASSERT_TRUE(span.has_value());
    EXPECT_EQ(span->head, 4000);
    EXPECT_EQ(span->end, 44000);
    // Both wished edges lie outside the source span, so each is brought back to its bound.
    ASSERT_TRUE(ed::trim_clip(f.s, 5, 0, 50000, false).has_value());
    EXPECT_EQ(f.layout(), "5:4000-44000");
    // Moving the start back 6000 timeline samples uses up 3000 source samples, from offset 3000 to
    // 0.
    EXPECT_EQ(std::get<model::AudioContent>(f.clip(5)->content).offset, 0);
}

TEST(EditingTrims, LocksAndMidi) {
    Clip e = audio_clip(5, 0, 100);
    e.edit_locked = true;
    Clip t = audio_clip(6, 200, 100);
    t.time_locked = true;
    EditFixture f({e, t});
    // An edit lock refuses the trim. A time lock, tried next, does not, since trimming the end
    // leaves the clip's start in place.
    EXPECT_FALSE(ed::trim_clip(f.s, 5, std::nullopt, 50, false).has_value());
    EXPECT_TRUE(ed::trim_clip(f.s, 6, std::nullopt, 250, false).has_value());
    EXPECT_EQ(f.layout(), "5:0-100 6:200-250");
    EXPECT_FALSE(ed::trim_clip(f.s, 999, 0, 1, false).has_value());

    EditFixture m;
    Clip midi;
    midi.id = 7;
    midi.start = 0;
    midi.length = 100;
    midi.content = model::MidiContent{};
    m.s.tracks[0].playlists[0].clips = {midi, audio_clip(8, 90000, 10)};
    // MIDI has no source to run out of, so only the neighbour at 90000 stops the end.
    ASSERT_TRUE(ed::trim_clip(m.s, 7, std::nullopt, 1'000'000, false).has_value());
    EXPECT_EQ(m.layout(), "7:0-90000 8:90000-90010");
}

TEST(EditingTrims, TrimToRangeAndStarts) {
    EditFixture f({audio_clip(5, 0, 1500), audio_clip(6, 1200, 600), audio_clip(7, 1900, 1100), audio_clip(8, 5000, 1000)});
    // Clip 5 loses its head and clip 7 its tail. Clip 6 is already inside the range and clip 8
    // wholly outside; neither is changed or counted.
    EXPECT_EQ(ed::trim_to_range(f.s, f.track, 1000, 2000), 2u);
    EXPECT_EQ(f.layout(), "5:1000-1500 6:1200-1800 7:1900-2000 8:5000-6000");

    EditFixture g({audio_clip(5, 0, 2000), audio_clip(6, 500, 1000)});
    EXPECT_EQ(ed::trim_starts_to(g.s, g.track, 1000), 2u);
    EXPECT_EQ(g.layout(), "5:1000-2000 6:1000-1500");
    // Moved starts can pass a clip that stayed: the playlist is put back in order.
    EditFixture h({audio_clip(9, 0, 2000), audio_clip(6, 500, 1000), audio_clip(7, 700, 100)});
    // Clip 7 ends at 800, before the new start, and is left alone. Clips 6 and 9 now both start at
    // 1000, and equal starts are ordered by id.
    EXPECT_EQ(ed::trim_starts_to(h.s, h.track, 1000), 2u);
    EXPECT_EQ(h.layout(), "7:700-800 6:1000-1500 9:1000-2000");
}

} // namespace
} // namespace velmora::engine::testing
