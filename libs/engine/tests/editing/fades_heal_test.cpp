// Fades and crossfades from handles, deleting them, heal and MIDI consolidation.

#include "editing_fixture.h"

namespace velmora::engine::testing {
namespace {

namespace ed = editing;
using model::FadeShape;

// Every case fades over 8000 to 12000. What happens depends on which clip edges fall in that range
// and on how much source lies beyond them.
TEST(EditingFades, CreateFades) {
    struct Case {
        const char* what;
        std::uint64_t frames; // of the one source
        std::vector<Clip> before;
        std::size_t made;
        std::string layout;
        std::vector<std::pair<Samples, Samples>> fades; // (in, out) per clip in playlist order
    };
    // In the first case the splice is at 10000 and both clips have 5000 spare source samples, so
    // each extends to the far end of the range and the fades span the full 4000. With a head
    // handle of only 500, the right clip starts at 9500 and fades in until 12000, which is 2500,
    // while the left one has no tail and fades from 8000 to 10000. A clip that covers the range
    // has no edge in it and gets nothing.
    const std::vector<Case> cases = {
        {"handles on both sides", 10000, {audio_clip(5, 5000, 5000, 0), audio_clip(6, 10000, 5000, 5000)}, 1,
         "5:5000-12000 6:8000-15000", {{0, 4000}, {4000, 0}}},
        {"no handles: fades meet at the splice", 5000, {audio_clip(5, 5000, 5000, 0), audio_clip(6, 10000, 5000, 0)}, 1,
         "5:5000-10000 6:10000-15000", {{0, 2000}, {2000, 0}}},
        {"a short head handle", 5500, {audio_clip(5, 5000, 5000, 500), audio_clip(6, 10000, 5000, 500)}, 1,
         "5:5000-10000 6:9500-15000", {{0, 2000}, {2500, 0}}},
        {"fade-in", 100000, {audio_clip(5, 10000, 10000)}, 1, "5:10000-20000", {{2000, 0}}},
        {"fade-out", 100000, {audio_clip(5, 0, 10000)}, 1, "5:0-10000", {{0, 2000}}},
        {"covering the range", 100000, {audio_clip(5, 0, 20000)}, 0, "5:0-20000", {{0, 0}}},
        {"splice at the range start", 100000, {audio_clip(5, 0, 8000), audio_clip(6, 8000, 8000)}, 1, "5:0-8000 6:8000-16000",
         {{0, 0}, {4000, 0}}},
    };
    for (const Case& c : cases) {
        EditFixture f(c.before, c.frames);
        EXPECT_EQ(ed::create_fades(f.s, f.track, 8000, 12000, FadeShape::SCurve), c.made) << c.what;
        EXPECT_EQ(f.layout(), c.layout) << c.what;
        for (std::size_t i = 0; i < c.fades.size(); ++i) {
            EXPECT_EQ(f.clips()[i].fade_in.len, c.fades[i].first) << c.what << " clip " << i;
            EXPECT_EQ(f.clips()[i].fade_out.len, c.fades[i].second) << c.what << " clip " << i;
        }
    }
    // An empty range makes no fade, even in the middle of a clip.
    EditFixture f({audio_clip(5, 0, 10000)});
    EXPECT_EQ(ed::create_fades(f.s, f.track, 5000, 5000, FadeShape::Linear), 0u);
}

TEST(EditingFades, StretchedHandlesAreTimelineSamples) {
    // A clip at double speed (stretch 0.5) with 1000 source samples before it has
    // 500 timeline samples of handle; the overlap must not run before the source.
    Clip left = audio_clip(5, 0, 10000, 0);
    Clip right = audio_clip(6, 10000, 10000, 1000);
    right.stretch = 0.5;
    EditFixture f({left, right}, 10000);
    ed::create_fades(f.s, f.track, 8000, 12000, FadeShape::Linear);
    const Clip& r = *f.clip(6);
    // The 1000 source samples times 0.5 make 500 on the timeline, so the start moves from 10000 to
    // 9500 and uses up the offset. Counting them as timeline samples would start the clip at 9000,
    // with an offset below zero.
    EXPECT_EQ(r.start, 9500);
    EXPECT_EQ(std::get<model::AudioContent>(r.content).offset, 0);
}

// MIDI has no source material beyond the clip edges, so the clips must not be extended into an
// overlap. The splice still counts as one fade made.
TEST(EditingFades, MidiHasNoHandles) {
    EditFixture f;
    Clip a;
    a.id = 5;
    a.start = 5000;
    a.length = 5000;
    a.content = model::MidiContent{};
    Clip b = a;
    b.id = 6;
    b.start = 10000;
    f.s.tracks[0].playlists[0].clips = {a, b};
    EXPECT_EQ(ed::create_fades(f.s, f.track, 8000, 12000, FadeShape::Linear), 1u);
    EXPECT_EQ(f.layout(), "5:5000-10000 6:10000-15000");
}

TEST(EditingFades, DeleteFadesCutsOverlapsAtTheMiddle) {
    EditFixture f({audio_clip(5, 5000, 5000, 0), audio_clip(6, 10000, 5000, 5000)}, 10000);
    ASSERT_EQ(ed::create_fades(f.s, f.track, 8000, 12000, FadeShape::Linear), 1u);
    // The crossfade made above overlaps from 8000 to 12000, so this range touches both clips
    // although it ends before the middle. Both have a fade to lose, hence 2.
    EXPECT_EQ(ed::delete_fades(f.s, f.track, 9000, 9500), 2u);
    EXPECT_EQ(f.layout(), "5:5000-10000 6:10000-15000");
    // Making the crossfade pulled the right clip back by 2000, to offset 3000. Cutting at the
    // middle must move the offset forward with the start, or the audio would shift.
    EXPECT_EQ(std::get<model::AudioContent>(f.clip(6)->content).offset, 5000);

    // An empty range touches only the clip under its start; a clip without fades
    // is not counted but its overlap is still cut.
    EditFixture g({audio_clip(5, 0, 600), audio_clip(6, 400, 600), audio_clip(7, 2000, 100)});
    g.s.tracks[0].playlists[0].clips[2].fade_in.len = 50;
    EXPECT_EQ(ed::delete_fades(g.s, g.track, 100, 100), 0u);
    // The overlap runs from 400 to 600, so both edges move to 500 even though only clip 5 lies
    // under the range. Clip 7 is out of reach and keeps its fade.
    EXPECT_EQ(g.layout(), "5:0-500 6:500-1000 7:2000-2100");
    EXPECT_EQ(g.clip(7)->fade_in.len, 50);
}

// Splits one clip, optionally clears a part of it, and expects heal to restore the original span.
// Starting at source offset 100 keeps source positions different from timeline positions.
TEST(EditingHeal, RejoinsPiecesOfOneSource) {
    struct Case {
        const char* what;
        std::vector<Samples> cuts;
        std::pair<Samples, Samples> cleared; // cleared without closing first (empty: none)
        Samples start, end;
        std::size_t joins;
        std::string layout;
    };
    // Clearing 5000 to 6000 leaves the right piece at 6000 with its source position also 1000
    // further on, so the two still line up and the gap can be filled from the source. The range
    // end is inclusive for seams: one at 5000 joins with a range of 0 to 5000. Where nothing
    // joins, the second piece keeps the id 100 it got from the split.
    const std::vector<Case> cases = {
        {"one seam", {5000}, {0, 0}, 4000, 6000, 1, "5:0-10000"},
        {"across a gap", {5000}, {5000, 6000}, 0, 10000, 1, "5:0-10000"},
        {"seam outside the range", {5000}, {0, 0}, 6000, 7000, 0, "5:0-5000 100:5000-10000"},
        {"seam at the range end", {5000}, {0, 0}, 0, 5000, 1, "5:0-10000"},
        {"three pieces", {3000, 6000}, {0, 0}, 0, 10000, 2, "5:0-10000"},
    };
    for (const Case& c : cases) {
        Clip clip = audio_clip(5, 0, 10000, 100);
        clip.fade_in.len = 10;
        clip.fade_out.len = 20;
        EditFixture f({clip});
        for (Samples cut : c.cuts)
            ASSERT_TRUE(ed::split_clips_at(f.s, f.track, cut).ok());
        if (c.cleared.second > c.cleared.first) {
            ASSERT_TRUE(ed::clear_range(f.s, f.track, c.cleared.first, c.cleared.second, false).ok());
        }
        EXPECT_EQ(ed::heal(f.s, f.track, c.start, c.end), c.joins) << c.what;
        EXPECT_EQ(f.layout(), c.layout) << c.what;
        // The joined clip must have the fade-in of the first piece, the fade-out of the last one,
        // and the original name.
        if (c.joins > 0) {
            EXPECT_EQ(f.clips()[0].name, "c5") << c.what;
            EXPECT_EQ(f.clips()[0].fade_in.len, 10) << c.what;
            EXPECT_EQ(f.clips()[0].fade_out.len, 20) << c.what;
        }
    }
}

// Before the change, the right clip starts exactly where the left one ends, both on the timeline
// and in the source. The single altered property is therefore what has to prevent the join.
TEST(EditingHeal, RefusesWhatDoesNotContinue) {
    struct Case {
        const char* what;
        void (*change)(Clip& right);
    };
    // The smallest deviations matter: one sample of offset or 0.01 dB of gain is enough to refuse.
    const std::vector<Case> cases = {
        {"moved within its source", [](Clip& r) { std::get<model::AudioContent>(r.content).offset += 1; }},
        {"muted", [](Clip& r) { r.muted = true; }},
        {"gain differs", [](Clip& r) { r.gain_db = 0.01f; }},
        {"another source", [](Clip& r) { std::get<model::AudioContent>(r.content).source = 77; }},
    };
    for (const Case& c : cases) {
        Clip right = audio_clip(6, 1000, 1000, 1000);
        c.change(right);
        EditFixture f({audio_clip(5, 0, 1000, 0), right});
        EXPECT_EQ(ed::heal(f.s, f.track, 0, 5000), 0u) << c.what;
    }
}

TEST(EditingHeal, StretchedPiecesAndEnvelopes) {
    Clip clip = audio_clip(5, 0, 4000, 100);
    clip.stretch = 2.0;
    clip.gain_env = {{0, -6.0f}, {900, 0.0f}};
    EditFixture f({clip});
    ASSERT_TRUE(ed::split_clips_at(f.s, f.track, 1000).ok());
    // With stretch 2.0, a cut 1000 timeline samples in lies 500 source samples in, so the right
    // piece starts at 100 + 500 = 600.
    EXPECT_EQ(std::get<model::AudioContent>(f.clips()[1].content).offset, 600);
    EXPECT_EQ(ed::heal(f.s, f.track, 0, 4000), 1u);
    ASSERT_EQ(f.clips().size(), 1u);
    // Both points kept; the right side's value at the seam already agrees.
    EXPECT_EQ(f.clips()[0].gain_env.size(), 3u); // the right piece's pinned point at its start
    // The last envelope point is at or before 1000, so this reads the value held after it.
    EXPECT_FLOAT_EQ(f.clips()[0].envelope_db_at(2000), 0.0f);
}

// Consolidating covers the whole requested range, not just the clip: the clip ends at 48000 but
// the result runs to 96000 and is named after the track.
TEST(EditingHeal, ConsolidateMidi) {
    EditFixture f;
    f.s.tracks[0].kind = model::TrackKind::Midi;
    f.s.tracks[0].name = "Keys";
    Clip m;
    m.id = 5;
    m.start = 0;
    m.length = 48000;
    model::Sequence seq;
    seq.notes = {{60, 100, 0, 0, 0, 3840}};
    m.content = model::MidiContent{seq};
    f.s.tracks[0].playlists[0].clips = {m};
    ASSERT_TRUE(*ed::consolidate_midi(f.s, f.track, 0, 96000));
    ASSERT_EQ(f.clips().size(), 1u);
    const Clip& c = f.clips()[0];
    EXPECT_EQ(c.name, "Keys");
    EXPECT_EQ(c.start, 0);
    EXPECT_EQ(c.length, 96000);
    const auto& notes = std::get<model::MidiContent>(c.content).sequence.notes;
    ASSERT_EQ(notes.size(), 1u);
    // The note was 3840 long but the source clip ended halfway through it. Only the part heard
    // within the old clip is kept, although the new clip would have room for the rest.
    EXPECT_EQ(notes[0].length, 1920);

    // For an audio clip the call succeeds with false rather than failing, and leaves the layout as
    // it was.
    EditFixture audio({audio_clip(5, 0, 100)});
    EXPECT_FALSE(*ed::consolidate_midi(audio.s, audio.track, 0, 100));
    EXPECT_EQ(audio.layout(), "5:0-100");
}

} // namespace
} // namespace velmora::engine::testing
