// Speed of the offline analyses and transformations as a multiple of real time
// (the "realtime" counter: seconds of audio processed per second), beside the
// rubberband and aubio command-line tools run on the same audio where installed.
// All figures are wall-clock; the tools' include starting the process and reading
// and writing files.

#include <velmora/dsp/pitch_track.h>
#include <velmora/dsp/silence.h>
#include <velmora/dsp/stretch.h>
#include <velmora/dsp/transient.h>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

using Planar = std::vector<std::vector<float>>;
namespace offline = velmora::dsp::offline;

// The generated audio, the WAV header and the rate given to the library calls are all 48 kHz; ten
// seconds are 480000 frames.
constexpr float kRate = 48000.0f;
constexpr double kSeconds = 10.0;

// Ten seconds of a plucked melody over percussive hits, the same in both channels
// but for level.
const Planar& music() {
    // Built on the first call and kept until the program ends, so each row reads the same samples
    // and references into them stay valid.
    static const Planar audio = [] {
        const auto n = static_cast<std::size_t>(kSeconds * kRate);
        std::vector<float> x(n, 0.0f);
        // The noise comes from a generator with a fixed start value, so the audio is identical
        // from run to run.
        std::uint32_t state = 1;
        const int melody[] = {60, 62, 64, 67, 69, 67, 64, 62};
        // 480000 / 40 gives 12000 samples, a quarter of a second per note; the eight-note melody
        // is played five times.
        const std::size_t note = n / 40;
        for (std::size_t s = 0, k = 0; s < n; s += note, ++k) {
            // Equal temperament around 69 = 440 Hz: the first entry, 60, gives 440 * 2^(-9/12),
            // about 261.6 Hz.
            const double hz = 440.0 * std::exp2((melody[k % 8] - 69) / 12.0);
            for (std::size_t i = s; i < std::min(n, s + note); ++i) {
                const double t = static_cast<double>(i - s) / kRate;
                // Time restarts at each note, so the sine begins at phase zero and full level;
                // after 0.25 s the decay has only reached exp(-0.75), about 0.47, and the next
                // note cuts it off.
                x[i] += static_cast<float>(0.4 * std::exp(-t * 3) * std::sin(2 * std::numbers::pi * hz * t));
                // Every other note gets a noise burst, one each half second. By the 0.1 s limit
                // its envelope is down to exp(-5), under 0.01, so stopping there leaves no audible
                // step.
                if (k % 2 == 0 && t < 0.1) {
                    state = state * 1664525u + 1013904223u;
                    // The shift keeps the upper 24 bits, 0 to 16777215; dividing by 2^23 and
                    // taking away 1 maps them to -1 up to just under 1. Tone and noise together
                    // stay within 0.4 + 0.3 = 0.7.
                    x[i] += static_cast<float>(0.3 * std::exp(-t / 0.02) *
                                               (static_cast<double>(state >> 8) / 8388608.0 - 1.0));
                }
            }
        }
        std::vector<float> right = x;
        for (float& v : right)
            v *= 0.7f;
        return Planar{x, right};
    }();
    return audio;
}

