// Each built-in processor's cost beside the nearest ffmpeg filter and sox
// effect, whole program against whole program on the same file: one row per
// processor. Each row starts, in turn and once per iteration, our velmora-cli
// bouncing a one-track session with that processor (typical parameters) and
// the same session without it, ffmpeg with the filter (-af) and with `anull`,
// and sox with the effect and without it, each a process started from here
// whose CPU (user + system) wait4 reports. The counters:
//
//   ours_ns, ffmpeg_ns, sox_ns   the processor's own cost in ns per stereo
//                                frame: the median over the iterations of
//                                (CPU with it - CPU without it) / frames
//   *_cpu_s, *_plain_cpu_s       the medians of the whole processes' CPU (s)
//
// The label names the peers; a row whose processor has no near filter in
// one of them says "none" there and measures no such peer. The instruments
// (subtractive_synth, drum_synth, sampler) play notes rather than filter a
// file and have no row.
//
// The file is VELMORA_BENCH_SECONDS long (60 by default), stereo 48 kHz
// 24-bit, two tones with noise at about -14 dBFS; our sessions are made from
// it once (their media are the session's float files). VELMORA_BENCH_CPUS
// (e.g. "4-7") runs every program on those processors; VELMORA_BENCH_RUNS
// sets the iterations (3 by default); load is the load average as the row began.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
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
using velmora::bench::median;

const fs::path& work_dir() {
    return velmora::bench::scratch_dir("velmora-bench-processors-");
}

using velmora::bench::env_or;

const std::string& seconds() {
    static const std::string s = env_or("VELMORA_BENCH_SECONDS", "60");
    return s;
}

double frames() {
    return std::stod(seconds()) * 48000.0;
}

struct Run {
    bool ok = false;
    double cpu = 0; // user + system, s
};

