#include "render_io/region.h"

#include <velmora/engine/engine.h>
#include <velmora/engine/render_io.h>
#include <velmora/mix/channel_map.h>
#include <velmora/mix/clip_render.h>
#include <velmora/model/arith.h>

namespace velmora::engine::render {

void place_clip(Session& session, Id track_id, model::Clip clip) {
    model::Track* track = session.find_track(track_id);
    if (track == nullptr || track->active() == nullptr)
        return;
    const Samples start = clip.start;
    const Samples end = arith::sat_add(clip.start, clip.length);
    std::vector<model::Clip> kept;
    std::vector<model::Clip> right_pieces;
    for (auto& c : track->active()->clips) {
        const Samples c_end = c.end();
        if (c_end <= start || c.start >= end) {
            kept.push_back(std::move(c));
            continue;
        }
        if (c.start >= start && c_end <= end)
            continue; // covered entirely
        if (c.start < start && c_end > end) {
            model::Clip right = c;
            right.trim_start(end);
            if (auto id = session.allocate_id(); id) {
                right.id = *id;
                right_pieces.push_back(std::move(right));
            }
            c.set_end(start);
            kept.push_back(std::move(c));
            continue;
        }
        if (c.start < start)
            c.set_end(start);
        else
            c.trim_start(end);
        kept.push_back(std::move(c));
    }
    for (auto& r : right_pieces)
        kept.push_back(std::move(r));
    kept.push_back(std::move(clip));
    model::Playlist* p = session.find_track(track_id)->active();
    p->clips = std::move(kept);
    p->sort_clips();
}

std::vector<std::vector<float>> track_region(const Session& session, Id track, Samples start, Samples end) {
    return mix::render_track_region(session, track, start, end);
}

float centre_pan_gain() {
    // Whatever law the mixer pans by, asked for its gain at the centre.
    using model::ChannelFormat;
    const auto m = mix::ChannelMatrix::build(ChannelFormat(ChannelFormat::Kind::Mono), 1,
                                             ChannelFormat(ChannelFormat::Kind::Stereo), 2, mix::PanSpec{});
    return m.at(0, 0);
}

} // namespace velmora::engine::render
