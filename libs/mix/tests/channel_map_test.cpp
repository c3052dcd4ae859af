/*
 * Checks the gains ChannelMatrix::build picks for a pair of layouts and the way mix_into applies
 * them to audio. Gains are indexed source first, destination second, in a 16 by 16 table whose
 * unused cells stay 0. Exact expectations run through a case table and expect_matrix; where only a
 * property matters, the tests sum row power or look for finite, non-zero gains. The mixing tests
 * fill the gains by hand, so they do not depend on build. Building and mixing are both held to
 * zero allocations.
 */
#include "velmora/mix/channel_map.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "alloc_guard.h"

namespace {

using velmora::mix::ChannelMatrix;
using velmora::mix::PanSpec;
using velmora::model::ChannelFormat;
using velmora::model::SurroundPan;
using K = ChannelFormat::Kind;

constexpr float h = 0.70710677f; // -3 dB of the role table
constexpr float c = 0.70794576f; // centre of the pan law

struct Cell {
    std::size_t src;
    std::size_t dst;
    float gain;
};

// The channel counts s and d go to build separately from the formats, so a case can make them
// disagree, such as a 5.1 destination with 4 channels, or a count of 0.
struct Case {
    std::string name;
    ChannelFormat src;
    std::size_t s;
    ChannelFormat dst;
    std::size_t d;
    PanSpec pan;
    std::vector<Cell> cells; // every other cell must be 0
    float tolerance = 1e-5f;
};

// Compares all 256 cells, not just the listed ones, so a stray gain in an unused row or column
// fails too. The expectations do not stop the test, and the case name and indices in the message
// tell which cell was wrong.
void expect_matrix(const Case& tc) {
    const ChannelMatrix m = ChannelMatrix::build(tc.src, tc.s, tc.dst, tc.d, tc.pan);
    std::array<std::array<float, 16>, 16> want{};
    for (const Cell& cell : tc.cells)
        want[cell.src][cell.dst] = cell.gain;
    for (std::size_t i = 0; i < 16; ++i)
        for (std::size_t j = 0; j < 16; ++j)
            EXPECT_NEAR(m.at(i, j), want[i][j], tc.tolerance) << tc.name << " [" << i << "][" << j << "]";
}

SurroundPan centre_front(float lfe_db) {
    SurroundPan p;
    p.x = 0.0f;
    p.y = 1.0f;
    p.center = 100.0f;
    p.lfe_db = lfe_db;
    return p;
}

TEST(ChannelMatrix, GainTables) {
    // The pan spec holds the address of a surround pan, not the pan itself, so these must outlive
    // the case table.
    static const SurroundPan lfe_full = centre_front(0.0f);
    // As a plain gain, -144 dB is about 6e-8. The case that uses it allows 1e-4, so an LFE cell of
    // that size passes as well as an exact 0.
    static const SurroundPan lfe_off = centre_front(-144.0f);
    // The two pan numbers belong to the first and second source channel. Balance 0.5 on a stereo
    // source keeps the right output at 1 and lowers the left to 1 - 0.5 = 0.5. A mono destination
    // takes the mean of the stereo pair: hard left gives (1 + 0) / 2 = 0.5, mono centre gives (c +
    // c) / 2 = c. Ambisonic rows follow the speaker angle: at 30 degrees the encoder gives sin 0.5
    // and cos 0.866, at 110 degrees 0.940 and -0.342; the stereo decoder uses 1.5 times the 30
    // degree values, 0.75 and 1.299.
    const std::vector<Case> cases = {
        {"mono centre into stereo", K::Mono, 1, K::Stereo, 2, {}, {{0, 0, c}, {0, 1, c}}},
        {"mono hard left", K::Mono, 1, K::Stereo, 2, {-1.0f, 0.0f, nullptr}, {{0, 0, 1.0f}}},
        {"mono hard right", K::Mono, 1, K::Stereo, 2, {1.0f, 0.0f, nullptr}, {{0, 1, 1.0f}}},
        {"mono NaN pan is centre", K::Mono, 1, K::Stereo, 2, {NAN, 0.0f, nullptr}, {{0, 0, c}, {0, 1, c}}},
        {"stereo passes through", K::Stereo, 2, K::Stereo, 2, {-1.0f, 1.0f, nullptr}, {{0, 0, 1}, {1, 1, 1}}},
        {"stereo with both pans centred",
         K::Stereo,
         2,
         K::Stereo,
         2,
         {},
         {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}}},
        {"stereo balance half right",
         K::Stereo,
         2,
         K::Stereo,
         2,
         {0.5f, 0.5f, nullptr},
         {{0, 0, 0.5f}, {0, 1, 1}, {1, 0, 0.5f}, {1, 1, 1}}},
        {"mono into mono is the mean", K::Mono, 1, K::Mono, 1, {}, {{0, 0, c}}},
        {"stereo into mono", K::Stereo, 2, K::Mono, 1, {-1.0f, 1.0f, nullptr}, {{0, 0, 0.5f}, {1, 0, 0.5f}}},
        {"5.1 into stereo",
         K::Surround51,
         6,
         K::Stereo,
         2,
         {},
         {{0, 0, 1}, {1, 1, 1}, {2, 0, h}, {2, 1, h}, {4, 0, h}, {5, 1, h}}},
        {"lcrs into stereo",
         K::Lcrs,
         4,
         K::Stereo,
         2,
         {},
         {{0, 0, 1}, {1, 1, 1}, {2, 0, h}, {2, 1, h}, {3, 0, 0.5f}, {3, 1, 0.5f}}},
        {"5.1 into 5.1 is the identity",
         K::Surround51,
         6,
         K::Surround51,
         6,
         {},
         {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}, {3, 3, 1}, {4, 4, 1}, {5, 5, 1}}},
        {"first-order ambisonics into stereo",
         ChannelFormat::ambisonics(1),
         4,
         K::Stereo,
         2,
         {},
         {{0, 0, 0.5f}, {0, 1, 0.5f}, {1, 0, 0.75f}, {1, 1, -0.75f}, {3, 0, 1.299038f}, {3, 1, 1.299038f}}},
        {"ten channels on a stereo track into stereo",
         K::Stereo,
         10,
         K::Stereo,
         2,
         {},
         {{0, 0, 1},
          {1, 1, 1},
          {2, 0, h},
          {2, 1, h},
          {3, 0, h},
          {3, 1, h},
          {4, 0, h},
          {4, 1, h},
          {5, 0, h},
          {5, 1, h},
          {6, 0, h},
          {6, 1, h},
          {7, 0, h},
          {7, 1, h},
          {8, 0, h},
          {8, 1, h},
          {9, 0, h},
          {9, 1, h}}},
        {"three-channel ambisonics into stereo",
         ChannelFormat::ambisonics(1),
         3,
         K::Stereo,
         2,
         {},
         {{0, 0, 1}, {1, 1, 1}, {2, 0, h}, {2, 1, h}}},
        {"stereo into lcr uses left and right only",
         K::Stereo,
         2,
         K::Lcr,
         3,
         {-1.0f, 1.0f, nullptr},
         {{0, 0, 1}, {1, 1, 1}}},
        {"mono into lcr pans between left and right", K::Mono, 1, K::Lcr, 3, {}, {{0, 0, c}, {0, 1, c}}},
        {"mono into quad without a pan", K::Mono, 1, K::Quad, 4, {}, {{0, 0, c}, {0, 1, c}}},
        {"mismatched destination count gives the identity",
         K::Surround51,
         6,
         K::Surround51,
         4,
         {},
         {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}, {3, 3, 1}}},
        {"mono with a surround pan feeds the lfe",
         K::Mono,
         1,
         K::Surround51,
         6,
         {0, 0, &lfe_full},
         {{0, 2, 1.0f}, {0, 3, 1.0f}},
         1e-4f},
        {"mono with a surround pan and the lfe off",
         K::Mono,
         1,
         K::Surround51,
         6,
         {0, 0, &lfe_off},
         {{0, 2, 1.0f}},
         1e-4f},
        {"stereo into first-order ambisonics",
         K::Stereo,
         2,
         ChannelFormat::ambisonics(1),
         4,
         {},
         {{0, 0, 1}, {0, 1, 0.5f}, {0, 3, 0.8660254f}, {1, 0, 1}, {1, 1, -0.5f}, {1, 3, 0.8660254f}}},
        {"quad into ambisonics encodes each speaker",
         K::Quad,
         4,
         ChannelFormat::ambisonics(1),
         4,
         {},
         {{0, 0, 1},
          {0, 1, 0.5f},
          {0, 3, 0.8660254f},
          {1, 0, 1},
          {1, 1, -0.5f},
          {1, 3, 0.8660254f},
          {2, 0, 1},
          {2, 1, 0.9396926f},
          {2, 3, -0.3420201f},
          {3, 0, 1},
          {3, 1, -0.9396926f},
          {3, 3, -0.3420201f}}},
        {"ambisonics into ambisonics of a higher order",
         ChannelFormat::ambisonics(1),
         4,
         ChannelFormat::ambisonics(2),
         9,
         {},
         {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}, {3, 3, 1}}},
        {"no source channels", K::Stereo, 0, K::Stereo, 2, {}, {}},
        {"no destination channels", K::Stereo, 2, K::Stereo, 0, {}, {}},
        {"only sixteen channels of a large identity",
         ChannelFormat::ambisonics(3),
         16,
         ChannelFormat::ambisonics(3),
         16,
         {},
         {{0, 0, 1},
          {1, 1, 1},
          {2, 2, 1},
          {3, 3, 1},
          {4, 4, 1},
          {5, 5, 1},
          {6, 6, 1},
          {7, 7, 1},
          {8, 8, 1},
          {9, 9, 1},
          {10, 10, 1},
          {11, 11, 1},
          {12, 12, 1},
          {13, 13, 1},
          {14, 14, 1},
          {15, 15, 1}}},
    };
    for (const Case& tc : cases)
        expect_matrix(tc);
}