// Runs `argv` (pinned to VELMORA_BENCH_CPUS when set), its output thrown away.
Run run(std::vector<std::string> argv) {
    const std::string cpus = env_or("VELMORA_BENCH_CPUS", "");
    if (!cpus.empty())
        argv.insert(argv.begin(), {"taskset", "-c", cpus});
    std::vector<char*> args = velmora::bench::c_strings(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    Run r;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        int status = 0;
        struct rusage usage {};
        if (::wait4(pid, &status, 0, &usage) == pid) {
            r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            r.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return r;
}

std::string ours() {
    static const std::string cli = velmora::bench::staged(velmora::bench::built_cli());
    return cli;
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// The file every program reads, made once.
const fs::path& tone() {
    static const fs::path f = [] {
        const fs::path p = work_dir() / ("tone_" + seconds() + ".wav");
        run({"sox", "-n",        "-r",      "48000",   "-b",   "24",   "-c",
             "2",   p.string(),  "synth",   seconds(), "sine", "97",   "sine",
             "523", "pinknoise", "tremolo", "0.3",     "60",   "gain", "-14"});
        return p;
    }();
    return f;
}

// A one-track session of the file with `plugin` (none: no insert) and its
// parameters, saved once under `name`; its path.
fs::path session(const std::string& name, const std::string& plugin,
                 const std::vector<std::pair<std::string, std::string>>& params) {
    const fs::path dir = work_dir() / name;
    const fs::path file = dir / (name + ".vmra");
    if (fs::exists(file))
        return file;
    fs::create_directories(dir);
    // The imported track is named after its file.
    std::string track = tone().stem().string();
    track.insert(track.begin(), '"');
    track.push_back('"');
    std::vector<std::string> argv{ours(), "run", "--cmd",
                                  "file.import_audio={\"paths\":[\"" + tone().string() + "\"]}"};
    if (!plugin.empty()) {
        argv.insert(argv.end(), {"--cmd", "mix.insert={\"tracks\":[" + track + "],\"slot\":0,\"plugin\":\"" +
                                              plugin + "\"}"});
        for (const auto& [param, value] : params)
            argv.insert(argv.end(),
                        {"--cmd", "mix.insert_param={\"track\":" + track + ",\"slot\":0,\"param\":\"" +
                                      param + "\",\"value\":" + value + "}"});
    }
    argv.insert(argv.end(), {"--save", file.string()});
    run(argv);
    return file;
}

struct Row {
    std::string id;
    std::vector<std::pair<std::string, std::string>> params;
    std::string ffmpeg; // the -af graph; empty: none near
    std::string sox;    // the effect and its arguments; empty: none near
    std::string note = {};
};

// The nearest filter of each peer. Where a peer has no such filter, an
// expression (aeval) or a filter of another kind stands in, as the note says.
const std::vector<Row>& rows() {
    static const std::vector<Row> table{
        {"eq_1band", {{"gain", "3"}}, "equalizer=f=1000:t=q:w=1:g=3", "equalizer 1000 1q 3"},
        {"eq_7band",
         {{"hpf_on", "1"},
          {"low_shelf_gain", "3"},
          {"low_mid_gain", "-2"},
          {"mid_gain", "2.5"},
          {"high_mid_gain", "-1.5"},
          {"high_shelf_gain", "2"}},
         "highpass=f=80,bass=g=3:f=100,equalizer=f=250:t=q:w=1:g=-2,equalizer=f=1000:t=q:w=1:g=2.5,"
         "equalizer=f=4000:t=q:w=1:g=-1.5,treble=g=2:f=10000",
         "highpass 80 bass 3 100 equalizer 250 1q -2 equalizer 1000 1q 2.5 equalizer 4000 1q -1.5 treble 2 "
         "10000"},
        {"compressor",
         {},
         "acompressor=threshold=-20dB:ratio=4:attack=10:release=100:knee=2",
         "compand 0.01,0.1 6:-70,-70,-20,-20,0,-15"},
        {"expander_gate", {}, "agate=threshold=0.01:ratio=100:range=0.0001:attack=0.5:release=100", ""},
        {"de_esser", {}, "deesser", ""},
        {"maximizer", {{"threshold", "-6"}}, "alimiter=level_in=2:limit=0.966", ""},
        {"channel_strip",
         {{"gate_on", "1"}, {"comp_on", "1"}, {"hpf_on", "1"}, {"low_gain", "2"}, {"mid_gain", "-2"}},
         "agate=threshold=0.003,acompressor=threshold=-18dB:ratio=3,highpass=f=80,bass=g=2,"
         "equalizer=f=1000:t=q:w=1:g=-2",
         ""},
        {"room_reverb",
         {},
         "aecho=0.8:0.9:40|60|80|100:0.4|0.3|0.25|0.2",
         "reverb 50 50 50",
         "ffmpeg: four echoes, no reverb"},
        {"plate_reverb",
         {},
         "aecho=0.8:0.9:40|60|80|100:0.4|0.3|0.25|0.2",
         "reverb 50 50 100",
         "ffmpeg: four echoes, no reverb"},
        {"mod_delay",
         {{"mod_depth", "20"}},
         "aecho=1:0.7:250:0.3",
         "echo 1 0.7 250 0.3",
         "peers unmodulated"},
        {"auto_pan", {}, "apulsator=hz=2", ""},
        {"chorus",
         {},
         "chorus=0.5:0.9:12:0.5:0.8:2",
         "chorus 0.5 0.9 50 0.4 0.25 2 -t",
         "sox: delays of 20 ms at least"},
        {"flanger", {}, "flanger=delay=2:depth=5:regen=50:speed=0.25", "flanger 2 5 50 71 0.25"},
        {"phaser", {}, "aphaser=speed=0.5:decay=0.4", "phaser 0.6 0.66 3 0.4 0.5 -s"},
        {"ring_mod",
         {},
         "aeval=val(ch)*sin(2*PI*440*t):c=same",
         "",
         "ffmpeg: an expression, no ring modulator"},
        {"saturator", {}, "asoftclip=type=tanh", "overdrive 6"},
        {"lofi", {}, "acrusher=bits=8:samples=4", ""},
        {"rectifier", {}, "aeval=abs(val(ch)):c=same", "", "ffmpeg: an expression"},
        {"subharmonic", {{"lower_gain", "-6"}}, "asubboost", "", "ffmpeg: a bass boost, no octave divider"},
        {"pitch_shifter", {{"semitones", "3"}}, "rubberband=pitch=1.189207", "pitch 300"},
        {"time_shift", {{"delay_ms", "10"}}, "adelay=10|10", "delay 0.01 0.01"},
        {"gain", {{"gain", "-3"}}, "volume=-3dB", "gain -3"},
        {"trim", {{"gain", "-3"}}, "volume=-3dB", "gain -3"},
        {"invert", {}, "pan=stereo|c0=-1*c0|c1=-1*c1", "vol -1"},
        {"dc_offset_removal", {}, "highpass=f=5:p=1", "highpass -1 5"},
        {"signal_generator", {}, "", "synth sine mix 1000", "ffmpeg: none"},
        {"dither", {}, "aresample=osf=s16:dither_method=triangular", "dither -p 16"},
    };
    return table;
}

std::vector<std::string> ffmpeg(const std::string& graph) {
    return {"ffmpeg",        "-nostdin", "-v",  "error", "-y",        "-i",
            tone().string(), "-af",      graph, "-c:a",  "pcm_s24le", (work_dir() / "ffmpeg.wav").string()};
}

std::vector<std::string> sox(const std::string& effect) {
    std::vector<std::string> argv{"sox", tone().string(), "-b", "24", (work_dir() / "sox.wav").string()};
    const auto more = words(effect);
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
}

std::vector<std::string> bounce(const fs::path& session) {
    return {ours(), "run", "--in", session.string(), "--bounce", (work_dir() / "ours.wav").string()};
}

void BM_Processor(benchmark::State& state, const Row* row) {
    state.counters["load"] = [] {
        std::ifstream f("/proc/loadavg");
        double l = 0;
        f >> l;
        return l;
    }();
    const fs::path plain = session("plain", "", {});
    const fs::path with = session(row->id, row->id, row->params);
    // Each peer: with the processor, without it.
    std::vector<std::pair<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>>> peers{
        {"ours", {bounce(with), bounce(plain)}}};
    if (!row->ffmpeg.empty())
        peers.push_back({"ffmpeg", {ffmpeg(row->ffmpeg), ffmpeg("anull")}});
    if (!row->sox.empty())
        peers.push_back({"sox", {sox(row->sox), sox("")}});
    std::map<std::string, std::vector<double>> cpu, plain_cpu, net;
    for (auto _ : state) {
        for (const auto& [name, argvs] : peers) {
            const Run a = run(argvs.first);
            const Run b = run(argvs.second);
            if (!a.ok || !b.ok) {
                state.SkipWithError((name + " failed").c_str());
                return;
            }
            cpu[name].push_back(a.cpu);
            plain_cpu[name].push_back(b.cpu);
            net[name].push_back((a.cpu - b.cpu) / frames() * 1e9);
        }
        state.SetIterationTime(cpu["ours"].back());
    }
    for (const auto& [name, v] : net) {
        state.counters[name + "_ns"] = median(v);
        state.counters[name + "_cpu_s"] = median(cpu[name]);
        state.counters[name + "_plain_cpu_s"] = median(plain_cpu[name]);
    }
    std::string label = "ffmpeg " + (row->ffmpeg.empty() ? std::string("none") : row->ffmpeg.substr(0, 40)) +
                        " | sox " + (row->sox.empty() ? std::string("none") : row->sox.substr(0, 30));
    if (!row->note.empty())
        label += " (" + row->note + ")";
    state.SetLabel(label);
}

const bool registered = [] {
    for (const Row& row : rows())
        benchmark::RegisterBenchmark(("processor/" + row.id).c_str(), BM_Processor, &row)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(velmora::bench::runs());
    return true;
}();

} // namespace
