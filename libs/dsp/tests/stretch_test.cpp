/*
 * Checks the offline time_stretch, pitch_shift and speed_ramp on planar audio, along with the
 * window sizes derived from the sample rate. Sines go through the first two, and frequency() and
 * rms() measure pitch and level on the middle() of the result. speed_ramp is fed a straight line
 * instead, whose output values give the read position directly, to be compared with
 * ramp_position(). Other cases pin down output lengths, channels of unequal length, clamping,
 * non-finite arguments and empty input.
 */
#include "velmora/dsp/stretch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace velmora::dsp::offline {
namespace {

using Planar = std::vector<std::vector<float>>;

std::vector<float> sine(double hz, double amplitude, std::size_t length, double rate) {
    std::vector<float> x(length);
    for (std::size_t i = 0; i < length; ++i) {
        x[i] = static_cast<float>(amplitude *
                                  std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    }
    return x;
}

// The middle half of a signal, away from the edges where windows are incomplete.
std::span<const float> middle(const std::vector<float>& x) {
    // For 24000 samples this is 6000 up to 18000. The span points into x, which must outlive it.
    return std::span(x).subspan(x.size() / 4, x.size() / 2);
}

// Needs a non-empty span, since an empty one divides 0 by 0. Summing in double keeps rounding
// small over long signals.
double rms(std::span<const float> x) {
    double s = 0;
    for (float v : x)
        s += static_cast<double>(v) * v;
    return std::sqrt(s / static_cast<double>(x.size()));
}

// Frequency from the spacing of rising zero crossings, interpolated to a fraction
// of a sample.
double frequency(std::span<const float> x, double rate) {
    // -1 means no crossing found yet; real positions are 0 or more.
    double first = -1, last = -1;
    int crossings = 0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            // Places the zero on the line between the two samples: -0.1 followed by 0.3 crosses
            // 0.25 of a sample after the first.
            const double at = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    // N crossings enclose N - 1 periods. With fewer than two there is no period to measure, and
    // the 0 returned fails the pitch checks.
    return crossings > 1 ? rate * (crossings - 1) / (last - first) : 0.0;
}

TEST(TimeStretch, OutputLengthFollowsTheClampedRatio) {
    struct Case {
        const char* name;
        std::size_t frames;
        double ratio;
        std::size_t want;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"double at 48 kHz", 48000, 2.0, 96000},
        {"half rounds halves away from zero", 1001, 0.5, 501},
        {"0.05 acts as 0.1", 1000, 0.05, 100},
        {"50 acts as 10", 1000, 50.0, 10000},
        {"NaN acts as 1", 1000, std::numeric_limits<double>::quiet_NaN(), 1000},
        {"infinity acts as 1", 1000, inf, 1000},
        {"minus infinity acts as 1", 1000, -inf, 1000},
        {"empty input", 0, 3.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second channel has half the frames, yet both outputs must have the wanted length,
        // which follows from the longer one.
        const Planar in{sine(440, 0.5, c.frames, 48000), sine(220, 0.5, c.frames / 2, 48000)};
        const Planar out = time_stretch(in, c.ratio, 48000.0f);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].size(), c.want);
        EXPECT_EQ(out[1].size(), c.want);
    }
    EXPECT_TRUE(time_stretch(Planar{}, 2.0, 48000.0f).empty());
}

TEST(TimeStretch, FrameAndSearchSizesFollowTheRate) {
    using G = detail::StretchGeometry;
    struct Case {
        float rate;
        G want;
    };
    // The first size is 40 ms, the second half of that and the third 10 ms: 48000 Hz gives 1920,
    // 960 and 480, and 22050 Hz rounds 220.5 down to 220. At 1000 Hz the 40 frames are raised to
    // 64, and at 4 MHz the sizes stop at 8192, 4096 and 2048. A rate of 500 or NaN gets the sizes
    // for 48000 Hz.
    for (const Case c :
         {Case{48000, G{1920, 960, 480}}, Case{44100, G{1764, 882, 441}}, Case{8000, G{320, 160, 80}},
          Case{1000, G{64, 32, 10}}, Case{500, G{1920, 960, 480}}, Case{NAN, G{1920, 960, 480}},
          Case{4e6f, G{8192, 4096, 2048}}, Case{22050, G{882, 441, 220}}}) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(detail::stretch_geometry(c.rate), c.want);
    }
}

