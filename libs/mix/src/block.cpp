#include <velmora/mix/block.h>

#include <velmora/mix/clip_effects.h>
#include <velmora/mix/routing.h>
#include <velmora/mix/transport.h>
#include <velmora/mix/workers.h>
#include <velmora/model/arith.h>

#include "direct_mix.h"
#include "fader_pieces.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <optional>
#include <span>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define VELMORA_HAVE_MXCSR 1
#endif

namespace velmora::mix {

namespace {

using model::Route;
using model::TrackKind;

// Denormal numbers are flushed to zero while a block renders, on every
// thread that works on it (pool workers do not inherit the setting), so
// that the result and the speed do not depend on which thread ran a track.
class FlushDenormals {
public:
    FlushDenormals() {
#ifdef VELMORA_HAVE_MXCSR
        saved_ = _mm_getcsr();
        _mm_setcsr(saved_ | 0x8040u); // flush-to-zero and denormals-are-zero
#endif
    }
    ~FlushDenormals() {
#ifdef VELMORA_HAVE_MXCSR
        _mm_setcsr(saved_);
#endif
    }
    FlushDenormals(const FlushDenormals&) = delete;
    FlushDenormals& operator=(const FlushDenormals&) = delete;

private:
    unsigned saved_ = 0;
};

bool is_bus_track(TrackKind k) {
    return k == TrackKind::Aux || k == TrackKind::Folder;
}

void zero(std::vector<float>& b, std::size_t frames) {
    std::fill_n(b.begin(), std::min(frames, b.size()), 0.0f);
}

const model::Track* track_at(const model::Session& session, std::size_t p) {
    return p < session.tracks.size() ? &session.tracks[p] : nullptr;
}

bool usable(const model::Track& track, const TrackRenderState& state, std::size_t i) {
    const auto& insert = track.mixer.inserts[i];
    return insert && insert->active && !insert->bypass && i < state.inserts.size() &&
           state.inserts[i].instance && !state.inserts[i].failed;
}

// Latency of a bus or master track's usable inserts, parameters synced first
// so that a parameter-dependent latency is current: at the point of the
// timeline where automation reaches the block's first frame.
std::uint64_t insert_latency(const model::Track& track, TrackRenderState& state, model::Samples position) {
    position = arith::floor_div(position, kParamStep) * kParamStep;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < track.mixer.inserts.size(); ++i) {
        if (!usable(track, state, i))
            continue;
        sync_params(state.inserts[i], *track.mixer.inserts[i], track, static_cast<int>(i), position);
        sum = arith::sat_add_u(sum, state.inserts[i].instance->latency());
    }
    return std::min(sum, kMaxLatency);
}

bool uses_pre_fader(const model::Mixer& m) {
    return std::any_of(m.sends.begin(), m.sends.end(), [](const auto& s) { return s && s->pre_fader; });
}

// Whether a job's block may be left to its routing (see add_to_main_directly):
// an audio track into the main mix with no insert that plays, no pre-fader
// send and no live input.
bool may_defer(const model::Track& track, const TrackRenderState& state) {
    const model::Mixer& m = track.mixer;
    if (track.kind != TrackKind::Audio || m.output.kind() != Route::Kind::Main || m.input_monitor ||
        m.record_arm || uses_pre_fader(m) || state.buffers.size() != 2)
        return false;
    for (std::size_t i = 0; i < m.inserts.size(); ++i)
        if (usable(track, state, i))
            return false;
    return true;
}

void grow_spare(TrackRenderState& state, std::size_t max_block) {
    if (state.spare.size() < max_block)
        state.spare.resize(max_block, 0.0f);
}

void run_one(TrackJob& job, const model::Session& session, const BusMap& busses, const LiveInput& input,
             const BlockInfo& block) {
    if (job.position >= session.tracks.size() || job.state.empty() || job.state.mapped().deferred)
        return;
    process_track(session, session.tracks[job.position], job.state.mapped(), busses, input, block);
}

using Clock = std::chrono::steady_clock;

std::uint64_t ns_since(Clock::time_point t0) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
}

// A processed job's signal for the block being routed: the state's own
// buffers, or a block processed ahead.
struct Routed {
    std::size_t position = 0;
    TrackRenderState* state = nullptr;
    TrackSignal* ahead = nullptr;

    std::vector<std::vector<float>>& buffers() const { return ahead ? ahead->buffers : state->buffers; }
    std::vector<std::vector<float>>& pre_fader() const { return ahead ? ahead->pre_fader : state->pre_fader; }
    std::uint64_t latency() const { return ahead ? ahead->latency : state->latency; }
};

} // namespace

// The track jobs of a render processed ahead of their routing, in up to
// four runs of blocks: one is routed block by block while the workers
// process another, and runs they finished early wait for their turn. A job
// is one track over all the blocks of a run, processed in parts. A direct
// render (below) streams its blocks instead.
struct RunAhead {
    struct Job {
        std::size_t position = 0; // index into the session's tracks
        TrackRenderState* state = nullptr;
        bool inverted = false; // in a direct render: its inserts flip its sign (see stateless_to_main)
    };
    struct Run {
        model::Samples position = 0; // of its first block
        std::size_t blocks = 0;
        std::size_t last_frames = 0; // the other blocks are whole
        std::size_t slot = 0;        // its first block's index in each state's `ahead`
        std::size_t routed = 0;      // blocks routed so far
        bool processed = false;
        bool on_pool = false; // started on the pool and not joined

        bool in_hand() const { return routed < blocks; }
        std::size_t frames_of(std::size_t b) const { return b + 1 == blocks ? last_frames : full; }
        std::size_t full = 0;
    };

    // A block's main mix summed ahead: the main-mix share of every job of
    // the block, added in job order into silent buffers on a worker, as the
    // block's routing would add it. The routing takes the sum when no delay
    // applies to those outputs in that block, else it routes them itself.
    // A run's sums are tasks of the run itself, so a joined run is summed.
    struct Sum {
        std::size_t slot = 0;    // the block's index in each state's `ahead`
        std::uint32_t parts = 0; // parts of every job processed before the block can be summed
        model::Samples position = 0;
        std::size_t frames = 0;
    };