// Where a role has no speaker of its own, it is panned between its neighbours
// with constant power: each row keeps unit power.
TEST(ChannelMatrix, MissingRolesArePannedWithConstantPower) {
    // 5.1 into 7.1: left, right, centre and LFE map one to one; the surrounds
    // at +-110 degrees land between the side (+-90) and rear (+-150) speakers.
    const ChannelMatrix m = ChannelMatrix::build(K::Surround51, 6, K::Surround71, 8, {});
    for (std::size_t k = 0; k < 4; ++k)
        EXPECT_FLOAT_EQ(m.at(k, k), 1.0f);
    // Rows 4 and 5 are the left and right surround. Power is summed over all 16 columns, so a gain
    // leaking into an unrelated speaker would also upset the total of 1.
    for (std::size_t row : {4u, 5u}) {
        float power = 0.0f;
        for (std::size_t j = 0; j < 16; ++j)
            power += m.at(row, j) * m.at(row, j);
        EXPECT_NEAR(power, 1.0f, 1e-5f) << row;
    }
    // Columns 6 and 7 are the side speakers, 4 and 5 the rear ones. A surround at 110 degrees is
    // 20 degrees from the side and 40 from the rear, so the side gain must be larger.
    EXPECT_GT(m.at(4, 6), m.at(4, 4)); // left side nearer than left rear
    EXPECT_GT(m.at(4, 4), 0.0f);
    // The left surround must not cross over to the right rear speaker.
    EXPECT_EQ(m.at(4, 5), 0.0f);
    EXPECT_GT(m.at(5, 7), 0.0f);
    EXPECT_GT(m.at(5, 5), 0.0f);

    // A height channel of Atmos 5.1.2 has no height speaker in 5.1: it is
    // panned at ear level with half the power.
    const ChannelMatrix a = ChannelMatrix::build(K::Atmos512, 8, K::Surround51, 6, {});
    // Rows 6 and 7 are the two height channels. Half the power means the squared gains sum to 0.5,
    // not that each gain is halved.
    for (std::size_t row : {6u, 7u}) {
        float power = 0.0f;
        for (std::size_t j = 0; j < 16; ++j)
            power += a.at(row, j) * a.at(row, j);
        EXPECT_NEAR(power, 0.5f, 1e-5f) << row;
        EXPECT_EQ(a.at(row, 3), 0.0f); // never into the LFE
    }
}

