#include "modules/scan_process.h"

#include <velmora/platform/processes/children.h>
#include <velmora/platform/processes/init.h>
#include <velmora/platform/processes/init_process.h>

#include <velmora/platform/files/atomic_file.h>

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

extern char** environ;

namespace velmora::hosts::modules {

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

// The first byte of every answer.
constexpr char kAnswerTag = 'A';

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

std::string late_text(std::chrono::seconds timeout) {
    return fmt::format("no scan process could be started for the module within {} seconds", timeout.count());
}

std::string not_started(int code) {
    return std::string("cannot start a scan process: ") + std::strerror(code);
}

int milliseconds_left(Clock::time_point deadline) {
    if (deadline == Clock::time_point::max())
        return -1;
    // Rounded up, so a wait never ends before its deadline and spins.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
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

// False when the descriptor took fewer than all of the bytes.
bool write_all(int fd, std::string_view bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + sent, bytes.size() - sent);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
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
// One scan process serves one call of ask_scan_processes: the process the
// program started stays an init above a holder, which runs no module code,
// and below the holder runs a worker for each module, forked from it (a
// fresh start of the program, single-threaded, before `main`), which loads
// the module, answers through a pipe of its own and ends. The holder runs as
// many workers at once as it was asked and its descriptors allow, and tells
// the program on its descriptor 3, in frames, when each worker started and
// how it ended, with what it answered.
//
// Nothing a module starts outlives its scan. The init is a child subreaper,
// so every process orphaned below it becomes its child, whatever the module
// does (forks, leaves the group and the session by setsid, execs with an
// empty environment, kills its worker or the holder): the init reaps it the
// moment it ends and ends everything below it when the holder has ended, and
// when the program ends, however it ends: its death signal (SIGTERM, when the
// thread that started it ends) reaches a process whose signals no module can
// block. Told to end (SIGTERM: the time is up), the init passes it on to the
// holder, which it ends. The holder's and the workers' death signal is
// SIGKILL, which no module can block or catch: each dies with the process
// above it. Where the limit on processes leaves no room for the holder, the
// scan process is the holder and ends what is below it itself; where it
// leaves none for a worker while none runs, the holder loads the module
// itself (telling the program so), and the program starts another scan
// process for each module left. What a module leaves once it has killed the
// process the scan's subreaper is (the init, or a scan process that is its
// own) bears the scan's mark, and the program ends it when the scan process
// has ended.

// A holder with no init above it (none could be started), told to end (by
// the program, or by the end of the program): everything below it goes first.
void on_end_request(int) {
    velmora::platform::end_children();
    ::_exit(1);
}

// A module's crash ends its worker by its signal, never in a handler a
// sanitizer installed.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};

void take_crashes_by_default() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (int signal : kFatalSignals)
        ::sigaction(signal, &action, nullptr);
}

// Set in a scan process that is its own init and loads a module itself: it
// ends what the module started before it answers.
bool g_ends_its_own = false;

bool out_of_resources(int error) {
    return error == EMFILE || error == ENFILE || error == EAGAIN || error == ENOMEM;
}

// What a module leaves once it has killed the scan process's own init, or
// the scan process where no init could be started above its holder, comes
// to the init above the program. The scan process marks everything it
// starts, which inherits the mark whatever it does (leaves the session,
// execs with an empty environment): a limit of real-time processor time a
// microsecond below the program's, which changes nothing for a process, so
// that the program finds such a process there and ends it
// (end_what_a_scan_left).
void mark_what_it_starts() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_RTTIME, &limit) == 0 && limit.rlim_cur > 0) {
        --limit.rlim_cur;
        ::setrlimit(RLIMIT_RTTIME, &limit);
    }
}

// ---- the holder ----

constexpr int kRequestsFd = 4;

// Wakes the holder's wait when a child ends.
void on_child_ended(int) {}

// A frame from the holder to the program: a tag, the request's index as 4
// bytes, least significant first, then what the tag carries.
constexpr char kStartedFrame = 'S'; // nothing
constexpr char kRefusedFrame = 'N'; // the error that kept the worker from starting, as 4 bytes
constexpr char kEndedFrame = 'E';   // the wait status as 4 bytes, then the worker's bytes, framed
// The holder loads this request's module itself: what follows on the pipe is
// its answer, framed, and its end is the holder's.
constexpr char kInPlaceFrame = 'W';

