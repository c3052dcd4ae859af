/*
 * Exercises plugin module shutdown in separate processes and judges it by the log of module exits.
 * The first two tests fork, let the child report through its exit status and read the log in the
 * parent. The last test runs this same program again through the shell, with environment variables
 * that switch on the child test. Each waits for its process to end before it reads the log.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "vst3/module.h"
#include "vst3_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace velmora::hosts::vst3;
using namespace vst3_test;

// The shutdown acts once per process, so it runs in a child of the test.
TEST(Vst3Shutdown, ModulesInUseStayAndLaterLoadsAreRefused) {
    const fs::path dir = temp_dir("shutdown");
    const fs::path log = dir / "exits.txt";
    // The child asks for this path only after the shutdown, so no earlier load can answer the
    // request.
    fs::copy_file(module_dir() / "single.vst3", dir / "late.vst3");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child must leave through _exit: returning would go on with the remaining tests in a
    // second process.
    if (pid == 0) {
        ::setenv("VELMORA_VST3_EXIT_LOG", log.c_str(), 1);
        // A failed check sets its own bit, so a status of 5 means that the instance did not open
        // (1) and the late load was not refused as expected (4).
        int failures = 0;
        (void)list_plugins();
        auto gain = open_instance(kGain); // keeps its module in use
        failures |= gain.ok() ? 0 : 1;
        shutdown();
        failures |= cached_module(module_dir() / "velmora-test.vst3").ok() ? 0 : 2;
        auto late = cached_module(dir / "late.vst3");
        failures |= !late.ok() && late.error().text() == "cannot load VST3 plugin " + (dir / "late.vst3").string() +
                                                             ": plugin hosting has shut down"
                        ? 0
                        : 4;
        shutdown(); // does nothing
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::vector<std::string> lines;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // The module held by the open instance must not log an exit; the idle ones log exactly one
    // each, although shutdown ran twice.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "velmora-test"), 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "single"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "dup-a"), 1);
}

TEST(Vst3Shutdown, OffTheMainThreadModulesLoadedThereStay) {
    const fs::path log = temp_dir("shutdown-thread") / "exits.txt";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setenv("VELMORA_VST3_EXIT_LOG", log.c_str(), 1);
        (void)list_plugins(); // loaded on the main thread
        // Joined first, so the check below sees the state after a finished shutdown.
        std::thread(shutdown).join();
        const bool kept = cached_module(module_dir() / "single.vst3").ok();
        ::_exit(kept ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(log);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line))
        lines.push_back(line);
    // Only the module that failed while loading ran its exit.
    EXPECT_TRUE(lines.empty() || lines == std::vector<std::string>{"null-factory"});
}

// Runs in a fresh process of this test program, started by the test below:
// no module thread may exist before it.
TEST(Vst3ShutdownChild, LoadsOnBothThreadsThenShutsDown) {
    const char* copy = std::getenv("VELMORA_VST3_CHILD_COPY");
    if (!copy)
        GTEST_SKIP() << "runs only as the child of ModulesLoadedOnTheModuleThreadAreReleasedThere";
    ASSERT_TRUE(cached_module(module_dir() / "velmora-test.vst3").ok());
    bool loaded = false;
    // The thread ends at once, yet the parent expects this module's exit on vst3-modules: the load
    // is carried out there, not on the calling thread.
    std::thread([&] { loaded = cached_module(copy).ok(); }).join();
    ASSERT_TRUE(loaded);
    shutdown();
}

TEST(Vst3Shutdown, ModulesLoadedOnTheModuleThreadAreReleasedThere) {
    const fs::path dir = temp_dir("shutdown-threads");
    fs::copy_file(module_dir() / "single.vst3", dir / "copy.vst3");
    const fs::path log = dir / "exits.txt";
    // The path uses this process's id because /proc/self would name the shell's process instead.
    const std::string cmd = "VELMORA_VST3_CHILD_COPY='" + (dir / "copy.vst3").string() +
                            "' VELMORA_VST3_EXIT_LOG='" + log.string() +
                            "' VELMORA_VST3_EXIT_THREADS=1 /proc/" + std::to_string(::getpid()) +
                            "/exe --gtest_filter=Vst3ShutdownChild.* > /dev/null 2>&1";
    // A skipped child test also gives 0; the line count below tells the two apart.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::vector<std::string> lines;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // The main thread's module first (it runs directly), then the module
    // thread's, each on the thread that loaded it.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("velmora-test @")) << lines[0];
    EXPECT_NE(lines[0], "velmora-test @vst3-modules");
    EXPECT_EQ(lines[1], "single @vst3-modules");
}

} // namespace
