// A bounce plays every plug-in its session names, or fails naming the one it
// could not look for in full; and nothing a scan process or a module loaded
// in the program started outlives the program, however the program ends.

#include <velmora_test_paths.h>

#include "run_cli.h"
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using velmora::cli::testing::file_bytes;
using velmora::cli::testing::shell;
using Clock = std::chrono::steady_clock;

double peak_db(const std::string& out) {
    const auto at = out.rfind("\"peak_db\":");
    return at == std::string::npos ? 1e9 : std::stod(out.substr(at + 10));
}

fs::path fresh_dir(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / fmt::format("velmora-cli-{}-{}", name, ::getpid());
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    fs::create_directories(dir / "home");
    return dir;
}

// A session of the signal generator's tone (-20 dBFS) through the test gain
// at -20 dB.
fs::path gain_session(const fs::path& dir) {
    const fs::path session = dir / "gain.vmra";
    const auto made =
        shell("HOME='" + (dir / "home").string() + "' CLAP_PATH='" + VELMORA_CLAP_TEST_DIR + "' " +
              VELMORA_CLI_PATH +
              R"( run --cmd 'track.new={"kind":"audio","format":"stereo"}')"
              R"( --cmd 'offline.process={"process":"signal_generator","start":0,"end":4800}')"
              R"( --cmd 'mix.insert={"track":1,"plugin":"clap:org.velmora.test.gain","params":{"0":0.1}}')"
              " --save '" +
              session.string() + "' 2>&1");
    EXPECT_EQ(made.code, 0) << made.out;
    return session;
}

// The whole program at the real deadline: two modules that hang ahead of the
// gain, one scan at a time under 24 open files, and the gain plays.
TEST(PluginLookupCli, TheGainPlaysBehindHangingModulesAtTheRealDeadline) {
    const fs::path dir = fresh_dir("lookup-real");
    const fs::path session = gain_session(dir);
    const fs::path modules = dir / "modules";
    fs::create_directories(modules);
    const std::string broken = file_bytes(fs::path(VELMORA_CLAP_TEST_DIR) / "broken-init-false.clap");
    for (int k = 0; k < 2; ++k)
        std::ofstream(modules / fmt::format("hang-{}.clap", k), std::ios::binary) << broken;
    fs::copy_file(fs::path(VELMORA_CLAP_TEST_DIR) / "velmora-test.clap", modules / "zz-gain.clap");
    const fs::path out = dir / "out.wav";
    const auto start = Clock::now();
    const auto r = shell("ulimit -n 24 && HOME='" + (dir / "home").string() + "' CLAP_PATH='" +
                         modules.string() + "' VELMORA_CLAP_INIT_FATE=hang " + VELMORA_CLI_PATH +
                         " run --in '" + session.string() + "' --bounce '" + out.string() + "' 2>&1");
    const auto took = Clock::now() - start;
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NEAR(peak_db(r.out), -40.0, 0.05) << r.out;
    EXPECT_LT(took, std::chrono::seconds(120 + 10));
    EXPECT_EQ(r.out.find("zz-gain.clap"), std::string::npos) << "the gain is not warned of: " << r.out;
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// A file of /proc, whole; empty when the process has gone meanwhile (a
// stream would throw on that read error).
std::string proc_text(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// The processes below `root`, by their parent fields.
std::vector<pid_t> descendants(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> children;
    DIR* proc = ::opendir("/proc");
    while (const dirent* e = proc ? ::readdir(proc) : nullptr) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        const std::string stat = proc_text(fmt::format("/proc/{}/stat", pid));
        const auto name_end = stat.rfind(')');
        if (name_end == std::string::npos || name_end + 2 >= stat.size())
            continue;
        std::istringstream fields(stat.substr(name_end + 2));
        std::string state;
        long parent = 0;
        if (fields >> state >> parent)
            children[static_cast<pid_t>(parent)].push_back(static_cast<pid_t>(pid));
    }
    if (proc)
        ::closedir(proc);
    std::vector<pid_t> out;
    std::vector<pid_t> next{root};
    while (!next.empty()) {
        const pid_t at = next.back();
        next.pop_back();
        for (pid_t child : children[at]) {
            out.push_back(child);
            next.push_back(child);
        }
    }
    return out;
}

// The live processes (no zombies) of session `sid`.
std::vector<pid_t> in_session(pid_t sid) {
    std::vector<pid_t> out;
    DIR* proc = ::opendir("/proc");
    while (const dirent* e = proc ? ::readdir(proc) : nullptr) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        const std::string stat = proc_text(fmt::format("/proc/{}/stat", pid));
        const auto name_end = stat.rfind(')');
        if (name_end == std::string::npos || name_end + 2 >= stat.size())
            continue;
        std::istringstream fields(stat.substr(name_end + 2));
        std::string state;
        long parent = 0, group = 0, session = 0;
        if (fields >> state >> parent >> group >> session && session == sid && state != "Z")
            out.push_back(static_cast<pid_t>(pid));
    }
    if (proc)
        ::closedir(proc);
    return out;
}