std::string u32_bytes(std::uint32_t value) {
    std::string bytes(4, '\0');
    for (int k = 0; k < 4; ++k)
        bytes[static_cast<std::size_t>(k)] = static_cast<char>(value >> (8 * k) & 0xFF);
    return bytes;
}

std::uint32_t u32_at(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int k = 3; k >= 0; --k)
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(k)]);
    return value;
}

void send_frame(char tag, std::size_t index, std::string_view rest = {}) {
    std::string frame(1, tag);
    frame += u32_bytes(static_cast<std::uint32_t>(index));
    frame += rest;
    write_all(kReplyFd, frame);
}

// Everything a file descriptor holds, up to its end.
std::string read_to_end(int fd) {
    std::string text;
    char buffer[16384];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

// How many workers the holder may run at once with its descriptors: each
// holds one (its pipe's read end), the one being started two more for a
// moment, and a few are kept for reading /proc.
std::size_t worker_room() {
    constexpr std::size_t kReserve = 4;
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
    return limit.rlim_cur > kept ? limit.rlim_cur - kept : 0;
}

// A worker the holder waits for.
struct Worker {
    std::size_t index = 0;
    pid_t pid = 0;
    int answers = -1; // the read end of its pipe
    std::string got;
};

// In a worker just forked: made ready to load its module, with its answer
// going to `answers`. Gives the request.
std::string become_worker(pid_t holder, int answers, std::string request) {
    ::setpgid(0, 0); // whatever stays in its group is ended with it
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != holder)
        ::_exit(1);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGCHLD, &action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(answers, kReplyFd);
    ::fcntl(kReplyFd, F_SETFD, FD_CLOEXEC);
    ::syscall(SYS_close_range, kReplyFd + 1, ~0U, 0); // the holder's pipes and requests
    take_crashes_by_default();
    return request;
}

// In a holder that could start no worker while none runs: made ready to load
// the module of request `index` itself, its answer going to the program.
// Gives the request.
std::string become_worker_in_place(std::size_t index, std::string request, bool own_init) {
    send_frame(kInPlaceFrame, index);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    if (!own_init)
        ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGCHLD, &action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    take_crashes_by_default();
    g_ends_its_own = own_init;
    return request;
}

