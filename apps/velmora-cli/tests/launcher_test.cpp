// velmora-cli, the launcher: it becomes the two inits and execs the program
// beside it, telling it so by its marker alone; the program run any other
// way makes its inits itself.

#include "run_cli.h"

#include <velmora_test_paths.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using velmora::cli::testing::working_process;

const fs::path kLauncher = VELMORA_CLI_PATH;
const fs::path kProgram = kLauncher.parent_path() / "velmora-cli-program";

// `program mcp`, its input a pipe kept open, with `marker` (if any) in its
// environment; the pid and the pipe's end.
pid_t start_server(const fs::path& program, const std::string& marker, int& input) {
    int requests[2];
    if (::pipe2(requests, O_CLOEXEC) != 0)
        return -1;
    std::vector<std::string> env_texts;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string_view(*e).rfind("VELMORA_BELOW_INIT=", 0) != 0)
            env_texts.emplace_back(*e);
    if (!marker.empty())
        env_texts.push_back("VELMORA_BELOW_INIT=" + marker);
    std::vector<char*> env;
    for (auto& t : env_texts)
        env.push_back(t.data());
    env.push_back(nullptr);
    std::string path = program.string(), mcp = "mcp";
    char* argv[] = {path.data(), mcp.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, requests[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv, env.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(requests[0]);
    input = requests[1];
    return pid;
}

// Whether the process has an environment: an exec that already shows the
// new file has not always set it up yet.
bool has_environment(pid_t pid) {
    std::ifstream environ_file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    return environ_file.get() != std::char_traits<char>::eof();
}

// The working process below `pid` once it runs the program's own file.
pid_t program_below(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (const pid_t p = working_process(pid); p > 0) {
            std::error_code ec;
            if (fs::read_symlink("/proc/" + std::to_string(p) + "/exe", ec) == fs::canonical(kProgram) &&
                has_environment(p))
                return p;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 0;
}

pid_t parent_of(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("PPid:", 0) == 0)
            return static_cast<pid_t>(std::stol(line.substr(5)));
    return 0;
}

// The markers the process was started with.
std::vector<std::string> markers_of(pid_t pid) {
    std::ifstream environ_file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::vector<std::string> found;
    std::string entry;
    while (std::getline(environ_file, entry, '\0'))
        if (entry.rfind("VELMORA_BELOW_INIT=", 0) == 0)
            found.push_back(entry);
    return found;
}

// Whatever marker the caller gives, the program runs below two inits, first
// child of the pid's first child; started by the launcher it was told so by
// its own marker alone, naming its parent.
TEST(Launcher, TheProgramRunsBelowTwoInitsWhateverMarkerTheCallerGives) {
    if (!fs::exists(kProgram))
        GTEST_SKIP() << "the program is started as it is here";
    struct Case {
        fs::path program;
        std::string marker;
    };
    for (const Case& c : {Case{kLauncher, ""}, Case{kLauncher, "1"}, Case{kProgram, ""}, Case{kProgram, "1"},
                          Case{kProgram, "x"}}) {
        SCOPED_TRACE(c.program.filename().string() + " with marker '" + c.marker + "'");
        int input = -1;
        const pid_t pid = start_server(c.program, c.marker, input);
        ASSERT_GT(pid, 0);
        const pid_t program = program_below(pid);
        EXPECT_GT(program, 0) << "no program two levels below the pid";
        if (program > 0) {
            EXPECT_EQ(parent_of(parent_of(program)), pid);
            if (c.program == kLauncher)
                EXPECT_EQ(markers_of(program), std::vector<std::string>{"VELMORA_BELOW_INIT=" +
                                                                        std::to_string(parent_of(program))});
        }
        ::close(input);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

// Without the program beside it the launcher says what it could not start.
TEST(Launcher, WithoutTheProgramBesideItSaysSoAndExits127) {
    if (!fs::exists(kProgram))
        GTEST_SKIP() << "the program is started as it is here";
    const fs::path dir = fs::temp_directory_path() / ("velmora-launcher-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::copy_file(kLauncher, dir / "velmora-cli", fs::copy_options::overwrite_existing);
    const auto run = velmora::cli::testing::shell("'" + (dir / "velmora-cli").string() + "' --version 2>&1");
    EXPECT_EQ(run.code, 127);
    EXPECT_EQ(run.out, "velmora-cli: cannot start " + (dir / "velmora-cli-program").string() +
                           ": No such file or directory\n");
    fs::remove_all(dir);
}

// Under a limit of address space too small for the system to start the
// program, the launcher says so and exits with status 1, as the program does
// when it runs out of memory, rather than being ended by SIGSEGV where the
// exec fails past the point of no return.
TEST(Launcher, UnderTooSmallAnAddressSpaceSaysSoAndExits1) {
    if (!fs::exists(kProgram))
        GTEST_SKIP() << "the program is started as it is here";
    for (const int kib : {2000, 9000}) {
        SCOPED_TRACE(kib);
        const auto run = velmora::cli::testing::shell(
            ("ulimit -v " + std::to_string(kib) + "; exec '" + kLauncher.string() + "' --version 2>&1"));
        EXPECT_EQ(run.code, 1);
        EXPECT_EQ(run.out, "velmora-cli: cannot start " + kProgram.string() + ": Cannot allocate memory\n");
    }
}

// valgrind follows the program through the launcher (--trace-children),
// which starts its inits as valgrind can run them, and the program ends as
// it does without it. valgrind runs the Release build: the sanitizers'
// shadow memory cannot be had under it.
TEST(Launcher, ValgrindFollowsTheLauncherToTheProgram) {
    const fs::path release = fs::path(VELMORA_SOURCE_DIR) / "build/release/apps/velmora-cli/velmora-cli";
    if (velmora::cli::testing::shell("valgrind --version >/dev/null 2>&1").code != 0 || !fs::exists(release))
        GTEST_SKIP() << "needs valgrind and the Release build";
    const std::string valgrind =
        "valgrind -q --trace-children=yes --error-exitcode=99 '" + release.string() + "' ";
    const auto version = velmora::cli::testing::shell(valgrind + "--version 2>&1");
    EXPECT_EQ(version.code, 0) << version.out;
    EXPECT_TRUE(version.out.starts_with("velmora-cli ")) << version.out;
    const auto run =
        velmora::cli::testing::shell(valgrind + "run --cmd 'track.new={\"kind\":\"Audio\"}' 2>&1");
    EXPECT_EQ(run.code, 0) << run.out;
    EXPECT_EQ(run.out, "track.new: {\"tracks\":[1]}\n");
}

} // namespace
