#pragma once

// The block processor: renders one block of the whole session into the main
// mix. Tracks with their own input (audio, MIDI, instrument, video) are
// processed as independent jobs, in parallel when there are more than
// kParallelJobs of them; routing into busses and the main mix, the bus
// tracks, delay compensation and the master tracks then run on the calling
// thread in a fixed order, so the mix never depends on thread timing.
//
// A render over a session that stays unchanged may process those tracks
// several blocks ahead, on the worker pool while the calling thread routes
// the blocks already processed: a track's blocks still run one after the
// other and every block is routed as it would have been, so the mix is the
// same to the bit, but the workers are woken once per run of blocks instead
// of once per block. The workers also sum the processed blocks' tracks into
// each block's main mix (in track order, as the routing would), so that the
// calling thread is left with the busses, the sends and the master tracks.

#include <velmora/mix/track_state.h>
#include <velmora/model/session.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

namespace velmora::mix {

// Blocks with more track jobs than this run them on the worker pool,
inline constexpr std::size_t kParallelJobs = 3;
// when the previous block's jobs took at least this long in all (ns, the
// default of MixEngine::parallel_from_ns): waking the workers costs more than
// they save on less work.
inline constexpr std::uint64_t kParallelWorkNs = 25'000;

struct BusAccumulator {
    std::vector<std::vector<float>> buffers;
    model::ChannelFormat format;
};
using BusMap = std::map<model::Id, BusAccumulator>;
using TrackStateMap = std::map<model::Id, TrackRenderState>;

struct BlockInfo {
    model::Samples position = 0;
    std::size_t frames = 0;
    bool any_solo = false;
};

// Input handed to the tracks. This program renders offline: the input list
// stays empty, the transport plays and does not record.
struct LiveInput {
    std::span<const std::vector<float>> channels;
    bool stopped = false;
    bool recording = false;
};

struct TrackJob {
    std::size_t position = 0; // index into the session's tracks
    TrackStateMap::node_type state;
};

// Blocks processed ahead in one run of the pool, at most; a render keeps up
// to four runs (one routed, one in process, the others processed and waiting).
inline constexpr std::size_t kRunAheadBlocks = 16;
// The samples a render's blocks processed ahead may hold in all, at most:
// fewer blocks per run for sessions of many channels, so that the blocks in
// hand stay small beside the processors' caches.
inline constexpr std::size_t kRunAheadSamples = std::size_t{4} << 20;
// Sessions of more channels than that budget allows runs of two blocks, up to this many samples.
inline constexpr std::size_t kRunAheadMostSamples = std::size_t{8} << 20;

struct RunAhead;

class MixEngine {
public:
    MixEngine(float sample_rate, std::size_t max_block);
    ~MixEngine();
    MixEngine(const MixEngine&) = delete;
    MixEngine& operator=(const MixEngine&) = delete;

    std::vector<std::vector<float>> main;
    model::ChannelFormat main_format{model::ChannelFormat::Kind::Stereo};
    std::vector<std::size_t> order;
    TrackStateMap states;
    BusMap busses;
    std::vector<TrackJob> jobs;
    std::vector<model::Id> aux_fed_busses;
    std::vector<std::vector<float>> live_input;
    std::vector<std::unique_ptr<dsp::Plugin>> retired;
    std::size_t max_block = 1024;
    model::Samples expected_position = 0;
    // Hash, track count and bus count at the last graph sync.
    std::uint64_t graph_key_hash = 0;
    std::size_t graph_key_tracks = 0;
    std::size_t graph_key_busses = 0;
    bool graph_synced = false; // sync_graph has run at least once
    std::uint64_t total_latency = 0;
    std::uint64_t track_latency = 0;
    std::uint64_t aux_latency = 0;
    // The last block's track jobs: their processing time summed over the threads, ns.
    std::uint64_t job_work_ns = 0;
    std::uint64_t parallel_from_ns = kParallelWorkNs;
    float sample_rate = 48000.0f;
    bool stopped = false;
    bool recording = false;
    bool offline = false;
    // Tracks may be processed ahead (the render's session does not change).
    bool may_run_ahead = false;

    // Runs the instance sync and the processing order when the graph changed;
    // new hosted instances are primed with their values at `position`.
    void sync_graph(const model::Session& session, model::Samples position);

    // The blocks processed ahead; last, so that its run on the pool has
    // ended before the states it works on go.
    std::unique_ptr<RunAhead> ahead;
};

// Renders min(frames, max block) frames from `position`; writes the main mix
// into `outputs` unless it is empty (a bus render reads the engine's busses).
// Drops the blocks processed ahead.
void process_block(MixEngine& engine, const model::Session& session, model::Samples position,
                   std::size_t frames, std::span<std::vector<float>> outputs);

// With `may_run_ahead`: starts processing the tracks of the blocks that
// follow, from `position` on for at most `remaining` frames (blocks of the
// engine's block size), on the worker pool, unless every run is in hand, one
// is still being processed, or the session's tracks are too few for it. The
// session must stay unchanged until the render ends.
void run_ahead(MixEngine& engine, const model::Session& session, model::Samples position,
               std::uint64_t remaining);

// process_block for a block that run_ahead covered: waits for its run if
// needed and routes it. Returns false, having done nothing, for any other
// block.
bool process_block_ahead(MixEngine& engine, const model::Session& session, model::Samples position,
                         std::size_t frames, std::span<std::vector<float>> outputs);

// Processes the jobs' tracks (serially up to kParallelJobs jobs, else on the
// worker pool); the session and the busses are only read. With `work_ns`, the
// pool is used only when it holds at least `parallel_from_ns`, and it is set
// to the time these jobs took.
void run_track_jobs(std::span<TrackJob> jobs, const model::Session& session, const BusMap& busses,
                    const LiveInput& input, const BlockInfo& block, std::uint64_t* work_ns = nullptr,
                    std::uint64_t parallel_from_ns = kParallelWorkNs);

// One track's signal for one block: input (clips, a bus or an instrument),
// trim and phase, inserts, fader with volume, trim and mute automation and
// VCA control, and the pre-fader copy for pre-fader sends. Fills the state's
// buffers, sets its latency and silenced flag.
void process_track(const model::Session& session, const model::Track& track, TrackRenderState& state,
                   const BusMap& busses, const LiveInput& input, const BlockInfo& block);

// The linear gain of a level in dB: 0 for NaN or -144 and below, else
// 10^(min(db, 200) / 20).
float db_to_gain(float db);

} // namespace velmora::mix
