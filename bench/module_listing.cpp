// The first listing of CLAP plug-ins, whole program against whole program:
// `velmora-cli run --cmd engine.clap_plugins` with CLAP_PATH at a folder of
// 70 copies of the test gain module and HOME an empty folder, so that every
// module is tried in a scan process. This build and an older one
// (VELMORA_OLD_CLI names it; without it the row runs ours alone) run
// alternately, each a process started from here and pinned to one core
// (VELMORA_BENCH_CPU, 0 by default) with everything it starts.
//
// The figure is CPU time, user and system, of the whole process tree: the
// program and every scan process it waited for. Counters: cpu_ms and
// old_cpu_ms, the median of each; ratio, ours over the older build's;
// processes and old_processes, how many processes each started (the median
// of the kernel's count of forks while it ran: other work on the machine
// adds to it); same, 1 when both printed the same listing (checked on every
// run), else 0. VELMORA_BENCH_RUNS sets the runs of each program (7).

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "median.h"
#include "whole_program.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using velmora::bench::built_cli;
using velmora::bench::median;
using velmora::bench::old_cli;
using velmora::bench::slurp;

constexpr int kModules = 70;

const fs::path& work_dir() {
    static const fs::path dir = [] {
        auto d = fs::temp_directory_path() / ("velmora-bench-module-listing-" + std::to_string(::getpid()));
        fs::remove_all(d);
        fs::create_directories(d / "home");
        fs::create_directories(d / "modules");
        for (int k = 0; k < kModules; ++k)
            fs::copy_file(VELMORA_BENCH_GAIN_MODULE, d / "modules" / ("gain-" + std::to_string(k) + ".clap"));
        return d;
    }();
    return dir;
}

int cpu() {
    const char* env = std::getenv("VELMORA_BENCH_CPU");
    return env ? std::max(0, std::atoi(env)) : 0;
}

// The kernel's count of processes started since boot.
double forks_so_far() {
    std::ifstream stat("/proc/stat");
    for (std::string line; std::getline(stat, line);)
        if (line.starts_with("processes "))
            return std::stod(line.substr(10));
    return 0;
}

struct Run {
    double cpu_ms = 0;
    double processes = 0;
    std::string outcome; // exit status and standard output
};

Run list_modules(const std::string& cli) {
    const fs::path out = work_dir() / "out.txt";
    std::vector<std::string> argv{cli, "run", "--cmd", "engine.clap_plugins"};
    const std::vector<char*> args = velmora::bench::c_strings(argv);
    std::vector<std::string> variables;
    for (char** at = environ; *at; ++at) {
        const std::string_view v(*at);
        if (!v.starts_with("HOME=") && !v.starts_with("CLAP_PATH="))
            variables.emplace_back(v);
    }
    variables.push_back("HOME=" + (work_dir() / "home").string());
    variables.push_back("CLAP_PATH=" + (work_dir() / "modules").string());
    const std::vector<char*> envp = velmora::bench::c_strings(variables);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The child takes this thread's affinity; this thread's own is put back.
    cpu_set_t before;
    ::sched_getaffinity(0, sizeof before, &before);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu(), &one);
    ::sched_setaffinity(0, sizeof one, &one);
    Run r;
    const double forks_before = forks_so_far();
    pid_t pid = 0;
    int status = -1;
    rusage usage{};
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0)
        ::wait4(pid, &status, 0, &usage);
    r.processes = forks_so_far() - forks_before;
    ::sched_setaffinity(0, sizeof before, &before);
    posix_spawn_file_actions_destroy(&actions);
    // A process's figures include those of the children it waited for.
    auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
    r.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
    r.outcome = std::to_string(status) + "\n" + slurp(out);
    return r;
}

void BM_FirstListingOf70Modules(benchmark::State& state) {
    const std::string old = old_cli();
    std::vector<double> cpu_ms, old_cpu_ms, processes, old_processes;
    bool same = true;
    for (auto _ : state) {
        for (int k = 0; k < velmora::bench::runs(7); ++k) {
            const Run a = list_modules(built_cli());
            cpu_ms.push_back(a.cpu_ms);
            processes.push_back(a.processes);
            if (!old.empty()) {
                const Run b = list_modules(old);
                old_cpu_ms.push_back(b.cpu_ms);
                old_processes.push_back(b.processes);
                same = same && a.outcome == b.outcome;
            }
        }
    }
    state.counters["cpu_ms"] = median(cpu_ms);
    state.counters["processes"] = median(processes);
    if (!old.empty()) {
        state.counters["old_cpu_ms"] = median(old_cpu_ms);
        state.counters["old_processes"] = median(old_processes);
        state.counters["ratio"] = median(cpu_ms) / median(old_cpu_ms);
        state.counters["same"] = same ? 1 : 0;
    }
}
BENCHMARK(BM_FirstListingOf70Modules)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
