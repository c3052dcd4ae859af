// Cost of the three built-in instruments per sounding voice: 1024-frame
// stereo blocks at 48 kHz with a fixed number of voices kept sounding. The
// "voice_frame" counter is the time one voice takes for one output frame.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <span>
#include <vector>

#include "velmora/dsp/catalogue.h"

namespace {

using velmora::dsp::Plugin;

constexpr std::size_t kBlock = 1024;
constexpr float kRate = 48000.0f;

class SineSample final : public velmora::dsp::SampleSource {
public:
    SineSample() : data_(static_cast<std::size_t>(kRate) * 10) {
        for (std::size_t i = 0; i < data_.size(); ++i)
            data_[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 220.0 * i / kRate));
    }
    float sample_rate() const override { return kRate; }
    std::size_t channel_count() const override { return 1; }
    std::optional<std::span<const float>> channel(std::size_t index) const override {
        if (index != 0)
            return std::nullopt;
        return std::span<const float>(data_);
    }
    std::size_t frames() const override { return data_.size(); }

private:
    std::vector<float> data_;
};

// Starts `voices` notes that keep sounding for a while.
void start_voices(Plugin& plugin, std::string_view id, int voices) {
    plugin.reset();
    for (int k = 0; k < voices; ++k) {
        if (id == "drum_synth")
            plugin.note_on(0, 49, 127); // crash: the costliest drum
        else
            plugin.note_on(0, static_cast<std::uint8_t>(30 + 3 * k), 100);
    }
}

void run_instrument(benchmark::State& state, std::string_view id) {
    const int voices = static_cast<int>(state.range(0));
    auto plugin = velmora::dsp::create_builtin(id);
    plugin->prepare(kRate, kBlock, 2);
    if (id == "sampler") {
        plugin->set_sample(std::make_shared<SineSample>());
        plugin->set_param("loop_mode", 1);
    }
    if (id == "drum_synth")
        plugin->set_param("cymbal_decay", 6000);
    std::vector<float> left(kBlock), right(kBlock);
    const std::span<float> buffers[] = {left, right};
    std::size_t blocks = 0;
    for (auto _ : state) {
        // Re-strike well before any voice could die away (64 blocks = 1.4 s).
        if (blocks++ % 64 == 0)
            start_voices(*plugin, id, voices);
        plugin->process(buffers, kBlock);
        benchmark::DoNotOptimize(left.data());
    }
    state.counters["voices"] = voices;
    state.counters["voice_frame"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBlock * voices,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_x"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kBlock / kRate, benchmark::Counter::kIsRate);
}

void BM_SubtractiveSynth(benchmark::State& state) {
    run_instrument(state, "subtractive_synth");
}
void BM_DrumSynth(benchmark::State& state) {
    run_instrument(state, "drum_synth");
}
void BM_Sampler(benchmark::State& state) {
    run_instrument(state, "sampler");
}

BENCHMARK(BM_SubtractiveSynth)->Arg(1)->Arg(4)->Arg(16);
BENCHMARK(BM_DrumSynth)->Arg(1)->Arg(8)->Arg(24);
BENCHMARK(BM_Sampler)->Arg(1)->Arg(8)->Arg(32);

} // namespace
