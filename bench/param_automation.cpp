// Bouncing automated sessions, whole program against whole program:
// `velmora-cli run --in S.vmra --bounce out.wav` of this build beside the
// same command of an older build (VELMORA_OLD_CLI names it; without it the
// rows run ours alone), alternately, both pinned by taskset to the same one
// processor (VELMORA_BENCH_CPU, default 0). The sessions are made here from
// WAV files written here:
//   - eq19/moving: one stereo track of 60 s through an `eq_7band` whose 19
//     continuous parameters each follow a lane that moves all along;
//   - eq19/flat: the same lanes holding one value each;
//   - eq19x8: eight such tracks of 5 minutes, lanes moving;
//   - tracks32: 32 mono tracks of 60 s, each with a moving volume, pan, send
//     (into a bus read by an aux track), one moving `eq_7band` parameter and
//     a clip gain envelope;
//   - demo: the built-in demo session (`run --demo`).
// Time is the median processor time (user + system) of ours per bounce;
// counters: old_cpu_s, the older build's median, and cpu_ratio, the median
// of the ratios of runs taken side by side. BM_MovingOverFlat bounces
// eq19/moving and eq19/flat in turn with each build: moving_flat is the
// ratio of their medians for ours, old_moving_flat for the older build.
// VELMORA_BENCH_RUNS sets the runs of each program (3 by default).

#include <benchmark/benchmark.h>

#include <velmora/audio_io/write.h>
#include <velmora/dsp/catalogue.h>
#include <velmora/model/session.h>
#include <velmora/model/session_file.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "median.h"
#include "whole_program.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace velmora;
using velmora::bench::median;

constexpr std::uint32_t kRate = 48000;

// The sources, sessions and bounces; removed when the program ends, since
// the sources of the longest rows take gigabytes.
const fs::path& work_dir() {
    const fs::path& dir = bench::pid_dir("velmora-bench-param-automation-");
    static const bool removed_at_exit = [] {
        return std::atexit([] {
                   std::error_code ec;
                   fs::remove_all(work_dir(), ec);
               }) == 0;
    }();
    (void)removed_at_exit;
    return dir;
}

std::string ours() {
    if (const char* v = std::getenv("VELMORA_CLI"); v != nullptr && *v != '\0')
        return v;
    return bench::built_cli();
}

using bench::old_cli;
using bench::runs;

std::string cpu() {
    const char* env = std::getenv("VELMORA_BENCH_CPU");
    return env != nullptr && *env != '\0' ? env : "0";
}

struct Run {
    bool ok = false;
    double cpu_s = 0;
};

