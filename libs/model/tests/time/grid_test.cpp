/*
 * Checks where grid lines fall for note, seconds, frame and sample grids, and how grids are
 * labelled and stepped. Note grids work in ticks through the tempo map and restart at bar lines;
 * the others use a step derived from the rate or a plain sample count. check_lines tests snap_back
 * and next_line together on the same position, so the two must agree on the line spacing. Later
 * tables cover step lengths, clamped sizes and the move to a finer or coarser grid.
 */
#include <velmora/model/grid.h>

#include <velmora/model/arith.h>

#include <gtest/gtest.h>

#include <cmath>

namespace velmora::model {
namespace {

constexpr std::int64_t kMax = arith::kI64Max;
constexpr std::int64_t kMin = arith::kI64Min;
constexpr std::uint32_t kRate = 48000;
constexpr Samples kTick = 25; // samples per tick at 120 bpm and 48000 Hz

// EXPECT is used because ASSERT cannot be used in a function that returns a value. A refused meter
// is reported, and the map is still returned.
TempoMap map_in(std::uint32_t numerator, std::uint32_t denominator) {
    TempoMap m;
    EXPECT_TRUE(m.set_meter(0, numerator, denominator));
    return m;
}

// On a line, before equals the position and after is the following line. The two are equal only
// where next_line has reached the end of the 64-bit range.
struct LineCase {
    Samples position;
    Samples before; // snap_back
    Samples after;  // next_line
};

void check_lines(const GridValue& g, const TempoMap& m, FrameRate fps, std::uint32_t rate,
                 std::initializer_list<LineCase> cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(g.snap_back(c.position, rate, m, fps), c.before) << g.label() << " at " << c.position;
        EXPECT_EQ(g.next_line(c.position, rate, m, fps), c.after) << g.label() << " after " << c.position;
    }
}

TEST(Grid, NoteStepLengths) {
    const TempoMap four = map_in(4, 4);
    struct Case {
        GridValue grid;
        // A reference, so the maps must be declared before the table and outlive it.
        const TempoMap& map;
        Samples step;
    };
    const TempoMap three = map_in(3, 4);
    // A quarter is 960 ticks. Dotted multiplies by 3/2 and triplet by 2/3, so both together
    // cancel: a sixteenth stays at 240 ticks. A bar takes its length from the meter: 3 * 960 =
    // 2880 ticks in 3/4, or 4320 when dotted.
    const Case cases[] = {
        {GridValue::note(NoteValue::Quarter), four, 24000},
        {GridValue::note(NoteValue::Quarter, false, true), four, 640 * kTick},
        {GridValue::note(NoteValue::Eighth, true), four, 720 * kTick},
        {GridValue::note(NoteValue::Sixteenth, true, true), four, 240 * kTick},
        {GridValue::note(NoteValue::SixtyFourth, false, true), four, 40 * kTick},
        {GridValue::note(NoteValue::Bar), four, 3840 * kTick},
        {GridValue::note(NoteValue::Bar), three, 2880 * kTick},
        {GridValue::note(NoteValue::Bar, true), three, 4320 * kTick},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.grid.step_length(0, kRate, c.map, FrameRate::Fps30), c.step) << c.grid.label();

    // The step follows the tempo: 120 bpm up to tick 1920, then 60.
    TempoMap slowing;
    // Tick 1920 is sample 48000; from there a tick lasts 50 samples instead of 25.
    ASSERT_TRUE(slowing.set_tempo(1920, 60.0));
    const auto quarter = GridValue::note(NoteValue::Quarter);
    EXPECT_EQ(quarter.step_length(24000, kRate, slowing, FrameRate::Fps30), 24000);
    // Sample 36000 is tick 1440. The quarter from there has 480 ticks at 25 samples and 480 at 50:
    // 12000 + 24000 = 36000.
    EXPECT_EQ(quarter.step_length(36000, kRate, slowing, FrameRate::Fps30), 36000); // straddles the change
    EXPECT_EQ(quarter.step_length(48000, kRate, slowing, FrameRate::Fps30), 48000);
    // Note grids report index 0 even here, inside the second quarter: line_index receives no tempo
    // map to count lines with.
    EXPECT_EQ(quarter.line_index(30000, kRate, FrameRate::Fps30), 0);
}

TEST(Grid, NoteLinesRestartAtBarLines) {
    const TempoMap four = map_in(4, 4);
    // Positions before 0 round down to the earlier line, so -1 snaps to -24000 and its next line
    // is 0. In the dotted table below, the last step of a bar is cut short: from 2880 to 3840 is
    // 960 ticks, not 1440.
    check_lines(GridValue::note(NoteValue::Quarter), four, FrameRate::Fps30, kRate,
                {{30000, 24000, 48000}, {24000, 24000, 48000}, {23999, 0, 24000}, {-1, -24000, 0}});
    // Dotted quarters: 0, 1440, 2880, then the next bar at 3840.
    check_lines(GridValue::note(NoteValue::Quarter, true), four, FrameRate::Fps30, kRate,
                {{0, 0, 1440 * kTick},
                 {1439 * kTick, 0, 1440 * kTick},
                 {1440 * kTick, 1440 * kTick, 2880 * kTick},
                 {2880 * kTick, 2880 * kTick, 3840 * kTick},
                 {3839 * kTick, 2880 * kTick, 3840 * kTick},
                 {3840 * kTick, 3840 * kTick, 5280 * kTick}});
    // Bars of 3/4.
    check_lines(GridValue::note(NoteValue::Bar), map_in(3, 4), FrameRate::Fps30, kRate,
                {{0, 0, 72000}, {71999, 0, 72000}, {72000, 72000, 144000}});
    // A position between two ticks snaps to the tick before it (tick 1 is sample 25).
    check_lines(GridValue::note(NoteValue::SixtyFourth), four, FrameRate::Fps30, kRate,
                {{1499, 0, 1500}, {1500, 1500, 3000}});
    // Extremes saturate without undefined behaviour.
    const auto g = GridValue::note(NoteValue::Bar, true, true);
    // At the end of the range next_line returns its own argument, so a loop over lines cannot rely
    // on it always moving forward.
    EXPECT_EQ(g.next_line(kMax, kRate, four, FrameRate::Fps30), kMax);
    EXPECT_LE(g.snap_back(kMax, kRate, four, FrameRate::Fps30), kMax);
    EXPECT_EQ(g.snap_back(kMin, kRate, four, FrameRate::Fps30), kMin);
    // The step stays at least 1 even where both ends of it saturate.
    EXPECT_GE(g.step_length(kMin, kRate, four, FrameRate::Fps30), 1);
}

TEST(Grid, SecondsFramesAndSamplesLines) {
    const TempoMap m;
    check_lines(GridValue::seconds(0.1), m, FrameRate::Fps30, kRate,
                {{4799, 0, 4800}, {4800, 4800, 9600}, {-1, -4800, 0}, {0, 0, 4800}});
    // 4410.1 samples a step: lines at 4410, 8820, 13230, 17640, 22051 ...
    check_lines(GridValue::seconds(0.1), m, FrameRate::Fps30, 44101,
                {{4410, 4410, 8820}, {4409, 0, 4410}, {22050, 17640, 22051}, {22051, 22051, 26461}});
    // 1601.6 samples a frame at 29.97: frame starts at 0, 1602, 3203, 4805 ...
    check_lines(GridValue::frames(1), m, FrameRate::Fps29_97, kRate,
                {{0, 0, 1602}, {1601, 0, 1602}, {1602, 1602, 3203}, {3202, 1602, 3203}, {3203, 3203, 4805}});
    check_lines(GridValue::frames(2), m, FrameRate::Fps29_97, kRate, {{6405, 3203, 6406}, {-1, -3203, 0}});
    // kMin ends in 808, so the multiple of 100 below it is out of range and snapping clamps to
    // kMin. The next multiple ends in 800, which is kMin + 8.
    check_lines(GridValue::samples(100), m, FrameRate::Fps30, kRate,
                {{-1, -100, 0}, {-100, -100, 0}, {250, 200, 300}, {kMin, kMin, kMin + 8}});
    // A size of 0 acts as 1, so each sample is a line.
    check_lines(GridValue::samples(0), m, FrameRate::Fps30, kRate, {{7, 7, 8}, {kMax, kMax, kMax}});
    // Without a sample rate nothing has a length: lines stay usable.
    check_lines(GridValue::frames(1), m, FrameRate::Fps30, 0, {{5, 0, 6}});

    struct StepCase {
        GridValue grid;
        Samples step;
        std::int64_t index_at_100000;
    };
    // Sizes are limited when used: seconds to at most one hour, frames to between 1 and 1000000,
    // and the step to at least one sample. NaN acts like the smallest size. The index rounds down:
    // 100000 / 1600 is 62.5, so 62.
    const StepCase steps[] = {
        {GridValue::seconds(0.5), 24000, 4},
        {GridValue::seconds(0.0), 1, 100000}, // 0.00001 s is below one sample
        {GridValue::seconds(1e9), 3600 * 48000, 0},
        {GridValue::seconds(std::nan("")), 1, 100000},
        {GridValue::frames(1), 1600, 62},
        {GridValue::frames(0), 1600, 62},
        {GridValue::frames(1'000'000'000), 1'000'000 * 1600, 0},
        {GridValue::samples(-5), 1, 100000},
    };
    for (const auto& c : steps) {
        EXPECT_EQ(c.grid.step_length(0, kRate, m, FrameRate::Fps30), c.step) << c.grid.label();
        EXPECT_EQ(c.grid.line_index(100000, kRate, FrameRate::Fps30), c.index_at_100000) << c.grid.label();
    }
}

TEST(Grid, Labels) {
    struct Case {
        GridValue grid;
        const char* label;
    };
    // Labels show the size as stored, not as limited for use: frames(0) reads "0 frames" although
    // it steps by one frame. Seconds are rounded to three decimals, so 0.0005 shows as 0.001.
    const Case cases[] = {
        {GridValue::seconds(0.1), "0.100 sec"},
        {GridValue::seconds(1.0), "1.000 sec"},
        {GridValue::seconds(0.0005), "0.001 sec"},
        {GridValue::frames(1), "1 frame"},
        {GridValue::frames(10), "10 frames"},
        {GridValue::frames(0), "0 frames"},
        {GridValue::samples(1), "1 samples"},
        {GridValue::note(NoteValue::Bar), "1 bar"},
        {GridValue::note(NoteValue::Eighth, true), "1/8 note dotted"},
        {GridValue::note(NoteValue::Quarter, false, true), "1/4 note triplet"},
        {GridValue::note(NoteValue::Sixteenth, true, true), "1/16 note dotted triplet"},
        {GridValue::note(NoteValue::SixtyFourth), "1/64 note"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.grid.label(), c.label);
    for (NoteValue v : kNoteValues)
        EXPECT_EQ(note_value_from_name(note_value_name(v)), v);
    // A default grid is a plain sixteenth, with neither dotted nor triplet set.
    EXPECT_EQ(GridValue{}, GridValue::note(NoteValue::Sixteenth));
}

TEST(Grid, SteppingFinerAndCoarser) {
    struct Case {
        GridValue from;
        GridValue finer;
        GridValue coarser;
    };
    using G = GridValue;
    // Notes move one value along and keep their dotted and triplet flags. The other kinds move to
    // the nearest power of ten on that side, so 11 samples go to 10 or 100. Beyond the ends a size
    // never moves the wrong way: 150 frames step finer to 100 but stay at 150 when coarser, and -3
    // samples stay when finer but go to 1 when coarser.
    const Case cases[] = {
        {G::note(NoteValue::Bar), G::note(NoteValue::Half), G::note(NoteValue::Bar)},
        {G::note(NoteValue::SixtyFourth), G::note(NoteValue::SixtyFourth), G::note(NoteValue::ThirtySecond)},
        {G::note(NoteValue::Quarter, true, true), G::note(NoteValue::Eighth, true, true),
         G::note(NoteValue::Half, true, true)},
        {G::seconds(0.5), G::seconds(0.1), G::seconds(1.0)},
        {G::seconds(10.0), G::seconds(1.0), G::seconds(10.0)},
        {G::seconds(0.001), G::seconds(0.001), G::seconds(0.01)},
        {G::seconds(50.0), G::seconds(10.0), G::seconds(50.0)},
        {G::frames(150), G::frames(100), G::frames(150)},
        {G::frames(100), G::frames(10), G::frames(100)},
        {G::frames(10), G::frames(1), G::frames(100)},
        {G::frames(1), G::frames(1), G::frames(10)},
        {G::frames(0), G::frames(0), G::frames(1)},
        {G::samples(200000), G::samples(100000), G::samples(200000)},
        {G::samples(100000), G::samples(10000), G::samples(100000)},
        {G::samples(10000), G::samples(1000), G::samples(100000)},
        {G::samples(11), G::samples(10), G::samples(100)},
        {G::samples(10), G::samples(1), G::samples(100)},
        {G::samples(2), G::samples(1), G::samples(10)},
        {G::samples(1), G::samples(1), G::samples(10)},
        {G::samples(-3), G::samples(-3), G::samples(1)},
    };
    for (const auto& c : cases) {
        // Stepping returns a new grid, so both directions can start from the same one.
        EXPECT_EQ(c.from.stepped(GridStep::Finer), c.finer) << c.from.label();
        EXPECT_EQ(c.from.stepped(GridStep::Coarser), c.coarser) << c.from.label();
    }
}

} // namespace
} // namespace velmora::model
