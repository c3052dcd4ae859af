#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "processor_rig.h"

namespace velmora::dsp {
namespace {

using test::Rig;

const float kCeiling = std::pow(10.0f, -0.3f / 20.0f); // the default -0.3 dB

TEST(Maximizer, LatencyIsTheWindowLessOne) {
    EXPECT_EQ(create_builtin("maximizer")->latency(), 0u);
    struct Case {
        float rate;
        std::uint64_t latency;
    };
    for (const Case c : {Case{48000, 71}, Case{44100, 65}, Case{96000, 143}, Case{0, 71}, Case{1000, 1}}) {
        Rig rig("maximizer", c.rate, 2);
        EXPECT_EQ(rig->latency(), c.latency) << c.rate;
    }
}

TEST(Maximizer, QuietSignalPassesDelayedAndUnchanged) {
    Rig rig("maximizer", 48000.0f, 1);
    auto in = test::noise(5000, 0.95f); // below -0.3 dBFS
    auto out = rig.run_mono(in, 500);
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], i < 71 ? 0.0f : in[i - 71]) << i;
    EXPECT_EQ(rig->gain_reduction_db(), 0.0);
}

TEST(Maximizer, ClickIsHeldUnderTheCeilingWithTheGainAlreadyDown) {
    Rig rig("maximizer", 48000.0f, 1);
    std::vector<float> in(20000, 0.1f);
    in[1000] = 1.0f;
    auto out = rig.run_mono(in);
    // The click comes out 71 frames late, under the ceiling.
    EXPECT_LE(out[1071], kCeiling);
    EXPECT_GT(out[1071], 0.9f);
    // The gain starts coming down when the click enters, 71 frames ahead of it.
    EXPECT_EQ(out[999], 0.1f);
    EXPECT_LT(out[1000], 0.1f);
    EXPECT_LT(out[1070], out[1035]);
    EXPECT_LT(out[1035], out[1000]);
    // Afterwards it releases back to exactly unity with the 50 ms release.
    EXPECT_LT(out[3000], 0.099f);
    EXPECT_EQ(out[19999], 0.1f);
    EXPECT_EQ(rig->gain_reduction_db(), 0.0);
}

TEST(Maximizer, ThresholdRaisesTheSignalUpToTheCeiling) {
    Rig quiet("maximizer", 48000.0f, 1, {{"threshold", -6}});
    auto out = quiet.run_mono(test::sine(997, std::pow(10.0, -12.0 / 20.0), 24000));
    EXPECT_NEAR(test::db(test::peak(std::span(out).subspan(4800))), -6.0, 0.01);

    Rig loud("maximizer", 48000.0f, 1, {{"threshold", -6}});
    out = loud.run_mono(test::sine(997, 1.0, 24000));
    const float top = test::peak(std::span(out).subspan(4800));
    EXPECT_LE(top, kCeiling);
    EXPECT_GT(top, kCeiling * 0.98f);
}

// Whatever the settings and the signal, no output sample leaves the ceiling.
TEST(Maximizer, OutputNeverExceedsTheCeiling) {
    struct Case {
        float threshold, ceiling, release;
    };
    for (const Case c : {Case{0, -0.3f, 50}, Case{-30, -0.3f, 1}, Case{-30, -30, 1000}, Case{-12, -6, 5}}) {
        SCOPED_TRACE(testing::Message() << c.threshold << " " << c.ceiling << " " << c.release);
        Rig rig("maximizer", 44100.0f, 2,
                {{"threshold", c.threshold}, {"ceiling", c.ceiling}, {"release", c.release}});
        test::Audio audio{test::noise(20000, 1.0f, 5), test::noise(20000, 0.3f, 6)};
        for (std::size_t i = 0; i < 20000; i += 1500)
            audio[1][i] = -4.0f; // lone overs on one channel
        rig.run(audio, 441);
        const float limit = std::pow(10.0f, c.ceiling / 20.0f);
        EXPECT_LE(test::peak(audio[0]), limit);
        EXPECT_LE(test::peak(audio[1]), limit);
    }
}

TEST(Maximizer, NonFiniteInputComesOutAsSilence) {
    Rig rig("maximizer", 48000.0f, 1);
    std::vector<float> in(400, 0.5f);
    in[100] = std::numeric_limits<float>::quiet_NaN();
    in[101] = std::numeric_limits<float>::infinity();
    auto out = rig.run_mono(in);
    EXPECT_EQ(out[171], 0.0f);
    EXPECT_EQ(out[172], 0.0f);
    EXPECT_EQ(out[173], 0.5f);
}

// Where a render's blocks begin and end changes no sample: the window, the
// release and the drive's glide carry on across them; a stereo and a
// three-channel run alike, with samples that are not finite among them.
TEST(Maximizer, AnyBlocksGiveTheSameSamples) {
    for (std::size_t channels : {2u, 3u}) {
        auto render = [&](std::size_t block) {
            Rig rig("maximizer", 48000.0f, channels, {{"release", 20}});
            EXPECT_TRUE(rig->set_param("threshold", -9)); // the drive glides there
            test::Audio audio;
            for (std::uint32_t c = 0; c < channels; ++c) {
                audio.push_back(test::noise(9000, 0.4f, c + 1));
                for (std::size_t i = 1000 + 37 * c; i < 9000; i += 1500)
                    audio.back()[i] = c % 2 == 0 ? 1.5f : -2.0f;
                audio.back()[4000 + c] = std::numeric_limits<float>::quiet_NaN();
            }
            rig.run(audio, block);
            return audio;
        };
        const test::Audio whole = render(9000);
        for (std::size_t block : {1u, 7u, 71u, 255u, 256u, 257u, 1000u})
            EXPECT_EQ(render(block), whole) << channels << " channels in blocks of " << block;
    }
}

TEST(Maximizer, GainReductionIsTheDeepestGainOfTheBlock) {
    Rig rig("maximizer", 48000.0f, 1);
    // Twice the ceiling needs a gain of exactly one half once the window is full.
    rig.run_mono(std::vector<float>(2000, 2.0f * kCeiling));
    EXPECT_NEAR(rig->gain_reduction_db(), 6.0206, 1e-4);
    std::vector<float> empty;
    std::span<float> buffers[] = {empty};
    rig->process(buffers, 0);
    EXPECT_EQ(rig->gain_reduction_db(), 0.0);
}

} // namespace
} // namespace velmora::dsp
