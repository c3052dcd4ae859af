#pragma once

// What the benchmarks that time whole programs share: the velmora-cli built
// beside them, an older build to compare with (VELMORA_OLD_CLI; empty when
// not named), how many runs of each (VELMORA_BENCH_RUNS) and a file's bytes.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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

} // namespace velmora::bench
