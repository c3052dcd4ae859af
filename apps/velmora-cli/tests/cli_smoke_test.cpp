#include <gtest/gtest.h>
#include <velmora_test_paths.h>

#include "run_cli.h"

#include <array>
#include <cstdio>
#include <string>

namespace {

using velmora::cli::testing::ShellRun;

ShellRun run_cli(const std::string& args) {
    return velmora::cli::testing::shell(std::string(VELMORA_CLI_PATH) + " " + args + " 2>/dev/null");
}

TEST(CliSmoke, VersionLine) {
    ShellRun r = run_cli("--version");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "velmora-cli 0.17.1 (linux x86_64)\n");
}

} // namespace
