// Placing, moving and separating clips on a large session. Each operation
// touches one track; its cost should follow that track's clip count, not the
// session's. The session is kept at a steady size: placements replace one clip
// exactly, moves go out and back within a gap, separations are healed again.

#include <velmora/engine/clipboard_ops.h>
#include <velmora/engine/editing.h>
#include <velmora/model/session.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using namespace velmora;
using model::Clip;
using model::Id;
using model::Samples;
using model::Session;
namespace ed = engine::editing;

constexpr Samples kClip = 1000;
constexpr Samples kPitch = 2000; // a clip every 2000 samples: 1000 of clip, 1000 of gap

// `tracks` audio tracks of `per_track` clips each, all of one long source.
Session big_session(int tracks, int per_track) {
    Session s;
    const model::ChannelFormat mono(model::ChannelFormat::Kind::Mono);
    model::Source src;
    src.id = *s.allocate_id();
    src.frames = static_cast<std::uint64_t>(per_track) * kPitch + 100000;
    s.sources.push_back(src);
    for (int t = 0; t < tracks; ++t) {
        const Id track = *s.add_track(model::TrackKind::Audio, mono);
        auto& clips = s.find_track(track)->playlists[0].clips;
        clips.reserve(static_cast<std::size_t>(per_track) + 2);
        for (int i = 0; i < per_track; ++i) {
            Clip c;
            c.id = *s.allocate_id();
            c.name = "clip";
            c.start = i * kPitch;
            c.length = kClip;
            c.content = model::AudioContent{src.id, i * kPitch};
            clips.push_back(std::move(c));
        }
    }
    return s;
}

// A cheap deterministic walk over tracks and clip slots.
struct Walk {
    std::uint64_t x = 88172645463325252ull;
    std::uint64_t next() {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    }
};

void BM_PlaceClip(benchmark::State& state) {
    const int tracks = static_cast<int>(state.range(0));
    const int per_track = static_cast<int>(state.range(1));
    Session s = big_session(tracks, per_track);
    Walk w;
    for (auto _ : state) {
        const auto& t = s.tracks[w.next() % s.tracks.size()];
        Clip c;
        c.id = *s.allocate_id();
        c.start = static_cast<Samples>(w.next() % static_cast<std::uint64_t>(per_track)) * kPitch;
        c.length = kClip;
        c.content = model::AudioContent{s.sources[0].id, c.start};
        benchmark::DoNotOptimize(ed::add_clip(s, t.id, std::move(c)).ok());
    }
    state.counters["session_clips"] = tracks * per_track;
}

// A move out and back of one clip. With `named`, the caller names the clip's
// track, as a command does that knows where its clips lie; without it the move
// searches every track for the clip.
void move_clip(benchmark::State& state, bool named) {
    const int tracks = static_cast<int>(state.range(0));
    const int per_track = static_cast<int>(state.range(1));
    Session s = big_session(tracks, per_track);
    Walk w;
    for (auto _ : state) {
        const auto& t = s.tracks[w.next() % s.tracks.size()];
        const Id id = t.playlists[0].clips[w.next() % t.playlists[0].clips.size()].id;
        const std::vector<Id> on = {t.id};
        benchmark::DoNotOptimize(ed::move_clips(s, {id}, 500, {}, named ? &on : nullptr).ok());
        benchmark::DoNotOptimize(ed::move_clips(s, {id}, -500, {}, named ? &on : nullptr).ok());
    }
    state.SetItemsProcessed(state.iterations() * 2);
    state.counters["session_clips"] = tracks * per_track;
}

void BM_MoveClip(benchmark::State& state) {
    move_clip(state, true);
}
void BM_MoveClipSearchingEveryTrack(benchmark::State& state) {
    move_clip(state, false);
}

// Shuffle moves take the clip out closing its gap and land it on a clip edge.
void BM_ShuffleMoveClip(benchmark::State& state) {
    const int tracks = static_cast<int>(state.range(0));
    const int per_track = static_cast<int>(state.range(1));
    Session s = big_session(tracks, per_track);
    Walk w;
    for (auto _ : state) {
        const auto& t = s.tracks[w.next() % s.tracks.size()];
        const Id id = t.playlists[0].clips[w.next() % t.playlists[0].clips.size()].id;
        const std::vector<Id> on = {t.id};
        // To the next edge and back: the session keeps its shape.
        benchmark::DoNotOptimize(ed::shuffle_move_clips(s, {id}, kPitch, {}, &on).ok());
        benchmark::DoNotOptimize(ed::shuffle_move_clips(s, {id}, -kPitch, {}, &on).ok());
    }
    state.SetItemsProcessed(state.iterations() * 2);
    state.counters["session_clips"] = tracks * per_track;
}

void BM_SeparateAndHeal(benchmark::State& state) {
    const int tracks = static_cast<int>(state.range(0));
    const int per_track = static_cast<int>(state.range(1));
    Session s = big_session(tracks, per_track);
    Walk w;
    for (auto _ : state) {
        const Id track = s.tracks[w.next() % s.tracks.size()].id;
        const Samples at = static_cast<Samples>(w.next() % static_cast<std::uint64_t>(per_track)) * kPitch + 400;
        benchmark::DoNotOptimize(ed::split_clips_at(s, track, at).ok());
        benchmark::DoNotOptimize(ed::heal(s, track, at, at));
    }
    state.SetItemsProcessed(state.iterations() * 2);
    state.counters["session_clips"] = tracks * per_track;
}

// Repeat to Fill of a one-sample copy over a range of state.range(0) samples
// on a track holding one clip longer than the range: every copy separates that
// clip. With `one_by_one` the copies are pasted one repeat after the other, as
// single pastes would place them, which is the peer the fill is measured against.
void paste_repeat(benchmark::State& state, bool one_by_one) {
    const Samples repeats = state.range(0);
    Session base = big_session(1, 1);
    const Id track = base.tracks[0].id;
    auto& clips = base.find_track(track)->playlists[0].clips;
    clips[0].length = repeats + 2 * kClip;
    engine::Clipboard board;
    board.length = 1;
    board.clips.push_back(ed::copy_range(base, track, 10, 11));
    const model::Range range{kClip, kClip + repeats};
    for (auto _ : state) {
        state.PauseTiming();
        Session s = base;
        state.ResumeTiming();
        if (one_by_one) {
            for (Samples pos = range.start; pos < range.end; ++pos)
                benchmark::DoNotOptimize(ed::paste_clips(s, track, pos, board.clips[0], 1, false).ok());
        } else {
            benchmark::DoNotOptimize(ed::repeat_to_fill(s, board, {track}, range));
        }
        state.PauseTiming();
        if (s.tracks[0].playlists[0].clips.size() != static_cast<std::size_t>(repeats) + 2)
            state.SkipWithError("the fill placed other clips");
        s = Session{};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * repeats);
}

void BM_PasteRepeatToFill(benchmark::State& state) {
    paste_repeat(state, false);
}
void BM_PasteRepeatOneByOne(benchmark::State& state) {
    paste_repeat(state, true);
}

BENCHMARK(BM_PasteRepeatToFill)->Arg(1000)->Arg(4000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PasteRepeatOneByOne)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// 500 tracks of 100 clips is the 50,000-clip session; the other rows vary the
// touched track's clips (at 500 tracks) and the number of tracks (at 100 clips).
void sizes(benchmark::internal::Benchmark* b) {
    b->Args({500, 100})->Args({500, 20})->Args({500, 500})->Args({100, 100})->Args({2000, 100});
}

BENCHMARK(BM_PlaceClip)->Apply(sizes);
BENCHMARK(BM_MoveClip)->Apply(sizes);
BENCHMARK(BM_MoveClipSearchingEveryTrack)->Apply(sizes);
BENCHMARK(BM_ShuffleMoveClip)->Apply(sizes);
BENCHMARK(BM_SeparateAndHeal)->Apply(sizes);

} // namespace
