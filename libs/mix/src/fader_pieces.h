#pragma once

// A fader ramps in a straight line from its gain at a block's first frame to
// its gain at the last. Where one of its automation lanes has points strictly
// inside the block, the block is cut at those points and each piece ramps on
// its own, so that a step or bend of the lane is heard where it lies and not
// where the render happens to cut its blocks.

#include <velmora/model/automation.h>

#include <algorithm>
#include <cstddef>
#include <span>

namespace velmora::mix::detail {

// The first point of any of the lanes (null entries are skipped) after
// `from` and before `last`; `last` when there is none.
inline model::Samples next_point(std::span<const model::AutomationLane* const> lanes, model::Samples from,
                                 model::Samples last) {
    model::Samples next = last;
    for (const model::AutomationLane* lane : lanes) {
        if (lane == nullptr)
            continue;
        const auto it =
            std::upper_bound(lane->points.begin(), lane->points.end(), from,
                             [](model::Samples t, const model::AutomationPoint& p) { return t < p.at; });
        if (it != lane->points.end() && it->at < next)
            next = it->at;
    }
    return next;
}

// Calls piece(a, z, at) for the pieces of a block of `frames` frames at
// `pos` (frames > 1) between its first frame, the inner points and its last
// frame: frame indices a < z and the position of frame z. A piece owns frames
// a up to z - 1; the last piece owns z, the block's last frame, as well.
template <class Piece>
void for_each_piece(std::span<const model::AutomationLane* const> lanes, model::Samples pos,
                    model::Samples last, std::size_t frames, Piece&& piece) {
    model::Samples from = pos;
    std::size_t a = 0;
    while (a + 1 < frames) {
        const model::Samples to = next_point(lanes, from, last);
        const std::size_t z = to == last ? frames - 1 : static_cast<std::size_t>(to - pos);
        piece(a, z, to);
        a = z;
        from = to;
    }
}

} // namespace velmora::mix::detail
