#pragma once

// Signal fixtures and measurements for the processor tests: planar buffers,
// sines, impulses, running a plug-in block by block, and the level of one
// frequency in a stretch of signal.

#include <cmath>
#include <cstddef>
#include <memory>
#include <numbers>
#include <span>
#include <string_view>
#include <vector>

#include "velmora/dsp/catalogue.h"
#include "velmora/dsp/plugin.h"

namespace velmora::dsp::fxtest {

using Planar = std::vector<std::vector<float>>;

inline Planar silence(std::size_t channels, std::size_t frames) {
    return Planar(channels, std::vector<float>(frames, 0.0f));
}

inline std::vector<float> sine(double hz, double rate, std::size_t frames, float amplitude = 1.0f) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / rate));
    return out;
}

// Runs `audio` through the plug-in in place, in blocks of `block` frames.
inline void run(Plugin& plugin, Planar& audio, std::size_t block = 512) {
    const std::size_t frames = audio.empty() ? 0 : audio[0].size();
    for (std::size_t start = 0; start < frames; start += block) {
        const std::size_t n = std::min(block, frames - start);
        std::vector<std::span<float>> views;
        for (auto& ch : audio)
            views.emplace_back(ch.data() + start, n);
        plugin.process(views, n);
    }
}

inline std::unique_ptr<Plugin> make(std::string_view id, float rate = 48000.0f, std::size_t channels = 2) {
    auto plugin = create_builtin(id);
    if (plugin)
        plugin->prepare(rate, 1024, channels);
    return plugin;
}

// Amplitude of the `hz` component of `x` (a sine of amplitude A gives about A
// when the stretch holds whole cycles).
inline double tone_level(std::span<const float> x, double hz, double rate) {
    double re = 0.0, im = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double w = 2.0 * std::numbers::pi * hz * i / rate;
        re += x[i] * std::cos(w);
        im += x[i] * std::sin(w);
    }
    return 2.0 * std::hypot(re, im) / static_cast<double>(x.size());
}

inline double rms(std::span<const float> x) {
    double sum = 0.0;
    for (float v : x)
        sum += static_cast<double>(v) * v;
    return x.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(x.size()));
}

inline double mean(std::span<const float> x) {
    double sum = 0.0;
    for (float v : x)
        sum += v;
    return x.empty() ? 0.0 : sum / static_cast<double>(x.size());
}

} // namespace velmora::dsp::fxtest
