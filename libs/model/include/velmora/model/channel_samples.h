#pragma once

// Samples of one channel held in memory. Audio in memory is large (minutes
// of it are hundreds of MiB) and mostly written once, front to back, by
// whatever makes it; a std::vector<float> writes zeros over every page the
// kernel has just zeroed before the samples are written over them.
//
// `ZeroedSamples` is a std::vector<float> whose memory always arrives zeroed
// and whose growth writes nothing of its own: `ZeroedSamples(n)` is n samples
// of silence (+0) at no cost beyond the kernel's zeroing of the pages, and so
// is `resize(n)` into memory the buffer has never written. Growing again over
// samples it wrote and dropped gives those samples back: there, say
// `resize(n, 0.0f)`.
//
// `ChannelSamples` is a finished channel of a source: either kind of buffer,
// taken over as it is; its samples may change, its length does not.

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmora::model {

namespace detail {

// Zeroed memory of `bytes` bytes, and its release; `bytes` must be the same
// in both. From kMappedBytes up (outside the address sanitizer's builds) a
// block is mapped on its own by map_zeroed(), so that the heap neither hands
// back memory it held before, which it would clear by hand, nor clears fresh
// pages over again.
void* allocate_zeroed(std::size_t bytes);
void release_zeroed(void* p, std::size_t bytes) noexcept;
inline constexpr std::size_t kMappedBytes = std::size_t{64} << 10;

// Fresh pages of their own for `bytes` bytes (at least one): the kernel zeroes
// each page when it is first touched, and nothing else writes it. Small pages
// only: under the kernel's default huge-page setting (defrag=madvise) a huge
// page asked for may compact memory and clear 2 MiB at the fault, a stall of
// system time that small pages never make.
void* map_zeroed(std::size_t bytes);
void unmap_zeroed(void* p, std::size_t bytes) noexcept;

} // namespace detail

template <class T> class ZeroedAllocator {
public:
    using value_type = T;

    ZeroedAllocator() noexcept = default;
    template <class U> ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(detail::allocate_zeroed(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { detail::release_zeroed(p, n * sizeof(T)); }

    // Made without a value: a sample is what its memory holds.
    template <class U> void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        if constexpr (!std::is_trivially_default_constructible_v<U>)
            ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A> void construct(U* p, A&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
    }

    template <class U> bool operator==(const ZeroedAllocator<U>&) const noexcept { return true; }
};

using ZeroedSamples = std::vector<float, ZeroedAllocator<float>>;

class ChannelSamples {
public:
    ChannelSamples() = default;
    // Taken over, not copied.
    ChannelSamples(std::vector<float>&& samples) noexcept : plain_(std::move(samples)) {}
    ChannelSamples(ZeroedSamples&& samples) noexcept : zeroed_(std::move(samples)) {}
    // Copied.
    ChannelSamples(const std::vector<float>& samples) : plain_(samples) {}
    ChannelSamples(std::initializer_list<float> samples) : plain_(samples) {}
    ChannelSamples(std::size_t n, float value) : plain_(n, value) {}

    const float* data() const noexcept { return zeroed_.empty() ? plain_.data() : zeroed_.data(); }
    float* data() noexcept { return zeroed_.empty() ? plain_.data() : zeroed_.data(); }
    std::size_t size() const noexcept { return plain_.size() + zeroed_.size(); }
    bool empty() const noexcept { return size() == 0; }
    const float& operator[](std::size_t i) const noexcept { return data()[i]; }
    float& operator[](std::size_t i) noexcept { return data()[i]; }
    const float* begin() const noexcept { return data(); }
    const float* end() const noexcept { return data() + size(); }
    float* begin() noexcept { return data(); }
    float* end() noexcept { return data() + size(); }
    std::span<const float> span() const noexcept { return {data(), size()}; }
    operator std::span<const float>() const noexcept { return span(); }
    std::vector<float> to_vector() const { return {begin(), end()}; }

    friend bool operator==(const ChannelSamples& a, const ChannelSamples& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    // One of the two holds the samples; the other is empty.
    std::vector<float> plain_;
    ZeroedSamples zeroed_;
};

// The channels of a source. Lists of std::vector<float> are taken over
// channel by channel when moved in, copied otherwise.
class SourceChannels : public std::vector<ChannelSamples> {
public:
    using std::vector<ChannelSamples>::vector;
    SourceChannels() = default;
    SourceChannels(std::vector<ChannelSamples>&& channels) noexcept
        : std::vector<ChannelSamples>(std::move(channels)) {}
    SourceChannels(std::vector<std::vector<float>>&& channels);
    SourceChannels(const std::vector<std::vector<float>>& channels);

    // Copies of every channel.
    std::vector<std::vector<float>> to_vectors() const;

    friend bool operator==(const SourceChannels& a, const std::vector<std::vector<float>>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](const ChannelSamples& x, const std::vector<float>& y) {
                              return std::equal(x.begin(), x.end(), y.begin(), y.end());
                          });
    }
};

} // namespace velmora::model
