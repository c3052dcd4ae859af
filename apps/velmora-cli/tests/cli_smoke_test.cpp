/*
 * Runs the program at VELMORA_CLI_PATH through a shell to compare its version line exactly, and
 * asks call() for the help texts, which must name a heading that README.md really has.
 */
#include <gtest/gtest.h>
#include <velmora_test_paths.h>

#include "run_cli.h"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using velmora::cli::testing::ShellRun;

ShellRun run_cli(const std::string& args) {
    // Standard error is dropped, so r.out holds standard output alone and a warning cannot upset
    // an exact comparison.
    return velmora::cli::testing::shell(std::string(VELMORA_CLI_PATH) + " " + args + " 2>/dev/null");
}

TEST(CliSmoke, VersionLine) {
    ShellRun r = run_cli("--version");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "velmora-cli 0.17.1 (linux x86_64)\n");
}

// The helps that speak of units point to the README's part of that name.
TEST(CliSmoke, HelpsPointToTheUnitsOfTheReadme) {
    const std::string readme = velmora::cli::testing::file_bytes(VELMORA_SOURCE_DIR "/README.md");
    // The newline on each side makes only a whole heading line match.
    EXPECT_NE(readme.find("\n## Units\n"), std::string::npos);
    for (const std::vector<std::string>& help :
         {std::vector<std::string>{"--help"}, {"run", "--help"}, {"script", "--help"}, {"mcp", "--help"}}) {
        const auto o = velmora::cli::testing::call(help);
        EXPECT_EQ(o.code, 0);
        EXPECT_NE(o.out.find("\"Units\" in README.md."), std::string::npos) << help[0] << "\n" << o.out;
    }
}

} // namespace
