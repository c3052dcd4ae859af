#include "platform/scan_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

extern char** environ;

namespace velmora::hosts::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kRequestVariable = "VELMORA_MODULE_SCAN";
constexpr int kReplyFd = 3;
constexpr std::uint32_t kReplyLimit = 64 * 1024;
// What is kept of a reply: its length, a tag and the text.
constexpr std::size_t kKeptLimit = 4 + 1 + kReplyLimit;
// How long a scan process told that its time is up may take to end what its
// module started before it is killed outright.
constexpr auto kEndingGrace = std::chrono::seconds(1);

// The first byte of every reply: an answer of the module's loader, or the
// reason why the loader gave none.
constexpr char kAnswerTag = 'A';
constexpr char kFailureTag = 'F';

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

std::string not_started(int code) {
    return std::string("cannot start a scan process: ") + std::strerror(code);
}

int milliseconds_left(Clock::time_point deadline) {
    if (deadline == Clock::time_point::max())
        return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60 * 60 * 1000));
}

std::string signal_name(int signal) {
    if (const char* abbrev = ::sigabbrev_np(signal))
        return fmt::format("signal {} (SIG{})", signal, abbrev);
    return fmt::format("signal {}", signal);
}

// A reply as it goes through a pipe: its length as 4 bytes, least
// significant first, then the text.
std::string framed(std::string_view reply) {
    const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(reply.size(), kReplyLimit));
    std::string bytes(4, '\0');
    for (int k = 0; k < 4; ++k)
        bytes[static_cast<std::size_t>(k)] = static_cast<char>(length >> (8 * k) & 0xFF);
    bytes.append(reply.substr(0, length));
    return bytes;
}

// The reply at the start of `got` once it is complete; none while it is not,
// or when it claims more than a reply may hold.
std::optional<std::string> unframed(const std::string& got) {
    if (got.size() < 4)
        return std::nullopt;
    std::uint32_t length = 0;
    for (int k = 3; k >= 0; --k)
        length = length << 8 | static_cast<unsigned char>(got[static_cast<std::size_t>(k)]);
    if (length > kReplyLimit || got.size() < 4 + std::size_t{length})
        return std::nullopt;
    return got.substr(4, length);
}

void write_all(int fd, std::string_view bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + sent, bytes.size() - sent);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
}

// Reads what `fd` holds into `got` (keeping at most kKeptLimit bytes); false
// once the pipe has ended or failed. At most one read: a writer that never
// stops must not keep the caller from everything else.
bool read_some(int fd, std::string& got) {
    char buffer[16384];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN;
    if (n == 0)
        return false;
    if (got.size() < kKeptLimit)
        got.append(buffer, std::min(static_cast<std::size_t>(n), kKeptLimit - got.size()));
    return true;
}

// Why a process that ended with `status` left no answer that counts, or none
// when its answer counts: it answered and exited with status 0.
std::optional<std::string> failure_of(std::optional<int> status, bool answered) {
    if (status && WIFSIGNALED(*status))
        return "the module's scan process died of " + signal_name(WTERMSIG(*status));
    if (status && WIFEXITED(*status) && WEXITSTATUS(*status) != 0)
        return fmt::format("the module's scan process exited with status {}", WEXITSTATUS(*status));
    if (!answered)
        return std::string("the module's scan process ended without an answer");
    return std::nullopt;
}

// ---- in the scan process ----
//
// The scan process does not load the module itself: it forks a loader and
// watches it. A module may start processes of its own, and a daemon among
// them leaves both the process group and its parent. As a child subreaper
// the scan process becomes the parent of every process orphaned below it, so
// killing its children until none is left ends all of them, whichever way
// the loader ended; and it learns how the loader ended from its exit status,
// not from the end of a pipe that any of those processes may hold open.