    const model::Session* session = nullptr;
    std::vector<Job> jobs;
    std::size_t per_run = 0;
    static constexpr std::size_t kRuns = 4;
    // Blocks of a job processed as one task: a run is split in parts so
    // that the tasks are small enough to keep every thread busy to its end.
    static constexpr std::size_t kPartBlocks = 8;
    std::unique_ptr<std::atomic<std::uint32_t>[]> parts_done; // per job: parts of the working run processed
    Run runs[kRuns];
    Run* working = nullptr; // the run the jobs process
    // Sums of the working run's blocks, done on the pool after its parts.
    std::vector<Sum> sums;
    std::vector<std::vector<std::vector<float>>> summed; // per block slot, shaped as the main mix
    std::vector<std::uint8_t> is_summed;                 // per block slot, read once the run is joined
    model::ChannelFormat main_format;
    LiveInput input;
    bool any_solo = false;
    const BusMap no_busses{}; // the tracks of jobs take no bus input
    std::atomic<std::uint64_t> work{0};
    std::uint64_t work_ns = 0; // of the last run, summed over the threads
    bool off = false;          // too few jobs or threads: blocks are processed one by one
    // Every job's track keeps nothing from one block to the next and only
    // adds to the main mix: a task is then a span of blocks, each summed
    // from all the jobs in job order, with nothing held per track.
    bool direct = false;
    TrackSignal summed_only; // what routing sees of a job's signal in a direct render
    // A block of the direct render was routed without delay: the jobs' delay
    // lines hold none since, and they have no sends (see route_jobs).
    bool jobs_at_rest = false;
    // Blocks of a span: a file's bytes in hand at a time (see PcmFile).
    static constexpr std::size_t kSpanBlocks = 8;
    // A direct render's processing is worth the workers when the blocks of
    // this many take at least the engine's parallel_from_ns.
    static constexpr std::size_t kDirectWorthBlocks = 32;
    std::size_t max_block = 0;

    // A direct render streams its blocks, from run_ahead's position to the
    // render's end (kMostSpans spans at most, then another stream): the
    // stream's spans are one run of the pool, taken in order by the workers
    // (and by this thread while a block it is due to route waits), each
    // into a slot of a ring of kRingSpans, so that no thread waits at the end
    // of a run while this one routes the blocks before. A span waits for its
    // slot only while the span kRingSpans before it is still to be routed.
    // Spans begin on the timeline's multiples of kSpanBlocks blocks (the
    // first one ends at the first such multiple), where the chunks of a
    // file read from the start of a clip at the timeline's start begin: two
    // threads seldom read the same chunk.
    static constexpr std::size_t kRingSpans = 16;
    // The slots a stream uses: kRingSpans when it runs on the pool, else one
    // (each span is then processed on this thread when its first block is due).
    std::size_t ring_spans = kRingSpans;
    std::vector<std::size_t> main_sizes; // of the main mix's channels
    static constexpr std::size_t kMostSpans = std::size_t{1} << 24;
    struct alignas(64) SpanSlot {
        // The span that may be processed here now: the one after the last
        // that was, once that one has been routed. Each word has one waiter.
        std::atomic<std::uint32_t> open{0};
        std::atomic<std::uint32_t> done{0}; // the span last processed here, plus one (0: none)
        std::exception_ptr failure;         // of that span, written before `done`
        std::vector<std::vector<std::vector<float>>> mains; // per block of the span, shaped as the main mix
    };
    struct Stream {
        model::Samples position = 0; // of its first block
        std::size_t blocks = 0;
        std::size_t last_frames = 0; // the other blocks are whole
        std::size_t full = 0;
        std::size_t lead = 0; // blocks of its first span, 1 to kSpanBlocks
        std::size_t spans = 0;
        std::size_t routed = 0; // blocks routed so far (this thread's alone)
        bool on_pool = false;   // its spans are a run of the pool, not joined yet

        bool in_hand() const { return routed < blocks; }
        std::size_t frames_of(std::size_t b) const { return b + 1 == blocks ? last_frames : full; }
        std::size_t first_block(std::size_t s) const {
            return s == 0 ? 0 : std::min(blocks, lead + (s - 1) * kSpanBlocks);
        }
        std::size_t span_of(std::size_t b) const { return b < lead ? 0 : 1 + (b - lead) / kSpanBlocks; }
    };
    Stream stream;
    std::unique_ptr<SpanSlot[]> ring;
    std::atomic<bool> cancelled{false}; // the spans not begun are left undone

    RunAhead() = default;
    RunAhead(const RunAhead&) = delete;
    RunAhead& operator=(const RunAhead&) = delete;
    ~RunAhead() {
        stop_stream();
        for (Run& r : runs)
            if (r.on_pool) {
                r.on_pool = false;
                try {
                    WorkerPool::shared().join();
                } catch (...) {
                }
            }
    }

    // Task i of a run on the pool: the jobs' parts, part by part (every
    // job's first part, then every job's second...), then the sums of its
    // blocks, which keep the threads busy while the last parts end.
    void operator()(std::size_t i) {
        if (direct)
            return stream_span(i);
        const std::size_t parted = parts() * jobs.size();
        if (i < parted)
            process(i % jobs.size(), i / jobs.size());
        else
            sum(sums[i - parted]);
    }

    // The tasks of the working run: its sums and the parts of its jobs, or its spans.
    std::size_t tasks() const { return sums.size() + parts() * jobs.size(); }
    std::size_t parts() const { return (working->blocks + kPartBlocks - 1) / kPartBlocks; }

    // Readies the working run's jobs for processing from their first part.
    void begin_parts() {
        if (!parts_done)
            parts_done = std::make_unique<std::atomic<std::uint32_t>[]>(jobs.size());
        for (std::size_t i = 0; i < jobs.size(); ++i)
            parts_done[i].store(0, std::memory_order_relaxed);
    }

    // Returns once job i has processed its first `parts` parts.
    void await_parts(std::size_t i, std::size_t parts) {
        std::atomic<std::uint32_t>& done = parts_done[i];
        for (std::uint32_t d = done.load(std::memory_order_acquire); d < parts;
             d = done.load(std::memory_order_acquire))
            wait_for_change(done, d);
    }

