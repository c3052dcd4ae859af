#include <velmora/mix/block.h>

#include <velmora/mix/routing.h>
#include <velmora/mix/transport.h>
#include <velmora/mix/workers.h>
#include <velmora/model/arith.h>

#include "fader_pieces.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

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
// so that a parameter-dependent latency is current.
std::uint64_t insert_latency(const model::Track& track, TrackRenderState& state, model::Samples position) {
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

void grow_spare(TrackRenderState& state, std::size_t max_block) {
    if (state.spare.size() < max_block)
        state.spare.resize(max_block, 0.0f);
}

void run_one(TrackJob& job, const model::Session& session, const BusMap& busses, const LiveInput& input,
             const BlockInfo& block) {
    if (job.position >= session.tracks.size() || job.state.empty())
        return;
    process_track(session, session.tracks[job.position], job.state.mapped(), busses, input, block);
}

} // namespace

MixEngine::MixEngine(float rate, std::size_t block)
    : main(2, std::vector<float>(std::clamp<std::size_t>(block, 16, 16384), 0.0f)),
      max_block(std::clamp<std::size_t>(block, 16, 16384)),
      sample_rate(std::isfinite(rate) && rate > 0.0f ? rate : 48000.0f) {}

void MixEngine::sync_graph(const model::Session& session) {
    const std::uint64_t hash = graph_hash(session);
    if (hash == graph_key_hash && session.tracks.size() == graph_key_tracks &&
        session.busses.size() == graph_key_busses)
        return;
    sync_instances(*this, session);
    order = processing_order(session);
    graph_key_hash = hash;
    graph_key_tracks = session.tracks.size();
    graph_key_busses = session.busses.size();
}

void run_track_jobs(std::span<TrackJob> jobs, const model::Session& session, const BusMap& busses,
                    const LiveInput& input, const BlockInfo& block, std::uint64_t* work_ns,
                    std::uint64_t parallel_from_ns) {
    using Clock = std::chrono::steady_clock;
    auto since = [](Clock::time_point t0) {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
    };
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

void process_block(MixEngine& engine, const model::Session& session, model::Samples position,
                   std::size_t requested, std::span<std::vector<float>> outputs) {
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

    engine.sync_graph(session);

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
    LiveInput input;
    input.channels = engine.live_input;
    input.stopped = engine.stopped;
    input.recording = engine.recording;

    std::vector<std::size_t> order = std::move(engine.order);
    std::vector<TrackJob> jobs = std::move(engine.jobs);
    jobs.clear();

    // First pass: tracks with an input of their own, as independent jobs.
    for (std::size_t p : order) {
        const model::Track* t = track_at(session, p);
        if (t == nullptr || t->inactive || t->kind == TrackKind::Master || t->kind == TrackKind::Vca ||
            is_bus_track(t->kind))
            continue;
        auto node = engine.states.extract(t->id);
        if (node.empty())
            continue;
        jobs.push_back(TrackJob{p, std::move(node)});
    }
    for (TrackJob& job : jobs)
        grow_spare(job.state.mapped(), engine.max_block);

    BusMap busses;
    std::swap(busses, engine.busses);
    run_track_jobs(jobs, session, busses, input, block, &engine.job_work_ns, engine.parallel_from_ns);
    std::swap(busses, engine.busses);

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
        for (const TrackJob& job : jobs)
            f = std::max(f, job.state.mapped().latency);
        for (const auto& [id, state] : engine.states) {
            const model::Track* t = session.find_track(id);
            if (t != nullptr && is_bus_track(t->kind))
                a = std::max(a, state.latency);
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

    // Delay compensation: the jobs.
    for (TrackJob& job : jobs) {
        const model::Track* t = track_at(session, job.position);
        if (t == nullptr)
            continue;
        TrackRenderState& state = job.state.mapped();
        const std::size_t k = state.buffers.size();
        const std::uint64_t delay = f > state.latency ? f - state.latency : 0;
        state.signal_delay.set_delay(delay, k);
        state.signal_delay.process(state.buffers, n);
        if (uses_pre_fader(t->mixer)) {
            state.pre_fader_delay.set_delay(delay, k);
            state.pre_fader_delay.process(state.pre_fader, n);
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
    }

    for (TrackJob& job : jobs) {
        const model::Track* t = track_at(session, job.position);
        if (t != nullptr)
            route_output(engine, *t, job.state.mapped(), position, n);
    }

    for (TrackJob& job : jobs) {
        // A state that a jump or sync put back under the same id cannot exist
        // here; insert returns the node otherwise and it is dropped.
        engine.states.insert(std::move(job.state));
    }
    jobs.clear();
    engine.jobs = std::move(jobs);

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
    engine.order = std::move(order);

    // Master tracks over the main mix.
    const dsp::PluginTransport transport = transport_at(session, position, !engine.stopped, engine.recording);
    const model::Samples last =
        n == 0 ? position : arith::sat_add(position, static_cast<model::Samples>(n) - 1);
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
            sync_params(slot, *t.mixer.inserts[i], t, static_cast<int>(i), position);
            slot.instance->set_transport(transport);
            state.views.clear();
            for (auto& b : state.buffers)
                state.views.emplace_back(b);
            slot.instance->process(state.views, n);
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
        const auto gain_at = [&](model::Samples p) {
            return db_to_gain(lane != nullptr ? lane->value_at(p, t.mixer.volume_db) : t.mixer.volume_db);
        };
        const model::AutomationLane* lanes[] = {lane};
        if (n >= 2 && detail::next_point(lanes, position, last) != last) {
            float g0 = gain_at(position);
            detail::for_each_piece(
                lanes, position, last, n, [&](std::size_t k0, std::size_t k1, model::Samples at) {
                    const float g1 = gain_at(at);
                    const std::size_t end = k1 == n - 1 ? n : k1;
                    const float denom = static_cast<float>(k1 - k0);
                    for (std::size_t h = 0; h < channels; ++h) {
                        std::vector<float>& main = engine.main[h];
                        const std::vector<float>& master = state.buffers[h];
                        const std::size_t len = std::min({end, main.size(), master.size()});
                        for (std::size_t j = k0; j < len; ++j)
                            main[j] = (static_cast<float>(j - k0) / denom * (g1 - g0) + g0) * master[j];
                    }
                    g0 = g1;
                });
            continue;
        }
        const float g0 = gain_at(position);
        const float g1 = gain_at(last);
        for (std::size_t h = 0; h < channels; ++h) {
            std::vector<float>& main = engine.main[h];
            const std::vector<float>& master = state.buffers[h];
            const std::size_t len = std::min({n, main.size(), master.size()});
            if (n == 1) {
                if (len == 1)
                    main[0] = master[0] * g0;
                continue;
            }
            const float denom = static_cast<float>(n - 1);
            for (std::size_t j = 0; j < len; ++j)
                main[j] = (static_cast<float>(j) / denom * (g1 - g0) + g0) * master[j];
        }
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

} // namespace velmora::mix
