// At the end of the program the cached VST3 modules are released, the most
// recently loaded first, each exit entry point running exactly once.

#include <velmora_test_paths.h>
#include "run_cli.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

TEST(Vst3Shutdown, ModulesAreReleasedInReverseLoadOrderOnce) {
    const fs::path dir = fs::temp_directory_path() / ("velmora-cli-vst3-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "home");
    const fs::path log = dir / "exits.txt";
    const std::string cmd = "HOME='" + (dir / "home").string() + "' VST3_PATH='" + VELMORA_VST3_TEST_DIR +
                            "' VELMORA_VST3_EXIT_LOG='" + log.string() + "' " + VELMORA_CLI_PATH +
                            " run --cmd engine.vst3_plugins > /dev/null 2>&1";
    const auto r = velmora::cli::testing::shell(cmd);
    EXPECT_EQ(r.code, 0);
    std::vector<std::string> lines;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // The module with a null factory exits while it fails to load; a module
    // without an entry point has no exit to run; one whose entry failed is
    // never initialised.
    const std::vector<std::string> expected = {"null-factory", "velmora-test", "single", "many",
                                               "fallback-alpha", "dup-b", "dup-a"};
    EXPECT_EQ(lines, expected);
    fs::remove_all(dir);
}

} // namespace
