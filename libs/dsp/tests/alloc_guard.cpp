/*
 * Counts heap allocations and mutex locks per thread, by replacing the global allocation operators
 * and defining pthread_mutex_lock in front of the system's. The hooks add to thread-local counters
 * only while that thread is armed, then pass the work on. A guard arms its thread, remembers the
 * counters at its start and reports the difference.
 */
#include "alloc_guard.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>
#include <new>

namespace {

thread_local bool armed = false;
// Never reset, since live guards hold earlier readings of it.
thread_local std::size_t allocations = 0;
thread_local std::size_t locks = 0;

void* counted_alloc(std::size_t size) {
    if (armed)
        ++allocations;
    // malloc(0) may return null, which would be mistaken for running out of memory.
    if (size == 0)
        size = 1;
    if (void* p = std::malloc(size))
        return p;
    throw std::bad_alloc();
}

void* counted_aligned_alloc(std::size_t size, std::align_val_t align) {
    if (armed)
        ++allocations;
    std::size_t a = static_cast<std::size_t>(align);
    if (a < sizeof(void*))
        a = sizeof(void*);
    // aligned_alloc wants a multiple of the alignment: 100 bytes at 64 become 128.
    std::size_t rounded = (size + a - 1) / a * a;
    if (rounded == 0)
        rounded = a;
    if (void* p = std::aligned_alloc(a, rounded))
        return p;
    throw std::bad_alloc();
}

using LockFn = int (*)(pthread_mutex_t*);

LockFn real_mutex_lock() {
    // RTLD_NEXT skips the definition in this file, which would otherwise call itself.
    static LockFn fn = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    return fn;
}

} // namespace

void* operator new(std::size_t size) {
    return counted_alloc(size);
}
void* operator new[](std::size_t size) {
    return counted_alloc(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return counted_alloc(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return counted_alloc(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(std::size_t size, std::align_val_t align) {
    return counted_aligned_alloc(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
    return counted_aligned_alloc(size, align);
}
// free accepts memory from both malloc and aligned_alloc, so every delete form can share it.
// Releases are not counted.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
    if (armed)
        ++locks;
    return real_mutex_lock()(mutex);
}

namespace velmora::test {

// Saving the armed flag lets guards nest: when an inner one ends, the outer keeps counting, inner
// events included.
AllocGuard::AllocGuard()
    : allocations_at_start_(::allocations), locks_at_start_(::locks), was_armed_(::armed) {
    // Resolve the real lock before arming, so the look-up is not counted.
    (void)real_mutex_lock();
    ::armed = true;
}

AllocGuard::~AllocGuard() {
    ::armed = was_armed_;
}

std::size_t AllocGuard::allocations() const {
    return ::allocations - allocations_at_start_;
}

std::size_t AllocGuard::locks() const {
    return ::locks - locks_at_start_;
}

} // namespace velmora::test
