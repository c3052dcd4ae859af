// Per-sample gains the renderer asks for: a clip's gain with envelope and
// fades, and automation lanes read at a position.

#include <velmora/model/automation.h>
#include <velmora/model/clip.h>

#include <benchmark/benchmark.h>

namespace {

using namespace velmora::model;

// The same clip with its fades serves all sizes; the argument changes only the number of envelope
// points, and 0 leaves the envelope empty.
Clip faded_clip(int envelope_points) {
    Clip c;
    c.length = 48000 * 60;
    c.content = AudioContent{1, 0};
    c.gain_db = -3.0f;
    // Spacing is a whole-number division, so points stay in rising order inside the clip: 16
    // points lie 180000 samples apart, 1024 lie 2812 apart with the last at 2876676 of 2880000.
    // With 0 points the body is not entered, so nothing is divided by zero.
    for (int i = 0; i < envelope_points; ++i)
        c.gain_env.push_back(
            GainPoint{Samples{i} * (c.length / envelope_points), static_cast<float>(-(i % 12))});
    c.fade_in = {48000, FadeShape::SCurve, 0.5f};
    c.fade_out = {96000, FadeShape::EqualPower, -0.25f};
    return c;
}

void BM_ClipGainAt(benchmark::State& state) {
    const Clip c = faded_clip(static_cast<int>(state.range(0)));
    Samples p = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(c.gain_at(p, c.fade_in, c.fade_out));
        // 997 shares no factor with the length, so the walk reaches each sample position before
        // any repeats.
        p = (p + 997) % c.length;
    }
}
BENCHMARK(BM_ClipGainAt)->Arg(0)->Arg(16)->Arg(1024);

void BM_LaneValueAt(benchmark::State& state) {
    AutomationLane lane{AutoParam::volume(), {}, true};
    const int n = static_cast<int>(state.range(0));
    for (int i = 0; i < n; ++i)
        lane.set_point(Samples{i} * 4800, static_cast<float>(-(i % 24)));
    // The wrap point lies one spacing past the last point, so reads also fall after it: with 2
    // points, at 0 and 4800, positions run up to 9599.
    const Samples end = Samples{n} * 4800;
    Samples p = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lane.value_at(p, 0.0f));
        p = (p + 1021) % end;
    }
}
BENCHMARK(BM_LaneValueAt)->Arg(2)->Arg(64)->Arg(4096);

void BM_LaneThin(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    AutomationLane drawn{AutoParam::pan(0), {}, true};
    // The values draw a triangle of 200 points: 0 up to 0.99, then 1.0 down to 0.01, in steps of
    // 0.01.
    for (int i = 0; i < n; ++i)
        drawn.set_point(Samples{i} * 480,
                        static_cast<float>((i % 200) < 100 ? (i % 100) : 100 - (i % 100)) / 100.0f);
    for (auto _ : state) {
        // Each pass thins a fresh copy, so it starts from the full set of points; the copying is
        // timed too.
        AutomationLane lane = drawn;
        benchmark::DoNotOptimize(lane.thin(0.01f));
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_LaneThin)->Arg(10000);

} // namespace