// `argv` pinned to the bench's processor, its output to /dev/null; the
// processor time of the process and its children.
Run run_pinned(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"taskset", "-c", cpu()});
    const std::vector<char*> args = bench::c_strings(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Run r;
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        int status = 0;
        rusage usage{};
        if (::wait4(pid, &status, 0, &usage) == pid) {
            const auto s = [](const timeval& t) {
                return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
            };
            r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            r.cpu_s = s(usage.ru_utime) + s(usage.ru_stime);
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return r;
}

// A tone with a slow swell and a little noise, `channels` channels of `seconds`.
bool write_source(const fs::path& path, std::size_t channels, std::size_t seconds, std::uint32_t seed) {
    const std::size_t frames = std::size_t{kRate} * seconds;
    std::vector<std::vector<float>> a(channels, std::vector<float>(frames));
    const double f = 110.0 * (1.0 + static_cast<double>(seed % 7) / 4.0);
    for (std::size_t c = 0; c < channels; ++c) {
        std::uint32_t rng = seed * 7 + static_cast<std::uint32_t>(c) + 1;
        for (std::size_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / kRate;
            rng = rng * 1664525u + 1013904223u;
            a[c][i] = static_cast<float>(0.3 * (0.6 + 0.4 * std::sin(2 * M_PI * 0.1 * t)) *
                                             std::sin(2 * M_PI * (f + static_cast<double>(c)) * t) +
                                         (static_cast<double>(rng) / 4294967296.0 - 0.5) * 0.02);
        }
    }
    audio_io::WriteSpec spec;
    spec.encoding = audio_io::PcmEncoding::Int24;
    auto bytes = audio_io::write(a, kRate, spec);
    if (!bytes.ok())
        return false;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    return true;
}

// A session of `tracks` tracks, each playing its own WAV file from 0, made
// by the program (file.import_audio) and read back for the rows to dress.
std::optional<model::Session> imported(const std::string& name, std::size_t tracks, std::size_t channels,
                                       std::size_t seconds) {
    const fs::path dir = work_dir() / name;
    fs::create_directories(dir);
    std::string paths;
    for (std::size_t k = 0; k < tracks; ++k) {
        const fs::path wav = dir / ("t" + std::to_string(k) + ".wav");
        if (!write_source(wav, channels, seconds, static_cast<std::uint32_t>(k)))
            return std::nullopt;
        paths += (k == 0 ? "\"" : ",\"") + wav.string() + "\"";
    }
    const fs::path base = dir / "base.vmra";
    const Run made = run_pinned(
        {ours(), "run", "--cmd", "file.import_audio={\"paths\":[" + paths + "]}", "--save", base.string()});
    if (!made.ok)
        return std::nullopt;
    std::ifstream in(base, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto session = model::Session::from_json(text.str());
    if (!session.ok())
        return std::nullopt;
    return std::move(*session);
}

bool save(const model::Session& s, const fs::path& path) {
    std::ofstream out(path, std::ios::binary);
    const std::string text = s.to_json();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out);
}

void set_lane(model::Track& track, const model::AutoParam& param, model::Samples length, model::Samples every,
              const std::function<float(std::size_t)>& value) {
    model::AutomationLane& lane = track.lane_mut(param);
    std::size_t k = 0;
    for (model::Samples at = 0; at <= length; at += every)
        lane.set_point(at, value(k++));
}

// An `eq_7band` on slot 0 of `track`, every parameter stored, and a lane on
// each continuous one: moving between a quarter and three quarters of its
// range and back every 0.37 s (the lanes out of step), or held at the middle.
void eq19(model::Track& track, model::Samples length, bool moving) {
    const dsp::PluginInfo& info = *dsp::builtin_info("eq_7band");
    model::Insert eq = model::Insert::create("eq_7band");
    for (const dsp::ParamInfo& p : info.params)
        eq.params[p.id] = p.default_value;
    track.mixer.inserts[0] = eq;
    std::size_t lanes = 0;
    for (const dsp::ParamInfo& p : info.params) {
        if (p.stepped())
            continue;
        // Gains move within ±6 dB.
        const float lo = p.unit == dsp::ParamUnit::Db ? -6.0f : p.min;
        const float hi = p.unit == dsp::ParamUnit::Db ? 6.0f : p.max;
        const std::size_t shift = lanes++;
        set_lane(track, model::AutoParam::plugin(0, p.id), length,
                 17760 + 64 * static_cast<model::Samples>(shift), [&](std::size_t k) {
                     if (!moving)
                         return lo + 0.5f * (hi - lo);
                     return lo + ((k + shift) % 2 == 0 ? 0.25f : 0.75f) * (hi - lo);
                 });
    }
}

struct Made {
    fs::path session;
    bool ok = false;
};

Made eq_session(const std::string& name, std::size_t tracks, std::size_t seconds, bool moving) {
    Made m{work_dir() / name / "s.vmra", false};
    if (fs::exists(m.session))
        return {m.session, true};
    auto s = imported(name, tracks, 2, seconds);
    if (!s)
        return m;
    const auto length = static_cast<model::Samples>(seconds) * kRate;
    for (model::Track& t : s->tracks)
        eq19(t, length, moving);
    m.ok = save(*s, m.session);
    return m;
}

Made tracks32() {
    Made m{work_dir() / "tracks32" / "s.vmra", false};
    if (fs::exists(m.session))
        return {m.session, true};
    constexpr std::size_t kSeconds = 60;
    auto s = imported("tracks32", 32, 1, kSeconds);
    if (!s)
        return m;
    const auto length = static_cast<model::Samples>(kSeconds) * kRate;
    const model::Id bus = *s->allocate_id();
    model::Bus fx;
    fx.id = bus;
    fx.name = "FX";
    fx.format = model::ChannelFormat(model::ChannelFormat::Kind::Stereo);
    s->busses.push_back(fx);
    for (std::size_t k = 0; k < s->tracks.size(); ++k) {
        model::Track& t = s->tracks[k];
        const auto shift = static_cast<model::Samples>(k) * 1000;
        const auto swing = [](float a, float b) { return [=](std::size_t i) { return i % 2 == 0 ? a : b; }; };
        set_lane(t, model::AutoParam::volume(), length, 24000 + shift, swing(-3.0f, -12.0f));
        set_lane(t, model::AutoParam::pan(0), length, 36000 + shift, swing(-0.7f, 0.7f));
        model::SendSlot send;
        send.target = model::Route::bus(bus);
        send.level_db = -10.0f;
        t.mixer.sends[0] = send;
        set_lane(t, model::AutoParam::send_level(0), length, 30000 + shift, swing(-20.0f, -6.0f));
        model::Insert eq = model::Insert::create("eq_7band");
        eq.params["mid_gain"] = 0.0f;
        t.mixer.inserts[0] = eq;
        set_lane(t, model::AutoParam::plugin(0, "mid_gain"), length, 20000 + shift, swing(-6.0f, 6.0f));
        for (model::Clip& c : t.active()->clips)
            for (model::Samples at = 0; at < c.length; at += 12000 + shift)
                c.gain_env.push_back({at, (at / (12000 + shift)) % 2 == 0 ? 0.0f : -6.0f});
    }
    const model::Id aux =
        *s->add_track(model::TrackKind::Aux, model::ChannelFormat(model::ChannelFormat::Kind::Stereo), "FX");
    s->find_track(aux)->mixer.input = model::Route::bus(bus);
    m.ok = save(*s, m.session);
    return m;
}

std::vector<std::string> bounce(const std::string& cli, const fs::path& session) {
    const std::string out = (work_dir() / "out.wav").string();
    if (session.empty())
        return {cli, "run", "--demo", "--bounce", out};
    return {cli, "run", "--in", session.string(), "--bounce", out};
}

// Ours and the older build in turn, each pair in the other order from the
// one before.
void measure(benchmark::State& state, const Made& made) {
    if (!made.ok) {
        state.SkipWithError("could not make the session (is velmora-cli built?)");
        return;
    }
    const std::string old = old_cli();
    std::vector<double> t, old_t, ratios;
    for (auto _ : state) {
        for (int k = 0; k < runs(); ++k) {
            Run a, b;
            if (old.empty() || k % 2 == 0) {
                a = run_pinned(bounce(ours(), made.session));
                if (!old.empty())
                    b = run_pinned(bounce(old, made.session));
            } else {
                b = run_pinned(bounce(old, made.session));
                a = run_pinned(bounce(ours(), made.session));
            }
            if (!a.ok || (!old.empty() && !b.ok)) {
                state.SkipWithError("a bounce failed");
                return;
            }
            t.push_back(a.cpu_s);
            if (!old.empty()) {
                old_t.push_back(b.cpu_s);
                ratios.push_back(a.cpu_s / b.cpu_s);
            }
        }
        state.SetIterationTime(median(t));
    }
    if (!old.empty()) {
        state.counters["old_cpu_s"] = median(old_t);
        state.counters["cpu_ratio"] = median(ratios);
    }
}

void BM_Eq19Moving(benchmark::State& state) {
    measure(state, eq_session("eq19-moving", 1, 60, true));
}
void BM_Eq19Flat(benchmark::State& state) {
    measure(state, eq_session("eq19-flat", 1, 60, false));
}
void BM_Eq19x8(benchmark::State& state) {
    measure(state, eq_session("eq19x8", 8, 300, true));
}
void BM_Tracks32(benchmark::State& state) {
    measure(state, tracks32());
}
void BM_Demo(benchmark::State& state) {
    measure(state, Made{{}, true});
}

// Moving and flat in turn, for each build.
void BM_MovingOverFlat(benchmark::State& state) {
    const Made moving = eq_session("eq19-moving", 1, 60, true);
    const Made flat = eq_session("eq19-flat", 1, 60, false);
    if (!moving.ok || !flat.ok) {
        state.SkipWithError("could not make the sessions (is velmora-cli built?)");
        return;
    }
    const std::string old = old_cli();
    std::vector<std::string> clis{ours()};
    if (!old.empty())
        clis.push_back(old);
    std::vector<std::vector<double>> m(clis.size()), f(clis.size());
    for (auto _ : state) {
        for (int k = 0; k < runs(); ++k)
            for (std::size_t c = 0; c < clis.size(); ++c) {
                const Run a = run_pinned(bounce(clis[c], moving.session));
                const Run b = run_pinned(bounce(clis[c], flat.session));
                if (!a.ok || !b.ok) {
                    state.SkipWithError("a bounce failed");
                    return;
                }
                m[c].push_back(a.cpu_s);
                f[c].push_back(b.cpu_s);
            }
        state.SetIterationTime(median(m[0]));
    }
    state.counters["moving_flat"] = median(m[0]) / median(f[0]);
    if (clis.size() > 1)
        state.counters["old_moving_flat"] = median(m[1]) / median(f[1]);
}

} // namespace

BENCHMARK(BM_Eq19Moving)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Eq19Flat)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MovingOverFlat)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Eq19x8)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tracks32)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Demo)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
