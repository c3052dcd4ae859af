// The renderer's worker pool and side lane: every index run once whatever the
// limit, failures handed back to the caller, order kept on the lane, and no
// processor time spent while there is nothing to do.

#include <velmora/mix/workers.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velmora::mix {
namespace {

double process_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

TEST(WorkerPool, RunsEveryIndexOnceUnderEveryLimit) {
    WorkerPool& pool = WorkerPool::shared();
    for (std::size_t limit : {1u, 2u, 3u, 0u}) {
        WorkerLimit narrowed(limit);
        EXPECT_GE(pool.concurrency(), 1u);
        if (limit != 0) {
            EXPECT_LE(pool.concurrency(), limit);
        }
        for (std::size_t count : {0u, 1u, 2u, 5u, 64u, 1000u}) {
            for (int round = 0; round < 20; ++round) {
                std::vector<std::atomic<int>> calls(count);
                pool.run(count, [&](std::size_t i) {
                    calls[i].fetch_add(1);
                    // A little work, so that more than one thread takes part.
                    volatile double x = 0;
                    for (int k = 0; k < 200; ++k)
                        x = x + k;
                });
                for (std::size_t i = 0; i < count; ++i)
                    ASSERT_EQ(calls[i].load(), 1)
                        << "limit " << limit << " count " << count << " index " << i;
            }
        }
    }
}

TEST(WorkerPool, AFailureReachesTheCallerAfterTheOtherTasks) {
    WorkerPool& pool = WorkerPool::shared();
    std::atomic<int> done{0};
    EXPECT_THROW(pool.run(50,
                          [&](std::size_t i) {
                              if (i == 17)
                                  throw std::runtime_error("task 17");
                              done.fetch_add(1);
                          }),
                 std::runtime_error);
    EXPECT_EQ(done.load(), 49);
    // The pool is still usable, and a run inside a task runs on that task's thread.
    std::atomic<int> inner{0};
    pool.run(8, [&](std::size_t) { pool.run(4, [&](std::size_t) { inner.fetch_add(1); }); });
    EXPECT_EQ(inner.load(), 32);
}

TEST(WorkerPool, AStartedRunEndsAtItsJoin) {
    WorkerPool& pool = WorkerPool::shared();
    for (std::size_t limit : {1u, 0u}) {
        WorkerLimit narrowed(limit);
        for (std::size_t count : {1u, 3u, 100u}) {
            std::vector<std::atomic<int>> calls(count);
            auto task = [&](std::size_t i) { calls[i].fetch_add(1); };
            if (pool.start(count, task)) {
                EXPECT_NE(limit, 1u);
                // The caller is free meanwhile, and may use the pool only alone.
                std::atomic<int> inner{0};
                pool.run(4, [&](std::size_t) { inner.fetch_add(1); });
                EXPECT_EQ(inner.load(), 4);
                pool.join();
            } else {
                EXPECT_EQ(limit, 1u);
                for (std::size_t i = 0; i < count; ++i)
                    task(i);
            }
            for (std::size_t i = 0; i < count; ++i)
                ASSERT_EQ(calls[i].load(), 1) << "limit " << limit << " count " << count << " index " << i;
        }
    }
    auto failing = [](std::size_t i) {
        if (i == 5)
            throw std::runtime_error("task 5");
    };
    if (pool.start(10, failing)) {
        EXPECT_THROW(pool.join(), std::runtime_error);
    }
    std::atomic<int> after{0};
    pool.run(10, [&](std::size_t) { after.fetch_add(1); });
    EXPECT_EQ(after.load(), 10);
}

TEST(WorkerPool, IdleWorkersUseNoProcessorTime) {
    WorkerPool& pool = WorkerPool::shared();
    std::atomic<int> n{0};
    for (int round = 0; round < 100; ++round)
        pool.run(16, [&](std::size_t) { n.fetch_add(1); });
    ASSERT_EQ(n.load(), 1600);
    // A lane whose tasks came in quick succession, as a bounce's do, sleeps too once they stop.
    SideLane lane;
    auto task = [&] { n.fetch_add(1); };
    for (int round = 0; round < 1000; ++round)
        lane.post(task);
    lane.wait();
    const double before = process_cpu_seconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Sleeping threads cost nothing; spinning ones would cost up to 300 ms each.
    EXPECT_LT(process_cpu_seconds() - before, 0.05);
}

TEST(SideLane, TasksRunInOrderAndFailuresComeBack) {
    for (std::size_t limit : {1u, 0u}) {
        WorkerLimit narrowed(limit);
        SideLane lane;
        std::vector<int> seen;
        int next = 0;
        auto task = [&] { seen.push_back(next); };
        for (int i = 0; i < 100; ++i) {
            lane.wait();
            next = i;
            lane.post(task);
        }
        lane.wait();
        ASSERT_EQ(seen.size(), 100u) << "limit " << limit;
        for (int i = 0; i < 100; ++i)
            EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);

        auto failing = [] { throw std::runtime_error("lane"); };
        if (limit == 1) {
            EXPECT_THROW(lane.post(failing), std::runtime_error);
        } else {
            lane.post(failing);
            EXPECT_THROW(lane.wait(), std::runtime_error);
        }
        lane.post(task);
        lane.wait();
        EXPECT_EQ(seen.size(), 101u);
    }
}

} // namespace
} // namespace velmora::mix
