// The guard of what the program starts where it runs without its second
// init (velmora/platform/processes/init.h).

#include <velmora/platform/processes/children.h>
#include <velmora/platform/processes/init.h>
#include <velmora/platform/processes/init_process.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <iterator>
#include <mutex>

namespace velmora::platform {

namespace {

std::atomic<bool> g_guarded{false};
std::mutex g_guarding;
rlim_t g_mark = 0;

// A mark of this run, unique among the live processes (none else has its pid
// now, and no earlier process of that pid was marked in the same
// millisecond): its soft limit of real-time processor time, from its pid and
// the time, odd, so that its scans' (one below) is no other run's. Far above
// what any process uses, it changes nothing; 0 where the limit is below it
// (a limit the user chose is not raised) or cannot be read.
rlim_t run_mark() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    const auto ms = static_cast<rlim_t>(now.tv_sec) * 1000 + static_cast<rlim_t>(now.tv_nsec) / 1'000'000;
    const rlim_t mark = rlim_t{1} << 62 | (ms & ((rlim_t{1} << 39) - 1)) << 23 |
                        static_cast<rlim_t>(::getpid() & ((1 << 22) - 1)) << 1 | 1;
    rlimit limit{};
    if (::getrlimit(RLIMIT_RTTIME, &limit) != 0 || limit.rlim_cur < mark || limit.rlim_max < mark)
        return 0;
    limit.rlim_cur = mark;
    return ::setrlimit(RLIMIT_RTTIME, &limit) == 0 ? mark : 0;
}

// The guard's life, in a child forked from any thread of the program, which
// may hold locks: system calls alone. Its death signal follows the thread
// that forked it, so each is checked against the program's pid.
[[noreturn]] void guard(pid_t program, rlim_t mark) {
    ::setpgid(0, 0); // out of reach of a SIGKILL of the caller's group
    ::syscall(SYS_close_range, 0U, ~0U, 0U);
    ::prctl(PR_SET_NAME, kInitName);
    sigset_t every;
    sigfillset(&every);
    ::sigprocmask(SIG_SETMASK, &every, nullptr);
    struct sigaction waited {};
    waited.sa_handler = SIG_DFL;
    ::sigaction(SIGHUP, &waited, nullptr); // an ignored one would never come
    ::prctl(PR_SET_PDEATHSIG, SIGHUP);
    sigset_t death;
    sigemptyset(&death);
    sigaddset(&death, SIGHUP);
    while (::getppid() == program)
        ::sigwaitinfo(&death, nullptr);
    const rlim_t marks[] = {mark, mark - 1};
    end_marked_processes(marks, std::size(marks));
    ::_exit(0);
}

// Whether this run bears its mark, given it the first time; where it cannot,
// no guard is started (it could tell nothing by it). Under g_guarding.
bool marked() {
    if (g_mark == 0 && (g_mark = run_mark()) == 0)
        g_guarded.store(true, std::memory_order_release);
    return g_mark != 0;
}

} // namespace

void mark_this_run() {
    if (!without_second_init() || g_guarded.load(std::memory_order_acquire))
        return;
    const std::lock_guard<std::mutex> one(g_guarding);
    marked();
}

void guard_what_it_starts() {
    if (!without_second_init() || g_guarded.load(std::memory_order_acquire))
        return;
    const std::lock_guard<std::mutex> one(g_guarding);
    if (!marked())
        return;
    const pid_t program = ::getpid();
    const pid_t forked = ::fork();
    if (forked == 0)
        guard(program, g_mark);
    if (forked > 0)
        g_guarded.store(true, std::memory_order_release);
}

} // namespace velmora::platform
