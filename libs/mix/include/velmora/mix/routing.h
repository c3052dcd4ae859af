#pragma once

// Mixes a processed track into the places its strip names: each used send
// slot into its bus, and the track's output into the main mix or a bus,
// through the channel-mapping matrices.

#include <velmora/mix/block.h>
#include <velmora/mix/channel_map.h>
#include <velmora/model/session.h>

#include <cstddef>

namespace velmora::mix {

void route_output(MixEngine& engine, const model::Track& track, TrackRenderState& state,
                  model::Samples position, std::size_t frames);
// The same for a block's signal kept apart from the state (a block processed
// ahead); the state gives the output delay and its copies. With
// `main_summed`, a track whose output is the main mix adds only its sends:
// its output is in the main mix already (mix_into_main).
void route_output(MixEngine& engine, const model::Track& track, TrackRenderState& state,
                  const TrackSignal& signal, model::Samples position, std::size_t frames,
                  bool main_summed = false);

// Adds the signal of a track whose output is the main mix into `main`, as
// route_output does when the output has no delay; other tracks add nothing.
// Only reads the track, so blocks can be summed on several threads.
void mix_into_main(const model::Track& track, const TrackSignal& signal, model::Samples position,
                   std::size_t frames, std::vector<std::vector<float>>& main,
                   model::ChannelFormat main_format);

// The layout of a track's `channels` buffers: its own format when the counts
// agree, else the format an audio file of that many channels gets.
model::ChannelFormat source_layout(const model::Track& track, std::size_t channels);

// The level lane a send follows: none under Off, nor when the lane holds no point.
const model::AutomationLane* send_lane(const model::Track& track, std::size_t send);

// The pan that a send of a track of `channels` buffers takes into its bus.
PanSpec send_pan(const model::Mixer& m, const model::SendSlot& send, std::size_t channels);

} // namespace velmora::mix
