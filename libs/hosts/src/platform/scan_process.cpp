#include "platform/scan_process.h"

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
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

extern char** environ;

namespace velmora::hosts::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kRequestVariable = "VELMORA_MODULE_SCAN";
// Marks the environment of a scan process, which every process its module
// starts inherits (the request is removed from it).
constexpr std::string_view kMarkVariable = "VELMORA_MODULE_SCAN_MARK";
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
// The scan process is two: a holder, which runs no module code, and below
// it a worker, which loads the module. The holder is a child subreaper: every
// process orphaned below it becomes its child, whatever the module does
// (forks, leaves the group and the session by setsid, execs with an empty
// environment), so killing its children until none is left ends all of them.
// It does so when the worker has ended, however it ended (an answer, an
// exit, a crash, a SIGKILL from its own module), when it is told to end
// (SIGTERM: the time is up), and when the program ends, however it ends: its
// death signal (SIGTERM, when the thread that started it ends) reaches a
// process whose signals no module can block. The worker's death signal is
// SIGKILL, which no module can block or catch: it dies with its holder. The
// holder then ends as the worker did (the same status, or the same signal),
// so the program learns from the exit status how the module ended, not from
// the end of a pipe that any of those processes may hold open.

// Kills the processes whose parent field in /proc names this process. System
// calls and stack buffers only: it runs in signal handlers too.
void kill_children() {
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0)
        return;
    const long self = ::getpid();
    alignas(dirent64) char entries[8192];
    ssize_t got = 0;
    while ((got = ::getdents64(proc, entries, sizeof entries)) > 0) {
        for (ssize_t at = 0; at < got;) {
            const auto* e = reinterpret_cast<const dirent64*>(entries + at);
            at += e->d_reclen;
            long pid = 0;
            const char* c = e->d_name;
            for (; *c >= '0' && *c <= '9' && pid < (1L << 40); ++c)
                pid = pid * 10 + (*c - '0');
            if (*c != '\0' || pid <= 0)
                continue;
            char path[NAME_MAX + 8];
            const std::size_t length = std::strlen(e->d_name);
            std::memcpy(path, e->d_name, length);
            std::memcpy(path + length, "/stat", 6);
            const int fd = ::openat(proc, path, O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            char text[512];
            const ssize_t n = ::read(fd, text, sizeof text);
            ::close(fd);
            // "pid (name) state parent ...", where the name may hold any byte.
            const char* name_end =
                n > 0 ? static_cast<const char*>(::memrchr(text, ')', static_cast<std::size_t>(n))) : nullptr;
            if (!name_end || text + n - name_end < 4)
                continue;
            long parent = 0;
            for (const char* d = name_end + 4; d < text + n && *d >= '0' && *d <= '9'; ++d)
                parent = parent * 10 + (*d - '0');
            if (parent == self)
                ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
    }
    ::close(proc);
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
        kill_children();
        const timespec pause{0, 1'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

// The holder, told to end (by the program, or by the end of the program):
// everything below it goes first.
void on_end_request(int) {
    end_children();
    ::_exit(1);
}

// The worker, killed by its module: what it started goes first, then the
// signal ends the process as it would have (the handler was reset on entry).
// Its holder would end them too; this keeps the signal the module raised
// from meeting a handler a sanitizer installed.
void on_fatal_signal(int signal) {
    end_children();
    ::raise(signal);
    ::_exit(128 + signal);
}

void end_children_at_exit() {
    end_children();
}

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};

// The program's process id, from this scan's mark ("pid.count"); 0 when it
// cannot be read.
pid_t program_pid() {
    const char* mark = std::getenv(std::string(kMarkVariable).c_str());
    return mark ? static_cast<pid_t>(std::strtol(mark, nullptr, 10)) : 0;
}

// The holder's life: waits for the worker, reaping what is left to it
// meanwhile, ends everything below it, and ends as the worker did.
[[noreturn]] void hold(pid_t worker) {
    int status = 0;
    while (true) {
        const pid_t done = ::waitpid(-1, &status, 0);
        if (done == worker)
            break;
        if (done < 0 && errno != EINTR) {
            status = 1 << 8; // exited with status 1
            break;
        }
    }
    end_children();
    if (!WIFSIGNALED(status))
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
    const int signal = WTERMSIG(status);
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core); // the worker's crash is reported, not dumped again
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ::sigaction(signal, &plain, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::kill(::getpid(), signal);
    ::_exit(128 + signal);
}

// Splits the scan process into its holder, which stays here until the end,
// and the worker, which returns to load the module.
void prepare_scan_process() {
    const pid_t program = program_pid();
    struct sigaction action {};
    sigfillset(&action.sa_mask);
    action.sa_handler = on_end_request;
    ::sigaction(SIGTERM, &action, nullptr);
    // The system sends SIGTERM when the asking thread ends: it waits until
    // the scan is over, so only when the program was ended meanwhile.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != program) // it ended before that was set
        ::_exit(1);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t holder = ::getpid();
    const pid_t worker = ::fork();
    if (worker < 0)
        ::_exit(1);
    if (worker > 0)
        hold(worker);

    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != holder)
        ::_exit(1);
    action.sa_handler = SIG_DFL;
    ::sigaction(SIGTERM, &action, nullptr);
    // A module that overflows its stack still finds the handler a stack.
    static char handler_stack[64 * 1024];
    const stack_t alternate{handler_stack, 0, sizeof handler_stack};
    ::sigaltstack(&alternate, nullptr);
    action.sa_handler = on_fatal_signal;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signal : kFatalSignals)
        ::sigaction(signal, &action, nullptr);
    std::atexit(end_children_at_exit);
}

