/*
 * Checks the pyramid of minimum, maximum and sum of squares built over audio samples. level0
 * condenses 32 samples into a bucket, build_pyramid then merges four buckets into one until a
 * single bucket is left, and waveform_peaks does this for each channel on its own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "velmora/audio_io/peaks.h"

namespace velmora::audio_io {
namespace {

std::vector<std::size_t> level_sizes(const PeakPyramid& p) {
    std::vector<std::size_t> out;
    for (const auto& l : p.levels)
        out.push_back(l.size());
    return out;
}

TEST(Peaks, LevelSizes) {
    struct Case {
        std::size_t samples;
        std::vector<std::size_t> sizes;
    };
    // Both divisions round up: 513 samples fill 16 buckets and start a 17th, and the levels go 17,
    // 5, 2, 1. No samples means no levels.
    const Case cases[] = {
        {0, {}},
        {1, {1}},
        {32, {1}},
        {33, {2, 1}},
        {128 * 4 + 1, {17, 5, 2, 1}},
        {1000000, {31250, 7813, 1954, 489, 123, 31, 8, 2, 1}},
    };
    for (const auto& c : cases) {
        const auto p = peaks::build_pyramid(std::vector<float>(c.samples, 0.25f));
        EXPECT_EQ(level_sizes(p), c.sizes) << c.samples;
        EXPECT_EQ(p.samples, c.samples);
        if (!p.levels.empty()) {
            EXPECT_DOUBLE_EQ(p.levels.back()[0].sum, 0.0625 * static_cast<double>(c.samples));
        }
    }
}

TEST(Peaks, NonFiniteSamples) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const auto with_nan = peaks::level0(std::vector<float>{nan, 0.5f});
    EXPECT_EQ(with_nan[0].min, 0.5f);
    EXPECT_EQ(with_nan[0].max, 0.5f);
    EXPECT_EQ(with_nan[0].sum, 0.25);
    const auto all_nan = peaks::level0(std::vector<float>{nan, nan});
    // A bucket without a usable sample holds min = +inf and max = -inf, values that leave the
    // other side unchanged when buckets are merged.
    EXPECT_EQ(all_nan[0].min, inf);
    EXPECT_EQ(all_nan[0].max, -inf);
    EXPECT_EQ(all_nan[0].sum, 0.0);
    const auto with_inf = peaks::level0(std::vector<float>{inf, -0.5f});
    EXPECT_EQ(with_inf[0].max, inf);
    EXPECT_EQ(with_inf[0].min, -0.5f);
    // An infinity reaches min or max but stays out of the sum, here 0.5 * 0.5 alone.
    EXPECT_EQ(with_inf[0].sum, 0.25);
}

TEST(Peaks, CoarserLevelsCombineTheirGroup) {
    std::vector<float> s(32 * 5, 0.0f);
    s[3] = -0.75f;
    // Sample 135 is in bucket 4, the lone member of the second group at level 1.
    s[32 * 4 + 7] = 0.5f;
    const auto p = peaks::build_pyramid(s);
    ASSERT_EQ(level_sizes(p), (std::vector<std::size_t>{5, 2, 1}));
    EXPECT_EQ(p.levels[1][0].min, -0.75f);
    EXPECT_EQ(p.levels[1][0].max, 0.0f);
    EXPECT_EQ(p.levels[1][1].max, 0.5f);
    EXPECT_EQ(p.levels[2][0].sum, 0.5625 + 0.25);

    const auto per_channel = waveform_peaks({{}, s, {1.0f}});
    ASSERT_EQ(per_channel.size(), 3u);
    EXPECT_TRUE(per_channel[0].levels.empty());
    EXPECT_EQ(per_channel[2].levels[0][0].max, 1.0f);
}

} // namespace
} // namespace velmora::audio_io
