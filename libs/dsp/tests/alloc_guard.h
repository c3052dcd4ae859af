#pragma once

// Proves that a stretch of code neither allocates nor takes a mutex. The test
// binary replaces the global operator new/delete and interposes
// pthread_mutex_lock; while a guard is alive on a thread, every allocation
// and lock taken by that thread is counted.
//
//     velmora::test::AllocGuard guard;
//     plugin->process(buffers, frames);
//     EXPECT_EQ(guard.allocations(), 0u);
//     EXPECT_EQ(guard.locks(), 0u);

#include <cstddef>

namespace velmora::test {

class AllocGuard {
public:
    AllocGuard();
    ~AllocGuard();
    AllocGuard(const AllocGuard&) = delete;
    AllocGuard& operator=(const AllocGuard&) = delete;

    std::size_t allocations() const;
    std::size_t locks() const;

private:
    std::size_t allocations_at_start_;
    std::size_t locks_at_start_;
    bool was_armed_;
};

} // namespace velmora::test
