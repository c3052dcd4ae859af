#include "platform/scan_process.h"

#include <velmora/model/atomic_file.h>
#include <velmora/model/exit_cleanup.h>

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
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
#include <filesystem>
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
// One scan process serves one call of ask_scan_processes: a holder, which
// runs no module code, and below it a worker for each module, forked from
// the holder (a fresh start of the program, single-threaded, before `main`),
// which loads the module, answers through a pipe of its own and ends. The
// holder runs as many workers at once as it was asked and its descriptors
// allow, and tells the program on its descriptor 3, in frames, when each
// worker started and how it ended, with what it answered.
//
// Nothing a module starts outlives its worker. A worker is a child
// subreaper, so every process orphaned below it while it runs becomes its
// child, whatever the module does (forks, leaves the group and the session by
// setsid, execs with an empty environment); the worker kills its children
// until none is left before it answers, and on a crash. What a worker leaves
// when it ends without that (a SIGKILL or an exit from its own module) comes
// to the holder, also a child subreaper: any child of the holder that is not
// a running worker is such a leftover, and the holder kills it when the
// worker is reaped, with the worker's process group. The holder kills all its
// children until none is left when it is told to end (SIGTERM: the time is
// up) and when the program ends, however it ends: its death signal (SIGTERM,
// when the thread that started it ends) reaches a process whose signals no
// module can block. A worker's death signal is SIGKILL, which no module can
// block or catch: it dies with its holder.

// Calls `each` with the number of every entry of the open folder `folder`
// whose name is a number, and the name.
template <class Each> void for_each_numbered(int folder, Each&& each) {
    alignas(dirent64) char entries[8192];
    ssize_t got = 0;
    while ((got = ::getdents64(folder, entries, sizeof entries)) > 0) {
        for (ssize_t at = 0; at < got;) {
            const auto* e = reinterpret_cast<const dirent64*>(entries + at);
            at += e->d_reclen;
            long number = 0;
            const char* c = e->d_name;
            for (; *c >= '0' && *c <= '9' && number < (1L << 40); ++c)
                number = number * 10 + (*c - '0');
            if (*c != '\0' || number <= 0)
                continue;
            each(number, e->d_name);
        }
    }
}

// Opens `name` + `suffix` in the open folder `folder` for reading.
int open_in(int folder, const char* name, const char* suffix) {
    char path[NAME_MAX + 16];
    const std::size_t length = std::strlen(name);
    const std::size_t more = std::strlen(suffix);
    if (length + more >= sizeof path)
        return -1;
    std::memcpy(path, name, length);
    std::memcpy(path + length, suffix, more + 1);
    return ::openat(folder, path, O_RDONLY | O_CLOEXEC);
}

// "/proc/PID" + `suffix` (at most 16 bytes) into `path`, without the C
// library's formatting: it runs in signal handlers too.
void proc_path(char (&path)[64], long pid, const char* suffix) {
    char digits[24];
    int length = 0;
    for (long rest = pid; rest > 0 && length < 20; rest /= 10)
        digits[length++] = static_cast<char>('0' + rest % 10);
    std::memcpy(path, "/proc/", 6);
    for (int k = 0; k < length; ++k)
        path[6 + k] = digits[length - 1 - k];
    std::memcpy(path + 6 + length, suffix, std::min<std::size_t>(std::strlen(suffix), 16) + 1);
    path[sizeof path - 1] = '\0';
}

