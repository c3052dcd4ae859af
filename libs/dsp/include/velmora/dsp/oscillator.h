#pragma once

// The band-limited oscillator of the built-in synthesizer and the signal
// generator: one phase, one noise generator and the pink-noise filter.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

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

namespace oscillator_detail {

// Polynomial correction of a unit step at phase 0, spread over one sample
// period `dt` on either side.
inline float blep(float t, float dt) {
    if (dt <= 0.0f)
        return 0.0f;
    if (t < dt) {
        const float u = t / dt;
        return 2.0f * u - u * u - 1.0f;
    }
    if (t > 1.0f - dt) {
        const float u = (t - 1.0f) / dt;
        return u * u + 2.0f * u + 1.0f;
    }
    return 0.0f;
}

inline float white(std::uint32_t& x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return static_cast<float>(x >> 8) * 0x1p-23f - 1.0f;
}

} // namespace oscillator_detail

// Here, so that the synthesizers' voice loops take it in line.
inline float Oscillator::next_sample(OscillatorWave wave, float freq) {
    const float dt = std::isfinite(freq) ? std::clamp(freq, 0.0f, 0.49f) : 0.0f;
    const float p = phase;
    float out = 0.0f;
    switch (wave) {
    case OscillatorWave::Square: {
        float q = p + 0.5f;
        if (q >= 1.0f)
            q -= 1.0f;
        out = (p < 0.5f ? 1.0f : -1.0f) + oscillator_detail::blep(p, dt) - oscillator_detail::blep(q, dt);
        break;
    }
    case OscillatorWave::Sawtooth:
        out = 2.0f * p - 1.0f - oscillator_detail::blep(p, dt);
        break;
    case OscillatorWave::Triangle: {
        float r = p + 0.25f;
        if (r >= 1.0f)
            r -= 1.0f;
        out = 1.0f - 4.0f * std::fabs(r - 0.5f);
        break;
    }
    case OscillatorWave::WhiteNoise:
        out = oscillator_detail::white(noise);
        break;
    case OscillatorWave::PinkNoise: {
        const float w = oscillator_detail::white(noise);
        auto& b = pink;
        b[0] = 0.99886f * b[0] + 0.0555179f * w;
        b[1] = 0.99332f * b[1] + 0.0750759f * w;
        b[2] = 0.969f * b[2] + 0.153852f * w;
        b[3] = 0.8665f * b[3] + 0.3104856f * w;
        b[4] = 0.55f * b[4] + 0.5329522f * w;
        b[5] = -0.7616f * b[5] - 0.016898f * w;
        const float sum = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + 0.5362f * w;
        out = std::clamp(sum * 0.11f, -1.0f, 1.0f);
        b[6] = 0.115926f * w;
        break;
    }
    case OscillatorWave::Sine:
    default:
        out = std::sin(2.0f * std::numbers::pi_v<float> * p);
        break;
    }
    float next = p + dt;
    if (next >= 1.0f)
        next -= 1.0f;
    phase = next;
    return out;
}

} // namespace velmora::dsp
