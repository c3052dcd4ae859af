#pragma once

// What the benchmarks that start whole programs share: a folder of their
// own, the velmora-cli built beside them, the older build they are measured
// against (VELMORA_OLD_CLI; empty when none is named), how many times each
// program runs (VELMORA_BENCH_RUNS), a file's bytes and the argument and
// environment lists of a program to start.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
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

} // namespace velmora::bench