// ---- in the program ----

// The program is a child subreaper while it runs scan processes: what a
// module leaves behind when its scan process is killed outright (by the
// module, or at the end of its grace) comes to the program, not to init, and
// the program kills and reaps it. Everything of this kind is known by being
// a child of the program that the program did not start: not a scan process
// running now, nor a child it had when its first running scan began.
struct Children {
    std::mutex lock;
    std::set<pid_t> scans;  // the scan processes running now
    std::set<pid_t> before; // the program's children when the first began
    int listings = 0;       // how many calls run scans now
    bool was_subreaper = false;
};

Children& children() {
    static Children* c = new Children; // used until the process ends
    return *c;
}

// The ids of this process's children: from each thread's list where the
// system keeps one, else from the parent field of every process.
std::set<pid_t> own_children() {
    std::set<pid_t> out;
    bool listed = false;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(tasks)) {
            if (e->d_name[0] == '.')
                continue;
            const int fd =
                ::open(fmt::format("/proc/self/task/{}/children", e->d_name).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            listed = true;
            std::string text;
            char buffer[4096];
            ssize_t n = 0;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
                text.append(buffer, static_cast<std::size_t>(n));
            ::close(fd);
            for (const char* c = text.c_str(); *c;) {
                char* end = nullptr;
                const long pid = std::strtol(c, &end, 10);
                if (end == c)
                    break;
                out.insert(static_cast<pid_t>(pid));
                c = end;
            }
        }
        ::closedir(tasks);
    }
    if (listed)
        return out;
    const long self = ::getpid();
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* e = ::readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(e->d_name, &end, 10);
            if (pid <= 0 || *end != '\0')
                continue;
            const std::string text = fmt::format("/proc/{}/stat", pid);
            const int fd = ::open(text.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            char stat[512];
            const ssize_t n = ::read(fd, stat, sizeof stat - 1);
            ::close(fd);
            if (n <= 0)
                continue;
            stat[n] = '\0';
            const char* name_end = std::strrchr(stat, ')');
            if (name_end && std::strlen(name_end) > 4 && std::strtol(name_end + 4, nullptr, 10) == self)
                out.insert(static_cast<pid_t>(pid));
        }
        ::closedir(proc);
    }
    return out;
}

// Kills and reaps the children the program did not start, until none is
// left (the children of one killed come next). Called with the lock held.
void end_adopted(Children& c) {
    for (int round = 0; round < 100; ++round) {
        std::vector<pid_t> adopted;
        for (pid_t pid : own_children())
            if (!c.scans.count(pid) && !c.before.count(pid))
                adopted.push_back(pid);
        if (adopted.empty())
            return;
        for (pid_t pid : adopted)
            ::kill(pid, SIGKILL);
        for (pid_t pid : adopted)
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
    }
}

// Holds the program as child subreaper for the life of one call that runs
// scans; the last to end kills what was left to the program.
class AdoptingOrphans {
public:
    AdoptingOrphans() {
        Children& c = children();
        std::lock_guard hold(c.lock);
        if (c.listings++ == 0) {
            int was = 0;
            ::prctl(PR_GET_CHILD_SUBREAPER, &was);
            c.was_subreaper = was != 0;
            c.before = own_children();
            ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        }
    }
    AdoptingOrphans(const AdoptingOrphans&) = delete;
    AdoptingOrphans& operator=(const AdoptingOrphans&) = delete;
    ~AdoptingOrphans() {
        Children& c = children();
        std::lock_guard hold(c.lock);
        end_adopted(c);
        if (--c.listings == 0 && !c.was_subreaper)
            ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
};

// One scan process being waited for. Its process group is its own id.
struct Running {
    std::size_t index = 0;
    pid_t pid = 0;
    int answers = -1;    // the pipe's read end; -1 once it has ended
    int exit_watch = -1; // readable once the process has ended; -1 when there is none
    std::string got;
    std::string mark; // this scan process's in kMarkVariable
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

