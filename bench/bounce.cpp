// Bouncing a session of eight stereo tracks (each a 20-second source looped
// as clips, through an EQ and a compressor) to 24-bit WAV and to FLAC, as a
// multiple of real time, beside sox writing the same length of audio to the
// same formats. Counters: x_realtime (seconds of audio per second of wall
// time) and peak_rss_growth_mb, the rise of the process's peak resident
// memory over the bounce, which must stay flat as the bounce gets longer.

#include <benchmark/benchmark.h>

#include <velmora/engine/render_io.h>
#include <velmora/model/session.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace velmora;

constexpr std::uint32_t kRate = 48000;
// Widened to model::Samples before the multiplication: 48000 * 20 = 960000 frames to a source.
constexpr model::Samples kSourceFrames = model::Samples{kRate} * 20;

// The folder is made on the first call, and later calls return the same path. Its name is fixed,
// so a later run writes over the files of an earlier one.
const std::filesystem::path& work_dir() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / "velmora-bench-bounce";
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

// Builds the session wholly in memory; `length` is in frames. Each track has its own source, and
// one id ties together the source's record, its samples in s.audio and the clips that play it.
engine::SessionRef session_of(model::Samples length) {
    model::Session s = model::Session::named("Bench", kRate);
    const model::ChannelFormat stereo(model::ChannelFormat::Kind::Stereo);
    for (int t = 0; t < 8; ++t) {
        auto audio = std::make_shared<model::SourceAudio>();
        audio->sample_rate = kRate;
        std::vector<std::vector<float>> channels(2, std::vector<float>(static_cast<std::size_t>(kSourceFrames)));
        // Track t carries 110 * (t + 1) Hz on the left and 1 Hz more on the right: 110 and 111 for
        // the first, 880 and 881 for the last. Whole hertz over 20 seconds give whole cycles, so
        // the loop joins without a step.
        for (std::size_t c = 0; c < 2; ++c)
            for (model::Samples i = 0; i < kSourceFrames; ++i)
                channels[c][static_cast<std::size_t>(i)] =
                    0.1f * static_cast<float>(std::sin(2 * M_PI * (110.0 * (t + 1) + c) * static_cast<double>(i) / kRate));
        audio->channels = std::move(channels);
        const model::Id src = *s.allocate_id();
        model::Source record;
        record.id = src;
        record.name = "s";
        record.channels = 2;
        record.frames = static_cast<std::uint64_t>(kSourceFrames);
        record.sample_rate = kRate;
        s.sources.push_back(record);
        s.audio[src] = audio;
        std::string name = "T";
        name += std::to_string(t);
        const model::Id track = *s.add_track(model::TrackKind::Audio, stereo, name);
        auto* tr = s.find_track(track);
        tr->mixer.inserts[0] = model::Insert::create("eq_7band");
        tr->mixer.inserts[1] = model::Insert::create("compressor");
        // The last clip is cut at `length`: 30 seconds (1440000 frames) give one clip of 960000
        // frames and one of 480000. The clips share one source, so a longer session adds clips but
        // no source audio.
        for (model::Samples at = 0; at < length; at += kSourceFrames) {
            model::Clip c;
            c.id = *s.allocate_id();
            c.start = at;
            c.length = std::min(kSourceFrames, length - at);
            c.content = model::AudioContent{src, 0};
            tr->active()->clips.push_back(c);
        }
    }
    return engine::share_session(std::move(s));
}

// The peak in kB from the kernel's VmHWM line, or 0 when there is no such line. atol skips the
// blanks after the six characters of the label and stops at the unit.
long peak_rss_kb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// Writing 5 sets the peak back to the memory resident now. The temporary stream closes at the end
// of the statement, so the write is done before the peak is next read.
void reset_peak_rss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_Bounce(benchmark::State& state) {
    const auto seconds = state.range(0);
    const bool flac = state.range(1) != 0;
    // Made before the loop, so that synthesising the sources counts neither in the time nor in the
    // memory growth.
    const auto session = session_of(model::Samples{kRate} * seconds);
    const auto target = work_dir() / (flac ? "mix.flac" : "mix.wav");
    double wall = 0;
    long growth = 0;
    for (auto _ : state) {
        reset_peak_rss();
        // Read after the reset, so this is the level the bounce starts from, with the session's
        // audio already in it.
        const long before = peak_rss_kb();
        const auto t0 = std::chrono::steady_clock::now();
        engine::io::BounceRequest r;
        r.target = target;
        r.end = model::Samples{kRate} * seconds;
        r.spec.format = flac ? audio_io::WriteFormat::Flac : audio_io::WriteFormat::Wav;
        r.spec.encoding = audio_io::PcmEncoding::Int24;
        auto b = engine::io::render_range_to_file(session, r);
        // Both the preparation and the bounce itself fall inside the timed span.
        if (!b.ok() || !engine::io::bounce(std::move(*b)).ok())
            std::abort();
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // The worst iteration counts, not the mean.
        growth = std::max(growth, peak_rss_kb() - before);
    }
    // `wall` sums all iterations, so the audio length is multiplied by their number: two bounces
    // of 30 seconds in 1.5 seconds of wall time give 40.
    state.counters["x_realtime"] = static_cast<double>(seconds) * static_cast<double>(state.iterations()) / wall;
    state.counters["peak_rss_growth_mb"] = static_cast<double>(growth) / 1024.0;
}
// Pairs of seconds and format (1 is FLAC). The two lengths show whether peak memory grows with the
// bounce.
BENCHMARK(BM_Bounce)->Args({30, 0})->Args({120, 0})->Args({30, 1})->Args({120, 1})->Unit(benchmark::kMillisecond)->Iterations(2);

// The peer: sox synthesising and writing the same length of stereo audio.
void BM_SoxWrite(benchmark::State& state) {
    const auto seconds = state.range(0);
    const bool flac = state.range(1) != 0;
    const auto target = work_dir() / (flac ? "sox.flac" : "sox.wav");
    const std::string cmd = "sox -n -r 48000 -c 2 -b 24 '" + target.string() + "' synth " + std::to_string(seconds) +
                            " sine 110 sine 220 gain -6";
    double wall = 0;
    for (auto _ : state) {
        // The time takes in the start of the shell and of sox, since std::system returns only when
        // the command has ended.
        const auto t0 = std::chrono::steady_clock::now();
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("sox failed");
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["x_realtime"] = static_cast<double>(seconds) * static_cast<double>(state.iterations()) / wall;
}
BENCHMARK(BM_SoxWrite)->Args({30, 0})->Args({120, 0})->Args({30, 1})->Args({120, 1})->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace
