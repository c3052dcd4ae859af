#pragma once

// What the offline commands take from the mix engine and the clip core: a
// track's clip audio over a range, the centre gain of the stereo pan law, and
// placing a clip over whatever it covers.

#include <velmora/model/session.h>

#include <vector>

namespace velmora::engine::render {

// The track's clip audio over [start, end) with clip gain, envelope, fades,
// stretch and clip effects, without the track's mixer; one buffer per channel
// of the track's format, all as long as the range.
std::vector<std::vector<float>> track_region(const model::Session& session, model::Id track, model::Samples start,
                                             model::Samples end);

// The gain the mixer gives each side of a mono track panned to the centre of
// a stereo output.
float centre_pan_gain();

// Clears the clip's span on the track's active playlist (covered clips go,
// overlapping ones are cut), adds the clip and keeps the playlist in order.
void place_clip(model::Session& session, model::Id track, model::Clip clip);

} // namespace velmora::engine::render
