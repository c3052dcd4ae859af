// Conversions between samples, ticks and bars and beats, and counter texts.

#include <velmora/model/counter.h>
#include <velmora/model/grid.h>
#include <velmora/model/tempo_map.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace velmora::model;

// Samples per second for the conversions here, so a step of 104729 samples is about 2.2 s.
constexpr std::uint32_t kRate = 48000;

// A map with `n` tempo changes, one every bar, and a meter change every 16 bars.
TempoMap busy_map(int n) {
    // Tick 0 keeps the map's default tempo and meter, because both loops start at 1; with `n` = 1
    // neither runs, which gives the plain map as a baseline.
    TempoMap m;
    // Tempos climb from 61 and fall back to 60 at i = 120, so neighbouring changes always differ.
    for (int i = 1; i < n; ++i)
        (void)m.set_tempo(Ticks{i} * 3840, 60.0 + (i % 120));
    // With `n` = 64 this adds changes at 16, 32 and 48 times 3840 ticks, to 3/4, 4/4 and 3/4.
    for (int i = 1; i * 16 < n; ++i)
        (void)m.set_meter(Ticks{i} * 16 * 3840, i % 2 ? 3 : 4, 4);
    return m;
}

void BM_TickToSample(benchmark::State& state) {
    const TempoMap m = busy_map(static_cast<int>(state.range(0)));
    Ticks t = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.tick_to_sample(t, kRate));
        // 7919 shares no factor with the range, so every tick comes up before one repeats; with
        // Arg(1) the ticks run 0, 239, 478.
        t = (t + 7919) % (state.range(0) * 3840);
    }
}
BENCHMARK(BM_TickToSample)->Arg(1)->Arg(64)->Arg(4096);

void BM_SampleToTick(benchmark::State& state) {
    const TempoMap m = busy_map(static_cast<int>(state.range(0)));
    // The map's own length in samples, taken before timing, keeps the positions within the stretch
    // that holds the changes.
    const Samples end = m.tick_to_sample(state.range(0) * 3840, kRate);
    Samples s = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.sample_to_tick(s, kRate));
        s = (s + 104729) % end;
    }
}
BENCHMARK(BM_SampleToTick)->Arg(1)->Arg(64)->Arg(4096);

// Bar computations walk the meter list from the start.
void BM_SampleToBarsBeats(benchmark::State& state) {
    const TempoMap m = busy_map(static_cast<int>(state.range(0)));
    const Samples end = m.tick_to_sample(state.range(0) * 3840, kRate);
    Samples s = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.sample_to_bbt(s, kRate));
        s = (s + 104729) % end;
    }
}
BENCHMARK(BM_SampleToBarsBeats)->Arg(1)->Arg(64)->Arg(4096);

void BM_FormatPosition(benchmark::State& state) {
    const auto format = static_cast<TimeFormat>(state.range(0));
    const TempoMap m = busy_map(64);
    Samples s = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(format_position(s, format, kRate, m, FrameRate::Fps29_97Drop, 0, 0));
        // Positions grow without wrapping, so later iterations lie past the last tempo change.
        s += 1'000'003;
    }
    state.SetLabel(std::string(time_format_display(format)));
}
BENCHMARK(BM_FormatPosition)->DenseRange(0, 4);

void BM_ParsePosition(benchmark::State& state) {
    const auto format = static_cast<TimeFormat>(state.range(0));
    const TempoMap m = busy_map(64);
    // Texts are made before the timed loop, 100 of them, so only parsing is measured.
    std::vector<std::string> texts;
    for (Samples s = 0; s < 100'000'000; s += 1'000'003)
        texts.push_back(format_position(s, format, kRate, m, FrameRate::Fps29_97Drop, 0, 0));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(parse_position(texts[i], format, kRate, m, FrameRate::Fps29_97Drop, 0, 0));
        i = (i + 1) % texts.size();
    }
    state.SetLabel(std::string(time_format_display(format)));
}
// Both ends count: formats 0 to 4 each get a row, labelled with the format's name.
BENCHMARK(BM_ParsePosition)->DenseRange(0, 4);

// One iteration times two calls, the second starting from the line the first found.
void BM_GridSnap(benchmark::State& state) {
    const TempoMap m = busy_map(64);
    const auto grid = GridValue::note(NoteValue::Eighth, true);
    Samples s = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            grid.next_line(grid.snap_back(s, kRate, m, FrameRate::Fps30), kRate, m, FrameRate::Fps30));
        s = (s + 104729) % 10'000'000;
    }
}
BENCHMARK(BM_GridSnap);

} // namespace
