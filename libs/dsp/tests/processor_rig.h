/*
 * Makes a processor by name, settles it at given parameters, feeds it generated signals in blocks
 * and reduces the output to a level. The helpers work on planar audio, one vector a channel, which
 * the processor overwrites. State carries over from one run to the next on the same rig, so
 * measurements that need a fresh start must reset the processor in between.
 */
#pragma once

// Runs a built-in over planar test signals and measures what comes out.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/dsp/catalogue.h"

namespace velmora::dsp::test {

using Audio = std::vector<std::vector<float>>;

inline std::vector<float> sine(double freq, double amplitude, std::size_t frames, double rate = 48000.0) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i)
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * freq * i / rate));
    return out;
}

// Deterministic white noise in [-amplitude, amplitude).
inline std::vector<float> noise(std::size_t frames, float amplitude = 1.0f, std::uint32_t seed = 1) {
    std::vector<float> out(frames);
    for (float& s : out) {
        // The unsigned product wraps at 2^32 by definition, so a seed gives the same noise on
        // every machine.
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly; scaled by 2^-23 they cover 0 up to just under 2,
        // and taking off 1 centres them.
        s = amplitude * (static_cast<float>(seed >> 8) * 0x1p-23f - 1.0f);
    }
    return out;
}

// Sums in double so that long signals lose little precision; an empty span gives 0 instead of
// dividing by zero.
inline double rms(std::span<const float> x) {
    double sum = 0.0;
    for (float s : x)
        sum += double(s) * s;
    return x.empty() ? 0.0 : std::sqrt(sum / x.size());
}

inline float peak(std::span<const float> x) {
    float p = 0.0f;
    for (float s : x)
        p = std::max(p, std::fabs(s));
    return p;
}

// Takes a ratio of amplitudes, not of powers: 2 gives 6.02 dB, and 0 gives minus infinity.
inline double db(double ratio) {
    return 20.0 * std::log10(ratio);
}

struct Rig {
    std::unique_ptr<Plugin> plugin;

    explicit Rig(std::string_view id, float rate = 48000.0f, std::size_t channels = 2,
                 std::initializer_list<std::pair<std::string_view, float>> params = {})
        : plugin(create_builtin(id)) {
        EXPECT_NE(plugin, nullptr) << id;
        plugin->prepare(rate, 1024, channels);
        for (auto [param, value] : params)
            EXPECT_TRUE(plugin->set_param(param, value)) << param;
        plugin->reset(); // start at the settings, not gliding towards them
    }

    Plugin* operator->() { return plugin.get(); }

    // Processes `audio` in place, in blocks of `block` frames.
    void run(Audio& audio, std::size_t block = 1024) {
        // The first channel sets the length, so the others must be at least as long. `block` must
        // not be 0, or the loop would never advance, and should stay within the 1024 frames given
        // to prepare.
        const std::size_t frames = audio.empty() ? 0 : audio.front().size();
        std::vector<std::span<float>> buffers(audio.size());
        for (std::size_t start = 0; start < frames; start += block) {
            // The last block may be short: 2500 frames run as 1024, 1024 and 452.
            const std::size_t n = std::min(block, frames - start);
            for (std::size_t c = 0; c < audio.size(); ++c)
                buffers[c] = std::span<float>(audio[c]).subspan(start, n);
            plugin->process(buffers, n);
        }
    }

    // One channel in, one channel out.
    std::vector<float> run_mono(std::vector<float> x, std::size_t block = 1024) {
        Audio audio{std::move(x)};
        run(audio, block);
        return std::move(audio.front());
    }
};

// Steady-state gain in dB of a mono processor for a sine at `freq`.
inline double gain_db_at(Rig& rig, double freq, double rate = 48000.0) {
    const auto n = static_cast<std::size_t>(rate / 2);
    auto in = sine(freq, 0.25, n, rate);
    auto out = rig.run_mono(in);
    // Only the second half is compared, a quarter of a second, once the start has died away.
    // `rate` must be the one the rig was built with, as it is not read back from it.
    const std::size_t settled = n / 2;
    return db(rms(std::span(out).subspan(settled)) / rms(std::span(in).subspan(settled)));
}

} // namespace velmora::dsp::test
