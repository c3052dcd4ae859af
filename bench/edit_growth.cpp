// What a session's edits cost as the session grows, whole process against
// whole process: a `velmora-cli script` of one edit made N times and of the
// same edit made 16 N times, this build and the release before
// (VELMORA_OLD_CLI) in turn, run after run. An edit that costs what it
// changes keeps the larger script within 24 times the CPU of the smaller; one
// that reads what the session already holds costs the square.
//
// Time is the median wall time of ours at 16 N; counters: the median CPU time
// (user and system, of every process waited for) of each size, ours and the
// old one's (cpu_ms, cpu16_ms, old_cpu_ms, old_cpu16_ms), and the ratios of
// the two sizes (growth, old_growth). VELMORA_BENCH_RUNS sets the runs of each
// (3 by default). Without VELMORA_OLD_CLI the old one's figures are 0.

#include "median.h"
#include "whole_program.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using velmora::bench::Cost;
using velmora::bench::median;
using velmora::bench::run_once;

// User and system time together.
double cpu_ms(const Cost& c) {
    return c.user_ms + c.system_ms;
}

// A script: its first lines, then `line(i)` for i in [0, n).
struct Script {
    std::vector<std::string> setup;
    std::function<std::string(long)> line;
    bool demo = false;
};

fs::path write_script(const std::string& name, const Script& script, long n) {
    const fs::path p =
        velmora::bench::scratch_dir("velmora-bench-edit-growth-") / (name + "-" + std::to_string(n) + ".txt");
    std::ofstream out(p);
    for (const auto& l : script.setup)
        out << l << '\n';
    for (long i = 0; i < n; ++i)
        out << script.line(i) << '\n';
    return p;
}

void growth(benchmark::State& state, const std::string& name, const Script& script) {
    const long n = state.range(0);
    const std::string ours = velmora::bench::staged(velmora::bench::built_cli());
    const std::string old = velmora::bench::staged(velmora::bench::old_cli());
    const auto args = [&](long count) {
        std::vector<std::string> a{"script"};
        if (script.demo)
            a.push_back("--demo");
        a.push_back(write_script(name, script, count).string());
        return a;
    };
    const auto small = args(n), large = args(16 * n);
    const int runs = velmora::bench::runs(3);
    std::vector<double> wall, cpu, cpu16, old_cpu, old_cpu16;
    for (auto _ : state) {
        for (int i = 0; i < runs; ++i) {
            cpu.push_back(cpu_ms(run_once(ours, small)));
            const Cost c = run_once(ours, large);
            wall.push_back(c.wall_ms);
            cpu16.push_back(cpu_ms(c));
            if (!old.empty()) {
                old_cpu.push_back(cpu_ms(run_once(old, small)));
                old_cpu16.push_back(cpu_ms(run_once(old, large)));
            }
        }
        state.SetIterationTime(median(wall) / 1e3);
    }
    state.counters["cpu_ms"] = median(cpu);
    state.counters["cpu16_ms"] = median(cpu16);
    state.counters["growth"] = median(cpu16) / median(cpu);
    state.counters["old_cpu_ms"] = median(old_cpu);
    state.counters["old_cpu16_ms"] = median(old_cpu16);
    state.counters["old_growth"] = old.empty() ? 0 : median(old_cpu16) / median(old_cpu);
}

std::string text(long v) {
    return std::to_string(v);
}

// The Kick track of the demo holds a clip of 20000 samples here, and nothing
// lies past the song's end.
constexpr const char* kCopy = R"(edit.copy {"tracks": [3], "start": 443077, "end": 463077})";
constexpr const char* kSelect = R"(edit.select {"tracks": [3], "start": 443077, "end": 463077})";

void BM_MarkersAdd(benchmark::State& state) {
    growth(state, "markers",
           Script{{}, [](long i) { return R"(markers.add {"at": )" + text(i * 100) + "}"; }});
}
void BM_SetPointOnOneLane(benchmark::State& state) {
    growth(state, "points",
           Script{{"track.new {}"}, [](long i) {
                      return R"(automation.set_point {"track": 1, "param": "volume", "at": )" +
                             text(i * 100) + R"(, "value": 0.5})";
                  }});
}
void BM_Paste(benchmark::State& state) {
    growth(state, "paste",
           Script{{kCopy},
                  [](long i) {
                      return R"(edit.paste {"tracks": [3], "at": )" + text(3000000 + i * 30000) + "}";
                  },
                  true});
}
void BM_Duplicate(benchmark::State& state) {
    growth(state, "duplicate",
           Script{{kSelect}, [](long) { return std::string("edit.duplicate {}"); }, true});
}

BENCHMARK(BM_MarkersAdd)->Arg(2000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetPointOnOneLane)->Arg(5000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paste)->Arg(500)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Duplicate)->Arg(500)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
