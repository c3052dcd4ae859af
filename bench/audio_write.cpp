// Writing 10 minutes of stereo 48 kHz audio to files through our 24-bit WAV
// and FLAC stream writers. Counter: output size in bytes. The comparisons with
// other programs and libraries are in cli_peers (whole programs) and
// codec_peers (libraries in-process).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>

#include "median.h"
#include "velmora/audio_io/pcm.h"
#include "velmora/audio_io/stream.h"
#include "velmora/audio_io/write.h"

namespace {

using namespace velmora::audio_io;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kFrames = std::size_t{kRate} * 600;
constexpr std::size_t kBlock = 1024; // the renderer's block

// The output written in place, as the peer tools write theirs, so that the
// figures compare the encoders and not a flush to disk.
AudioSink open_sink(const std::filesystem::path& out) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        std::abort();
    return AudioSink::adopt_fd(fd);
}

const std::filesystem::path& work_dir() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / "velmora-bench-audio-write";
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

// Something like music: a few partials with slow swells, and a noise floor
// that keeps the low bits busy.
const std::vector<std::vector<float>>& signal() {
    static const std::vector<std::vector<float>> audio = [] {
        std::vector<std::vector<float>> a(2, std::vector<float>(kFrames));
        std::uint32_t rng = 1;
        const double partials[] = {110.0, 220.5, 331.0, 523.25, 880.0, 1760.0};
        for (std::size_t c = 0; c < 2; ++c) {
            for (std::size_t i = 0; i < kFrames; ++i) {
                const double t = static_cast<double>(i) / kRate;
                double v = 0;
                for (std::size_t k = 0; k < std::size(partials); ++k) {
                    const double swell = 0.5 + 0.5 * std::sin(2 * M_PI * (0.1 + 0.03 * k) * t + c);
                    v += 0.12 * swell * std::sin(2 * M_PI * partials[k] * (1 + 0.001 * c) * t);
                }
                rng = rng * 1664525u + 1013904223u;
                v += (static_cast<double>(rng) / 4294967296.0 - 0.5) * 0.002;
                a[c][i] = static_cast<float>(v);
            }
        }
        return a;
    }();
    return audio;
}

std::uint64_t size_of(const std::filesystem::path& p) {
    return std::filesystem::file_size(p);
}

template <class Writer> void stream_blocks(Writer& w) {
    const auto& audio = signal();
    for (std::size_t at = 0; at < kFrames; at += kBlock) {
        const std::size_t n = std::min(kBlock, kFrames - at);
        const ChannelView block[] = {ChannelView(audio[0]).subspan(at, n),
                                     ChannelView(audio[1]).subspan(at, n)};
        if (!w.write(block, n).ok())
            std::abort();
    }
}

void finish_and_close(auto&& writer) {
    auto sink = std::move(writer).finish();
    if (!sink.ok() || !sink->close().ok())
        std::abort();
}

void set_rates(benchmark::State& state, const std::filesystem::path& out) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
    state.counters["out_bytes"] = static_cast<double>(size_of(out));
}

void BM_OurWav24(benchmark::State& state) {
    signal();
    const auto out = work_dir() / "ours24.wav";
    for (auto _ : state) {
        auto sink = open_sink(out);
        auto w = start_wav_stream(std::move(sink), 2, kRate, PcmEncoding::Int24, false);
        stream_blocks(*w);
        finish_and_close(*w);
    }
    set_rates(state, out);
}

void BM_OurFlac24(benchmark::State& state) {
    signal();
    const auto out = work_dir() / "ours24.flac";
    for (auto _ : state) {
        auto sink = open_sink(out);
        auto w = FlacStreamWriter::create(std::move(sink), 2, kRate, PcmEncoding::Int24, false);
        stream_blocks(*w);
        finish_and_close(*w);
    }
    set_rates(state, out);
}

