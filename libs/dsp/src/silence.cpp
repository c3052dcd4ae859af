/*
 * Finds the frame ranges of a planar stream that hold sound. Chunks go through push() in stream
 * order, and skip_silent() moves the same frame counter past frames nobody scans. finish() ends
 * the last region, then pads and merges what was collected.
 */
#include "velmora/dsp/silence.h"

#include <velmora/model/arith.h>

#include <algorithm>
#include <cmath>

namespace velmora::dsp {

using arith::sat_add_u;

void SilenceScan::close_open_region() {
    if (!open_)
        return;
    // The end is exclusive, one past the last sounding frame.
    regions_.push_back({open_start_, sat_add_u(last_sound_, 1)});
    open_ = false;
}

std::uint64_t SilenceScan::push(std::span<const std::vector<float>> chunk, std::size_t channel_count) {
    const std::span<const std::vector<float>> used = chunk.first(std::min(channel_count, chunk.size()));
    std::size_t length = 0;
    for (const auto& ch : used)
        length = std::max(length, ch.size());

    const std::uint64_t reach = std::max<std::uint64_t>(min_silence_, 1);
    for (std::size_t b = 0; b < length; ++b) {
        bool sound = false;
        for (const auto& ch : used) {
            // NaN compares false and infinities are excluded, so neither is sound.
            if (b < ch.size() && std::isfinite(ch[b]) && std::fabs(ch[b]) > threshold_) {
                sound = true;
                break;
            }
        }
        if (!sound)
            continue;
        const std::uint64_t p = sat_add_u(frames_seen_, b);
        // With a reach of 4, sounds at frames 10 and 14 share a region, while 10 and 15 are split
        // by four silent frames. The minimum of 1 keeps adjacent frames together.
        if (open_ && p - last_sound_ <= reach) {
            last_sound_ = p;
        } else {
            close_open_region();
            open_ = true;
            open_start_ = p;
            last_sound_ = p;
        }
    }
    frames_seen_ = sat_add_u(frames_seen_, length);
    return frames_seen_;
}

std::uint64_t SilenceScan::skip_silent(std::uint64_t frames) {
    frames_seen_ = sat_add_u(frames_seen_, frames);
    return frames_seen_;
}

std::vector<FrameRange> SilenceScan::finish(std::uint64_t pad_before, std::uint64_t pad_after) && {
    close_open_region();
    std::vector<FrameRange> out;
    out.reserve(regions_.size());
    for (const FrameRange& r : regions_) {
        const FrameRange padded{r.start > pad_before ? r.start - pad_before : 0,
                                std::min(sat_add_u(r.end, pad_after), frames_seen_)};
        // Regions are in ascending order, so only the last range can touch the next. With padding
        // 5, [10, 20) and [28, 30) become [5, 35).
        if (!out.empty() && out.back().end >= padded.start) {
            out.back().end = std::max(out.back().end, padded.end);
        } else {
            out.push_back(padded);
        }
    }
    return out;
}

} // namespace velmora::dsp
