// The worker pool and the side lane on Linux threads: the pool's workers
// sleep on a futex between runs, the lane's thread on a condition variable;
// the pool is sized by the process's affinity mask.

#include <velmora/mix/workers.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <climits>

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmora::mix {
namespace {

// The processors this process may run on (taskset narrows them).
std::size_t usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return static_cast<std::size_t>(n);
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr,
            nullptr, 0);
}

void futex_wake(std::atomic<std::uint32_t>& word, int waiters) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, waiters, nullptr, nullptr,
            0);
}

// Set while a thread runs a pool task: a run asked for from inside one runs
// on that thread alone instead of waiting for the pool it is part of.
thread_local bool t_in_task = false;

} // namespace

// A run is published like a sequence lock: `seq` is odd while the caller
// writes the run's fields and even once they are complete, so a worker reads
// them whole or reads again. The caller takes no lock and allocates nothing:
// a render block may run on a thread that must not wait for one.
struct WorkerPool::Impl {
    std::vector<std::thread> threads;
    std::atomic<bool> stop{false};
    std::atomic<bool> running{false}; // a run is in hand: another caller works alone
    std::atomic<std::size_t> limit{0};

    std::atomic<std::uint32_t> seq{0};
    std::atomic<void (*)(void*, std::size_t)> call{nullptr};
    std::atomic<void*> task{nullptr};
    std::atomic<std::size_t> count{0};
    std::atomic<std::size_t> helpers{0}; // workers taking part
    // The run's sequence number in the high half, the next unclaimed index in
    // the low half: a worker late for its run cannot claim a later run's work.
    std::atomic<std::uint64_t> claim{0};
    std::atomic<std::uint32_t> finished{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error; // written by the one task that set `failed`

    void work(std::uint32_t run, void (*fn)(void*, std::size_t), void* arg, std::size_t n) {
        t_in_task = true;
        for (;;) {
            std::uint64_t v = claim.load(std::memory_order_acquire);
            if ((v >> 32) != run || (v & 0xffffffffu) >= n)
                break;
            if (!claim.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel))
                continue;
            try {
                fn(arg, static_cast<std::size_t>(v & 0xffffffffu));
            } catch (...) {
                if (!failed.exchange(true))
                    error = std::current_exception();
            }
            if (finished.fetch_add(1, std::memory_order_acq_rel) + 1 == n)
                futex_wake(finished, INT_MAX);
        }
        t_in_task = false;
    }

    void worker(std::size_t index) {
        std::uint32_t seen = 0;
        for (;;) {
            const std::uint32_t s1 = seq.load(std::memory_order_acquire);
            if (stop.load(std::memory_order_acquire))
                return;
            if (s1 == seen || (s1 & 1u) != 0) {
                futex_wait(seq, s1);
                continue;
            }
            const auto fn = call.load(std::memory_order_relaxed);
            void* const arg = task.load(std::memory_order_relaxed);
            const std::size_t n = count.load(std::memory_order_relaxed);
            const std::size_t wanted = helpers.load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (seq.load(std::memory_order_relaxed) != s1)
                continue;
            seen = s1;
            if (index < wanted)
                work(s1, fn, arg, n);
        }
    }
};

WorkerPool& WorkerPool::shared() {
    static WorkerPool pool(usable_processors() - 1);
    return pool;
}

WorkerPool::WorkerPool(std::size_t workers) : impl_(std::make_unique<Impl>()) {
    impl_->threads.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i)
        impl_->threads.emplace_back([this, i] { impl_->worker(i); });
}

WorkerPool::~WorkerPool() {
    impl_->stop.store(true, std::memory_order_release);
    impl_->seq.fetch_add(2, std::memory_order_acq_rel);
    futex_wake(impl_->seq, INT_MAX);
    for (auto& t : impl_->threads)
        t.join();
}

std::size_t WorkerPool::concurrency() const {
    const std::size_t all = impl_->threads.size() + 1;
    const std::size_t limit = impl_->limit.load(std::memory_order_relaxed);
    return limit == 0 ? all : std::min(all, limit);
}

void WorkerPool::set_limit(std::size_t threads) {
    impl_->limit.store(threads, std::memory_order_relaxed);
}

void WorkerPool::run_erased(std::size_t count, void (*call)(void*, std::size_t), void* task) {
    if (count <= 1 || !publish(count, call, task, count - 1)) {
        for (std::size_t i = 0; i < count; ++i)
            call(task, i);
        return;
    }
    join();
}

