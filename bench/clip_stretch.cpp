// Stretching a clip's audio with the pitch kept: one minute of stereo audio
// stretched by 1.5 into a new source, the work behind elastic renders and
// removing a rate change. Beside it, the rubberband command-line tool doing
// the same stretch of the same samples (read from a WAV file and written to
// one), pinned to one core like ours. Counter `x_realtime`: seconds of audio
// stretched per second of wall-clock time.

#include <benchmark/benchmark.h>

#include <velmora/engine/clip_ops.h>
#include <velmora/model/session.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace velmora;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kSeconds = 60;
// 2880000 frames per channel.
constexpr std::size_t kFrames = std::size_t{kRate} * kSeconds;
constexpr double kRatio = 1.5;

// A chord with a slow tremolo and a little noise, different in each channel.
std::vector<float> signal(std::size_t channel) {
    std::vector<float> out(kFrames);
    // Each channel starts its noise from a different seed, 7 or 8, and both give the same samples
    // in each run.
    std::uint32_t rng = static_cast<std::uint32_t>(channel) + 7;
    for (std::size_t i = 0; i < kFrames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        // Unsigned arithmetic wraps at 2^32, so dividing by 4294967296 below gives a value from 0
        // up to but not including 1.
        rng = rng * 1664525u + 1013904223u;
        const double chord = std::sin(2 * M_PI * 220.0 * t) + 0.5 * std::sin(2 * M_PI * 277.2 * t) +
                             0.3 * std::sin(2 * M_PI * (330.0 + 3.0 * static_cast<double>(channel)) * t);
        // The chord reaches at most 1.8 and the tremolo runs from 0.6 to 1.0, so the sum stays
        // below 0.2 * 1.8 + 0.005 = 0.365, well short of full scale.
        out[i] = static_cast<float>(0.2 * chord * (0.8 + 0.2 * std::sin(2 * M_PI * 2.0 * t)) +
                                    (static_cast<double>(rng) / 4294967296.0 - 0.5) * 0.01);
    }
    return out;
}

const std::vector<std::vector<float>>& stereo() {
    // Built on the first call and kept, so both stretches work from the same samples.
    static const std::vector<std::vector<float>> channels = {signal(0), signal(1)};
    return channels;
}

std::filesystem::path wav_file() {
    const auto dir = std::filesystem::temp_directory_path() / "velmora-bench-clip-stretch";
    std::filesystem::create_directories(dir);
    const auto path = dir / "in.wav";
    // A file already at this path is reused as it is. After a change to the signal, rate or
    // length, remove it so that it is written again.
    if (std::filesystem::exists(path))
        return path;
    std::ofstream f(path, std::ios::binary);
    // These write the host's own byte order, while WAV fields are little-endian, so the code
    // relies on a little-endian machine.
    auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<std::uint32_t>(kFrames * 2 * 2);
    f.write("RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the 44-byte header, hence 36 plus the 11520000
    // bytes of samples.
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    // The format chunk holds 16 bytes: PCM (1), 2 channels, the sample rate, bytes per second,
    // bytes per frame (2 channels * 2 bytes = 4) and bits per sample.
    u32(16);
    u16(1);
    u16(2);
    u32(kRate);
    u32(kRate * 4);
    u16(4);
    u16(16);
    f.write("data", 4);
    u32(bytes);
    // The file wants both channels of a frame side by side, so the channel loop is the inner one.
    // Clamping before scaling keeps the rounded value within 16 bits.
    for (std::size_t i = 0; i < kFrames; ++i)
        for (const auto& ch : stereo())
            u16(static_cast<std::uint16_t>(
                static_cast<std::int16_t>(std::lround(std::clamp(ch[i], -1.0f, 1.0f) * 32767.0f))));
    return path;
}

void BM_ClipStretch(benchmark::State& state) {
    model::Session session;
    session.sample_rate = kRate;
    auto audio = std::make_shared<model::SourceAudio>();
    audio->channels = stereo();
    audio->sample_rate = kRate;
    // The id 1 ties three things together: this audio entry, the source below and the clip's
    // content. Change them as one.
    session.audio[1] = audio;
    model::Source source;
    source.id = 1;
    source.name = "chord";
    source.channels = 2;
    source.frames = kFrames;
    session.sources.push_back(source);
    // Starts above the ids 1 and 2 already given out here.
    session.next_id = 10;
    model::Clip clip;
    clip.id = 2;
    clip.name = "chord";
    clip.length = static_cast<model::Samples>(kFrames);
    clip.content = model::AudioContent{1, 0};
    // 2880000 * 1.5 = 4320000 samples.
    const auto target = static_cast<model::Samples>(std::llround(static_cast<double>(kFrames) * kRatio));
    for (auto _ : state) {
        // Each pass stretches in its own copy of the session, so sources made by earlier passes do
        // not pile up. The copy is inside the timed loop.
        model::Session copy = session;
        auto made = engine::clip_ops::stretch_clip(copy, "bench", clip, target);
        // Both the result and the value it holds are tested.
        if (!made || !*made)
            state.SkipWithError("the stretch failed");
        benchmark::DoNotOptimize(copy.audio.size());
    }
    // The counter is 60 seconds of audio per iteration over the time taken: an iteration of 2 s
    // reads as 30.
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(kSeconds), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_RubberbandStretch(benchmark::State& state) {
    // The shell's exit status tells whether the tool is on the path; without it the benchmark is
    // reported as skipped with a message, not timed.
    if (std::system("command -v rubberband >/dev/null 2>&1") != 0) {
        state.SkipWithError("rubberband is not installed");
        return;
    }
    const auto in = wav_file();
    const auto out = in.parent_path() / "out.wav";
    const std::string cmd = "taskset -c 0 rubberband -q -t " + std::to_string(kRatio) + " " + in.string() +
                            " " + out.string() + " >/dev/null 2>&1";
    // Each pass starts a shell and a new process, so start-up and reading and writing the files
    // count in the time.
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("rubberband failed");
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(kSeconds), benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

// Real time is needed for the tool below: its work runs in a child process, which this process's
// CPU time would not show. Both use it so that the two figures compare.
BENCHMARK(BM_ClipStretch)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_RubberbandStretch)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
