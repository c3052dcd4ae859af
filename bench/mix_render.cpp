// Mixing 16 mono 5-minute tracks (-6 dB each, alternately hard left and hard
// right, no plug-ins) to a 24-bit stereo WAV without dither: our renderer and
// stream writer with one worker and with every core, beside ecasound mixing
// the same files in its sum mode, pinned to one core and free. The outputs
// are null-tested: counter `max_diff_lsb` is the largest difference between
// ours and ecasound's file in 24-bit steps. BM_OurRenderFaders renders the
// same tracks with a busy volume lane each.
//
// Whole processes (BM_Process*): `velmora-cli` opening a session of 16
// five-minute or 64 75-second tracks and bouncing it, beside ecasound mixing
// the same files, both pinned by taskset to the same one core and to the same
// four cores (VELMORA_BENCH_CPUS, default 0-3; the one core is its first).
// Counters: `cpu_s`, the processor time of the process per run, and
// `max_diff_lsb` between the two outputs. BM_ProcessOursSpeedup takes our
// one-core and four-core runs in turn, so that the machine's slow and fast
// spells fall on both: `speedup` is the median of the pairs' ratios. Every
// timed run writes a new file: the output of the run before is removed and
// the removal synced first, untimed, so that no run pays for freeing the last
// one's (a rename or a truncation over a file of 86 MB costs some 40 ms on a
// disk mounted with discard, and a removal not yet on disk lengthens the next
// run's fsync as much).
// VELMORA_CLI names the program (default: the one built beside this
// benchmark).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "median.h"
#include "velmora/audio_io/decode.h"
#include "velmora/audio_io/stream.h"
#include "velmora/audio_io/write.h"
#include "velmora/mix/render.h"
#include "velmora/mix/workers.h"
#include "velmora/model/session.h"

namespace {

using namespace velmora;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kTracks = 16;
constexpr std::size_t kFrames = std::size_t{kRate} * 300;

// The output written in place, as the peer tools write theirs, so that the
// figures compare the encoders and not a flush to disk.
audio_io::AudioSink open_sink(const std::filesystem::path& out) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        std::abort();
    return audio_io::AudioSink::adopt_fd(fd);
}

const std::filesystem::path& work_dir() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / "velmora-bench-mix-render";
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

std::filesystem::path track_file(std::size_t k) {
    return work_dir() / ("track" + std::to_string(k) + ".wav");
}

