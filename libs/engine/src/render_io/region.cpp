#include "render_io/region.h"

#include <velmora/engine/editing.h>
#include <velmora/engine/engine.h>
#include <velmora/engine/render_io.h>
#include <velmora/mix/channel_map.h>
#include <velmora/mix/clip_render.h>
#include <velmora/model/arith.h>

namespace velmora::engine::render {

void place_clip(Session& session, Id track_id, model::Clip clip) {
    // Rendered material lands like any other clip; only running out of ids
    // can refuse it, and then the track keeps what it had.
    (void)editing::add_clip(session, track_id, std::move(clip));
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
