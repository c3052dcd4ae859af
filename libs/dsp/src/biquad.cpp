/*
 * Designs filter coefficients for one section and runs it a sample at a time. design() limits its
 * inputs, computes in double precision and returns coefficients already divided by a0, which is
 * why tick() has no division. tick() carries the filter's memory in z1 and z2, so samples must be
 * passed in order.
 */
#include "velmora/dsp/biquad.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "velmora/dsp/builtin.h"

namespace velmora::dsp {

BiquadCoefficients Biquad::design(BiquadKind kind, float freq, float q, float gain_db, float rate) {
    const double r = clamp_rate(rate);
    // The upper limit keeps w0 below pi, where the tangent used for the first-order kinds would
    // blow up.
    const double f = std::isfinite(freq) ? std::clamp(static_cast<double>(freq), 1.0, 0.49 * r) : 1000.0;
    const double w0 = 2.0 * std::numbers::pi * f / r;

    if (kind == BiquadKind::FirstOrderLowPass || kind == BiquadKind::FirstOrderHighPass) {
        // At a quarter of the sample rate k is 1, so the low-pass becomes b0 = b1 = 0.5 with a1 =
        // 0. The divisor k + 1 gives unity gain in the pass band.
        const double k = std::tan(w0 / 2.0);
        const double l = 1.0 / (k + 1.0);
        double b0, b1;
        if (kind == BiquadKind::FirstOrderLowPass) {
            b0 = b1 = k * l;
        } else {
            b0 = l;
            b1 = -l;
        }
        BiquadCoefficients c{static_cast<float>(b0), static_cast<float>(b1), 0.0f,
                             static_cast<float>((k - 1.0) * l), 0.0f};
        if (!std::isfinite(c.b0) || !std::isfinite(c.b1) || !std::isfinite(c.a1))
            return {};
        return c;
    }

    // A non-finite q falls back to the square root of 2 here, a Q of about 0.707.
    const double two_q =
        std::isfinite(q) ? 2.0 * std::clamp(static_cast<double>(q), 0.025, 100.0) : 1.4142135623730951;
    const double alpha = std::sin(w0) / two_q;
    const double g = std::isfinite(gain_db) ? std::clamp(static_cast<double>(gain_db), -48.0, 48.0) : 0.0;
    // The square root of the linear gain: +12 dB gives about 1.995. Peak and shelf reach its
    // square, about 3.98, and at 0 dB their numerator equals their denominator.
    const double a = std::pow(10.0, g / 40.0);
    const double cs = std::cos(w0);
    const double sa = 2.0 * std::sqrt(a) * alpha;

    double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
    switch (kind) {
    case BiquadKind::LowPass:
        b0 = (1 - cs) / 2, b1 = 1 - cs, b2 = (1 - cs) / 2;
        a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
        break;
    case BiquadKind::HighPass:
        b0 = (1 + cs) / 2, b1 = -(1 + cs), b2 = (1 + cs) / 2;
        a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
        break;
    case BiquadKind::BandPass:
        b0 = alpha, b1 = 0, b2 = -alpha;
        a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
        break;
    case BiquadKind::Notch:
        b0 = 1, b1 = -2 * cs, b2 = 1;
        a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
        break;
    case BiquadKind::Peak:
        b0 = 1 + alpha * a, b1 = -2 * cs, b2 = 1 - alpha * a;
        a0 = 1 + alpha / a, a1 = -2 * cs, a2 = 1 - alpha / a;
        break;
    case BiquadKind::LowShelf:
        b0 = a * ((a + 1) - (a - 1) * cs + sa);
        b1 = 2 * a * ((a - 1) - (a + 1) * cs);
        b2 = a * ((a + 1) - (a - 1) * cs - sa);
        a0 = (a + 1) + (a - 1) * cs + sa;
        a1 = -2 * ((a - 1) + (a + 1) * cs);
        a2 = (a + 1) + (a - 1) * cs - sa;
        break;
    case BiquadKind::HighShelf:
        b0 = a * ((a + 1) + (a - 1) * cs + sa);
        b1 = -2 * a * ((a - 1) + (a + 1) * cs);
        b2 = a * ((a + 1) + (a - 1) * cs - sa);
        a0 = (a + 1) - (a - 1) * cs + sa;
        a1 = 2 * ((a - 1) - (a + 1) * cs);
        a2 = (a + 1) - (a - 1) * cs - sa;
        break;
    case BiquadKind::AllPass:
        // The numerator is the denominator in reverse order, so only the phase changes.
        b0 = 1 - alpha, b1 = -2 * cs, b2 = 1 + alpha;
        a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
        break;
    default:
        return {};
    }
    BiquadCoefficients c{static_cast<float>(b0 / a0), static_cast<float>(b1 / a0),
                         static_cast<float>(b2 / a0), static_cast<float>(a1 / a0),
                         static_cast<float>(a2 / a0)};
    if (!std::isfinite(c.b0) || !std::isfinite(c.b1) || !std::isfinite(c.b2) || !std::isfinite(c.a1) ||
        !std::isfinite(c.a2))
        return {};
    return c;
}

float Biquad::tick(float x) {
    // Transposed direct form II: y needs the old z1, and z1 the old z2, so these three lines
    // cannot be reordered.
    const float y = b0 * x + z1;
    z1 = flush(b1 * x - a1 * y + z2);
    z2 = flush(b2 * x - a2 * y);
    // Clearing the state stops one bad sample from circulating in the feedback for good.
    if (!std::isfinite(y)) {
        z1 = z2 = 0.0f;
        return 0.0f;
    }
    return y;
}

} // namespace velmora::dsp