std::filesystem::path raw_file(std::size_t k) {
    return work_dir() / ("track" + std::to_string(k) + ".raw");
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
    std::vector<std::uint8_t> bytes(std::filesystem::file_size(p));
    std::ifstream f(p, std::ios::binary);
    f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Mono track k: a tone `pitch` fifths of an octave above 55 Hz swelling at
// 0.05 + 0.01 * `swell` Hz, with a little noise, written as a 24-bit WAV file
// and, for ecasound (which reads only plain PCM WAV headers), as the same
// samples raw.
bool write_track(std::size_t k, std::size_t pitch, std::size_t swell, std::size_t frames,
                 const std::filesystem::path& wav, const std::filesystem::path& raw) {
    std::vector<std::vector<float>> a(1, std::vector<float>(frames));
    std::uint32_t rng = static_cast<std::uint32_t>(k) + 1;
    const double f = 55.0 * std::pow(2.0, static_cast<double>(pitch) / 5.0);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        rng = rng * 1664525u + 1013904223u;
        const double rise = 0.5 + 0.5 * std::sin(2 * M_PI * (0.05 + 0.01 * static_cast<double>(swell)) * t);
        a[0][i] = static_cast<float>(0.4 * rise * std::sin(2 * M_PI * f * t) +
                                     (static_cast<double>(rng) / 4294967296.0 - 0.5) * 0.01);
    }
    audio_io::WriteSpec spec;
    spec.encoding = audio_io::PcmEncoding::Int24;
    auto bytes = audio_io::write(a, kRate, spec);
    if (!bytes.ok())
        return false;
    std::ofstream(wav, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    const std::string_view image(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    const std::size_t data = image.find("data");
    if (data == std::string_view::npos)
        return false;
    std::ofstream(raw, std::ios::binary)
        .write(image.data() + data + 8, static_cast<std::streamsize>(image.size() - data - 8));
    return true;
}

// Sixteen different musical-ish mono signals, written once.
void make_inputs() {
    if (std::filesystem::exists(raw_file(kTracks - 1)))
        return;
    for (std::size_t k = 0; k < kTracks; ++k)
        if (!write_track(k, k, k, kFrames, track_file(k), raw_file(k)))
            std::abort();
}

// The session: the decoded files on 16 mono tracks, -6 dB, even tracks hard
// left and odd tracks hard right.
model::Session make_session() {
    make_inputs();
    model::Session s = model::Session::named("bench", kRate);
    for (std::size_t k = 0; k < kTracks; ++k) {
        auto decoded = audio_io::decode(read_file(track_file(k)));
        if (!decoded.ok())
            std::abort();
        const model::Id src = *s.allocate_id();
        auto audio = std::make_shared<model::SourceAudio>();
        audio->channels = std::move(decoded->channels);
        audio->sample_rate = kRate;
        s.audio[src] = std::move(audio);
        const model::Id t = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Kind::Mono);
        model::Track& track = *s.find_track(t);
        track.mixer.volume_db = -6.0f;
        track.mixer.pan = {k % 2 == 0 ? -1.0f : 1.0f};
        model::Clip clip;
        clip.id = *s.allocate_id();
        clip.start = 0;
        clip.length = static_cast<model::Samples>(kFrames);
        clip.content = model::AudioContent{src, 0};
        track.active()->clips.push_back(clip);
    }
    return s;
}

const model::Session& session() {
    static const model::Session s = make_session();
    return s;
}

// The same tracks with a seven-band EQ on each: enough work per track for
// the worker pool to show.
const model::Session& eq_session() {
    static const model::Session s = [] {
        model::Session copy = session();
        for (model::Track& t : copy.tracks)
            t.mixer.inserts[0] = model::Insert::create("eq_7band");
        return copy;
    }();
    return s;
}

void render_to(const model::Session& s, const std::filesystem::path& out) {
    mix::Renderer r(s,
                    mix::RenderRequest{mix::RenderSource::Main, 0, 0, static_cast<model::Samples>(kFrames)});
    auto sink = open_sink(out);
    auto w = audio_io::start_wav_stream(std::move(sink), 2, kRate, audio_io::PcmEncoding::Int24, false);
    std::vector<audio_io::ChannelView> views(2);
    while (auto block = r.next_block(s)) {
        for (std::size_t c = 0; c < 2; ++c)
            views[c] = audio_io::ChannelView(block->channels[c]).subspan(0, block->frames);
        if (!w->write(views, block->frames).ok())
            std::abort();
    }
    auto done = std::move(*w).finish();
    if (!done.ok() || !done->close().ok())
        std::abort();
}

// ecasound: one chain per file, gain -6 dB, odd files moved to the right
// channel, summed (not averaged) into one 24-bit stereo file.
std::string ecasound_command(const std::filesystem::path& out, bool one_core) {
    std::string cmd = one_core ? "taskset -c 0 ecasound -q -z:mixmode,sum" : "ecasound -q -z:mixmode,sum";
    const double percent = 100.0 * std::pow(10.0, -6.0 / 20.0);
    for (std::size_t k = 0; k < kTracks; ++k) {
        cmd += " -a:" + std::to_string(k + 1) + " -f:s24_le,1," + std::to_string(kRate) +
               " -i:" + raw_file(k).string();
        if (k % 2 == 1)
            cmd += " -chmove:1,2";
        cmd += " -ea:" + std::to_string(percent);
    }
    cmd += " -a:all -f:s24_le,2," + std::to_string(kRate) + " -o:" + out.string() + " >/dev/null 2>&1";
    return cmd;
}

// Largest difference between two 24-bit files, in 24-bit steps.
double max_diff_lsb(const std::filesystem::path& a, const std::filesystem::path& b) {
    auto x = audio_io::decode(read_file(a));
    auto y = audio_io::decode(read_file(b));
    if (!x.ok() || !y.ok() || x->channels.size() != y->channels.size())
        return -1.0;
    double worst = 0.0;
    for (std::size_t c = 0; c < x->channels.size(); ++c) {
        const auto& p = x->channels[c];
        const auto& q = y->channels[c];
        if (p.size() != q.size())
            return -1.0;
        for (std::size_t i = 0; i < p.size(); ++i)
            worst =
                std::max(worst, std::fabs(static_cast<double>(p[i]) - static_cast<double>(q[i])) * 8388608.0);
    }
    return worst;
}

void report(benchmark::State& state, const std::filesystem::path& out) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames * kTracks));
    const auto peer = work_dir() / "ecasound.wav";
    if (std::filesystem::exists(peer) && std::filesystem::exists(out) && out != peer)
        state.counters["max_diff_lsb"] = max_diff_lsb(out, peer);
}

