#pragma once

// What the benchmarks that start whole programs share: a folder of their
// own, the velmora-cli built beside them, the older builds they are measured
// against (VELMORA_OLD_CLI, and VELMORA_HEAD_CLI where there are two; empty
// when none is named), how many times each program runs
// (VELMORA_BENCH_RUNS), a file's bytes and the argument and environment lists
// of a program to start, copies of the programs made alike (see staged()),
// and the processors a row runs its programs on (VELMORA_BENCH_CPUS).

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velmora::bench {

// A folder named `prefix` and the process id in the temporary folder, made
// the first time it is asked for.
inline const std::filesystem::path& pid_dir(const std::string& prefix) {
    static const std::filesystem::path dir = [&] {
        auto d = std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

// A folder named `prefix` and the process id in the temporary folder, made
// the first time it is asked for and removed with everything in it when the
// benchmark ends.
inline const std::filesystem::path& scratch_dir(const std::string& prefix) {
    static const struct Dir {
        std::filesystem::path path;
        explicit Dir(const std::string& p)
            : path(std::filesystem::temp_directory_path() / (p + std::to_string(::getpid()))) {
            std::filesystem::create_directories(path);
        }
        ~Dir() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } dir(prefix);
    return dir.path;
}

// The environment's `name`, or `fallback` where it is unset or empty.
inline std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}

// The velmora-cli of this build.
inline std::string built_cli() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() /
            "apps/velmora-cli/velmora-cli")
        .string();
}

inline std::string old_cli() {
    const char* env = std::getenv("VELMORA_OLD_CLI");
    return env ? env : "";
}

// The current release, where a benchmark measures the release before too
// (VELMORA_HEAD_CLI; empty when none is named).
inline std::string head_cli() {
    const char* env = std::getenv("VELMORA_HEAD_CLI");
    return env ? env : "";
}

// A copy of the program at `path`, made the first time it is asked for, in a
// folder removed when the benchmark ends; `path` itself when it names no
// file. Programs whose peak memory is set side by side run from copies made
// alike: the pages of a program's file come into its resident memory in
// larger or smaller pieces as the file was written or read into the cache,
// which moves a peak by some hundred KB from one program to another.
inline std::string staged(const std::string& path) {
    struct Copies {
        std::filesystem::path dir;
        std::vector<std::pair<std::string, std::string>> made;
        ~Copies() {
            std::error_code ec;
            if (!dir.empty())
                std::filesystem::remove_all(dir, ec);
        }
    };
    static Copies copies;
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_regular_file(path, ec))
        return path;
    for (const auto& [from, to] : copies.made)
        if (from == path)
            return to;
    if (copies.dir.empty()) {
        copies.dir =
            std::filesystem::temp_directory_path() / ("velmora-bench-programs-" + std::to_string(::getpid()));
        std::filesystem::create_directories(copies.dir);
    }
    // Each in a folder of its own, with the program velmora-cli execs where it has one beside it.
    const auto folder = copies.dir / std::to_string(copies.made.size());
    std::filesystem::create_directories(folder);
    const std::filesystem::path from(path);
    const auto to = folder / from.filename();
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    if (const auto beside = from.parent_path() / "velmora-cli-program";
        from.filename() == "velmora-cli" && std::filesystem::is_regular_file(beside, ec))
        std::filesystem::copy_file(beside, folder / beside.filename(),
                                   std::filesystem::copy_options::overwrite_existing);
    return copies.made.emplace_back(path, to.string()).second;
}

inline int runs(int fallback = 3) {
    const char* env = std::getenv("VELMORA_BENCH_RUNS");
    return env ? std::max(1, std::atoi(env)) : fallback;
}

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The peak memory in MB that `/usr/bin/time -f %M -o NOTE` wrote into `note`,
// or `none` when it wrote none; it notes a failing command's status before
// the figure.
inline double noted_peak_mb(const std::filesystem::path& note, double none) {
    std::istringstream text(slurp(note));
    std::string line;
    double peak = none;
    while (std::getline(text, line))
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
            peak = std::stod(line) / 1024.0;
    return peak;
}

// Pointers to the texts, then a null one, as posix_spawn takes its argument
// and environment lists; they point into `texts`.
inline std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// How a program started by reaped() ended: its wait status (-1 when it could
// not be started or waited for) and what it and every process below it that
// was waited for used (the inits above the program wait for it and for what
// it left), as wait4 reports it.
struct Reaped {
    int status = -1;
    rusage used{};
};

inline double cpu_seconds(const rusage& used) {
    return static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
           static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) * 1e-6;
}

// Starts `args` (the program found on PATH unless named by a path), its
// standard streams on the files `in`, `out` and `err` (the last two made
// anew), and reaps it; `ended`, when given, is called with its pid once it
// has ended and before it is reaped, while /proc still shows it.
inline Reaped reaped(std::vector<std::string> args, const char* in, const char* out, const char* err,
                     void (*ended)(pid_t, void*) = nullptr, void* context = nullptr) {
    const std::vector<char*> argv = c_strings(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Reaped r;
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        siginfo_t info{};
        if (ended != nullptr && ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0)
            ended(pid, context);
        int status = -1;
        if (::wait4(pid, &status, 0, &r.used) == pid)
            r.status = status;
    }
    posix_spawn_file_actions_destroy(&actions);
    return r;
}

// What one run of a program cost: its wall time, and the user and system
// time of it and of every process below it that was waited for.
struct Cost {
    double wall_ms = 0, user_ms = 0, system_ms = 0;
};

// One run of `program` with `args`, its standard streams on /dev/null.
inline Cost run_once(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> texts{program};
    texts.insert(texts.end(), args.begin(), args.end());
    const auto start = std::chrono::steady_clock::now();
    const Reaped r = reaped(std::move(texts), "/dev/null", "/dev/null", "/dev/null");
    Cost cost;
    if (r.status != -1) {
        cost.wall_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        cost.user_ms = r.used.ru_utime.tv_sec * 1e3 + r.used.ru_utime.tv_usec / 1e3;
        cost.system_ms = r.used.ru_stime.tv_sec * 1e3 + r.used.ru_stime.tv_usec / 1e3;
    }
    return cost;
}

// The first `count` processors of VELMORA_BENCH_CPUS (a taskset list, such as
// "4-7" or "2,5"), else of this process's own, as a taskset list.
inline std::string first_cpus(std::size_t count) {
    std::vector<int> cpus;
    if (const char* env = std::getenv("VELMORA_BENCH_CPUS"); env != nullptr && *env != '\0') {
        std::string list = env;
        std::size_t at = 0;
        while (at <= list.size()) {
            const std::size_t comma = std::min(list.find(',', at), list.size());
            const std::string part = list.substr(at, comma - at);
            const std::size_t dash = part.find('-');
            const int lo = std::atoi(part.c_str());
            const int hi = dash == std::string::npos ? lo : std::atoi(part.c_str() + dash + 1);
            for (int c = lo; c <= hi; ++c)
                cpus.push_back(c);
            at = comma + 1;
        }
    } else {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0)
            for (int c = 0; c < CPU_SETSIZE; ++c)
                if (CPU_ISSET(c, &set))
                    cpus.push_back(c);
    }
    std::string out;
    for (std::size_t i = 0; i < std::min(count, cpus.size()); ++i) {
        if (i != 0)
            out.push_back(',');
        out.append(std::to_string(cpus[i]));
    }
    return out.empty() ? "0" : out;
}

inline std::vector<std::string> on_cpus(std::size_t count, std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"taskset", "-c", first_cpus(count)});
    return argv;
}

} // namespace velmora::bench
