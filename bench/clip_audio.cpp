// Clip audio into the mix: a 5-minute stereo clip with a 10-second fade at
// each end and -3 dB of clip gain, added block by block (1024 frames) into
// track buffers; and a 5-minute 5.1 signal folded through the channel matrix
// into stereo. Beside each, sox doing the same work on the same samples as
// raw 32-bit floats (`gain -3 fade q 10 300 10`, and `remix` with the same
// gains), pinned to one core like ours (sox also reads its input file).
// Times are wall-clock; counter `frames_per_s`.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "velmora/mix/channel_map.h"
#include "velmora/mix/clip_render.h"
#include "velmora/model/session.h"

namespace {

using namespace velmora;

constexpr std::uint32_t kRate = 48000;
// 48000 × 300 gives 14,400,000 frames. This is not a multiple of kBlock: 14062 full blocks cover
// 14,399,488 frames, which leaves 512 for the last one.
constexpr std::size_t kFrames = std::size_t{kRate} * 300;
constexpr std::size_t kBlock = 1024;

// Builds one channel as a sine plus a little noise. The result depends only on the seed, so
// samples made in memory for our code equal those written to disk for sox. Seeds 0, 1 and 5 give
// 110, 220 and 660 Hz.
std::vector<float> signal(std::size_t seed) {
    std::vector<float> out(kFrames);
    std::uint32_t rng = static_cast<std::uint32_t>(seed) + 1;
    const double f = 110.0 * static_cast<double>(seed + 1);
    for (std::size_t i = 0; i < kFrames; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
        rng = rng * 1664525u + 1013904223u;
        // Dividing by 2^32 maps the noise to [0, 1), then it is centred and scaled to within
        // ±0.005, so a sample never exceeds about 0.405 in magnitude.
        out[i] = static_cast<float>(0.4 * std::sin(2 * M_PI * f * static_cast<double>(i) / kRate) +
                                    (static_cast<double>(rng) / 4294967296.0 - 0.5) * 0.01);
    }
    return out;
}

std::filesystem::path raw_file(std::size_t channels) {
    const auto dir = std::filesystem::temp_directory_path() / "velmora-bench-clip-audio";
    std::filesystem::create_directories(dir);
    const auto path = dir / ("in" + std::to_string(channels) + ".f32");
    // An existing file is reused by name alone, so delete it after changing signal() or kFrames.
    if (!std::filesystem::exists(path)) {
        std::vector<std::vector<float>> ch;
        for (std::size_t c = 0; c < channels; ++c)
            ch.push_back(signal(c));
        std::vector<float> interleaved(kFrames * channels);
        // Raw input has no header and holds whole frames in channel order: in stereo, frame 1 of
        // channel 0 lands at index 2.
        for (std::size_t i = 0; i < kFrames; ++i)
            for (std::size_t c = 0; c < channels; ++c)
                interleaved[i * channels + c] = ch[c][i];
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(interleaved.data()),
                  static_cast<std::streamsize>(interleaved.size() * sizeof(float)));
    }
    return path;
}

void run_sox(benchmark::State& state, std::size_t channels, const std::string& effects) {
    // The command is built before the timed loop, so generating the input file is not measured.
    // The literal 48000 has to agree with kRate.
    const std::string cmd = "taskset -c 0 sox -q -t f32 -r 48000 -c " + std::to_string(channels) + " " +
                            raw_file(channels).string() + " -t f32 /dev/null " + effects;
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("sox failed");
    // The value is frames per iteration; the library multiplies it by the iteration count and
    // divides by elapsed time.
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(kFrames), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ClipAudio(benchmark::State& state) {
    model::Session session;
    auto audio = std::make_shared<model::SourceAudio>();
    audio->channels = {signal(0), signal(1)};
    audio->sample_rate = kRate;
    // Key 1 is the same id that the clip's AudioContent names below.
    session.audio[1] = audio;
    model::Clip clip;
    clip.start = 0;
    clip.length = static_cast<model::Samples>(kFrames);
    clip.content = model::AudioContent{1, 0};
    clip.gain_db = -3.0f;
    // Fade lengths are in frames: 48000 × 10 = 480,000, matching the 10 seconds given to sox.
    clip.fade_in = {kRate * 10, model::FadeShape::EqualPower, 0.0f};
    clip.fade_out = {kRate * 10, model::FadeShape::EqualPower, 0.0f};
    std::vector<std::vector<float>> buffers(2, std::vector<float>(kBlock));
    for (auto _ : state) {
        for (std::size_t at = 0; at < kFrames; at += kBlock) {
            // Rendering adds into the buffers, so without this clear each block would pile onto
            // the previous one. The clearing is part of the measured time.
            for (auto& b : buffers)
                std::fill(b.begin(), b.end(), 0.0f);
            // The final call starts at 14,399,488 and still asks for 1024 frames, so its range
            // runs 512 past the clip's end.
            mix::add_clip_audio(session, clip, static_cast<model::Samples>(at), kBlock, buffers);
            benchmark::DoNotOptimize(buffers[0].data());
        }
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(kFrames), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SoxClipAudio(benchmark::State& state) {
    run_sox(state, 2, "gain -3 fade q 10 300 10");
}

void BM_MatrixFold51(benchmark::State& state) {
    // Seeds 0 to 5 reproduce the six channels that raw_file(6) writes.
    std::vector<std::vector<float>> source;
    for (std::size_t c = 0; c < 6; ++c)
        source.push_back(signal(c));
    const auto m = mix::ChannelMatrix::build(model::ChannelFormat::Kind::Surround51, 6,
                                             model::ChannelFormat::Kind::Stereo, 2, {});
    std::vector<std::vector<float>> out(2, std::vector<float>(kFrames));
    for (auto _ : state) {
        // One call folds the whole signal, unlike the block-by-block clip benchmark.
        m.mix_into(source, 6, 0, kFrames, out, 2, 1.0f);
        benchmark::DoNotOptimize(out[0].data());
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(kFrames), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_SoxRemix51(benchmark::State& state) {
    // sox counts channels from 1, so channel 4 reaches neither output. Each side sums to at most
    // about 0.405 × (1 + 2 × 0.7071) = 0.978, below full scale.
    run_sox(state, 6, "remix 1v1,3v0.70710677,5v0.70710677 2v1,3v0.70710677,6v0.70710677");
}

} // namespace

// Real time is needed because sox runs in a child process, whose work would not show in this
// process's CPU time.
BENCHMARK(BM_ClipAudio)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_SoxClipAudio)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_MatrixFold51)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_SoxRemix51)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