TEST(ChannelMatrix, EveryLayoutPairBuildsFiniteGains) {
    std::vector<ChannelFormat> formats;
    // Stops one short of the kind count, so the last kind is not made by the cast. The ambisonic
    // formats are added below through their factory, which needs an order.
    for (std::size_t k = 0; k + 1 < ChannelFormat::kKindCount; ++k)
        formats.emplace_back(static_cast<K>(k));
    formats.push_back(ChannelFormat::ambisonics(1));
    formats.push_back(ChannelFormat::ambisonics(3));
    static const SurroundPan pan = centre_front(0.0f);
    for (ChannelFormat src : formats)
        for (ChannelFormat dst : formats)
            for (const PanSpec& spec : {PanSpec{}, PanSpec{0.0f, 0.0f, &pan}}) {
                // Each pair is built twice, without and with a surround pan, since the pan can
                // send the build down another path.
                const ChannelMatrix m =
                    ChannelMatrix::build(src, src.channel_count(), dst, dst.channel_count(), spec);
                // Finite gains alone would let an all-zero matrix through, which would silence the
                // track; at least one gain has to be non-zero.
                bool any = false;
                for (const auto& row : m.gains)
                    for (float g : row) {
                        // Must come before the non-zero check: NaN compares unequal to 0 and would
                        // otherwise count as a usable gain.
                        ASSERT_TRUE(std::isfinite(g)) << src.stored_name() << " -> " << dst.stored_name();
                        any = any || g != 0.0f;
                    }
                EXPECT_TRUE(any) << src.stored_name() << " -> " << dst.stored_name();
            }
}

