// The program's exit status is its own however the inits above it pass the
// caller's signals on: a signal the caller left ignored or blocked changes
// nothing, and one the program handles ends it with 128 plus its number.

#include <velmora_test_paths.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

struct StatusCase {
    const char* name;
    int ignored = 0;  // set ignored by the caller (nohup, `trap "" HUP`)
    int blocked = 0;  // blocked by the caller
    int sent = 0;     // the signal sent while the server runs
    bool to_group = false; // to the caller's whole process group, else to its pid
    int status = 0;   // the exit status the caller sees
};

void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

const StatusCase kCases[] = {
    {"IgnoredHangUpToTheGroup", SIGHUP, 0, SIGHUP, true, 0},
    {"IgnoredHangUpToThePid", SIGHUP, 0, SIGHUP, false, 0},
    {"BlockedTermToThePid", 0, SIGTERM, SIGTERM, false, 0},
    {"BlockedTermToTheGroup", 0, SIGTERM, SIGTERM, true, 0},
    {"IgnoredInterruptToTheGroup", SIGINT, 0, SIGINT, true, 0},
    {"HandledTermToThePid", 0, 0, SIGTERM, false, 128 + SIGTERM},
    {"HandledHangUpToTheGroup", 0, 0, SIGHUP, true, 128 + SIGHUP},
    {"HandledInterruptToThePid", 0, 0, SIGINT, false, 128 + SIGINT},
};

bool read_line_with(int fd, const std::string& text) {
    std::string got;
    char c = 0;
    while (::read(fd, &c, 1) == 1) {
        got += c;
        if (c == '\n') {
            if (got.find(text) != std::string::npos)
                return true;
            got.clear();
        }
    }
    return false;
}

class ExitStatus : public ::testing::TestWithParam<StatusCase> {};

// The MCP server answers one request, is sent the signal, and then its input
// ends: it ends by its handler when the signal is one it handles, and by the
// end of its input, with 0, when the caller left the signal ignored or
// blocked. The server runs in a process group of its own, as a job does.
TEST_P(ExitStatus, IsTheProgramsOwnWhateverTheCallerLeftIgnoredOrBlocked) {
    const StatusCase& c = GetParam();
    int requests[2], replies[2];
    ASSERT_EQ(::pipe2(requests, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(replies, O_CLOEXEC), 0);
    // An ignored signal is given through the shell that execs the program, as
    // nohup gives it; the handled ones at their default actions.
    std::vector<std::string> args{"/bin/sh", "-c",
                                  c.ignored != 0 ? "trap '' " + std::to_string(c.ignored) + "; exec \"$0\" mcp"
                                                 : "exec \"$0\" mcp",
                                  VELMORA_CLI_PATH};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, requests[0], 0);
    posix_spawn_file_actions_adddup2(&actions, replies[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, mask;
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&defaults, s);
    sigemptyset(&mask);
    if (c.blocked != 0)
        sigaddset(&mask, c.blocked);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &mask);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ), 0);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(requests[0]);
    ::close(replies[1]);
    // Once it has answered, the server's handlers are in place.
    const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n";
    ASSERT_EQ(::write(requests[1], ping.data(), ping.size()), static_cast<ssize_t>(ping.size()));
    EXPECT_TRUE(read_line_with(replies[0], R"("id":1)"));
    EXPECT_EQ(::kill(c.to_group ? -pid : pid, c.sent), 0);
    // Time for the signal to pass down the inits before the input ends: a
    // signal the program handles ends it either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::close(requests[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(replies[0]);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), c.status);
}

INSTANTIATE_TEST_SUITE_P(Callers, ExitStatus, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
