#pragma once

// Runs the front end in-process, or a shell command as its own process, and
// keeps what it printed and its exit code.

#include "cli.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::cli::testing {

// A file's bytes; empty when it cannot be read.
inline std::string file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Outcome {
    int code = -1;
    std::string out, err;
};

inline Outcome call(std::vector<std::string> args) {
    args.insert(args.begin(), "velmora-cli");
    std::ostringstream out, err;
    Outcome o;
    o.code = run(args, out, err);
    o.out = out.str();
    o.err = err.str();
    return o;
}

struct ShellRun {
    std::string out; // standard output only: callers redirect standard error as they need
    int code = -1;
};

inline ShellRun shell(const std::string& cmd) {
    ShellRun r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return r;
    std::array<char, 4096> buf{};
    std::size_t n = 0;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        r.out.append(buf.data(), n);
    const int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The process that runs the program started as `pid`, which had no children
// before: that one stays an init above the program, which runs in the first
// child of its first child (velmora/platform/processes/init.h). 0 while there
// is none.
inline pid_t working_process(pid_t pid) {
    for (int level = 0; level < 2 && pid > 0; ++level) {
        std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
        pid_t first = 0;
        pid = children >> first ? first : 0;
    }
    return pid;
}

} // namespace velmora::cli::testing