TEST(ChannelMatrix, MixIntoAddsThroughTheMatrixWithoutAllocating) {
    // The third channel has only 2 samples while the range ends at 4. It is dropped as a whole,
    // even at index 1 where it does have a sample.
    std::vector<std::vector<float>> src = {{1, 2, 3, 4}, {10, 20, 30, 40}, {100, 200}};
    std::vector<std::vector<float>> dst = {{1, 1, 1, 1}, {0, 0, 0}, {5, 5, 5, 5}};
    // Only four gains are set; the rest must start at 0, or the third destination would not stay
    // untouched.
    ChannelMatrix m;
    m.gains[0][0] = 1.0f;
    m.gains[1][0] = 0.5f;
    m.gains[1][1] = 1.0f;
    m.gains[2][1] = 1.0f; // too short for the range: left out
    {
        // The guard has its own scope so that the vectors built for the expectations below are not
        // counted.
        velmora::test::AllocGuard guard;
        // The range is start 1 up to but not including 4, so sample 0 keeps its old value. Output
        // is added to what is there: at index 1 the first destination becomes 1 + 2 * 1 * 2 + 20 *
        // 0.5 * 2 = 25.
        m.mix_into(src, 3, 1, 4, dst, 3, 2.0f);
        EXPECT_EQ(guard.allocations(), 0u);
        EXPECT_EQ(guard.locks(), 0u);
    }
    EXPECT_EQ(dst[0], (std::vector<float>{1, 1 + 2 * 2 + 20, 1 + 3 * 2 + 30, 1 + 4 * 2 + 40}));
    EXPECT_EQ(dst[1], (std::vector<float>{0, 40, 60}));  // cut to its own length
    EXPECT_EQ(dst[2], (std::vector<float>{5, 5, 5, 5})); // no contributor: untouched
}

