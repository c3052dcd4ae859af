/*
 * Pins down the integer and rounding helpers at the edges where plain C++ arithmetic would
 * overflow, divide by zero or convert out of range. Each test runs a table of inputs with results
 * written out by hand, then a few single checks. Results that do not fit are expected to stop at
 * the nearest end of the type.
 */
#include <velmora/model/arith.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmora::arith {
namespace {

TEST(Arith, SaturatingSumsAndProducts) {
    struct Case {
        std::int64_t a, b, sum, difference, product;
    };
    // Mixes ordinary values with overflow at both ends. The largest plus the smallest is exactly
    // -1 and must not saturate, while 2^40 times 2^40 is 2^80 and must.
    const Case cases[] = {
        {1, 2, 3, -1, 2},
        {kI64Max, 1, kI64Max, kI64Max - 1, kI64Max},
        {kI64Min, -1, kI64Min, kI64Min + 1, kI64Max},
        {kI64Min, 1, kI64Min + 1, kI64Min, kI64Min},
        {kI64Max, kI64Min, -1, kI64Max, kI64Min},
        {-3, 4, 1, -7, -12},
        {1LL << 40, 1LL << 40, 1LL << 41, 0, kI64Max},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sat_add(c.a, c.b), c.sum) << c.a << " + " << c.b;
        EXPECT_EQ(sat_sub(c.a, c.b), c.difference) << c.a << " - " << c.b;
        EXPECT_EQ(sat_mul(c.a, c.b), c.product) << c.a << " * " << c.b;
    }
    // The smallest value has no positive counterpart in 64 signed bits, so these stop at the
    // maximum; only the unsigned form can hold 2^63.
    EXPECT_EQ(sat_abs(kI64Min), kI64Max);
    EXPECT_EQ(unsigned_abs(kI64Min), std::uint64_t{1} << 63);
    EXPECT_EQ(sat_neg(kI64Min), kI64Max);
}

TEST(Arith, FloorAndCeilingDivision) {
    struct Case {
        std::int64_t a, b, floor_q, floor_r, ceil_q;
    };
    // The remainder takes the divisor's sign: -7 by 2 gives -4 and 1, as -4 * 2 + 1 = -7. A zero
    // divisor gives 0 throughout.
    const Case cases[] = {
        {7, 2, 3, 1, 4},
        {-7, 2, -4, 1, -3},
        {7, -2, -4, -1, -3},
        {-7, -2, 3, -1, 4},
        {6, 3, 2, 0, 2},
        {-1, 960, -1, 959, 0},
        {kI64Min, -1, kI64Max, 0, kI64Max},
        {5, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(floor_div(c.a, c.b), c.floor_q) << c.a << " / " << c.b;
        EXPECT_EQ(floor_mod(c.a, c.b), c.floor_r) << c.a << " % " << c.b;
        EXPECT_EQ(ceil_div(c.a, c.b), c.ceil_q) << c.a << " / " << c.b;
    }
}

TEST(Arith, RoundingNeverInvokesUndefinedBehaviour) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double x;
        std::int64_t rounded;
    };
    // Halves go away from zero, so -2.5 gives -3. NaN gives 0, and 9.3e18 lies just past 2^63,
    // about 9.22e18.
    const Case cases[] = {
        {0.5, 1},       {-0.5, -1},      {2.5, 3},          {-2.5, -3},         {0.49999, 0}, {nan, 0},
        {inf, kI64Max}, {-inf, kI64Min}, {9.3e18, kI64Max}, {-9.3e18, kI64Min}, {0.04, 0},    {25.0, 25},
    };
    for (const auto& c : cases)
        EXPECT_EQ(round_i64(c.x), c.rounded) << c.x;

    EXPECT_EQ(round_to<std::int16_t>(40000.0), 32767);
    EXPECT_EQ(round_to<std::int16_t>(-40000.0), -32768);
    // Unsigned targets stop at 0 from below instead of wrapping.
    EXPECT_EQ(round_to<std::uint32_t>(-1.0), 0u);
    EXPECT_EQ(round_to<std::uint32_t>(1e20), std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(round_to<std::uint64_t>(1e30), kU64Max);
    EXPECT_EQ(round_to<std::int32_t>(nan), 0);
    EXPECT_EQ(round_u64(-3.0), 0u);

    // The in-range variant agrees with round_to on halves, near-halves and the ends.
    for (double x : {0.5, -0.5, 2.5, -2.5, 0.49999999999999994, -0.49999999999999994, 1.5000000001, 8388606.5,
                     -8388607.5, 2147483647.0, -2147483648.0, 2147483646.5, -2147483647.5, 0.0, -0.0})
        EXPECT_EQ(round_in_range_i32(x), round_to<std::int32_t>(x)) << x;
}

} // namespace
} // namespace velmora::arith
