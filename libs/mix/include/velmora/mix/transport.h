#pragma once

// The musical position handed to plug-ins before each block, the parameter
// sync that sends insert and instrument values (with automation) to their
// instances, and the automation readers of pans and send levels.

#include <velmora/dsp/plugin.h>
#include <velmora/mix/track_state.h>
#include <velmora/model/session.h>

#include <cstddef>
#include <span>
#include <vector>

namespace velmora::mix {

// Where `position` lies in the session's tempo and meter map.
dsp::PluginTransport transport_at(const model::Session& session, model::Samples position, bool playing,
                                  bool recording);

// Sends the insert's parameter values (automated ones read at `position`) to
// the slot's instance, each only when its bit pattern differs from the value
// last sent. `slot_index` is the insert slot, or -1 for the instrument (which
// has no automation). A hosted insert's lanes of parameters without a stored
// value are sent too: beside a state, the state holds those. The first call
// after the instance was made then resets the instance, so that the values it
// received hold from its first sample.
void sync_params(InstanceSlot& slot, const model::Insert& insert, const model::Track& track, int slot_index,
                 model::Samples position);

// Plug-in parameter automation reaches the instances at the multiples of
// this many samples of the timeline.
inline constexpr model::Samples kParamStep = 64;

// Runs `frames` frames of `buffers` at `position` through an insert's
// instance, its parameters synced first (see sync_params). Where a lane of
// the slot's parameters moves within the block, the values at the multiples
// of kParamStep hold from those multiples on: an instance that takes timed
// changes (dsp::Plugin::param_at) gets the values at the multiple at or
// before the block's start, then each value that changes at a later multiple
// inside the block at its frame, and processes the block in one call; any
// other is processed in parts cut at the multiples, each with the values at
// the multiple at or before its start and its own transport. Where the lanes
// hold still, one call. `views` is scratch; `transport` is the block's.
void process_insert(InstanceSlot& slot, const model::Insert& insert, const model::Track& track,
                    int slot_index, const model::Session& session, model::Samples position,
                    std::size_t frames, std::vector<std::vector<float>>& buffers,
                    std::vector<std::span<float>>& views, const dsp::PluginTransport& transport);

// A send slot's level in dB at a position: automated values are clamped to
// -144..12, the static level is taken as it is.
float send_level_at(const model::Track& track, std::size_t send, float static_db, model::Samples position);
// A channel's pan position; a channel without a stored pan counts 0 for
// channel 0 and 1 for the others. Automated values are not clamped.
float pan_at(const model::Track& track, std::size_t channel, model::Samples position);

} // namespace velmora::mix
