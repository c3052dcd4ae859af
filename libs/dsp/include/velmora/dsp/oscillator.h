#pragma once

// The band-limited oscillator of the built-in synthesizer and the signal
// generator: one phase, one noise generator and the pink-noise filter.

#include <array>
#include <cstdint>

namespace velmora::dsp {

// Codes outside this list run as a sine.
enum class OscillatorWave : std::uint8_t {
    Sine = 0,
    Square = 1,
    Sawtooth = 2,
    Triangle = 3,
    WhiteNoise = 4,
    PinkNoise = 5,
};

struct Oscillator {
    float phase = 0.0f;      // cycles, [0, 1)
    std::uint32_t noise = 0; // 32-bit xorshift state; 0 stays 0, so seed it
    std::array<float, 7> pink{};

    // One sample at `freq` cycles per sample (clamped into 0 ... 0.49), then
    // the phase advances. Square and sawtooth are band limited with a
    // polynomial step; the triangle is not. Noise lies in [-1, 1).
    float next_sample(OscillatorWave wave, float freq);

    // Phase 0 and quiet pink filter; the noise generator runs on.
    void restart() {
        phase = 0.0f;
        pink.fill(0.0f);
    }
};

} // namespace velmora::dsp