    // Part p of job i: one track through the blocks of that part, in order,
    // once its part before has been processed.
    void process(std::size_t i, std::size_t p) {
        await_parts(i, p);
        std::atomic<std::uint32_t>& done = parts_done[i];
        // The part counts as processed however it ends, so that no task
        // waits for it forever (a failure ends the run at its join).
        struct Mark {
            std::atomic<std::uint32_t>& done;
            std::uint32_t parts;
            ~Mark() {
                done.store(parts, std::memory_order_release);
                done.notify_all();
            }
        } mark{done, static_cast<std::uint32_t>(p + 1)};
        const Clock::time_point t0 = Clock::now();
        FlushDenormals flush;
        const Job& job = jobs[i];
        const model::Track& track = session->tracks[job.position];
        TrackRenderState& state = *job.state;
        const Run& run = *working;
        BlockInfo block;
        block.any_solo = any_solo;
        const std::size_t end = std::min(run.blocks, (p + 1) * kPartBlocks);
        for (std::size_t b = p * kPartBlocks; b < end; ++b) {
            block.position = arith::sat_add(run.position, static_cast<model::Samples>(b * run.full));
            block.frames = run.frames_of(b);
            TrackSignal& out = state.ahead[run.slot + b];
            std::swap(state.buffers, out.buffers);
            std::swap(state.pre_fader, out.pre_fader);
            process_track(*session, track, state, no_busses, input, block);
            std::swap(state.buffers, out.buffers);
            std::swap(state.pre_fader, out.pre_fader);
            out.latency = state.latency;
            out.silenced = state.silenced;
        }
        work.fetch_add(ns_since(t0), std::memory_order_relaxed);
    }

    void sum(const Sum& task) {
        for (std::size_t i = 0; i < jobs.size(); ++i)
            await_parts(i, task.parts);
        FlushDenormals flush;
        std::vector<std::vector<float>>& main = summed[task.slot];
        for (auto& b : main)
            zero(b, task.frames);
        for (const Job& job : jobs)
            mix_into_main(session->tracks[job.position], job.state->ahead[task.slot], task.position,
                          task.frames, main, main_format);
        is_summed[task.slot] = 1;
    }

    // Span s of the stream, once its slot is free: its blocks summed from
    // every job's track, processed here into buffers of this thread. A track
    // goes through all the span's blocks before the next one, so that what it
    // reads is used while it is at hand; each block still takes the tracks
    // in job order, as the routing would add them.
    void stream_span(std::size_t s) {
        SpanSlot& slot = ring[s % ring_spans];
        for (std::uint32_t o = slot.open.load(std::memory_order_acquire); o < s;
             o = slot.open.load(std::memory_order_acquire))
            wait_for_change(slot.open, o);
        if (cancelled.load(std::memory_order_acquire))
            return;
        slot.failure = nullptr;
        try {
            sum_span(s, slot);
        } catch (...) {
            slot.failure = std::current_exception();
        }
        slot.done.store(static_cast<std::uint32_t>(s + 1), std::memory_order_release);
        slot.done.notify_all();
    }

    void sum_span(std::size_t s, SpanSlot& slot) {
        FlushDenormals flush;
        thread_local TrackRenderState scratch;
        thread_local TrackSignal signal;
        const Stream& st = stream;
        BlockInfo block;
        block.any_solo = any_solo;
        const std::size_t from = st.first_block(s);
        const std::size_t end = st.first_block(s + 1);
        for (std::size_t b = from; b < end; ++b)
            for (auto& m : slot.mains[b - from])
                zero(m, st.frames_of(b));
        for (const Job& job : jobs) {
            const model::Track& track = session->tracks[job.position];
            const std::size_t channels = job.state->buffers.size();
            if (scratch.buffers.size() != channels)
                scratch.buffers.resize(channels);
            for (auto& buffer : scratch.buffers)
                if (buffer.size() != max_block)
                    buffer.assign(max_block, 0.0f);
            for (std::size_t b = from; b < end; ++b) {
                block.position = arith::sat_add(st.position, static_cast<model::Samples>(b * st.full));
                block.frames = st.frames_of(b);
                std::vector<std::vector<float>>& main = slot.mains[b - from];
                const std::size_t after = b + 1 < end ? (end - b - 2) * st.full + st.frames_of(end - 1) : 0;
                if (add_to_main_directly(*session, track, block, channels, main, main_format, after,
                                         job.inverted))
                    continue;
                // The track without its inserts, which only pass its signal on.
                process_track(*session, track, scratch, no_busses, input, block);
                if (job.inverted)
                    for (auto& buffer : scratch.buffers)
                        for (float& x : std::span(buffer).first(block.frames))
                            x = std::bit_cast<float>(std::bit_cast<std::uint32_t>(x) ^ 0x80000000u);
                std::swap(scratch.buffers, signal.buffers);
                mix_into_main(track, signal, block.position, block.frames, main, main_format);
                std::swap(scratch.buffers, signal.buffers);
            }
        }
    }

    // Starts the stream of the blocks from `position` on, `frames` frames at most.
    void start_stream(model::Samples position, std::uint64_t frames, bool parallel) {
        Stream& st = stream;
        const std::size_t span_frames = kSpanBlocks * max_block;
        const auto within = static_cast<std::size_t>(
            (position % static_cast<model::Samples>(span_frames) + static_cast<model::Samples>(span_frames)) %
            static_cast<model::Samples>(span_frames));
        st.lead = within == 0 ? kSpanBlocks : (span_frames - within + max_block - 1) / max_block;
        const std::uint64_t most = std::uint64_t{st.lead + (kMostSpans - 1) * kSpanBlocks} * max_block;
        frames = std::min(frames, most);
        st.position = position;
        st.full = max_block;
        st.blocks = static_cast<std::size_t>((frames + max_block - 1) / max_block);
        st.last_frames = static_cast<std::size_t>(frames - (st.blocks - 1) * max_block);
        st.spans = st.span_of(st.blocks - 1) + 1;
        st.routed = 0;
        ring_spans = parallel ? kRingSpans : 1;
        for (std::size_t i = 0; i < ring_spans; ++i) {
            if (ring[i].mains.empty()) {
                ring[i].mains.resize(kSpanBlocks);
                for (auto& main : ring[i].mains) {
                    main.resize(main_sizes.size());
                    for (std::size_t c = 0; c < main.size(); ++c)
                        main[c].resize(main_sizes[c], 0.0f);
                }
            }
        }
        for (std::size_t i = 0; i < kRingSpans; ++i) {
            ring[i].open.store(static_cast<std::uint32_t>(i), std::memory_order_relaxed);
            ring[i].done.store(0, std::memory_order_relaxed);
            ring[i].failure = nullptr;
        }
        cancelled.store(false, std::memory_order_relaxed);
        st.on_pool = parallel && WorkerPool::shared().start(st.spans, *this);
    }