// The ids of this process's children: the processes whose parent field in
// /proc names it.
std::vector<pid_t> children() {
    std::vector<pid_t> out;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return out;
    const long self = ::getpid();
    while (const dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char text[512];
        const ssize_t n = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (n <= 0)
            continue;
        text[n] = '\0';
        // "pid (name) state parent ...", where the name may hold any byte.
        const char* name_end = std::strrchr(text, ')');
        char state = 0;
        long parent = 0;
        if (name_end && std::sscanf(name_end + 1, " %c %ld", &state, &parent) == 2 && parent == self)
            out.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return out;
}

// Kills and reaps children until none is left: the children of a killed
// child are left to this process and are found in the next round. Bounded,
// for a system whose /proc cannot be read: the program then ends the group.
void end_children() {
    for (int round = 0; round < 2000; ++round) {
        int status = 0;
        pid_t done = 0;
        while ((done = ::waitpid(-1, &status, WNOHANG)) > 0) {
        }
        if (done < 0 && errno == ECHILD)
            return;
        for (pid_t child : children())
            ::kill(child, SIGKILL);
        const timespec pause{0, 1'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

// Watches the loader until it ends (or the program that asked tells this
// process to stop), ends every process left below, sends the reply and exits.
[[noreturn]] void watch(pid_t loader, int signals, int answers) {
    std::string got;
    bool reading = true;
    std::optional<int> ended;
    while (!ended) {
        pollfd polled[2] = {{signals, POLLIN, 0}, {reading ? answers : -1, POLLIN, 0}};
        if (::poll(polled, 2, -1) < 0 && errno != EINTR) {
            const timespec pause{0, 1'000'000};
            ::nanosleep(&pause, nullptr);
        }
        if (reading && polled[1].revents != 0)
            reading = read_some(answers, got);
        signalfd_siginfo info{};
        while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            if (info.ssi_signo == SIGTERM) { // the time is up, or the program ended
                ::kill(loader, SIGKILL);     // not reaped yet: the id is still its own
                end_children();
                ::_exit(1);
            }
        }
        int status = 0;
        pid_t done = 0;
        while ((done = ::waitpid(-1, &status, WNOHANG)) > 0)
            if (done == loader)
                ended = status;
    }
    end_children();
    // Every writer has ended: what the loader sent is read to its end (a
    // bounded number of reads, should one have escaped).
    for (int reads = 0; reading && reads < 64; ++reads)
        reading = read_some(answers, got);
    const auto answer = unframed(got);
    if (auto failure = failure_of(ended, answer && !answer->empty() && answer->front() == kAnswerTag))
        write_all(kReplyFd, framed(kFailureTag + *failure));
    else
        write_all(kReplyFd, framed(*answer));
    ::_exit(0);
}

// Returns in the loader, after forking it; the watching process never
// returns. Where the loader cannot be set up this process is the loader.
void split_off_loader() {
    sigset_t watched;
    sigemptyset(&watched);
    sigaddset(&watched, SIGCHLD);
    sigaddset(&watched, SIGTERM);
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &watched, &before);
    // The program that asked sends SIGTERM when the listing's time is up; the
    // system sends it when the asking thread ends (it waits until the scan
    // is over, so only when the program was ended meanwhile).
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const pid_t watcher = ::getpid();
    int ends[2] = {-1, -1};
    const int signals = ::signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);
    pid_t loader = -1;
    if (signals >= 0 && ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0 && ::pipe2(ends, O_CLOEXEC) == 0)
        loader = ::fork();
    if (loader > 0) {
        ::close(ends[1]);
        ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
        watch(loader, signals, ends[0]);
    }
    if (loader == 0) {
        // The loader answers the watcher; the program's pipe stays with it.
        ::dup2(ends[1], kReplyFd);
        ::fcntl(kReplyFd, F_SETFD, FD_CLOEXEC);
        ::close(ends[0]);
        ::close(ends[1]);
    } else {
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        for (int fd : ends)
            if (fd >= 0)
                ::close(fd);
    }
    if (signals >= 0)
        ::close(signals);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    // A loader that hangs must not outlive whatever waits for it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (loader == 0 && ::getppid() != watcher)
        ::_exit(1);
}

// ---- in the program ----

// One scan process being waited for. Its process group is its own id.
struct Running {
    std::size_t index = 0;
    pid_t pid = 0;
    int answers = -1;    // the pipe's read end; -1 once it has ended
    int exit_watch = -1; // readable once the process has ended; -1 when there is none
    std::string got;
    bool told_to_end = false;
    Clock::time_point kill_at = Clock::time_point::max();
};

// Starts one scan process in a process group of its own; 0, or the error
// that kept it from starting.
int start(std::string_view request, Running& r) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return errno;
    Fd read_end(ends[0]);
    // Above the reply descriptor, so that moving it there always clears its
    // close-on-exec flag.
    Fd write_end(::fcntl(ends[1], F_DUPFD_CLOEXEC, kReplyFd + 1));
    const int dup_error = errno;
    ::close(ends[1]);
    if (write_end.get() < 0)
        return dup_error;

    // Whatever a module prints stays out of the program's own output.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), kReplyFd);
    posix_spawn_file_actions_addclosefrom_np(&actions, kReplyFd + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t every;
    sigemptyset(&every);
    for (int s = 1; s < NSIG; ++s)
        if (s != SIGKILL && s != SIGSTOP)
            sigaddset(&every, s); // the C library refuses its own signals; they need no reset
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &every);
    // Its own process group: whatever stays in it is ended with it.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    const std::string marker = std::string(kRequestVariable) + "=";
    std::vector<std::string> variables;
    for (char** at = environ; at && *at; ++at)
        if (!std::string_view(*at).starts_with(marker))
            variables.emplace_back(*at);
    variables.push_back(marker + std::string(request));
    std::vector<char*> envp;
    for (std::string& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    char name[] = "velmora-module-scan";
    char* argv[] = {name, nullptr};

    const int started = ::posix_spawn(&r.pid, "/proc/self/exe", &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (started != 0)
        return started;
    ::fcntl(read_end.get(), F_SETFL, O_NONBLOCK);
    r.answers = read_end.release();
    // Where the system has no process descriptors the end is looked for
    // every few milliseconds instead.
    r.exit_watch = static_cast<int>(::syscall(SYS_pidfd_open, r.pid, 0));
    return 0;
}

// True once the process has ended; it is left to be reaped. One that cannot
// be waited for (reaped elsewhere) counts as ended.
bool has_ended(const Running& r) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(r.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno == ECHILD;
    return info.si_pid == r.pid;
}

// The outcome of a process that has ended and is not reaped yet.
ScanOutcome finish(Running& r, std::chrono::seconds timeout) {
    using Kind = ScanOutcome::Kind;
    // Anything a module left in the group goes with it. Until the process is
    // reaped its id cannot name another group.
    ::kill(-r.pid, SIGKILL);
    std::optional<int> status; // none when it could not be waited for: the answer alone decides
    int waited = 0;
    pid_t done = 0;
    while ((done = ::waitpid(r.pid, &waited, 0)) < 0 && errno == EINTR) {
    }
    if (done == r.pid)
        status = waited;
    // The group's writers have ended: the pipe is read to its end.
    for (std::size_t reads = 0; r.answers >= 0 && reads < 64 && read_some(r.answers, r.got); ++reads) {
    }
    if (r.answers >= 0)
        ::close(std::exchange(r.answers, -1));
    if (r.exit_watch >= 0)
        ::close(std::exchange(r.exit_watch, -1));
    if (r.told_to_end)
        return {Kind::Failed,
                fmt::format("the module's scan process did not answer within {} seconds", timeout.count())};
    const auto reply = unframed(r.got);
    if (auto failure = failure_of(status, reply.has_value()))
        return {Kind::Failed, std::move(*failure)};
    if (!reply->empty() && reply->front() == kAnswerTag)
        return {Kind::Answered, reply->substr(1)};
    if (!reply->empty() && reply->front() == kFailureTag)
        return {Kind::Failed, reply->substr(1)};
    return {Kind::Answered, *reply};
}

// How many scan processes may run at once with the descriptors this process
// has left. A running one holds two (its pipe's read end and its process
// descriptor), the one being started two more for a moment; the program keeps
// a reserve for its own files beside those open now.
std::size_t descriptor_room() {
    constexpr std::size_t kReserve = 16;
    constexpr std::size_t kEach = 2;
    constexpr std::size_t kStarting = 2;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 1024;
    std::size_t open = 0;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(fds))
            if (e->d_name[0] != '.')
                ++open;
        ::closedir(fds);
        open -= std::min<std::size_t>(open, 1); // the listing's own
    }
    const std::size_t kept = open + kReserve + kStarting;
    return limit.rlim_cur > kept ? (limit.rlim_cur - kept) / kEach : 0;
}

