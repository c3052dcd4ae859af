#pragma once

#include <cstdint>

namespace velmora::model {

// Ids of tracks, clips, sources, videos, busses, markers, groups and automatic
// names all come from the session's one counter.
using Id = std::uint64_t;

// Sample positions and lengths at the session rate.
using Samples = std::int64_t;

// The bits of `z` spread over all 64 (a fixed mixing with no collisions of
// its own), for tables keyed by ids or hashes.
inline std::uint64_t mix_bits(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Musical positions, 960 to the quarter note.
using Ticks = std::int64_t;
inline constexpr Ticks kTicksPerQuarter = 960;

// Positions and clip offsets are kept within +/- 2^40 samples; lengths within 1 .. 2^40.
inline constexpr std::int64_t kPositionLimit = std::int64_t{1} << 40;

} // namespace velmora::model