    // The main mix summed ahead for the stream's next block, once its span
    // has been processed; while it has not, this thread takes a span of the
    // stream that no worker has begun, if its slot is free, or waits.
    // Rethrows a failure of the span, the stream then ended.
    std::vector<std::vector<float>>& next_sum() {
        Stream& st = stream;
        const std::size_t s = st.span_of(st.routed);
        SpanSlot& slot = ring[s % ring_spans];
        const auto want = static_cast<std::uint32_t>(s + 1);
        for (std::uint32_t d = slot.done.load(std::memory_order_acquire); d != want;
             d = slot.done.load(std::memory_order_acquire)) {
            if (!st.on_pool)
                stream_span(s);
            else if (!WorkerPool::shared().help(s + ring_spans))
                wait_for_change(slot.done, d);
        }
        if (slot.failure) {
            std::exception_ptr failure = std::exchange(slot.failure, nullptr);
            stop_stream();
            std::rethrow_exception(failure);
        }
        return slot.mains[st.routed - st.first_block(s)];
    }

    // Asks for the sum of the stream's next block to be brought to this
    // thread's cache while it finishes this one, when a worker has summed it
    // already: its lines are still in that worker's cache.
    void prefetch_next_sum() const {
        const Stream& st = stream;
        if (!st.on_pool || !st.in_hand())
            return;
        const std::size_t s = st.span_of(st.routed);
        const SpanSlot& slot = ring[s % ring_spans];
        if (slot.done.load(std::memory_order_acquire) != static_cast<std::uint32_t>(s + 1))
            return;
        const std::size_t frames = st.frames_of(st.routed);
        for (const std::vector<float>& channel : slot.mains[st.routed - st.first_block(s)])
            for (std::size_t i = 0; i < std::min(frames, channel.size()); i += 64 / sizeof(float))
                __builtin_prefetch(channel.data() + i, 1, 3);
    }

    // Counts the stream's next block routed: a span wholly routed frees its slot.
    void routed_block() {
        Stream& st = stream;
        const std::size_t s = st.span_of(st.routed);
        ++st.routed;
        if (st.routed == st.first_block(s + 1)) {
            SpanSlot& slot = ring[s % ring_spans];
            slot.open.store(static_cast<std::uint32_t>(s + ring_spans), std::memory_order_release);
            slot.open.notify_all();
        }
        if (!st.in_hand() && st.on_pool) {
            st.on_pool = false;
            WorkerPool::shared().join();
        }
    }

    // Ends the stream where it is: the spans not begun are left undone.
    void stop_stream() {
        Stream& st = stream;
        if (st.on_pool) {
            st.on_pool = false;
            cancelled.store(true, std::memory_order_release);
            for (std::size_t i = 0; i < kRingSpans; ++i) {
                ring[i].open.store(~std::uint32_t{0}, std::memory_order_release);
                ring[i].open.notify_all();
            }
            try {
                WorkerPool::shared().join();
            } catch (...) {
            }
        }
        st.routed = st.blocks;
    }

    // Queues the sums of the working run's blocks.
    void plan_sums() {
        sums.clear();
        if (summed.empty())
            return;
        const Run& run = *working;
        for (std::size_t b = 0; b < run.blocks; ++b)
            sums.push_back(Sum{run.slot + b, static_cast<std::uint32_t>(b / kPartBlocks + 1),
                               arith::sat_add(run.position, static_cast<model::Samples>(b * run.full)),
                               run.frames_of(b)});
    }

    // Ends the run's processing: joins it on the pool, or processes it here.
    void complete(Run& run) {
        if (run.on_pool) {
            run.on_pool = false;
            WorkerPool::shared().join();
        } else {
            working = &run;
            begin_parts();
            for (std::size_t p = 0; p < parts(); ++p)
                for (std::size_t i = 0; i < jobs.size(); ++i)
                    process(i, p);
        }
        run.processed = true;
        work_ns = work.exchange(0, std::memory_order_relaxed);
    }
};

MixEngine::MixEngine(float rate, std::size_t block)
    : main(2, std::vector<float>(std::clamp<std::size_t>(block, 16, 16384), 0.0f)),
      max_block(std::clamp<std::size_t>(block, 16, 16384)),
      sample_rate(std::isfinite(rate) && rate > 0.0f ? rate : 48000.0f) {}

MixEngine::~MixEngine() = default;

void MixEngine::sync_graph(const model::Session& session, model::Samples position) {
    // A render whose session stays unchanged needs the graph hash only once.
    if (may_run_ahead && graph_synced)
        return;
    const std::uint64_t hash = graph_hash(session);
    if (hash == graph_key_hash && session.tracks.size() == graph_key_tracks &&
        session.busses.size() == graph_key_busses)
        return;
    sync_instances(*this, session);
    // Hosted plug-ins start from the values automation gives them where it
    // reaches the first block.
    prime_hosted(*this, session, arith::floor_div(position, kParamStep) * kParamStep);
    order = processing_order(session);
    graph_key_hash = hash;
    graph_key_tracks = session.tracks.size();
    graph_key_busses = session.busses.size();
    graph_synced = true;
}

void run_track_jobs(std::span<TrackJob> jobs, const model::Session& session, const BusMap& busses,
                    const LiveInput& input, const BlockInfo& block, std::uint64_t* work_ns,
                    std::uint64_t parallel_from_ns) {
    const auto since = ns_since;
    const bool worth = work_ns == nullptr || *work_ns >= parallel_from_ns;
    if (jobs.size() <= kParallelJobs || !worth) {
        const Clock::time_point t0 = Clock::now();
        for (TrackJob& job : jobs)
            run_one(job, session, busses, input, block);
        if (work_ns != nullptr)
            *work_ns = since(t0);
        return;
    }
    std::atomic<std::uint64_t> work{0};
    WorkerPool::shared().run(jobs.size(), [&](std::size_t i) {
        const Clock::time_point t0 = Clock::now();
        FlushDenormals flush;
        run_one(jobs[i], session, busses, input, block);
        work.fetch_add(since(t0), std::memory_order_relaxed);
    });
    if (work_ns != nullptr)
        *work_ns = work.load(std::memory_order_relaxed);
}

