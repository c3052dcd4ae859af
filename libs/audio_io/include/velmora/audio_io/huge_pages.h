#pragma once

// Decoded or synthesized audio is large (minutes of audio are hundreds of MiB
// of floats) and written once front to back; with 4 KiB pages the first touch
// of each page costs as much as decoding into it. Asking for huge pages over
// the buffer removes most of those faults. Only a hint: failure changes
// nothing.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace velmora::audio_io {

inline void advise_huge_pages(const void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHuge - 1);
    if (bytes >= kHuge && last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

} // namespace velmora::audio_io
