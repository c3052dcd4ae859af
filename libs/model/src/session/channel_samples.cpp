/*
 * Provides zero-filled memory blocks and converts between plain float vectors and the channel list
 * of a source. Large blocks are mapped directly from the system and the others come from the heap.
 * The byte count alone decides which, so a block must be released with the same count it was
 * allocated with.
 */
#include <velmora/model/channel_samples.h>

#include <sys/mman.h>

#include <cstdlib>

namespace velmora::model::detail {
namespace {

constexpr std::size_t kPage = 4096;

// For example, 5000 bytes with a page of 4096 become 8192, and an exact multiple stays as it is.
constexpr std::size_t round_up(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}

// Under the address sanitizer every block comes from the heap, where a read
// or write past its end is caught.
#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_HEAP_ONLY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_HEAP_ONLY 1
#endif
#endif

bool mapped(std::size_t bytes) {
#ifdef VELMORA_HEAP_ONLY
    (void)bytes;
    return false;
#else
    return bytes >= kMappedBytes;
#endif
}

} // namespace

// Anonymous mappings start out as zeros, so nothing needs to be cleared here.
void* map_zeroed(std::size_t bytes) {
    void* p =
        ::mmap(nullptr, round_up(bytes, kPage), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    return p;
}

void unmap_zeroed(void* p, std::size_t bytes) noexcept {
    ::munmap(p, round_up(bytes, kPage));
}

void* allocate_zeroed(std::size_t bytes) {
    if (mapped(bytes))
        return map_zeroed(bytes);
    // calloc may return null for a size of zero, which would look like a failure, so one byte is
    // requested instead.
    void* p = std::calloc(bytes == 0 ? 1 : bytes, 1);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void release_zeroed(void* p, std::size_t bytes) noexcept {
    if (mapped(bytes))
        unmap_zeroed(p, bytes);
    else
        std::free(p);
}

} // namespace velmora::model::detail

namespace velmora::model {

// Moves the channels over one by one, with room reserved first, and leaves the source vector
// empty.
SourceChannels::SourceChannels(std::vector<std::vector<float>>&& channels) {
    reserve(channels.size());
    for (auto& c : channels)
        emplace_back(std::move(c));
    channels.clear();
}

SourceChannels::SourceChannels(const std::vector<std::vector<float>>& channels)
    : std::vector<ChannelSamples>(channels.begin(), channels.end()) {}

std::vector<std::vector<float>> SourceChannels::to_vectors() const {
    std::vector<std::vector<float>> out;
    out.reserve(size());
    for (const auto& c : *this)
        out.push_back(c.to_vector());
    return out;
}

} // namespace velmora::model