namespace {

// Steps of a block before its track jobs: the busses and the main mix start silent.
BlockInfo start_block(MixEngine& engine, const model::Session& session, model::Samples position,
                      std::size_t n) {
    for (auto& [id, bus] : engine.busses)
        for (auto& b : bus.buffers)
            zero(b, n);
    for (auto& b : engine.main)
        zero(b, n);
    BlockInfo block;
    block.position = position;
    block.frames = n;
    block.any_solo = std::any_of(session.tracks.begin(), session.tracks.end(),
                                 [](const model::Track& t) { return t.mixer.solo && !t.inactive; });
    return block;
}

LiveInput live_input(const MixEngine& engine) {
    LiveInput input;
    input.channels = engine.live_input;
    input.stopped = engine.stopped;
    input.recording = engine.recording;
    return input;
}

// The jobs of a block processed on its own.
struct BlockJobs {
    std::span<TrackJob> jobs;
    std::size_t size() const { return jobs.size(); }
    bool* at_rest() const { return nullptr; }
    Routed operator[](std::size_t i) const {
        return Routed{jobs[i].position, &jobs[i].state.mapped(), nullptr};
    }
};

// Delay compensation of the processed jobs (BlockJobs or AheadJobs), and
// their routing into the busses and the main mix. `summed`, when given, is
// the main-mix share of the jobs summed ahead (silent buffers plus each
// job's output, in job order); it becomes the main mix unless a delay
// applies to one of those outputs. Jobs whose at_rest() is set (a direct
// render's, once one of its blocks was routed without delay) hold no delay
// and feed nothing but that sum: a block without delay then only takes it.
template <class Jobs>
void route_jobs(MixEngine& engine, const model::Session& session, const Jobs& jobs, const BlockInfo& block,
                std::vector<std::vector<float>>* summed = nullptr) {
    const model::Samples position = block.position;
    const std::size_t n = block.frames;
    // Delay compensation: latencies.
    std::uint64_t f = 0;
    std::uint64_t a = 0;
    engine.aux_fed_busses.clear();
    if (!session.edit.delay_compensation) {
        engine.total_latency = engine.track_latency = engine.aux_latency = 0;
    } else {
        std::uint64_t e = 0;
        for (int masters = 0; masters < 2; ++masters) {
            for (const model::Track& t : session.tracks) {
                const bool wanted = masters == 0 ? is_bus_track(t.kind) : t.kind == TrackKind::Master;
                if (!wanted || t.inactive)
                    continue;
                const auto it = engine.states.find(t.id);
                if (it == engine.states.end())
                    continue;
                it->second.latency = insert_latency(t, it->second, position);
                if (masters == 1)
                    e = arith::sat_add_u(e, it->second.latency);
            }
        }
        for (std::size_t i = 0; i < jobs.size(); ++i)
            f = std::max(f, jobs[i].latency());
        for (const model::Track& t : session.tracks) {
            if (!is_bus_track(t.kind))
                continue;
            const auto it = engine.states.find(t.id);
            if (it != engine.states.end())
                a = std::max(a, it->second.latency);
        }
        engine.track_latency = f;
        engine.aux_latency = a;
        engine.total_latency = arith::sat_add_u(arith::sat_add_u(e, f), a);
        for (const model::Track& t : session.tracks) {
            if (!is_bus_track(t.kind) || t.inactive || t.mixer.output.kind() != Route::Kind::Bus)
                continue;
            const model::Id bus = t.mixer.output.bus_id();
            if (std::find(engine.aux_fed_busses.begin(), engine.aux_fed_busses.end(), bus) ==
                engine.aux_fed_busses.end())
                engine.aux_fed_busses.push_back(bus);
        }
    }

    // A deferred job's block (see process_block), processed here where it
    // cannot be added straight.
    const auto process_deferred = [&](TrackRenderState& state, const model::Track& t) {
        state.deferred = false;
        process_track(session, t, state, engine.busses, live_input(engine), block);
    };

    const auto takes_sum = [&] {
        return summed != nullptr && summed->size() == engine.main.size() &&
               std::equal(summed->begin(), summed->end(), engine.main.begin(),
                          [](const auto& x, const auto& y) { return x.size() == y.size(); });
    };
    bool* const at_rest = jobs.at_rest();
    const bool undelayed = f == 0 && a == 0;
    if (at_rest != nullptr && *at_rest && undelayed && takes_sum()) {
        std::swap(engine.main, *summed);
        return;
    }

    // Delay compensation: the jobs.
    bool main_undelayed = true;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const Routed job = jobs[i];
        const model::Track* t = track_at(session, job.position);
        if (t == nullptr)
            continue;
        TrackRenderState& state = *job.state;
        const std::size_t k = job.buffers().size();
        const std::uint64_t delay = f > job.latency() ? f - job.latency() : 0;
        if (state.deferred && (delay != 0 || state.signal_delay.delay() != 0 || state.output_delay.delay() != 0 ||
                               (t->mixer.output.kind() == Route::Kind::Main && a != 0)))
            process_deferred(state, *t);
        state.signal_delay.set_delay(delay, k);
        state.signal_delay.process(job.buffers(), n);
        if (uses_pre_fader(t->mixer)) {
            state.pre_fader_delay.set_delay(delay, k);
            state.pre_fader_delay.process(job.pre_fader(), n);
        }
        std::uint64_t d = 0;
        const Route& out = t->mixer.output;
        if (out.kind() == Route::Kind::Main)
            d = a;
        else if (out.kind() == Route::Kind::Bus &&
                 std::find(engine.aux_fed_busses.begin(), engine.aux_fed_busses.end(), out.bus_id()) !=
                     engine.aux_fed_busses.end())
            d = a;
        state.output_delay.set_delay(d, k);
        if (out.kind() == Route::Kind::Main && (delay != 0 || d != 0))
            main_undelayed = false;
    }

    bool main_summed = false;
    if (main_undelayed && takes_sum()) {
        std::swap(engine.main, *summed);
        main_summed = true;
    }
    if (at_rest != nullptr && undelayed && main_summed)
        *at_rest = true;

    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const Routed job = jobs[i];
        const model::Track* t = track_at(session, job.position);
        if (t == nullptr)
            continue;
        if (job.state->deferred && job.ahead == nullptr && !main_summed) {
            TrackRenderState& state = *job.state;
            if (add_to_main_directly(session, *t, block, state.buffers.size(), engine.main,
                                     engine.main_format, 0, false, &engine.busses, true)) {
                state.deferred = false;
                continue;
            }
            process_deferred(state, *t);
        }
        if (job.ahead != nullptr)
            route_output(engine, *t, *job.state, *job.ahead, position, n, main_summed);
        else
            route_output(engine, *t, *job.state, position, n);
    }
}

