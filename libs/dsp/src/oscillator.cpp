/*
 * Produces one sample per call of a periodic wave or of noise. Each call reads the stored phase,
 * shapes the output from it, then advances the phase by the frequency in cycles per sample, also
 * while noise plays.
 */
#include "velmora/dsp/oscillator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora::dsp {

namespace {

// Polynomial correction of a unit step at phase 0, spread over one sample
// period `dt` on either side.
float blep(float t, float dt) {
    if (dt <= 0.0f)
        return 0.0f;
    // The residual runs from 0 up to 1 before the wrap and from -1 back to 0 after it, so adding
    // it to a rise from -1 to 1 meets at 0.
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

// A zero state would stay zero and give a constant -1; other states yield values in [-1, 1).
float white(std::uint32_t& x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return static_cast<float>(x >> 8) * 0x1p-23f - 1.0f;
}

} // namespace

float Oscillator::next_sample(OscillatorWave wave, float freq) {
    // Below half a cycle per sample, the two correction ranges cannot overlap and one subtraction
    // wraps the phase.
    const float dt = std::isfinite(freq) ? std::clamp(freq, 0.0f, 0.49f) : 0.0f;
    const float p = phase;
    float out = 0.0f;
    switch (wave) {
    case OscillatorWave::Square: {
        float q = p + 0.5f;
        if (q >= 1.0f)
            q -= 1.0f;
        out = (p < 0.5f ? 1.0f : -1.0f) + blep(p, dt) - blep(q, dt);
        break;
    }
    case OscillatorWave::Sawtooth:
        out = 2.0f * p - 1.0f - blep(p, dt);
        break;
    case OscillatorWave::Triangle: {
        float r = p + 0.25f;
        if (r >= 1.0f)
            r -= 1.0f;
        // The quarter-turn shift starts the wave at 0, rising to 1 at phase 0.25.
        out = 1.0f - 4.0f * std::fabs(r - 0.5f);
        break;
    }
    case OscillatorWave::WhiteNoise:
        out = white(noise);
        break;
    case OscillatorWave::PinkNoise: {
        const float w = white(noise);
        auto& b = pink;
        b[0] = 0.99886f * b[0] + 0.0555179f * w;
        b[1] = 0.99332f * b[1] + 0.0750759f * w;
        b[2] = 0.969f * b[2] + 0.153852f * w;
        b[3] = 0.8665f * b[3] + 0.3104856f * w;
        b[4] = 0.55f * b[4] + 0.5329522f * w;
        b[5] = -0.7616f * b[5] - 0.016898f * w;
        const float sum = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + 0.5362f * w;
        out = std::clamp(sum * 0.11f, -1.0f, 1.0f);
        // Stored after the sum, so this term acts one sample late.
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