// A process that is neither running nor a zombie waiting for its parent.
bool alive(pid_t pid) {
    const std::string stat = proc_text(fmt::format("/proc/{}/stat", pid));
    const auto name_end = stat.rfind(')');
    return name_end != std::string::npos && stat.size() > name_end + 2 && stat[name_end + 2] != 'Z';
}

// The test's environment without what picks plug-ins or their fates, and
// `extra`.
std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
    std::vector<std::string> variables;
    for (char** at = environ; *at; ++at) {
        const std::string_view v(*at);
        if (!v.starts_with("HOME=") && !v.starts_with("CLAP_PATH=") && !v.starts_with("VELMORA_CLAP_"))
            variables.emplace_back(v);
    }
    variables.insert(variables.end(), extra.begin(), extra.end());
    return variables;
}

// Starts the program with `args`, standard input from `in` (-1: none kept
// open) and standard output to `out` (-1: /dev/null), standard error to
// /dev/null, and the ending signals at their default actions whatever this
// process was started with.
pid_t start_cli(std::vector<std::string> args, std::vector<std::string> variables, int in = -1,
                int out = -1) {
    std::string program = VELMORA_CLI_PATH;
    std::vector<char*> argv{program.data()};
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0)
        posix_spawn_file_actions_adddup2(&actions, in, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&actions, out, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t ending;
    sigemptyset(&ending);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&ending, s);
    posix_spawnattr_setsigdefault(&attributes, &ending);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

// The processes a test module logged ("pid group session" a line), and the
// sessions among them other than this process's.
struct Logged {
    std::vector<pid_t> pids;
    std::set<pid_t> sessions;
};

Logged read_fork_log(const fs::path& log) {
    Logged out;
    std::istringstream lines(file_bytes(log));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        pid_t p = 0, group = 0, session = 0;
        if (!(fields >> p >> group >> session)) {
            ADD_FAILURE() << "log line: " << line;
            continue;
        }
        out.pids.push_back(p);
        if (session != ::getsid(0))
            out.sessions.insert(session);
    }
    return out;
}

