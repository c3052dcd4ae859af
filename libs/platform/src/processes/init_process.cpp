// The two inits above the program (velmora/platform/processes/init.h): each
// forks the process below it, then waits for signals alone, blocked and
// taken one by one by sigwaitinfo, so that it sleeps until something
// happens and runs no handler.

#include <velmora/platform/processes/init_process.h>

#include <velmora/platform/files/exit_cleanup.h>
#include <velmora/platform/processes/children.h>
#include <velmora/platform/processes/init.h>

#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iterator>
#include <utility>

namespace velmora::platform {

namespace {

// Where the second init cannot be forked, the first is the only one: the
// process below it, the program, tells it so through a page they share, and
// when the program has ended the first init ends what is left below it but
// the children the caller's process already had when it was started (exec
// keeps them) and what stays below those. It does the same when the second
// init ends before it has ended the rest (a SIGKILL of it alone): what was
// below it has come to the first. Each of those children is forgotten once
// it is reaped, so that its id, given again, names nothing of the caller's.
enum Told : int { kNothing = 0, kProgramAlone = 1, kRestEnded = 2 };
struct LoneInit {
    int* told = nullptr; // shared: kNothing until the program runs below this init alone, or the second ended
                         // the rest
    pid_t callers[4096]{};
    std::size_t count = 0;
    bool whole = true; // false when there were more than the room holds: nothing is ended then
};
LoneInit g_lone;

pid_t g_init_above = 0;

// Whether the program runs without its second init (without_second_init).
bool g_without_second = false;

bool callers_child(pid_t pid, void*) {
    for (std::size_t k = 0; k < g_lone.count; ++k)
        if (g_lone.callers[k] == pid)
            return true;
    return false;
}

void forget_callers_child(pid_t pid) {
    for (std::size_t k = 0; k < g_lone.count; ++k)
        if (g_lone.callers[k] == pid) {
            g_lone.callers[k] = g_lone.callers[--g_lone.count];
            return;
        }
}

// Notes the children this process has now; most often it has none, which
// one call tells without reading /proc.
void note_callers_children() {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return;
    for_each_child(
        [](pid_t pid, void*) {
            if (callers_child(pid, nullptr))
                return;
            if (g_lone.count < std::size(g_lone.callers))
                g_lone.callers[g_lone.count++] = pid;
            else
                g_lone.whole = false;
        },
        nullptr);
}

// Whether what was below this init may be left below it: the program ran
// below it alone, or the second init ended before it had ended the rest.
bool rest_left_here() {
    return g_lone.told != nullptr && __atomic_load_n(g_lone.told, __ATOMIC_ACQUIRE) != kRestEnded;
}

void tell(Told what) {
    if (g_lone.told != nullptr)
        __atomic_store_n(g_lone.told, what, __ATOMIC_RELEASE);
}

// Whether an init passes `signal` on. The faults are its own; SIGKILL and
// SIGSTOP cannot be taken; the stops of job control stop it and the program
// alike, as the terminal sends them to the whole foreground group.
bool passed_on(int signal) {
    switch (signal) {
    case SIGKILL:
    case SIGSTOP:
    case SIGCHLD:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
    case SIGTRAP:
    case SIGSYS:
    case SIGABRT:
        return false;
    default:
        return true;
    }
}

// A signal the terminal sent to its whole foreground group, the program
// included (it never leaves the group it was started in): passing it on
// would deliver it twice. A hang-up goes to the session's leader alone, so
// it is passed on.
bool sent_to_the_group(const siginfo_t& info) {
    return info.si_code == SI_KERNEL &&
           (info.si_signo == SIGINT || info.si_signo == SIGQUIT || info.si_signo == SIGWINCH);
}

// Ends this process as `status` says the one below it ended: with its exit
// status, or by its signal (no core is written: the program's is its own).
[[noreturn]] void end_as(int status) {
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        ::sigaction(signal, &action, nullptr);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::kill(::getpid(), signal);
        ::_exit(128 + signal);
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// An init's life once `below` runs: reaps whatever ends, passes signals on,
// and when `below` has ended ends everything left below this process if
// `ends_the_rest`, then ends as `below` did. `parent` is the process above
// (0 for the caller's): when it has gone, `below` is killed. A hang-up is
// passed on only when `passes_hang_up`: the init below the caller's waits
// for it as its death signal even where the caller left it ignored or
// blocked, and such a one changes nothing.
[[noreturn]] void serve(pid_t below, const sigset_t& waited, bool ends_the_rest, pid_t parent,
                        bool passes_hang_up) {
    // Nothing is kept open: a pipe to a reader ends when the program's end does.
    ::syscall(SYS_close_range, 0U, ~0U, 0U);
    int ending = 0; // the first such signal passed on
    for (;;) {
        siginfo_t info{};
        const int signal = ::sigwaitinfo(&waited, &info);
        if (parent != 0 && ::getppid() != parent)
            ::kill(below, SIGKILL); // the init above was killed outright
        if (signal == SIGHUP && !passes_hang_up)
            continue;
        if (signal < 0 || signal == SIGCHLD) {
            int status = 0;
            for (pid_t ended = 0; (ended = ::waitpid(-1, &status, WNOHANG)) > 0;) {
                if (ended != below) {
                    // The list is the first init's alone (the launcher's inits
                    // share their memory).
                    if (!ends_the_rest)
                        forget_callers_child(ended);
                    continue;
                }
                if (ends_the_rest) {
                    end_children();
                    tell(kRestEnded);
                } else if (rest_left_here() && g_lone.whole) {
                    end_children_but(callers_child, nullptr);
                }
                end_as(ending != 0 && WIFEXITED(status) ? W_EXITCODE(128 + ending, 0) : status);
            }
        } else if (!sent_to_the_group(info)) {
            ::kill(below, signal);
            // Only what the program handles is passed on: one of its ending
            // signals ends it so, as it would have had the caller's signal
            // reached it at once, even when it meanwhile ended by itself (its
            // input closed just after the signal).
            if (ending == 0 && exit_cleanup::is_ending_signal(signal))
                ending = signal;
        }
    }
}

// What a process started sharing this one's memory (SharedStart) is given:
// a copy, taken before anything else, as the starting process's frame may go.
struct Handed {
    const SharedStart* start;
    sigset_t was;
    struct sigaction given;
    bool ends_the_rest;
    pid_t self;
};

// In the process below, before it goes on: what the caller gave back, its
// death signal, and its end if its parent has already gone.
void settle_below(const sigset_t& was, const struct sigaction& given, bool ends_the_rest, pid_t parent) {
    ::sigaction(SIGCHLD, &given, nullptr);
    ::sigprocmask(SIG_SETMASK, &was, nullptr);
    ::prctl(PR_SET_PDEATHSIG, ends_the_rest ? SIGKILL : SIGHUP);
    if (::getppid() != parent) // its parent was killed before that was set
        ::kill(::getpid(), SIGKILL);
}

int run_shared(void* handed) {
    const Handed h = *static_cast<const Handed*>(handed);
    settle_below(h.was, h.given, h.ends_the_rest, h.self);
    h.start->then(h.start->context);
    ::_exit(127);
}

} // namespace

void note_the_callers_children(int* told) {
    note_callers_children();
    g_lone.told = told;
}

void tell_the_lone_init() {
    tell(kProgramAlone);
}

sigset_t signals_passed_on() {
    sigset_t was;
    ::sigprocmask(SIG_BLOCK, nullptr, &was);
    sigset_t waited;
    sigemptyset(&waited);
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action {};
        if (passed_on(signal) && sigismember(&was, signal) == 0 &&
            ::sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_IGN)
            sigaddset(&waited, signal);
    }
    return waited;
}

void become_init_above(bool ends_the_rest, pid_t parent, bool own_group, sigset_t waited,
                       const SharedStart* shared) {
    sigset_t was;
    ::sigprocmask(SIG_BLOCK, nullptr, &was);
    const bool passes_hang_up = sigismember(&waited, SIGHUP) == 1;
    sigaddset(&waited, SIGCHLD);
    if (parent != 0)
        sigaddset(&waited, SIGHUP); // the death signal an init that ends nothing gives, ignored or not
    ::sigprocmask(SIG_BLOCK, &waited, nullptr);
    // An init waits for its children even when the caller set SIGCHLD
    // ignored (which reaps them unseen); the program gets what it was given.
    struct sigaction waits {};
    waits.sa_handler = SIG_DFL;
    struct sigaction given {};
    ::sigaction(SIGCHLD, &waits, &given);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t self = ::getpid();
    pid_t below = -1;
    if (shared != nullptr) {
        Handed handed{shared, was, given, ends_the_rest, self};
        const int flags =
            (shared->copies_memory ? 0 : CLONE_VM) | (shared->until_exec ? CLONE_VFORK : 0) | SIGCHLD;
        below = ::clone(run_shared, shared->stack_top, flags, &handed);
    } else {
        below = ::fork();
    }
    if (below > 0) {
        // The process below stays in the caller's group; this one leaves it,
        // so that a SIGKILL of that whole group (`kill -9 -PGID`, `timeout -s
        // KILL`) reaches the program but not this init, which then ends the rest.
        if (own_group)
            ::setpgid(0, 0);
        serve(below, waited, ends_the_rest, parent, passes_hang_up);
    }
    if (below < 0) {
        ::sigaction(SIGCHLD, &given, nullptr);
        ::sigprocmask(SIG_SETMASK, &was, nullptr);
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        return;
    }
    settle_below(was, given, ends_the_rest, self);
}

void become_init_above(bool ends_the_rest, pid_t parent, bool own_group) {
    become_init_above(ends_the_rest, parent, own_group, signals_passed_on(), nullptr);
}

void run_below_init() {
    const pid_t caller_s = ::getpid();
    // The inits bear the name velmora-cli's do, the program its own: the
    // working process is then the oldest process of its name below them.
    char own_name[16] = {};
    ::prctl(PR_GET_NAME, own_name);
    ::prctl(PR_SET_NAME, kInitName);
    note_callers_children();
    void* page = ::mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    g_lone.told = page != MAP_FAILED ? static_cast<int*>(page) : nullptr;
    const sigset_t passed = signals_passed_on();
    become_init_above(false, 0, false, passed, nullptr);
    if (::getpid() == caller_s) { // no process could be started
        g_without_second = true;
        if (g_lone.told != nullptr)
            ::munmap(std::exchange(g_lone.told, nullptr), sizeof(int));
        ::prctl(PR_SET_NAME, own_name);
        return;
    }
    const pid_t first_s = ::getpid();
    become_init_above(true, caller_s, true, passed, nullptr);
    g_without_second = ::getpid() == first_s;
    if (g_without_second)
        tell_the_lone_init(); // no second init: the first ends the rest
    if (g_lone.told != nullptr)
        ::munmap(std::exchange(g_lone.told, nullptr), sizeof(int));
    ::prctl(PR_SET_NAME, own_name);
    g_init_above = ::getppid();
}

bool without_second_init() {
    return g_without_second;
}

pid_t init_above() {
    return g_init_above;
}

void note_init_above(pid_t init) {
    g_init_above = init;
    // The second init gives the program SIGKILL as its death signal, the
    // first SIGHUP, and an exec keeps it.
    int death = 0;
    g_without_second = ::prctl(PR_GET_PDEATHSIG, &death) == 0 && death != SIGKILL;
}

} // namespace velmora::platform
