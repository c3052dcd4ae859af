#include <gtest/gtest.h>

#include <cmath>
#include <span>

#include "fx_signals.h"

namespace velmora::dsp {
namespace {

using namespace fxtest;

// With no sweep and half mix, the chain cancels the input wherever its phase
// turn is an odd multiple of 180 degrees: each stage turns 90 at the centre.
TEST(Phaser, StaticChainNotchesOrPassesTheCentre) {
    struct Case {
        float stages_choice;
        float rate, center, probe_hz;
        bool notch;
    };
    const Case cases[] = {
        {0, 48000, 800, 800, true},  // 2 stages: 180
        {1, 48000, 800, 800, false}, // 4 stages: 360
        {2, 48000, 800, 800, true},  // 6 stages: 540
        {4, 48000, 800, 800, false}, // 12 stages: 1080
        {0, 8000, 4000, 3600, true}, // the centre is held at 0.45 x rate
        {0, 48000, 800, 200, false}, // far from the notch
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.stages_choice << " @ " << c.rate << " probe " << c.probe_hz);
        auto phaser = create_builtin("phaser");
        for (auto [id, v] : {std::pair{"depth", 0.0f}, {"feedback", 0.0f}, {"mix", 50.0f}})
            phaser->set_param(id, v);
        phaser->set_param("stages", c.stages_choice);
        phaser->set_param("center", c.center);
        phaser->prepare(c.rate, 1024, 1);
        const auto n = static_cast<std::size_t>(c.rate);
        Planar audio{sine(c.probe_hz, c.rate, n)};
        run(*phaser, audio);
        const double level = tone_level(std::span(audio[0]).subspan(n / 2), c.probe_hz, c.rate);
        if (c.notch)
            EXPECT_LT(level, 0.01);
        else
            EXPECT_GT(level, 0.5);
    }
}

TEST(Phaser, SweepMovesTheNotchAndTailIsATenthOfASecond) {
    auto phaser = make("phaser", 48000.0f, 1);
    EXPECT_EQ(phaser->tail(), 4800u);
    phaser->set_param("feedback", 0);
    phaser->set_param("rate", 1);
    phaser->reset();
    Planar audio{sine(800, 48000, 48000)};
    run(*phaser, audio);
    // The notch passes 800 Hz only near the LFO's zero crossings.
    double low = 1.0, high = 0.0;
    for (std::size_t w = 0; w + 2400 <= 48000; w += 2400) {
        const double level = rms(std::span(audio[0]).subspan(w, 2400));
        low = std::min(low, level);
        high = std::max(high, level);
    }
    EXPECT_GT(high - low, 0.2);
}

TEST(RingMod, DefaultsMultiplyByA440HertzCarrier) {
    auto ring = make("ring_mod", 48000.0f, 2);
    Planar audio{std::vector<float>(1000, 1.0f), std::vector<float>(1000, -0.5f)};
    run(*ring, audio, 333);
    for (std::size_t i = 0; i < 1000; ++i) {
        // The carrier phase steps before the first frame is used.
        const float carrier = std::sin(2.0f * std::numbers::pi_v<float> * 440.0f * (i + 1) / 48000.0f);
        ASSERT_NEAR(audio[0][i], carrier, 2e-3) << i;
        ASSERT_NEAR(audio[1][i], -0.5f * carrier, 1e-3) << i;
    }
    EXPECT_EQ(ring->tail(), 0u);
}

// 480 Hz tunes the comb to exactly 100 samples.
std::vector<float> comb_response(float effect, std::size_t frames) {
    auto ring = make("ring_mod", 48000.0f, 1);
    ring->set_param("effect", effect);
    ring->set_param("frequency", 480);
    ring->reset();
    Planar audio = silence(1, frames);
    audio[0][0] = 1.0f;
    run(*ring, audio);
    return audio[0];
}

TEST(RingMod, ResonatorsAreCombsOfOppositeSign) {
    const auto plus = comb_response(2, 301);
    const auto minus = comb_response(3, 301);
    EXPECT_NEAR(plus[0], 0.5f, 1e-6); // scaled by 1 - resonance
    EXPECT_NEAR(minus[0], 0.5f, 1e-6);
    EXPECT_NEAR(plus[100], 0.25f, 1e-6);
    EXPECT_NEAR(minus[100], -0.25f, 1e-6);
    EXPECT_NEAR(plus[200], 0.125f, 1e-6);
    EXPECT_NEAR(minus[200], 0.125f, 1e-6);
    EXPECT_NEAR(plus[50], 0.0f, 1e-6);
}

TEST(RingMod, ChangingTheEffectClearsTheLines) {
    auto ring = make("ring_mod", 48000.0f, 1);
    ring->set_param("effect", 2);
    ring->set_param("frequency", 480);
    ring->reset();
    Planar first = silence(1, 50);
    first[0][0] = 1.0f;
    run(*ring, first);
    ring->set_param("effect", 3);
    Planar second = silence(1, 300);
    run(*ring, second);
    for (float v : second[0])
        ASSERT_EQ(v, 0.0f); // no echo of the impulse survives the switch
}

TEST(RingMod, SampleAndHoldDrawsOncePerPeriodAndReplaysAfterReset) {
    auto make_sh = [] {
        auto ring = make("ring_mod", 48000.0f, 1);
        ring->set_param("mod_source", 2);
        ring->set_param("mod_rate", 1);
        ring->set_param("mod_depth", 100);
        ring->reset();
        return ring;
    };
    auto render = [](Plugin& p) {
        Planar audio{std::vector<float>(96000, 1.0f)};
        run(p, audio);
        return audio[0];
    };
    auto a = make_sh();
    auto b = make_sh();
    const auto out_a = render(*a);
    EXPECT_EQ(out_a, render(*b));
    a->reset();
    EXPECT_EQ(render(*a), out_a);

    // The carrier keeps one frequency for each held second: measure it in
    // quarters of the first second and in the second second.
    auto crossings = [&](std::size_t start) {
        int n = 0;
        for (std::size_t i = start + 1; i < start + 12000; ++i)
            n += (out_a[i - 1] < 0.0f) != (out_a[i] < 0.0f);
        return n;
    };
    const int q0 = crossings(0);
    for (std::size_t q = 1; q < 4; ++q)
        EXPECT_NEAR(crossings(q * 12000), q0, 2);
    EXPECT_GT(std::abs(crossings(48000) - q0), 2);
}

TEST(RingMod, TailsByEffect) {
    auto ring = make("ring_mod", 48000.0f, 1);
    ring->set_param("effect", 1);
    EXPECT_EQ(ring->tail(), 96u + 4u);
    ring->set_param("effect", 2);
    ring->set_param("frequency", 480);
    // 50 % feedback: 60 dB takes 60 / 6.0206 passes of 100 samples, plus one.
    EXPECT_EQ(ring->tail(), static_cast<std::uint64_t>((60.0 / (20.0 * std::log10(2.0)) + 1.0) * 100.0));
    ring->set_param("resonance", 0);
    EXPECT_EQ(ring->tail(), 100u);
}

} // namespace
} // namespace velmora::dsp
