#pragma once

// What a render keeps per track (buffers, plug-in instances, delay lines,
// clip-effect and MIDI state), the graph hash that tells the block processor
// when the session's routing or plug-in set has changed, the instance sync
// that brings the states in line after such a change, and the order in
// which the tracks are processed.

#include <velmora/dsp/plugin.h>
#include <velmora/mix/block_delay.h>
#include <velmora/mix/clip_effects.h>
#include <velmora/model/session.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::mix {

class MixEngine;

// A parameter value for an instance that takes it from a frame of its next
// process call; the id lives in the session's insert or lane.
struct TimedParam {
    std::uint32_t offset = 0;
    std::string_view id;
    float value = 0.0f;
};

// One parameter of an insert as a block reads it: its id (in the session's
// insert or lane), the value it holds without automation, the lane that
// moves it (null when none does) with the place of the last reading among
// the lane's points, and its row among the instance's parameters.
struct SlotParam {
    std::string_view id;
    float stored = 0.0f;
    const model::AutomationLane* lane = nullptr;
    std::size_t cursor = 0;
    std::size_t row = dsp::kNoParamRow;
};

// One plug-in instance and what the engine remembers about it.
struct InstanceSlot {
    std::string plugin_id; // empty for an empty slot
    // The last value sent for each parameter, in the insert's parameter
    // order; NaN means not sent yet.
    std::vector<float> param_cache;
    // Reusable list of automation-lane indices.
    std::vector<std::size_t> lane_scratch;
    // The parameters of the block in the order of `param_cache`, the places
    // of those that a lane moves, and the values of one sync that changed.
    std::vector<SlotParam> params;
    std::vector<std::size_t> automated;
    std::vector<dsp::ParamValue> changed;
    // Reusable lists of a block's timed values and of the values the
    // instance will hold after each of them.
    std::vector<TimedParam> timed_scratch;
    std::vector<float> timed_cache;
    std::unique_ptr<dsp::Plugin> instance;
    std::size_t channels = 0; // the channel count the instance was prepared with
    // The instance produced a non-finite sample; skipped until made anew.
    bool failed = false;
    // The stored values have been handed over once since the instance was made.
    bool primed = false;
    // The session stays as it is for the slot's life (a render): its
    // parameters are resolved once, and once every value has been handed
    // over only those a lane moves are read again.
    bool held = false;
    bool resolved = false;
    bool lanes_still = false; // resolved, and no lane of the slot has points

    bool empty() const { return instance == nullptr; }
};

// Frames k0 up to k1 (exclusive) of a block whose gain runs on the straight
// line from g0 to g1 over `span` samples, frame k0 being `offset` samples
// into it.
struct GainChord {
    std::size_t k0 = 0;
    std::size_t k1 = 0;
    std::uint64_t offset = 0;
    std::uint64_t span = 0;
    float g0 = 0.0f;
    float g1 = 0.0f;
};

// One block of a track's signal as processing leaves it for routing: kept
// apart from the state when the track is processed ahead of its routing.
struct TrackSignal {
    std::vector<std::vector<float>> buffers;
    std::vector<std::vector<float>> pre_fader;
    std::uint64_t latency = 0;
    bool silenced = false;
};

struct TrackRenderState {
    // The track's signal, one buffer per channel, each as long as the render's block.
    std::vector<std::vector<float>> buffers;
    // Copy of the signal before the fader, for pre-fader sends.
    std::vector<std::vector<float>> pre_fader;
    // Second output channel of an instrument on a mono track.
    std::vector<float> spare;
    std::vector<InstanceSlot> inserts;
    // Pitches the instrument holds (at most 128).
    std::vector<std::uint8_t> held;
    // Buffers of clips that have clip effects.
    std::vector<std::vector<float>> scratch;
    // Delay compensation of the signal, of its pre-fader copy and of its output.
    DelayLine signal_delay;
    DelayLine pre_fader_delay;
    DelayLine output_delay;
    // The delayed copies of the output that routing mixes in place of `buffers`.
    std::vector<std::vector<float>> output_copy;
    // The signal of a send whose level moves along its lane, scaled by it.
    std::vector<std::vector<float>> send_copy;
    // The chords of such a send's level over the block, and its gain per frame.
    std::vector<GainChord> send_chords;
    std::vector<float> send_gains;
    InstanceSlot instrument;
    std::map<model::Id, ClipFxState> clip_fx;
    // The sample last handed to the instrument; compared by identity.
    std::shared_ptr<const model::SourceAudio> sample;
    // Latency of the inserts processed in the last block, at most kMaxLatency.
    std::uint64_t latency = 0;
    // Set at creation and after a transport jump: the instrument's
    // controllers are chased before its next block.
    bool jumped = true;
    // The track was muted in the last block (mute, implicit solo mute or a muted VCA).
    bool silenced = false;
    // The block is left to its routing, which adds it straight from the
    // track's clip where it can and processes it there where it cannot.
    bool deferred = false;
    // Views over buffers handed to Plugin::process, and the fader's gain per
    // frame where it moves; kept so that processing does not allocate.
    // (Routing, which may run beside the processing of later blocks, keeps
    // scratch of its own.)
    std::vector<std::span<float>> views;
    std::vector<float> fader_gains;
    // Blocks processed ahead, waiting for their routing (see process_block_ahead).
    std::vector<TrackSignal> ahead;
};

// SipHash-1-3 (keys 0) over what decides the render graph: tracks' ids, kinds,
// formats, activity, routes, insert and instrument plug-ins, send targets and
// instrument samples, the busses and the main format. Levels, pans,
// parameters, clips and automation are not part of it.
std::uint64_t graph_hash(const model::Session& session);

// The format of the main output: the first output path's, where Mono and
// Ambisonics of more than 16 channels count as Stereo; Stereo without paths.
model::ChannelFormat main_format(const model::Session& session);
// Channel count of a format; Ambisonics counts (order + 1)^2 with the order
// taken into 1..7.
std::size_t format_channels(model::ChannelFormat format);

// A Master track has the main channel count; an Instrument track its format's
// count but at least 2; every other track its format's count.
std::size_t track_channels(const model::Track& track, std::size_t main_channels);

// Brings the engine's track states, plug-in instances and bus accumulators
// in line with the session.
void sync_instances(MixEngine& engine, const model::Session& session);

// Track indices: every track but Aux and Folder tracks in session order, then
// the Aux and Folder tracks ordered so that a bus track comes after the bus
// tracks that feed its input (cycles are ordered by passes).
std::vector<std::size_t> processing_order(const model::Session& session);

// A slot for the insert, prepared for `channels`; empty when no instance could be made.
InstanceSlot open_slot(MixEngine& engine, const model::Insert& insert, std::size_t channels);
// Hands the slot's instance to the engine's retired list and empties the slot.
void retire_slot(MixEngine& engine, InstanceSlot& slot);

// Gives every hosted plug-in instance that has not had its values yet the
// values at `position`, and has it start from them before it processes
// (outside processing, on the thread that made the instances). Built-ins
// get theirs in their first block.
void prime_hosted(MixEngine& engine, const model::Session& session, model::Samples position);

// Hands the instrument the audio of its sample (or none) when it changed.
void sync_sample(TrackRenderState& state, const model::Insert* instrument, const model::Session& session);

} // namespace velmora::mix
