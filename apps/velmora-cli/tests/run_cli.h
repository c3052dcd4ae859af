#pragma once

// Runs the front end in-process and keeps what it printed and its exit code.

#include "cli.h"

#include <sstream>
#include <string>
#include <vector>

namespace velmora::cli::testing {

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

} // namespace velmora::cli::testing
