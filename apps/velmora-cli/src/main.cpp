// velmora-cli: Velmora without a window.

#include "cli.h"

#include <csignal>
#include <iostream>

int main(int argc, char** argv) {
    // A closed reader (`velmora-cli commands | head -1`) must not kill us;
    // failed writes are ignored instead.
    std::signal(SIGPIPE, SIG_IGN);
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv, argv + argc);
    int code = velmora::cli::run(args, std::cout, std::cerr);
    std::cout.flush();
    return code;
}
