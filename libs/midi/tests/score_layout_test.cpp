#include <velmora/midi/score.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

namespace velmora::midi::score {
namespace {

using Pitches = std::vector<std::uint8_t>;

// A compact view of an event: value, pitches (none for a rest) and ties.
struct Ev {
    std::uint32_t sixteenths;
    Pitches pitches;
    bool tie_start = false;
    bool tie_stop = false;

    friend bool operator==(const Ev&, const Ev&) = default;
};

std::ostream& operator<<(std::ostream& os, const Ev& e) {
    os << "{" << e.sixteenths << " [";
    for (auto p : e.pitches)
        os << int(p) << " ";
    return os << "]" << (e.tie_stop ? " stop" : "") << (e.tie_start ? " start" : "") << "}";
}

std::vector<Ev> view(const std::vector<ScoreEvent>& events) {
    std::vector<Ev> out;
    for (const auto& e : events)
        out.push_back({e.sixteenths, e.pitches, e.tie_start, e.tie_stop});
    return out;
}

std::int64_t total(const ScoreBar& bar) {
    return std::accumulate(bar.events.begin(), bar.events.end(), std::int64_t{0},
                           [](std::int64_t s, const ScoreEvent& e) { return s + e.sixteenths; });
}

constexpr BarFrame kBar1{0, 16, 4, 4};
constexpr BarFrame kBar2{16, 16, 4, 4};

TEST(ScoreSplitTied, ValuesAreTakenGreedilyAndNotesAreTiedBetweenPieces) {
    struct Case {
        std::int64_t length;
        std::vector<std::uint32_t> values;
    };
    const Case cases[] = {{0, {}},         {-3, {}},        {1, {1}},           {5, {4, 1}},
                          {7, {6, 1}},     {15, {12, 3}},   {16, {16}},         {33, {16, 16, 1}},
                          {11, {8, 3}}};
    for (const auto& c : cases) {
        std::vector<ScoreEvent> out;
        split_tied(10, 10 + c.length, {}, true, true, out);
        std::vector<std::uint32_t> values;
        for (const auto& e : out) {
            values.push_back(e.sixteenths);
            EXPECT_FALSE(e.tie_start || e.tie_stop) << "rests carry no ties";
        }
        EXPECT_EQ(values, c.values) << "length " << c.length;
    }

    const Pitches p{60, 64};
    struct TieCase {
        bool from_before, onward;
        std::vector<Ev> expected;
    };
    const TieCase ties[] = {
        {false, false, {{6, p, true, false}, {1, p, false, true}}},
        {true, false, {{6, p, true, true}, {1, p, false, true}}},
        {false, true, {{6, p, true, false}, {1, p, true, true}}},
    };
    for (const auto& c : ties) {
        std::vector<ScoreEvent> out;
        split_tied(0, 7, p, c.from_before, c.onward, out);
        EXPECT_EQ(view(out), c.expected);
    }
    std::vector<ScoreEvent> single;
    split_tied(0, 4, p, false, false, single);
    EXPECT_EQ(view(single), (std::vector<Ev>{{4, p}}));
}

TEST(ScoreStaffNote, TicksRoundToTheNearestSixteenthWithinTheClip) {
    struct Case {
        model::Ticks clip_start, clip_end, start, length;
        bool kept;
        std::int64_t s, e;
    };
    const Case cases[] = {
        {0, 100000, 130, 480, true, 1, 3},     // 130 + 120 = 250 -> sixteenth 1
        {0, 100000, 0, 10, true, 0, 1},        // a sliver still lasts one sixteenth
        {0, 100000, 119, 1, true, 0, 1},       // halves up: 119 + 120 < 240
        {0, 100000, 120, 240, true, 1, 2},     // 120 + 120 = 240
        {0, 1000, 0, 5000, true, 0, 4},        // the end is cut at the clip end (1000 -> 4)
        {960, 5000, -10, 240, false, 0, 0},    // before the clip start
        {0, 960, 960, 240, false, 0, 0},       // at the clip end
        {0, 960, 0, 0, false, 0, 0},           // no length
        {0, 960, 0, -5, false, 0, 0},          // negative length
        {-960, 960, 0, 480, true, 0, 0},       // the part before tick 0 starts at 0 and ends at tick 0
    };
    for (const auto& c : cases) {
        StaffNote n;
        const bool kept = staff_note_from_ticks(c.clip_start, c.clip_end, c.start, c.length, 60, n);
        ASSERT_EQ(kept, c.kept) << c.clip_start << " " << c.start << " " << c.length;
        if (!kept)
            continue;
        EXPECT_EQ(n.start, c.s) << c.start;
        // The end is never before start + 1.
        EXPECT_EQ(n.end, std::max(c.e, c.s + 1)) << c.start;
        EXPECT_EQ(n.pitch, 60);
    }
}

TEST(ScoreGroupByBar, NotesRestsAndTiesAcrossTheBarLine) {
    const std::vector<BarFrame> frames{kBar1, kBar2};
    const Pitches c4{60};

    // A quarter at the start: the note, then one dotted-half rest.
    auto bars = group_by_bar(frames, std::vector<StaffNote>{{0, 4, 60}});
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(view(bars[0].events), (std::vector<Ev>{{4, c4}, {12, {}}}));
    EXPECT_EQ(view(bars[1].events), (std::vector<Ev>{{16, {}}}));

    // Sixteenth 14 to 18 crosses the bar line: tied halves, rests before.
    bars = group_by_bar(frames, std::vector<StaffNote>{{14, 18, 60}});
    EXPECT_EQ(view(bars[0].events), (std::vector<Ev>{{12, {}}, {2, {}}, {2, c4, true, false}}));
    EXPECT_EQ(view(bars[1].events), (std::vector<Ev>{{2, c4, false, true}, {12, {}}, {2, {}}}));
    EXPECT_EQ(bars[1].numerator, 4u);
    EXPECT_EQ(bars[1].denominator, 4u);

    // A note over a whole bar is tied from and to its neighbours.
    bars = group_by_bar(std::vector<BarFrame>{kBar1, kBar2, {32, 16, 4, 4}}, std::vector<StaffNote>{{8, 40, 62}});
    EXPECT_EQ(view(bars[1].events), (std::vector<Ev>{{16, {62}, true, true}}));
}

TEST(ScoreGroupByBar, ChordsShareAStartAndNeverOverlap) {
    const std::vector<BarFrame> frames{kBar1};
    // Same start, different lengths: one chord as long as the longer, pitches distinct and ascending.
    auto bars = group_by_bar(frames, std::vector<StaffNote>{{0, 2, 67}, {0, 4, 60}, {0, 3, 67}});
    EXPECT_EQ(view(bars[0].events), (std::vector<Ev>{{4, {60, 67}}, {12, {}}}));

    // A note starting inside a sounding chord cuts it there.
    bars = group_by_bar(frames, std::vector<StaffNote>{{0, 8, 60}, {2, 4, 64}});
    EXPECT_EQ(view(bars[0].events), (std::vector<Ev>{{2, {60}}, {2, {64}}, {12, {}}}));
}

TEST(ScoreGroupByBar, ACrowdedBarIsCutTo128EventsThatStillFillIt) {
    // 64/1: 1024 sixteenths; a sixteenth note on every other sixteenth.
    const BarFrame frame{0, 1024, 64, 1};
    std::vector<StaffNote> notes;
    for (std::int64_t s = 0; s < 1024; s += 2)
        notes.push_back({s, s + 1, 72});
    const auto bars = group_by_bar(std::vector<BarFrame>{frame}, notes);
    ASSERT_EQ(bars.size(), 1u);
    const auto& events = bars[0].events;
    ASSERT_EQ(events.size(), kMaxBarEvents);
    EXPECT_EQ(total(bars[0]), 1024);
    // 68 events kept (34 notes and their rests), then 60 rests: 59 whole ones and a dotted half.
    for (std::size_t i = 0; i < 68; ++i)
        EXPECT_EQ(events[i].pitches.empty(), i % 2 == 1) << i;
    for (std::size_t i = 68; i < 127; ++i)
        EXPECT_EQ(view({events[i]}), (std::vector<Ev>{{16, {}}})) << i;
    EXPECT_EQ(view({events[127]}), (std::vector<Ev>{{12, {}}}));
}

TEST(ScoreBarFrames, BarsFollowTheMeterAndStopAtTheLastNote) {
    model::TempoMap tempo; // 4/4
    auto frames = bar_frames(tempo, 17);
    EXPECT_EQ(frames, (std::vector<BarFrame>{kBar1, kBar2}));
    EXPECT_EQ(bar_frames(tempo, 1).size(), 1u);
    EXPECT_EQ(bar_frames(tempo, 16).size(), 1u);

    // 3/4 from bar 3.
    ASSERT_TRUE(tempo.set_meter(2 * model::kTicksPerWhole, 3, 4).ok());
    frames = bar_frames(tempo, 50);
    EXPECT_EQ(frames, (std::vector<BarFrame>{kBar1, kBar2, {32, 12, 3, 4}, {44, 12, 3, 4}}));

    // Bars shorter than a sixteenth: only those that hold a boundary remain,
    // written as their length over 16.
    model::TempoMap tiny;
    ASSERT_TRUE(tiny.set_meter(0, 1, 64).ok()); // 60 ticks a bar
    frames = bar_frames(tiny, 3);
    EXPECT_EQ(frames, (std::vector<BarFrame>{{0, 1, 1, 16}, {1, 1, 1, 16}, {2, 1, 1, 16}}));

    // The layout ends after 2000 bars however far the notes reach.
    frames = bar_frames(model::TempoMap(), 1'000'000);
    ASSERT_EQ(frames.size(), kMaxBars);
    EXPECT_EQ(frames.back(), (BarFrame{16 * 1999, 16, 4, 4}));
}

TEST(ScoreLayoutStaves, StavesShareTheBarsAndPickTheirClef) {
    // A staff without notes: one bar holding one whole-bar rest.
    std::vector<StaffInput> inputs{{"Empty", {}}};
    auto staves = layout_staves(inputs, model::TempoMap());
    ASSERT_EQ(staves.size(), 1u);
    EXPECT_EQ(staves[0].name, "Empty");
    EXPECT_FALSE(staves[0].bass_clef);
    ASSERT_EQ(staves[0].bars.size(), 1u);
    EXPECT_EQ(view(staves[0].bars[0].events), (std::vector<Ev>{{16, {}}}));

    // Mean pitch 56.9 gives the bass clef, 57 the treble clef; every staff
    // runs to the last note of all.
    StaffInput low{"Low", {}};
    StaffInput even{"Even", {}};
    for (int i = 0; i < 9; ++i) {
        low.notes.push_back({i, i + 1, 57});
        even.notes.push_back({i, i + 1, 57});
    }
    low.notes.push_back({9, 10, 56});
    even.notes.push_back({40, 41, 57});
    inputs = {low, even};
    staves = layout_staves(inputs, model::TempoMap());
    ASSERT_EQ(staves.size(), 2u);
    EXPECT_TRUE(staves[0].bass_clef);
    EXPECT_FALSE(staves[1].bass_clef);
    EXPECT_EQ(staves[0].bars.size(), 3u);
    EXPECT_EQ(staves[1].bars.size(), 3u);
}

TEST(ScoreSettingsText, CleaningAndClamping) {
    EXPECT_EQ(clean_setting_text("A\tB\nC\r\x7f" "D\xc2\x85" "E"), "ABCDE");
    EXPECT_EQ(clean_setting_text(std::string(300, 'x')), std::string(200, 'x'));
    // Characters, not bytes, are counted.
    std::string wide;
    for (int i = 0; i < 250; ++i)
        wide += "\xc3\xa9";
    EXPECT_EQ(clean_setting_text(wide).size(), 400u);

    struct Case {
        double in;
        std::uint32_t out;
    };
    for (const Case c : {Case{0, 1}, {0.5, 1}, {2.9, 2}, {2.7, 2}, {16, 16}, {40, 16}, {-3, 1},
                         {std::numeric_limits<double>::quiet_NaN(), 4}, {std::numeric_limits<double>::infinity(), 4}})
        EXPECT_EQ(bars_per_system_from(c.in), c.out) << c.in;
    EXPECT_EQ(clamp_bars_per_system(0), 1u);
    EXPECT_EQ(clamp_bars_per_system(40), 16u);
}

TEST(ScoreText, EscapingAndPitchNames) {
    EXPECT_EQ(xml_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e'f");
    // Characters XML does not allow are dropped; tab, line feed and carriage return stay.
    EXPECT_EQ(xml_escape(std::string("x\x01y\tz\n\r") + "\xef\xbf\xbe" + "\xf0\x9d\x84\x9e"),
              "xy\tz\n\r\xf0\x9d\x84\x9e");

    struct Case {
        std::uint8_t note;
        char letter;
        int alter, octave;
    };
    for (const Case c : {Case{60, 'C', 0, 5}, {61, 'C', 1, 5}, {64, 'E', 0, 5}, {70, 'A', 1, 5}, {71, 'B', 0, 5},
                         {0, 'C', 0, 0}, {127, 'G', 0, 10}}) {
        const PitchName n = pitch_name(c.note);
        EXPECT_EQ(n.letter, c.letter) << int(c.note);
        EXPECT_EQ(n.alter, c.alter) << int(c.note);
        EXPECT_EQ(n.octave, c.octave) << int(c.note);
    }
}

} // namespace
} // namespace velmora::midi::score
