/*
 * Checks the circular delay buffer: how its length follows from the longest delay, how
 * whole-sample taps count back across the wrap, and how cubic reads fall between them. The read
 * tests fill a line with a known curve, so each expected value comes from that curve's formula.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "velmora/dsp/delay_line.h"

namespace velmora::dsp {
namespace {

// The length is the smallest power of two that holds the delay plus 4: a delay of 4 needs exactly
// 8, while 5 needs 9 and gets 16.
TEST(DelayLine, LengthIsThePowerOfTwoAboveTheDelayPlusFour) {
    struct Case {
        std::uint64_t max_delay;
        std::size_t length;
    };
    const Case cases[] = {
        {0, 4},
        {4, 8},
        {5, 16},
        {483, 512},
        {96488, 131072},
        {std::numeric_limits<std::uint64_t>::max(), std::size_t{1} << 26}, // saturates, then caps
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DelayLine::length_for(c.max_delay), c.length) << c.max_delay;
        // Only the short lines are really built, which spares the test from allocating up to 2^26
        // samples.
        if (c.length <= 512) {
            EXPECT_EQ(DelayLine(c.max_delay).length(), c.length) << c.max_delay;
        }
    }
}

TEST(DelayLine, TapsCountBackFromTheNextWrite) {
    DelayLine line(10); // 16 samples: writes wrap around below
    for (int i = 1; i <= 40; ++i)
        line.write(static_cast<float>(i));
    EXPECT_EQ(line.tap(1), 40.0f);
    EXPECT_EQ(line.tap(5), 36.0f);
    // The oldest sample still held: after 40 writes into 16 slots, the values 25 to 40 remain.
    EXPECT_EQ(line.tap(16), 25.0f);
    line.clear();
    EXPECT_EQ(line.tap(1), 0.0f);
    line.write(3.0f);
    EXPECT_EQ(line.tap(1), 3.0f);
}

TEST(DelayLine, CubicReadIsExactOnSamplesAndOnStraightLines) {
    DelayLine line(60);
    for (int i = 0; i < 64; ++i)
        line.write(static_cast<float>(i)); // tap(k) = 64 - k
    EXPECT_EQ(line.read_cubic(10.0f), 54.0f);
    // Catmull-Rom reproduces a ramp exactly between the samples.
    EXPECT_FLOAT_EQ(line.read_cubic(10.25f), 53.75f);
    EXPECT_FLOAT_EQ(line.read_cubic(2.5f), 61.5f);
    // And a parabola: tap(k) = (32 - k)^2.
    DelayLine bowl(60);
    for (int i = 0; i < 64; ++i)
        bowl.write(static_cast<float>((i - 32) * (i - 32)));
    // Taps 32 and 33 hold 0 and 1, so linear interpolation would give 0.5 here; the parabola gives
    // 0.5 squared, 0.25.
    EXPECT_FLOAT_EQ(bowl.read_cubic(32.5f), 0.25f);
    EXPECT_FLOAT_EQ(bowl.read_cubic(30.5f), 2.25f);
}

TEST(DelayLine, SafeDelayStaysReadable) {
    DelayLine line(60); // 64 samples
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float in, out;
    };
    // Positive infinity goes to the lower bound of 2 like NaN, whereas a large finite delay stops
    // at 60, the length of 64 less 4.
    const Case cases[] = {{nan, 2.0f},  {-inf, 2.0f},   {inf, 2.0f},    {-5.0f, 2.0f}, {0.0f, 2.0f},
                          {1.5f, 2.0f}, {7.25f, 7.25f}, {60.0f, 60.0f}, {1e9f, 60.0f}};
    for (const Case& c : cases)
        EXPECT_EQ(line.safe_delay(c.in), c.out) << c.in;
    // A line of 4 samples leaves an upper bound of 0, below the lower one; the lower bound of 2
    // wins.
    EXPECT_EQ(DelayLine(0).safe_delay(100.0f), 2.0f);
}

} // namespace
} // namespace velmora::dsp
