/*
 * Checks the biquad filter in two halves: the designed coefficients, by comparing designs and
 * evaluating their frequency response, and the running filter, by feeding it samples. Limits on
 * the inputs are tested by designing once with an out-of-range value and once with the limit
 * itself, then expecting the same coefficients.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

#include "velmora/dsp/biquad.h"

namespace velmora::dsp {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Magnitude of the designed response at `freq`, from the coefficients.
double response_db(const BiquadCoefficients& c, double freq, double rate) {
    // The response at a frequency is the transfer function on the unit circle, at the angle 2 pi
    // freq / rate. Double precision keeps this helper's own rounding out of the result.
    const std::complex<double> z = std::polar(1.0, 2.0 * std::numbers::pi * freq / rate);
    const std::complex<double> zi = 1.0 / z;
    auto num = double(c.b0) + double(c.b1) * zi + double(c.b2) * zi * zi;
    // The leading 1 assumes coefficients already divided by a0.
    auto den = 1.0 + double(c.a1) * zi + double(c.a2) * zi * zi;
    return 20.0 * std::log10(std::abs(num / den));
}

// Allows a few units in the last place, for pairs whose inputs may differ by rounding after
// clamping.
void expect_close(const BiquadCoefficients& a, const BiquadCoefficients& b) {
    EXPECT_FLOAT_EQ(a.b0, b.b0);
    EXPECT_FLOAT_EQ(a.b1, b.b1);
    EXPECT_FLOAT_EQ(a.b2, b.b2);
    EXPECT_FLOAT_EQ(a.a1, b.a1);
    EXPECT_FLOAT_EQ(a.a2, b.a2);
}

TEST(BiquadDesign, ClampsItsInputs) {
    // A flat peak has numerator equal to denominator: the identity response.
    auto flat = Biquad::design(BiquadKind::Peak, 1000, 1, 0, 48000);
    EXPECT_EQ(flat.b0, 1.0f);
    EXPECT_EQ(flat.b1, flat.a1);
    EXPECT_EQ(flat.b2, flat.a2);
    // 30 kHz at 48 kHz designs at 0.49 x rate.
    EXPECT_EQ(Biquad::design(BiquadKind::LowPass, 30000, 1, 0, 48000),
              Biquad::design(BiquadKind::LowPass, 23520, 1, 0, 48000));
    expect_close(Biquad::design(BiquadKind::BandPass, 500, 0, 0, 48000),
                 Biquad::design(BiquadKind::BandPass, 500, 0.025f, 0, 48000));
    expect_close(Biquad::design(BiquadKind::LowPass, 500, kNaN, 0, 48000),
                 Biquad::design(BiquadKind::LowPass, 500, 0.70710678f, 0, 48000));
    // A NaN frequency falls back to 1000 Hz and a NaN rate to 48000 Hz.
    EXPECT_EQ(Biquad::design(BiquadKind::LowPass, kNaN, 1, 0, kNaN),
              Biquad::design(BiquadKind::LowPass, 1000, 1, 0, 48000));
    EXPECT_EQ(Biquad::design(BiquadKind::Peak, 1000, 1, 100, 48000),
              Biquad::design(BiquadKind::Peak, 1000, 1, 48, 48000));
}

TEST(BiquadDesign, ResponsesOfEachKind) {
    const double r = 48000;
    // `freq`, `q` and `gain` go into the design; `at` is where the response is measured. -3.0103
    // dB is half power, 10 log10(0.5).
    struct Case {
        BiquadKind kind;
        float freq, q, gain;
        double at;
        double expect_db;
    } cases[] = {
        {BiquadKind::LowPass, 1000, 0.70710678f, 0, 1000, -3.0103},
        {BiquadKind::LowPass, 1000, 0.70710678f, 0, 20, 0.0},
        {BiquadKind::HighPass, 1000, 0.70710678f, 0, 1000, -3.0103},
        {BiquadKind::HighPass, 1000, 0.70710678f, 0, 20000, 0.0},
        {BiquadKind::BandPass, 2000, 2, 0, 2000, 0.0},
        {BiquadKind::Peak, 1000, 1, 12, 1000, 12.0},
        {BiquadKind::Peak, 1000, 1, -9, 1000, -9.0},
        {BiquadKind::LowShelf, 200, 0.707f, 6, 10, 6.0},
        {BiquadKind::HighShelf, 5000, 0.707f, -6, 20000, -6.0},
        {BiquadKind::AllPass, 1000, 1, 0, 3000, 0.0},
        {BiquadKind::FirstOrderLowPass, 1000, 1, 0, 1000, -3.0103},
        {BiquadKind::FirstOrderHighPass, 1000, 1, 0, 1000, -3.0103},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        auto coef = Biquad::design(c.kind, c.freq, c.q, c.gain, r);
        // The tolerance leaves room for points such as the shelf at 10 Hz, which only approach
        // their final level.
        EXPECT_NEAR(response_db(coef, c.at, r), c.expect_db, 0.05);
    }
    // Kept out of the table because an ideal notch is minus infinity dB at its centre, so only an
    // upper bound makes sense.
    EXPECT_LT(response_db(Biquad::design(BiquadKind::Notch, 1000, 1, 0, r), 1000, r), -60.0);
}

TEST(BiquadTick, RunsTheDesignAndSurvivesBadInput) {
    Biquad bq;
    bq.set(Biquad::design(BiquadKind::LowPass, 100, 0.707f, 0, 48000));
    float y = 0;
    // One second is 100 periods of the cutoff, ample for the step response to settle.
    for (int i = 0; i < 48000; ++i)
        y = bq.tick(1.0f);
    EXPECT_NEAR(y, 1.0f, 1e-3f); // unity at DC, less single-precision rounding

    // The bad sample must clear the state as well, or it would keep circulating through the
    // feedback.
    y = bq.tick(std::numeric_limits<float>::infinity());
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(bq.z1, 0.0f);
    EXPECT_EQ(bq.z2, 0.0f);

    // A decaying tail reaches exact zero instead of lingering in denormals.
    bq.tick(1.0f);
    // About four seconds, far longer than the tail needs to fall below the smallest float.
    for (int i = 0; i < 200000; ++i)
        y = bq.tick(0.0f);
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(bq.z1, 0.0f);
}

} // namespace
} // namespace velmora::dsp