// Call this after the timing loop, when iterations() holds the final count. kIsRate divides the
// total by the elapsed time, which is wall time because the rows set UseRealTime: 20 iterations of
// 10 s in 4 s show as 50.
void report(benchmark::State& state, double seconds_per_iteration) {
    state.counters["realtime"] = benchmark::Counter(
        seconds_per_iteration * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_TimeStretch(benchmark::State& state) {
    // Benchmark arguments are integers, so the ratio travels as a percentage: 75 becomes 0.75. The
    // rubberband row uses the same two arguments, so the rows pair up.
    const double ratio = static_cast<double>(state.range(0)) / 100.0;
    for (auto _ : state)
        benchmark::DoNotOptimize(offline::time_stretch(music(), ratio, kRate));
    // The seconds counted are those of the input, whatever the ratio.
    report(state, kSeconds);
}
BENCHMARK(BM_TimeStretch)->Arg(75)->Arg(150)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PitchShift(benchmark::State& state) {
    // Of the three shifts, only 3 has a rubberband row to set beside it.
    const auto semitones = static_cast<float>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(offline::pitch_shift(music(), semitones, kRate));
    report(state, kSeconds);
}
BENCHMARK(BM_PitchShift)->Arg(-5)->Arg(3)->Arg(12)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SpeedRamp(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(offline::speed_ramp(music(), false, true, true));
    report(state, kSeconds);
}
BENCHMARK(BM_SpeedRamp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SilenceScan(benchmark::State& state) {
    for (auto _ : state) {
        // finish() is called on an rvalue, which uses the scan up, so each iteration builds a new
        // one and its construction is part of the time.
        velmora::dsp::SilenceScan scan(0.01f, 4800);
        scan.push(music(), 2);
        benchmark::DoNotOptimize(std::move(scan).finish(480, 480));
    }
    report(state, kSeconds);
}
BENCHMARK(BM_SilenceScan)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DetectTransients(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(offline::detect_transients(music(), kRate, 0.5f));
    report(state, kSeconds);
}
BENCHMARK(BM_DetectTransients)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AudioToNotes(benchmark::State& state) {
    // The left channel alone, the same samples that the mono WAV gives to aubiopitch.
    const std::vector<float>& mono = music()[0];
    for (auto _ : state)
        benchmark::DoNotOptimize(offline::audio_to_notes(mono, kRate));
    report(state, kSeconds);
}
BENCHMARK(BM_AudioToNotes)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- the outside tools, on the same audio written as 16-bit WAV ---

// Holds the tools' input and output files for the life of the program.
struct ScratchDir {
    // The process id keeps two benchmark runs going at once out of each other's files.
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("velmora-bench-" + std::to_string(getpid()));
    ScratchDir() { std::filesystem::create_directories(path); }
    ~ScratchDir() {
        std::error_code ec;
        // The error_code overload reports a failed removal through ec instead of throwing out of
        // the destructor.
        std::filesystem::remove_all(path, ec);
    }
} scratch;

std::filesystem::path scratch_dir() {
    return scratch.path;
}

// Writes the file on the first request for each channel count and afterwards returns the existing
// path. The mono version holds the left channel.
std::string wav_of_music(bool stereo) {
    const auto path = scratch_dir() / (stereo ? "music2.wav" : "music1.wav");
    if (std::filesystem::exists(path))
        return path.string();
    const Planar& a = music();
    const std::uint16_t channels = stereo ? 2 : 1;
    const auto frames = static_cast<std::uint32_t>(a[0].size());
    // The stream closes as the function returns, so the file is complete before a tool is started
    // on it.
    std::ofstream f(path, std::ios::binary);
    // Both helpers write the value's bytes as they lie in memory, which matches WAV's
    // little-endian order on a little-endian host.
    auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    const std::uint32_t bytes = frames * channels * 2;
    f.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 bytes of header less 8 is 36, plus the
    // samples.
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(channels);
    u32(48000);
    u32(48000u * channels * 2);
    u16(static_cast<std::uint16_t>(channels * 2));
    u16(16);
    f.write("data", 4);
    u32(bytes);
    for (std::uint32_t i = 0; i < frames; ++i) {
        for (std::uint16_t c = 0; c < channels; ++c) {
            // Clamping comes before scaling so that the rounded value lies within -32767 to 32767
            // and fits 16 bits without wrapping.
            const float v = std::clamp(a[c][i], -1.0f, 1.0f) * 32767.0f;
            u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v))));
        }
    }
    return path.string();
}

void run_tool(benchmark::State& state, const char* tool, const std::string& args) {
    // Asked before the loop, so a missing tool shows as a skipped row, not as a failed command.
    if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0) {
        state.SkipWithError((std::string(tool) + " is not installed").c_str());
        return;
    }
    // The shell parses args as given, so callers put their paths in quotes.
    const std::string command = std::string(tool) + " " + args + " >/dev/null 2>&1";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError(("failed: " + command).c_str());
            // SkipWithError does not leave the loop by itself.
            break;
        }
    }
    report(state, kSeconds);
}

void BM_RubberbandCli_TimeStretch(benchmark::State& state) {
    const double ratio = static_cast<double>(state.range(0)) / 100.0;
    const auto out = (scratch_dir() / "rb.wav").string();
    // The WAV is written while the arguments are built, before run_tool starts its loop, so making
    // it is not timed.
    run_tool(state, "rubberband",
             "-t " + std::to_string(ratio) + " '" + wav_of_music(true) + "' '" + out + "'");
}
BENCHMARK(BM_RubberbandCli_TimeStretch)->Arg(75)->Arg(150)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RubberbandCli_PitchShift(benchmark::State& state) {
    const auto out = (scratch_dir() / "rbp.wav").string();
    run_tool(state, "rubberband", "-p 3 '" + wav_of_music(true) + "' '" + out + "'");
}
BENCHMARK(BM_RubberbandCli_PitchShift)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AubioCli_Onsets(benchmark::State& state) {
    run_tool(state, "aubioonset", "-i '" + wav_of_music(true) + "'");
}
BENCHMARK(BM_AubioCli_Onsets)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AubioCli_PitchYin(benchmark::State& state) {
    run_tool(state, "aubiopitch", "-p yin -i '" + wav_of_music(false) + "'");
}
BENCHMARK(BM_AubioCli_PitchYin)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
