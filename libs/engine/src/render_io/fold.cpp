/*
 * Folds a block of more than two channels to stereo through views, without copying the input.
 */
#include "render_io/fold.h"

#include <velmora/mix/fold_down.h>

namespace velmora::engine::io {

bool fold_to_stereo(const model::ChannelFormat& format, std::span<const std::vector<float>> channels,
                    std::size_t frames, std::vector<std::vector<float>>& out) {
    // Here `out` is left untouched, and the caller goes on with its own channels.
    if (channels.size() <= 2)
        return false;
    std::vector<std::span<const float>> views;
    views.reserve(channels.size());
    // A channel shorter than `frames` gets a shorter view, so nothing past its end is read.
    for (const auto& c : channels)
        views.emplace_back(c.data(), std::min(frames, c.size()));
    out.resize(2);
    out[0].resize(frames);
    out[1].resize(frames);
    mix::fold_down_stereo_into(views, format, out[0], out[1]);
    return true;
}

} // namespace velmora::engine::io
