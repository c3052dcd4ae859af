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

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using velmora::bench::median;

struct Cost {
    double wall_ms = 0, user_ms = 0, system_ms = 0;
};

// One run of `program` with `args`, its output to /dev/null.
Cost run_once(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> texts{program};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv = velmora::bench::c_strings(texts);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    Cost cost;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage used{};
        ::wait4(pid, &status, 0, &used);
        cost.wall_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        cost.user_ms = used.ru_utime.tv_sec * 1e3 + used.ru_utime.tv_usec / 1e3;
        cost.system_ms = used.ru_stime.tv_sec * 1e3 + used.ru_stime.tv_usec / 1e3;
    }
    posix_spawn_file_actions_destroy(&actions);
    return cost;
}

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