void BM_OurRender(benchmark::State& state) {
    const bool one_worker = state.range(0) == 1;
    const model::Session& s = session();
    const auto out = work_dir() / (one_worker ? "ours1.wav" : "ours.wav");
    for (auto _ : state) {
        mix::WorkerLimit limit(one_worker ? 1 : 0);
        render_to(s, out);
    }
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(kFrames) / kRate * state.iterations(), benchmark::Counter::kIsRate);
    report(state, out);
}

// The render alone, into memory: what the mix engine costs without the file.
void BM_OurRenderOnly(benchmark::State& state) {
    const model::Session& s = state.range(1) == 1 ? eq_session() : session();
    for (auto _ : state) {
        mix::WorkerLimit limit(state.range(0) == 1 ? 1 : 0);
        mix::Renderer r(
            s, mix::RenderRequest{mix::RenderSource::Main, 0, 0, static_cast<model::Samples>(kFrames)});
        double sum = 0.0;
        while (auto block = r.next_block(s))
            sum += block->channels[0][0];
        benchmark::DoNotOptimize(sum);
    }
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(kFrames) / kRate * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Ecasound(benchmark::State& state) {
    make_inputs();
    const bool one_core = state.range(0) == 1;
    const auto out = work_dir() / "ecasound.wav";
    const std::string cmd = ecasound_command(out, one_core);
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("ecasound failed (is it installed? scripts/setup.sh test)");
            return;
        }
    }
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(kFrames) / kRate * state.iterations(), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames * kTracks));
}

// ecasound first, so that our runs can be null-tested against its file.
BENCHMARK(BM_Ecasound)->ArgName("one_core")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OurRender)->ArgName("one_worker")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OurRenderOnly)
    ->ArgNames({"one_worker", "eq"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- busy fader lanes ------------------------------------------------------------

// The same tracks with a volume lane each that swings between -6 and -26 dB
// every 0.1 s (3000 points a track; each swing is too steep for one straight
// line of gain over a block), rendered to the 24-bit file. ecasound's envelope
// controller slows with its point count (30 s of one chain with 300 points
// takes it 2 s), so the peer row is BM_Ecasound mixing the same files flat.
constexpr std::size_t kFaderStep = kRate / 10;

float fader_point_db(std::size_t track, std::size_t point) {
    return (track + point) % 2 == 0 ? -6.0f : -26.0f;
}

const model::Session& fader_session() {
    static const model::Session s = [] {
        model::Session copy = session();
        for (std::size_t k = 0; k < copy.tracks.size(); ++k) {
            model::AutomationLane& lane = copy.tracks[k].lane_mut(model::AutoParam::volume());
            for (std::size_t i = 0; i * kFaderStep <= kFrames; ++i)
                lane.set_point(static_cast<model::Samples>(i * kFaderStep), fader_point_db(k, i));
        }
        return copy;
    }();
    return s;
}

void BM_OurRenderFaders(benchmark::State& state) {
    const bool one_worker = state.range(0) == 1;
    const model::Session& s = fader_session();
    const auto out = work_dir() / (one_worker ? "faders1.wav" : "faders.wav");
    for (auto _ : state) {
        mix::WorkerLimit limit(one_worker ? 1 : 0);
        render_to(s, out);
    }
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(kFrames) / kRate * state.iterations(), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFrames * kTracks));
}