bool WorkerPool::start_erased(std::size_t count, void (*call)(void*, std::size_t), void* task) {
    return publish(count, call, task, count);
}

// Publishes a run for at most `share` workers (the caller takes the rest).
bool WorkerPool::publish(std::size_t count, void (*call)(void*, std::size_t), void* task, std::size_t share) {
    const std::size_t threads = concurrency();
    Impl& p = *impl_;
    if (count == 0 || threads <= 1 || t_in_task || count > 0xffffffffu ||
        p.running.exchange(true, std::memory_order_acquire))
        return false;
    const std::size_t helpers = std::min(threads - 1, share);
    const std::uint32_t before = p.seq.load(std::memory_order_relaxed);
    const std::uint32_t run = before + 2;
    p.seq.store(before + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    p.call.store(call, std::memory_order_relaxed);
    p.task.store(task, std::memory_order_relaxed);
    p.count.store(count, std::memory_order_relaxed);
    p.helpers.store(helpers, std::memory_order_relaxed);
    p.finished.store(0, std::memory_order_relaxed);
    p.failed.store(false, std::memory_order_relaxed);
    p.claim.store(std::uint64_t{run} << 32, std::memory_order_relaxed);
    p.seq.store(run, std::memory_order_release);
    // Every sleeper wakes: a worker beyond `helpers` goes back to sleep at once.
    futex_wake(p.seq, INT_MAX);
    return true;
}

void WorkerPool::join() {
    Impl& p = *impl_;
    const std::uint32_t run = p.seq.load(std::memory_order_relaxed);
    const std::size_t count = p.count.load(std::memory_order_relaxed);
    p.work(run, p.call.load(std::memory_order_relaxed), p.task.load(std::memory_order_relaxed), count);
    for (std::uint32_t f = p.finished.load(std::memory_order_acquire); f != count;
         f = p.finished.load(std::memory_order_acquire))
        futex_wait(p.finished, f);
    std::exception_ptr error;
    if (p.failed.load(std::memory_order_acquire))
        error = std::exchange(p.error, nullptr);
    p.running.store(false, std::memory_order_release);
    if (error)
        std::rethrow_exception(error);
}

struct SideLane::Impl {
    std::mutex m;
    std::condition_variable cv;
    std::thread thread;
    bool stop = false;
    bool busy = false;
    void (*call)(void*) = nullptr;
    void* task = nullptr;
    // The poster's floating-point settings, so that a task computes what it
    // would have computed on the poster's thread.
    std::fenv_t env{};
    std::exception_ptr error;

    void loop() {
        std::unique_lock lock(m);
        for (;;) {
            cv.wait(lock, [&] { return stop || call != nullptr; });
            if (call == nullptr)
                return;
            const auto fn = std::exchange(call, nullptr);
            void* const arg = task;
            std::fesetenv(&env);
            lock.unlock();
            std::exception_ptr failed;
            try {
                fn(arg);
            } catch (...) {
                failed = std::current_exception();
            }
            lock.lock();
            error = failed;
            busy = false;
            cv.notify_all();
        }
    }
};

SideLane::SideLane() : impl_(std::make_unique<Impl>()) {}

SideLane::~SideLane() {
    {
        std::unique_lock lock(impl_->m);
        impl_->cv.wait(lock, [&] { return !impl_->busy; });
        impl_->stop = true;
    }
    impl_->cv.notify_all();
    if (impl_->thread.joinable())
        impl_->thread.join();
}

void SideLane::post_erased(void (*call)(void*), void* task) {
    wait();
    if (WorkerPool::shared().concurrency() <= 1) {
        call(task);
        return;
    }
    Impl& l = *impl_;
    if (!l.thread.joinable())
        l.thread = std::thread([&l] { l.loop(); });
    {
        std::lock_guard lock(l.m);
        std::fegetenv(&l.env);
        l.call = call;
        l.task = task;
        l.busy = true;
    }
    l.cv.notify_all();
}

void SideLane::wait() {
    std::exception_ptr error;
    {
        std::unique_lock lock(impl_->m);
        impl_->cv.wait(lock, [&] { return !impl_->busy; });
        error = std::exchange(impl_->error, nullptr);
    }
    if (error)
        std::rethrow_exception(error);
}

} // namespace velmora::mix