// The holder's life: starts a worker for each request (the requests are
// read from descriptor 4, each ended by a NUL byte), at most `at_once` at a
// time, reports each one's start and end, and ends when all have ended.
// Returns only in a worker, with its request.
std::string serve(std::size_t at_once, pid_t program) {
    // The system sends SIGTERM when the asking thread ends: it waits until
    // the scans are over, so only when the program was ended meanwhile.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != program) // it ended before that was set
        ::_exit(1);
    mark_what_it_starts();
    // The scan process stays an init above the holder, so that what a module
    // leaves goes with its scan even when the module kills the holder
    // outright; it passes the program's SIGTERM on to the holder.
    const pid_t scan_s = ::getpid();
    velmora::platform::become_init_above(true, program);
    const pid_t holder = ::getpid();
    // No init could be started: the holder takes its part.
    const bool own_init = holder == scan_s;
    struct sigaction action {};
    sigfillset(&action.sa_mask);
    if (own_init) {
        action.sa_handler = on_end_request;
        ::sigaction(SIGTERM, &action, nullptr);
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    }

    std::vector<std::string> requests;
    const std::string listed = read_to_end(kRequestsFd);
    ::close(kRequestsFd);
    for (std::size_t at = 0; at < listed.size();) {
        const std::size_t end = std::min(listed.find('\0', at), listed.size());
        requests.push_back(listed.substr(at, end - at));
        at = end + 1;
    }
    at_once = std::max<std::size_t>(std::min(at_once, worker_room()), 1);

    // SIGCHLD is taken only while the holder waits, so none is missed.
    sigset_t child_ended;
    sigemptyset(&child_ended);
    sigaddset(&child_ended, SIGCHLD);
    sigset_t waiting;
    ::sigprocmask(SIG_BLOCK, &child_ended, &waiting);
    sigdelset(&waiting, SIGCHLD);
    action.sa_handler = on_child_ended;
    action.sa_flags = SA_NOCLDSTOP;
    ::sigaction(SIGCHLD, &action, nullptr);

    std::vector<Worker> running;
    std::size_t next = 0;
    while (next < requests.size() || !running.empty()) {
        while (next < requests.size() && running.size() < at_once) {
            int ends[2];
            int failed = ::pipe2(ends, O_CLOEXEC) == 0 ? 0 : errno;
            pid_t pid = -1;
            if (failed == 0) {
                pid = ::fork();
                if (pid == 0) {
                    ::close(ends[0]);
                    return become_worker(holder, ends[1], std::move(requests[next]));
                }
                if (pid < 0)
                    failed = errno;
                ::close(ends[1]);
                if (pid < 0)
                    ::close(ends[0]);
            }
            if (failed != 0) {
                // Another try once a running one has ended; with none running
                // the holder itself is the worker, and the program starts
                // another scan process for the rest.
                if (!running.empty() && out_of_resources(failed))
                    break;
                if (out_of_resources(failed))
                    return become_worker_in_place(next, std::move(requests[next]), own_init);
                send_frame(kRefusedFrame, next++, u32_bytes(static_cast<std::uint32_t>(failed)));
                continue;
            }
            ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
            running.push_back({next, pid, ends[0], {}});
            send_frame(kStartedFrame, next++);
        }

        std::vector<pollfd> polled;
        for (const Worker& w : running)
            if (w.answers >= 0)
                polled.push_back({w.answers, POLLIN, 0});
        const timespec second{1, 0};
        ::ppoll(polled.data(), polled.size(), &second, &waiting);
        for (Worker& w : running)
            if (w.answers >= 0 && !read_some(w.answers, w.got))
                ::close(std::exchange(w.answers, -1));

        while (true) {
            siginfo_t info{};
            if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0)
                break;
            const auto ended = std::find_if(running.begin(), running.end(),
                                            [&](const Worker& w) { return w.pid == info.si_pid; });
            if (ended == running.end()) { // something an ended worker left
                while (::waitpid(info.si_pid, nullptr, 0) < 0 && errno == EINTR) {
                }
                continue;
            }
            Worker w = std::move(*ended);
            running.erase(ended);
            // Anything its module left in its group goes with it. Until the
            // worker is reaped its id cannot name another group.
            ::kill(-w.pid, SIGKILL);
            int status = 0;
            while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
            }
            // Its writers have ended: the pipe is read to its end.
            for (std::size_t reads = 0; w.answers >= 0 && reads < 64 && read_some(w.answers, w.got);
                 ++reads) {
            }
            if (w.answers >= 0)
                ::close(w.answers);
            send_frame(kEndedFrame, w.index,
                       u32_bytes(static_cast<std::uint32_t>(status)) +
                           u32_bytes(static_cast<std::uint32_t>(w.got.size())) + w.got);
        }
    }
    if (own_init)
        velmora::platform::end_children();
    ::_exit(0);
}

// ---- the program ----

// A file of the requests, each ended by a NUL byte, for the holder to read
// on its descriptor 4; -1, with errno set, when none can be made.
int requests_file(const std::vector<std::string>& requests, const std::vector<std::size_t>& asked) {
    std::error_code ec;
    const auto folder = std::filesystem::temp_directory_path(ec);
    if (ec) {
        errno = ec.value();
        return -1;
    }
    const int fd = velmora::platform::scratch_file(folder, "velmora-module-scan");
    if (fd < 0)
        return -1;
    Fd file(fd);
    std::string text;
    for (std::size_t k : asked) {
        text += requests[k];
        text += '\0';
    }
    if (!write_all(fd, text) || ::lseek(fd, 0, SEEK_SET) != 0)
        return -1;
    return file.release();
}

// One scan process being waited for: its holder, in a process group of its
// own whose id is the holder's.
struct Holder {
    pid_t pid = 0;
    int results = -1;    // the pipe's read end; -1 once it has ended
    int exit_watch = -1; // readable once the holder has ended; -1 when there is none
    std::string got;     // frames not yet taken
    bool told_to_end = false;
    Clock::time_point kill_at = Clock::time_point::max();
};