// Steps of a block after the routing of its jobs: the bus tracks, the master
// tracks and the output.
void finish_block(MixEngine& engine, const model::Session& session, const std::vector<std::size_t>& order,
                  const BlockInfo& block, const LiveInput& input, std::span<std::vector<float>> outputs) {
    const model::Samples position = block.position;
    const std::size_t n = block.frames;
    const std::uint64_t a = engine.aux_latency;
    // Second pass: bus tracks in processing order, on this thread.
    for (std::size_t p : order) {
        const model::Track* t = track_at(session, p);
        if (t == nullptr || !is_bus_track(t->kind) || t->inactive)
            continue;
        auto node = engine.states.extract(t->id);
        if (node.empty())
            continue;
        TrackRenderState& state = node.mapped();
        grow_spare(state, engine.max_block);
        process_track(session, *t, state, engine.busses, input, block);
        const std::uint64_t delay =
            session.edit.delay_compensation && a > state.latency ? a - state.latency : 0;
        state.signal_delay.set_delay(delay, state.buffers.size());
        state.signal_delay.process(state.buffers, n);
        state.output_delay.set_delay(0, state.buffers.size());
        route_output(engine, *t, state, position, n);
        engine.states.insert(std::move(node));
    }

    // Master tracks over the main mix.
    const dsp::PluginTransport transport = transport_at(session, position, !engine.stopped, engine.recording);
    for (const model::Track& t : session.tracks) {
        if (t.kind != TrackKind::Master || t.inactive)
            continue;
        const auto it = engine.states.find(t.id);
        if (it == engine.states.end())
            continue;
        TrackRenderState& state = it->second;
        const std::size_t channels = std::min(engine.main.size(), state.buffers.size());
        for (std::size_t c = 0; c < channels; ++c)
            if (engine.main[c].size() >= n && state.buffers[c].size() >= n)
                std::copy_n(engine.main[c].begin(), n, state.buffers[c].begin());
        for (std::size_t i = 0; i < t.mixer.inserts.size(); ++i) {
            if (!usable(t, state, i))
                continue;
            InstanceSlot& slot = state.inserts[i];
            process_insert(slot, *t.mixer.inserts[i], t, static_cast<int>(i), session, position, n,
                           state.buffers, state.views, transport);
            bool finite = true;
            for (const auto& b : state.buffers)
                for (std::size_t j = 0; j < std::min(n, b.size()); ++j)
                    finite = finite && std::isfinite(b[j]);
            if (!finite) {
                for (auto& b : state.buffers)
                    zero(b, n);
                slot.failed = true;
            }
        }
        const model::AutomationLane* lane = nullptr;
        const auto mode = t.mixer.automation_mode;
        if (mode != model::AutomationMode::Off && mode != model::AutomationMode::Write) {
            lane = model::find_lane(t.automation, model::AutoParam::volume());
            if (lane != nullptr && lane->points.empty())
                lane = nullptr;
        }
        const auto db = [&](model::Samples p) {
            return lane != nullptr ? lane->value_at(p, t.mixer.volume_db) : t.mixer.volume_db;
        };
        const model::AutomationLane* lanes[] = {lane};
        const auto curve = detail::fader_curve(db, db_to_gain, 200.0f);
        detail::fader_ramp(lanes, position, n, curve,
                           [&](std::size_t k0, std::size_t k1, std::uint64_t offset, std::uint64_t span,
                               float g0, float g1) {
                               const float denom = static_cast<float>(span);
                               for (std::size_t h = 0; h < channels; ++h) {
                                   std::vector<float>& main = engine.main[h];
                                   const std::vector<float>& master = state.buffers[h];
                                   const std::size_t len = std::min({k1, main.size(), master.size()});
                                   for (std::size_t j = k0; j < len; ++j)
                                       main[j] =
                                           (static_cast<float>(offset + (j - k0)) / denom * (g1 - g0) + g0) *
                                           master[j];
                               }
                           });
    }

    // Output: non-finite samples never leave the engine.
    if (!outputs.empty() && n > 0) {
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            std::vector<float>& out = outputs[i];
            const std::size_t len = std::min(n, out.size());
            if (i >= engine.main.size()) {
                std::fill_n(out.begin(), len, 0.0f);
                continue;
            }
            const std::vector<float>& main = engine.main[i];
            const float* src = main.data();
            float* dst = out.data();
            const std::size_t have = std::min(len, main.size());
            for (std::size_t j = 0; j < have; ++j)
                dst[j] = std::isfinite(src[j]) ? src[j] : 0.0f;
            std::fill(out.begin() + static_cast<std::ptrdiff_t>(have),
                      out.begin() + static_cast<std::ptrdiff_t>(len), 0.0f);
        }
    }
}

// The jobs of a block processed ahead: block `block` of their states' `ahead`,
// or, in a direct render, no signal of their own (the block's sum holds it).
struct AheadJobs {
    std::span<const RunAhead::Job> jobs;
    std::size_t block = 0;
    TrackSignal* summed_only = nullptr;
    bool* rest = nullptr;
    std::size_t size() const { return jobs.size(); }
    bool* at_rest() const { return rest; }
    Routed operator[](std::size_t i) const {
        return Routed{jobs[i].position, jobs[i].state,
                      summed_only != nullptr ? summed_only : &jobs[i].state->ahead[block]};
    }
};

// Whether a track's signal depends on nothing but the session and the block,
// and goes only into the main mix: an audio or video track without a send or
// a clip with clip effects, whose output is the main mix, and whose usable
// inserts, at values no lane moves, only pass on its signal, a number in
// every block (see dsp::Plugin::passes); then whether they flip its sign.
// Those inserts are handed their values here.
std::optional<bool> stateless_to_main(const model::Session& session, const model::Track& track,
                                      TrackRenderState& state) {
    if (track.kind != TrackKind::Audio && track.kind != TrackKind::Video)
        return std::nullopt;
    const model::Mixer& m = track.mixer;
    if (m.output.kind() != Route::Kind::Main)
        return std::nullopt;
    if (std::any_of(m.sends.begin(), m.sends.end(), [](const auto& send) { return send.has_value(); }))
        return std::nullopt;
    for (const model::Playlist& playlist : track.playlists)
        for (const model::Clip& clip : playlist.clips)
            if (clip_effects(session, clip.id))
                return std::nullopt;
    bool inverted = false;
    bool numbers = false; // known to be
    for (std::size_t i = 0; i < m.inserts.size(); ++i) {
        if (!usable(track, state, i))
            continue;
        InstanceSlot& slot = state.inserts[i];
        const bool moved = m.automation_mode != model::AutomationMode::Off &&
                           std::any_of(track.automation.begin(), track.automation.end(),
                                       [&](const model::AutomationLane& l) {
                                           return l.param.kind() == model::AutoParam::Kind::Plugin &&
                                                  l.param.index() == i && !l.points.empty();
                                       });
        if (!slot.held || moved || !(numbers = numbers || numbers_before_inserts(session, track)))
            return std::nullopt;
        sync_params(slot, *m.inserts[i], track, static_cast<int>(i), 0);
        switch (slot.instance->passes()) {
        case dsp::Passes::no:
            return std::nullopt;
        case dsp::Passes::as_is:
            break;
        case dsp::Passes::inverted:
            inverted = !inverted;
            break;
        }
    }
    return inverted;
}

