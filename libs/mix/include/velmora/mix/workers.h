#pragma once

// The renderer's worker threads. A block's track jobs run on the process-wide
// pool: the calling thread takes part (or, for a run it started, joins it
// later), and the workers sleep between runs, so a pool with nothing to do
// costs no processor time. A side lane runs one task at a time beside the
// caller (a bounce measures one block's loudness while the next one renders).
//
// The pool is sized by the processors this process may run on (its affinity
// mask), less the calling thread; set_limit() narrows it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

namespace velmora::mix {

class WorkerPool {
public:
    // The shared pool, started on first use.
    static WorkerPool& shared();

    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Threads a run may use, the caller's included (at least 1).
    std::size_t concurrency() const;
    // At most `threads` threads in later runs, the caller's included; 0 for all.
    void set_limit(std::size_t threads);

    // Calls task(i) for every i in [0, count), each once, on the caller and
    // the workers; returns when every call has returned.
    template <class F> void run(std::size_t count, F&& task) {
        using Task = std::remove_reference_t<F>;
        run_erased(
            count, [](void* t, std::size_t i) { (*static_cast<Task*>(t))(i); },
            const_cast<void*>(static_cast<const void*>(&task)));
    }

    // Starts task(i) for every i in [0, count) on the workers alone and
    // returns at once, so that the caller can do other work meanwhile; join()
    // ends the run. Returns false when the run cannot start (one thread, a
    // run already in hand, a call from inside a task): the caller then makes
    // the calls itself. `task` must live until join() returns.
    template <class F> bool start(std::size_t count, F& task) {
        return start_erased(
            count, [](void* t, std::size_t i) { (*static_cast<F*>(t))(i); }, &task);
    }
    // Makes on the caller the calls of the started run that no worker has
    // taken yet, and returns when every call has returned. Rethrows the
    // first failure.
    void join();
    // Makes on the caller the first call of the started run that no worker
    // has taken yet, when its index is below `below`, and returns once it has
    // returned; false when there is no such call. A failure comes back at join().
    bool help(std::size_t below);
    // Whether every call of the started run has returned (join() then waits for nothing).
    bool run_finished() const;

    struct Impl;

private:
    explicit WorkerPool(std::size_t workers);
    void run_erased(std::size_t count, void (*call)(void*, std::size_t), void* task);
    bool start_erased(std::size_t count, void (*call)(void*, std::size_t), void* task);
    bool publish(std::size_t count, void (*call)(void*, std::size_t), void* task, std::size_t share);

    std::unique_ptr<Impl> impl_;
};

// Returns once `word` is no longer `value`: waits awake for a moment
// (yielding the processor), then asleep until the word's notify_all().
void wait_for_change(const std::atomic<std::uint32_t>& word, std::uint32_t value);

// Narrows the shared pool for as long as it lives (tests and benchmarks).
class WorkerLimit {
public:
    explicit WorkerLimit(std::size_t threads) { WorkerPool::shared().set_limit(threads); }
    ~WorkerLimit() { WorkerPool::shared().set_limit(0); }
    WorkerLimit(const WorkerLimit&) = delete;
    WorkerLimit& operator=(const WorkerLimit&) = delete;
};

// Tasks run one after another, in the order posted, beside the caller: on a
// thread of the lane's own when the shared pool has more than one thread,
// else at once on the caller's.
class SideLane {
public:
    SideLane();
    ~SideLane(); // waits for the task in hand
    SideLane(const SideLane&) = delete;
    SideLane& operator=(const SideLane&) = delete;

    // Waits for the previous task, then starts `task()`; `task` must live until wait() returns.
    template <class F> void post(F& task) {
        post_erased([](void* t) { (*static_cast<F*>(t))(); }, &task);
    }
    // Returns once the posted task has finished.
    void wait();

    struct Impl;

private:
    void post_erased(void (*call)(void*), void* task);

    std::unique_ptr<Impl> impl_;
};

} // namespace velmora::mix