BENCHMARK(BM_OurRenderFaders)
    ->ArgName("one_worker")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- whole processes -----------------------------------------------------------

std::string cpus() {
    const char* v = std::getenv("VELMORA_BENCH_CPUS");
    return v != nullptr && *v != '\0' ? v : "0-3";
}

// The first processor of the set, for the one-core runs.
std::string first_cpu() {
    const std::string all = cpus();
    return all.substr(0, all.find_first_of(",-"));
}

std::filesystem::path cli_path() {
    if (const char* v = std::getenv("VELMORA_CLI"); v != nullptr && *v != '\0')
        return v;
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "apps" /
           "velmora-cli" / "velmora-cli";
}

// A set of input files: `tracks` mono tracks of `seconds`, as WAV for us and raw for ecasound.
struct InputSet {
    std::size_t tracks;
    std::size_t seconds;
    std::filesystem::path dir() const {
        return work_dir() / ("set" + std::to_string(tracks) + "x" + std::to_string(seconds));
    }
    std::filesystem::path wav(std::size_t k) const { return dir() / ("t" + std::to_string(k) + ".wav"); }
    std::filesystem::path raw(std::size_t k) const { return dir() / ("t" + std::to_string(k) + ".raw"); }
    std::filesystem::path session() const { return dir() / "s" / "s.vmra"; }
};

int run_shell(const std::string& cmd) {
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The files, and a session of them made by the program itself: -6 dB each,
// even tracks hard left and odd ones hard right.
bool make_set(const InputSet& set) {
    if (std::filesystem::exists(set.session()))
        return true;
    std::filesystem::create_directories(set.dir());
    const std::size_t frames = std::size_t{kRate} * set.seconds;
    std::string cmd = "'" + cli_path().string() + "' run";
    std::string paths;
    for (std::size_t k = 0; k < set.tracks; ++k) {
        if (!write_track(k, k % 40, k % 16, frames, set.wav(k), set.raw(k)))
            return false;
        paths += (k == 0 ? "\"" : ",\"") + set.wav(k).string() + "\"";
    }
    cmd += " --cmd 'file.import_audio={\"paths\":[" + paths + "]}'";
    for (std::size_t k = 0; k < set.tracks; ++k) {
        const std::string name = "t" + std::to_string(k);
        cmd += " --cmd 'mix.volume={\"track\":\"" + name + "\",\"db\":-6}'";
        cmd += " --cmd 'mix.pan={\"track\":\"" + name + "\",\"pan\":" + (k % 2 == 0 ? "-1" : "1") + "}'";
    }
    std::filesystem::create_directories(set.session().parent_path());
    cmd += " --save '" + set.session().string() + "' >/dev/null";
    return run_shell(cmd) == 0;
}

std::string ecasound_process(const InputSet& set, const std::filesystem::path& out) {
    std::string cmd = "ecasound -q -z:mixmode,sum";
    const double percent = 100.0 * std::pow(10.0, -6.0 / 20.0);
    for (std::size_t k = 0; k < set.tracks; ++k) {
        cmd += " -a:" + std::to_string(k + 1) + " -f:s24_le,1," + std::to_string(kRate) +
               " -i:" + set.raw(k).string();
        if (k % 2 == 1)
            cmd += " -chmove:1,2";
        cmd += " -ea:" + std::to_string(percent);
    }
    return cmd + " -a:all -f:s24_le,2," + std::to_string(kRate) + " -o:" + out.string() + " >/dev/null 2>&1";
}

std::string our_process(const InputSet& set, const std::filesystem::path& out) {
    return "'" + cli_path().string() + "' run --in '" + set.session().string() +
           "' --cmd 'file.bounce_mix={\"path\":\"" + out.string() + "\",\"dither\":false}' >/dev/null 2>&1";
}

// Removes the output of the run before and puts the removal on disk, so that
// the next run neither frees the old file nor commits its removal.
void start_afresh(const std::filesystem::path& out) {
    std::filesystem::remove(out);
    ::sync();
}

double children_cpu_seconds() {
    rusage r{};
    getrusage(RUSAGE_CHILDREN, &r);
    auto s = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return s(r.ru_utime) + s(r.ru_stime);
}

// Args: tracks (16 or 64), cores (1 or 4).
void process_bench(benchmark::State& state, bool ours) {
    const InputSet set{static_cast<std::size_t>(state.range(0)), state.range(0) == 16 ? 300u : 75u};
    if (!make_set(set)) {
        state.SkipWithError("could not make the inputs (is velmora-cli built?)");
        return;
    }
    const bool one = state.range(1) == 1;
    const std::string pin = "taskset -c " + (one ? first_cpu() : cpus()) + " ";
    const auto out = set.dir() / (std::string(ours ? "ours" : "ecasound") + (one ? "1" : "4") + ".wav");
    const std::string cmd = pin + (ours ? our_process(set, out) : ecasound_process(set, out));
    const double cpu_before = children_cpu_seconds();
    for (auto _ : state) {
        state.PauseTiming();
        start_afresh(out);
        state.ResumeTiming();
        if (run_shell(cmd) != 0) {
            state.SkipWithError(ours ? "velmora-cli failed" : "ecasound failed (is it installed?)");
            return;
        }
    }
    state.counters["cpu_s"] = (children_cpu_seconds() - cpu_before) / static_cast<double>(state.iterations());
    state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(set.seconds) * state.iterations(),
                                                      benchmark::Counter::kIsRate);
    const auto peer = set.dir() / (std::string("ecasound") + (one ? "1" : "4") + ".wav");
    if (ours && std::filesystem::exists(peer))
        state.counters["max_diff_lsb"] = max_diff_lsb(out, peer);
}