// The jobs of a render processed ahead, as process_block finds them, with
// room in their states for every run of blocks; `off` when too few.
void plan_run_ahead(MixEngine& engine, const model::Session& session, RunAhead& ra) {
    std::size_t channels = 0;
    const bool any_solo = std::any_of(session.tracks.begin(), session.tracks.end(),
                                      [](const model::Track& t) { return t.mixer.solo && !t.inactive; });
    for (std::size_t p : engine.order) {
        const model::Track* t = track_at(session, p);
        if (t == nullptr || t->inactive || t->kind == TrackKind::Master || t->kind == TrackKind::Vca ||
            is_bus_track(t->kind) || silent_for_render(session, *t, any_solo))
            continue;
        const auto it = engine.states.find(t->id);
        if (it == engine.states.end())
            continue;
        ra.jobs.push_back(RunAhead::Job{p, &it->second});
        channels += it->second.buffers.size();
    }
    // Each block in hand holds the jobs' channels and a sum of the main mix.
    const std::size_t per_block = std::max<std::size_t>(channels + engine.main.size(), 1) * engine.max_block;
    ra.per_run = std::min(kRunAheadBlocks, kRunAheadSamples / (RunAhead::kRuns * per_block));
    // Sessions of many channels still run ahead by two blocks, within the
    // most that the blocks in hand may ever hold.
    if (ra.per_run < 2 && RunAhead::kRuns * 2 * per_block <= kRunAheadMostSamples)
        ra.per_run = 2;
    // Without bus tracks nothing delays the main mix's share of the jobs.
    ra.direct = !engine.main.empty() && !ra.jobs.empty() &&
                std::none_of(session.tracks.begin(), session.tracks.end(),
                             [](const model::Track& t) { return is_bus_track(t.kind); }) &&
                std::all_of(ra.jobs.begin(), ra.jobs.end(), [&](RunAhead::Job& job) {
                    const auto inverted =
                        stateless_to_main(session, session.tracks[job.position], *job.state);
                    job.inverted = inverted.value_or(false);
                    return inverted.has_value();
                });
    // A direct render streams its blocks for any number of jobs; blocks of
    // other renders are processed ahead only for more jobs than a block would
    // run on the pool.
    ra.off = ra.per_run < 2 || (!ra.direct && ra.jobs.size() <= kParallelJobs);
    if (ra.off)
        return;
    ra.max_block = engine.max_block;
    // On one thread only a direct render runs ahead: its spans are summed
    // there when their blocks are due.
    ra.off = !ra.direct && WorkerPool::shared().concurrency() <= 1;
    if (ra.off)
        return;
    if (ra.direct) {
        ra.main_format = engine.main_format;
        ra.ring = std::make_unique<RunAhead::SpanSlot[]>(RunAhead::kRingSpans);
        for (const auto& channel : engine.main)
            ra.main_sizes.push_back(channel.size());
        return;
    }
    for (const RunAhead::Job& job : ra.jobs) {
        TrackRenderState& state = *job.state;
        const bool pre_fader = uses_pre_fader(session.tracks[job.position].mixer);
        grow_spare(state, engine.max_block);
        state.ahead.resize(RunAhead::kRuns * ra.per_run);
        for (TrackSignal& signal : state.ahead) {
            signal.buffers.resize(state.buffers.size());
            for (std::size_t c = 0; c < state.buffers.size(); ++c)
                signal.buffers[c].resize(state.buffers[c].size(), 0.0f);
            if (!pre_fader)
                continue;
            signal.pre_fader.resize(state.buffers.size());
            for (std::size_t c = 0; c < state.buffers.size(); ++c)
                signal.pre_fader[c].resize(std::max(signal.pre_fader[c].size(), state.buffers[c].size()),
                                           0.0f);
        }
    }
    ra.work_ns = engine.job_work_ns * ra.per_run;
    // Blocks are summed ahead when some job's output is the main mix.
    const bool to_main = std::any_of(ra.jobs.begin(), ra.jobs.end(), [&](const RunAhead::Job& job) {
        return session.tracks[job.position].mixer.output.kind() == Route::Kind::Main;
    });
    if (!to_main || engine.main.empty())
        return;
    const std::size_t slots = RunAhead::kRuns * ra.per_run;
    ra.main_format = engine.main_format;
    ra.summed.resize(slots);
    for (auto& main : ra.summed) {
        main.resize(engine.main.size());
        for (std::size_t c = 0; c < main.size(); ++c)
            main[c].resize(engine.main[c].size(), 0.0f);
    }
    ra.is_summed.assign(slots, 0);
}

} // namespace

void run_ahead(MixEngine& engine, const model::Session& session, model::Samples position,
               std::uint64_t remaining) {
    if (!engine.may_run_ahead || remaining == 0)
        return;
    if (!engine.ahead) {
        engine.ahead = std::make_unique<RunAhead>();
        plan_run_ahead(engine, session, *engine.ahead);
    }
    RunAhead& ra = *engine.ahead;
    if (ra.off)
        return;
    if (ra.direct) {
        if (ra.stream.in_hand())
            return;
        ra.session = &session;
        ra.input = live_input(engine);
        ra.any_solo = std::any_of(session.tracks.begin(), session.tracks.end(),
                                  [](const model::Track& t) { return t.mixer.solo && !t.inactive; });
        // Too little work to be worth waking the workers, or too few tracks
        // (a block would not run them on the pool): each span is processed
        // on this thread when its first block is due.
        const bool worth =
            ra.jobs.size() > kParallelJobs &&
            arith::sat_mul_u(engine.job_work_ns, RunAhead::kDirectWorthBlocks) >= engine.parallel_from_ns;
        ra.start_stream(position, remaining, worth);
        return;
    }
    // One run waits to be processed at a time: a track's blocks are processed in order.
    RunAhead::Run* free = nullptr;
    model::Samples from = position;
    for (RunAhead::Run& run : ra.runs) {
        // A run the workers have finished is taken in at once, so that the
        // next one starts while this thread still routes the blocks before it.
        if (run.in_hand() && !run.processed && run.on_pool && WorkerPool::shared().run_finished())
            ra.complete(run);
        if (run.in_hand() && !run.processed)
            return;
        if (!run.in_hand()) {
            free = &run;
            continue;
        }
        const std::uint64_t frames = (run.blocks - 1) * run.full + run.last_frames;
        from = std::max(from, arith::sat_add(run.position, static_cast<model::Samples>(frames)));
    }
    if (free == nullptr || from < position)
        return;
    const std::uint64_t covered = static_cast<std::uint64_t>(from - position);
    if (covered >= remaining)
        return;
    const std::uint64_t frames = std::min<std::uint64_t>(remaining - covered, ra.per_run * engine.max_block);
    RunAhead::Run& run = *free;
    run.position = from;
    run.full = engine.max_block;
    run.blocks = static_cast<std::size_t>((frames + engine.max_block - 1) / engine.max_block);
    run.last_frames = static_cast<std::size_t>(frames - (run.blocks - 1) * engine.max_block);
    run.slot = static_cast<std::size_t>(&run - ra.runs) * ra.per_run;
    run.routed = 0;
    run.processed = false;
    ra.session = &session;
    ra.input = live_input(engine);
    ra.any_solo = std::any_of(session.tracks.begin(), session.tracks.end(),
                              [](const model::Track& t) { return t.mixer.solo && !t.inactive; });
    ra.working = &run;
    // Too little work to be worth waking the workers: it is done on this
    // thread when its first block is due.
    if (ra.work_ns >= engine.parallel_from_ns) {
        ra.plan_sums();
        ra.begin_parts();
        run.on_pool = WorkerPool::shared().start(ra.tasks(), ra);
        if (!run.on_pool)
            ra.sums.clear(); // processed on this thread when due, without sums
    }
}

