// velmora-cli: Velmora without a window.

#include "version.h"

#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
    // A closed reader (`velmora-cli commands | head -1`) must not kill us.
    std::signal(SIGPIPE, SIG_IGN);

    if (argc == 2 && (std::string_view(argv[1]) == "--version" || std::string_view(argv[1]) == "-V")) {
        fmt::print("velmora-cli {} ({} {})\n", velmora::cli::kVersion, velmora::cli::kOsName,
                   velmora::cli::kArchName);
        return 0;
    }
    fmt::print(stderr, "Usage: velmora-cli [OPTIONS] <COMMAND>\n\nFor more information, try '--help'.\n");
    return 2;
}
