// A bounce plays every plug-in its session names, or fails naming the one it
// could not look for in full; and nothing a scan process or a module loaded
// in the program started outlives the program, however the program ends.

#include <velmora_test_paths.h>

#include "run_cli.h"
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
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

// The texts as an exec call takes them, ended by a null pointer.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& t : texts)
        out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// Starts `argv` (the program's path first), standard input from `in` (-1:
// none kept open) and standard output to `out` (-1: /dev/null), standard
// error to /dev/null, and the ending signals at their default actions
// whatever this process was started with; with `own_group`, in a process
// group of its own, as a shell starts a job.
pid_t start_program(std::vector<std::string> args, std::vector<std::string> variables, int in = -1,
                    int out = -1, bool own_group = false) {
    std::vector<char*> argv = pointers_to(args);
    std::vector<char*> envp = pointers_to(variables);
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
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | (own_group ? POSIX_SPAWN_SETPGROUP : 0));
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

// The program itself with `args`, as start_program.
pid_t start_cli(std::vector<std::string> args, std::vector<std::string> variables, int in = -1,
                int out = -1) {
    args.insert(args.begin(), VELMORA_CLI_PATH);
    return start_program(std::move(args), std::move(variables), in, out);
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

// A SIGKILL of the caller's whole process group (`kill -9 -PGID`, or `timeout
// -s KILL` when its time is up) kills the program and the init the caller
// started at once; what a module loaded in the program left (a daemon that
// left the session) still goes with them.
TEST(PluginLookupCli, NothingAModuleStartedOutlivesAKillOfTheWholeGroup) {
    const fs::path dir = fresh_dir("group-kill");
    const std::string modules = (fs::path(VELMORA_CLAP_TEST_DIR).parent_path() / "clap-fateful").string();
    for (const bool by_timeout : {false, true}) {
        SCOPED_TRACE(by_timeout ? "timeout -s KILL" : "kill -9 -PGID");
        const fs::path fork_log = dir / (by_timeout ? "timeout.forks" : "group.forks");
        const auto variables =
            environment_with({"HOME=" + (dir / "home").string(), "CLAP_PATH=" + modules,
                              "VELMORA_CLAP_INIT_FATE=daemon", "VELMORA_CLAP_FORK_LOG=" + fork_log.string()});
        int requests[2], replies[2];
        ASSERT_EQ(::pipe2(requests, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(replies, O_CLOEXEC), 0);
        // timeout leads a process group of its own; the program alone is
        // started in one of its own here.
        const pid_t pid =
            by_timeout ? start_program({"/usr/bin/timeout", "-s", "KILL", "3600", VELMORA_CLI_PATH, "mcp"},
                                       variables, requests[0], replies[1])
                       : start_program({VELMORA_CLI_PATH, "mcp"}, variables, requests[0], replies[1], true);
        ::close(requests[0]);
        ::close(replies[1]);
        ASSERT_GT(pid, 0);
        const std::string listing =
            R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":)"
            R"({"name":"execute","arguments":{"command":"engine.clap_plugins","params":{}}}})"
            "\n";
        EXPECT_EQ(::write(requests[1], listing.data(), listing.size()), static_cast<ssize_t>(listing.size()));
        EXPECT_TRUE(read_until(replies[0], R"("id":7)"));
        const Logged loaded = read_fork_log(fork_log);
        EXPECT_EQ(loaded.pids.size(), 2u) << "the scan's worker and the program each loaded the module";
        EXPECT_TRUE(std::any_of(loaded.pids.begin(), loaded.pids.end(), alive));
        std::vector<pid_t> seen = descendants(pid);
        // SIGALRM is timeout's own end of its time: it kills the command and
        // then its whole group.
        EXPECT_EQ(by_timeout ? ::kill(pid, SIGALRM) : ::kill(-pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (!by_timeout)
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        ::close(requests[1]);
        ::close(replies[0]);
        const Logged logged = read_fork_log(fork_log);
        seen.insert(seen.end(), logged.pids.begin(), logged.pids.end());
        expect_none_left(seen, logged.sessions);
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// In a pid namespace of its own that has no /proc of its own (`unshare
// --pid --fork` without --mount-proc), /proc shows the ids of the namespace
// above: the program's end, which ends what a module left, finds the
// children by those ids as quickly as under a /proc of its own, rather than
// sending its kills to ids that mean other processes here and trying on.
// Each way runs three times in turn; the slowest run under the namespace's
// own /proc measures the load, so that load alone never fails the test.
TEST(PluginLookupCli, AForeignProcEndsTheProgramAsQuicklyAsItsOwn) {
    if (::geteuid() != 0 || shell("unshare --pid --fork --mount-proc true 2>&1").code != 0)
        GTEST_SKIP() << "needs root and pid namespaces";
    const fs::path dir = fresh_dir("foreign-proc");
    const std::string modules = (fs::path(VELMORA_CLAP_TEST_DIR).parent_path() / "clap-fateful").string();
    const std::string command = "HOME='" + (dir / "home").string() + "' CLAP_PATH='" + modules +
                                "' VELMORA_CLAP_INIT_FATE=daemon VELMORA_CLAP_FORK_LOG='" +
                                (dir / "forks").string() + "' exec unshare --pid --fork {} '" +
                                VELMORA_CLI_PATH + "' run --cmd 'engine.clap_plugins={{}}' >/dev/null 2>&1";
    double own_slowest = 0, foreign_fastest = 1e9;
    for (int round = 0; round < 3; ++round)
        for (const bool own : {true, false}) {
            fs::remove(dir / "forks");
            const auto start = Clock::now();
            const auto r = shell(fmt::format(fmt::runtime(command), own ? "--mount-proc" : ""));
            const double took = std::chrono::duration<double>(Clock::now() - start).count();
            ASSERT_EQ(r.code, 0);
            EXPECT_EQ(read_fork_log(dir / "forks").pids.size(), 2u) << "the scan's worker and the program";
            if (own)
                own_slowest = std::max(own_slowest, took);
            else
                foreign_fastest = std::min(foreign_fastest, took);
        }
    EXPECT_LT(foreign_fastest, 3 * own_slowest) << foreign_fastest << " s beside " << own_slowest << " s";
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

// The state letter of process `pid` ('R', 'S', 'Z', ...); 0 once it has gone.
char state_of(pid_t pid) {
    const std::string stat = proc_text(fmt::format("/proc/{}/stat", pid));
    const auto name_end = stat.rfind(')');
    return name_end != std::string::npos && stat.size() > name_end + 2 ? stat[name_end + 2] : 0;
}

// The parent of process `pid`; 0 once it has gone.
pid_t parent_of(pid_t pid) {
    const std::string stat = proc_text(fmt::format("/proc/{}/stat", pid));
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= stat.size())
        return 0;
    std::istringstream fields(stat.substr(name_end + 2));
    std::string state;
    pid_t parent = 0;
    return fields >> state >> parent ? parent : 0;
}

// The children of `pid` that have ended and wait to be reaped.
std::vector<pid_t> zombie_children(pid_t pid) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
        std::istringstream ids(proc_text((task.path() / "children").string()));
        for (pid_t child = 0; ids >> child;)
            if (state_of(child) == 'Z')
                out.push_back(child);
    }
    return out;
}

// The ids a shell wrote to `file`, one a line.
std::vector<pid_t> pids_in(const fs::path& file) {
    std::vector<pid_t> out;
    std::istringstream ids(file_bytes(file));
    for (pid_t p = 0; ids >> p;)
        out.push_back(p);
    return out;
}

// A running `mcp` server, spoken to through pipes.
struct Server {
    pid_t pid = -1;
    int requests = -1;
    int replies = -1;

    Server() = default;
    // Starts `argv` (the program, or a shell that execs it).
    Server(std::vector<std::string> argv, std::vector<std::string> variables) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        pid = start_program(std::move(argv), std::move(variables), in[0], out[1]);
        ::close(in[0]);
        ::close(out[1]);
        requests = in[1];
        replies = out[0];
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server() {
        if (requests >= 0)
            ::close(requests);
        if (replies >= 0)
            ::close(replies);
        if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // Sends a tool call with `id` and gives its reply line; empty when the
    // server ended first.
    std::string call(int id, const std::string& tool, const std::string& arguments) {
        const std::string request =
            fmt::format(
                R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"{}","arguments":{}}}}})",
                id, tool, arguments) +
            "\n";
        if (::write(requests, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
            return {};
        const std::string tag = fmt::format(R"("id":{},)", id);
        std::string line;
        char c = 0;
        while (::read(replies, &c, 1) == 1) {
            if (c != '\n') {
                line += c;
                continue;
            }
            if (line.find(tag) != std::string::npos)
                return line;
            line.clear();
        }
        return {};
    }

    // Closes its input and gives its wait status.
    int finish() {
        ::close(std::exchange(requests, -1));
        int status = -1;
        ::waitpid(std::exchange(pid, -1), &status, 0);
        return status;
    }
};

std::string bounce_arguments(const fs::path& out) {
    return R"({"path":")" + out.string() + R"(","start":0,"end":4800})";
}

// What comes to the program as an orphan is reaped while it runs, with a
// module whose every activate leaves a daemon that soon ends (30 bounces)
// and with none, behind a wrapper whose helpers leave short-lived orphans:
// no child of the program is left a zombie.
TEST(PluginLookupCli, WhatComesToTheProgramAndEndsIsReapedWhileItRuns) {
    const fs::path dir = fresh_dir("reap");
    const fs::path session = gain_session(dir);
    const std::string modules = (fs::path(VELMORA_CLAP_TEST_DIR).parent_path() / "clap-fateful").string();
    fs::create_directories(dir / "none");
    {
        SCOPED_TRACE("module");
        const fs::path fork_log = dir / "activate.forks";
        Server server({VELMORA_CLI_PATH, "mcp"},
                      environment_with({"HOME=" + (dir / "home").string(), "CLAP_PATH=" + modules,
                                        "VELMORA_CLAP_ACTIVATE_FATE=daemon-brief",
                                        "VELMORA_CLAP_FORK_LOG=" + fork_log.string()}));
        ASSERT_GT(server.pid, 0);
        EXPECT_NE(server.call(1, "open_session", R"({"path":")" + session.string() + R"("})").find("result"),
                  std::string::npos);
        for (int k = 0; k < 30; ++k)
            EXPECT_NE(server.call(2 + k, "bounce_mix", bounce_arguments(dir / "mix.wav")).find("peak_db"),
                      std::string::npos)
                << k;
        const auto daemons = read_fork_log(fork_log).pids;
        EXPECT_GE(daemons.size(), 30u) << "a daemon at every activate";
        // A second after the last has ended (under load a daemon may end late).
        for (int tries = 0; tries < 1000 && std::any_of(daemons.begin(), daemons.end(), alive); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_EQ(zombie_children(server.pid), std::vector<pid_t>{});
        const int status = server.finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    {
        SCOPED_TRACE("wrapper");
        const fs::path orphans = dir / "orphans";
        Server server(
            {"/bin/sh", "-c",
             "(sleep 0.2; for i in 1 2 3 4 5; do sh -c 'sleep 0.5 & echo $! >> \"$0\"' '" + orphans.string() +
                 "'; done) & exec " + VELMORA_CLI_PATH + " mcp"},
            environment_with({"HOME=" + (dir / "home").string(), "CLAP_PATH=" + (dir / "none").string()}));
        ASSERT_GT(server.pid, 0);
        std::vector<pid_t> came;
        for (int tries = 0; tries < 500 && came.size() < 5; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            came = pids_in(orphans);
        }
        ASSERT_EQ(came.size(), 5u);
        for (int tries = 0; tries < 500 && std::any_of(came.begin(), came.end(), alive); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_EQ(zombie_children(server.pid), std::vector<pid_t>{});
        EXPECT_NE(
            server.call(1, "execute", R"({"command":"engine.clap_plugins","params":{}})").find("result"),
            std::string::npos);
        const int status = server.finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// However many children the program was started with, all outlive a bounce
// behind a module that leaves a daemon, which does not.
TEST(PluginLookupCli, EveryChildTheProgramWasStartedWithOutlivesABounce) {
    const fs::path dir = fresh_dir("inherited");
    const fs::path session = gain_session(dir);
    const std::string modules = (fs::path(VELMORA_CLAP_TEST_DIR).parent_path() / "clap-fateful").string();
    for (int count : {300, 1000}) {
        SCOPED_TRACE(count);
        const fs::path children = dir / fmt::format("{}.pids", count);
        const fs::path fork_log = dir / fmt::format("{}.forks", count);
        const pid_t pid = start_program(
            {"/bin/sh", "-c",
             fmt::format(
                 "for i in $(seq {}); do sleep 120 </dev/null >/dev/null 2>&1 & echo $! >> '{}'; done; "
                 "exec {} run --in '{}' --bounce '{}'",
                 count, children.string(), VELMORA_CLI_PATH, session.string(), (dir / "mix.wav").string())},
            environment_with({"HOME=" + (dir / "home").string(), "CLAP_PATH=" + modules,
                              "VELMORA_CLAP_INIT_FATE=daemon",
                              "VELMORA_CLAP_FORK_LOG=" + fork_log.string()}));
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        const auto started = pids_in(children);
        EXPECT_EQ(started.size(), static_cast<std::size_t>(count));
        const auto ended = std::count_if(started.begin(), started.end(), [](pid_t p) { return !alive(p); });
        EXPECT_EQ(ended, 0);
        for (pid_t p : started)
            ::kill(p, SIGKILL);
        const Logged logged = read_fork_log(fork_log);
        EXPECT_EQ(logged.pids.size(), 2u);
        expect_none_left(logged.pids, logged.sessions);
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// A wrapper's helper that daemonizes after the exec, before any module is
// loaded, is the caller's: it outlives the program ended by SIGTERM, while
// what a module loaded later started does not.
TEST(PluginLookupCli, AWrappersHelperOrphanedBeforeAnyModuleOutlivesTheProgram) {
    const fs::path dir = fresh_dir("helper");
    const std::string modules = (fs::path(VELMORA_CLAP_TEST_DIR).parent_path() / "clap-fateful").string();
    const fs::path helper_file = dir / "helper.pid";
    const fs::path fork_log = dir / "module.forks";
    Server server(
        {"/bin/sh", "-c",
         "(sleep 0.3; sleep 300 </dev/null >/dev/null 2>&1 & echo $! > '" + helper_file.string() +
             "') & exec " + VELMORA_CLI_PATH + " mcp"},
        environment_with({"HOME=" + (dir / "home").string(), "CLAP_PATH=" + modules,
                          "VELMORA_CLAP_INIT_FATE=daemon", "VELMORA_CLAP_FORK_LOG=" + fork_log.string()}));
    ASSERT_GT(server.pid, 0);
    // Until the helper has come to the program.
    pid_t helper = 0;
    for (int tries = 0; tries < 1000 && helper == 0; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto ids = pids_in(helper_file);
        if (!ids.empty() && parent_of(ids.front()) == server.pid)
            helper = ids.front();
    }
    ASSERT_GT(helper, 0);
    EXPECT_NE(server.call(1, "execute", R"({"command":"engine.clap_plugins","params":{}})").find("result"),
              std::string::npos);
    const Logged logged = read_fork_log(fork_log);
    EXPECT_EQ(logged.pids.size(), 2u) << "the scan's worker and the program each loaded the module";
    ASSERT_EQ(::kill(server.pid, SIGTERM), 0);
    const int status = server.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
    EXPECT_TRUE(alive(helper));
    ::kill(helper, SIGKILL);
    expect_none_left(logged.pids, logged.sessions);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// How many tasks (threads count) run with real user `uid`.
rlim_t tasks_of(uid_t uid) {
    rlim_t count = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        std::istringstream status(proc_text((e.path() / "status").string()));
        uid_t real = 0;
        rlim_t threads = 0;
        bool mine = false;
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("Uid:") && std::istringstream(line.substr(4)) >> real)
                mine = real == uid;
            else if (line.starts_with("Threads:"))
                std::istringstream(line.substr(8)) >> threads;
        }
        if (mine)
            count += threads;
    }
    return count;
}

// Starts `args` under a limit of `limit` processes, as `user` when this
// process is root (whom no limit binds), else as this user, with
// `own_group` in a process group of its own. It exits with status 127 when it
// cannot be started so.
pid_t start_limited(std::vector<std::string> args, std::vector<std::string> variables, rlim_t limit, int in,
                    int out, uid_t user = 64337 /* a user nothing else runs as */, bool own_group = false) {
    std::vector<char*> argv = pointers_to(args);
    std::vector<char*> envp = pointers_to(variables);
    const bool root = ::geteuid() == 0;
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    if (own_group)
        ::setpgid(0, 0);
    ::dup2(in, 0);
    ::dup2(out, 1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        ::signal(s, SIG_DFL);
    const rlimit limited{limit, limit};
    if (::setrlimit(RLIMIT_NPROC, &limited) != 0)
        ::_exit(127);
    if (root && (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0))
        ::_exit(127);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
}

// Sleeping processes of `user` (as start_limited starts them) that fill its
// limit on processes but for `room` slots: `limit` is that limit, under which
// the test then starts its own. What an earlier run left of that user's is
// gone first (an ended process counts until it is reaped). They end with
// end(), or with the scope.
class LimitFillers {
public:
    LimitFillers(uid_t user, int count, rlim_t room, const std::vector<std::string>& variables) {
        const bool root = ::geteuid() == 0;
        const uid_t counted = root ? user : ::getuid();
        for (int tries = 0; root && tries < 1000 && tasks_of(counted) > 0; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // What stays of that user's (another checkout's run left it) counts too.
        const rlim_t before = tasks_of(counted);
        limit = before + static_cast<rlim_t>(count) + room;
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        for (int k = 0; k < count; ++k)
            pids_.push_back(start_limited({"/bin/sleep", "120"}, variables, limit, null, null, user));
        ::close(null);
        for (int tries = 0; tries < 500 && tasks_of(counted) < before + static_cast<rlim_t>(count); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    LimitFillers(const LimitFillers&) = delete;
    LimitFillers& operator=(const LimitFillers&) = delete;
    ~LimitFillers() { end(); }
    void end() {
        for (pid_t f : std::exchange(pids_, {})) {
            ::kill(f, SIGKILL);
            ::waitpid(f, nullptr, 0);
        }
    }
    rlim_t limit = 0;

private:
    std::vector<pid_t> pids_;
};

// Behind a module whose every activate leaves a brief daemon, 60 bounces
// under a limit of 100 processes: none fails, since nothing ended is kept
// (the program and what it runs at a time take about 30).
TEST(PluginLookupCli, BouncesBehindAModuleThatLeavesDaemonsKeepWithinAProcessLimit) {
    const fs::path dir = fresh_dir("nproc");
    const fs::path session = gain_session(dir);
    const std::string modules = (fs::path(VELMORA_CLAP_TEST_DIR).parent_path() / "clap-fateful").string();
    fs::permissions(dir, fs::perms::all);
    fs::permissions(dir / "home", fs::perms::all);
    const auto variables = environment_with({"HOME=" + (dir / "home").string(), "CLAP_PATH=" + modules,
                                             "VELMORA_CLAP_ACTIVATE_FATE=daemon-brief",
                                             "VELMORA_CLAP_FORK_LOG=" + (dir / "forks").string()});
    // Run as this user, the limit leaves the same room beside what it runs already.
    const rlim_t limit = 100 + (::geteuid() == 0 ? 0 : tasks_of(::getuid()));
    const auto run = [&](std::vector<std::string> args, int in, int out) {
        return start_limited(std::move(args), variables, limit, in, out);
    };
    {
        // Whether that user can reach the program, its module and the session here.
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        const pid_t probe = run({"/bin/sh", "-c",
                                 "test -x '" + std::string(VELMORA_CLI_PATH) + "' && test -r '" + modules +
                                     "/fateful.clap' && test -r '" + session.string() + "' && test -w '" +
                                     dir.string() + "'"},
                                null, null);
        ::close(null);
        int status = -1;
        ASSERT_EQ(::waitpid(probe, &status, 0), probe);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            GTEST_SKIP() << "no user without privileges can run the program here";
    }
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    Server server;
    server.pid = run({VELMORA_CLI_PATH, "mcp"}, in[0], out[1]);
    ::close(in[0]);
    ::close(out[1]);
    server.requests = in[1];
    server.replies = out[0];
    ASSERT_GT(server.pid, 0);
    EXPECT_NE(server.call(1, "open_session", R"({"path":")" + session.string() + R"("})").find("result"),
              std::string::npos);
    int failed = 0;
    for (int k = 0; k < 60; ++k) {
        const std::string reply = server.call(2 + k, "bounce_mix", bounce_arguments(dir / "mix.wav"));
        if (reply.find("peak_db") == std::string::npos) {
            ++failed;
            ADD_FAILURE() << k << ": " << reply;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(failed, 0);
    EXPECT_GE(read_fork_log(dir / "forks").pids.size(), 60u) << "a daemon at every activate";
    const int status = server.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// A module that starts a child of its own and waits for it later, by a
// blocking waitpid, by pclose or by a poll with WNOHANG every 250 ms, gets
// its status however long after its end it asks: nothing but the module
// reaps it. Each case is a program of its own, all running at once.
TEST(PluginLookupCli, AModuleWaitsForItsOwnChildWheneverItAsks) {
    const fs::path dir = fresh_dir("own-child");
    const std::string modules = (fs::path(VELMORA_CLAP_TEST_DIR).parent_path() / "clap-fateful").string();
    struct Run {
        std::string how;
        int ms;
        pid_t pid;
    };
    std::vector<Run> runs;
    for (const char* how : {"waitpid", "pclose", "poll"})
        for (int ms : {0, 200, 1000, 5000}) {
            const std::string fate = fmt::format("wait-{}-{}", how, ms);
            const pid_t pid =
                start_cli({"run", "--cmd", "engine.clap_plugins={}"},
                          environment_with({"HOME=" + (dir / "home").string(), "CLAP_PATH=" + modules,
                                            "VELMORA_CLAP_INIT_FATE=" + fate,
                                            "VELMORA_CLAP_WAIT_LOG=" + (dir / fate).string()}));
            ASSERT_GT(pid, 0);
            runs.push_back({how, ms, pid});
        }
    for (const Run& run : runs) {
        SCOPED_TRACE(fmt::format("{} after {} ms", run.how, run.ms));
        int status = 0;
        ASSERT_EQ(::waitpid(run.pid, &status, 0), run.pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // The module's scan and the program each loaded it, and each got the status.
        const std::string line = fmt::format("{} {} 7\n", run.how, run.ms);
        EXPECT_EQ(file_bytes(dir / fmt::format("wait-{}-{}", run.how, run.ms)), line + line);
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// The context switches of every thread of the processes `pids` so far.
long long context_switches(const std::vector<pid_t>& pids) {
    long long count = 0;
    for (pid_t pid : pids) {
        std::error_code ec;
        for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
            std::istringstream status(proc_text((task.path() / "status").string()));
            for (std::string line; std::getline(status, line);)
                if (line.find("ctxt_switches:") != std::string::npos)
                    count += std::stoll(line.substr(line.find(':') + 1));
        }
    }
    return count;
}

// An idle server sleeps: none of its processes wakes in 10 seconds. Behind a
// module whose every activate leaves a daemon that ends 300 ms later, 100
// bounces leave no zombie anywhere below it two seconds after the last.
TEST(PluginLookupCli, AnIdleServerSleepsAndWhatEndsBelowItIsReaped) {
    const fs::path dir = fresh_dir("idle");
    const fs::path session = gain_session(dir);
    const std::string modules = (fs::path(VELMORA_CLAP_TEST_DIR).parent_path() / "clap-fateful").string();
    const fs::path fork_log = dir / "activate.forks";
    Server server({VELMORA_CLI_PATH, "mcp"},
                  environment_with({"HOME=" + (dir / "home").string(), "CLAP_PATH=" + modules,
                                    "VELMORA_CLAP_ACTIVATE_FATE=daemon-brief",
                                    "VELMORA_CLAP_FORK_LOG=" + fork_log.string()}));
    ASSERT_GT(server.pid, 0);
    EXPECT_NE(server.call(1, "open_session", R"({"path":")" + session.string() + R"("})").find("result"),
              std::string::npos);
    EXPECT_NE(server.call(2, "bounce_mix", bounce_arguments(dir / "mix.wav")).find("peak_db"),
              std::string::npos);
    std::this_thread::sleep_for(std::chrono::seconds(1)); // the first daemon's end
    std::vector<pid_t> processes = descendants(server.pid);
    processes.push_back(server.pid);
    const long long before = context_switches(processes);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    EXPECT_EQ(context_switches(processes), before) << "woken while idle";

    for (int k = 0; k < 100; ++k)
        EXPECT_NE(server.call(3 + k, "bounce_mix", bounce_arguments(dir / "mix.wav")).find("peak_db"),
                  std::string::npos)
            << k;
    const auto daemons = read_fork_log(fork_log).pids;
    EXPECT_GE(daemons.size(), 101u) << "a daemon at every activate";
    for (int tries = 0; tries < 1000 && std::any_of(daemons.begin(), daemons.end(), alive); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    for (pid_t p : descendants(server.pid))
        EXPECT_NE(state_of(p), 'Z') << "a zombie: " << p;
    const int status = server.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// Reads `fd` as a reader of the program's output does, until its end or
// `limit`; true when it ended.
bool read_to_end_within(int fd, std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        pollfd polled{fd, POLLIN, 0};
        if (::poll(&polled, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            return true;
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            return true;
    }
    return false;
}

// A module that leaves a daemon holding the program's standard output and
// then kills the program, by a crash or by SIGKILL as the system's
// out-of-memory killer sends it: the daemon goes with the program, a reader
// of the output (`| cat`) sees its end, and the program's status is its
// death by that signal.
TEST(PluginLookupCli, ADaemonHoldingTheOutputGoesWhenTheProgramDies) {
    const fs::path dir = fresh_dir("crash");
    const fs::path session = gain_session(dir);
    const std::string modules = (fs::path(VELMORA_CLAP_TEST_DIR).parent_path() / "clap-fateful").string();
    for (const auto& [fate, signal] :
         {std::pair{"daemon-crash", SIGSEGV}, std::pair{"daemon-kill", SIGKILL}}) {
        SCOPED_TRACE(fate);
        const fs::path fork_log = dir / (std::string(fate) + ".forks");
        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        const pid_t pid =
            start_cli({"run", "--in", session.string(), "--bounce", (dir / "mix.wav").string()},
                      environment_with({"HOME=" + (dir / "home").string(), "CLAP_PATH=" + modules,
                                        std::string("VELMORA_CLAP_ACTIVATE_FATE=") + fate,
                                        "VELMORA_CLAP_FORK_LOG=" + fork_log.string()}),
                      -1, out[1]);
        ::close(out[1]);
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(read_to_end_within(out[0], std::chrono::seconds(60))) << "the output never ended";
        ::close(out[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        const Logged logged = read_fork_log(fork_log);
        EXPECT_EQ(logged.pids.size(), 1u);
        expect_none_left(logged.pids, logged.sessions);
        for (pid_t p : logged.pids)
            ::kill(p, SIGKILL);
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// A helper that a module loaded in the program starts while another module
// is being scanned is that module's, and lives on after the scan; it goes
// with the program.
TEST(PluginLookupCli, ALoadedModulesHelperOutlivesAnotherModulesScan) {
    const fs::path dir = fresh_dir("helper-in-scan");
    const fs::path session = gain_session(dir);
    const fs::path modules = dir / "modules";
    fs::create_directories(modules);
    fs::copy_file(fs::path(VELMORA_CLAP_TEST_DIR).parent_path() / "clap-fateful" / "fateful.clap",
                  modules / "fateful.clap");
    const fs::path hold = dir / "hold";
    const fs::path fork_log = dir / "helper.forks";
    Server server(
        {VELMORA_CLI_PATH, "mcp"},
        environment_with({"HOME=" + (dir / "home").string(), "CLAP_PATH=" + modules.string(),
                          "VELMORA_CLAP_ACTIVATE_FATE=helper-in-scan", "VELMORA_CLAP_HOLD=" + hold.string(),
                          "VELMORA_CLAP_FORK_LOG=" + fork_log.string()}));
    ASSERT_GT(server.pid, 0);
    EXPECT_NE(server.call(1, "open_session", R"({"path":")" + session.string() + R"("})").find("result"),
              std::string::npos);
    EXPECT_NE(server.call(2, "bounce_mix", bounce_arguments(dir / "mix.wav")).find("peak_db"),
              std::string::npos);
    // A module not scanned yet, whose scan is held open until the helper has started.
    std::ofstream(hold) << "";
    fs::copy_file(fs::path(VELMORA_CLAP_TEST_DIR) / "broken-init-false.clap", modules / "other.clap");
    const std::string listing =
        R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":)"
        R"({"name":"execute","arguments":{"command":"engine.clap_plugins","params":{"rescan":true}}}})"
        "\n";
    ASSERT_EQ(::write(server.requests, listing.data(), listing.size()), static_cast<ssize_t>(listing.size()));
    std::vector<pid_t> helper;
    for (int tries = 0; tries < 3000 && helper.empty(); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        helper = read_fork_log(fork_log).pids;
    }
    ASSERT_EQ(helper.size(), 1u);
    fs::remove(hold);
    EXPECT_TRUE(read_until(server.replies, R"("id":3)"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(alive(helper.front())) << "the helper was ended with the scan";
    const int status = server.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    expect_none_left(helper, {});
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// Under a limit of processes that leaves the program no room for a thread
// beside its own (nor for a scan process), 60 bounces as a user without
// privileges all succeed, each writing the file a bounce without the limit
// writes.
TEST(PluginLookupCli, BouncesWithoutRoomForThreadsWriteTheSameFile) {
    const fs::path dir = fresh_dir("no-threads");
    ::signal(SIGPIPE, SIG_IGN); // a server that died is a failure, not the test's end
    const fs::path session = gain_session(dir);
    fs::permissions(dir, fs::perms::all);
    fs::permissions(dir / "home", fs::perms::all);
    // A leak check at the end would need a thread of its own.
    auto variables = environment_with(
        {"HOME=" + (dir / "home").string(), "CLAP_PATH=" + std::string(VELMORA_CLAP_TEST_DIR)});
    std::erase_if(variables, [](const std::string& v) { return v.starts_with("ASAN_OPTIONS="); });
    variables.push_back("ASAN_OPTIONS=detect_leaks=0:abort_on_error=1");
    const auto whole = shell("HOME='" + (dir / "home").string() + "' CLAP_PATH='" + VELMORA_CLAP_TEST_DIR +
                             "' " + VELMORA_CLI_PATH + " run --in '" + session.string() + "' --bounce '" +
                             (dir / "unlimited.wav").string() + "' 2>&1");
    ASSERT_EQ(whole.code, 0) << whole.out;
    const std::string expected = file_bytes(dir / "unlimited.wav");
    ASSERT_FALSE(expected.empty());
    // The program's three processes (the caller's, its init and the program) and nothing more.
    const rlim_t limit = 3 + (::geteuid() == 0 ? 0 : tasks_of(::getuid()));
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    Server server;
    server.pid = start_limited({VELMORA_CLI_PATH, "mcp"}, variables, limit, in[0], out[1]);
    ::close(in[0]);
    ::close(out[1]);
    server.requests = in[1];
    server.replies = out[0];
    ASSERT_GT(server.pid, 0);
    const std::string opened = server.call(1, "open_session", R"({"path":")" + session.string() + R"("})");
    if (opened.empty()) {
        int status = -1;
        ::waitpid(std::exchange(server.pid, -1), &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
            GTEST_SKIP() << "no user without privileges can run the program here";
    }
    EXPECT_NE(opened.find("result"), std::string::npos) << opened;
    int failed = 0;
    for (int k = 0; k < 60; ++k) {
        const fs::path target = dir / fmt::format("limited-{}.wav", k);
        const std::string reply = server.call(2 + k, "bounce_mix", bounce_arguments(target));
        if (reply.find("peak_db") == std::string::npos || file_bytes(target) != expected) {
            ++failed;
            ADD_FAILURE() << k << ": " << reply;
        }
    }
    EXPECT_EQ(failed, 0);
    const int status = server.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// A process limit full at the start (here until the program answers) leaves
// room for the first init but not the second, or for no init at all, beside
// the caller's child: the program then runs below the first alone, or as the
// caller's process. What a module loaded in the program started (a daemon
// that left the session and holds the program's output) and what its scan
// started still go with the program, at its normal end and after a SIGKILL
// of the caller's pid or of its whole process group: nothing is left a
// moment later and a reader of the output sees its end; the child the
// program was started with (in a session of its own, out of the group's
// reach) outlives it.
TEST(PluginLookupCli, WithOneInitOrNoneNothingAModuleStartedOutlivesTheProgram) {
    constexpr uid_t kUser = 64338; // a user no other test runs as, whose processes are counted here
    const fs::path dir = fresh_dir("one-init");
    const std::string modules = (fs::path(VELMORA_CLAP_TEST_DIR).parent_path() / "clap-fateful").string();
    fs::permissions(dir, fs::perms::all);
    fs::permissions(dir / "home", fs::perms::all);
    enum class End { Normal, CallersPid, Group };
    struct Case {
        rlim_t room; // the shell's child, the program, and the first init where 3
        End end;
        bool by_hand = false; // the program started itself, making its inits
    };
    const fs::path program = fs::path(VELMORA_CLI_PATH).parent_path() / "velmora-cli-program";
    for (const Case& each :
         {Case{3, End::Normal}, Case{3, End::CallersPid}, Case{3, End::Group}, Case{3, End::Group, true},
          Case{2, End::Normal}, Case{2, End::CallersPid}, Case{2, End::Group}}) {
        if (each.by_hand && !fs::exists(program))
            continue;
        const std::string name = fmt::format("{}-{}-{}", each.room, static_cast<int>(each.end), each.by_hand);
        SCOPED_TRACE(name);
        const fs::path fork_log = dir / (name + ".forks");
        auto variables =
            environment_with({"HOME=" + (dir / "home").string(), "CLAP_PATH=" + modules,
                              "VELMORA_CLAP_INIT_FATE=daemon", "VELMORA_CLAP_FORK_LOG=" + fork_log.string()});
        std::erase_if(variables, [](const std::string& v) { return v.starts_with("ASAN_OPTIONS="); });
        variables.push_back("ASAN_OPTIONS=detect_leaks=0:abort_on_error=1");
        LimitFillers fillers(kUser, 8, each.room, variables);
        const fs::path child_file = dir / (name + ".child");
        int in[2], out[2];
        ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        Server server;
        server.pid =
            start_limited({"/bin/sh", "-c",
                           "setsid sleep 120 </dev/null >/dev/null 2>&1 & echo $! > '" + child_file.string() +
                               "'; exec '" + (each.by_hand ? program.string() : VELMORA_CLI_PATH) + "' mcp"},
                          variables, fillers.limit, in[0], out[1], kUser, true);
        ::close(in[0]);
        ::close(out[1]);
        server.requests = in[1];
        server.replies = out[0];
        ASSERT_GT(server.pid, 0);
        const std::string first = server.call(1, "execute", R"({"command":"no.such_command","params":{}})");
        if (first.empty()) {
            fillers.end();
            int status = -1;
            ::waitpid(std::exchange(server.pid, -1), &status, 0);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
                GTEST_SKIP() << "no user without privileges can run the program here";
            FAIL() << "the server ended: " << status;
        }
        // Below the caller's pid: its child and, with one init, the program.
        const auto below = descendants(server.pid);
        fillers.end();
        const auto child = pids_in(child_file);
        ASSERT_EQ(child.size(), 1u);
        ASSERT_EQ(below.size(), each.room - 1) << "the inits were not refused as the limit says";
        const std::string listed =
            server.call(2, "execute", R"({"command":"engine.clap_plugins","params":{}})");
        EXPECT_NE(listed.find("result"), std::string::npos) << listed;
        const Logged logged = read_fork_log(fork_log);
        EXPECT_EQ(logged.pids.size(), 2u)
            << "the scan's worker and the program each loaded the module; " << listed;
        EXPECT_TRUE(std::any_of(logged.pids.begin(), logged.pids.end(), alive));
        std::vector<pid_t> seen = descendants(server.pid);
        std::erase(seen, child.front());
        if (each.end == End::Normal)
            ::close(std::exchange(server.requests, -1));
        else
            EXPECT_EQ(::kill(each.end == End::Group ? -server.pid : server.pid, SIGKILL), 0);
        EXPECT_TRUE(read_to_end_within(server.replies, std::chrono::seconds(10))) << "the output never ended";
        int status = 0;
        const pid_t caller_s = std::exchange(server.pid, -1);
        ASSERT_EQ(::waitpid(caller_s, &status, 0), caller_s);
        if (each.end == End::Normal)
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        else
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        seen.insert(seen.end(), logged.pids.begin(), logged.pids.end());
        expect_none_left(seen, logged.sessions);
        EXPECT_TRUE(alive(child.front())) << "the caller's child was ended";
        ::kill(child.front(), SIGKILL);
        for (pid_t p : logged.pids) // what a failed case left must not count against the next
            if (HasFailure() && alive(p))
                ::kill(p, SIGKILL);
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// Under a limit that leaves room for one or two processes beside the
// program's three, modules are still scanned, and what a module leaves goes
// with its scan: a module whose init leaves a daemon (started once the
// limit has room again) and fails, or then kills the one scan process there
// is room for, or the scan's init above the holder, is named, and its daemon
// has gone while the server runs on; the gain beside it is listed.
TEST(PluginLookupCli, ModulesAreScannedUnderALimitOfFourOrFiveProcesses) {
    constexpr uid_t kUser = 64339; // a user no other test runs as, whose processes are counted here
    const fs::path dir = fresh_dir("scan-nproc");
    const fs::path modules = dir / "modules";
    fs::create_directories(modules);
    fs::copy_file(fs::path(VELMORA_CLAP_TEST_DIR) / "broken-init-false.clap", modules / "daemon.clap");
    fs::copy_file(fs::path(VELMORA_CLAP_TEST_DIR) / "velmora-test.clap", modules / "gain.clap");
    fs::permissions(dir, fs::perms::all);
    struct Case {
        rlim_t room;
        const char* fate;
    };
    for (const Case& each :
         {Case{4, "daemon"}, Case{5, "daemon"}, Case{4, "daemon-exec-kill"}, Case{5, "daemon-kill-scan"}}) {
        const rlim_t room = each.room;
        const std::string name = fmt::format("{}-{}", room, each.fate);
        SCOPED_TRACE(name);
        const fs::path home = dir / ("home-" + name);
        const fs::path hold = dir / ("hold-" + name);
        const fs::path fork_log = dir / (name + ".forks");
        fs::create_directories(home);
        fs::permissions(home, fs::perms::all);
        std::ofstream(hold) << "";
        auto variables = environment_with({"HOME=" + home.string(), "CLAP_PATH=" + modules.string(),
                                           std::string("VELMORA_CLAP_INIT_FATE=") + each.fate,
                                           "VELMORA_CLAP_HOLD=" + hold.string(),
                                           "VELMORA_CLAP_FORK_LOG=" + fork_log.string()});
        std::erase_if(variables, [](const std::string& v) { return v.starts_with("ASAN_OPTIONS="); });
        variables.push_back("ASAN_OPTIONS=detect_leaks=0:abort_on_error=1");
        // Processes of the user that keep the limit full until the module is being scanned.
        LimitFillers fillers(kUser, 2, room, variables);
        const rlim_t limit = fillers.limit;
        int in[2], out[2];
        ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        Server server;
        server.pid = start_limited({VELMORA_CLI_PATH, "mcp"}, variables, limit, in[0], out[1], kUser);
        ::close(in[0]);
        ::close(out[1]);
        server.requests = in[1];
        server.replies = out[0];
        ASSERT_GT(server.pid, 0);
        const std::string listing =
            R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)"
            R"({"name":"execute","arguments":{"command":"engine.clap_plugins","params":{}}}})"
            "\n";
        ASSERT_EQ(::write(server.requests, listing.data(), listing.size()),
                  static_cast<ssize_t>(listing.size()));
        for (int tries = 0; tries < 3000 && !fs::exists(fs::path(hold.string() + ".scanning")); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        fillers.end();
        fs::remove(hold);
        std::string reply;
        for (char c = 0; ::read(server.replies, &c, 1) == 1 && c != '\n';)
            reply += c;
        if (reply.empty()) {
            int status = -1;
            ::waitpid(std::exchange(server.pid, -1), &status, 0);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
                GTEST_SKIP() << "no user without privileges can run the program here";
        }
        EXPECT_NE(reply.find(R"(\"name\": \"Test Gain\")"), std::string::npos) << reply;
        const Logged logged = read_fork_log(fork_log);
        EXPECT_EQ(logged.pids.size(), 1u) << "the module's init ran once, in its scan";
        expect_none_left(logged.pids, logged.sessions);
        const int status = server.finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// A module that signals its helper 1.5 s after the helper ended, taking it
// to be still running, signals that helper's pid and nothing else: until the
// module waits for it, the pid is the helper's, even in a private pid
// namespace where a process keeps asking for that very pid.
TEST(PluginLookupCli, AnEndedHelpersPidStaysItsOwnUntilItsModuleWaits) {
    if (shell("unshare --pid --fork --mount-proc true 2>/dev/null").code != 0)
        GTEST_SKIP() << "no private pid namespace can be made here";
    const fs::path dir = fresh_dir("pid-taken");
    const fs::path session = gain_session(dir);
    const std::string modules = (fs::path(VELMORA_CLAP_TEST_DIR).parent_path() / "clap-fateful").string();
    const std::string log = (dir / "wait.log").string();
    const std::string taken = (dir / "taken").string();
    // The taker asks for the helper's pid until the module has waited.
    const std::string script = fmt::format(
        R"sh(log='{0}'; taken='{1}'
(while [ ! -s "$log" ]; do sleep 0.01; done
 p=$(sed -n 's/^helper //p' "$log"); i=0
 while [ $i -lt 5000 ] && ! grep -q waited "$log"; do
   echo $((p - 1)) > /proc/sys/kernel/ns_last_pid; sleep 60 & q=$!
   if [ "$q" = "$p" ]; then echo $q > "$taken"; break; fi
   kill $q; i=$((i + 1))
 done) &
HOME='{2}' CLAP_PATH='{3}' VELMORA_CLAP_ACTIVATE_FATE=signal-helper VELMORA_CLAP_WAIT_LOG="$log" '{4}' run --in '{5}' --bounce '{6}' >/dev/null 2>&1
echo "status $?"
wait
if [ ! -s "$taken" ]; then echo "not taken"
elif [ -e /proc/$(cat "$taken")/stat ] && [ "$(cut -d' ' -f3 /proc/$(cat "$taken")/stat)" != Z ]; then
  echo "the taker lives"; kill $(cat "$taken")
else echo "the taker was killed"; fi)sh",
        log, taken, (dir / "home").string(), modules, VELMORA_CLI_PATH, session.string(),
        (dir / "mix.wav").string());
    std::ofstream(dir / "taker.sh") << script;
    const auto r = shell("unshare --pid --fork --mount-proc sh '" + (dir / "taker.sh").string() + "' 2>&1");
    EXPECT_NE(r.out.find("status 0\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("the taker was killed"), std::string::npos) << r.out;
    EXPECT_NE(file_bytes(dir / "wait.log").find("waited 0\n"), std::string::npos)
        << file_bytes(dir / "wait.log");
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// The live processes whose environment holds `text`.
std::vector<pid_t> running_with(const std::string& text) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (proc_text((e.path() / "environ").string()).find(text) != std::string::npos && alive(pid))
            out.push_back(pid);
    }
    return out;
}

// A module thread that starts a helper every 0.5 ms while the program ends,
// at its normal end or by SIGTERM: none of its helpers outlives the program
// (forks of the program, known by the environment the test gave it, whether
// or not they got as far as writing their ids), in any of ten runs.
TEST(PluginLookupCli, HelpersStartedWhileTheProgramEndsGoWithIt) {
    const fs::path dir = fresh_dir("fork-often");
    const fs::path session = gain_session(dir);
    const std::string modules = (fs::path(VELMORA_CLAP_TEST_DIR).parent_path() / "clap-fateful").string();
    // A loaded machine may end a run before the thread's first helper; across
    // the runs some must have started, or the test shows nothing.
    std::size_t helpers = 0;
    for (int run = 0; run < 10; ++run) {
        const bool by_signal = run % 2 == 1;
        SCOPED_TRACE(fmt::format("{} {}", run, by_signal ? "SIGTERM" : "normal end"));
        const fs::path fork_log = dir / fmt::format("{}.forks", run);
        const std::string target = (dir / fmt::format("mix-{}.wav", run)).string();
        const std::string mark = "VELMORA_TEST_RUN=" + target;
        const auto variables = environment_with({"HOME=" + (dir / "home").string(), "CLAP_PATH=" + modules,
                                                 "VELMORA_CLAP_ACTIVATE_FATE=fork-often",
                                                 "VELMORA_CLAP_FORK_LOG=" + fork_log.string(), mark});
        int status = 0;
        if (by_signal) {
            Server server({VELMORA_CLI_PATH, "mcp"}, variables);
            ASSERT_GT(server.pid, 0);
            EXPECT_NE(
                server.call(1, "open_session", R"({"path":")" + session.string() + R"("})").find("result"),
                std::string::npos);
            EXPECT_NE(server.call(2, "bounce_mix", bounce_arguments(target)).find("peak_db"),
                      std::string::npos);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ASSERT_EQ(::kill(server.pid, SIGTERM), 0);
            status = server.finish();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
        } else {
            const pid_t pid = start_cli({"run", "--in", session.string(), "--bounce", target}, variables);
            ASSERT_GT(pid, 0);
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        const Logged logged = read_fork_log(fork_log);
        helpers += logged.pids.size();
        expect_none_left(logged.pids, {});
        const auto left = running_with(mark);
        EXPECT_EQ(left, std::vector<pid_t>{});
        for (pid_t p : logged.pids)
            ::kill(p, SIGKILL);
        for (pid_t p : left)
            ::kill(p, SIGKILL);
    }
    EXPECT_GT(helpers, 0u);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// A SIGKILL of the init above the program alone brings the program and what
// a module loaded in it left (a daemon that left the session and holds the
// program's output) to the init the caller started, which ends them: nothing
// is left a second later, and a reader of the output sees its end.
TEST(PluginLookupCli, ASigkillOfTheSecondInitAloneLeavesNothingAModuleStarted) {
    const fs::path dir = fresh_dir("second-init-kill");
    const std::string modules = (fs::path(VELMORA_CLAP_TEST_DIR).parent_path() / "clap-fateful").string();
    const fs::path fork_log = dir / "forks";
    Server server(
        {VELMORA_CLI_PATH, "mcp"},
        environment_with({"HOME=" + (dir / "home").string(), "CLAP_PATH=" + modules,
                          "VELMORA_CLAP_INIT_FATE=daemon", "VELMORA_CLAP_FORK_LOG=" + fork_log.string()}));
    ASSERT_GT(server.pid, 0);
    const std::string listed = server.call(1, "execute", R"({"command":"engine.clap_plugins","params":{}})");
    EXPECT_NE(listed.find("result"), std::string::npos) << listed;
    const Logged logged = read_fork_log(fork_log);
    EXPECT_EQ(logged.pids.size(), 2u) << "the scan's worker and the program each loaded the module";
    EXPECT_TRUE(std::any_of(logged.pids.begin(), logged.pids.end(), alive));
    const pid_t second = parent_of(velmora::cli::testing::working_process(server.pid));
    ASSERT_GT(second, 0);
    ASSERT_EQ(parent_of(second), server.pid);
    std::vector<pid_t> seen = descendants(server.pid);
    ASSERT_EQ(::kill(second, SIGKILL), 0);
    EXPECT_TRUE(read_to_end_within(server.replies, std::chrono::seconds(10))) << "the output never ended";
    int status = 0;
    ASSERT_EQ(::waitpid(server.pid, &status, 0), server.pid);
    server.pid = -1;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    seen.insert(seen.end(), logged.pids.begin(), logged.pids.end());
    expect_none_left(seen, logged.sessions);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// The README's command that names the working process, given the caller's
// pid, names it alone: once the init above it has taken in the daemon a
// module loaded in the program left, and when the caller's process already
// had a child; started as velmora-cli or as the program itself.
TEST(PluginLookupCli, TheReadmesCommandNamesTheWorkingProcessAlone) {
    const std::string readme = file_bytes(fs::path(VELMORA_SOURCE_DIR) / "README.md");
    const auto from = readme.find("`pgrep ");
    ASSERT_NE(from, std::string::npos) << "the README gives no pgrep command";
    const std::string command = readme.substr(from + 1, readme.find('`', from + 1) - from - 1);
    const fs::path dir = fresh_dir("working-process");
    const std::string modules = (fs::path(VELMORA_CLAP_TEST_DIR).parent_path() / "clap-fateful").string();
    const fs::path program_file = fs::path(VELMORA_CLI_PATH).parent_path() / "velmora-cli-program";
    for (const bool launcher : {true, false}) {
        const std::string started = launcher ? VELMORA_CLI_PATH : program_file.string();
        if (!fs::exists(started))
            continue;
        SCOPED_TRACE(started);
        const fs::path fork_log = dir / (launcher ? "launcher.forks" : "program.forks");
        const fs::path child_file = dir / (launcher ? "launcher.child" : "program.child");
        Server server({"/bin/sh", "-c",
                       "sleep 60 </dev/null >/dev/null 2>&1 & echo $! > '" + child_file.string() +
                           "'; exec '" + started + "' mcp"},
                      environment_with({"HOME=" + (dir / "home").string(), "CLAP_PATH=" + modules,
                                        "VELMORA_CLAP_INIT_FATE=daemon",
                                        "VELMORA_CLAP_FORK_LOG=" + fork_log.string()}));
        ASSERT_GT(server.pid, 0);
        const std::string listed =
            server.call(1, "execute", R"({"command":"engine.clap_plugins","params":{}})");
        EXPECT_NE(listed.find("result"), std::string::npos) << listed;
        const Logged logged = read_fork_log(fork_log);
        // The working process: the one that runs the program's file two
        // levels below the pid, not a module's daemon.
        std::vector<pid_t> working;
        for (pid_t p : descendants(server.pid)) {
            std::error_code ec;
            if (fs::read_symlink(fmt::format("/proc/{}/exe", p), ec) == fs::canonical(program_file) &&
                parent_of(parent_of(p)) == server.pid &&
                std::find(logged.pids.begin(), logged.pids.end(), p) == logged.pids.end())
                working.push_back(p);
        }
        ASSERT_EQ(working.size(), 1u);
        EXPECT_TRUE(std::any_of(logged.pids.begin(), logged.pids.end(), [&](pid_t p) {
            return alive(p) && parent_of(p) == parent_of(working.front());
        })) << "no daemon was taken in by the init above the program";
        std::string named = command;
        for (std::size_t at = 0; (at = named.find("PID", at)) != std::string::npos;)
            named.replace(at, 3, std::to_string(server.pid));
        EXPECT_EQ(shell(named + " 2>&1").out, fmt::format("{}\n", working.front())) << named;
        const int status = server.finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        expect_none_left(logged.pids, logged.sessions);
        for (pid_t child : pids_in(child_file))
            ::kill(child, SIGKILL);
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

} // namespace