bool process_block_ahead(MixEngine& engine, const model::Session& session, model::Samples position,
                         std::size_t requested, std::span<std::vector<float>> outputs) {
    if (!engine.ahead || engine.ahead->off)
        return false;
    RunAhead& ra = *engine.ahead;
    const std::size_t n = std::min(engine.max_block, requested);
    if (ra.direct) {
        RunAhead::Stream& st = ra.stream;
        if (!st.in_hand() || st.frames_of(st.routed) != n ||
            position != arith::sat_add(st.position, static_cast<model::Samples>(st.routed * st.full)))
            return false;
        std::vector<std::vector<float>>& summed = ra.next_sum();
        FlushDenormals flush;
        engine.expected_position = arith::sat_add(position, static_cast<model::Samples>(n));
        const BlockInfo block = start_block(engine, session, position, n);
        const LiveInput input = live_input(engine);
        route_jobs(engine, session, AheadJobs{ra.jobs, 0, &ra.summed_only, &ra.jobs_at_rest}, block, &summed);
        ra.routed_block();
        ra.prefetch_next_sum();
        finish_block(engine, session, engine.order, block, input, outputs);
        return true;
    }
    RunAhead::Run* run = nullptr;
    for (RunAhead::Run& r : ra.runs)
        if (r.in_hand() && r.frames_of(r.routed) == n &&
            position == arith::sat_add(r.position, static_cast<model::Samples>(r.routed * r.full)))
            run = &r;
    if (run == nullptr)
        return false;
    if (!run->processed)
        ra.complete(*run);

    FlushDenormals flush;
    engine.expected_position = arith::sat_add(position, static_cast<model::Samples>(n));
    const BlockInfo block = start_block(engine, session, position, n);
    const LiveInput input = live_input(engine);
    const std::size_t slot = run->slot + run->routed;
    std::vector<std::vector<float>>* summed = nullptr;
    if (!ra.is_summed.empty() && ra.is_summed[slot] != 0) {
        summed = &ra.summed[slot];
        ra.is_summed[slot] = 0;
    }
    route_jobs(engine, session, AheadJobs{ra.jobs, slot, nullptr}, block, summed);
    ++run->routed;
    finish_block(engine, session, engine.order, block, input, outputs);
    return true;
}

void process_block(MixEngine& engine, const model::Session& session, model::Samples position,
                   std::size_t requested, std::span<std::vector<float>> outputs) {
    // Blocks processed ahead followed the session as it was; this one follows it as it is.
    if (engine.ahead && !engine.ahead->off)
        engine.ahead.reset();
    FlushDenormals flush;
    const std::size_t n = std::min(engine.max_block, requested);

    // A jump: instruments let go of their notes and chase controllers again.
    if (position != engine.expected_position && !engine.states.empty()) {
        for (auto& [id, state] : engine.states) {
            if (state.instrument.instance)
                state.instrument.instance->all_notes_off();
            state.held.clear();
            state.jumped = true;
        }
    }
    engine.expected_position = arith::sat_add(position, static_cast<model::Samples>(n));

    engine.sync_graph(session, position);

    const BlockInfo block = start_block(engine, session, position, n);
    const LiveInput input = live_input(engine);

    std::vector<std::size_t> order = std::move(engine.order);
    std::vector<TrackJob> jobs = std::move(engine.jobs);
    jobs.clear();

    // First pass: tracks with an input of their own, as independent jobs.
    for (std::size_t p : order) {
        const model::Track* t = track_at(session, p);
        if (t == nullptr || t->inactive || t->kind == TrackKind::Master || t->kind == TrackKind::Vca ||
            is_bus_track(t->kind) || (engine.may_run_ahead && silent_for_render(session, *t, block.any_solo)))
            continue;
        auto node = engine.states.extract(t->id);
        if (node.empty())
            continue;
        jobs.push_back(TrackJob{p, std::move(node)});
    }
    // Where the jobs run one after another on this thread, a block that can be
    // added straight from its clip is left to the routing, which adds it so.
    const bool serial = jobs.size() <= kParallelJobs || WorkerPool::shared().concurrency() <= 1;
    for (TrackJob& job : jobs) {
        TrackRenderState& state = job.state.mapped();
        grow_spare(state, engine.max_block);
        state.deferred = serial && may_defer(session.tracks[job.position], state);
        if (state.deferred)
            state.latency = 0; // no insert plays
    }

    BusMap busses;
    std::swap(busses, engine.busses);
    run_track_jobs(jobs, session, busses, input, block, &engine.job_work_ns, engine.parallel_from_ns);
    std::swap(busses, engine.busses);

    route_jobs(engine, session, BlockJobs{jobs}, block);

    for (TrackJob& job : jobs) {
        // A state that a jump or sync put back under the same id cannot exist
        // here; insert returns the node otherwise and it is dropped.
        engine.states.insert(std::move(job.state));
    }
    jobs.clear();
    engine.jobs = std::move(jobs);

    finish_block(engine, session, order, block, input, outputs);
    engine.order = std::move(order);
}

} // namespace velmora::mix
