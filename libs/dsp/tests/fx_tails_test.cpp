/*
 * Plays half a second of loud sines through plug-ins set to ring for long, then feeds silence and
 * requires the output to end in exact zeros, with no subnormal sample on the way. Each case names
 * a plug-in, its parameters and the seconds of silence it gets to die away.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <span>
#include <utility>

#include "fx_signals.h"

namespace velmora::dsp {
namespace {

using namespace fxtest;

// Long rings on purpose: once the input stops, every recursive state decays
// through the flush threshold to exact zeros and never lingers as a denormal.
TEST(EffectTails, RingOutToExactSilence) {
    struct Case {
        const char* id;
        std::initializer_list<std::pair<const char*, float>> params;
        double seconds;
    };
    const Case cases[] = {
        {"phaser", {{"feedback", 95}, {"stages", 4}, {"depth", 100}}, 4},
        {"phaser", {{"feedback", -95}, {"center", 100}}, 16},
        {"ring_mod", {{"effect", 2}, {"frequency", 5000}, {"resonance", 95}}, 2},
        {"ring_mod", {{"effect", 3}, {"frequency", 2000}, {"resonance", 95}, {"mod_depth", 100}}, 2},
        {"saturator", {{"bias", 100}, {"tone", 1000}, {"drive", 36}}, 2},
        {"rectifier", {{"mode", 0}}, 2},
        {"subharmonic", {{"character", 3}, {"hp_q", 5}, {"lp_q", 5}, {"hp_freq", 20}, {"mix", 100}}, 20},
        {"lofi", {{"noise", 0}}, 1},
        {"pitch_shifter", {{"semitones", -24}}, 1},
        {"auto_pan", {{"source", 1}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.id << " case " << (&c - cases));
        auto plugin = create_builtin(c.id);
        // A parameter the plug-in refuses ends the test here, so no case passes on default
        // settings by mistake.
        for (auto [id, v] : c.params)
            ASSERT_TRUE(plugin->set_param(id, v)) << id;
        plugin->prepare(48000.0f, 1024, 2);
        // Different tones left and right give the two channels different states to ring down from.
        Planar loud{sine(97, 48000, 24000, 0.9f), sine(131, 48000, 24000, 0.9f)};
        run(*plugin, loud);
        const auto frames = static_cast<std::size_t>(c.seconds * 48000);
        // The flag gathers over the whole tail, while quiet keeps just the latest block, so the
        // zero check below covers the last 4800 frames. Four seconds make 40 such blocks.
        bool subnormal = false;
        Planar quiet;
        for (std::size_t done = 0; done < frames; done += 4800) {
            quiet = silence(2, 4800);
            run(*plugin, quiet, 4800);
            for (const auto& ch : quiet)
                for (float v : ch)
                    subnormal = subnormal || std::fpclassify(v) == FP_SUBNORMAL;
        }
        EXPECT_FALSE(subnormal);
        EXPECT_EQ(rms(quiet[0]), 0.0);
        EXPECT_EQ(rms(quiet[1]), 0.0);
    }
}

} // namespace
} // namespace velmora::dsp