// Starts the holder for the requests `asked`, at most `at_once` workers at
// a time; 0, or the error that kept it from starting.
int start(const std::vector<std::string>& requests, const std::vector<std::size_t>& asked,
          std::size_t at_once, Holder& h) {
    velmora::platform::mark_this_run();
    const int listed = requests_file(requests, asked);
    if (listed < 0)
        return errno;
    // Above the descriptors they are moved to, so that moving them there
    // always clears their close-on-exec flags.
    Fd listed_high(::fcntl(listed, F_DUPFD_CLOEXEC, kRequestsFd + 1));
    int error = errno;
    ::close(listed);
    if (listed_high.get() < 0)
        return error;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return errno;
    Fd read_end(ends[0]);
    Fd write_end(::fcntl(ends[1], F_DUPFD_CLOEXEC, kRequestsFd + 1));
    error = errno;
    ::close(ends[1]);
    if (write_end.get() < 0)
        return error;

    // Whatever a module prints stays out of the program's own output.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), kReplyFd);
    posix_spawn_file_actions_adddup2(&actions, listed_high.get(), kRequestsFd);
    posix_spawn_file_actions_addclosefrom_np(&actions, kRequestsFd + 1);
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

    // "at_once:program", the program being this process.
    const std::string asked_for = std::string(kRequestVariable) + "=";
    std::vector<std::string> variables;
    for (char** at = environ; at && *at; ++at)
        if (!std::string_view(*at).starts_with(asked_for))
            variables.emplace_back(*at);
    variables.push_back(fmt::format("{}{}:{}", asked_for, at_once, ::getpid()));
    std::vector<char*> envp;
    for (std::string& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    char name[] = "velmora-module-scan";
    char* argv[] = {name, nullptr};

    const int started = ::posix_spawn(&h.pid, "/proc/self/exe", &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    velmora::platform::guard_what_it_starts();
    if (started != 0)
        return started;
    ::fcntl(read_end.get(), F_SETFL, O_NONBLOCK);
    h.results = read_end.release();
    // Where the system has no process descriptors the end is looked for
    // every few milliseconds instead.
    h.exit_watch = static_cast<int>(::syscall(SYS_pidfd_open, h.pid, 0));
    return 0;
}

// True once the holder has ended; it is left to be reaped. One that cannot
// be waited for (reaped elsewhere) counts as ended.
bool has_ended(const Holder& h) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(h.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno == ECHILD;
    return info.si_pid == h.pid;
}

// Reaps a holder that has ended, with everything left in its group, and
// reads the rest of what it sent. Gives its wait status; none when it could
// not be waited for.
std::optional<int> finish(Holder& h) {
    ::kill(-h.pid, SIGKILL);
    std::optional<int> status;
    int waited = 0;
    pid_t done = 0;
    while ((done = ::waitpid(h.pid, &waited, 0)) < 0 && errno == EINTR) {
    }
    if (done == h.pid)
        status = waited;
    // Its writers have ended: the pipe is read to its end.
    while (h.results >= 0) {
        char buffer[16384];
        const ssize_t n = ::read(h.results, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        h.got.append(buffer, static_cast<std::size_t>(n));
    }
    if (h.results >= 0)
        ::close(std::exchange(h.results, -1));
    if (h.exit_watch >= 0)
        ::close(std::exchange(h.exit_watch, -1));
    return status;
}

// Ends what a scan left below the init above the program once the scan
// process has ended: the init's children that bear the scan's mark.
void end_what_a_scan_left() {
    const pid_t init = velmora::platform::init_above();
    rlimit own{};
    if (init == 0 || ::getppid() != init || ::getrlimit(RLIMIT_RTTIME, &own) != 0 || own.rlim_cur == 0)
        return;
    rlim_t mark = own.rlim_cur - 1;
    velmora::platform::end_marked_children_of(
        init,
        [](pid_t pid, void* of) {
            rlimit limit{};
            return ::prlimit(pid, RLIMIT_RTTIME, nullptr, &limit) == 0 &&
                   limit.rlim_cur == *static_cast<const rlim_t*>(of);
        },
        &mark);
}

// What one worker's bytes and wait status tell.
ScanOutcome outcome_of(std::optional<int> status, const std::string& got) {
    using Kind = ScanOutcome::Kind;
    const auto reply = unframed(got);
    if (auto failure = failure_of(status, reply.has_value()))
        return {Kind::Failed, std::move(*failure)};
    if (!reply->empty() && reply->front() == kAnswerTag)
        return {Kind::Answered, reply->substr(1)};
    return {Kind::Answered, *reply};
}

// What the program knows of each request a holder was given.
struct Progress {
    std::vector<char> started;
    std::vector<std::optional<ScanOutcome>> outcome;
    bool readable = true;                // false once the holder sent what no frame holds
    std::optional<std::size_t> in_place; // the request the holder took itself; the rest is its answer
};

// Takes the whole frames at the start of `h.got`.
void take_frames(Holder& h, Progress& p) {
    std::size_t at = 0;
    while (p.readable && !p.in_place && h.got.size() - at >= 5) {
        const char tag = h.got[at];
        const std::size_t index = u32_at(h.got, at + 1);
        std::size_t size = 5;
        if (tag == kRefusedFrame)
            size += 4;
        else if (tag == kEndedFrame && h.got.size() - at >= 13) {
            const std::size_t length = u32_at(h.got, at + 9);
            size = length <= kKeptLimit ? 13 + length : 0;
        } else if (tag == kEndedFrame)
            break; // more to come
        else if (tag != kStartedFrame && tag != kInPlaceFrame)
            size = 0;
        if (size == 0 || index >= p.started.size()) {
            p.readable = false;
            break;
        }
        if (h.got.size() - at < size)
            break;
        if (tag == kStartedFrame) {
            p.started[index] = 1;
        } else if (tag == kInPlaceFrame) {
            p.started[index] = 1;
            p.in_place = index;
        } else if (tag == kRefusedFrame) {
            p.outcome[index] = ScanOutcome{ScanOutcome::Kind::NotStarted,
                                           not_started(static_cast<int>(u32_at(h.got, at + 5)))};
        } else {
            p.started[index] = 1;
            p.outcome[index] =
                outcome_of(static_cast<int>(u32_at(h.got, at + 5)), h.got.substr(at + 13, size - 13));
        }
        at += size;
    }
    h.got.erase(0, at);
}

// Runs one holder until it has ended: at the deadline it is told (SIGTERM) to
// end its workers and what is below them, and killed with its group a grace
// later. Gives its wait status (none when it could not be waited for).
std::optional<int> await(Holder& h, Progress& p, Clock::time_point deadline) {
    while (!has_ended(h)) {
        std::vector<pollfd> polled;
        if (h.results >= 0)
            polled.push_back({h.results, POLLIN, 0});
        if (h.exit_watch >= 0)
            polled.push_back({h.exit_watch, POLLIN, 0});
        int wait = milliseconds_left(h.told_to_end ? h.kill_at : deadline);
        if (h.exit_watch < 0)
            wait = wait < 0 ? 5 : std::min(wait, 5);
        if (::poll(polled.data(), polled.size(), wait) < 0 && errno != EINTR) {
            const timespec pause{0, 1'000'000};
            ::nanosleep(&pause, nullptr);
        }
        if (h.results >= 0) {
            char buffer[16384];
            const ssize_t n = ::read(h.results, buffer, sizeof buffer);
            if (n > 0) {
                h.got.append(buffer, static_cast<std::size_t>(n));
                take_frames(h, p);
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                ::close(std::exchange(h.results, -1));
            }
        }
        const auto now = Clock::now();
        if (!p.readable && !h.told_to_end) {
            ::kill(-h.pid, SIGKILL); // it sends what it should not: no answer of it counts now
            ::kill(h.pid, SIGKILL);
        }
        if (!h.told_to_end && now >= deadline) {
            // The holder ends what its workers started, then itself.
            ::kill(h.pid, SIGTERM);
            h.told_to_end = true;
            h.kill_at = now + kEndingGrace;
        } else if (h.told_to_end && now >= h.kill_at) {
            ::kill(-h.pid, SIGKILL);
            ::kill(h.pid, SIGKILL);
            h.kill_at = Clock::time_point::max();
        }
    }
    const auto status = finish(h);
    end_what_a_scan_left();
    take_frames(h, p);
    // The holder's end is that of the worker it became; told to end, only an
    // answer that counts is taken.
    if (p.in_place) {
        ScanOutcome outcome = outcome_of(status, h.got);
        if (!h.told_to_end || outcome.kind == ScanOutcome::Kind::Answered)
            p.outcome[*p.in_place] = std::move(outcome);
    }
    return status;
}

} // namespace

std::vector<ScanOutcome> ask_scan_processes(const std::vector<std::string>& requests,
                                            std::chrono::seconds timeout, std::size_t at_once) {
    using Kind = ScanOutcome::Kind;
    std::vector<ScanOutcome> out(requests.size());
    const auto deadline = Clock::now() + timeout;
    at_once = std::max<std::size_t>(at_once, 1);
    std::vector<std::size_t> pending(requests.size());
    for (std::size_t k = 0; k < pending.size(); ++k)
        pending[k] = k;
    // Most calls need one holder. Another serves what one left when it ended
    // before its time without being told: the requests it had not started,
    // and those it was running, each alone when it was running several (one
    // of their modules may have ended it).
    while (!pending.empty()) {
        if (Clock::now() >= deadline) {
            for (std::size_t k : pending)
                out[k] = {Kind::Late, late_text(timeout)};
            break;
        }
        Holder h;
        if (const int failed = start(requests, pending, at_once, h); failed != 0) {
            for (std::size_t k : pending)
                out[k] = {Kind::NotStarted, not_started(failed)};
            break;
        }
        Progress p{std::vector<char>(pending.size(), 0),
                   std::vector<std::optional<ScanOutcome>>(pending.size()), true, std::nullopt};
        const auto status = await(h, p, deadline);
        std::vector<std::size_t> again;
        std::vector<std::size_t> cut; // running when the holder ended by itself
        bool any = false;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            const std::size_t k = pending[i];
            any = any || p.started[i] || p.outcome[i];
            if (p.outcome[i]) {
                out[k] = std::move(*p.outcome[i]);
            } else if (h.told_to_end && p.started[i]) {
                out[k] = {Kind::Failed,
                          fmt::format("the module's scan process did not answer within {} seconds",
                                      timeout.count())};
            } else if (h.told_to_end) {
                out[k] = {Kind::Late, late_text(timeout)};
            } else if (p.started[i]) {
                cut.push_back(i);
            } else {
                again.push_back(k);
            }
        }
        if (!any && !h.told_to_end) {
            // It ended before it started anything: it ended as it would have
            // with a module.
            for (std::size_t k : pending)
                out[k] = {Kind::Failed, failure_of(status, false).value_or("")};
            break;
        }
        if (cut.size() == 1) {
            const std::size_t k = pending[cut.front()];
            out[k] = {Kind::Failed, failure_of(status, false).value_or("")};
        } else if (!cut.empty()) {
            at_once = 1;
            for (std::size_t i : cut)
                again.push_back(pending[i]);
            std::sort(again.begin(), again.end());
        }
        pending = std::move(again);
    }
    return out;
}

std::optional<std::string> scan_request() {
    static const std::optional<std::string> request = []() -> std::optional<std::string> {
        const std::string name(kRequestVariable);
        const char* text = std::getenv(name.c_str());
        if (!text)
            return std::nullopt;
        // "at_once:program"
        char* rest = nullptr;
        const std::size_t at_once = std::strtoul(text, &rest, 10);
        const pid_t program = *rest == ':' ? static_cast<pid_t>(std::strtol(rest + 1, nullptr, 10)) : 0;
        ::unsetenv(name.c_str()); // nothing the module starts inherits it
        // Only a parent that asked leaves a pipe and its requests here.
        struct stat st {};
        if (::fstat(kReplyFd, &st) != 0 || !S_ISFIFO(st.st_mode) || ::fstat(kRequestsFd, &st) != 0 ||
            !S_ISREG(st.st_mode))
            return std::nullopt;
        ::fcntl(kReplyFd, F_SETFD, FD_CLOEXEC);
        ::fcntl(kRequestsFd, F_SETFD, FD_CLOEXEC);
        return serve(at_once, program);
    }();
    return request;
}

void answer_scan_request(std::string_view reply) {
    if (g_ends_its_own)
        velmora::platform::end_children();
    write_all(kReplyFd, framed(kAnswerTag + std::string(reply.substr(0, kReplyLimit - 1))));
    ::_exit(0);
}

} // namespace velmora::hosts::modules