void BM_ProcessEcasound(benchmark::State& state) {
    process_bench(state, false);
}
void BM_ProcessOurs(benchmark::State& state) {
    process_bench(state, true);
}

BENCHMARK(BM_ProcessEcasound)
    ->ArgNames({"tracks", "cores"})
    ->ArgsProduct({{16, 64}, {1, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_ProcessOurs)
    ->ArgNames({"tracks", "cores"})
    ->ArgsProduct({{16, 64}, {1, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// Our whole process on one core and on the four, taken in turn, so that a
// slower or faster spell of the machine falls on both sides of each pair:
// counters `one_core_s` and `cores_s` (medians of the runs) and `speedup`
// (the median of the pairs' ratios). The iteration time is the four-core run.
void BM_ProcessOursSpeedup(benchmark::State& state) {
    const InputSet set{static_cast<std::size_t>(state.range(0)), state.range(0) == 16 ? 300u : 75u};
    if (!make_set(set)) {
        state.SkipWithError("could not make the inputs (is velmora-cli built?)");
        return;
    }
    const auto out = set.dir() / "ours_pairs.wav";
    const std::string one = "taskset -c " + first_cpu() + " " + our_process(set, out);
    const std::string all = "taskset -c " + cpus() + " " + our_process(set, out);
    auto timed = [&](const std::string& cmd) {
        start_afresh(out);
        const auto t0 = std::chrono::steady_clock::now();
        const int status = run_shell(cmd);
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        return status == 0 ? d.count() : -1.0;
    };
    std::vector<double> ones;
    std::vector<double> alls;
    std::vector<double> ratios;
    for (auto _ : state) {
        const double a = timed(one);
        const double b = timed(all);
        if (a < 0.0 || b < 0.0) {
            state.SkipWithError("velmora-cli failed");
            return;
        }
        state.SetIterationTime(b);
        ones.push_back(a);
        alls.push_back(b);
        ratios.push_back(a / b);
    }
    state.counters["one_core_s"] = bench::median(ones);
    state.counters["cores_s"] = bench::median(alls);
    state.counters["speedup"] = bench::median(ratios);
}

BENCHMARK(BM_ProcessOursSpeedup)
    ->ArgNames({"tracks"})
    ->Arg(16)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(9);

} // namespace
