// Speed of the edits that listen to a track's audio, as multiples of real time
// (the "x_realtime" counter: seconds of audio handled per second of wall-clock
// time): the strip-silence scan and onset detection over one hour of a stereo
// track (sixty one-minute clips of one source, back to back), and pitch tracking
// one minute into MIDI. Beside them, the sox and aubio command-line tools on the
// same minute of audio written to a WAV file; their figures include starting the
// process and reading the file.

#include <benchmark/benchmark.h>

#include <velmora/engine/analysis_edits.h>
#include <velmora/engine/engine.h>
#include <velmora/model/session.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace velmora;

constexpr std::uint32_t kRate = 48000;
// Positions and lengths below are counted in frames at kRate, so a minute is 48000 * 60 = 2880000
// of them.
constexpr std::int64_t kMinute = std::int64_t{kRate} * 60;
constexpr std::int64_t kClips = 60;

// Phrases of a plucked melody over percussive hits with pauses between them,
// the right channel a little quieter.
std::vector<float> channel(float level) {
    std::vector<float> x(static_cast<std::size_t>(kMinute), 0.0f);
    // The fixed seed makes the noise the same in both calls, so the two channels differ only by
    // `level` and the signal repeats from run to run.
    std::uint32_t rng = 3;
    const int melody[] = {60, 62, 64, 67, 69, 67, 64, 62};
    const std::int64_t note = kRate / 4;
    for (std::int64_t s = 0, k = 0; s + note <= kMinute; s += note, ++k) {
        if ((k / 16) % 2 == 1)
            continue; // four seconds of silence after every four of sound
        // Equal temperament around note 69 at 440 Hz: note 60 gives 440 * 2^(-9/12), about 261.6
        // Hz. Dividing by 12.0 keeps the fraction that an integer division would drop.
        const double hz = 440.0 * std::exp2((melody[k % 8] - 69) / 12.0);
        for (std::int64_t i = 0; i < note; ++i) {
            const double t = static_cast<double>(i) / kRate;
            double v = 0.4 * std::exp(-t * 3) * std::sin(2 * M_PI * hz * t);
            // A hit falls on even notes, so one comes every half second while there is sound. By
            // the cut at 0.1 s its envelope has fallen to e^-5, under 1% of its start, so stopping
            // there makes no audible step.
            if (k % 2 == 0 && t < 0.1) {
                rng = rng * 1664525u + 1013904223u;
                // The top 24 bits of the generator, divided by 2^23 and shifted down by one, give
                // noise in [-1, 1). Tone and hit together stay within 0.4 + 0.3 = 0.7, so the
                // later clamp to 16 bits has nothing to cut.
                v += 0.3 * std::exp(-t / 0.02) * (static_cast<double>(rng >> 8) / 8388608.0 - 1.0);
            }
            x[static_cast<std::size_t>(s + i)] = static_cast<float>(v * level);
        }
    }
    return x;
}

// A session with one stereo track whose `clips` clips all point at the same one-minute source, so
// an hour of timeline needs only a minute of samples. `audio` keeps its own copy of the channels
// for writing the WAV file.
struct Fixture {
    model::Session session;
    model::Id track = 0;
    std::vector<std::vector<float>> audio;

    explicit Fixture(std::int64_t clips) {
        session = model::Session::named("Bench", kRate);
        track = *session.add_track(model::TrackKind::Audio,
                                   model::ChannelFormat(model::ChannelFormat::Kind::Stereo), "Music");
        audio = {channel(1.0f), channel(0.7f)};
        auto shared = std::make_shared<model::SourceAudio>();
        // Source and session share one rate, which lets kMinute serve both as the source's frame
        // count and as a clip's length.
        shared->sample_rate = kRate;
        shared->channels = audio;
        const model::Id source = *session.allocate_id();
        model::Source src;
        src.id = source;
        src.name = "music";
        src.channels = 2;
        src.frames = static_cast<std::uint64_t>(kMinute);
        src.sample_rate = kRate;
        src.unsaved = true;
        session.sources.push_back(src);
        session.audio[source] = std::move(shared);
        auto& clips_out = session.find_track(track)->playlists.at(0).clips;
        for (std::int64_t i = 0; i < clips; ++i) {
            model::Clip c;
            c.id = *session.allocate_id();
            c.name = "music";
            // Clips touch without gap or overlap: clip 2 starts at frame 5760000, where clip 1
            // ends.
            c.start = i * kMinute;
            c.length = kMinute;
            c.content = model::AudioContent{source, 0};
            clips_out.push_back(c);
        }
    }
};