// Reads the parent and the start time (in clock ticks since boot) of process
// `pid` from /proc; false when it cannot be read. System calls and stack
// buffers only.
bool read_stat(long pid, long& parent, unsigned long long& start) {
    char path[64];
    proc_path(path, pid, "/stat");
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[1024];
    const ssize_t n = ::read(fd, text, sizeof text);
    ::close(fd);
    // "pid (name) state parent group session tty tpgid flags minflt cminflt
    // majflt cmajflt utime stime cutime cstime priority nice threads
    // itrealvalue starttime ...", where the name may hold any byte.
    const char* name_end =
        n > 0 ? static_cast<const char*>(::memrchr(text, ')', static_cast<std::size_t>(n))) : nullptr;
    if (!name_end)
        return false;
    const char* at = name_end + 1;
    const char* const end = text + n;
    unsigned long long fields[20] = {};
    for (int field = 0; field < 20; ++field) {
        while (at < end && *at == ' ')
            ++at;
        if (at == end)
            return false;
        for (; at < end && *at != ' '; ++at)
            if (*at >= '0' && *at <= '9' && fields[field] < (1ULL << 60))
                fields[field] = fields[field] * 10 + static_cast<unsigned long long>(*at - '0');
    }
    parent = static_cast<long>(fields[1]);
    start = fields[19];
    return true;
}

// Calls `each` with the id of every child of process `parent` (0: this
// process): from each of its threads' lists of their children where the
// system keeps them, else, for this process, from the parent field of every
// process in /proc. An id may come twice. True when the lists were read.
// System calls and stack buffers only: it runs in signal handlers too.
template <class Each> bool for_each_child(Each&& each, long parent = 0) {
    bool listed = false;
    char path[64] = "/proc/self/task";
    if (parent > 0)
        proc_path(path, parent, "/task");
    if (const int tasks = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); tasks >= 0) {
        for_each_numbered(tasks, [&](long, const char* name) {
            const int fd = open_in(tasks, name, "/children");
            if (fd < 0)
                return;
            listed = true;
            // "pid pid ... ", read in pieces that may split a number.
            long pid = 0;
            bool digits = false;
            char text[4096];
            while (true) {
                const ssize_t n = ::read(fd, text, sizeof text);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                for (ssize_t k = 0; k < n; ++k) {
                    if (text[k] >= '0' && text[k] <= '9' && pid < (1L << 40)) {
                        pid = pid * 10 + (text[k] - '0');
                        digits = true;
                    } else if (digits) {
                        each(static_cast<pid_t>(pid));
                        pid = 0;
                        digits = false;
                    }
                }
            }
            if (digits)
                each(static_cast<pid_t>(pid));
            ::close(fd);
        });
        ::close(tasks);
    }
    if (listed || parent > 0)
        return listed;
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0)
        return false;
    const long self = ::getpid();
    for_each_numbered(proc, [&](long pid, const char*) {
        long its_parent = 0;
        unsigned long long start = 0;
        if (read_stat(pid, its_parent, start) && its_parent == self)
            each(static_cast<pid_t>(pid));
    });
    ::close(proc);
    return false;
}