// Fails for every process of `seen` and of `sessions` still alive a few
// seconds on (the system reaps what was not ours), and for a "sleep" of
// those sessions (what an exec daemon became).
void expect_none_left(const std::vector<pid_t>& seen, const std::set<pid_t>& sessions) {
    std::vector<pid_t> left;
    for (int tries = 0; tries < 300; ++tries) {
        left.clear();
        for (pid_t p : seen)
            if (alive(p))
                left.push_back(p);
        for (pid_t s : sessions)
            for (pid_t p : in_session(s))
                left.push_back(p);
        if (left.empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (pid_t p : left)
        ADD_FAILURE() << "left: " << p << " " << proc_text(fmt::format("/proc/{}/comm", p));
    std::string listed;
    for (pid_t s : sessions)
        listed += (listed.empty() ? "" : ",") + std::to_string(s);
    if (!listed.empty())
        EXPECT_EQ(shell("pgrep -x sleep -s " + listed + " 2>/dev/null").out, "");
}

// Every kind of module that hangs or leaves something behind, and every way
// the program may end during its listing: what the scan started goes with it,
// looked for by process id, session and name, not by an environment mark.
TEST(PluginLookupCli, NothingAScanStartedOutlivesTheProgram) {
    const fs::path dir = fresh_dir("outlive");
    const std::string broken = file_bytes(fs::path(VELMORA_CLAP_TEST_DIR) / "broken-init-false.clap");
    struct Kind {
        const char* fate;
        bool leaves_process;
    };
    const Kind kinds[] = {{"block-hang", false},
                          {"daemon-exec-kill", true},
                          {"daemon-exec-exit", true},
                          {"fork-hang", true},
                          {"daemon-deaf-hang", true}};
    for (const Kind& kind : kinds)
        for (int end_signal : {SIGTERM, SIGKILL}) {
            const std::string name = fmt::format("{}-{}", kind.fate, end_signal);
            SCOPED_TRACE(name);
            const fs::path modules = dir / name;
            fs::create_directories(modules);
            std::ofstream(modules / "module.clap", std::ios::binary) << broken;
            // The same file under a second name: the scans of both run at once.
            std::ofstream(modules / "module-2.clap", std::ios::binary) << broken;
            const fs::path fork_log = dir / (name + ".forks");

            const pid_t pid = start_cli(
                {"run", "--cmd", "engine.clap_plugins"},
                environment_with({"HOME=" + (dir / "home").string(), "CLAP_PATH=" + modules.string(),
                                  std::string("VELMORA_CLAP_INIT_FATE=") + kind.fate,
                                  "VELMORA_CLAP_FORK_LOG=" + fork_log.string()}));
            ASSERT_GT(pid, 0);

            // Until the modules have done what they do.
            std::vector<pid_t> seen;
            const auto until = Clock::now() + std::chrono::seconds(20);
            while (Clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                std::size_t logged = 0;
                std::istringstream log(file_bytes(fork_log));
                for (std::string line; std::getline(log, line);)
                    ++logged;
                const auto below = descendants(pid);
                if (kind.leaves_process ? logged >= 2 : below.size() >= 4) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    seen = descendants(pid);
                    break;
                }
            }
            const Logged logged = read_fork_log(fork_log);
            if (kind.leaves_process)
                EXPECT_EQ(logged.pids.size(), 2u);
            ASSERT_EQ(::kill(pid, end_signal), 0);
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            seen.insert(seen.end(), logged.pids.begin(), logged.pids.end());
            expect_none_left(seen, logged.sessions);
        }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// Reads lines from `fd` until one holds `text`, or it ends; false then.
bool read_until(int fd, const std::string& text) {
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

// A module that starts a process as it loads (a helper, or a daemon that
// leaves the session and its parent), loaded by the program itself: the
// listing loads every module that passed its scan, the bounce the one whose
// gain it plays. What the module started lives while the program runs and
// goes with it, at its normal end, when a later command fails, and when
// SIGTERM, SIGINT or SIGHUP ends it.
TEST(PluginLookupCli, NothingAModuleLoadedByTheProgramStartedOutlivesIt) {
    const fs::path dir = fresh_dir("module-outlive");
    const fs::path session = gain_session(dir);
    const std::string modules = (fs::path(VELMORA_CLAP_TEST_DIR).parent_path() / "clap-fateful").string();
    ASSERT_TRUE(fs::exists(fs::path(modules) / "fateful.clap"));
    enum class End { Listing, Bounce, Error, Term, Int, Hup };
    for (const char* fate : {"fork", "daemon", "daemon-exec"})
        for (End end : {End::Listing, End::Bounce, End::Error, End::Term, End::Int, End::Hup}) {
            const std::string name = fmt::format("{}-{}", fate, static_cast<int>(end));
            SCOPED_TRACE(name);
            const fs::path fork_log = dir / (name + ".forks");
            const auto variables =
                environment_with({"HOME=" + (dir / "home").string(), "CLAP_PATH=" + modules,
                                  std::string("VELMORA_CLAP_INIT_FATE=") + fate,
                                  "VELMORA_CLAP_FORK_LOG=" + fork_log.string()});
            const int signal = end == End::Term  ? SIGTERM
                               : end == End::Int ? SIGINT
                               : end == End::Hup ? SIGHUP
                                                 : 0;
            pid_t pid = -1;
            std::vector<pid_t> seen;
            if (end == End::Listing) {
                pid = start_cli({"run", "--cmd", "engine.clap_plugins={}"}, variables);
            } else if (end == End::Error) {
                pid = start_cli({"run", "--cmd", "engine.clap_plugins={}", "--cmd", "no.such_command"},
                                variables);
            } else if (end == End::Bounce) {
                const fs::path out = dir / (name + ".wav");
                const int written =
                    ::open((dir / (name + ".out")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                ASSERT_GE(written, 0);
                pid = start_cli({"run", "--in", session.string(), "--bounce", out.string()}, variables, -1,
                                written);
                ::close(written);
            } else {
                // The server waits for more requests once it has answered.
                int requests[2], replies[2];
                ASSERT_EQ(::pipe2(requests, O_CLOEXEC), 0);
                ASSERT_EQ(::pipe2(replies, O_CLOEXEC), 0);
                pid = start_cli({"mcp"}, variables, requests[0], replies[1]);
                ::close(requests[0]);
                ::close(replies[1]);
                const std::string listing =
                    R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":)"
                    R"({"name":"execute","arguments":{"command":"engine.clap_plugins","params":{}}}})"
                    "\n";
                EXPECT_EQ(::write(requests[1], listing.data(), listing.size()),
                          static_cast<ssize_t>(listing.size()));
                EXPECT_TRUE(read_until(replies[0], R"("id":7)"));
                // The scan's worker and the program each loaded the module.
                const Logged logged = read_fork_log(fork_log);
                EXPECT_EQ(logged.pids.size(), 2u);
                EXPECT_TRUE(std::any_of(logged.pids.begin(), logged.pids.end(), alive))
                    << "the module's process lives while the program runs";
                seen = descendants(pid);
                EXPECT_EQ(::kill(pid, signal), 0);
                ::close(requests[1]);
                ::close(replies[0]);
            }
            ASSERT_GT(pid, 0);
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            if (signal != 0) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + signal) << status;
            } else if (end == End::Error) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
            } else {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            }
            if (end == End::Bounce)
                EXPECT_NEAR(peak_db(file_bytes(dir / (name + ".out"))), -40.0, 0.05) << "the gain played";
            const Logged logged = read_fork_log(fork_log);
            EXPECT_EQ(logged.pids.size(), 2u);
            seen.insert(seen.end(), logged.pids.begin(), logged.pids.end());
            expect_none_left(seen, logged.sessions);
        }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// A process the program was started with as its child (started before the
// exec that made the program) is none of the program's, and outlives it.
TEST(PluginLookupCli, AChildTheProgramWasStartedWithIsNotEndedWithIt) {
    const auto r = shell("sh -c 'sleep 60 </dev/null >/dev/null 2>&1 & echo $!; exec " +
                         std::string(VELMORA_CLI_PATH) + " run >/dev/null 2>&1'");
    ASSERT_EQ(r.code, 0);
    const pid_t child = static_cast<pid_t>(std::stol(r.out));
    EXPECT_TRUE(alive(child));
    ::kill(child, SIGKILL);
}

} // namespace
