#pragma once

// What the benchmarks that time whole programs share: the velmora-cli built
// beside them, an older build to compare with (VELMORA_OLD_CLI; empty when
// not named), how many runs of each (VELMORA_BENCH_RUNS), a file's bytes and
// the argument list of a program to start.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::bench {

inline std::string ours() {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() /
            "apps/velmora-cli/velmora-cli")
        .string();
}

inline std::string old_cli() {
    const char* env = std::getenv("VELMORA_OLD_CLI");
    return env ? env : "";
}

inline int runs(int fallback) {
    const char* env = std::getenv("VELMORA_BENCH_RUNS");
    return env ? std::max(1, std::atoi(env)) : fallback;
}

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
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
