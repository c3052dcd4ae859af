// What a start costs, whole process against whole process: `velmora-cli
// --version`, `info` of a small WAV file and a one-command `run`, this build
// and the release before (VELMORA_OLD_CLI) in turn, run after run, so that
// load and caches fall on both alike. A run's CPU time is its user and system
// time with those of every process below it that was waited for (the inits
// above the program wait for it and for what it left), as wait4 reports it.
//
// Time is the median wall time of ours; counters: the median CPU time of each
// in milliseconds (cpu_ms, old_cpu_ms), their difference (cpu_more_ms, ours
// less the old one's: below 0.3 is the aim), the medians of user and system
// time alone, and the old one's median wall time. VELMORA_BENCH_RUNS sets the
// runs of each (50 by default). Without VELMORA_OLD_CLI the old one's figures
// are 0.

#include "median.h"
#include "whole_program.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using velmora::bench::Cost;
using velmora::bench::median;
using velmora::bench::run_once;

const fs::path& small_wav() {
    static const fs::path file = [] {
        const fs::path p = velmora::bench::scratch_dir("velmora-bench-startup-") / "small.wav";
        // 0.1 s of 16-bit stereo silence at 48 kHz.
        const std::uint32_t frames = 4800, bytes = frames * 4;
        std::ofstream out(p, std::ios::binary);
        const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        out.write("RIFF", 4);
        u32(36 + bytes);
        out.write("WAVEfmt ", 8);
        u32(16);
        u16(1);
        u16(2);
        u32(48000);
        u32(48000 * 4);
        u16(4);
        u16(16);
        out.write("data", 4);
        u32(bytes);
        const std::vector<char> silence(bytes, 0);
        out.write(silence.data(), static_cast<std::streamsize>(silence.size()));
        return p;
    }();
    return file;
}

void startup(benchmark::State& state, std::vector<std::string> args) {
    for (auto& a : args)
        if (a == "{wav}")
            a = small_wav().string();
    const std::string ours = velmora::bench::staged(velmora::bench::built_cli());
    const std::string old = velmora::bench::staged(velmora::bench::old_cli());
    const int runs = velmora::bench::runs(50);
    std::vector<double> wall, cpu, user, system, old_wall, old_cpu;
    for (auto _ : state) {
        for (int i = 0; i < runs; ++i) {
            const Cost c = run_once(ours, args);
            wall.push_back(c.wall_ms);
            cpu.push_back(c.user_ms + c.system_ms);
            user.push_back(c.user_ms);
            system.push_back(c.system_ms);
            if (!old.empty()) {
                const Cost o = run_once(old, args);
                old_wall.push_back(o.wall_ms);
                old_cpu.push_back(o.user_ms + o.system_ms);
            }
        }
        state.SetIterationTime(median(wall) / 1e3);
    }
    state.counters["cpu_ms"] = median(cpu);
    state.counters["user_ms"] = median(user);
    state.counters["system_ms"] = median(system);
    state.counters["old_cpu_ms"] = median(old_cpu);
    state.counters["old_wall_ms"] = median(old_wall);
    state.counters["cpu_more_ms"] = old.empty() ? 0 : median(cpu) - median(old_cpu);
}

BENCHMARK_CAPTURE(startup, version, std::vector<std::string>{"--version"})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(startup, info_small_wav, std::vector<std::string>{"info", "{wav}"})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(startup, run_one_command,
                  std::vector<std::string>{"run", "--cmd", R"(track.new={"kind":"audio","format":"stereo"})"})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
