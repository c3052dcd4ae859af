/*
 * Runs small utility processors, from gain and inversion to test signals and dither, and compares
 * their output with closed-form values or exact bit patterns. A Rig is built from an id, a rate, a
 * channel count and starting parameters, which hold from the first sample, while a later set_param
 * makes gain and frequency glide. State carries over between runs of one rig, so some runs exist
 * only to let a glide finish before the next check. The oscillator is also tested directly through
 * its phase and noise fields.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "processor_rig.h"
#include "velmora/dsp/oscillator.h"

namespace velmora::dsp {
namespace {

using test::Audio;
using test::Rig;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Compares bytes because == calls NaN unequal to itself and -0.0 equal to 0.0. The sizes are
// compared first, since memcmp reads the same number of bytes from both.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(Gain, UnityLeavesBuffersUntouchedAndTheFloorIsSilence) {
    // These values give away arithmetic on the way through: adding 0 turns -0.0 into +0.0, and
    // flushing denormals turns 1e-40 into 0.
    std::vector<float> odd{0.5f, -0.0f, kNaN, std::numeric_limits<float>::infinity(), 1e-40f};
    Rig unity("gain", 48000.0f, 1);
    auto out = unity.run_mono(odd);
    EXPECT_TRUE(same_bits(out, odd));

    // -96 dB would be a factor of about 0.000016, but the lowest setting must give exact zeros,
    // and from the first sample on.
    Rig floor("gain", 48000.0f, 1, {{"gain", -96}});
    EXPECT_EQ(floor.run_mono(test::noise(100)), std::vector<float>(100, 0.0f));

    // After a trip to -6 dB and back the gain lands exactly on 1 again.
    unity->set_param("gain", -6);
    unity.run_mono(std::vector<float>(24000, 1.0f));
    unity->set_param("gain", 0);
    // An exponential glide only comes close to its target. The bit comparison below therefore
    // needs the gain to settle on exactly 1, as a factor slightly under 1 would already change the
    // 0.5.
    unity.run_mono(std::vector<float>(48000, 1.0f));
    EXPECT_TRUE(same_bits(unity.run_mono(odd), odd));
}

TEST(Gain, ChangesGlideWithTheirTimeConstant) {
    struct Case {
        const char* id;
        double tau_frames;
    };
    // The time constants are 20 ms for gain and 10 ms for trim, in frames at 48 kHz.
    for (const Case c : {Case{"gain", 960}, Case{"trim", 480}}) {
        SCOPED_TRACE(c.id);
        Rig rig(c.id, 48000.0f, 1);
        rig->set_param("gain", -6);
        auto out = rig.run_mono(std::vector<float>(9600, 1.0f));
        const double target = std::pow(10.0, -6.0 / 20.0);
        EXPECT_GT(out[0], 0.998f);                                  // one frame into the glide
        const auto at = static_cast<std::size_t>(c.tau_frames) - 1; // one time constant after the change
        // The target is 0.5012, and after one time constant 63.2 % of the way is covered: 1 -
        // 0.4988 * 0.632 = 0.6847. The index is one less than the constant because the first
        // output has already taken a step.
        EXPECT_NEAR(out[at], 1.0 + (target - 1.0) * (1.0 - std::exp(-1.0)), 1e-4);
        EXPECT_NEAR(out.back(), target, 1e-5);
    }
}

TEST(Trim, InvertNegatesEverySample) {
    Rig rig("trim", 48000.0f, 2, {{"invert", 1}});
    auto in = test::noise(1000, 0.8f);
    Audio audio{in, in, in};
    rig.run(audio);
    for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(audio[0][i], -in[i]) << i;
    EXPECT_EQ(audio[1], audio[0]);
    EXPECT_EQ(audio[2], in); // not prepared
    // Inverting leaves the gain parameter alone: it still reads 0 dB.
    EXPECT_EQ(rig->get_param("gain"), 0.0f);
    rig->set_param("gain", 40);
    EXPECT_EQ(rig->get_param("gain"), 12.0f); // trim stops at +12 dB
}

TEST(Invert, FlipsTheSignBitAndHasNoParameters) {
    Rig rig("invert", 48000.0f, 1);
    auto out = rig.run_mono({0.0f, -0.25f, kNaN, 1.0f});
    // Comparing with == could not tell -0.0 from 0.0, so the sign bit is read directly, and
    // likewise for NaN below.
    EXPECT_TRUE(std::signbit(out[0]));
    EXPECT_EQ(out[1], 0.25f);
    EXPECT_TRUE(std::isnan(out[2]));
    EXPECT_TRUE(std::signbit(out[2]));
    EXPECT_EQ(out[3], -1.0f);
    // An unknown id makes set_param return false and get_param return nullopt, so a caller can
    // tell it from a value of 0.
    EXPECT_FALSE(rig->set_param("gain", 0));
    EXPECT_EQ(rig->get_param("gain"), std::nullopt);
}

TEST(DcOffsetRemoval, ConstantOffsetDecaysWithTheCutoff) {
    struct Case {
        float cutoff, rate;
    };
    for (const Case c : {Case{5, 48000}, Case{40, 44100}, Case{1, 96000}}) {
        SCOPED_TRACE(c.cutoff);
        Rig rig("dc_offset_removal", c.rate, 1, {{"cutoff", c.cutoff}});
        // Three periods of the cutoff frequency: 28800 frames for 5 Hz at 48 kHz.
        const auto n = static_cast<std::size_t>(c.rate * 3 / c.cutoff);
        auto out = rig.run_mono(std::vector<float>(n, 0.5f));
        EXPECT_EQ(out[0], 0.5f);
        // The factor by which the offset shrinks with each sample, so the output at n is 0.5 *
        // r^n.
        const double r = std::exp(-2.0 * std::numbers::pi * c.cutoff / c.rate);
        const auto tau = static_cast<std::size_t>(c.rate / (2 * std::numbers::pi * c.cutoff));
        EXPECT_NEAR(out[tau], 0.5 * std::pow(r, double(tau)), 1e-3);
        // At 5 Hz and 48 kHz tau is 1527.9, cut to 1527, where the offset is down to about 0.5 / e
        // = 0.184. The tolerance is wider than above because tau has lost its fraction.
        EXPECT_NEAR(out[tau], 0.5 / std::exp(1.0), 2e-3);
        EXPECT_LT(std::fabs(out.back()), 1e-7f); // about 3 x 10^-9 after three cutoff periods
    }
    // Non-finite input counts as 0.
    Rig rig("dc_offset_removal", 48000.0f, 1);
    // The second output matters too: a NaN that entered the filter's state would spread to the
    // samples after it.
    auto out = rig.run_mono({kNaN, std::numeric_limits<float>::infinity()});
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
}

// Rising zero crossings per second.
double crossings_per_second(const std::vector<float>& x, double rate) {
    std::size_t n = 0;
    // Counts steps from below 0 to 0 or above. A wave that starts at 0 gets no count for its first
    // rise, so a 1000 Hz sine over one second gives about 999. The list must not be empty, as its
    // size is the divisor.
    for (std::size_t i = 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
            ++n;
    return n * rate / x.size();
}

TEST(SignalGenerator, DefaultsWriteAThousandHertzSineAtMinusTwentyDb) {
    Rig rig("signal_generator", 48000.0f, 2);
    // The buffers start with different noise, so two equal channels can only come from the
    // generator overwriting both, while the third, beyond the two prepared, keeps its own.
    Audio audio{test::noise(48000, 0.9f, 1), test::noise(48000, 0.9f, 2), test::noise(48000, 0.9f, 3)};
    const auto third = audio[2];
    rig.run(audio);
    EXPECT_EQ(audio[0], audio[1]);
    EXPECT_EQ(audio[2], third);
    // -20 dB is a linear level of 0.1, and a sine's RMS is its peak over the square root of 2.
    EXPECT_NEAR(test::peak(audio[0]), 0.1f, 1e-5f);
    EXPECT_NEAR(test::rms(audio[0]), 0.1 / std::sqrt(2.0), 1e-5);
    EXPECT_NEAR(crossings_per_second(audio[0], 48000), 1000.0, 1.0);
    EXPECT_EQ(audio[0][0], 0.0f); // the phase starts at 0
}

TEST(SignalGenerator, WaveformsLevelsAndFrequencies) {
    struct Case {
        float waveform, freq, level_db, rate;
        double rms_ratio; // RMS over the linear level
        bool periodic;
    };
    // An RMS of 1 / sqrt(3), about 0.577 of the peak, fits both an even ramp and noise spread
    // evenly between the limits. A ratio of 0 means that no set figure is expected.
    const Case cases[] = {
        {0, 440, -6, 44100, 1 / std::sqrt(2.0), true},
        {1, 100, -12, 48000, 1.0, true},
        {2, 250, -20, 48000, 1 / std::sqrt(3.0), true},
        {3, 3000, -3, 96000, 1 / std::sqrt(3.0), true},
        {4, 1000, -10, 48000, 1 / std::sqrt(3.0), false},
        {5, 1000, -10, 48000, 0.0, false},
        {7.6f, 50, -20, 48000, 0.0, false}, // clamped to 5: pink
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "waveform " << c.waveform);
        Rig rig("signal_generator", c.rate, 1,
                {{"waveform", c.waveform}, {"freq", c.freq}, {"level", c.level_db}});
        // One second of output, so the number of crossings is close to the frequency in Hz.
        auto out = rig.run_mono(std::vector<float>(static_cast<std::size_t>(c.rate), 0.0f));
        const double level = std::pow(10.0, c.level_db / 20.0);
        EXPECT_LE(test::peak(out), level * 1.0001 + 1e-6);
        if (c.waveform > 5) {
            EXPECT_EQ(rig->get_param("waveform"), 5.0f);
            continue;
        }
        if (c.rms_ratio > 0) {
            EXPECT_NEAR(test::rms(out) / level, c.rms_ratio, 0.01);
        } else {
            EXPECT_GT(test::rms(out) / level, 0.05); // pink noise: softer, but there
        }
        if (c.periodic) {
            EXPECT_NEAR(crossings_per_second(out, c.rate), c.freq, 1.0);
        }
    }

    Rig silent("signal_generator", 48000.0f, 1, {{"level", -96}});
    EXPECT_EQ(silent.run_mono(std::vector<float>(100, 0.5f)), std::vector<float>(100, 0.0f));
}

TEST(SignalGenerator, FrequencyChangesGlide) {
    Rig rig("signal_generator", 48000.0f, 1);
    rig->set_param("freq", 2000);
    auto out = rig.run_mono(std::vector<float>(48000, 0.0f));
    // The first 480 samples last 10 ms, where one crossing counts for 100 a second: about 10
    // crossings at the starting 1000 Hz, 20 at 2000 Hz. The last 24000 count in steps of 2, hence
    // the tolerance below.
    std::vector<float> first(out.begin(), out.begin() + 480), last(out.begin() + 24000, out.end());
    EXPECT_LT(crossings_per_second(first, 48000), 1500);
    EXPECT_NEAR(crossings_per_second(last, 48000), 2000, 2);
}

TEST(Oscillator, BandLimitedEdgesAndNoiseRange) {
    // The square and saw corrections only touch the sample on either side of
    // an edge; elsewhere the naive wave is exact.
    Oscillator osc;
    const float f = 0.01f; // 100 samples a cycle
    for (int i = 0; i < 100; ++i) {
        // The phase is read before the call, because next_sample advances it. Half way through the
        // cycle, at 0.5, the naive ramp 2p - 1 gives 0.
        const float p = osc.phase;
        const float saw = osc.next_sample(OscillatorWave::Sawtooth, f);
        // At 0.01 a sample this leaves out two samples on either side of the wrap, where the
        // correction acts.
        if (p > 0.02f && p < 0.98f) {
            ASSERT_NEAR(saw, 2 * p - 1, 1e-6) << i;
        }
        ASSERT_LE(std::fabs(saw), 1.0f);
    }
    Oscillator noise;
    noise.noise = 12648430;
    float lo = 1, hi = -1;
    for (int i = 0; i < 100000; ++i) {
        const float w = noise.next_sample(OscillatorWave::WhiteNoise, 0.0f);
        lo = std::min(lo, w);
        hi = std::max(hi, w);
    }
    // The range includes -1 but not 1. With 100000 draws both ends should be approached to within
    // 0.001, which shows that the full range is used.
    EXPECT_GE(lo, -1.0f);
    EXPECT_LT(hi, 1.0f);
    EXPECT_LT(lo, -0.999f);
    EXPECT_GT(hi, 0.999f);
    // A frequency that is not finite holds the phase.
    Oscillator held;
    held.phase = 0.3f;
    // If NaN were added to the phase, every later sample would be NaN as well.
    held.next_sample(OscillatorWave::Triangle, kNaN);
    EXPECT_EQ(held.phase, 0.3f);
}

TEST(Dither, QuantisesToTheGridWithTriangularNoise) {
    for (float bits : {0.0f, 1.0f, 2.0f}) {
        const int depth = bits == 0 ? 16 : bits == 1 ? 20 : 24;
        SCOPED_TRACE(depth);
        // The range from -1 to 1 is 2 wide, so one step is 2 / 2^depth: 1/32768 at 16 bits.
        // Dividing by a power of two is exact, so the whole-number test below needs no tolerance.
        const float q = std::ldexp(1.0f, 1 - depth);
        Rig rig("dither", 48000.0f, 1, {{"bits", bits}});
        auto in = test::sine(1000, 0.5, 48000);
        auto out = rig.run_mono(in);
        double sum = 0.0;
        for (std::size_t i = 0; i < in.size(); ++i) {
            const float steps = out[i] / q;
            ASSERT_EQ(steps, std::round(steps)) << i;
            // Triangular noise reaches one step either way and rounding adds up to half a step,
            // which makes 1.5.
            ASSERT_LE(std::fabs(out[i] - in[i]), 1.5f * q) << i;
            sum += out[i] - in[i];
        }
        EXPECT_LT(std::fabs(sum / in.size()), 0.02 * q); // no bias
    }
}

TEST(Dither, SilenceStaysSilentAndFullScaleStaysInRange) {
    Rig rig("dither", 48000.0f, 1);
    auto out =
        rig.run_mono({0.0f, -0.0f, kNaN, 1.0f, 5.0f, -1.0f, -3.0f, std::numeric_limits<float>::infinity()});
    // The highest 16-bit level is 32767/32768, as 1.0 itself is not on the grid, while -1.0 is.
    const float top = 1.0f - std::ldexp(1.0f, -15);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_FALSE(std::signbit(out[1]));
    EXPECT_EQ(out[2], 0.0f);
    EXPECT_EQ(out[3], top);
    EXPECT_EQ(out[4], top);
    EXPECT_EQ(out[5], -1.0f);
    // Infinity counts as 0, like NaN, and is not clamped to the top level as 5.0 is.
    EXPECT_EQ(out[6], -1.0f);
    EXPECT_EQ(out[7], 0.0f);
    // No noise is added to digital silence, even after the rig has processed other samples.
    EXPECT_EQ(rig.run_mono(std::vector<float>(1000, 0.0f)), std::vector<float>(1000, 0.0f));
}

// First-order shaping feeds each error back, so the error spectrum rises with
// frequency: neighbouring errors are anti-correlated.
TEST(Dither, NoiseShapingPushesTheErrorUpwards) {
    // Returns the correlation of neighbouring errors, scaled so that 1 means identical. The loop
    // starts at 1 because each error is paired with the one before it.
    auto lag_correlation = [](float shaping) {
        Rig rig("dither", 48000.0f, 1, {{"noise_shaping", shaping}});
        auto in = test::sine(440, 0.3, 48000);
        auto out = rig.run_mono(in);
        double c0 = 0.0, c1 = 0.0;
        for (std::size_t i = 1; i < in.size(); ++i) {
            const double e0 = out[i] - in[i], e1 = out[i - 1] - in[i - 1];
            c0 += e0 * e0;
            c1 += e0 * e1;
        }
        return c1 / c0;
    };
    EXPECT_NEAR(lag_correlation(0), 0.0, 0.05);
    // Subtracting the previous error from independent errors gives -1 / (1 + 1) = -0.5 in the
    // ideal case, so -0.3 leaves room for a finite sample.
    EXPECT_LT(lag_correlation(1), -0.3);
}

TEST(Dither, SequenceDependsOnlyOnSamplesProcessed) {
    auto in = test::sine(100, 0.5, 5000);
    // The rates differ and the inputs do not, so equal output shows that the noise does not depend
    // on the rate and that a new rig starts from the same point in the sequence.
    Rig a("dither", 48000.0f, 2), b("dither", 44100.0f, 2);
    Audio left{in, in}, right{in, in};
    a.run(left, 5000);
    b.run(right, 5000);
    EXPECT_EQ(left, right);
    EXPECT_NE(left[0], left[1]); // the channels draw on one noise sequence in turn
}

} // namespace
} // namespace velmora::dsp
