// Loudness + true peak and 48 kHz -> 44.1 kHz conversion of ten-minute stereo
// buffers, each beside an independent library doing the same work
// (libebur128 in integrated + true-peak mode; libsoxr at medium quality, one
// thread).

#include <benchmark/benchmark.h>
#include <ebur128.h>
#include <soxr.h>

#include <cmath>
#include <numbers>
#include <random>
#include <span>
#include <vector>

#include "velmora/dsp/loudness.h"
#include "velmora/dsp/resample.h"

namespace {

constexpr unsigned kRate = 48000;
constexpr std::size_t kFrames = std::size_t{kRate} * 600; // ten minutes

// Two tones and noise under a slow swell (`steady`: held at the swell's
// top, so that no stretch lies far below the peak).
std::vector<std::vector<float>> make_programme(bool steady) {
    std::vector<std::vector<float>> out(2, std::vector<float>(kFrames));
    // The fixed seed gives the same audio in each run. The generator carries on from one channel
    // to the next, so their noise differs.
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (std::size_t c = 0; c < 2; ++c) {
        for (std::size_t i = 0; i < kFrames; ++i) {
            const double t = static_cast<double>(i) / kRate;
            // The swell takes ten seconds and moves between 0.1 and 0.9, about 19 dB.
            const double env = steady ? 0.9 : 0.5 + 0.4 * std::sin(2 * std::numbers::pi * 0.1 * t);
            // The low tone is 220 Hz in the first channel and 330 Hz in the second. The noise is
            // added outside the swell, so its level stays put while the tones fade.
            out[c][i] = static_cast<float>(env * (0.4 * std::sin(2 * std::numbers::pi * (220 + 110 * c) * t) +
                                                  0.2 * std::sin(2 * std::numbers::pi * 3150 * t)) +
                                           noise(rng));
        }
    }
    return out;
}

const std::vector<std::vector<float>>& programme() {
    // Built at the first call and then shared by the benchmarks, which fetch it before their timed
    // loops.
    static const std::vector<std::vector<float>> audio = make_programme(false);
    return audio;
}

const std::vector<std::vector<float>>& steady_programme() {
    // Kept apart from programme() so that its 230 MB of floats are made only when the steady case
    // runs.
    static const std::vector<std::vector<float>> audio = make_programme(true);
    return audio;
}

void BM_LoudnessMeter(benchmark::State& state) {
    const auto& audio = programme();
    for (auto _ : state) {
        // A meter gathers results over all it has heard, so each pass needs a new one; its
        // construction is timed.
        velmora::dsp::LoudnessMeter meter(kRate, 2);
        for (std::size_t p = 0; p < kFrames; p += 1024) {
            const std::size_t n = std::min<std::size_t>(1024, kFrames - p);
            const std::span<const float> views[2] = {{audio[0].data() + p, n}, {audio[1].data() + p, n}};
            meter.process(std::span<const std::span<const float>>(views), n);
        }
        // Reading the results inside the loop counts the closing calculation as well as the
        // filtering.
        benchmark::DoNotOptimize(meter.integrated());
        benchmark::DoNotOptimize(meter.true_peak());
    }
    // An item is a frame, both channels together, not a single sample.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
}
BENCHMARK(BM_LoudnessMeter)->Unit(benchmark::kMillisecond);

// The same programme measured as a bounce measures it: batches of sixteen
// render blocks, channel by channel (here one after the other on one thread;
// a bounce gives each channel a thread of its own).
void BM_LoudnessMeterByChannel(benchmark::State& state) {
    const auto& audio = programme();
    constexpr std::size_t kBatch = 16 * 1024;
    for (auto _ : state) {
        velmora::dsp::LoudnessMeter meter(kRate, 2);
        for (std::size_t p = 0; p < kFrames; p += kBatch) {
            // 28800000 frames make 1757 full batches and a last one of 13312.
            const std::size_t n = std::min<std::size_t>(kBatch, kFrames - p);
            // Each batch follows a fixed order: it is opened with its frame count, both channels
            // are measured over just that many frames, and it is closed before the next one opens.
            meter.begin_batch(n);
            for (std::size_t c = 0; c < 2; ++c)
                meter.measure_channel(c, {audio[c].data() + p, n});
            meter.end_batch();
        }
        benchmark::DoNotOptimize(meter.integrated());
        benchmark::DoNotOptimize(meter.true_peak());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
}
BENCHMARK(BM_LoudnessMeterByChannel)->Unit(benchmark::kMillisecond);

// As a bounce measures it now: the batches' channels in pairs, filtered side
// by side; the programme that swells (0) and the one held loud (1), where
// the true peak passes over no samples.
void BM_LoudnessMeterByPair(benchmark::State& state) {
    // Both functions return references to stored audio, so the choice copies nothing.
    const auto& audio = state.range(0) == 0 ? programme() : steady_programme();
    constexpr std::size_t kBatch = 16 * 1024;
    for (auto _ : state) {
        velmora::dsp::LoudnessMeter meter(kRate, 2);
        for (std::size_t p = 0; p < kFrames; p += kBatch) {
            const std::size_t n = std::min<std::size_t>(kBatch, kFrames - p);
            meter.begin_batch(n);
            // One call covers both channels, so the batch is complete after it and can be closed.
            meter.measure_pair(0, {audio[0].data() + p, n}, {audio[1].data() + p, n});
            meter.end_batch();
        }
        benchmark::DoNotOptimize(meter.integrated());
        benchmark::DoNotOptimize(meter.true_peak());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
    // The rate is inverted to give time per frame: a pass of 0.288 s over 28800000 frames comes to
    // 10 ns.
    state.counters["ns_per_frame"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kFrames),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LoudnessMeterByPair)->ArgName("steady")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Libebur128(benchmark::State& state) {
    const auto& audio = programme();
    // Interleaved before the timed loop, so that libebur128 is not charged for a layout the
    // programme does not have.
    std::vector<float> interleaved(kFrames * 2);
    for (std::size_t i = 0; i < kFrames; ++i) {
        interleaved[2 * i] = audio[0][i];
        interleaved[2 * i + 1] = audio[1][i];
    }
    for (auto _ : state) {
        // As with our meter, a new state for each pass, with its creation and destruction timed.
        ebur128_state* st = ebur128_init(2, kRate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
        for (std::size_t p = 0; p < kFrames; p += 1024) {
            ebur128_add_frames_float(st, interleaved.data() + 2 * p,
                                     std::min<std::size_t>(1024, kFrames - p));
        }
        double lufs = 0, tp0 = 0, tp1 = 0;
        ebur128_loudness_global(st, &lufs);
        ebur128_true_peak(st, 0, &tp0);
        ebur128_true_peak(st, 1, &tp1);
        // Summing the three results makes the compiler keep the work behind all of them.
        benchmark::DoNotOptimize(lufs + tp0 + tp1);
        ebur128_destroy(&st);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
    state.counters["ns_per_frame"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kFrames),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Libebur128)->Unit(benchmark::kMillisecond);

void BM_Resample48kTo44k1(benchmark::State& state) {
    const auto& audio = programme();
    for (auto _ : state) {
        // The output is allocated and freed in each pass, within the time.
        auto out = velmora::dsp::offline::resample(audio, 48000, 44100);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
}
BENCHMARK(BM_Resample48kTo44k1)->Unit(benchmark::kMillisecond);

void BM_SoxrMediumQuality48kTo44k1(benchmark::State& state) {
    const auto& audio = programme();
    // Multiplying first keeps the division exact: 28800000 * 441 / 480 = 26460000. The product
    // exceeds 32 bits, so this needs a 64-bit size_t.
    const std::size_t out_frames = kFrames * 441 / 480;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_MQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    constexpr std::size_t kChunk = 65536;
    for (auto _ : state) {
        // Allocated inside the loop because our resampler also returns new buffers on each call.
        std::vector<std::vector<float>> out(2, std::vector<float>(out_frames));
        soxr_error_t e = nullptr;
        soxr_t rs = soxr_create(48000, 44100, 2, &e, &io, &quality, &runtime);
        std::size_t written = 0, consumed = 0;
        while (!e) {
            // Once the input is used up, calls without input flush the converter.
            const std::size_t n = std::min(kChunk, kFrames - consumed);
            const float* in[2] = {audio[0].data() + consumed, audio[1].data() + consumed};
            float* dst[2] = {out[0].data() + written, out[1].data() + written};
            std::size_t used = 0, done = 0;
            e = soxr_process(rs, n ? in : nullptr, n, &used, dst, out_frames - written, &done);
            consumed += used;
            written += done;
            // No input left and nothing produced means the converter is empty; without this exit
            // the loop would run on, as `e` stays null on success.
            if (n == 0 && done == 0)
                break;
        }
        soxr_delete(rs);
        // A soxr error is a plain C string, null on success, so it can serve directly as the
        // message.
        if (e)
            state.SkipWithError(e);
        benchmark::DoNotOptimize(written);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames));
}
BENCHMARK(BM_SoxrMediumQuality48kTo44k1)->Unit(benchmark::kMillisecond);

} // namespace