TEST(TimeStretch, RatioOfOneCopiesAndPadsToTheLongestChannel) {
    const Planar in{sine(440, 0.5, 1000, 48000), sine(330, 0.5, 600, 48000)};
    // A ratio within a tiny distance of 1 must give an exact copy too, not a resynthesis that
    // merely sounds alike.
    for (double ratio : {1.0, 1.0 + 5e-10}) {
        const Planar out = time_stretch(in, ratio, 48000.0f);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0], in[0]);
        ASSERT_EQ(out[1].size(), 1000u);
        EXPECT_TRUE(std::equal(in[1].begin(), in[1].end(), out[1].begin()));
        EXPECT_TRUE(std::all_of(out[1].begin() + 600, out[1].end(), [](float v) { return v == 0.0f; }));
    }
}

TEST(TimeStretch, KeepsPitchAndLevelOfEachChannel) {
    const double rate = 48000;
    // The amplitudes differ by a factor of four, so a level leaking from one channel to the other
    // would exceed the 0.5 dB allowed.
    const Planar in{sine(440, 0.5, 24000, rate), sine(440, 0.125, 24000, rate)};
    for (double ratio : {0.6, 1.5, 3.0}) {
        SCOPED_TRACE(ratio);
        const Planar out = time_stretch(in, ratio, static_cast<float>(rate));
        for (std::size_t c = 0; c < 2; ++c) {
            EXPECT_NEAR(frequency(middle(out[c]), rate), 440.0, 440.0 * 0.005);
            EXPECT_NEAR(20 * std::log10(rms(middle(out[c])) / rms(middle(in[c]))), 0.0, 0.5);
        }
    }
}

TEST(PitchShift, MovesThePitchAndKeepsLengthsAndLevel) {
    const double rate = 48000;
    struct Case {
        float semitones;
        double want_hz;
    };
    // The wanted pitch is 440 times 2^(semitones / 12): +12 doubles it to 880, -24 quarters it to
    // 110, and -5 gives about 329.6.
    for (const Case c : {Case{12, 880}, Case{-5, 440 * std::exp2(-5.0 / 12)},
                         Case{7, 440 * std::exp2(7.0 / 12)}, Case{-24, 110}}) {
        SCOPED_TRACE(c.semitones);
        const Planar in{sine(440, 0.5, 19200, rate), sine(440, 0.5, 12000, rate)};
        const Planar out = pitch_shift(in, c.semitones, static_cast<float>(rate));
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].size(), 19200u);
        // Unlike time_stretch, a shorter channel keeps its own length and is not padded to the
        // longest.
        EXPECT_EQ(out[1].size(), 12000u);
        EXPECT_NEAR(frequency(middle(out[0]), rate), c.want_hz, c.want_hz * 0.005);
        EXPECT_NEAR(20 * std::log10(rms(middle(out[0])) / rms(middle(in[0]))), 0.0, 1.0);
    }
}

TEST(PitchShift, TinyOrInvalidShiftsCopyAndHugeOnesClamp) {
    const Planar in{sine(440, 0.5, 4800, 48000)};
    EXPECT_EQ(pitch_shift(in, 0.00005f, 48000.0f), in);
    EXPECT_EQ(pitch_shift(in, NAN, 48000.0f), in);
    // +60 acts as +48: a ratio of 16, stretched twice by 4.
    EXPECT_EQ(pitch_shift(in, 60.0f, 48000.0f), pitch_shift(in, 48.0f, 48000.0f));
    // -48 semitones is a ratio of 1/16, below the 0.1 at which a single time_stretch clamps, just
    // as 16 is above its limit of 10.
    EXPECT_EQ(pitch_shift(in, -60.0f, 48000.0f), pitch_shift(in, -48.0f, 48000.0f));
    const Planar empty{{}, {}};
    EXPECT_EQ(pitch_shift(empty, 3.0f, 48000.0f), empty);
}