bool out_of_resources(int error) {
    return error == EMFILE || error == ENFILE || error == EAGAIN || error == ENOMEM;
}

} // namespace

std::vector<ScanOutcome> ask_scan_processes(const std::vector<std::string>& requests,
                                            std::chrono::seconds timeout, std::size_t at_once) {
    std::vector<ScanOutcome> out(requests.size());
    const auto deadline = Clock::now() + timeout;
    at_once = std::max<std::size_t>(std::min(at_once, descriptor_room()), 1);
    std::vector<Running> running;
    std::size_t next = 0;
    while (true) {
        while (next < requests.size() && running.size() < at_once && Clock::now() < deadline) {
            Running r;
            r.index = next;
            if (const int failed = start(requests[next], r); failed != 0) {
                // Another try once a running one has ended.
                if (!running.empty() && out_of_resources(failed))
                    break;
                out[next++] = {ScanOutcome::Kind::NotStarted, not_started(failed)};
                continue;
            }
            running.push_back(std::move(r));
            ++next;
        }
        if (running.empty()) {
            for (; next < requests.size(); ++next)
                out[next] = {ScanOutcome::Kind::Late,
                             fmt::format("no scan process could be started for the module within {} seconds",
                                         timeout.count())};
            break;
        }

        // Wait for answers, ends and the time limits: the listing's deadline
        // (at once for those not told yet, when it passed while processes
        // were started), then the grace of the processes told to end.
        std::vector<pollfd> polled;
        auto until = Clock::time_point::max();
        bool unwatched = false;
        for (const Running& r : running) {
            if (r.answers >= 0)
                polled.push_back({r.answers, POLLIN, 0});
            if (r.exit_watch >= 0)
                polled.push_back({r.exit_watch, POLLIN, 0});
            else
                unwatched = true;
            until = std::min(until, r.told_to_end ? r.kill_at : deadline);
        }
        int wait = milliseconds_left(until);
        if (unwatched)
            wait = wait < 0 ? 5 : std::min(wait, 5);
        if (::poll(polled.data(), polled.size(), wait) < 0 && errno != EINTR) {
            const timespec pause{0, 1'000'000};
            ::nanosleep(&pause, nullptr);
        }

        const auto now = Clock::now();
        for (auto it = running.begin(); it != running.end();) {
            Running& r = *it;
            if (r.answers >= 0 && !read_some(r.answers, r.got))
                ::close(std::exchange(r.answers, -1));
            if (has_ended(r)) {
                out[r.index] = finish(r, timeout);
                it = running.erase(it);
                continue;
            }
            if (!r.told_to_end && now >= deadline) {
                // The process ends what its module started, then itself.
                ::kill(r.pid, SIGTERM);
                r.told_to_end = true;
                r.kill_at = now + kEndingGrace;
            } else if (r.told_to_end && now >= r.kill_at) {
                ::kill(-r.pid, SIGKILL);
                ::kill(r.pid, SIGKILL);
                r.kill_at = Clock::time_point::max();
            }
            ++it;
        }
    }
    return out;
}

std::optional<std::string> scan_request() {
    static const std::optional<std::string> request = []() -> std::optional<std::string> {
        const std::string name(kRequestVariable);
        const char* text = std::getenv(name.c_str());
        if (!text)
            return std::nullopt;
        std::string copy(text);
        ::unsetenv(name.c_str()); // nothing the module starts inherits it
        // Only a parent that asked leaves a pipe here.
        struct stat st {};
        if (::fstat(kReplyFd, &st) != 0 || !S_ISFIFO(st.st_mode))
            return std::nullopt;
        ::fcntl(kReplyFd, F_SETFD, FD_CLOEXEC);
        split_off_loader();
        return copy;
    }();
    return request;
}

void answer_scan_request(std::string_view reply) {
    write_all(kReplyFd, framed(kAnswerTag + std::string(reply.substr(0, kReplyLimit - 1))));
    ::_exit(0);
}

} // namespace velmora::hosts::platform
