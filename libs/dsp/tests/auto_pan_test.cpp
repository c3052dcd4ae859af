#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <utility>

#include "fx_signals.h"

namespace velmora::dsp {
namespace {

using namespace fxtest;

std::unique_ptr<Plugin> auto_pan(std::initializer_list<std::pair<const char*, float>> params,
                                 std::size_t channels = 2) {
    auto pan = create_builtin("auto_pan");
    for (auto [id, v] : params)
        EXPECT_TRUE(pan->set_param(id, v)) << id;
    pan->prepare(48000.0f, 1024, channels);
    return pan;
}

// Pan positions read back from a stereo render of a steady 1.0 input.
std::vector<float> positions(Plugin& pan, std::size_t frames, std::size_t block = 1024) {
    Planar audio{std::vector<float>(frames, 1.0f), std::vector<float>(frames, 1.0f)};
    run(pan, audio, block);
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = std::atan2(audio[1][i], audio[0][i]) * 4.0f / std::numbers::pi_v<float> - 1.0f;
    return out;
}

PluginTransport playing_at(double tempo, double quarters, std::int64_t bar, double bar_start) {
    PluginTransport t;
    t.tempo = tempo;
    t.quarters = quarters;
    t.bar = bar;
    t.bar_start = bar_start;
    t.meter_numerator = 4;
    t.meter_denominator = 4;
    t.playing = true;
    return t;
}

TEST(AutoPan, MonoOnlyAppliesTheOutputGain) {
    auto pan = auto_pan({{"output", -6}, {"manual", 100}, {"width", 0}}, 1);
    Planar audio{sine(300, 48000, 2000)};
    const auto dry = audio[0];
    run(*pan, audio);
    for (std::size_t i = 0; i < dry.size(); ++i)
        ASSERT_NEAR(audio[0][i], dry[i] * std::pow(10.0f, -6.0f / 20.0f), 1e-6);
}

TEST(AutoPan, ConstantPowerLawAtTheEndsAndCentre) {
    struct Case {
        float manual, left, right;
    };
    for (const Case& c : {Case{0, 1, 1}, Case{-100, std::sqrt(2.0f), 0}, Case{100, 0, std::sqrt(2.0f)}}) {
        auto pan = auto_pan({{"width", 0}, {"manual", c.manual}});
        Planar audio{std::vector<float>(64, 1.0f), std::vector<float>(64, 1.0f),
                     std::vector<float>(64, 1.0f)};
        run(*pan, audio);
        EXPECT_NEAR(audio[0][63], c.left, 1e-5) << c.manual;
        EXPECT_NEAR(audio[1][63], c.right, 1e-5) << c.manual;
        EXPECT_EQ(audio[2][63], 1.0f); // further channels take the gain only
    }
}

TEST(AutoPan, SingleSweepHoldsTheEndUntilPlaybackStarts) {
    // 960 bpm sixteenths: a 750-frame cycle.
    auto pan = auto_pan({{"trigger", 1}, {"waveform", 2}, {"rate", 960}, {"duration", 0}});
    auto first = positions(*pan, 3000);
    EXPECT_NEAR(first[10], -1.0f, 1e-4);  // starts left
    EXPECT_NEAR(first[2999], 1.0f, 1e-4); // Square holds +1 after its cycle

    pan->set_transport(playing_at(120, 0, 0, 0));
    auto again = positions(*pan, 700);
    EXPECT_LT(again[370], -0.9f); // playback restarted the sweep: back to the left half
}

TEST(AutoPan, BeatClockLocksToTheBarLine) {
    // Saw Up over one 4/4 bar at 120 bpm: 96000 frames per cycle.
    auto pan = auto_pan({{"trigger", 2}, {"waveform", 3}, {"duration", 4}, {"link_tempo", 1}, {"rate", 37}});
    positions(*pan, 30000); // free-running before the transport arrives
    pan->set_transport(playing_at(120, 12, 3, 12));
    auto pos = positions(*pan, 24000, 4000);
    // Blocks after the record count on from it.
    for (std::size_t i : {2000u, 4800u, 12000u, 23999u})
        EXPECT_NEAR(pos[i], 2.0 * i / 96000.0 - 1.0, 0.01) << i;
}

TEST(AutoPan, UnlinkedRateRunsItsOwnCyclesPerGridCycle) {
    // 120 bpm against a 60 bpm transport with one-beat cycles: two sweeps per beat.
    auto pan = auto_pan({{"trigger", 2}, {"waveform", 3}, {"duration", 2}, {"rate", 120}});
    pan->set_transport(playing_at(60, 0, 0, 0));
    auto pos = positions(*pan, 48000);
    EXPECT_NEAR(pos[6000], -0.5f, 0.01);
    EXPECT_NEAR(pos[30000], -0.5f, 0.01);
    EXPECT_NEAR(pos[18000], 0.5f, 0.01);
}

TEST(AutoPan, ManualSwitchStartsOneSweepPerChange) {
    // One beat at 60 bpm: a one-second sweep.
    auto pan = auto_pan({{"trigger", 4}, {"waveform", 3}, {"duration", 2}, {"rate", 60}});
    EXPECT_NEAR(positions(*pan, 2000)[1999], -1.0f, 1e-4); // waiting at the start
    pan->set_param("retrigger", 1);
    auto on = positions(*pan, 60000);
    EXPECT_NEAR(on[24000], 0.0f, 0.01);
    EXPECT_NEAR(on[59999], 1.0f, 1e-4);
    pan->set_param("retrigger", 0);
    auto off = positions(*pan, 2000);
    EXPECT_NEAR(off[1999], 2.0 * 1999 / 48000.0 - 1.0, 0.01);
}

TEST(AutoPan, EnvelopeTriggerFiresAtTheThresholdAndRearms) {
    auto pan = auto_pan({{"trigger", 3}, {"waveform", 2}, {"rate", 960}, {"duration", 0}, {"release", 5}});
    Planar quiet{std::vector<float>(2000, 0.001f), std::vector<float>(2000, 0.001f)};
    run(*pan, quiet);
    EXPECT_GT(quiet[0][1999], quiet[1][1999]); // held left, below -30 dB

    Planar loud{std::vector<float>(3000, 0.5f), std::vector<float>(3000, 0.5f)};
    run(*pan, loud);
    EXPECT_NEAR(loud[0][2999], 0.0f, 1e-4); // one Square cycle ran and holds right
}

TEST(AutoPan, EnvelopeSourceMapsThresholdToZeroDecibels) {
    auto pan = auto_pan({{"source", 1}, {"threshold", -40}, {"attack", 0.1f}, {"release", 5}});
    for (auto [level, expected] : {std::pair{1.0f, 1.0f}, {0.1f, 0.0f}, {0.001f, -1.0f}}) {
        Planar audio{std::vector<float>(4000, level), std::vector<float>(4000, level)};
        run(*pan, audio);
        const float p = std::atan2(audio[1][3999], audio[0][3999]) * 4.0f / std::numbers::pi_v<float> - 1.0f;
        EXPECT_NEAR(p, expected, 0.01) << level;
    }
}

} // namespace
} // namespace velmora::dsp
