#include <gtest/gtest.h>

#include <cmath>

#include "processor_rig.h"

namespace velmora::dsp {
namespace {

using test::Audio;
using test::Rig;

TEST(ChannelStrip, DefaultsPassAudioUnchangedAndLeaveUnpreparedBuffersAlone) {
    Rig rig("channel_strip", 48000.0f, 2);
    Audio audio{test::noise(3000, 0.9f, 1), test::noise(3000, 0.9f, 2), test::noise(3000, 0.9f, 3)};
    const Audio original = audio;
    rig.run(audio, 500);
    EXPECT_EQ(audio, original);

    // Every stage on and busy still leaves the third buffer alone.
    Rig busy("channel_strip", 48000.0f, 2,
             {{"gate_on", 1}, {"comp_on", 1}, {"low_gain", 6}, {"input_gain", 6}, {"output_gain", -3}});
    busy.run(audio, 500);
    EXPECT_NE(audio[0], original[0]);
    EXPECT_EQ(audio[2], original[2]);
}

// The strip's equaliser is an eq_7band driven through the forwarded ids.
TEST(ChannelStrip, ForwardsEqualiserSettingsToTheInnerBank) {
    Rig strip("channel_strip", 48000.0f, 1);
    Rig eq("eq_7band", 48000.0f, 1);
    const std::pair<const char*, const char*> forwards[] = {
        {"low_gain", "low_shelf_gain"},
        {"low_freq", "low_shelf_freq"},
        {"mid_gain", "mid_gain"},
        {"mid_freq", "mid_freq"},
        {"mid_q", "mid_q"},
        {"high_gain", "high_shelf_gain"},
        {"high_freq", "high_shelf_freq"},
        {"hpf_on", "hpf_on"},
        {"hpf_freq", "hpf_freq"},
    };
    const float values[] = {3, 150, -4, 1500, 2, 5, 6000, 1, 40};
    for (std::size_t i = 0; i < std::size(forwards); ++i) {
        EXPECT_TRUE(strip->set_param(forwards[i].first, values[i]));
        EXPECT_TRUE(eq->set_param(forwards[i].second, values[i]));
    }
    EXPECT_EQ(strip->get_param("low_gain"), 3.0f);
    EXPECT_EQ(strip->get_param("lpf_on"), std::nullopt); // no strip id reaches the low-pass
    auto in = test::noise(9600, 0.5f);
    // Both glide the same way from the same defaults.
    EXPECT_EQ(strip.run_mono(in), eq.run_mono(in));
}

// With both dynamics stages on the strip reports the sum of their meters,
// each as a stand-alone processor in the same chain would.
TEST(ChannelStrip, GainReductionSumsTheStagesThatAreOn) {
    Rig strip("channel_strip", 48000.0f, 1, {{"gate_on", 1}, {"comp_on", 1}});
    Rig gate("expander_gate", 48000.0f, 1, {{"threshold", -50}, {"range", 40}, {"release", 150}});
    Rig comp("compressor", 48000.0f, 1, {{"threshold", -18}, {"ratio", 3}, {"attack", 10}, {"release", 120}});
    std::vector<float> in(48000, 0.5f);
    std::fill(in.begin() + 20000, in.begin() + 30000, 0.0003f);
    for (std::size_t start = 0; start < in.size(); start += 1000) {
        std::vector<float> block(in.begin() + start, in.begin() + start + 1000);
        auto expected = comp.run_mono(gate.run_mono(block));
        EXPECT_EQ(strip.run_mono(block), expected) << start;
        EXPECT_DOUBLE_EQ(strip->gain_reduction_db(), gate->gain_reduction_db() + comp->gain_reduction_db());
    }

    Rig comp_only("channel_strip", 48000.0f, 1, {{"comp_on", 1}});
    comp_only.run_mono(std::vector<float>(24000, 0.5f));
    // 0.5 lies 11.98 dB over the -18 dB threshold; ratio 3 keeps a third of that.
    EXPECT_NEAR(comp_only->gain_reduction_db(), (20.0 * std::log10(0.5) + 18.0) * 2.0 / 3.0, 0.002);
}

TEST(ChannelStrip, StageSwitchedOffKeepsItsEnvelope) {
    Rig rig("channel_strip", 48000.0f, 1, {{"comp_on", 1}});
    rig.run_mono(std::vector<float>(24000, 0.5f));
    const double settled = rig->gain_reduction_db();
    rig->set_param("comp_on", 0);
    rig.run_mono(std::vector<float>(48000, 0.0f)); // would release the envelope if it ran
    EXPECT_EQ(rig->gain_reduction_db(), 0.0);
    rig->set_param("comp_on", 1);
    auto out = rig.run_mono(std::vector<float>(1, 0.5f));
    EXPECT_NEAR(rig->gain_reduction_db(), settled, 0.01);
    EXPECT_NEAR(test::db(out[0] / 0.5f), -settled, 0.01);
}

TEST(ChannelStrip, InputAndOutputGainsGlide) {
    Rig rig("channel_strip", 48000.0f, 1);
    rig->set_param("input_gain", -6);
    rig->set_param("output_gain", -6);
    auto out = rig.run_mono(std::vector<float>(48000, 1.0f));
    EXPECT_GT(out[10], 0.9f);                               // not at once
    EXPECT_NEAR(out.back(), std::pow(10.0f, -0.6f), 1e-5f); // -12 dB in all
}

} // namespace
} // namespace velmora::dsp