// The dither's own cost in ns a stereo frame: a 24-bit WAV stream of the
// signal with dither less the same stream without, taken in turn each
// iteration (counter dither_ns_per_frame, the median of the differences).
void BM_Dither24(benchmark::State& state) {
    signal();
    const auto out = work_dir() / "dither24.wav";
    std::vector<double> net;
    for (auto _ : state) {
        double seconds[2] = {};
        for (int dither = 1; dither >= 0; --dither) {
            const auto t0 = std::chrono::steady_clock::now();
            auto w = start_wav_stream(open_sink(out), 2, kRate, PcmEncoding::Int24, dither != 0);
            stream_blocks(*w);
            finish_and_close(*w);
            seconds[dither] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
        state.SetIterationTime(seconds[1]);
        net.push_back((seconds[1] - seconds[0]) / static_cast<double>(kFrames) * 1e9);
    }
    set_rates(state, out);
    state.counters["dither_ns_per_frame"] = velmora::bench::median(net);
}

// The same difference with the streams written to memory, so that the
// figure holds without the file system's noise (counter
// dither_ns_per_frame); both streams grow their memory alike.
void BM_Dither24InMemory(benchmark::State& state) {
    signal();
    std::vector<double> net;
    double bytes = 0;
    for (auto _ : state) {
        double seconds[2] = {};
        for (int dither = 1; dither >= 0; --dither) {
            auto w = start_wav_stream(AudioSink::memory(), 2, kRate, PcmEncoding::Int24, dither != 0);
            const auto t0 = std::chrono::steady_clock::now();
            stream_blocks(*w);
            seconds[dither] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            auto sink = std::move(*w).finish();
            if (!sink.ok())
                std::abort();
            bytes = static_cast<double>(sink->bytes().size());
        }
        state.SetIterationTime(seconds[1]);
        net.push_back((seconds[1] - seconds[0]) / static_cast<double>(kFrames) * 1e9);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
    state.counters["out_bytes"] = bytes;
    state.counters["dither_ns_per_frame"] = velmora::bench::median(net);
}

// The dither by itself, in ns a stereo frame (counter dither_ns_per_frame):
// a bounce's batch of stereo of `bits` packed into a memory sink that is
// rewound each time, so that input and output stay in the processor's
// caches, with dither less without, taken in turn (the median of the
// differences). The argument is the frames a call: 32768 frames fit in the
// second-level cache (a bounce hands the writer 131072 at a time, which it
// packs in chunks of 4096), 1000 is a block size that is not a power of two.
void dither_packed(benchmark::State& state, std::uint32_t bits) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto& audio = signal();
    // About a million frames a pass, from the first kSpan frames over and over.
    constexpr std::size_t kSpan = 32768;
    const std::size_t calls = std::max<std::size_t>(1, (std::size_t{1} << 20) / n);
    std::vector<std::uint8_t> scratch;
    AudioSink sink = AudioSink::memory();
    std::vector<Quantizer> quantizers[2] = {Quantizer::new_all(2, bits, false), Quantizer::new_all(2, bits, true)};
    std::vector<double> net;
    for (auto _ : state) {
        double seconds[2] = {};
        for (int dither = 1; dither >= 0; --dither) {
            const auto t0 = std::chrono::steady_clock::now();
            for (std::size_t call = 0; call < calls; ++call) {
                const std::size_t at = (call * n) % (kSpan - n + 1);
                const ChannelView block[] = {ChannelView(audio[0]).subspan(at, n),
                                             ChannelView(audio[1]).subspan(at, n)};
                if (!sink.seek(0).ok() ||
                    !pcm::pack_interleaved(sink, scratch, block, n, quantizers[dither], bits, false, false).ok())
                    std::abort();
            }
            seconds[dither] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
        state.SetIterationTime(seconds[1]);
        net.push_back((seconds[1] - seconds[0]) / static_cast<double>(calls * n) * 1e9);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * calls * n));
    state.counters["dither_ns_per_frame"] = velmora::bench::median(net);
}

void BM_Dither24Packed(benchmark::State& state) {
    dither_packed(state, 24);
}

// 16-bit stereo, whose dithered frames are written in the same pass too.
void BM_Dither16Packed(benchmark::State& state) {
    dither_packed(state, 16);
}

BENCHMARK(BM_Dither24)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);
BENCHMARK(BM_Dither24InMemory)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);
BENCHMARK(BM_Dither24Packed)->Arg(32768)->Arg(4096)->Arg(1000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);
BENCHMARK(BM_Dither16Packed)->Arg(32768)->Arg(4096)->Arg(1000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);
BENCHMARK(BM_OurWav24)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OurFlac24)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace
