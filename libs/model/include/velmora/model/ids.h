#pragma once

#include <cstdint>

namespace velmora::model {

// Ids of tracks, clips, sources, videos, busses, markers, groups and automatic
// names all come from the session's one counter.
using Id = std::uint64_t;

// Sample positions and lengths at the session rate.
using Samples = std::int64_t;

// Musical positions, 960 to the quarter note.
using Ticks = std::int64_t;
inline constexpr Ticks kTicksPerQuarter = 960;

// Positions and clip offsets are kept within +/- 2^40 samples; lengths within 1 .. 2^40.
inline constexpr std::int64_t kPositionLimit = std::int64_t{1} << 40;

}  // namespace velmora::model