// Read position of output sample i, from the tape curves.
double ramp_position(bool speed_up, double x, double span, double offset) {
    // x is the progress through the output, 0 to 1. Slowing down starts at slope 1.5 and ends at
    // 0, passing 0.6875 of the span at the halfway point. Speeding up is the same curve turned
    // around, so it has covered 0.3125 there.
    const double d = 1.0 - x;
    return (speed_up ? 1.0 - (3 * d - d * d * d) / 2 : (3 * x - x * x * x) / 2) * span + offset;
}

TEST(SpeedRamp, ReadsTheInputAlongTheTapeCurve) {
    // A linear ramp reads back its own position (the kernel reproduces straight lines).
    std::vector<float> ramp(3000);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float>(i) / 3000.0f;
    struct Case {
        const char* name;
        bool speed_up, extend;
        std::size_t frames;
        double span, offset;
    };
    // In both modes the fast end runs at normal speed: 1.5 x 2000 / 3000 and 1.5 x 3000 / 4500 are
    // both 1. Fit keeps the length and so reads only 2000 of the 3000 frames, the first ones when
    // slowing down and the last ones, hence the offset of 1000, when speeding up. Extend reads
    // them all over 1.5 times the length.
    const Case cases[] = {
        {"slow down, fit", false, false, 3000, 2000, 0},
        {"speed up, fit", true, false, 3000, 2000, 1000},
        {"slow down, extend", false, true, 4500, 3000, 0},
        {"speed up, extend", true, true, 4500, 3000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Planar out = speed_ramp(Planar{ramp}, c.speed_up, c.extend, false);
        ASSERT_EQ(out.size(), 1u);
        ASSERT_EQ(out[0].size(), c.frames);
        for (std::size_t i = 0; i < c.frames; i += 50) {
            const double pos = ramp_position(c.speed_up, static_cast<double>(i) / c.frames, c.span, c.offset);
            if (pos < 40 || pos > 2960)
                continue; // within reach of the repeated end samples
            ASSERT_NEAR(out[0][i], pos / 3000.0, 1e-3) << "sample " << i;
        }
    }
}

TEST(SpeedRamp, FadesAndRaggedChannels) {
    const Planar in{std::vector<float>(3000, 0.5f), std::vector<float>(1500, 0.5f)};
    const Planar up = speed_ramp(in, true, false, true);
    ASSERT_EQ(up.size(), 2u);
    EXPECT_EQ(up[0].size(), 3000u);
    EXPECT_EQ(up[1].size(), 3000u); // every channel as long as the longest
    EXPECT_EQ(up[0][0], 0.0f);
    // Halfway through, the fade gain is 1 - 0.5 squared = 0.75, which takes the constant 0.5 to
    // 0.375.
    EXPECT_NEAR(up[0][1500], 0.5 * (1 - 0.25), 1e-3);
    // The shorter channel ended before the read position: its taps are skipped.
    EXPECT_NEAR(up[1][2999], 0.0f, 1e-3);

    const Planar down = speed_ramp(in, false, true, true);
    EXPECT_EQ(down[0].size(), 4500u);
    EXPECT_NEAR(down[0][2250], 0.5 * (1 - 0.25), 1e-3);
    // The fade has nearly closed: 1 - (4499 / 4500) squared is about 0.00044, so the sample is
    // near 0.0002.
    EXPECT_LT(std::fabs(down[0][4499]), 1e-3f);

    EXPECT_TRUE(speed_ramp(Planar{}, false, false, true).empty());
    // A channel without frames stays in the result as an empty channel, even with extend and fades
    // on.
    EXPECT_EQ(speed_ramp(Planar{{}}, false, true, true), Planar{{}});
}

} // namespace
} // namespace velmora::dsp::offline
