#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "processor_rig.h"

namespace velmora::dsp {
namespace {

using test::Audio;
using test::Rig;

std::vector<float> impulse(std::size_t frames, std::size_t at = 0) {
    std::vector<float> x(frames, 0.0f);
    x[at] = 1.0f;
    return x;
}

// Each echo of the defaults is the one before through a one-pole low-pass at
// 12 kHz (pole a = e^(-2 pi 12000/48000)), scaled by the 30 % feedback.
TEST(ModDelay, ImpulseResponseOfTheDefaults) {
    Rig rig("mod_delay", 48000.0f, 1);
    auto out = rig.run_mono(impulse(30000));
    const float a = 0.20787957f;
    EXPECT_FLOAT_EQ(out[0], 0.7f);
    for (std::size_t i = 1; i < 12000; ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
    EXPECT_NEAR(out[12000], 0.3f * (1 - a), 1e-4f);
    EXPECT_NEAR(out[12001], 0.3f * (1 - a) * a, 1e-4f);
    EXPECT_NEAR(out[12002], 0.3f * (1 - a) * a * a, 1e-4f);
    // The second echo: the first one's low-passed output fed back at 0.3.
    EXPECT_NEAR(out[24000], 0.3f * 0.3f * (1 - a) * (1 - a), 1e-4f);
    EXPECT_NEAR(test::peak(std::span(out).subspan(12100, 11800)), 0.0f, 1e-6f);
}

TEST(ModDelay, NegativeFeedbackInvertsEachRepeat) {
    Rig rig("mod_delay", 48000.0f, 1, {{"time", 10}, {"feedback", -50}, {"mix", 100}, {"lpf", 20000}});
    auto out = rig.run_mono(impulse(2000));
    EXPECT_GT(out[480], 0.5f);
    EXPECT_LT(out[960], -0.2f);
    EXPECT_GT(out[1440], 0.05f);
}

TEST(ModDelay, ModulationSweepsTheDelay) {
    // 2 Hz at full depth sweeps the 10 ms delay over 10 ... 15 ms.
    Rig rig("mod_delay", 48000.0f, 1,
            {{"time", 10}, {"feedback", 0}, {"mix", 100}, {"mod_rate", 2}, {"mod_depth", 100}});
    std::vector<float> clicks(48000, 0.0f);
    for (std::size_t i = 0; i < clicks.size(); i += 2400)
        clicks[i] = 1.0f;
    auto out = rig.run_mono(clicks);
    std::size_t shortest = 10000, longest = 0;
    for (std::size_t i = 0; i + 2400 < clicks.size(); i += 2400) {
        auto echo = std::span(out).subspan(i + 400, 400);
        const auto at =
            static_cast<std::size_t>(std::max_element(echo.begin(), echo.end()) - echo.begin()) + 400;
        shortest = std::min(shortest, at);
        longest = std::max(longest, at);
    }
    EXPECT_NEAR(double(shortest), 480, 4);
    EXPECT_NEAR(double(longest), 720, 4);
}

TEST(DelayEffects, Tails) {
    struct Case {
        const char* id;
        std::initializer_list<std::pair<std::string_view, float>> params;
        double samples;
    };
    const double fb95 = -60.0 / (20.0 * std::log10(0.95)) + 1.0;
    const double fb30 = -60.0 / (20.0 * std::log10(0.3)) + 1.0;
    const Case cases[] = {
        {"mod_delay", {{"feedback", 0}}, 12000},
        {"mod_delay", {}, fb30 * 12000},
        {"mod_delay", {{"feedback", 99}, {"time", 2000}}, 501.0 * 96000}, // repeats are capped at 500 + 1
        {"chorus", {{"feedback", 0}, {"delay", 12}}, 9600},               // the 200 ms floor
        {"chorus",
         {{"feedback", 90}, {"delay", 30}, {"depth", 100}},
         (-60.0 / (20.0 * std::log10(0.9)) + 1.0) * 36 * 48},
        {"flanger", {}, 9600}, // 2 ms x 11 repeats is still under 200 ms
        {"flanger", {{"feedback", -95}, {"delay", 10}}, fb95 * 480},
        {"time_shift", {{"delay_samples", 10}, {"delay_ms", 1}}, 58},
    };
    for (const Case& c : cases) {
        Rig rig(c.id, 48000.0f, 2, c.params);
        EXPECT_NEAR(double(rig->tail()), c.samples, 0.01 * c.samples + 1) << c.id << " case " << (&c - cases);
    }
}

TEST(TimeShift, DelaysByWholeSamplesAndCrossfadesChanges) {
    Rig rig("time_shift", 48000.0f, 1, {{"delay_samples", 10}});
    EXPECT_EQ(rig->latency(), 0u);
    std::vector<float> ramp(2000);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = float(i + 1);
    auto tap = [&](std::size_t i, std::size_t k) { return i >= k ? ramp[i - k] : 0.0f; };

    std::vector<float> first(ramp.begin(), ramp.begin() + 500),
        second(ramp.begin() + 500, ramp.begin() + 600), third(ramp.begin() + 600, ramp.end());
    first = rig.run_mono(first);
    for (std::size_t i = 0; i < 500; ++i)
        ASSERT_EQ(first[i], tap(i, 10)) << i;

    rig->set_param("delay_samples", 20); // a 256-frame crossfade from the 10- to the 20-sample tap
    second = rig.run_mono(second);
    for (std::size_t j = 0; j < 100; ++j) {
        const float r = float(256 - j) / 256.0f;
        ASSERT_FLOAT_EQ(second[j], tap(500 + j, 10) * r + tap(500 + j, 20) * (1 - r)) << j;
    }
    rig->set_param("delay_samples",
                   30); // does not restart the fade: it ends 256 frames after the first change
    third = rig.run_mono(third);
    for (std::size_t j = 0; j < 156; ++j) {
        const float r = float(156 - j) / 256.0f;
        ASSERT_FLOAT_EQ(third[j], tap(600 + j, 10) * r + tap(600 + j, 30) * (1 - r)) << j;
    }
    for (std::size_t j = 156; j < third.size(); ++j)
        ASSERT_EQ(third[j], tap(600 + j, 30)) << j;
    EXPECT_EQ(rig->tail(), 30u);
}

TEST(TimeShift, LongestDelayFitsTheLineAtTheHighestRate) {
    Rig rig("time_shift", 1536000.0f, 1, {{"delay_ms", 1000}, {"delay_samples", 10000}});
    EXPECT_EQ(rig->tail(), 1546000u);
    auto out = rig.run_mono(impulse(1546100), 65536);
    EXPECT_EQ(out[1546000], 1.0f);
    EXPECT_EQ(test::peak(std::span(out).first(1546000)), 0.0f);
}

TEST(ChorusFlanger, AnswerTheirOwnRows) {
    EXPECT_EQ(create_builtin("chorus")->info().id, "chorus");
    EXPECT_EQ(create_builtin("flanger")->info().id, "flanger");
    EXPECT_EQ(create_builtin("flanger")->info().params.size(), 5u);
}

// The write comes before the read, so a delay of d samples brings back the
// sample written d - 1 frames before the current one.
TEST(ChorusFlanger, StillChorusIsAPlainDelay) {
    Rig rig("chorus", 48000.0f, 1, {{"depth", 0}, {"mix", 100}, {"delay", 12}});
    auto out = rig.run_mono(impulse(1000, 10));
    const auto at = std::max_element(out.begin(), out.end()) - out.begin();
    EXPECT_EQ(at, 10 + 575);
    EXPECT_NEAR(out[at], 1.0f, 1e-3f);
}

TEST(ChorusFlanger, FlangerReadsNoCloserThanTheFrameBefore) {
    // At 20 kHz the whole 0.05 ... 0.1 ms sweep lies under two samples, so every
    // read is clamped to two samples back: the sample one frame before.
    Rig rig("flanger", 20000.0f, 1,
            {{"delay", 0.1f}, {"depth", 100}, {"mix", 100}, {"feedback", 0}, {"rate", 5}});
    auto in = test::noise(20000, 0.5f);
    auto out = rig.run_mono(in);
    EXPECT_EQ(out[0], 0.0f);
    for (std::size_t i = 1; i < in.size(); ++i)
        ASSERT_EQ(out[i], in[i - 1]) << i;
}

TEST(ChorusFlanger, OddChannelsRunAQuarterCycleAheadTimesSpread) {
    auto in = test::noise(24000, 0.5f);
    // Mono and the left channel of a stereo run are the same.
    Rig mono("chorus", 48000.0f, 1), stereo("chorus", 48000.0f, 2);
    Audio pair{in, in};
    stereo.run(pair);
    EXPECT_EQ(mono.run_mono(in), pair[0]);
    EXPECT_NE(pair[0], pair[1]);

    // Without spread both channels share one LFO.
    Rig narrow("chorus", 48000.0f, 2, {{"spread", 0}});
    Audio same{in, in};
    narrow.run(same);
    EXPECT_EQ(same[0], same[1]);

    // At 1 Hz a quarter cycle is 12000 frames: the right channel's sweep is the
    // left one's, 12000 frames earlier.
    Rig slow("chorus", 48000.0f, 2, {{"rate", 1}, {"mix", 100}, {"depth", 100}});
    std::vector<float> ticks(60000, 0.0f);
    for (std::size_t i = 0; i < ticks.size(); i += 600)
        ticks[i] = 1.0f;
    Audio both{ticks, ticks};
    slow.run(both);
    auto echo_at = [&](const std::vector<float>& ch, std::size_t click) {
        auto window = std::span(ch).subspan(click + 200, 400);
        return std::max_element(window.begin(), window.end()) - window.begin();
    };
    for (std::size_t click : {13200u, 18000u, 24000u, 30000u}) {
        EXPECT_NEAR(double(echo_at(both[1], click)), double(echo_at(both[0], click + 12000)), 2.0) << click;
    }
}

// Where a render's blocks begin and end changes no sample: glides, phase,
// feedback and every channel's line carry on across them, for odd and even
// channels alike. A pair runs its two channels together, and gives what
// the same two channels give beside a third; samples that are not finite
// or too small to keep go in as well. A still 5 ms chorus reads from 240
// samples back, closer than a whole chunk of frames: one long block takes
// each chunk frame by frame once the delay has glided there, short blocks
// take theirs four frames at a time, and both give the same samples.
TEST(ChorusFlanger, AnyBlocksAndChannelCountsGiveTheSameSamples) {
    const std::pair<float, float> delays_and_depths[] = {{8.0f, 50.0f}, {5.0f, 0.0f}};
    for (const char* id : {"chorus", "flanger"})
        for (const auto& setting : delays_and_depths) {
            const float delay = setting.first, depth = setting.second;
            auto render = [&](std::size_t block, std::size_t channels) {
                Rig rig(id, 48000.0f, channels, {{"feedback", 40}, {"rate", 3}, {"depth", depth}});
                EXPECT_TRUE(rig->set_param("delay", delay)); // glides from where it was
                EXPECT_TRUE(rig->set_param("mix", 80));
                Audio audio;
                for (std::uint32_t c = 0; c < channels; ++c) {
                    audio.push_back(test::noise(6000, 0.5f, c + 1));
                    audio.back()[100 + c] = std::numeric_limits<float>::quiet_NaN();
                    audio.back()[2000 + c] = -std::numeric_limits<float>::infinity();
                    audio.back()[3000 + c] = 1e-30f;
                }
                rig.run(audio, block);
                return audio;
            };
            const Audio whole = render(6000, 3);
            for (std::size_t block : {1u, 7u, 255u, 256u, 257u, 1000u}) {
                EXPECT_EQ(render(block, 3), whole) << id << " " << delay << " ms in blocks of " << block;
                EXPECT_EQ(render(block, 2), Audio(whole.begin(), whole.begin() + 2))
                    << id << " " << delay << " ms in blocks of " << block;
            }
        }
}

TEST(DelayEffects, ProcessingBeforePrepareChangesNothing) {
    for (const char* id : {"mod_delay", "chorus", "flanger", "time_shift"}) {
        auto plugin = create_builtin(id);
        auto data = test::noise(256, 0.5f);
        const auto original = data;
        std::span<float> buffers[] = {data};
        plugin->process(buffers, data.size());
        EXPECT_EQ(data, original) << id;
    }
}

} // namespace
} // namespace velmora::dsp
