/*
 * Checks how a source position becomes one gain per speaker: the angle warp that fits the square
 * field to a layout, the split between neighbouring speakers within a layer, and the final gains
 * that combine them. Results are indexed by a speaker's place in the layout, not by its role
 * number. Final gains are amplitudes whose squares sum to 1, while the layer split works in power.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "velmora/dsp/pan.h"

namespace velmora::dsp::pan {
namespace {

std::vector<Speaker> layout_of(std::initializer_list<int> roles) {
    std::vector<Speaker> out;
    // The lookup result is dereferenced unchecked, so list only roles that speaker_for_role knows.
    for (int r : roles)
        out.push_back(*speaker_for_role(static_cast<std::uint8_t>(r)));
    return out;
}

const std::vector<Speaker> k51 = layout_of({0, 1, 2, 3, 4, 5});
const std::vector<Speaker> k714 = layout_of({0, 1, 2, 3, 11, 12, 9, 10, 15, 16, 19, 20});

TEST(SpeakerGains, FiveOnePositions) {
    // Hard right is 90 degrees, between R at 30 and Rs at 110. That is (90 - 30) / 80 = 3/4 of the
    // way, and 3/4 of a quarter turn is 3 pi / 8: cosine for R, sine for Rs.
    const float s38 = std::sin(3 * std::numbers::pi_v<float> / 8),
                c38 = std::cos(3 * std::numbers::pi_v<float> / 8);
    struct Case {
        const char* what;
        // The third value is z and the fifth the centre amount; at 0 the front centre is shared by
        // L and R at 0.7071 each, half the power apiece.
        PanPosition pos;
        std::array<float, 6> expect; // L R C LFE Ls Rs
    } cases[] = {
        {"front centre", {0, 1, 0, 0, 1}, {0, 0, 1, 0, 0, 0}},
        {"front centre, centre 0", {0, 1, 0, 0, 0}, {0.70710678f, 0.70710678f, 0, 0, 0, 0}},
        {"front-right corner", {1, 1, 0, 0, 1}, {0, 1, 0, 0, 0, 0}},
        {"hard right", {1, 0, 0, 0, 1}, {0, c38, 0, 0, 0, s38}},
        {"middle of the field", {0, 0, 0, 0, 1}, {0.3912f, 0.3912f, 0.2878f, 0, 0.5528f, 0.5528f}},
        {"back-left corner", {-1, -1, 0, 0, 1}, {0, 0, 0, 0, 1, 0}},
        {"non-finite x and y", {NAN, INFINITY, 0, 0, 1}, {0, 0, 1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::array<float, 6> g{};
        speaker_gains(k51, c.pos, g);
        float power = 0;
        for (std::size_t i = 0; i < 6; ++i) {
            // The tolerance allows for the expected values that are given to only four digits.
            EXPECT_NEAR(g[i], c.expect[i], 2e-4f) << "speaker " << i;
            power += g[i] * g[i];
        }
        EXPECT_NEAR(power, 1.0f, 1e-5f);
        EXPECT_EQ(g[3], 0.0f);
    }
}

TEST(SpeakerGains, HeightLayerAndLayoutsWithout) {
    std::vector<float> g(k714.size());
    speaker_gains(k714, {0, 1, 1, 0, 1}, g);
    for (std::size_t i = 0; i < g.size(); ++i) {
        const bool front_height = i == 8 || i == 9;
        EXPECT_NEAR(g[i], front_height ? 0.70710678f : 0.0f, 1e-5f) << i;
    }
    std::array<float, 6> flat{};
    speaker_gains(k51, {0, 1, 1, 0, 1}, flat); // no height speakers: z is ignored
    EXPECT_NEAR(flat[2], 1.0f, 1e-6f);

    // Prefilled with ones to show that the gains are cleared even when there are no speakers.
    std::array<float, 4> none{1, 1, 1, 1};
    speaker_gains({}, {0, 1, 0, 0, 1}, none);
    EXPECT_EQ(none, (std::array<float, 4>{0, 0, 0, 0}));
}

TEST(SpeakerGains, OnlySixteenSpeakersAreUsed) {
    std::vector<Speaker> wide(20, Speaker{0, 0, false});
    wide[16] = Speaker{0, 0, false};
    // The 9s must be overwritten: entries from 16 on become 0, and the squares of the rest sum to
    // 1.
    std::vector<float> g(20, 9.0f);
    speaker_gains(wide, {0, 1, 0, 0, 1}, g);
    for (std::size_t i = 16; i < 20; ++i)
        EXPECT_EQ(g[i], 0.0f);
    EXPECT_NEAR(std::inner_product(g.begin(), g.end(), g.begin(), 0.0f), 1.0f, 1e-5f);
}

TEST(WarpAzimuth, CornersLandOnSpeakers) {
    struct Case {
        const std::vector<Speaker>* layout;
        // A corner maps to the layout's own speaker, so (1, 1) gives 30 rather than the plain 45,
        // and the rear corners differ between the two layouts.
        float x, y, expect;
    } cases[] = {
        {&k51, 1, 1, 30},    {&k51, -1, -1, -110}, {&k51, 1, 0, 90}, {&k51, 0, -1, 180},
        {&k714, 1, -1, 150}, {&k714, 0, 0, 0},     {&k51, 3, 1, 30}, // x clamped to 1
    };
    for (const Case& c : cases)
        EXPECT_NEAR(warp_azimuth(*c.layout, c.x, c.y), c.expect, 1e-4f) << c.x << "," << c.y;
    // No speakers: the plain angle of (x, y).
    EXPECT_NEAR(warp_azimuth({}, 1, 1), 45.0f, 1e-4f);
    EXPECT_NEAR(warp_azimuth({}, -1, -1), -135.0f, 1e-4f);
}

TEST(PanInLayer, PairwiseConstantPower) {
    std::array<float, kMaxSpeakers> p{};
    EXPECT_FALSE(pan_in_layer(k51, Layer::Height, 0, 1, p));
    // Ls at -110 and Rs at 110 are each 70 degrees from 180, so each takes half of the power of 1.
    EXPECT_TRUE(pan_in_layer(k51, Layer::Ear, 180, 1, p)); // between Ls and Rs, halfway
    EXPECT_NEAR(p[4], 0.5f, 1e-6f);
    EXPECT_NEAR(p[5], 0.5f, 1e-6f);
    p = {};
    EXPECT_TRUE(pan_in_layer(k51, Layer::Ear, 390, 0.5f, p)); // 390 is 30: the right speaker alone
    EXPECT_NEAR(p[1], 0.5f, 1e-6f);
    EXPECT_NEAR(p[0] + p[2] + p[4] + p[5], 0.0f, 1e-6f);
    p = {};
    auto mono = layout_of({2});
    // A lone speaker takes the full power whatever the angle.
    EXPECT_TRUE(pan_in_layer(mono, Layer::Ear, -120, 1, p));
    EXPECT_EQ(p[0], 1.0f);
}

} // namespace
} // namespace velmora::dsp::pan
