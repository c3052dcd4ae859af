// Placement over other clips, clearing ranges, shifting and making room;
// separation and automatic names.

#include "editing_fixture.h"

#include <velmora/model/arith.h>

namespace velmora::engine::testing {
namespace {

namespace ed = editing;

// The covered span is cleared by separating clips at its two ends and removing what lies between.
// In the first case the cut at 100 makes piece 100 and the cut at 200 makes piece 101; piece 100
// is the covered middle and goes, which is why the layout skips that id.
TEST(EditingPlacement, AddClipReplacesWhatItCovers) {
    struct Case {
        const char* what;
        std::vector<Clip> before;
        Clip added;
        std::string layout;
        Id next_id; // the counter afterwards: one id per separation
    };
    // A lock does not protect a clip from being covered. A clip covered whole is removed without a
    // cut, so the counter stays at 100. Spans exclude their end, so a clip ending at 100 does not
    // meet one starting at 100.
    const std::vector<Case> cases = {
        {"middle of a longer clip", {audio_clip(5, 0, 1000)}, audio_clip(50, 100, 100), "5:0-100 50:100-200 101:200-1000", 102},
        {"over a locked clip", {locked(audio_clip(5, 100, 50))}, audio_clip(50, 0, 1000), "50:0-1000", 100},
        {"reaching into both neighbours", {audio_clip(5, 0, 500), audio_clip(6, 600, 400)}, audio_clip(50, 400, 300),
         "5:0-400 50:400-700 101:700-1000", 102},
        {"equal starts order by id", {audio_clip(60, 0, 100)}, audio_clip(50, 0, 100), "50:0-100", 100},
        {"butting, nothing cut", {audio_clip(5, 0, 100)}, audio_clip(50, 100, 100), "5:0-100 50:100-200", 100},
    };
    for (const Case& c : cases) {
        EditFixture f(c.before);
        ASSERT_TRUE(ed::add_clip(f.s, f.track, c.added).ok()) << c.what;
        EXPECT_EQ(f.layout(), c.layout) << c.what;
        // The counter shows the cuts whose pieces were removed again, which the layout cannot.
        EXPECT_EQ(f.s.next_id, c.next_id) << c.what;
    }
}

TEST(EditingPlacement, AddClipMiddleAdvancesTheAutoNameTwice) {
    EditFixture f({audio_clip(5, 0, 1000)});
    f.s.auto_names[7] = model::AutoName{"Take", 3, 0, "", 7};
    model::Clip& c = f.s.tracks[0].playlists[0].clips[0];
    c.auto_name = 7;
    c.name = "Take2";
    ASSERT_TRUE(ed::add_clip(f.s, f.track, audio_clip(50, 100, 100)).ok());
    // Each cut draws one number, 3 at sample 100 and 4 at sample 200, leaving 5 as the next.
    EXPECT_EQ(f.s.auto_names[7].number, 5u);
    // The clip is looked up again because add_clip has changed the list that the reference c
    // points into.
    EXPECT_EQ(f.clip(5)->name, "Take2");
    EXPECT_EQ(f.clips()[2].name, "Take4"); // the middle piece took Take3 and went
}

// A target that does not exist is not an error: the call succeeds, and the clip is not kept
// anywhere.
TEST(EditingPlacement, MissingTrackOrPlaylistDropsTheClip) {
    EditFixture f({audio_clip(5, 0, 100)});
    ASSERT_TRUE(ed::add_clip(f.s, 999, audio_clip(50, 0, 10)).ok());
    // The track has a single playlist, so index 3 names none.
    f.s.tracks[0].active_playlist = 3;
    ASSERT_TRUE(ed::add_clip(f.s, f.track, audio_clip(51, 0, 10)).ok());
    EXPECT_EQ(f.s.find_clip(50), nullptr);
    // The size also covers clip 51, which is not looked up by id.
    EXPECT_EQ(f.s.tracks[0].playlists[0].clips.size(), 1u);
}

TEST(EditingPlacement, ClearRange) {
    struct Case {
        const char* what;
        std::vector<Clip> before;
        // Half-open, and allowed to lie before sample 0. A range with start equal to end changes
        // nothing.
        Samples start, end;
        bool close;
        std::string layout;
        std::string taken; // "start-end" relative, space separated
    };
    // Clearing 1000-3000 from a clip of 0-5000 cuts at both ends; the middle piece, id 100, is
    // returned and the rest is piece 101. Closing moves later clips left by the length of the
    // range, including one that starts exactly at its end. It stops at a locked clip, so clips 7
    // and 8 stay. It also stops at sample 0: clip 6 at 500 moves by 500, not by the full 1000.
    const std::vector<Case> cases = {
        {"empty range", {audio_clip(5, 0, 1000)}, 500, 500, false, "5:0-1000", ""},
        {"middle of a clip", {audio_clip(5, 0, 5000)}, 1000, 3000, false, "5:0-1000 101:3000-5000", "0-2000"},
        {"close the gap", {audio_clip(5, 0, 1000), audio_clip(6, 5000, 100)}, 0, 1000, true, "6:4000-4100", "0-1000"},
        {"clip at the range end lands on its start", {audio_clip(6, 3000, 100)}, 1000, 3000, true, "6:1000-1100", ""},
        {"locked clip stops the closing", {audio_clip(6, 3000, 100), locked(audio_clip(7, 4000, 100)), audio_clip(8, 5000, 10)},
         1000, 2000, true, "6:2000-2100 7:4000-4100 8:5000-5010", ""},
        {"never before sample 0", {audio_clip(6, 500, 100)}, -2000, -1000, true, "6:0-100", ""},
    };
    for (const Case& c : cases) {
        EditFixture f(c.before);
        auto taken = ed::clear_range(f.s, f.track, c.start, c.end, c.close);
        ASSERT_TRUE(taken.ok()) << c.what;
        EXPECT_EQ(f.layout(), c.layout) << c.what;
        std::string got;
        // Taken clips count from the start of the range, not from the session start, so 1000-3000
        // reads as 0-2000.
        for (const Clip& t : *taken)
            got += (got.empty() ? "" : " ") + std::to_string(t.start) + "-" + std::to_string(t.end());
        EXPECT_EQ(got, c.taken) << c.what;
    }
}

TEST(EditingPlacement, PlaceClipsOfOneBatchDoNotClearEachOther) {
    EditFixture f({audio_clip(5, 0, 1000)});
    // Both spans are cleared before either clip goes in, so 50 and 51 may overlap. Clearing
    // 100-400 makes pieces 100 and 101; clearing 200-500 then cuts 101 at 500, and the surviving
    // tail gets id 102.
    std::vector<ed::Placement> batch = {{1, audio_clip(50, 100, 300)}, {1, audio_clip(51, 200, 300)}};
    ASSERT_TRUE(ed::place_clips(f.s, batch).ok());
    EXPECT_EQ(f.layout(), "5:0-100 50:100-400 51:200-500 102:500-1000");
}

TEST(EditingPlacement, ShiftClipsAfter) {
    EditFixture f({audio_clip(5, 3000, 100), audio_clip(6, 8000, 100)});
    // The shift is cut back to what the first mover can take, 3000 samples down to 0, and clip 6
    // moves by the same amount, so the spacing holds. No locked clip bounds the shift, hence the
    // unbounded limit.
    auto s = ed::shift_clips_after(f.s, f.track, 0, -10000);
    EXPECT_EQ(s.applied, -3000);
    EXPECT_EQ(s.limit, ed::kUnbounded);
    EXPECT_EQ(f.layout(), "5:0-100 6:5000-5100");
    // No movers: a leftward shift becomes 0.
    EXPECT_EQ(ed::shift_clips_after(f.s, f.track, 9000, -50).applied, 0);
}

TEST(EditingPlacement, ShiftAutomation) {
    EditFixture f({audio_clip(5, 3000, 100)});
    auto& lane = f.s.tracks[0].lane_mut(model::AutoParam::volume());
    lane.points = {{100, -1.0f}, {900, -2.0f}, {1000, -3.0f}, {2000, -4.0f}, {3000, -5.0f}};
    // Points in [position + distance, position) are dropped, [position, limit) move.
    ed::shift_automation(f.s, f.track, 1000, -200, 2500);
    std::vector<model::AutomationPoint> want = {{100, -1.0f}, {800, -3.0f}, {1800, -4.0f}, {3000, -5.0f}};
    EXPECT_EQ(f.s.tracks[0].automation[0].points, want);
    // A moved point landing on a point at the limit keeps its own value.
    ed::shift_automation(f.s, f.track, 1800, 1200, 3000);
    EXPECT_EQ(f.s.tracks[0].automation[0].points.back(), (model::AutomationPoint{3000, -4.0f}));
    // Switched off, nothing moves.
    f.s.edit.automation_follows_edit = false;
    ed::shift_automation(f.s, f.track, 0, 500, ed::kUnbounded);
    // With the setting on, this first point would have moved to 600.
    EXPECT_EQ(f.s.tracks[0].automation[0].points.front().at, 100);
}

TEST(EditingPlacement, MakeRoom) {
    struct Case {
        const char* what;
        std::vector<Clip> before;
        Samples at, length;
        // Empty when the call is expected to succeed.
        std::optional<ed::EditError> error;
        std::string layout;
    };
    // Room at 200 splits clip 5 and moves its right piece, 200-500, by the length. With 500 it
    // ends at 1000, exactly where the locked clip starts; with 501 it would end at 1001 and the
    // call is refused. At 550 both clips sound, which is a crossfade, while at a butt splice only
    // clip 6 moves. A length of 0 does not even split the clip it points into.
    const std::vector<Case> cases = {
        {"inside a crossfade", {audio_clip(5, 0, 600), audio_clip(6, 500, 500)}, 550, 10, ed::EditError::CrossfadeInTheWay,
         "5:0-600 6:500-1000"},
        {"at a butt splice", {audio_clip(5, 0, 500), audio_clip(6, 500, 500)}, 500, 10, std::nullopt, "5:0-500 6:510-1010"},
        {"room exactly enough", {audio_clip(5, 0, 500), locked(audio_clip(6, 1000, 10))}, 200, 500, std::nullopt,
         "5:0-200 100:700-1000 6:1000-1010"},
        {"one sample short", {audio_clip(5, 0, 500), locked(audio_clip(6, 1000, 10))}, 200, 501,
         ed::EditError::LockedClipInTheWay, "5:0-500 6:1000-1010"},
        {"zero length", {audio_clip(5, 0, 500)}, 200, 0, std::nullopt, "5:0-500"},
    };
    for (const Case& c : cases) {
        EditFixture f(c.before);
        auto r = ed::make_room(f.s, f.track, c.at, c.length);
        if (c.error) {
            ASSERT_FALSE(r.ok()) << c.what;
            EXPECT_EQ(r.error(), *c.error) << c.what;
        } else {
            EXPECT_TRUE(r.ok()) << c.what;
        }
        // Checked after errors too: a refused call leaves the playlist as it was, without a split.
        EXPECT_EQ(f.layout(), c.layout) << c.what;
    }
    EXPECT_EQ(ed::edit_error_text(ed::EditError::CrossfadeInTheWay), "can't make room inside a crossfade");
    EXPECT_EQ(ed::edit_error_text(ed::EditError::LockedClipInTheWay), "not enough room before a locked clip");
}

TEST(EditingSeparation, SplitClipsAt) {
    EditFixture f({audio_clip(5, 0, 1000, 100)});
    model::Clip& c = f.s.tracks[0].playlists[0].clips[0];
    c.fade_in.len = 300;
    c.fade_out.len = 300;
    // The fades stay at the outer ends: the left piece keeps the fade in, the right piece the fade
    // out, and the new edges at the cut have none.
    ASSERT_EQ(*ed::split_clips_at(f.s, f.track, 400), 1u);
    EXPECT_EQ(f.layout(), "5:0-400 100:400-1000");
    const Clip& right = f.clips()[1];
    // The source offset advances by the length of the left piece: 100 + 400.
    EXPECT_EQ(std::get<model::AudioContent>(right.content).offset, 500);
    EXPECT_EQ(f.clips()[0].fade_in.len, 300);
    EXPECT_EQ(f.clips()[0].fade_out.len, 0);
    EXPECT_EQ(right.fade_in.len, 0);
    EXPECT_EQ(right.fade_out.len, 300);
    // At a clip's edge: nothing, no id taken.
    EXPECT_EQ(*ed::split_clips_at(f.s, f.track, 400), 0u);
    EXPECT_EQ(f.s.next_id, 101u);

    // Beyond the position limit no piece could begin there: nothing is cut.
    EditFixture far({audio_clip(5, model::kPositionLimit - 10, 100)});
    // The clip runs from 10 before the limit to 90 past it, so the position is inside the clip and
    // only the limit prevents the cut.
    EXPECT_EQ(*ed::split_clips_at(far.s, far.track, model::kPositionLimit + 5), 0u);
    EXPECT_EQ(far.clips().size(), 1u);
}

TEST(EditingSeparation, OverlappingClipsBothCutEarlierGetsHigherId) {
    EditFixture f({audio_clip(5, 0, 1000), audio_clip(6, 500, 1000)});
    f.s.tracks[0].playlists[0].clips[0].fade_in.len = 800;
    ASSERT_EQ(*ed::split_clips_at(f.s, f.track, 600), 2u);
    // The earlier clip (5) took the higher id: its right piece is 101.
    EXPECT_EQ(f.layout(), "5:0-600 6:500-600 100:600-1500 101:600-1000");
    // The fade of 800 no longer fits the left piece and is shortened to its length.
    EXPECT_EQ(f.clip(5)->fade_in.len, 600);
}

TEST(EditingSeparation, MidiIsCutAtTheTick) {
    EditFixture f;
    Clip m;
    m.id = 5;
    m.start = 0;
    m.length = 96000;
    model::Sequence seq;
    seq.notes = {{60, 100, 0, 0, 0, 480}, {61, 100, 0, 0, 900, 500}, {62, 100, 0, 0, 960, 100}};
    seq.ctrls = {{959, 0, model::CtrlKind::cc(1), 5}, {960, 0, model::CtrlKind::cc(1), 6}};
    m.content = model::MidiContent{seq};
    f.s.tracks[0].playlists[0].clips.push_back(m);
    // Sample 24000 is tick 960 here. Events are divided by their start: the notes at 0 and 900
    // stay left, while the note at 960 goes right and is re-based to 0.
    ASSERT_EQ(*ed::split_clips_at(f.s, f.track, 24000), 1u);
    const auto& left = std::get<model::MidiContent>(f.clips()[0].content).sequence;
    const auto& right = std::get<model::MidiContent>(f.clips()[1].content).sequence;
    ASSERT_EQ(left.notes.size(), 2u);
    EXPECT_EQ(left.notes[1].length, 500); // sounds past the cut, stays whole
    ASSERT_EQ(right.notes.size(), 1u);
    EXPECT_EQ(right.notes[0].start, 0);
    // The controller at tick 959 stays left; the one exactly on the cut at 960 goes right.
    ASSERT_EQ(right.ctrls.size(), 1u);
    EXPECT_EQ(right.ctrls[0].value, 6);

    // A head trim of one beat drops the notes of that beat and re-bases the rest.
    Clip head = m;
    head.start = 24000;
    // The clip's start has already been moved to 24000 while its notes still count from the old
    // start, passed here as 0. The note at 900 is dropped although it sounds past the new start,
    // because only a note's own start counts.
    ed::trim_midi_head(head, 0, f.s.tempo, f.s.sample_rate);
    const auto& seq2 = std::get<model::MidiContent>(head.content).sequence;
    ASSERT_EQ(seq2.notes.size(), 1u);
    EXPECT_EQ(seq2.notes[0].start, 0);
}

TEST(EditingSeparation, AutomaticNames) {
    struct Case {
        model::AutoName templ;
        std::uint64_t offset;
        const char* text;
    };
    // The third value is a number of zeros put before the number, not a total width: two zeros
    // make 007 from 7 and 0012 from 12. The offset is added to the number, 3 + 2 = 5, and the sum
    // stops at the largest value instead of wrapping to a small one.
    const std::vector<Case> cases = {
        {{"Take", 7, 2, "", 1}, 0, "Take007"},
        {{"Take", 12, 2, "", 1}, 0, "Take0012"},
        {{"Gtr-", 3, 0, ".L", 1}, 2, "Gtr-5.L"},
        {{"", arith::kU64Max, 0, "", 1}, 5, "18446744073709551615"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ed::format_auto_name(c.templ, c.offset), c.text);

    EditFixture f({audio_clip(5, 0, 1000)});
    f.s.auto_names[7] = model::AutoName{"Take", 3, 0, "", 7};
    f.s.tracks[0].playlists[0].clips[0].auto_name = 7;
    ASSERT_TRUE(ed::split_clips_at(f.s, f.track, 500).ok());
    // The left piece keeps its name and only the right piece draws from the template, which moves
    // from 3 to 4.
    EXPECT_EQ(f.clips()[0].name, "c5");
    EXPECT_EQ(f.clips()[1].name, "Take3");
    EXPECT_EQ(f.s.auto_names[7].number, 4u);

    // A template that is not in the session leaves the name on both pieces.
    f.s.tracks[0].playlists[0].clips[1].auto_name = 999;
    ASSERT_TRUE(ed::split_clips_at(f.s, f.track, 700).ok());
    EXPECT_EQ(f.clips()[2].name, "Take3");
}

TEST(EditingSeparation, ExhaustedIdsRefuseBeforeChanging) {
    EditFixture f({audio_clip(5, 0, 1000), audio_clip(6, 0, 1000)});
    f.s.next_id = arith::kU64Max - 1; // one id left; two cuts need two
    // The ids for all the cuts must be available before the first cut is made. Otherwise clip 5 or
    // 6 would be split and the other not; here both stay whole and the counter is unchanged.
    auto r = ed::split_clips_at(f.s, f.track, 500);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), ed::EditError::IdSpaceExhausted);
    EXPECT_EQ(f.layout(), "5:0-1000 6:0-1000");
    EXPECT_EQ(f.s.next_id, arith::kU64Max - 1);
}

TEST(EditingCopyPaste, CopyRange) {
    Clip a = audio_clip(5, 0, 1500);
    a.fade_in.len = 300;
    a.fade_out.len = 100;
    Clip b = audio_clip(6, 2500, 1500);
    b.fade_in.len = 200;
    b.fade_out.len = 100;
    EditFixture f({a, b});
    auto copies = ed::copy_range(f.s, f.track, 1000, 3000);
    ASSERT_EQ(copies.size(), 2u);
    // Copies keep the id of their clip; fresh ids are given on pasting.
    EXPECT_EQ(copies[0].id, 5u);
    EXPECT_EQ(copies[0].start, 0);
    EXPECT_EQ(copies[0].length, 500);
    // The copy begins 1000 samples into clip 5, so its offset grows by 1000 and the fade in, which
    // lay before that, is gone. The fade out survives because the clip's real end is inside the
    // range.
    EXPECT_EQ(std::get<model::AudioContent>(copies[0].content).offset, 1000);
    EXPECT_EQ(copies[0].fade_in.len, 0);
    EXPECT_EQ(copies[0].fade_out.len, 100);
    // Starts are relative to the range: 2500 - 1000. This clip is cut at its tail, so it loses the
    // fade out instead.
    EXPECT_EQ(copies[1].start, 1500);
    EXPECT_EQ(copies[1].length, 500);
    EXPECT_EQ(copies[1].fade_in.len, 200);
    EXPECT_EQ(copies[1].fade_out.len, 0);
    EXPECT_TRUE(ed::copy_range(f.s, f.track, 1600, 2400).empty());
}

TEST(EditingCopyPaste, PasteOverwritesOrInserts) {
    const std::vector<Clip> list = {audio_clip(5, 0, 500), audio_clip(6, 1000, 500)};
    {
        EditFixture f({audio_clip(7, 9000, 4000)});
        // The pasted clips take 100 and 101 first. The four cuts at 10000, 10500, 11000 and 11500
        // then take 102 to 105, and the covered pieces 102 and 104 are removed.
        auto ids = ed::paste_clips(f.s, f.track, 10000, list, 0, false);
        ASSERT_TRUE(ids.ok());
        EXPECT_EQ(*ids, (std::vector<Id>{100, 101}));
        // Only the pasted spans are cleared; the material between them stays.
        EXPECT_EQ(f.layout(), "7:9000-10000 100:10000-10500 103:10500-11000 101:11000-11500 105:11500-13000");
        auto again = ed::paste_clips(f.s, f.track, 20000, list, 0, false);
        EXPECT_EQ(*again, (std::vector<Id>{106, 107}));
    }
    {
        EditFixture f({audio_clip(7, 10000, 100)});
        // The length of 2000 sets the room, not the end of the last clip at 1500, so clip 7 moves
        // from 10000 to 12000.
        ASSERT_TRUE(ed::paste_clips(f.s, f.track, 10000, list, 2000, true).ok());
        EXPECT_EQ(f.layout(), "100:10000-10500 101:11000-11500 7:12000-12100");
    }
    {
        EditFixture f({audio_clip(7, 0, 600), audio_clip(8, 500, 500)});
        auto r = ed::paste_clips(f.s, f.track, 550, list, 0, true);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), ed::EditError::CrossfadeInTheWay);
        EXPECT_EQ(f.layout(), "7:0-600 8:500-1000");
        // The refusal comes before any id is drawn.
        EXPECT_EQ(f.s.next_id, 100u);
    }
}

} // namespace
} // namespace velmora::engine::testing
