// What a change costs on a large session (5,000 tracks, 50,000 clips): one
// undoable command through the engine, the memory the undo history holds after
// 200 commands, undo and redo, and building a session by `track.new` commands
// (which should grow linearly with the number of tracks).
//
// At 1,024, 2,048 and 5,120 tracks (ten clips each): a command over every
// selected track, renaming every track one command each, and deleting, moving
// and duplicating one track, each with the memory that 200 of them hold.
//
// Memory is counted at every allocation (operator new below): the session's
// own size is the heap held by the built session, the history's is the heap
// that 200 commands add on top of it.

#include <velmora/engine/engine.h>

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace {

using namespace velmora;
using namespace velmora::model;

constexpr int kTracks = 5000;
constexpr int kClipsPerTrack = 10;
constexpr int kCommands = 200;

std::atomic<std::size_t> g_live{0};

double mib(std::size_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

Session build_big_session(int tracks = kTracks) {
    Session s = Session::named("Big", 48000);
    s.tracks.reserve(static_cast<std::size_t>(tracks));
    for (int t = 0; t < tracks; ++t) {
        Track& track = *s.find_track(*s.add_track(TrackKind::Audio, ChannelFormat(ChannelFormat::Kind::Stereo)));
        AutomationLane& vol = track.lane_mut(AutoParam::volume());
        for (int p = 0; p < 8; ++p)
            vol.set_point(Samples{p} * 48000, -0.5f * static_cast<float>(p));
        auto& clips = track.active()->clips;
        for (int c = 0; c < kClipsPerTrack; ++c) {
            Clip clip;
            clip.id = *s.allocate_id();
            clip.name = "Clip " + std::to_string(clip.id);
            clip.start = Samples{c} * 96000;
            clip.length = 90000;
            clip.content = AudioContent{1, Samples{c} * 1000};
            clip.fade_in = Fade{480, FadeShape::EqualPower, 0.0f};
            clip.gain_env = {{0, 0.0f}, {45000, -3.0f}};
            clips.push_back(std::move(clip));
        }
        // No reference into the track list is held: its lookups take in the new track.
        s.tracks.settle();
    }
    return s;
}

// The built session and the heap it holds.
struct Big {
    Session session;
    std::size_t bytes = 0;
};

const Big& big() {
    static const Big b = [] {
        const std::size_t before = g_live.load();
        Big out;
        out.session = build_big_session();
        out.bytes = g_live.load() - before;
        return out;
    }();
    return b;
}

json::Value volume_params(Id track, int i) {
    return json::Value{{"tracks", json::Value::array({track})}, {"db", -0.5 * (i % 40)}};
}

Id track_at(const Session& s, int i) {
    return s.tracks[static_cast<std::size_t>(i * 37 % kTracks)].id;
}

void BM_OneUndoableCommand(benchmark::State& state) {
    engine::Engine e(big().session);
    int i = 0;
    for (auto _ : state) {
        auto r = e.execute("mix.volume", volume_params(track_at(*e.session, i), i));
        if (!r.ok())
            state.SkipWithError("mix.volume failed");
        ++i;
    }
    state.counters["tracks"] = kTracks;
}
BENCHMARK(BM_OneUndoableCommand)->Unit(benchmark::kMicrosecond);

void BM_UndoHistoryOf200Commands(benchmark::State& state) {
    const Big& b = big();
    for (auto _ : state) {
        engine::Engine e(b.session);
        const std::size_t before = g_live.load();
        for (int i = 0; i < kCommands; ++i)
            if (!e.execute("mix.volume", volume_params(track_at(*e.session, i), i)).ok())
                state.SkipWithError("mix.volume failed");
        const std::size_t added = g_live.load() - before;
        state.counters["session_MiB"] = mib(b.bytes);
        state.counters["history_MiB"] = mib(added);
        state.counters["history_per_session"] = static_cast<double>(added) / static_cast<double>(b.bytes);
        state.counters["undo_steps"] = static_cast<double>(e.undo_stack.size());
    }
}
BENCHMARK(BM_UndoHistoryOf200Commands)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_UndoRedo(benchmark::State& state) {
    engine::Engine e(big().session);
    for (int i = 0; i < kCommands; ++i)
        (void)e.execute("mix.volume", volume_params(track_at(*e.session, i), i));
    for (auto _ : state) {
        if (!e.undo() || !e.redo())
            state.SkipWithError("undo or redo failed");
    }
    state.counters["pairs"] = static_cast<double>(state.iterations());
}
BENCHMARK(BM_UndoRedo)->Unit(benchmark::kMicrosecond);

// N single `track.new` commands on a new session, as a script would send them.
void BM_BuildByTrackNew(benchmark::State& state) {
    const auto n = state.range(0);
    const json::Value params = json::Value::object();
    for (auto _ : state) {
        engine::Engine e(Session::named("Script", 48000));
        for (std::int64_t i = 0; i < n; ++i)
            if (!e.execute("track.new", params).ok())
                state.SkipWithError("track.new failed");
        benchmark::DoNotOptimize(e.session->tracks.size());
    }
    state.SetComplexityN(n);
    state.counters["per_track_us"] = benchmark::Counter(static_cast<double>(n) * 1e-6,
                                                        benchmark::Counter::kIsIterationInvariantRate |
                                                            benchmark::Counter::kInvert);
}
BENCHMARK(BM_BuildByTrackNew)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// ---- growth with the number of tracks ----------------------------------------

// Sessions of 1,024, 2,048 and 5,120 tracks, built once each, with their heap.
const Big& sized(int tracks) {
    static std::map<int, Big> made;
    auto it = made.find(tracks);
    if (it == made.end()) {
        const std::size_t before = g_live.load();
        Big b;
        b.session = build_big_session(tracks);
        b.bytes = g_live.load() - before;
        it = made.emplace(tracks, std::move(b)).first;
    }
    return it->second;
}

void report_history(benchmark::State& state, const Big& b, std::size_t added, const engine::Engine& e) {
    state.counters["tracks"] = static_cast<double>(b.session.tracks.size());
    state.counters["session_MiB"] = mib(b.bytes);
    state.counters["history_MiB"] = mib(added);
    state.counters["memory_per_session"] =
        static_cast<double>(b.bytes + added) / static_cast<double>(b.bytes);
    state.counters["undo_steps"] = static_cast<double>(e.undo_stack.size());
}

// One command over every selected track, 200 times (each iteration is one
// command); the memory is what the 200 hold beside the session.
void over_all(benchmark::State& state, const char* id, const json::Value& params) {
    const Big& b = sized(static_cast<int>(state.range(0)));
    engine::Engine e(b.session);
    if (!e.execute("edit.select_all", json::Value::object()).ok())
        state.SkipWithError("edit.select_all failed");
    const std::size_t before = g_live.load();
    for (auto _ : state)
        if (!e.execute(id, params).ok())
            state.SkipWithError(id);
    report_history(state, b, g_live.load() - before, e);
}

void BM_AllTracksVolume(benchmark::State& state) {
    over_all(state, "mix.volume", json::Value{{"delta_db", -0.01}});
}
void BM_AllTracksMute(benchmark::State& state) {
    over_all(state, "mix.mute", json::Value::object());
}
void BM_AllTracksSolo(benchmark::State& state) {
    over_all(state, "mix.solo", json::Value::object());
}
void BM_AllTracksColour(benchmark::State& state) {
    over_all(state, "track.color", json::Value{{"color", json::Value::array({10, 200, 30})}});
}
void BM_AllTracksPan(benchmark::State& state) {
    over_all(state, "mix.pan", json::Value{{"pan", -0.5}});
}
void BM_AllTracksHide(benchmark::State& state) {
    over_all(state, "track.hide", json::Value::object());
}

// Every track renamed, one `track.rename` each; an iteration renames them all.
void BM_RenameEveryTrack(benchmark::State& state) {
    const Big& b = sized(static_cast<int>(state.range(0)));
    engine::Engine e(b.session);
    std::vector<Id> ids;
    for (const auto& t : e.session->tracks)
        ids.push_back(t.id);
    int round = 0;
    for (auto _ : state) {
        ++round;
        for (Id id : ids) {
            const json::Value params{{"track", id}, {"name", fmt::format("T{} r{}", id, round)}};
            if (!e.execute("track.rename", params).ok())
                state.SkipWithError("track.rename failed");
        }
    }
    state.counters["tracks"] = static_cast<double>(ids.size());
    state.counters["per_command_us"] =
        benchmark::Counter(static_cast<double>(ids.size()) * 1e-6,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One structural command per iteration, 200 of them on one engine.
template <class Params> void structural(benchmark::State& state, const char* id, Params params) {
    const Big& b = sized(static_cast<int>(state.range(0)));
    engine::Engine e(b.session);
    const std::size_t before = g_live.load();
    int i = 0;
    for (auto _ : state) {
        const Session& s = *e.session;
        const std::size_t n = s.tracks.size();
        const json::Value p =
            params(s.tracks[static_cast<std::size_t>(i) * 37 % n].id, (i * 53 + 7) % static_cast<int>(n));
        if (!e.execute(id, p).ok())
            state.SkipWithError(id);
        ++i;
    }
    report_history(state, b, g_live.load() - before, e);
}

void BM_TrackDelete(benchmark::State& state) {
    structural(state, "track.delete", [](Id t, int) {
        return json::Value{{"tracks", json::Value::array({t})}};
    });
}
void BM_TrackMove(benchmark::State& state) {
    structural(state, "track.move", [](Id t, int to) { return json::Value{{"track", t}, {"to", to}}; });
}
void BM_TrackDuplicate(benchmark::State& state) {
    structural(state, "track.duplicate", [](Id t, int) {
        return json::Value{{"tracks", json::Value::array({t})}};
    });
}

#define VELMORA_SIZES(b)                                                                                     \
    BENCHMARK(b)->Arg(1024)->Arg(2048)->Arg(5120)->Iterations(kCommands)->Unit(benchmark::kMillisecond)
VELMORA_SIZES(BM_AllTracksVolume);
VELMORA_SIZES(BM_AllTracksMute);
VELMORA_SIZES(BM_AllTracksSolo);
VELMORA_SIZES(BM_AllTracksColour);
VELMORA_SIZES(BM_AllTracksPan);
VELMORA_SIZES(BM_AllTracksHide);
VELMORA_SIZES(BM_TrackDelete);
VELMORA_SIZES(BM_TrackMove);
VELMORA_SIZES(BM_TrackDuplicate);
BENCHMARK(BM_RenameEveryTrack)->Arg(1024)->Arg(2048)->Arg(5120)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

void* operator new(std::size_t n) {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (!p)
        throw std::bad_alloc();
    g_live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed);
    return p;
}

void operator delete(void* p) noexcept {
    if (!p)
        return;
    g_live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}
