// Decoding 10 minutes of stereo 44.1 kHz audio, FLAC and MP3, to planar
// floats through our path (checks, FFmpeg from memory, our conversion). The
// file is read into memory once; its reading is not timed. Counter: decoded
// frames. The comparisons with other programs and libraries are in cli_peers
// (whole programs) and codec_peers (libraries in-process).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "velmora/audio_io/decode.h"

namespace {

using namespace velmora::audio_io;

const std::filesystem::path& work_dir() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / "velmora-bench-audio-read";
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

// Made once by ffmpeg from a signal with some music-like motion and noise.
std::filesystem::path make(const std::string& name, const std::string& codec) {
    const auto path = work_dir() / name;
    if (!std::filesystem::exists(path)) {
        const std::string cmd = "ffmpeg -v error -y -f lavfi -i "
                                "'aevalsrc=0.4*sin(220*2*PI*t)*sin(0.3*t)+0.05*(random(0)-0.5)|"
                                "0.3*sin(330*2*PI*t+sin(2*t))+0.05*(random(1)-0.5):s=44100:d=600' " +
                                codec + " '" + path.string() + "'";
        if (std::system(cmd.c_str()) != 0)
            std::abort();
    }
    return path;
}

std::vector<std::uint8_t> bytes_of(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void ours(benchmark::State& state, const std::filesystem::path& path) {
    const auto bytes = bytes_of(path);
    std::uint64_t frames = 0;
    for (auto _ : state) {
        auto audio = decode(bytes);
        if (!audio.ok()) {
            state.SkipWithError(audio.error().message().c_str());
            return;
        }
        frames = audio->frames();
        benchmark::DoNotOptimize(audio->channels.data());
    }
    state.counters["frames"] = static_cast<double>(frames);
}

void BM_ours_flac(benchmark::State& s) {
    ours(s, make("ten.flac", "-c:a flac -sample_fmt s16"));
}
void BM_ours_mp3(benchmark::State& s) {
    ours(s, make("ten.mp3", "-c:a libmp3lame -b:a 192k"));
}

BENCHMARK(BM_ours_flac)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ours_mp3)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
