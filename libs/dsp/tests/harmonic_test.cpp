/*
 * Checks the saturator, lofi, rectifier and subharmonic plug-ins by the samples and tone levels
 * they put out. Single values go through first_output, which resets the plug-in so that each
 * stands alone; longer sines go through run, and their levels are read from the later part, once
 * filters and glides have settled. The strictest test rebuilds the saturator frame by frame and
 * compares bits.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <span>

#include "fx_common.h"
#include "fx_signals.h"

namespace velmora::dsp {
namespace {

using namespace fxtest;

// One input value through a freshly prepared mono instance, first frame.
float first_output(Plugin& plugin, float x) {
    // Clears what the previous value left behind and lets a setting changed just before apply in
    // full on the first frame, where it would otherwise still be gliding.
    plugin.reset();
    Planar audio{{x}};
    run(plugin, audio);
    return audio[0][0];
}

TEST(Saturator, TransferCurveIsNormalisedTanh) {
    struct Case {
        float drive_db, x, expected;
    };
    // A gain of 6 dB is about 1.9953. An input of 0.5 gives tanh(0.9976) = 0.7606, and dividing by
    // tanh(1.9953) = 0.9637 gives 0.7893. That division is what maps an input of 1 to an output of
    // 1 at any drive.
    const float a6 = std::pow(10.0f, 6.0f / 20.0f);
    const Case cases[] = {
        {6, 1.0f, 1.0f},
        {6, 0.5f, std::tanh(0.5f * a6) / std::tanh(a6)}, // about 0.7893
        {6, -0.5f, -std::tanh(0.5f * a6) / std::tanh(a6)},
        {6, 0.0f, 0.0f},
        {36, 1.0f, 1.0f},
        {36, 0.1f, std::tanh(0.1f * 63.095734f) / std::tanh(63.095734f)},
        {0, 0.5f, std::tanh(0.5f) / std::tanh(1.0f)},
    };
    auto sat = make("saturator", 48000.0f, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.drive_db << " dB, x " << c.x);
        ASSERT_TRUE(sat->set_param("drive", c.drive_db));
        EXPECT_NEAR(first_output(*sat, c.x), c.expected, 2e-6);
    }
    EXPECT_NEAR(std::tanh(0.5f * a6) / std::tanh(a6), 0.7893f, 1e-4);
}

TEST(Saturator, AsymmetryKeepsSilenceAndRemovesTheOffset) {
    auto sat = make("saturator", 48000.0f, 1);
    sat->set_param("bias", 100);
    Planar quiet = silence(1, 4096);
    run(*sat, quiet);
    for (float v : quiet[0])
        ASSERT_EQ(v, 0.0f);

    Planar audio{sine(200, 48000, 48000, 0.8f)};
    run(*sat, audio);
    // Asymmetric peaks alone would leave a sizeable mean; the DC blocker takes it out.
    EXPECT_LT(std::fabs(mean(std::span(audio[0]).subspan(24000))), 0.01);
    // A curve that treats both signs alike makes odd harmonics alone, so a level at 400 Hz from a
    // 200 Hz sine shows that the bias really bends the curve unevenly.
    EXPECT_GT(tone_level(std::span(audio[0]).subspan(24000), 400, 48000), 0.02);
}

// Every sample is the one the curve gives frame by frame, while the
// settings glide after a change and once they hold still, in any blocks;
// samples that are not finite go in as silence.
TEST(Saturator, SamplesAreThoseOfTheFrameByFrameCurve) {
    struct Settings {
        float drive, bias, tone, mix, output;
    };
    // The first pair has no bias and the tone at its top, which leaves the DC blocker and the tone
    // filter out; the second runs both. The tone is the same before and after the change because
    // the reference works out its coefficient once.
    const Settings cases[][2] = {
        {{6, 0, 20000, 100, 0}, {18, 0, 20000, 100, -6}},
        {{12, 30, 5000, 80, 0}, {3, 60, 5000, 40, 3}},
    };
    constexpr std::size_t kFrames = 9000, kChange = 3000;
    auto input = sine(220, 48000, kFrames, 0.9f);
    // One bad sample falls while the settings hold still, the other after they change at frame
    // 3000.
    input[100] = std::numeric_limits<float>::quiet_NaN();
    input[5000] = -std::numeric_limits<float>::infinity();
    for (const auto& [before, after] : cases) {
        const auto params = [](Plugin& sat, const Settings& s) {
            for (auto [id, v] :
                 {std::pair{"drive", s.drive}, std::pair{"bias", s.bias}, std::pair{"tone", s.tone},
                  std::pair{"mix", s.mix}, std::pair{"output", s.output}})
                EXPECT_TRUE(sat.set_param(id, v)) << id;
        };
        // The reference: each frame's steps, curve, DC blocker and tone.
        const float coef = smoothing_coef_20ms(48000.0f);
        // Value and target start equal, so nothing moves until a target is changed at kChange.
        const auto glide = [&](float v) { return Smoothed{v, v, coef}; };
        Smoothed drive = glide(db_to_gain(before.drive)), bias = glide(before.bias / 200.0f),
                 mix = glide(before.mix / 100.0f), output = glide(db_to_gain(before.output));
        fx::DcBlocker dc;
        dc.setup(10.0f, 48000.0f);
        float tone = 0.0f;
        // Zero means that the filter is skipped. At 5000 Hz the coefficient is exp(-0.6545), about
        // 0.52.
        const float tc = before.tone >= 19999.0f ? 0.0f : std::exp(-fx::kTwoPi * before.tone / 48000.0f);
        std::vector<float> expected(kFrames);
        for (std::size_t i = 0; i < kFrames; ++i) {
            if (i == kChange) {
                drive.target = db_to_gain(after.drive);
                bias.target = after.bias / 200.0f;
                mix.target = after.mix / 100.0f;
                output.target = db_to_gain(after.output);
            }
            const float a = drive.step(), b = bias.step(), m = mix.step(), g = output.step();
            const float t0 = std::tanh(b);
            // Subtracting t0 sends silence to zero, and k sends an input of 1 to 1. With 12 dB and
            // a bias of 30, a = 3.981 and b = 0.15, so k = 1 / (0.9995 - 0.1489), about 1.176. The
            // floor of 0.001 bounds k when the two tanh values nearly meet.
            const float k = 1.0f / std::max(std::tanh(a + b) - t0, 0.001f);
            const float x = std::isfinite(input[i]) ? input[i] : 0.0f;
            float y = (std::tanh(a * x + b) - t0) * k;
            if (b > 0.0f)
                y = dc.tick(y);
            if (tc > 0.0f)
                y = tone = flush(y + (tone - y) * tc);
            // The dry part uses the cleaned x, so a NaN in the input cannot come back through the
            // mix.
            expected[i] = (y * m + x * (1.0f - m)) * g;
        }
        for (std::size_t block : {std::size_t{1}, std::size_t{700}, kFrames}) {
            auto sat = create_builtin("saturator");
            params(*sat, before);
            sat->prepare(48000.0f, 1024, 1);
            Planar audio{input};
            // In blocks, one of which ends where the settings change.
            for (std::size_t start = 0; start < kFrames;) {
                if (start == kChange)
                    params(*sat, after);
                std::size_t end = std::min(start + block, kFrames);
                // The new settings are applied only when a block starts exactly at kChange, so a
                // block that would cross it is cut. With blocks of 700, the one from 2800 ends at
                // 3000 instead of 3500.
                if (start < kChange && kChange < end)
                    end = kChange;
                std::span<float> views[] = {std::span(audio[0]).subspan(start, end - start)};
                sat->process(views, end - start);
                start = end;
            }
            std::size_t differ = 0;
            // Comparing bits also tells -0 from 0, and counting the differences gives one failure
            // per run instead of thousands.
            for (std::size_t i = 0; i < kFrames; ++i)
                differ +=
                    std::bit_cast<std::uint32_t>(audio[0][i]) != std::bit_cast<std::uint32_t>(expected[i]);
            EXPECT_EQ(differ, 0u) << "drive " << before.drive << " in blocks of " << block;
        }
    }
}

TEST(Saturator, ToneBelowTheTopRollsOffHighs) {
    auto sat = make("saturator", 48000.0f, 1);
    sat->set_param("drive", 0);
    sat->set_param("tone", 1000);
    Planar audio{sine(8000, 48000, 4800, 0.1f)};
    run(*sat, audio);
    // At 0 dB the curve raises small signals by 1 / tanh(1), about 1.31, so without the tone
    // filter the level would be near 0.13. A one-pole filter at 1000 Hz brings 8000 Hz down to
    // about 0.017.
    EXPECT_LT(tone_level(std::span(audio[0]).subspan(2400), 8000, 48000), 0.03);
}

TEST(LoFi, QuantisesAndHolds) {
    auto lofi = make("lofi", 48000.0f, 1);
    lofi->set_param("bits", 1);
    lofi->set_param("sample_rate", 48000);
    struct Case {
        float x, expected;
    };
    // One bit leaves the levels -1, 0 and 1, with halves rounded away from zero.
    for (const Case& c :
         {Case{0.5f, 1.0f}, Case{-0.5f, -1.0f}, Case{0.49f, 0.0f}, Case{0.9f, 1.0f}, Case{-1.0f, -1.0f}}) {
        EXPECT_EQ(first_output(*lofi, c.x), c.expected) << c.x;
    }

    // Half the rate: every other frame repeats the one before.
    lofi->set_param("bits", 24);
    // At 24 bits the quantising step is finer than the 1e-6 tolerance, so what shows is the hold
    // alone.
    lofi->set_param("sample_rate", 24000);
    lofi->reset();
    Planar ramp{{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}};
    run(*lofi, ramp);
    // The hold phase starts full, so the first two frames both sample.
    const float expected[] = {0.1f, 0.2f, 0.2f, 0.4f, 0.4f, 0.6f};
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(ramp[0][i], expected[i], 1e-6) << i;
}

TEST(LoFi, NoiseIsAddedBeforeQuantising) {
    auto lofi = make("lofi", 48000.0f, 1);
    lofi->set_param("bits", 24);
    lofi->set_param("sample_rate", 48000);
    lofi->set_param("noise", 100);
    lofi->reset(); // no glide from the old amount
    Planar audio = silence(1, 4800);
    run(*lofi, audio);
    const double level = rms(audio[0]);
    // Uniform noise of amplitude 0.1 has an RMS of 0.1 / sqrt(3).
    EXPECT_NEAR(level, 0.1 / std::sqrt(3.0), 0.005);
}

TEST(Rectifier, FullWaveDoublesTheFundamentalAndHalfWaveKeepsIt) {
    for (float mode : {0.0f, 1.0f}) {
        SCOPED_TRACE(mode);
        auto rect = make("rectifier", 48000.0f, 1);
        rect->set_param("mode", mode);
        Planar audio{sine(100, 48000, 48000)};
        run(*rect, audio);
        std::span tail = std::span(audio[0]).subspan(24000);
        // Half-wave output is half the sine plus half its absolute value. That gives a fundamental
        // of 0.5 and a second harmonic of 2 / (3 pi), about 0.212; full-wave output has no
        // fundamental and twice that harmonic, about 0.424.
        const double f1 = tone_level(tail, 100, 48000);
        const double f2 = tone_level(tail, 200, 48000);
        EXPECT_LT(std::fabs(mean(tail)), 0.01); // DC removed
        if (mode == 1.0f) {
            EXPECT_LT(f1, 0.01);
            EXPECT_NEAR(f2, 4.0 / (3.0 * std::numbers::pi), 0.02); // |sin| series
        } else {
            EXPECT_NEAR(f1, 0.5, 0.02);
            EXPECT_NEAR(f2, 2.0 / (3.0 * std::numbers::pi), 0.02);
        }
    }
}

TEST(Subharmonic, HundredHertzInTheUpperBandGivesFiftyHertz) {
    auto sub = make("subharmonic", 48000.0f, 1);
    sub->set_param("mix", 100);
    Planar audio{sine(100, 48000, 96000, 0.5f)};
    run(*sub, audio);
    std::span tail = std::span(audio[0]).subspan(48000);
    EXPECT_GT(tone_level(tail, 50, 48000), 0.05);
    // With mix at 100 the dry tone should be gone, so the octave below must clearly outweigh what
    // is left at the input frequency.
    EXPECT_GT(tone_level(tail, 50, 48000), 3.0 * tone_level(tail, 100, 48000));
}

TEST(Subharmonic, SoloRemovesTheDrySignal) {
    auto sub = make("subharmonic", 48000.0f, 1);
    Planar with_dry{sine(2000, 48000, 9600, 0.5f)};
    run(*sub, with_dry);
    // A sine of amplitude 0.5 has an RMS of 0.354.
    EXPECT_GT(rms(std::span(with_dry[0]).subspan(4800)), 0.3); // dry at full level with mix 50

    sub->set_param("lower_solo", 1);
    sub->reset();
    Planar solo{sine(2000, 48000, 9600, 0.5f)};
    run(*sub, solo);
    EXPECT_LT(rms(std::span(solo[0]).subspan(4800)), 0.01);
}

TEST(Subharmonic, TailFollowsTheSharpestLowestResonance) {
    auto sub = make("subharmonic");
    EXPECT_EQ(sub->tail(), 10542u);
    sub->set_param("character", 3); // Resonant II: Q 4
    sub->set_param("hp_freq", 100); // lowest becomes 0.75 x 60 = 45 Hz
    // The product is about 9371.04 and the cast drops the fraction, so 9371 frames are expected.
    // The 10542 above matches the same formula with a Q-to-frequency ratio of 0.1.
    EXPECT_EQ(sub->tail(), static_cast<std::uint64_t>(4.0 * 6.9 / (std::numbers::pi * 45.0) * 48000.0));
}

TEST(Harmonic, BeforePrepareNothingIsTouched) {
    for (const char* id : {"saturator", "lofi", "rectifier", "subharmonic"}) {
        // Built directly, since make would call prepare.
        auto plugin = create_builtin(id);
        ASSERT_NE(plugin, nullptr) << id;
        Planar audio{{0.25f, -0.5f}};
        run(*plugin, audio);
        EXPECT_EQ(audio[0][0], 0.25f) << id;
        EXPECT_EQ(audio[0][1], -0.5f) << id;
    }
}

} // namespace
} // namespace velmora::dsp
