// The worker pool and the side lane on Linux threads: the pool's workers
// sleep on a futex between runs, the lane's thread on a condition variable;
// the pool is sized by the process's affinity mask.

#include <velmora/mix/workers.h>

#include <velmora/model/processors.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include <climits>

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmora::mix {
namespace {

void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t expected) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr,
            nullptr, 0);
}

void futex_wake(std::atomic<std::uint32_t>& word, int waiters) {
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, waiters, nullptr, nullptr,
            0);
}

// How long a side lane's thread and its poster wait awake for each other.
constexpr std::chrono::microseconds kAwake{20};

// Waits awake, for at most kAwake from `from`, until `word` is no longer
// `old`, yielding the processor on every look; false when it still is.
bool wait_awake(const std::atomic<std::uint32_t>& word, std::uint32_t old,
                std::chrono::steady_clock::time_point from) {
    for (;;) {
        if (word.load(std::memory_order_acquire) != old)
            return true;
        if (std::chrono::steady_clock::now() - from >= kAwake)
            return false;
        sched_yield();
    }
}

} // namespace

void wait_for_change(const std::atomic<std::uint32_t>& word, std::uint32_t value) {
    if (wait_awake(word, value, std::chrono::steady_clock::now()))
        return;
    word.wait(value, std::memory_order_acquire);
}

namespace {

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

    // Claims the run's next index if it is below `end`; false when there is none.
    bool claim_below(std::uint32_t run, std::size_t end, std::size_t& index) {
        for (;;) {
            std::uint64_t v = claim.load(std::memory_order_acquire);
            if ((v >> 32) != run || (v & 0xffffffffu) >= end)
                return false;
            if (claim.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel)) {
                index = static_cast<std::size_t>(v & 0xffffffffu);
                return true;
            }
        }
    }

    // Makes a claimed call and counts it finished, whatever it throws.
    void call_one(void (*fn)(void*, std::size_t), void* arg, std::size_t index, std::size_t n) {
        t_in_task = true;
        try {
            fn(arg, index);
        } catch (...) {
            if (!failed.exchange(true))
                error = std::current_exception();
        }
        t_in_task = false;
        if (finished.fetch_add(1, std::memory_order_acq_rel) + 1 == n)
            futex_wake(finished, INT_MAX);
    }

    void work(std::uint32_t run, void (*fn)(void*, std::size_t), void* arg, std::size_t n) {
        for (std::size_t index = 0; claim_below(run, n, index);)
            call_one(fn, arg, index, n);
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
    static WorkerPool pool(model::usable_processors() - 1);
    return pool;
}

WorkerPool::WorkerPool(std::size_t workers) : impl_(std::make_unique<Impl>()) {
    impl_->threads.reserve(workers);
    // Under a limit of processes the pool has the threads that could be
    // started, none at worst: a run goes on with those and its caller.
    for (std::size_t i = 0; i < workers; ++i) {
        try {
            impl_->threads.emplace_back([this, i] { impl_->worker(i); });
        } catch (const std::system_error&) {
            break;
        }
    }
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

bool WorkerPool::help(std::size_t below) {
    Impl& p = *impl_;
    const std::uint32_t run = p.seq.load(std::memory_order_relaxed);
    const std::size_t count = p.count.load(std::memory_order_relaxed);
    std::size_t index = 0;
    if (!p.claim_below(run, std::min(count, below), index))
        return false;
    p.call_one(p.call.load(std::memory_order_relaxed), p.task.load(std::memory_order_relaxed), index, count);
    return true;
}

bool WorkerPool::run_finished() const {
    const Impl& p = *impl_;
    return p.finished.load(std::memory_order_acquire) == p.count.load(std::memory_order_relaxed);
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

// The lane hands tasks over through two counters, each a futex: `posted`
// (the lane's thread waits on it) and `finished` (the poster waits on it).
// Before a side sleeps it notes the count it waits to see change; the other
// wakes it only when the count it moves on is that one, so that neither
// pays for a wake-up the other does not need, and a late look at a count
// long gone wakes nobody. A lane in steady use gets its next task within
// microseconds of finishing one, and its poster is usually waiting for it:
// both wait awake for a moment (a few microseconds, handing the processor
// to any other thread that wants it) before they sleep, so that neither
// pays for a sleep and a wake-up per task. The lane's thread waits awake
// only when its last task came that soon, so a lane used now and then
// sleeps at once.
struct SideLane::Impl {
    std::thread thread;
    std::atomic<std::uint32_t> posted{0};
    std::atomic<std::uint32_t> finished{0};
    // The count of posts the lane's thread sleeps after, and the count of
    // finished tasks the poster sleeps for.
    std::atomic<std::uint32_t> lane_sleeps_after{~std::uint32_t{0}};
    std::atomic<std::uint32_t> poster_waits_for{~std::uint32_t{0}};
    // Written by the poster before `posted` moves on; a null call stops the thread.
    void (*call)(void*) = nullptr;
    void* task = nullptr;
    // The poster's floating-point settings, so that a task computes what it
    // would have computed on the poster's thread.
    std::fenv_t env{};
    // Written by the lane's thread before `finished` moves on.
    std::exception_ptr error;

    // Returns once the last task posted has finished.
    void wait_finished() {
        const std::uint32_t target = posted.load(std::memory_order_relaxed);
        if (finished.load(std::memory_order_acquire) == target ||
            wait_awake(finished, target - 1, std::chrono::steady_clock::now()))
            return;
        poster_waits_for.store(target);
        for (std::uint32_t f = finished.load(); f != target; f = finished.load())
            futex_wait(finished, f);
    }

    void loop() {
        std::uint32_t seen = 0;
        bool quick = false; // the last task came within the awake wait
        for (;;) {
            const auto idle_from = std::chrono::steady_clock::now();
            if (quick)
                quick = wait_awake(posted, seen, idle_from);
            if (!quick) {
                lane_sleeps_after.store(seen);
                while (posted.load() == seen)
                    futex_wait(posted, seen);
                quick = std::chrono::steady_clock::now() - idle_from < kAwake;
            }
            seen = posted.load(std::memory_order_acquire);
            const auto fn = call;
            if (fn == nullptr)
                return;
            std::fesetenv(&env);
            try {
                fn(task);
            } catch (...) {
                error = std::current_exception();
            }
            finished.store(seen);
            if (poster_waits_for.load() == seen)
                futex_wake(finished, 1);
        }
    }
};

SideLane::SideLane() : impl_(std::make_unique<Impl>()) {}

SideLane::~SideLane() {
    Impl& l = *impl_;
    if (!l.thread.joinable())
        return;
    l.wait_finished(); // the task in hand
    l.call = nullptr;
    l.posted.fetch_add(1);
    futex_wake(l.posted, 1);
    l.thread.join();
}

void SideLane::post_erased(void (*call)(void*), void* task) {
    wait();
    if (WorkerPool::shared().concurrency() <= 1) {
        call(task);
        return;
    }
    Impl& l = *impl_;
    if (!l.thread.joinable()) {
        try {
            l.thread = std::thread([&l] { l.loop(); });
        } catch (const std::system_error&) {
            call(task); // no thread to be had: the poster runs it
            return;
        }
    }
    std::fegetenv(&l.env);
    l.call = call;
    l.task = task;
    const std::uint32_t before = l.posted.fetch_add(1);
    if (l.lane_sleeps_after.load() == before)
        futex_wake(l.posted, 1);
}

void SideLane::wait() {
    Impl& l = *impl_;
    l.wait_finished();
    if (std::exception_ptr error = std::exchange(l.error, nullptr))
        std::rethrow_exception(error);
}

} // namespace velmora::mix
