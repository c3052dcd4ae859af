#include <gtest/gtest.h>

#include <cmath>

#include "processor_rig.h"

namespace velmora::dsp {
namespace {

using test::Rig;

// Every recursive state is flushed below 1e-25, so a decaying tail never
// lingers as denormals (which cost a hundredfold on most processors). Long
// rings are chosen on purpose; each case runs long enough to fall through the
// whole denormal range. The meters show the dynamics envelopes.
TEST(Tails, DecayWithoutDenormals) {
    struct Case {
        const char* id;
        std::initializer_list<std::pair<std::string_view, float>> params;
        double seconds;
    };
    const Case cases[] = {
        {"eq_1band", {{"freq", 100}, {"q", 10}, {"gain", 24}}, 15},
        {"eq_1band", {{"type", 6}, {"freq", 20}, {"q", 10}}, 20},
        {"eq_7band", {{"hpf_on", 1}, {"hpf_freq", 10}, {"hpf_slope", 3}, {"low_shelf_gain", 12}}, 8},
        {"compressor", {{"lookahead", 10}, {"sc_hpf_on", 1}, {"release", 5}}, 1},
        {"expander_gate", {}, 1},
        {"de_esser", {{"freq", 2000}}, 1},
        {"channel_strip",
         {{"gate_on", 1}, {"comp_on", 1}, {"hpf_on", 1}, {"mid_gain", 12}, {"mid_q", 10}},
         4},
        {"maximizer", {{"threshold", -30}}, 1},
        {"mod_delay", {{"time", 1}, {"feedback", 99}, {"lpf", 20000}, {"mod_depth", 50}}, 12},
        {"chorus", {{"feedback", 90}}, 12},
        {"flanger", {{"feedback", -95}}, 4},
        {"time_shift", {{"delay_samples", 5000}}, 1},
        {"gain", {{"gain", 24}}, 1},
        {"dc_offset_removal", {{"cutoff", 1}}, 12},
        {"dither", {{"noise_shaping", 1}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " case " << (&c - cases));
        Rig rig(c.id, 48000.0f, 2, c.params);
        test::Audio audio{test::noise(24000, 0.9f, 1), test::noise(24000, 0.9f, 2)};
        rig.run(audio);
        const auto frames = static_cast<std::size_t>(c.seconds * 48000);
        bool denormal = false;
        std::vector<float> left(4800), right(4800);
        for (std::size_t done = 0; done < frames; done += 4800) {
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            std::span<float> buffers[] = {left, right};
            rig->process(buffers, 4800);
            for (float x : left)
                denormal = denormal || std::fpclassify(x) == FP_SUBNORMAL;
            for (float x : right)
                denormal = denormal || std::fpclassify(x) == FP_SUBNORMAL;
            denormal = denormal || std::fpclassify(rig->gain_reduction_db()) == FP_SUBNORMAL ||
                       std::fpclassify(static_cast<float>(rig->gain_reduction_db())) == FP_SUBNORMAL;
        }
        EXPECT_FALSE(denormal);
        EXPECT_LT(test::peak(left), 1e-20f);
        EXPECT_LT(test::peak(right), 1e-20f);
        const std::string_view id = c.id;
        if (id != "expander_gate" && id != "channel_strip") { // a closed gate meters its range
            EXPECT_EQ(rig->gain_reduction_db(), 0.0);
        }
    }
}

} // namespace
} // namespace velmora::dsp