TEST(ChannelMatrix, BuildDoesNotAllocate) {
    static const SurroundPan pan = centre_front(0.0f);
    // Created after the pan, so it counts just the two builds, one by layout roles and one through
    // a surround pan.
    velmora::test::AllocGuard guard;
    auto m = ChannelMatrix::build(K::Atmos714, 12, K::Surround51, 6, {});
    auto n = ChannelMatrix::build(K::Mono, 1, K::Atmos916, 16, {0.0f, 0.0f, &pan});
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_NE(m, n);
}

#if defined(__SSE__)
// A gain of 1, in the call or in the matrix, gives the bits of the whole
// expression o + (0 + (x * gain) * g) whatever the control register flushes:
// nothing, tiny results, tiny inputs, or both (as while a block renders).
TEST(ChannelMatrix, UnitGainsGiveTheBitsOfTheWholeProductInEveryFlushMode) {
    const float tiny = std::numeric_limits<float>::denorm_min() * 3.0f;
    const float snan = std::bit_cast<float>(0x7FA00001u);
    // Seventeen samples leave one over after groups of 4, 8 or 16, so a vector loop and its scalar
    // tail both get exercised. The smallest normal float is about 1.18e-38, so values such as
    // 1e-38 and the last one, 6e-39, are denormal inputs. -1e-30 is normal, but times 1e-8 it
    // gives a denormal result.
    const std::vector<float> x = {1.5f, -0.0f, 0.0f, tiny, -tiny, 1e-38f, -1e-38f, snan,
                                  std::numeric_limits<float>::infinity(), -3.25f, 7e-39f, 2.0f,
                                  -tiny, tiny, 0.375f, -1e-30f, 6e-39f};
    // Negative zero exposes a skipped addition: for an input of -0, 0 + -0 is +0 and the sum is
    // +0, whereas adding the input directly to -0 would leave -0.
    const float start = -0.0f;
    struct Gains {
        float call, matrix;
    } rows[] = {{1.0f, 1.0f}, {1.0f, 0.5f}, {0.25f, 1.0f}, {1.0f, 1e-8f}, {1e-8f, 1.0f}};
    const unsigned saved = _mm_getcsr();
    for (unsigned mode : {0x0000u, 0x8000u, 0x0040u, 0x8040u}) {
        for (const Gains& row : rows) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " gains " << row.call << ", " << row.matrix);
            ChannelMatrix m;
            m.gains[0][0] = row.matrix;
            std::vector<std::vector<float>> src = {x};
            std::vector<std::vector<float>> dst = {std::vector<float>(x.size(), start)};
            // Clears both flush bits before setting the wanted ones, 0x8000 for results and 0x0040
            // for inputs, and keeps the rounding and exception bits as saved.
            _mm_setcsr((saved & ~0x8040u) | mode);
            m.mix_into(src, 1, 0, x.size(), dst, 1, row.call);
            std::vector<std::uint32_t> want;
            for (float v : x) {
                // Volatile makes the arithmetic happen at run time under the current mode;
                // otherwise the compiler could fold it or drop a multiplication by 1.
                volatile float a = v, gain = row.call, g = row.matrix, o = start;
                want.push_back(std::bit_cast<std::uint32_t>(o + (0.0f + (a * gain) * g)));
            }
            // Restored only once the expected values are computed too, so both sides ran under the
            // same mode, and before the test library does any work.
            _mm_setcsr(saved);
            // Compared as bits because NaN never equals itself and -0 equals +0 as floats.
            for (std::size_t i = 0; i < x.size(); ++i)
                EXPECT_EQ(std::bit_cast<std::uint32_t>(dst[0][i]), want[i]) << "sample " << i;
        }
    }
}
#endif

} // namespace
