#include "velmora/dsp/silence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmora::dsp {
namespace {

using Regions = std::vector<FrameRange>;

// A mono chunk of `length` frames with 1.0 at the given [start, end) runs.
std::vector<float> with_sound(std::size_t length,
                              std::initializer_list<std::pair<std::size_t, std::size_t>> runs) {
    std::vector<float> x(length, 0.0f);
    for (auto [s, e] : runs)
        std::fill(x.begin() + static_cast<long>(s), x.begin() + static_cast<long>(e), 1.0f);
    return x;
}

Regions scan(std::vector<float> mono, float threshold, std::uint64_t min_silence,
             std::uint64_t pad_before = 0, std::uint64_t pad_after = 0) {
    SilenceScan s(threshold, min_silence);
    std::vector<std::vector<float>> chunk{std::move(mono)};
    s.push(chunk, 1);
    return std::move(s).finish(pad_before, pad_after);
}

TEST(SilenceScan, GroupsSoundFramesByMinimumSilenceAndPads) {
    struct Case {
        const char* name;
        std::vector<float> audio;
        std::uint64_t min_silence, pad_before, pad_after;
        Regions want;
    };
    const Case cases[] = {
        {"one silent frame splits at min 0", with_sound(10, {{2, 3}, {4, 5}}), 0, 0, 0, {{2, 3}, {4, 5}}},
        {"adjacent frames join at min 0", with_sound(10, {{2, 4}}), 0, 0, 0, {{2, 4}}},
        {"gap under min silence joins", with_sound(300, {{0, 10}, {50, 60}}), 100, 0, 0, {{0, 60}}},
        {"gap over min silence splits",
         with_sound(300, {{0, 10}, {200, 210}}),
         100,
         0,
         0,
         {{0, 10}, {200, 210}}},
        {"pads that touch merge", with_sound(400, {{0, 10}, {200, 210}}), 100, 90, 100, {{0, 310}}},
        {"pads that overlap merge", with_sound(400, {{0, 10}, {200, 210}}), 100, 150, 100, {{0, 310}}},
        {"pads that fall short keep two",
         with_sound(300, {{0, 10}, {200, 210}}),
         100,
         50,
         50,
         {{0, 60}, {150, 260}}},
        {"pad before clamps to 0, pad after to frames seen",
         with_sound(30, {{5, 25}}),
         0,
         100,
         100,
         {{0, 30}}},
        {"silence gives nothing", std::vector<float>(100, 0.0f), 0, 10, 10, {}},
        {"huge pads saturate",
         with_sound(30, {{5, 6}}),
         0,
         std::numeric_limits<std::uint64_t>::max(),
         std::numeric_limits<std::uint64_t>::max(),
         {{0, 30}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(scan(c.audio, 0.5f, c.min_silence, c.pad_before, c.pad_after), c.want);
    }
}

TEST(SilenceScan, ThresholdIsStrictAndNonFiniteSamplesAreSilent) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Only sample 3 exceeds 0.5; -0.5 sits on the threshold.
    EXPECT_EQ(scan({0.0f, -0.5f, 0.5f, -0.6f, nan, inf, -inf, 0.0f}, 0.5f, 0), (Regions{{3, 4}}));
    // A threshold of 0 makes every non-zero finite sample sound.
    EXPECT_EQ(scan({0.0f, 1e-30f, 0.0f, nan, -1e-30f, 0.0f}, 0.0f, 0), (Regions{{1, 2}, {4, 5}}));
}

TEST(SilenceScan, RegionsCarryAcrossChunksChannelsAndSkippedGaps) {
    SilenceScan s(0.1f, 20);
    // Stereo chunk of ragged channels: the chunk is 8 frames long; the right channel
    // alone is sound at frame 6, beyond the left channel's end.
    std::vector<std::vector<float>> first{{0, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 0, 1, 0}};
    EXPECT_EQ(s.push(first, 2), 8u);
    // A third channel beyond the count given is not scanned.
    std::vector<std::vector<float>> second{{0, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}};
    EXPECT_EQ(s.push(second, 2), 12u);
    EXPECT_EQ(s.skip_silent(8), 20u);
    // Frame 20 lies 14 frames after the last sound (6): still the same region.
    std::vector<std::vector<float>> third{{1, 0, 0}};
    EXPECT_EQ(s.push(third, 1), 23u);
    EXPECT_EQ(s.skip_silent(100), 123u);
    std::vector<std::vector<float>> fourth{{0, 1}};
    s.push(fourth, 1);
    EXPECT_EQ(std::move(s).finish(0, 5), (Regions{{3, 26}, {124, 125}}));
}

} // namespace
} // namespace velmora::dsp
