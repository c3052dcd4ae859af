/*
 * Checks the compressor, expander/gate and de-esser processors, by id through a test rig, against
 * three kinds of truth: levels worked out by hand, exact sample delays or pass-through, and slow
 * reference models that must agree to the bit. The two models, one for the compressor and one for
 * the gate, hold their own parameters and state and work in place on a range of frames, so a test
 * can stop both sides half way, change the same parameters in each, and go on. The built-in gets
 * its audio in blocks of differing sizes while the model sees one frame after another, so
 * agreement also shows that block boundaries leave no trace. After a run the tests read the
 * reported gain reduction as well as the samples.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "processor_rig.h"
#include "velmora/dsp/biquad.h"
#include "velmora/dsp/builtin.h"

namespace velmora::dsp {
namespace {

using test::Rig;

// Gives every frame the amplitude 10^(dB/20): -20 dB becomes 0.1, and -10 dB about 0.316. The
// signal stays positive, so its last sample can go straight into a logarithm.
std::vector<float> constant(float level_db, std::size_t frames) {
    return std::vector<float>(frames, std::pow(10.0f, level_db / 20.0f));
}

// On a constant level the instantaneous peak detector reads the level itself,
// so the envelope settles on the static curve. (A sine would not: its peak
// detector follows every sample, and the envelope ripples below the curve.)
TEST(Compressor, SteadyReductionFollowsTheStaticCurve) {
    struct Case {
        float level_db;
        std::initializer_list<std::pair<std::string_view, float>> params;
        double reduction_db;
    };
    // Outside the knee the expected figure is the excess over the threshold times (1 - 1/ratio).
    // The last row is 30 dB over -40 at ratio 2, so 30 x 0.5 = 15.
    const Case cases[] = {
        {-10, {}, 7.5},                              // 10 dB over, ratio 4, outside the 6 dB knee
        {-18, {}, 1.5625},                           // 2 dB over, inside the knee: 0.75 x 5^2 / 12
        {-23, {}, 0.0},                              // at the knee's lower edge
        {-30, {}, 0.0},                              // below threshold
        {-10, {{"knee", 0}}, 7.5},                   // hard knee
        {-19, {{"knee", 0}}, 0.75},                  // hard knee, 1 dB over
        {-10, {{"ratio", 1}}, 0.0},                  // ratio 1 never reduces
        {-10, {{"limiter", 1}, {"ratio", 2}}, 9.99}, // the limiter's ratio 1000 overrides `ratio`
        {-10, {{"threshold", -40}, {"ratio", 2}, {"knee", 0}}, 15.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.level_db << " dBFS, case " << (&c - cases));
        Rig rig("compressor", 48000.0f, 2, c.params);
        // Half a second is 50 time constants of the default 10 ms attack, which leaves the
        // envelope well within the 0.002 dB tolerance.
        test::Audio audio{constant(c.level_db, 24000), constant(c.level_db, 24000)};
        rig.run(audio);
        EXPECT_NEAR(rig->gain_reduction_db(), c.reduction_db, 0.002);
        // Reads the second channel, so the gain is seen to reach more than the first. Makeup is 0
        // dB and mix 100 here, so output is input minus reduction.
        const double out_db = 20.0 * std::log10(audio[1].back());
        EXPECT_NEAR(out_db, c.level_db - c.reduction_db, 0.002);
    }
}

// The compressor without a side-chain filter or lookahead, one frame at a
// time exactly as described: the level's logarithm, the knee, the envelope,
// the gain's power and the smoothed makeup and mix. The built-in works in
// passes and skips what changes nothing; its samples must be these, bit for bit.
struct FrameByFrame {
    // These must equal the built-in's own defaults, because a case names only the parameters it
    // changes and the rest are compared as they stand.
    float threshold = -20, ratio = 4, attack = 10, release = 100, knee = 6, makeup = 0, mix = 100;
    bool limiter = false;
    float envelope = 0;
    Smoothed makeup_gain{1, 1, smoothing_coef_20ms(48000)};
    Smoothed mix_amount{1, 1, smoothing_coef_20ms(48000)};

    // Moves the targets only; the values in use follow in run, one step per frame. Mix is a
    // percentage, so 40 becomes 0.4.
    void settle() {
        makeup_gain.target = db_to_gain(makeup);
        mix_amount.target = mix / 100;
    }
    // Works on frames from up to but not including to. The envelope and the two glides carry over
    // between calls, so two adjoining ranges give the same result as one long one if nothing is
    // changed between them.
    void run(test::Audio& audio, std::size_t from, std::size_t to) {
        const float r = limiter ? 1000.0f : std::max(ratio, 1.0f);
        // Times in milliseconds become frames at 48000 Hz: an attack of 10 gives 480. The
        // coefficients are worked out on each call, so a new attack or release counts from the
        // next range on.
        const float a = one_pole_coef(attack * 0.001f * 48000), z = one_pole_coef(release * 0.001f * 48000);
        for (std::size_t i = from; i < to; ++i) {
            // The peak is the largest magnitude over all channels of this frame, and one gain is
            // applied to them all, which keeps the balance between channels.
            float p = 0;
            for (const auto& ch : audio) {
                const float m = std::fabs(ch[i]);
                // An infinity would win the maximum and carry the envelope off with it; leaving
                // such samples out of the detector keeps one bad sample from spoiling those that
                // follow.
                if (std::isfinite(m) && m > p)
                    p = m;
            }
            // The floor of -144 dB stands in for the logarithm of zero, which would be minus
            // infinity.
            const float level = p > 0 ? std::max(20.0f * std::log10(p), -144.0f) : -144.0f;
            const float over = level - threshold;
            float u = 0;
            // The knee reaches half its width to either side of the threshold and meets the
            // straight line at its upper edge: with knee 6 and ratio 4, 3 dB over gives 0.75 x 6^2
            // / 12 = 2.25, the same as 3 x 0.75. A knee of 0.001 or less counts as hard, which
            // also avoids dividing by zero.
            if (knee > 0.001f && knee >= 2.0f * std::fabs(over))
                u = (1.0f - 1.0f / r) * (over + knee / 2.0f) * (over + knee / 2.0f) / (2.0f * knee);
            else if (over > 0)
                u = over * (1.0f - 1.0f / r);
            // The coefficient is the share of the distance to the target that remains after one
            // frame. A growing reduction uses the attack, a shrinking one the release.
            envelope = flush((envelope - u) * (u > envelope ? a : z) + u);
            const float g = envelope >= 144 ? 0.0f : std::pow(10.0f, std::min(-envelope, 200.0f) / 20.0f);
            // Stepped once per frame, outside the channel loop; stepping per channel would make
            // the glide run faster with more channels.
            const float mu = makeup_gain.step(), mx = mix_amount.step();
            // Dry and wet are summed in this exact order because regrouping the products could
            // change the last bit. Bad samples pass through here too: at full mix an infinity
            // meets a dry share of 0, and the result is not a number.
            for (auto& ch : audio)
                ch[i] = ch[i] * (1.0f - mx) + ch[i] * (g * mu * mx);
        }
    }
};

// A tone swelling from silence through the knee to full scale and back,
// then silence long enough for the envelope to die away, a stretch of
// quiet noise and a few samples that are not numbers.
test::Audio swells(std::size_t channels) {
    // Two seconds at 48000 Hz: swell up to frame 36000, silence up to 72000, then noise.
    const std::size_t n = 96000;
    test::Audio audio(channels, std::vector<float>(n, 0.0f));
    for (std::size_t c = 0; c < channels; ++c) {
        const auto tone = test::sine(c == 0 ? 97 : 523, 1.0, n);
        const auto hiss = test::noise(n, 0.003f, static_cast<std::uint32_t>(7 + c));
        for (std::size_t i = 0; i < n; ++i) {
            // Runs from 0 to 1 over the swell, so the level starts near -90 dB, reaches 0 dB at
            // frame 18000 and returns, crossing every threshold above -90 dB both ways.
            const double t = static_cast<double>(i) / 36000.0;
            if (i < 36000)
                audio[c][i] = static_cast<float>(
                    tone[i] * std::pow(10.0, (-90.0 + 90.0 * std::sin(3.14159 * t)) / 20.0));
            else if (i >= 72000)
                audio[c][i] = hiss[i];
        }
        // The first bad sample falls on a different frame in each channel, so with several
        // channels the others still feed the detector there. The infinity below hits all channels
        // on one frame, leaving the detector nothing to read.
        audio[c][80000 + c] = std::numeric_limits<float>::quiet_NaN();
        audio[c][80100] = std::numeric_limits<float>::infinity();
    }
    return audio;
}

TEST(Compressor, SamplesAreThoseOfTheFrameByFrameCurve) {
    struct Case {
        std::initializer_list<std::pair<std::string_view, float>> params;
        // Set at the middle of the run, so that makeup and mix glide.
        std::initializer_list<std::pair<std::string_view, float>> later;
    };
    // Each row pairs starting values with a change made while state is carried over. A knee of
    // 0.001 sits exactly on the limit where the curve turns hard.
    const Case cases[] = {
        {{}, {}},
        {{{"knee", 0}}, {{"threshold", -40}}},
        {{{"knee", 24}, {"threshold", -60}}, {{"knee", 0.001f}}},
        {{{"ratio", 1}}, {{"ratio", 1.5f}}},
        {{{"limiter", 1}, {"threshold", 0}, {"attack", 0.01f}, {"release", 5}}, {{"limiter", 0}}},
        {{{"release", 5}, {"threshold", -50}}, {{"makeup", 12}, {"mix", 40}}},
        {{{"mix", 0}}, {{"mix", 100}, {"attack", 300}, {"release", 3000}}},
    };
    for (std::size_t channels : {1, 2, 3}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << channels << " channels, case " << (&c - cases));
            Rig rig("compressor", 48000.0f, channels, c.params);
            FrameByFrame ref;
            for (auto [id, value] : c.params) {
                // Copies each starting value into the model. The limiter is a switch, not a
                // number, so it finds no field here and is set separately, on from 0.5 up.
                float* field = id == "threshold" ? &ref.threshold
                               : id == "ratio"   ? &ref.ratio
                               : id == "attack"  ? &ref.attack
                               : id == "release" ? &ref.release
                               : id == "knee"    ? &ref.knee
                               : id == "makeup"  ? &ref.makeup
                               : id == "mix"     ? &ref.mix
                                                 : nullptr;
                if (field)
                    *field = value;
                if (id == "limiter")
                    ref.limiter = value >= 0.5f;
            }
            // Targets first, then the snaps: snapping jumps to the current target, so the other
            // order would keep the initial 1 and start the model with a glide.
            ref.settle();
            ref.makeup_gain.snap();
            ref.mix_amount.snap();
            test::Audio ours = swells(channels);
            test::Audio theirs = ours;
            // 48100 is 68 blocks of 700 and a rest of 500, so the change comes after a short
            // block.
            const std::size_t half = 48000 + 100;
            test::Audio first(channels), second(channels);
            for (std::size_t ch = 0; ch < channels; ++ch) {
                first[ch].assign(ours[ch].begin(), ours[ch].begin() + half);
                second[ch].assign(ours[ch].begin() + half, ours[ch].end());
            }
            rig.run(first, 700);
            ref.run(theirs, 0, half);
            for (auto [id, value] : c.later) {
                EXPECT_TRUE(rig->set_param(id, value));
                if (id == "threshold")
                    ref.threshold = value;
                else if (id == "ratio")
                    ref.ratio = value;
                else if (id == "attack")
                    ref.attack = value;
                else if (id == "release")
                    ref.release = value;
                else if (id == "knee")
                    ref.knee = value;
                else if (id == "makeup")
                    ref.makeup = value;
                else if (id == "mix")
                    ref.mix = value;
                else if (id == "limiter")
                    ref.limiter = value >= 0.5f;
            }
            // No snap this time: makeup and mix must glide from where they are, as in a processor
            // that is playing.
            ref.settle();
            // The block size changes along with the parameters, so the result may depend on
            // neither size.
            rig.run(second, 1024);
            ref.run(theirs, half, theirs.front().size());
            // Counts mismatches instead of stopping at the first, so a failure tells a single
            // stray sample from a wholly different curve.
            std::size_t differ = 0;
            for (std::size_t ch = 0; ch < channels; ++ch) {
                for (std::size_t i = 0; i < theirs[ch].size(); ++i) {
                    const float got = i < half ? first[ch][i] : second[ch][i - half];
                    // Bits are compared because a value that is not a number is unequal even to
                    // itself, while -0 and +0 would pass as equal.
                    differ +=
                        std::bit_cast<std::uint32_t>(got) != std::bit_cast<std::uint32_t>(theirs[ch][i]);
                }
            }
            EXPECT_EQ(differ, 0u);
        }
    }
}

// The input of 0.3162 is 10 dB over, so it loses 7.5 dB and gains 6, giving a wet level of about
// 0.2661; half of each makes 0.2911.
TEST(Compressor, MakeupAndMixScaleTheWetPath) {
    Rig rig("compressor", 48000.0f, 1, {{"makeup", 6}, {"mix", 50}, {"knee", 0}});
    auto out = rig.run_mono(constant(-10, 24000));
    const float x = std::pow(10.0f, -0.5f);
    const float wet = x * std::pow(10.0f, -7.5f / 20.0f) * std::pow(10.0f, 6.0f / 20.0f);
    EXPECT_NEAR(out.back(), 0.5f * x + 0.5f * wet, 1e-5f);
}

TEST(Compressor, LookaheadDelaysDryAndWetAlike) {
    // Mix 0 leaves the dry path alone, so its delay can be checked exactly: 5 ms x 48 frames =
    // 240. The delay line starts out silent.
    Rig dry("compressor", 48000.0f, 1, {{"lookahead", 5}, {"mix", 0}});
    EXPECT_EQ(dry->latency(), 240u);
    auto in = test::noise(4000, 0.9f);
    auto out = dry.run_mono(in, 333);
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], i < 240 ? 0.0f : in[i - 240]) << i;

    // Below the knee the gain is exactly 1: the wet path is the input delayed.
    Rig quiet("compressor", 48000.0f, 1, {{"lookahead", 5}});
    // The noise peaks at 0.01, or -40 dB, far below the knee's lower edge at -23 dB.
    auto soft = test::noise(4000, 0.01f);
    out = quiet.run_mono(soft);
    for (std::size_t i = 240; i < out.size(); ++i)
        ASSERT_EQ(out[i], soft[i - 240]) << i;

    // 10 ms at 48 kHz fits the line; the answer follows the rate.
    Rig wide("compressor", 96000.0f, 1, {{"lookahead", 10}});
    EXPECT_EQ(wide->latency(), 960u);
    EXPECT_EQ(Rig("compressor")->latency(), 0u);
}

TEST(Compressor, LookaheadLowersTheGainBeforeThePeakComesOut) {
    // An attack of 0.01 ms is about half a frame, so the gain falls almost as soon as the detector
    // sees the step, 240 frames before the step is heard.
    Rig rig("compressor", 48000.0f, 1, {{"lookahead", 5}, {"attack", 0.01f}});
    std::vector<float> in(8000, 0.001f);
    std::fill(in.begin() + 5000, in.end(), 0.5f);
    auto out = rig.run_mono(in);
    // The loud step leaves the line at frame 5240; the frame before it is still
    // the quiet signal, already turned down.
    EXPECT_LT(out[5239], 0.001f * 0.5f);
    // Frame 4999 comes out just before the detector meets the step, so the gain must still be
    // whole.
    EXPECT_GT(out[4999], 0.001f * 0.999f);
}

TEST(Compressor, SidechainFilterIgnoresLowTonesWithoutFilteringTheOutput) {
    auto tone = test::sine(50, 0.5, 48000);
    Rig plain("compressor", 48000.0f, 1);
    plain.run_mono(tone);
    EXPECT_GT(plain->gain_reduction_db(), 5.0);

    // The filter belongs in the detector's path only. Were the output filtered too, the 50 Hz tone
    // would lose far more than the 1% allowed below.
    Rig filtered("compressor", 48000.0f, 1, {{"sc_hpf_on", 1}, {"sc_hpf_freq", 500}});
    auto out = filtered.run_mono(tone);
    EXPECT_LT(filtered->gain_reduction_db(), 0.1);
    EXPECT_NEAR(test::rms(out), test::rms(tone), 0.01 * test::rms(tone));
}

// The expander/gate one frame at a time exactly as described: the
// detector's logarithm and the attenuation's power at every frame. The
// built-in skips both where they change nothing; its samples must be these.
struct GateFrameByFrame {
    float threshold = -40, ratio = 100, range = 80, attack = 0.5f, hold = 50, release = 100;
    // The detector is a linear peak, the attenuation is in dB, and the counter holds the frames of
    // hold still left. All start at 0: the gate begins open, with no hold in store.
    float detector = 0, attenuation = 0;
    std::uint64_t counter = 0;

    void run(test::Audio& audio, std::size_t from, std::size_t to) {
        const float a = one_pole_coef(attack * 0.001f * 48000), z = one_pole_coef(release * 0.001f * 48000);
        // The detector's fall is fixed at 5 ms and follows no parameter.
        const float fall = one_pole_coef(0.0050000004f * 48000);
        const std::uint64_t held = sample_count(static_cast<double>(hold * 0.001f * 48000));
        for (std::size_t i = from; i < to; ++i) {
            float p = 0;
            for (const auto& ch : audio) {
                const float m = std::fabs(ch[i]);
                if (std::isfinite(m) && m > p)
                    p = m;
            }
            // Rises to a new peak at once and falls exponentially, so the gaps between a tone's
            // crests do not read as silence.
            detector = flush(std::max(p, detector * fall));
            const float level = detector > 0 ? std::max(20.0f * std::log10(detector), -144.0f) : -144.0f;
            float u = 0;
            if (level < threshold) {
                // The shortfall grows by ratio - 1 and stops at the range: at ratio 2, 10 dB below
                // gives 10 dB; at ratio 100, 1 dB below asks for 99 and gets 80.
                u = std::min((threshold - level) * (ratio - 1.0f), range);
                // With ratio 1 or range 0 there is nothing to attenuate, so the frame counts as
                // open and refills the hold.
                if (u <= 0) {
                    counter = held;
                } else if (u > attenuation && counter > 0) {
                    // The hold is spent only on frames that would close the gate further. Making
                    // the target equal to the present attenuation freezes it, while opening is not
                    // delayed.
                    --counter;
                    u = attenuation;
                }
            } else {
                counter = held;
            }
            // The roles are the reverse of the compressor's: less attenuation means opening, which
            // takes the attack, and closing takes the release.
            attenuation = flush((attenuation - u) * (u < attenuation ? a : z) + u);
            const float g =
                attenuation >= 144 ? 0.0f : std::pow(10.0f, std::min(-attenuation, 200.0f) / 20.0f);
            for (auto& ch : audio)
                ch[i] *= g;
        }
    }
    // Any id not named in the chain lands on release, so a case may use only these six names.
    void set(std::string_view id, float value) {
        float* field = id == "threshold" ? &threshold
                       : id == "ratio"   ? &ratio
                       : id == "range"   ? &range
                       : id == "attack"  ? &attack
                       : id == "hold"    ? &hold
                                         : &release;
        *field = value;
    }
};

TEST(ExpanderGate, SamplesAreThoseOfTheFrameByFrameCurve) {
    struct Case {
        std::initializer_list<std::pair<std::string_view, float>> params;
        std::initializer_list<std::pair<std::string_view, float>> later;
    };
    // Ratio 1 and range 0 both ask for no attenuation, one from the start and one after the gate
    // has been running.
    const Case cases[] = {
        {{}, {}},
        {{{"ratio", 1}}, {{"ratio", 2}}},
        {{{"ratio", 2}, {"range", 20}, {"hold", 0}}, {{"threshold", -10}}},
        {{{"threshold", 0}, {"attack", 0.01f}, {"release", 1}}, {{"threshold", -80}, {"hold", 2000}}},
        {{{"threshold", -80}, {"release", 4000}}, {{"range", 0}}},
    };
    for (std::size_t channels : {1, 2}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << channels << " channels, case " << (&c - cases));
            Rig rig("expander_gate", 48000.0f, channels, c.params);
            GateFrameByFrame ref;
            for (auto [id, value] : c.params)
                ref.set(id, value);
            test::Audio theirs = swells(channels);
            const std::size_t half = 48000 + 100;
            test::Audio first(channels), second(channels);
            for (std::size_t ch = 0; ch < channels; ++ch) {
                first[ch].assign(theirs[ch].begin(), theirs[ch].begin() + half);
                second[ch].assign(theirs[ch].begin() + half, theirs[ch].end());
            }
            rig.run(first, 700);
            ref.run(theirs, 0, half);
            // The model has no gliding values, so a changed parameter needs no settling and
            // applies from the next frame.
            for (auto [id, value] : c.later) {
                EXPECT_TRUE(rig->set_param(id, value));
                ref.set(id, value);
            }
            rig.run(second, 1024);
            ref.run(theirs, half, theirs.front().size());
            std::size_t differ = 0;
            for (std::size_t ch = 0; ch < channels; ++ch)
                for (std::size_t i = 0; i < theirs[ch].size(); ++i) {
                    const float got = i < half ? first[ch][i] : second[ch][i - half];
                    differ +=
                        std::bit_cast<std::uint32_t>(got) != std::bit_cast<std::uint32_t>(theirs[ch][i]);
                }
            EXPECT_EQ(differ, 0u);
        }
    }
}

TEST(ExpanderGate, HoldsThenClosesToItsRangeAndOpensFast) {
    Rig rig("expander_gate", 48000.0f, 1);
    // Three seconds: half a second open, two quiet, and half a second loud again.
    std::vector<float> in(144000, 0.1f);                        // -20 dB, open
    std::fill(in.begin() + 24000, in.begin() + 120000, 0.001f); // -60 dB, below -40 dB
    auto out = rig.run_mono(in);
    // The detector falls 20 dB in 240 x ln 10 = 553 frames, then the gate holds
    // its state for 50 ms (2400 frames) before closing.
    for (std::size_t i = 24000; i < 26940; ++i)
        ASSERT_EQ(out[i], in[i]) << i;
    // Closing starts near frame 24000 + 553 + 2400 = 26953. Some 547 frames into a release of 4800
    // the attenuation is about 80 x (1 - e^(-547/4800)) = 8.6 dB.
    EXPECT_LT(out[27500], in[27500]);
    // A second later it has closed by the full 80 dB range, with the 100 ms release.
    EXPECT_NEAR(test::db(out[119999] / in[119999]), -80.0, 0.05);
    // The 0.5 ms attack opens it again within 5 ms.
    EXPECT_NEAR(out[120240], 0.1f, 0.0001f);
}

TEST(ExpanderGate, ExpandsByRatioAndRatioOneDoesNothing) {
    Rig unity("expander_gate", 48000.0f, 1, {{"ratio", 1}});
    // The noise stays at or below -60 dB, under the -40 dB threshold, so only the ratio can be
    // what leaves it untouched.
    auto in = test::noise(20000, 0.001f);
    EXPECT_EQ(unity.run_mono(in), in);

    // 10 dB below threshold at ratio 2: 10 dB more attenuation.
    Rig expander("expander_gate", 48000.0f, 1, {{"ratio", 2}});
    // One second is ten release constants, leaving about 10 x e^-10 = 0.0005 dB to go.
    expander.run_mono(constant(-50, 48000));
    EXPECT_NEAR(expander->gain_reduction_db(), 10.0, 0.01);
}

TEST(DeEsser, ListenOutputsTheDetectorBand) {
    Rig rig("de_esser", 48000.0f, 1, {{"listen", 1}, {"freq", 6000}});
    auto in = test::noise(5000, 0.8f);
    auto out = rig.run_mono(in);
    Biquad hpf;
    // The reference filter starts from rest and takes every sample in order, since each output
    // depends on those before it. Equality is exact, so both designs must use the same figures.
    hpf.set(Biquad::design(BiquadKind::HighPass, 6000, 0.70710677f, 0, 48000));
    for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(out[i], hpf.tick(in[i])) << i;
}

TEST(DeEsser, CutsLoudHighBandsByAtMostItsRange) {
    Rig cut("de_esser", 48000.0f, 1);
    auto hiss = test::sine(10000, 0.7, 24000);
    auto out = cut.run_mono(hiss);
    EXPECT_NEAR(cut->gain_reduction_db(), 10.0, 1e-6); // 27 dB over threshold, limited to the range
    // Only the second half is measured, to leave out the onset while the reduction builds up.
    const double drop =
        test::db(test::rms(std::span(out).subspan(12000)) / test::rms(std::span(hiss).subspan(12000)));
    EXPECT_LT(drop, -7.0);
    EXPECT_GT(drop, -10.5);

    // Low tones do not reach the detector; a range of 0 never cuts.
    Rig low("de_esser", 48000.0f, 1);
    auto hum = test::sine(300, 0.7, 24000);
    EXPECT_EQ(low.run_mono(hum), hum);
    Rig none("de_esser", 48000.0f, 1, {{"range", 0}});
    EXPECT_EQ(none.run_mono(hiss), hiss);
    EXPECT_EQ(none->gain_reduction_db(), 0.0);
}

TEST(Dynamics, GainReductionIsZeroBeforeAfterResetAndForEmptyBlocks) {
    struct Case {
        const char* id;
        float level;
    };
    // The gate needs a level below its threshold to attenuate, 0.0001 being -80 dB; the other two
    // need a loud one.
    for (const Case c : {Case{"compressor", 0.9f}, Case{"expander_gate", 0.0001f}, Case{"de_esser", 0.9f}}) {
        SCOPED_TRACE(c.id);
        Rig rig(c.id, 48000.0f, 1);
        EXPECT_EQ(rig->gain_reduction_db(), 0.0);
        // A constant level has no high band for the de-esser to detect, so it gets a 9000 Hz tone
        // instead.
        rig.run_mono(c.id == std::string_view("de_esser") ? test::sine(9000, c.level, 20000)
                                                          : std::vector<float>(20000, c.level));
        EXPECT_GT(rig->gain_reduction_db(), 1.0);
        std::vector<float> empty;
        std::span<float> buffers[] = {empty};
        // The reading belongs to the latest block: one without frames reports 0 even straight
        // after a block that was reduced.
        rig->process(buffers, 0);
        EXPECT_EQ(rig->gain_reduction_db(), 0.0);
        // Plays again so that the reset follows real audio, not the empty block that has already
        // brought the reading to 0.
        rig.run_mono(std::vector<float>(20000, c.level));
        rig->reset();
        EXPECT_EQ(rig->gain_reduction_db(), 0.0);
    }
}

} // namespace
} // namespace velmora::dsp