// Kills this process's children. System calls and stack buffers only.
void kill_children() {
    for_each_child([](pid_t pid) { ::kill(pid, SIGKILL); });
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

// ---- the caller's processes ----
//
// What the program was started with below it (children from before its
// exec, and what they started) is the caller's, and so is every process that
// comes to it as an orphan before any module code has run, in the program or
// in a scan: the program never ends them. They are recorded, by id and start
// time (an id is used again once its process has gone), when the program
// begins to adopt and again just before the first module code runs; each
// record is a table sized to what it holds, complete before it is published
// to the signal handler that reads it.

struct CallerProcess {
    pid_t pid = 0;
    unsigned long long start = 0;
};

struct CallerTable {
    std::size_t count = 0;
    const CallerProcess* processes = nullptr;
};

// When adopting began, and before the first module code.
std::atomic<const CallerTable*> g_callers[2];
std::atomic<bool> g_module_code_ran{false};
std::atomic<pid_t> g_adopter{0};

static_assert(std::atomic<const CallerTable*>::is_always_lock_free);
static_assert(std::atomic<pid_t>::is_always_lock_free);

// Every process below this one now. Where the system keeps no lists of
// children, only the children themselves are found.
const CallerTable* record_below() {
    std::vector<CallerProcess> found;
    std::set<pid_t> seen;
    std::vector<long> parents;
    const auto below = [&](pid_t pid) {
        if (!seen.insert(pid).second)
            return;
        long its_parent = 0;
        unsigned long long start = 0;
        if (read_stat(pid, its_parent, start))
            found.push_back({pid, start});
        parents.push_back(pid);
    };
    if (!for_each_child(below))
        parents.clear();
    while (!parents.empty()) {
        const long parent = parents.back();
        parents.pop_back();
        for_each_child(below, parent); // one that has gone meanwhile has none
    }
    // Read until the process ends.
    auto* processes = new CallerProcess[found.size()];
    std::copy(found.begin(), found.end(), processes);
    return new CallerTable{found.size(), processes};
}

// Whether child `pid` is a process of the caller's. System calls only.
bool is_callers(pid_t pid) {
    unsigned long long start = 0;
    bool read = false;
    for (const std::atomic<const CallerTable*>& recorded : g_callers) {
        const CallerTable* table = recorded.load(std::memory_order_acquire);
        for (std::size_t k = 0; table && k < table->count; ++k) {
            if (table->processes[k].pid != pid)
                continue;
            long parent = 0;
            if (!read && !read_stat(pid, parent, start))
                return false;
            read = true;
            if (table->processes[k].start == start)
                return true;
        }
    }
    return false;
}

// ---- what scans leave to the program ----

// The program is a child subreaper while it runs scan processes: what a
// module leaves behind when its scan process is killed outright (by the
// module, or at the end of its grace) comes to the program, not to init, and
// the program kills and reaps it. Everything of this kind is known by being
// a child of the program that the program did not start: not a scan process
// running now, nor a child it had when its first running scan began, nor a
// process of the caller's.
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

// The ids of this process's children.
std::set<pid_t> own_children() {
    std::set<pid_t> out;
    for_each_child([&](pid_t pid) { out.insert(pid); });
    return out;
}

// Kills and reaps this process's children that `kept` does not name, until
// none is left (the children of one killed come next). System calls and
// stack buffers only, so that it runs in signal handlers with a `kept` that
// makes none other.
template <class Kept> void end_children_but(Kept&& kept) {
    for (int round = 0; round < 100; ++round) {
        pid_t left[256];
        std::size_t count = 0;
        for_each_child([&](pid_t pid) {
            if (kept(pid))
                return;
            ::kill(pid, SIGKILL);
            // Those beyond the room are reaped in the next round.
            if (count < std::size(left))
                left[count++] = pid;
        });
        if (count == 0)
            return;
        for (std::size_t k = 0; k < count; ++k)
            while (::waitpid(left[k], nullptr, 0) < 0 && errno == EINTR) {
            }
    }
}

// Kills and reaps the children the program did not start. Called with the
// lock held.
void end_adopted(Children& c) {
    end_children_but([&](pid_t pid) { return c.scans.count(pid) || c.before.count(pid) || is_callers(pid); });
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

// ---- the program's end ----
//
// A program that adopts for life (the command-line program's `main` asks) is
// a child subreaper from then on, so that what a module loaded in it starts
// and leaves (a daemon) comes to it, not to init, and when it ends, however
// it ends but killed outright, it ends every child it did not start for its
// own work, and what is below them. It keeps the scan processes running
// then, which end what is below them themselves once the program has gone
// (their death signal), and the caller's processes. Before any module code
// has run, everything below it is the caller's and nothing is ended. The
// signal handler reads the scans in a fixed table.

constexpr std::size_t kScanRoom = 64;
// 0 in a free slot. A scan process with no room is ended at the end like any
// other child, and its workers with it (their death signal); what is below
// them then comes to the program, which ends that too.
std::atomic<pid_t> g_running_scans[kScanRoom];

void note_scan(pid_t pid) {
    for (std::atomic<pid_t>& slot : g_running_scans) {
        pid_t none = 0;
        if (slot.compare_exchange_strong(none, pid))
            return;
    }
}

void forget_scan(pid_t pid) {
    for (std::atomic<pid_t>& slot : g_running_scans) {
        pid_t was = pid;
        if (slot.compare_exchange_strong(was, 0))
            return;
    }
}

template <std::size_t N> bool listed_in(const std::atomic<pid_t> (&table)[N], pid_t pid) {
    for (const std::atomic<pid_t>& slot : table)
        if (slot.load() == pid)
            return true;
    return false;
}

// At the adopter's end, in a signal handler or an exit handler: nothing but
// system calls.
void end_what_modules_started() {
    if (::getpid() != g_adopter.load())
        return; // a process forked from it, which owns nothing of this
    if (!g_module_code_ran.load(std::memory_order_acquire))
        return;
    end_children_but([](pid_t pid) { return listed_in(g_running_scans, pid) || is_callers(pid); });
}

// ---- reaping what comes to the program ----
//
// Whatever comes to the adopter as an orphan and ends is reaped a moment
// later, while the program runs, so that none holds a process slot: a
// thread of its own, which takes no signal, waits (without reaping) for any
// child to end, then reaps every ended child but the scan processes, which
// the thread that started each waits for. An ended child is first left a
// moment to whoever started it: a module that waits for a process it started
// takes its status before the program does.
constexpr auto kReapGrace = std::chrono::milliseconds(100);
constexpr timespec kReapPause{0, 20'000'000};
// With no child at all the wait returns at once, and an orphan comes
// unannounced: it is looked for again this much later.
constexpr timespec kNoChildPause{0, 100'000'000};

bool is_zombie(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

void* reap_what_comes(void*) {
    std::vector<std::pair<pid_t, Clock::time_point>> ended; // and when each was first seen so
    while (true) {
        siginfo_t info{};
        if (::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0) {
            if (errno != EINTR)
                ::nanosleep(&kNoChildPause, nullptr);
            continue;
        }
        const auto now = Clock::now();
        std::vector<std::pair<pid_t, Clock::time_point>> still;
        for_each_child([&](pid_t pid) {
            if (std::any_of(still.begin(), still.end(), [&](const auto& e) { return e.first == pid; }) ||
                !is_zombie(pid))
                return;
            const auto seen =
                std::find_if(ended.begin(), ended.end(), [&](const auto& e) { return e.first == pid; });
            still.emplace_back(pid, seen == ended.end() ? now : seen->second);
        });
        {
            Children& c = children();
            std::lock_guard hold(c.lock); // a scan's id is known before it can end
            std::erase_if(still, [&](const auto& e) {
                if (now - e.second < kReapGrace || c.scans.count(e.first))
                    return false;
                ::waitpid(e.first, nullptr, WNOHANG);
                return true;
            });
        }
        ended = std::move(still);
        ::nanosleep(&kReapPause, nullptr);
    }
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

// ---- the holder ----

constexpr int kRequestsFd = 4;

// Wakes the holder's wait when a child ends.
void on_child_ended(int) {}

// A frame from the holder to the program: a tag, the request's index as 4
// bytes, least significant first, then what the tag carries.
constexpr char kStartedFrame = 'S'; // nothing
constexpr char kRefusedFrame = 'N'; // the error that kept the worker from starting, as 4 bytes
constexpr char kEndedFrame = 'E';   // the wait status as 4 bytes, then the worker's bytes, framed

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

// Kills and reaps the holder's children that are no running worker: what
// ended workers left behind.
void end_leftovers(const std::vector<Worker>& running) {
    end_children_but([&](pid_t pid) {
        return std::any_of(running.begin(), running.end(), [&](const Worker& w) { return w.pid == pid; });
    });
}

// In a worker just forked: made ready to load its module, with its answer
// going to `answers`. Gives the request.
std::string become_worker(pid_t holder, int answers, std::string request, const std::string& mark) {
    ::setpgid(0, 0); // whatever stays in its group is ended with it
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != holder)
        ::_exit(1);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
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
    ::setenv(std::string(kMarkVariable).c_str(), mark.c_str(), 1);
    // A module that overflows its stack still finds the handler a stack.
    static char handler_stack[64 * 1024];
    const stack_t alternate{handler_stack, 0, sizeof handler_stack};
    ::sigaltstack(&alternate, nullptr);
    action.sa_handler = on_fatal_signal;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND | SA_NODEFER;
    for (int signal : kFatalSignals)
        ::sigaction(signal, &action, nullptr);
    std::atexit(end_children_at_exit);
    return request;
}

// The holder's life: starts a worker for each request (the requests are
// read from descriptor 4, each ended by a NUL byte), at most `at_once` at a
// time, reports each one's start and end, and ends when all have ended.
// Returns only in a worker, with its request.
std::string serve(std::size_t at_once) {
    const pid_t program = program_pid();
    struct sigaction action {};
    sigfillset(&action.sa_mask);
    action.sa_handler = on_end_request;
    ::sigaction(SIGTERM, &action, nullptr);
    // The system sends SIGTERM when the asking thread ends: it waits until
    // the scans are over, so only when the program was ended meanwhile.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != program) // it ended before that was set
        ::_exit(1);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t holder = ::getpid();
    const char* marked = std::getenv(std::string(kMarkVariable).c_str());
    const std::string mark = marked ? marked : "";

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
                    return become_worker(holder, ends[1], std::move(requests[next]),
                                         fmt::format("{}.{}", mark, next));
                }
                if (pid < 0)
                    failed = errno;
                ::close(ends[1]);
                if (pid < 0)
                    ::close(ends[0]);
            }
            if (failed != 0) {
                // Another try once a running one has ended.
                if (!running.empty() && out_of_resources(failed))
                    break;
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
            end_leftovers(running);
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
    end_children();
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
    const int fd = model::scratch_file(folder, "velmora-module-scan");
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
          std::size_t at_once, const std::string& mark, Holder& h) {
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

    const std::string asked_for = std::string(kRequestVariable) + "=";
    const std::string marked = std::string(kMarkVariable) + "=";
    std::vector<std::string> variables;
    for (char** at = environ; at && *at; ++at)
        if (!std::string_view(*at).starts_with(asked_for) && !std::string_view(*at).starts_with(marked))
            variables.emplace_back(*at);
    variables.push_back(asked_for + std::to_string(at_once));
    variables.push_back(marked + mark);
    std::vector<char*> envp;
    for (std::string& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    char name[] = "velmora-module-scan";
    char* argv[] = {name, nullptr};

    Children& c = children();
    std::unique_lock hold(c.lock); // its id is known as a scan's before anything looks
    const int started = ::posix_spawn(&h.pid, "/proc/self/exe", &actions, &attributes, argv, envp.data());
    if (started == 0) {
        c.scans.insert(h.pid);
        note_scan(h.pid);
    }
    hold.unlock();
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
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
    forget_scan(h.pid); // before its id can be another's
    std::optional<int> status;
    int waited = 0;
    pid_t done = 0;
    while ((done = ::waitpid(h.pid, &waited, 0)) < 0 && errno == EINTR) {
    }
    if (done == h.pid)
        status = waited;
    {
        // What its workers left to the program when it was killed goes too.
        Children& c = children();
        std::lock_guard hold(c.lock);
        c.scans.erase(h.pid);
        if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
            end_adopted(c);
    }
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

// What one worker's bytes and wait status tell.
ScanOutcome outcome_of(int status, const std::string& got) {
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
    bool readable = true; // false once the holder sent what no frame holds
};

// Takes the whole frames at the start of `h.got`.
void take_frames(Holder& h, Progress& p) {
    std::size_t at = 0;
    while (p.readable && h.got.size() - at >= 5) {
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
        else if (tag != kStartedFrame)
            size = 0;
        if (size == 0 || index >= p.started.size()) {
            p.readable = false;
            break;
        }
        if (h.got.size() - at < size)
            break;
        if (tag == kStartedFrame) {
            p.started[index] = 1;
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
    take_frames(h, p);
    return status;
}

} // namespace

std::vector<ScanOutcome> ask_scan_processes(const std::vector<std::string>& requests,
                                            std::chrono::seconds timeout, std::size_t at_once) {
    using Kind = ScanOutcome::Kind;
    std::vector<ScanOutcome> out(requests.size());
    before_module_code();
    const AdoptingOrphans adopting;
    const auto deadline = Clock::now() + timeout;
    at_once = std::max<std::size_t>(at_once, 1);
    std::set<std::string> ended_without_answer; // their marks
    std::vector<std::size_t> pending(requests.size());
    for (std::size_t k = 0; k < pending.size(); ++k)
        pending[k] = k;
    static std::atomic<std::uint64_t> scans{0};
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
        const std::string mark = fmt::format("{}.{}", ::getpid(), ++scans);
        Holder h;
        if (const int failed = start(requests, pending, at_once, mark, h); failed != 0) {
            for (std::size_t k : pending)
                out[k] = {Kind::NotStarted, not_started(failed)};
            break;
        }
        Progress p{std::vector<char>(pending.size(), 0),
                   std::vector<std::optional<ScanOutcome>>(pending.size()), true};
        const auto status = await(h, p, deadline);
        std::vector<std::size_t> again;
        std::vector<std::size_t> cut; // running when the holder ended by itself
        bool any = false;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            const std::size_t k = pending[i];
            const std::string worker_mark = fmt::format("{}.{}", mark, i);
            any = any || p.started[i] || p.outcome[i];
            if (p.outcome[i]) {
                out[k] = std::move(*p.outcome[i]);
                if (out[k].kind == Kind::Failed)
                    ended_without_answer.insert(worker_mark);
            } else if (h.told_to_end && p.started[i]) {
                out[k] = {Kind::Failed,
                          fmt::format("the module's scan process did not answer within {} seconds",
                                      timeout.count())};
                ended_without_answer.insert(worker_mark);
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
            ended_without_answer.insert(fmt::format("{}.{}", mark, cut.front()));
        } else if (!cut.empty()) {
            at_once = 1;
            for (std::size_t i : cut)
                again.push_back(pending[i]);
            std::sort(again.begin(), again.end());
        }
        pending = std::move(again);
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
        const std::size_t at_once = std::strtoul(text, nullptr, 10);
        ::unsetenv(name.c_str()); // nothing the module starts inherits it
        // Only a parent that asked leaves a pipe and its requests here.
        struct stat st {};
        if (::fstat(kReplyFd, &st) != 0 || !S_ISFIFO(st.st_mode) || ::fstat(kRequestsFd, &st) != 0 ||
            !S_ISREG(st.st_mode))
            return std::nullopt;
        ::fcntl(kReplyFd, F_SETFD, FD_CLOEXEC);
        ::fcntl(kRequestsFd, F_SETFD, FD_CLOEXEC);
        return serve(at_once);
    }();
    return request;
}

void answer_scan_request(std::string_view reply) {
    end_children();
    write_all(kReplyFd, framed(kAnswerTag + std::string(reply.substr(0, kReplyLimit - 1))));
    ::_exit(0);
}

void adopt_for_life() {
    pid_t none = 0;
    if (!g_adopter.compare_exchange_strong(none, ::getpid()))
        return;
    g_callers[0].store(record_below(), std::memory_order_release);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // The reaper takes none of the signals the program handles; a fault in it
    // still meets its handler.
    sigset_t blocked;
    sigfillset(&blocked);
    for (int signal : kFatalSignals)
        sigdelset(&blocked, signal);
    sigset_t was;
    ::pthread_sigmask(SIG_SETMASK, &blocked, &was);
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t reaper;
    ::pthread_create(&reaper, &attributes, reap_what_comes, nullptr);
    ::pthread_attr_destroy(&attributes);
    ::pthread_sigmask(SIG_SETMASK, &was, nullptr);
    std::atexit(end_what_modules_started);
    model::exit_cleanup::set_last_step(end_what_modules_started);
}

void before_module_code() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (g_adopter.load() == ::getpid())
            g_callers[1].store(record_below(), std::memory_order_release);
        g_module_code_ran.store(true, std::memory_order_release);
    });
}

} // namespace velmora::hosts::platform
