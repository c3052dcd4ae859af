#pragma once

// Mixes a processed track into the places its strip names: each used send
// slot into its bus, and the track's output into the main mix or a bus,
// through the channel-mapping matrices.

#include <velmora/mix/block.h>
#include <velmora/model/session.h>

#include <cstddef>

namespace velmora::mix {

void route_output(MixEngine& engine, const model::Track& track, TrackRenderState& state,
                  model::Samples position, std::size_t frames);
// The same for a block's signal kept apart from the state (a block processed
// ahead); the state gives the output delay and its copies.
void route_output(MixEngine& engine, const model::Track& track, TrackRenderState& state,
                  const TrackSignal& signal, model::Samples position, std::size_t frames);

// The layout of a track's `channels` buffers: its own format when the counts
// agree, else the format an audio file of that many channels gets.
model::ChannelFormat source_layout(const model::Track& track, std::size_t channels);

} // namespace velmora::mix
