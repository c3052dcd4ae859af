/*
 * Checks the folding of multichannel audio down to stereo against sums worked out by hand. One
 * test uses the form that returns new buffers, for many layouts; the other uses the form that
 * fills the caller's buffers, which must not allocate.
 */
#include "velmora/mix/fold_down.h"

#include <gtest/gtest.h>

#include <vector>

#include "alloc_guard.h"

namespace {

using velmora::mix::fold_down_stereo;
using velmora::model::ChannelFormat;
using K = ChannelFormat::Kind;
using Buffers = std::vector<std::vector<float>>;

// About 1 / sqrt(2), or -3 dB. Applied twice it gives 0.5, the lcrs surround's share: 2 becomes 1
// on both sides.
constexpr float h = 0.70710677f;

struct Case {
    const char* name;
    Buffers in;
    ChannelFormat format;
    Buffers out;
};

// The inputs are chosen so that a misplaced channel shows in the sum: an lfe of 100 would stand
// out, and heights of 1, 2, 4 and 8 give a different total for each combination. With unequal
// lengths, a short channel counts as zeros after its end.
TEST(FoldDown, ByRole) {
    const std::vector<Case> cases = {
        {"5.1 drops the lfe",
         {{1}, {2}, {3}, {100}, {5}, {7}},
         K::Surround51,
         {{1 + h * 3 + h * 5}, {2 + h * 3 + h * 7}}},
        {"lcrs centre surround at half", {{0}, {0}, {0}, {2}}, K::Lcrs, {{1}, {1}}},
        {"first-order ambisonics keeps W",
         {{2}, {5}, {6}, {7}},
         ChannelFormat::ambisonics(1),
         {{2 * h}, {2 * h}}},
        {"mismatched count keeps channel 0", {{2}, {5}, {6}}, K::Surround51, {{2 * h}, {2 * h}}},
        {"mono stays mono", {{0.25f, 0.5f}}, K::Mono, {{0.25f, 0.5f}}},
        {"stereo is copied", {{1, 2}, {3}}, K::Stereo, {{1, 2}, {3}}},
        {"nothing stays nothing", {}, K::Stereo, {}},
        {"unequal lengths", {{1, 1, 1}, {1}, {0, 0}}, K::Lcr, {{1, 1, 1}, {1, 0, 0}}},
        {"7.1.4 heights fold to their sides",
         {{0}, {0}, {0}, {0}, {0}, {0}, {0}, {0}, {1}, {2}, {4}, {8}},
         K::Atmos714,
         {{h * 1 + h * 4}, {h * 2 + h * 8}}},
    };
    for (const Case& tc : cases) {
        const Buffers out = fold_down_stereo(tc.in, tc.format);
        ASSERT_EQ(out.size(), tc.out.size()) << tc.name;
        for (std::size_t c = 0; c < out.size(); ++c) {
            ASSERT_EQ(out[c].size(), tc.out[c].size()) << tc.name;
            for (std::size_t k = 0; k < out[c].size(); ++k)
                EXPECT_FLOAT_EQ(out[c][k], tc.out[c][k]) << tc.name << " channel " << c << " frame " << k;
        }
    }
}

TEST(FoldDown, IntoCallerBuffers) {
    const std::vector<float> l = {1, 2}, r = {3, 4}, ce = {1, 1}, lfe = {9, 9}, ls = {0, 2}, rs = {2, 0};
    const std::span<const float> in[] = {l, r, ce, lfe, ls, rs};
    // The 99s must be replaced, not added to.
    std::vector<float> left(2, 99.0f), right(2, 99.0f);
    {
        velmora::test::AllocGuard guard;
        velmora::mix::fold_down_stereo_into(in, K::Surround51, left, right);
        EXPECT_EQ(guard.allocations(), 0u);
    }
    // Frame 0 has a left surround of 0, so just the centre joins in.
    EXPECT_FLOAT_EQ(left[0], 1 + h);
    EXPECT_FLOAT_EQ(left[1], 2 + h + 2 * h);
    EXPECT_FLOAT_EQ(right[0], 3 + h + 2 * h);
    EXPECT_FLOAT_EQ(right[1], 4 + h);
}

} // namespace