    static std::atomic<std::uint64_t> scans{0};
    r.mark = fmt::format("{}.{}", ::getpid(), ++scans);
    const std::string asked = std::string(kRequestVariable) + "=";
    const std::string marked = std::string(kMarkVariable) + "=";
    std::vector<std::string> variables;
    for (char** at = environ; at && *at; ++at)
        if (!std::string_view(*at).starts_with(asked) && !std::string_view(*at).starts_with(marked))
            variables.emplace_back(*at);
    variables.push_back(asked + std::string(request));
    variables.push_back(marked + r.mark);
    std::vector<char*> envp;
    for (std::string& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    char name[] = "velmora-module-scan";
    char* argv[] = {name, nullptr};

    Children& c = children();
    std::unique_lock hold(c.lock); // its id is known as a scan's before anything looks
    const int started = ::posix_spawn(&r.pid, "/proc/self/exe", &actions, &attributes, argv, envp.data());
    if (started == 0)
        c.scans.insert(r.pid);
    hold.unlock();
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
    {
        // What its module left to the program when it was killed goes too.
        Children& c = children();
        std::lock_guard hold(c.lock);
        c.scans.erase(r.pid);
        if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
            end_adopted(c);
    }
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

// The bytes of a small file of /proc; empty when it cannot be read.
std::string proc_file(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[16384];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < (std::size_t{1} << 24))
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// Kills every process whose environment holds one of `marks`: what the
// modules of scan processes that ended without an answer started and left
// behind. One that stayed in the group went with it, but a daemon (it left
// the group) outlives a scan process that its module killed outright or made
// exit at once. Such a process is no child of ours, so the system reaps it.
void end_marked(const std::set<std::string>& marks) {
    const std::string name = std::string(kMarkVariable) + "=";
    // A marked process may start another while it is looked for.
    for (int pass = 0; pass < 3; ++pass) {
        bool killed = false;
        DIR* proc = ::opendir("/proc");
        if (!proc)
            return;
        while (const dirent* e = ::readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(e->d_name, &end, 10);
            if (pid <= 0 || *end != '\0' || pid == ::getpid())
                continue;
            const std::string environment = proc_file(fmt::format("/proc/{}/environ", pid));
            for (std::size_t at = 0; at < environment.size();) {
                const std::size_t stop = std::min(environment.find('\0', at), environment.size());
                const std::string_view variable(environment.data() + at, stop - at);
                if (variable.starts_with(name) && marks.count(std::string(variable.substr(name.size())))) {
                    killed = ::kill(static_cast<pid_t>(pid), SIGKILL) == 0 || killed;
                    break;
                }
                at = stop + 1;
            }
        }
        ::closedir(proc);
        if (!killed)
            return;
    }
}

bool out_of_resources(int error) {
    return error == EMFILE || error == ENFILE || error == EAGAIN || error == ENOMEM;
}

} // namespace

std::vector<ScanOutcome> ask_scan_processes(const std::vector<std::string>& requests,
                                            std::chrono::seconds timeout, std::size_t at_once) {
    std::vector<ScanOutcome> out(requests.size());
    const AdoptingOrphans adopting;
    const auto deadline = Clock::now() + timeout;
    at_once = std::max<std::size_t>(std::min(at_once, descriptor_room()), 1);
    std::vector<Running> running;
    std::set<std::string> ended_without_answer; // their marks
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
                out[next] = {ScanOutcome::Kind::Late, late_text(timeout)};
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
                if (out[r.index].kind != ScanOutcome::Kind::Answered)
                    ended_without_answer.insert(r.mark);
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
    if (!ended_without_answer.empty())
        end_marked(ended_without_answer);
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
        prepare_scan_process();
        return copy;
    }();
    return request;
}

void answer_scan_request(std::string_view reply) {
    end_children();
    write_all(kReplyFd, framed(kAnswerTag + std::string(reply.substr(0, kReplyLimit - 1))));
    ::_exit(0);
}

} // namespace velmora::hosts::platform
