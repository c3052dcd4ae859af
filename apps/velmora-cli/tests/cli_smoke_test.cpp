#include <gtest/gtest.h>
#include <velmora_test_paths.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

struct CliRun {
    std::string out;
    int code = -1;
};

CliRun run_cli(const std::string& args) {
    CliRun r;
    std::string cmd = std::string(VELMORA_CLI_PATH) + " " + args + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return r;
    std::array<char, 4096> buf{};
    size_t n = 0;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        r.out.append(buf.data(), n);
    int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

TEST(CliSmoke, VersionLine) {
    CliRun r = run_cli("--version");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "velmora-cli 0.17.1 (linux x86_64)\n");
}

} // namespace
