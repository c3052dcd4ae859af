#include <velmora/platform/files/exit_cleanup.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

namespace velmora::platform::exit_cleanup {
namespace {

// A slot goes Free -> Filling -> Ready -> Free as its owner registers and
// releases it; the handler takes Ready slots to Claimed and never gives them
// back, since the process ends.
enum State : int { Free, Filling, Ready, Claimed };

struct Slot {
    std::atomic<int> state{Free};
    int dir_fd = -1;
    bool folder = false;
    bool pending_removal = false; // the handler's alone: a claimed folder not removed yet
    char name[256] = {};
};

static_assert(std::atomic<int>::is_always_lock_free);

constexpr unsigned kSlots = 1024;
Slot g_slots[kSlots];
std::atomic<unsigned> g_hint{0};
std::atomic<pid_t> g_owner{0};
// The holds of signals in force (HeldSignals), or kExiting once the handler ends the process.
constexpr int kExiting = -1;
std::atomic<int> g_holds{0};
std::atomic<int> g_pending{0}; // a signal that came while held
std::atomic<bool> g_installed{false};

void remove_entries();

extern "C" void on_exit_signal(int sig) {
    if (::getpid() != g_owner.load(std::memory_order_relaxed)) {
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        return;
    }
    for (;;) {
        int holds = g_holds.load();
        // A second signal, on this thread or another, waits for the first to end the process.
        if (holds < 0) {
            for (;;)
                ::pause();
        }
        if (holds == 0) {
            if (g_holds.compare_exchange_strong(holds, kExiting))
                break;
            continue;
        }
        // A set of files is being put in place: the last hold to end raises
        // the signal again. Should it have ended meanwhile, this call ends the
        // process itself.
        g_pending.store(sig);
        if (g_holds.load() > 0)
            return;
    }
    remove_entries();
    ::_exit(128 + sig);
}

void remove_entries() {
    // Files first, then folders, inner ones before the folders holding them:
    // a folder goes only once it is empty.
    for (Slot& slot : g_slots) {
        int ready = Ready;
        if (!slot.state.compare_exchange_strong(ready, Claimed, std::memory_order_acquire))
            continue;
        if (slot.folder)
            slot.pending_removal = true;
        else
            ::unlinkat(slot.dir_fd, slot.name, 0);
    }
    for (bool removed = true; removed;) {
        removed = false;
        for (Slot& slot : g_slots) {
            if (slot.pending_removal && ::unlinkat(slot.dir_fd, slot.name, AT_REMOVEDIR) == 0) {
                slot.pending_removal = false;
                removed = true;
            }
        }
    }
}

} // namespace

Entry Entry::make(int dir_fd, std::string_view name, bool folder) {
    Entry entry;
    if (dir_fd < 0 || name.empty() || name.size() >= sizeof(Slot::name))
        return entry;
    const unsigned start = g_hint.fetch_add(1, std::memory_order_relaxed);
    for (unsigned i = 0; i < kSlots; ++i) {
        const unsigned at = (start + i) % kSlots;
        Slot& slot = g_slots[at];
        int free = Free;
        if (!slot.state.compare_exchange_strong(free, Filling, std::memory_order_acquire))
            continue;
        slot.dir_fd = dir_fd;
        slot.folder = folder;
        std::memcpy(slot.name, name.data(), name.size());
        slot.name[name.size()] = '\0';
        slot.state.store(Ready, std::memory_order_release);
        entry.slot_ = static_cast<int>(at);
        return entry;
    }
    return entry;
}

Entry Entry::file(int dir_fd, std::string_view name) {
    return make(dir_fd, name, false);
}

Entry Entry::folder(int dir_fd, std::string_view name) {
    return make(dir_fd, name, true);
}

Entry::Entry(Entry&& other) noexcept : slot_(std::exchange(other.slot_, -1)) {}

Entry& Entry::operator=(Entry&& other) noexcept {
    if (this != &other) {
        release();
        slot_ = std::exchange(other.slot_, -1);
    }
    return *this;
}

Entry::~Entry() {
    release();
}

void Entry::release() {
    if (slot_ < 0)
        return;
    Slot& slot = g_slots[std::exchange(slot_, -1)];
    int ready = Ready;
    if (slot.state.compare_exchange_strong(ready, Free, std::memory_order_release))
        return;
    // The handler has taken the slot and may still be using the folder's
    // descriptor, which the owner closes after this returns: the process ends
    // in a moment, so this thread waits for that.
    for (;;)
        ::sched_yield();
}

void install_signal_handlers() {
    if (g_installed.exchange(true))
        return;
    // A write past the file size limit (ulimit -f) fails with EFBIG, an
    // ordinary failure of that write, instead of killing the process.
    ::signal(SIGXFSZ, SIG_IGN);
    g_owner.store(::getpid(), std::memory_order_relaxed);
    for (int sig : kEndingSignals) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;
        struct sigaction act {};
        act.sa_handler = on_exit_signal;
        ::sigemptyset(&act.sa_mask);
        for (int other : kEndingSignals)
            ::sigaddset(&act.sa_mask, other);
        act.sa_flags = SA_RESTART;
        ::sigaction(sig, &act, nullptr);
    }
}

HeldSignals::HeldSignals() {
    sigset_t handled;
    ::sigemptyset(&handled);
    for (int sig : kEndingSignals)
        ::sigaddset(&handled, sig);
    ::pthread_sigmask(SIG_BLOCK, &handled, &previous_);
    for (int holds = g_holds.load();;) {
        // The handler is ending the process: nothing more is to change.
        if (holds < 0) {
            for (;;)
                ::pause();
        }
        if (g_holds.compare_exchange_weak(holds, holds + 1))
            break;
    }
}

HeldSignals::~HeldSignals() {
    if (g_holds.fetch_sub(1) == 1) {
        // Sent to the process, not this thread: a thread that had the signals
        // blocked before the hold keeps them blocked, and another takes it.
        if (const int sig = g_pending.exchange(0); sig != 0)
            ::kill(::getpid(), sig);
    }
    // A signal sent to this thread meanwhile comes now.
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void end_process(int status) {
    sigset_t handled;
    ::sigemptyset(&handled);
    for (int sig : kEndingSignals)
        ::sigaddset(&handled, sig);
    ::pthread_sigmask(SIG_BLOCK, &handled, nullptr);
    // The handler, or another thread, is ending the process already.
    if (g_holds.exchange(kExiting) < 0) {
        for (;;)
            ::pause();
    }
    remove_entries();
    ::_exit(status);
}

void end_out_of_memory() {
    static constexpr char kText[] = "error: Cannot allocate memory\n";
    for (std::size_t done = 0; done < sizeof kText - 1;) {
        const ssize_t n = ::write(STDERR_FILENO, kText + done, sizeof kText - 1 - done);
        if (n <= 0 && errno != EINTR)
            break;
        if (n > 0)
            done += static_cast<std::size_t>(n);
    }
    end_process(1);
}

} // namespace velmora::platform::exit_cleanup