// Writes the fixture's minute as 16-bit stereo and returns its path. The stream closes on return,
// so the file is complete before a tool opens it.
std::string wav_of_minute() {
    const auto dir = std::filesystem::temp_directory_path() / "velmora-bench-analysis-edits";
    std::filesystem::create_directories(dir);
    const auto path = dir / "minute.wav";
    // A file left by an earlier run is reused as it is; after a change to channel() or to the
    // format it must be deleted for the tools to get the new signal.
    if (std::filesystem::exists(path))
        return path.string();
    const Fixture f(1);
    std::ofstream out(path, std::ios::binary);
    // Values go out in the machine's own byte order, which matches WAV's on little-endian hosts.
    auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto frames = static_cast<std::uint32_t>(kMinute);
    const std::uint32_t bytes = frames * 2 * 2;
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
    // for the data header make 36, plus the samples.
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(2);
    u32(kRate);
    u32(kRate * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    for (std::uint32_t i = 0; i < frames; ++i)
        for (const auto& ch : f.audio)
            u16(static_cast<std::uint16_t>(
                static_cast<std::int16_t>(std::lround(std::clamp(ch[i], -1.0f, 1.0f) * 32767.0f))));
    return path.string();
}

// kIsRate divides the total by elapsed time, which is wall-clock time because the benchmarks ask
// for UseRealTime: one pass over 3600 s of audio in 2 s reports 1800.
void report(benchmark::State& state, double seconds) {
    state.counters["x_realtime"] =
        benchmark::Counter(seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_StripSilenceScan_OneHourStereo(benchmark::State& state) {
    const Fixture f(kClips);
    engine::analysis::StripSettings settings;
    // At 48 kHz these are 2400 frames or 50 ms, then 5 ms and 20 ms.
    settings.min_length = kRate / 20;
    settings.pad_before = 240;
    settings.pad_after = 960;
    for (auto _ : state) {
        auto kept = engine::analysis::strip_silence_scan(f.session, f.track, 0, kClips * kMinute, settings);
        benchmark::DoNotOptimize(kept);
    }
    report(state, static_cast<double>(kClips) * 60.0);
}
BENCHMARK(BM_StripSilenceScan_OneHourStereo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Detection in one-minute windows, the way searches look at a track piece by piece.
void BM_DetectTransients_OneHourStereo(benchmark::State& state) {
    const Fixture f(kClips);
    for (auto _ : state)
        for (std::int64_t i = 0; i < kClips; ++i) {
            // The windows line up with the clips and together cover the hour once, so the report
            // still counts 3600 s.
            auto onsets =
                engine::analysis::detect_transients(f.session, f.track, i * kMinute, (i + 1) * kMinute, 0.5f);
            benchmark::DoNotOptimize(onsets);
        }
    report(state, static_cast<double>(kClips) * 60.0);
}
BENCHMARK(BM_DetectTransients_OneHourStereo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_CopyAudioAsMidi_OneMinuteStereo(benchmark::State& state) {
    const Fixture f(1);
    for (auto _ : state) {
        auto made =
            engine::analysis::audio_as_midi(f.session, "edit.copy_audio_as_midi", f.track, 0, kMinute);
        benchmark::DoNotOptimize(made);
    }
    report(state, 60.0);
}
BENCHMARK(BM_CopyAudioAsMidi_OneMinuteStereo)->Unit(benchmark::kMillisecond)->UseRealTime();

// Times a whole shell command per iteration. The program name must be the first word of `command`,
// since the check for an installed tool takes the text up to the first space.
void run_tool(benchmark::State& state, const std::string& command) {
    const std::string tool = command.substr(0, command.find(' '));
    if (std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) != 0) {
        state.SkipWithError((tool + " is not installed").c_str());
        return;
    }
    const std::string line = command + " >/dev/null 2>&1";
    for (auto _ : state)
        if (std::system(line.c_str()) != 0) {
            // SkipWithError does not leave the loop by itself, so the break is needed.
            state.SkipWithError(("failed: " + command).c_str());
            break;
        }
    report(state, 60.0);
}

void BM_SoxCli_Silence_OneMinute(benchmark::State& state) {
    // The WAV file is made while the argument is built, before timing starts. With -n sox writes
    // no output file, and the 0.05 s durations equal the scan's 50 ms min_length.
    run_tool(state, "sox '" + wav_of_minute() + "' -n silence 1 0.05 -48d -1 0.05 -48d");
}
// The work happens in a child process, whose CPU time the default clock would miss, so real time
// is needed here.
BENCHMARK(BM_SoxCli_Silence_OneMinute)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AubioCli_Onsets_OneMinute(benchmark::State& state) {
    run_tool(state, "aubioonset -i '" + wav_of_minute() + "'");
}
BENCHMARK(BM_AubioCli_Onsets_OneMinute)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AubioCli_Notes_OneMinute(benchmark::State& state) {
    run_tool(state, "aubionotes -i '" + wav_of_minute() + "'");
}
BENCHMARK(BM_AubioCli_Notes_OneMinute)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
