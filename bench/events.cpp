// The tempo map's time cache and the note transforms at scale.
//
// - RebuildCache: one rebuild of the time cache of a map of N tempo events
//   (linear in N).
// - TempoCurve: a gradual tempo change of the largest size a command accepts
//   (10,001 events) written over a map that already holds 10,000 events, as
//   the tempo curve commands write it: one rebuild at the end.
// - TempoCurvePerEvent: the same curve written one event at a time through
//   TempoMap::set_tempo, each call rebuilding the whole cache: quadratic in the
//   map size. The curve commands do not work this way; the figure shows what
//   the batched form saves.
// - Note transforms over one clip of 100,000 notes (each includes copying the
//   clip's note list, which CopyNotes measures alone).

#include <velmora/engine/events.h>
#include <velmora/model/tempo_map.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using namespace velmora;
namespace ev = engine::events;
using model::Ticks;

// `events` tempo events a quarter note apart, tempos wandering between 60 and 180.
model::TempoMap map_of(std::int64_t events) {
    model::TempoMapData data;
    data.meters.push_back({0, 4, 4});
    data.tempos.reserve(static_cast<std::size_t>(events));
    for (std::int64_t i = 0; i < events; ++i)
        data.tempos.push_back({i * 960, 60.0 + static_cast<double>((i * 37) % 121)});
    return model::TempoMap(std::move(data));
}

void RebuildCache(benchmark::State& state) {
    model::TempoMap map = map_of(state.range(0));
    for (auto _ : state) {
        map.rebuild_cache();
        benchmark::DoNotOptimize(map.cache.data());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(RebuildCache)->RangeMultiplier(10)->Range(1000, 100000)->Complexity();

// A curve of `steps` events over the first `steps` quarter notes of a map of 10,000 events.
ev::TempoCurve curve_of(std::int64_t steps) {
    ev::TempoCurve c;
    c.kind = ev::CurveKind::SCurve;
    c.from = 0;
    c.to = steps * 960;
    c.step = 960;
    c.start_bpm = 80.0;
    c.end_bpm = 160.0;
    return c;
}

void TempoCurve(benchmark::State& state) {
    const model::TempoMap base = map_of(10000);
    const ev::TempoCurve curve = curve_of(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        model::TempoMap map = base;
        state.ResumeTiming();
        benchmark::DoNotOptimize(ev::write_tempo_curve(map, curve));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(TempoCurve)->RangeMultiplier(10)->Range(100, 10000)->Unit(benchmark::kMicrosecond)->Complexity();

void TempoCurvePerEvent(benchmark::State& state) {
    const model::TempoMap base = map_of(10000);
    const ev::TempoCurve curve = curve_of(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        model::TempoMap map = base;
        state.ResumeTiming();
        ev::remove_tempos_between(map, curve.from, curve.to);
        for (Ticks u = 0; curve.from + u < curve.to; u += curve.step) {
            const double x = static_cast<double>(u) / static_cast<double>(curve.to - curve.from);
            const double bpm = curve.start_bpm + ev::curve_shape(curve.kind, x, curve.curvature) *
                                                     (curve.end_bpm - curve.start_bpm);
            benchmark::DoNotOptimize(map.set_tempo(curve.from + u, bpm));
        }
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(TempoCurvePerEvent)
    ->RangeMultiplier(10)
    ->Range(100, 10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// 100,000 notes of a busy clip: four-note chords on a wobbly sixteenth grid,
// one note in fifty doubled.
model::Sequence busy_clip() {
    model::Sequence seq;
    seq.notes.reserve(100000);
    std::uint64_t x = 88172645463325252ull;
    auto next = [&] {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    for (int i = 0; static_cast<int>(seq.notes.size()) < 100000; ++i) {
        model::Note n;
        n.start = (i / 4) * 240 + static_cast<Ticks>(next() % 61) - 30;
        n.start = n.start < 0 ? 0 : n.start;
        n.length = 60 + static_cast<Ticks>(next() % 900);
        n.pitch = static_cast<std::uint8_t>(36 + next() % 60);
        n.velocity = static_cast<std::uint8_t>(1 + next() % 127);
        n.release_velocity = 64;
        seq.notes.push_back(n);
        if (i % 50 == 0 && seq.notes.size() < 100000)
            seq.notes.push_back(n);
    }
    ev::sort_sequence(seq);
    return seq;
}

template <class Transform> void run_on_copies(benchmark::State& state, Transform transform) {
    const model::Sequence base = busy_clip();
    for (auto _ : state) {
        model::Sequence seq = base;
        transform(seq);
        benchmark::DoNotOptimize(seq.notes.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 100000);
}

void CopyNotes(benchmark::State& state) {
    run_on_copies(state, [](model::Sequence&) {});
}
void Quantize(benchmark::State& state) {
    run_on_copies(state, [](model::Sequence& s) { ev::quantize(s, {240, 1.0f, 0.5f}); });
}
void Transpose(benchmark::State& state) {
    run_on_copies(state, [](model::Sequence& s) { ev::transpose(s, 5); });
}
void ScaleVelocity(benchmark::State& state) {
    run_on_copies(state, [](model::Sequence& s) { ev::change_velocity(s, ev::VelocityScale{0.8f}); });
}
void Legato(benchmark::State& state) {
    run_on_copies(state, [](model::Sequence& s) { ev::change_duration(s, ev::DurationLegato{10}); });
}
void RemoveDuplicates(benchmark::State& state) {
    run_on_copies(state, [](model::Sequence& s) { benchmark::DoNotOptimize(ev::remove_duplicates(s)); });
}
BENCHMARK(CopyNotes)->Unit(benchmark::kMillisecond);
BENCHMARK(Quantize)->Unit(benchmark::kMillisecond);
BENCHMARK(Transpose)->Unit(benchmark::kMillisecond);
BENCHMARK(ScaleVelocity)->Unit(benchmark::kMillisecond);
BENCHMARK(Legato)->Unit(benchmark::kMillisecond);
BENCHMARK(RemoveDuplicates)->Unit(benchmark::kMillisecond);

} // namespace
