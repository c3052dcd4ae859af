#pragma once

// What the benchmarks that start whole programs share: a folder of their
// own, the program built beside them, the older build they are measured
// against (VELMORA_OLD_CLI; empty when none is named) and how many times
// each program runs (VELMORA_BENCH_RUNS).

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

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

inline std::string built_cli() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() /
            "apps/velmora-cli/velmora-cli")
        .string();
}

inline std::string old_cli() {
    const char* env = std::getenv("VELMORA_OLD_CLI");
    return env ? env : "";
}

// The arguments as posix_spawn takes them, ending in a null pointer; they
// point into `argv`.
inline std::vector<char*> spawn_args(std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    return args;
}

inline int runs() {
    const char* env = std::getenv("VELMORA_BENCH_RUNS");
    return env ? std::max(1, std::atoi(env)) : 3;
}

} // namespace velmora::bench
