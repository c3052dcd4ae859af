#pragma once

// Clip gain as curves of absolute decibels: sampled from the clips of a track
// over a range, and written back onto the clips under a paste span.

#include <velmora/engine/engine.h>
#include <velmora/model/session.h>

#include <cstddef>
#include <vector>

namespace velmora::engine::clip_ops {

// A clip's whole gain in dB (its gain plus its envelope) at a position
// relative to its start.
float gain_db_at(const model::Clip& clip, Samples position);

// The gain curve of the clips on the track's active playlist inside the range,
// with positions relative to the range start: for each clip part, a point at
// its first sample, at each envelope point inside and at its last sample.
// Sorted, one point per position; empty for a missing track.
std::vector<ClipGainPoint> copy_track_gain(const Session& session, Id track, model::Range range);

// Makes the points the clip's gain: points outside the clip or not finite go,
// the rest are sorted (the first of equal positions kept) and clamped to
// -144..36 dB; none left is a flat 0 dB, one value throughout becomes the
// plain gain, otherwise the envelope over a gain of 0 dB.
void set_gain_points(model::Clip& clip, std::vector<model::GainPoint> points);

// Writes the copied curves onto the clips of the tracks under [at, at + length)
// (at least one sample): track i takes list i modulo their number. The clips'
// gain outside the span stays as it was. Returns the clips rewritten.
std::size_t paste_clip_gain(Session& session, const std::vector<Id>& tracks,
                            const std::vector<std::vector<ClipGainPoint>>& lists, Samples at, Samples length);

// Folds the gain of the track's audio clips that carry any into its volume
// curve (at the curve's points and the clips' edges and envelope points) and
// resets those clips to 0 dB; the fader stays. Returns the clips reset.
std::size_t coalesce_clip_gain_to_volume(model::Track& track);
// Folds the volume curve (or the fader, without one) into the gain of every
// audio clip, then removes the volume lanes and sets the fader to 0 dB. Only
// audio and video tracks take part. Returns the clips rewritten.
std::size_t coalesce_volume_to_clip_gain(model::Track& track);

} // namespace velmora::engine::clip_ops
