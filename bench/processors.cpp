// Speed of every built-in processor the factory can make, as a multiple of
// real time: stereo, 48 kHz, blocks of 1024 frames. The counter "x_realtime"
// is seconds of audio processed per second of wall time.

#include <benchmark/benchmark.h>

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "velmora/dsp/catalogue.h"

namespace {

constexpr float kRate = 48000.0f;
constexpr std::size_t kChannels = 2;
constexpr std::size_t kBlock = 1024;

void run_processor(benchmark::State& state, const velmora::dsp::PluginInfo* info) {
    auto plugin = velmora::dsp::create_builtin(info->id);
    plugin->prepare(kRate, kBlock, kChannels);
    plugin->set_offline(true);
    // A program-like signal: two tones and a little noise at about -12 dBFS.
    std::vector<std::vector<float>> source(kChannels, std::vector<float>(kBlock * 16));
    std::uint32_t seed = 12345;
    for (std::size_t c = 0; c < kChannels; ++c) {
        for (std::size_t i = 0; i < source[c].size(); ++i) {
            seed = seed * 1664525u + 1013904223u;
            const float noise = static_cast<float>(seed >> 8) * 0x1p-24f - 0.5f;
            const float t = static_cast<float>(i) / kRate;
            source[c][i] = 0.15f * std::sin(6.2831853f * 220.0f * t + c) +
                           0.08f * std::sin(6.2831853f * 3300.0f * t) + 0.02f * noise;
        }
    }
    std::vector<std::vector<float>> work(kChannels, std::vector<float>(kBlock));
    std::vector<std::span<float>> buffers(work.begin(), work.end());
    std::size_t block = 0;
    for (auto _ : state) {
        const std::size_t offset = (block % 16) * kBlock;
        for (std::size_t c = 0; c < kChannels; ++c)
            std::copy_n(source[c].begin() + offset, kBlock, work[c].begin());
        if (info->instrument && block % 8 == 0) {
            plugin->note_on(0, static_cast<std::uint8_t>(48 + block % 24), 100);
            plugin->note_on(10, static_cast<std::uint8_t>(55 + block % 24), 90);
            plugin->note_off(512, static_cast<std::uint8_t>(48 + (block + 16) % 24));
        }
        plugin->process(buffers, kBlock);
        benchmark::DoNotOptimize(work[0].data());
        ++block;
    }
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBlock / kRate, benchmark::Counter::kIsRate);
}

// Registered at start-up, so processors added to the factory later are covered too.
const bool registered = [] {
    for (const velmora::dsp::PluginInfo& info : velmora::dsp::builtin_catalogue()) {
        if (!velmora::dsp::create_builtin(info.id))
            continue;
        benchmark::RegisterBenchmark(("builtin/" + info.id).c_str(), run_processor, &info)
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

} // namespace
