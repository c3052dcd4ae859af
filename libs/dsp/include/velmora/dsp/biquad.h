#pragma once

// The second-order filter section shared by the equalisers, dynamics,
// reverbs, harmonic effects and the drum synthesizer.

#include <cstdint>

namespace velmora::dsp {

enum class BiquadKind : std::uint8_t {
    LowPass = 0,
    HighPass = 1,
    BandPass = 2, // constant 0 dB peak gain
    Notch = 3,
    Peak = 4,
    LowShelf = 5,
    HighShelf = 6,
    AllPass = 7,
    FirstOrderLowPass = 8,
    FirstOrderHighPass = 9,
};

// Coefficients already divided by a0.
struct BiquadCoefficients {
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;

    bool operator==(const BiquadCoefficients&) const = default;
};

// Coefficients and state together, so a redesign keeps the state.
struct Biquad {
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float z1 = 0.0f;
    float z2 = 0.0f;

    // Designed in double precision, stored in single. Frequency is clamped
    // into [1, 0.49 x rate], Q into [0.025, 100], gain into [-48, 48] dB; a
    // design that does not come out finite is the identity section.
    static BiquadCoefficients design(BiquadKind kind, float freq, float q, float gain_db, float rate);

    void set(const BiquadCoefficients& c) {
        b0 = c.b0;
        b1 = c.b1;
        b2 = c.b2;
        a1 = c.a1;
        a2 = c.a2;
    }
    BiquadCoefficients coefficients() const { return {b0, b1, b2, a1, a2}; }
    void clear() { z1 = z2 = 0.0f; }

    // Transposed direct form II. States below 1e-25 are flushed to zero so a
    // decaying tail never turns denormal; a non-finite output clears the
    // section and gives 0.
    float tick(float x);
};

} // namespace velmora::dsp
