#pragma once

// Small pieces the modulation, harmonic, reverb, pitch and instrument
// processors share: smoothed-value set-up, stepped parameter reading, the DC
// blocker, the xorshift noise source and the LFO phase.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>

#include "velmora/dsp/builtin.h"
#include "velmora/model/arith.h"

namespace velmora::dsp::fx {

inline constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// A target only ever takes a finite value.
inline void retarget(Smoothed& s, float value) {
    if (std::isfinite(value))
        s.target = value;
}

// Input samples that are not finite are processed as silence.
inline float clean(float x) {
    return std::isfinite(x) ? x : 0.0f;
}

// The index a Choice or Toggle value selects: nearest whole number, halves
// away from zero; negative or not finite gives 0.
inline std::int64_t choice_index(float v) {
    const std::int64_t i = arith::round_i64(v);
    return i < 0 ? 0 : i;
}

// Time constant `seconds` at `rate` as a one-pole coefficient.
inline float coef_for(float seconds, float rate) {
    return one_pole_coef(seconds * rate);
}

// A tail or latency in samples; saturates, and NaN or negative gives 0.
inline std::uint64_t samples_of(double samples) {
    return sample_count(samples);
}

// First-order DC blocker: y = R y1 + (x - x1).
struct DcBlocker {
    float r = 0.0f;
    float x1 = 0.0f;
    float y1 = 0.0f;

    void setup(float cutoff_hz, float rate) {
        r = std::exp(-kTwoPi * cutoff_hz / rate);
        clear();
    }
    void clear() { x1 = y1 = 0.0f; }
    float tick(float x) {
        const float y = r * y1 + (x - x1);
        x1 = x;
        y1 = flush(y);
        return y;
    }
};

// 32-bit xorshift (13, 17, 5); a zero state stays zero.
inline std::uint32_t xorshift(std::uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// One xorshift step mapped to a uniform value in [-1, 1).
inline float white(std::uint32_t& s) {
    return static_cast<float>(xorshift(s) >> 8) * 0x1p-23f - 1.0f;
}

// LFO increment in cycles per sample: 0 ... 0.5, 0 when not finite.
inline float lfo_increment(float hz, float rate) {
    const float inc = hz / rate;
    return std::isfinite(inc) ? std::clamp(inc, 0.0f, 0.5f) : 0.0f;
}

inline float advance_phase(float phase, float inc) {
    phase += inc;
    return phase >= 1.0f ? phase - 1.0f : phase;
}

// LFO value of `channel`: odd channels run `offset` cycles ahead.
inline float lfo_value(float phase, std::size_t channel, float offset) {
    float p = phase + ((channel & 1) != 0 ? offset : 0.0f);
    if (p >= 1.0f)
        p -= 1.0f;
    return std::sin(kTwoPi * p);
}

} // namespace velmora::dsp::fx
