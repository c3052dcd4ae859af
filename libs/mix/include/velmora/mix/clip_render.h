#pragma once

// Audio clips into channel buffers: the one routine that reads a clip's
// source, follows its offset and time-stretch and applies its gain, gain
// envelope and fades, and the render of one track's clips over a range
// without the track's mixer.

#include <cstddef>
#include <span>
#include <vector>

#include "velmora/mix/clip_effects.h"
#include "velmora/model/clip.h"
#include "velmora/model/session.h"

namespace velmora::mix {

// A region render holds at most this many samples over all its channels.
inline constexpr std::size_t kRegionSampleLimit = 536870912;

// Adds the part of an audio clip that falls into the span [span_start,
// span_start + frames) to the buffers, buffer k from source channel k modulo
// the source's channel count. Gains are taken every 32 samples and
// interpolated between. Other clips, missing sources and samples beyond a
// buffer's length add nothing. Neither allocates nor locks.
void add_clip_audio(const model::Session& session, const model::Clip& clip, model::Samples span_start,
                    std::size_t frames, std::span<const std::span<float>> buffers);
void add_clip_audio(const model::Session& session, const model::Clip& clip, model::Samples span_start,
                    std::size_t frames, std::vector<std::vector<float>>& buffers);

// What add_clip_audio adds to silent buffers, written over whatever they
// hold, when the clip covers the whole span and its source is there; false
// (and nothing written) otherwise.
bool write_clip_audio(const model::Session& session, const model::Clip& clip, model::Samples span_start,
                      std::size_t frames, std::vector<std::vector<float>>& buffers);

// The unmuted audio clips of the track's active playlist over [start, end),
// with their clip effects, one buffer per channel of the track's layout and
// no mixer. Empty for an unknown track; at most kRegionSampleLimit samples.
std::vector<std::vector<float>> render_track_region(const model::Session& session, model::Id track,
                                                    model::Samples start, model::Samples end);

} // namespace velmora::mix
