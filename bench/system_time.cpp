// How steady a bounce's system time is, whole process against whole process:
// the demo bounced by this build and the release before (VELMORA_OLD_CLI) in
// turn, a pair an iteration, VELMORA_BENCH_RUNS pairs (20 by default), each
// on the processors VELMORA_BENCH_CPUS names when it is set (e.g. "9"). A
// run's user and system time are its own with those of every process below
// it that was waited for (the inits above the program), as wait4 reports
// them.
//
// Time is the median wall time of ours; counters, for ours and then the old
// one (old_...): the median user and system time (s), the largest system
// time (max_sys_s), that over the median user time (max_sys_over_user: the
// aim is at most 0.15), the median CPU time (cpu_s), and cpu_ratio, the
// median over the pairs of our CPU over the old one's. A failed run ends
// the row with an error.

#include "median.h"
#include "whole_program.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace {

using velmora::bench::median;

struct Side {
    std::string prefix, program;
    std::vector<double> wall = {}, user = {}, system = {}, cpu = {};
};

double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

// One run of `side` with `args`; false when it could not be run or failed.
bool run(Side& side, const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    if (const std::string cpus = velmora::bench::env_or("VELMORA_BENCH_CPUS", ""); !cpus.empty())
        argv = {"taskset", "-c", cpus};
    argv.push_back(side.program);
    argv.insert(argv.end(), args.begin(), args.end());
    const auto start = std::chrono::steady_clock::now();
    const velmora::bench::Reaped r = velmora::bench::reaped(argv, "/dev/null", "/dev/null", "/dev/null");
    if (r.status == -1 || !WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0)
        return false;
    side.wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    side.user.push_back(seconds(r.used.ru_utime));
    side.system.push_back(seconds(r.used.ru_stime));
    side.cpu.push_back(velmora::bench::cpu_seconds(r.used));
    return true;
}

void BM_DemoBounce(benchmark::State& state) {
    const auto out = velmora::bench::scratch_dir("velmora-bench-system-time-") / "demo.wav";
    const std::vector<std::string> args{"run", "--demo", "--bounce", out.string()};
    std::vector<Side> sides{{"", velmora::bench::staged(velmora::bench::built_cli())}};
    if (const std::string old = velmora::bench::staged(velmora::bench::old_cli()); !old.empty())
        sides.push_back({"old_", old});
    for (auto _ : state) {
        for (Side& side : sides)
            if (!run(side, args)) {
                state.SkipWithError((side.program + " failed").c_str());
                return;
            }
        state.SetIterationTime(sides.front().wall.back());
    }
    for (const Side& side : sides) {
        const double most = *std::max_element(side.system.begin(), side.system.end());
        state.counters[side.prefix + "user_s"] = median(side.user);
        state.counters[side.prefix + "sys_s"] = median(side.system);
        state.counters[side.prefix + "max_sys_s"] = most;
        state.counters[side.prefix + "max_sys_over_user"] = most / median(side.user);
        state.counters[side.prefix + "cpu_s"] = median(side.cpu);
    }
    if (sides.size() == 2) {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < std::min(sides[0].cpu.size(), sides[1].cpu.size()); ++i)
            ratios.push_back(sides[0].cpu[i] / sides[1].cpu[i]);
        state.counters["cpu_ratio"] = median(ratios);
    }
}
BENCHMARK(BM_DemoBounce)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(velmora::bench::runs(20));

} // namespace
