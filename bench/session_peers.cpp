// Sessions as users make them, whole program against whole program, in the
// same run: each row starts our velmora-cli, the release before
// (VELMORA_OLD_CLI, when set) and the row's peer in turn, each as a process
// started from here through /usr/bin/time, and gives the medians of their CPU
// time (user + system, s; each apart too), wall time (s) and peak resident
// memory (MB), of the whole process tree.
//
//   eq_compressor   16 tracks, an eq_7band (high-pass, low shelf, three
//                   peaks, high shelf) and a compressor on each, opened and
//                   bounced; the peer is ffmpeg doing the same job on the same
//                   files (a high-pass, six peaking bands and acompressor on
//                   each input, amix into 24-bit). ratio = our CPU / ffmpeg's,
//                   over_old = our CPU / the release before's.
//   reverb_sends    16 tracks sending to an aux with a plate reverb:
//                   ratio = our CPU / the release before's, the median over
//                   pairs run side by side on one processor.
//   inserts/ID      8 tracks of VELMORA_BENCH_INSERT_SECONDS (300 by
//                   default), each with the built-in ID at its defaults,
//                   beside the same tracks without it (ours and the release
//                   before): ratio = CPU with the inserts / CPU without.
//   demo            the demo session bounced, and its stems.
//   demo_system     the demo bounced beside the release before, in pairs:
//                   the largest system time over the median user time.
//   stems/N         the stems of N plain tracks beside their mix (ours):
//                   stems_over_mix = stems' CPU / the mix's.
//   muted_15_of_16  16 tracks, 15 muted, beside the same 15 inactive
//                   (muted_over_inactive = CPU of the one over the other).
//   tracks/N        1, 2, 3 and 4 plain tracks.
//   long            1 track of VELMORA_BENCH_LONG_SECONDS (3600 by default)
//                   beside velmora_peer_sum_floor, which only reads the
//                   session's media, sums it and writes 24-bit.
//
// eq_compressor and inserts/ID run in pairs on one processor (see Rounds):
// a ratio is the median of those of the same iteration, and each figure is
// printed on standard error with the command that made it.
//
// Plain tracks are VELMORA_BENCH_SECONDS long (120 by default), stereo 48 kHz
// 24-bit tones with noise, imported into a saved session once (its media are
// the session's float files). VELMORA_BENCH_CPUS (e.g. "4-7") runs every
// program on those processors (the rows in pairs on the first of them);
// load is the load average when the row began.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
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
    return velmora::bench::scratch_dir("velmora-bench-sessions-");
}

using velmora::bench::env_or;

struct Run {
    bool ok = false;
    double user = 0, system = 0; // s
    double cpu = 0;              // user + system, s
    double wall = 0;             // s
    double peak = 0;             // MB
};

// Runs `argv` (pinned to `cpus`, a taskset list, when given) under
// /usr/bin/time, its output thrown away.
Run run(std::vector<std::string> argv, const std::string& cpus = env_or("VELMORA_BENCH_CPUS", "")) {
    if (!cpus.empty())
        argv.insert(argv.begin(), {"taskset", "-c", cpus});
    const fs::path note = work_dir() / "peak.txt";
    argv.insert(argv.begin(), {"/usr/bin/time", "-f", "%M", "-o", note.string()});
    std::vector<char*> args = velmora::bench::c_strings(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    Run r;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        int status = 0;
        struct rusage usage {};
        if (::wait4(pid, &status, 0, &usage) == pid) {
            r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            r.user = static_cast<double>(usage.ru_utime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec) * 1e-6;
            r.system = static_cast<double>(usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_stime.tv_usec) * 1e-6;
            r.cpu = velmora::bench::cpu_seconds(usage);
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.peak = velmora::bench::noted_peak_mb(note, std::nan(""));
    return r;
}

std::string ours() {
    static const std::string cli = velmora::bench::staged(velmora::bench::built_cli());
    return cli;
}
std::string old() {
    static const std::string cli = velmora::bench::staged(velmora::bench::old_cli());
    return cli;
}

// Stereo tone k of `seconds`, made once.
fs::path tone(int k, const std::string& seconds) {
    const fs::path f = work_dir() / ("t" + std::to_string(k) + "_" + seconds + ".wav");
    if (!fs::exists(f))
        run({"sox", "-n", "-r", "48000", "-b", "24", "-c", "2", f.string(), "synth", seconds, "sine",
             std::to_string(60 + 37 * k), "sine", std::to_string(500 + 23 * k), "pinknoise", "tremolo",
             "0." + std::to_string(k % 9 + 1), "60", "gain", "-14"});
    return f;
}

std::string json_paths(const std::vector<fs::path>& files) {
    std::string list = "[";
    for (const auto& f : files) {
        if (list.size() > 1)
            list += ',';
        list += '"';
        list += f.string();
        list += '"';
    }
    list += ']';
    return list;
}

// A session of `n` plain tracks of `seconds` with the extra commands `cmds`
// (each "--cmd", "id=json"), saved once under `name`; its path.
fs::path session(const std::string& name, int n, const std::string& seconds,
                 const std::vector<std::string>& cmds = {}) {
    const fs::path dir = work_dir() / name;
    const fs::path file = dir / (name + ".vmra");
    if (fs::exists(file))
        return file;
    fs::create_directories(dir);
    std::vector<fs::path> files;
    for (int k = 1; k <= n; ++k)
        files.push_back(tone(k, seconds));
    std::vector<std::string> argv{ours(), "run", "--cmd", "file.import_audio={\"paths\":" + json_paths(files) + "}"};
    argv.insert(argv.end(), cmds.begin(), cmds.end());
    argv.insert(argv.end(), {"--save", file.string()});
    run(argv);
    return file;
}

// The imported tracks are named after their files: "tK_SECONDS".
std::string track(int k, const std::string& seconds) {
    return "\"t" + std::to_string(k) + "_" + seconds + "\"";
}

struct Program {
    std::string name; // the counters' prefix
    std::vector<std::string> argv;
    fs::path clear = {}; // a folder removed before each run
};

// The CPU time (user + system, s) of each program, run by run.
using Cpu = std::map<std::string, std::vector<double>>;

// How a row runs its programs beside each other.
struct Rounds {
    // Empty: every program as run() takes it. Else, the command that makes
    // the row ("BM_Inserts/plugin:0"), shown with its figures, and every
    // program runs on one processor (the first of VELMORA_BENCH_CPUS, else
    // the last of this process's own: a pinned run elsewhere most often
    // takes the first), once before the counted runs, and in the
    // reverse order every other iteration: the programs set side by side
    // run next to each other, none always first, and each on the processor
    // the other had, none of them beside a thread of its own.
    std::string row;
    bool paired() const { return !row.empty(); }
};

// Prints what `measure` measured in pairs, each figure with the command that
// made it, on standard error (the results' table stays on standard output).
void show(const Rounds& rounds, const std::string& cpus, const std::vector<Program>& programs,
          const std::map<std::string, std::vector<Run>>& runs) {
    std::string again = "VELMORA_OLD_CLI=" + velmora::bench::old_cli();
    if (const char* s = std::getenv("VELMORA_BENCH_SECONDS"))
        again.append(" VELMORA_BENCH_SECONDS=").append(s);
    if (const char* s = std::getenv("VELMORA_BENCH_INSERT_SECONDS"))
        again.append(" VELMORA_BENCH_INSERT_SECONDS=").append(s);
    again.append(" VELMORA_BENCH_CPUS=").append(cpus);
    again.append(" scripts/bench.sh session_peers --benchmark_filter='").append(rounds.row).append("'");
    std::fprintf(stderr, "%s: %zu runs of each on processor %s, medians (whole process tree); again: %s\n",
                 rounds.row.c_str(), runs.empty() ? std::size_t{0} : runs.begin()->second.size(),
                 cpus.c_str(), again.c_str());
    for (const Program& p : programs) {
        const auto it = runs.find(p.name);
        if (it == runs.end())
            continue;
        const auto of = [&](double Run::*field) {
            std::vector<double> v;
            for (const Run& r : it->second)
                v.push_back(r.*field);
            return median(v);
        };
        std::string command = "taskset -c " + cpus;
        for (std::size_t i = 0; i < p.argv.size(); ++i) {
            // The programs run from copies removed at the end: named by what they copy.
            const std::string& arg = p.argv[i];
            command.append(" ").append(i != 0          ? arg
                                       : arg == ours() ? velmora::bench::built_cli()
                                       : arg == old()  ? velmora::bench::old_cli()
                                                       : arg);
        }
        std::fprintf(stderr, "  %-12s cpu %.3f s (user %.3f, system %.3f), wall %.3f s, peak %.1f MB: %s\n",
                     p.name.c_str(), of(&Run::cpu), of(&Run::user), of(&Run::system), of(&Run::wall),
                     of(&Run::peak), command.c_str());
    }
}

// Runs each program once per iteration, in turn, as `rounds` says, and sets
// the medians as counters: NAME_cpu_s, NAME_user_s, NAME_system_s,
// NAME_wall_s, NAME_peak_mb, and the largest system time, NAME_max_system_s.
Cpu measure(benchmark::State& state, const std::vector<Program>& programs, const Rounds& rounds = {}) {
    state.counters["load"] = [] {
        std::ifstream f("/proc/loadavg");
        double l = 0;
        f >> l;
        return l;
    }();
    std::string cpus = env_or("VELMORA_BENCH_CPUS", "");
    if (rounds.paired()) {
        cpus = velmora::bench::first_cpus(cpus.empty() ? CPU_SETSIZE : 1);
        cpus.erase(0, cpus.rfind(',') + 1);
    }
    std::vector<const Program*> order;
    for (const Program& p : programs)
        if (!p.argv.empty() && !p.argv.front().empty())
            order.push_back(&p);
    const auto once = [&](const Program& p) {
        if (!p.clear.empty())
            fs::remove_all(p.clear);
        const Run r = run(p.argv, cpus);
        if (!r.ok)
            state.SkipWithError((p.name + " failed").c_str());
        return r;
    };
    if (rounds.paired())
        for (const Program* p : order)
            if (!once(*p).ok)
                return {};
    const Program* const lead = order.empty() ? nullptr : order.front();
    std::map<std::string, std::vector<Run>> runs;
    for (auto _ : state) {
        double first = 0;
        for (const Program* p : order) {
            const Run r = once(*p);
            if (!r.ok)
                return {};
            if (p == lead)
                first = r.wall;
            runs[p->name].push_back(r);
        }
        state.SetIterationTime(first);
        if (rounds.paired())
            std::reverse(order.begin(), order.end());
    }
    Cpu cpu;
    for (const auto& [name, v] : runs) {
        std::vector<double> user, system, wall, peak;
        for (const Run& r : v) {
            cpu[name].push_back(r.cpu);
            user.push_back(r.user);
            system.push_back(r.system);
            wall.push_back(r.wall);
            peak.push_back(r.peak);
        }
        state.counters[name + "_cpu_s"] = median(cpu[name]);
        state.counters[name + "_user_s"] = median(user);
        state.counters[name + "_system_s"] = median(system);
        state.counters[name + "_max_system_s"] = *std::max_element(system.begin(), system.end());
        state.counters[name + "_wall_s"] = median(wall);
        state.counters[name + "_peak_mb"] = median(peak);
    }
    if (rounds.paired())
        show(rounds, cpus, programs, runs);
    return cpu;
}

// Sets the counter `name` to the median of the ratios of program a's CPU
// time to b's in the same iteration (NaN when either did not run), and
// prints it with their spread.
void pair_ratio(benchmark::State& state, const std::string& name, const Cpu& cpu, const std::string& a,
                const std::string& b) {
    const auto x = cpu.find(a);
    const auto y = cpu.find(b);
    std::vector<double> ratios;
    if (x != cpu.end() && y != cpu.end())
        for (std::size_t i = 0; i < std::min(x->second.size(), y->second.size()); ++i)
            ratios.push_back(x->second[i] / y->second[i]);
    state.counters[name] = ratios.empty() ? std::nan("") : median(ratios);
    if (!ratios.empty())
        std::fprintf(stderr, "  %-12s %.3f = %s / %s, the median of %zu pairs (%.3f to %.3f)\n", name.c_str(),
                     median(ratios), a.c_str(), b.c_str(), ratios.size(),
                     *std::min_element(ratios.begin(), ratios.end()),
                     *std::max_element(ratios.begin(), ratios.end()));
}

double counter(benchmark::State& state, const std::string& name) {
    const auto it = state.counters.find(name);
    return it == state.counters.end() ? std::nan("") : static_cast<double>(it->second);
}

// Ours and the release before, each running `args` after the program's name.
std::vector<Program> ours_and_old(const std::string& name, const std::vector<std::string>& args,
                                  const fs::path& clear = {}) {
    std::vector<std::string> a{ours()}, b{old()};
    a.insert(a.end(), args.begin(), args.end());
    b.insert(b.end(), args.begin(), args.end());
    if (old().empty())
        b.clear();
    return {{name, a, clear}, {"old_" + name, b, clear}};
}

std::vector<std::string> bounce(const fs::path& session) {
    return {"run", "--in", session.string(), "--bounce", (work_dir() / "out.wav").string()};
}

// The stems of `session` (none: the demo) into the folder "stems", made afresh for each run.
std::vector<Program> stems(const fs::path& session) {
    std::vector<std::string> args{"run"};
    if (session.empty())
        args.push_back("--demo");
    else
        args.insert(args.end(), {"--in", session.string()});
    const fs::path dir = work_dir() / "stems";
    args.insert(args.end(), {"--cmd", "file.bounce_stems={\"dir\":\"" + dir.string() + "\"}"});
    return ours_and_old("stems", args, dir);
}

const std::string& seconds() {
    static const std::string s = env_or("VELMORA_BENCH_SECONDS", "120");
    return s;
}

void BM_EqCompressor(benchmark::State& state) {
    const int n = 16;
    std::vector<std::string> cmds;
    for (int k = 1; k <= n; ++k) {
        const std::string t = track(k, seconds());
        cmds.insert(cmds.end(), {"--cmd", "mix.insert={\"tracks\":[" + t + "],\"slot\":0,\"plugin\":\"eq_7band\"}",
                                 "--cmd", "mix.insert={\"tracks\":[" + t + "],\"slot\":1,\"plugin\":\"compressor\"}"});
        for (const auto& [param, value] :
             std::vector<std::pair<std::string, std::string>>{{"hpf_on", "1"},
                                                              {"hpf_freq", "80"},
                                                              {"low_shelf_gain", "3"},
                                                              {"low_mid_gain", "-2"},
                                                              {"mid_gain", "2.5"},
                                                              {"high_mid_gain", "-1.5"},
                                                              {"high_shelf_gain", "2"}})
            cmds.insert(cmds.end(), {"--cmd", "mix.insert_param={\"track\":" + t + ",\"slot\":0,\"param\":\"" +
                                                  param + "\",\"value\":" + value + "}"});
    }
    const fs::path s = session("eqcomp", n, seconds(), cmds);
    // ffmpeg: the same files, the same kinds of filters.
    std::vector<std::string> ff{"ffmpeg", "-nostdin", "-v", "error", "-y"};
    std::string graph;
    for (int k = 1; k <= n; ++k) {
        ff.insert(ff.end(), {"-i", tone(k, seconds()).string()});
        // (Appended piece by piece: g++ 12 warns falsely of overlapping copies
        // in one long concatenation here.)
        const std::string input = std::to_string(k - 1);
        graph.append("[").append(input).append(
            "]highpass=f=80,equalizer=f=200:t=q:w=0.7:g=3,equalizer=f=400:t=q:w=1:g=-2,"
            "equalizer=f=1000:t=q:w=1:g=2.5,equalizer=f=3000:t=q:w=1:g=-1.5,"
            "equalizer=f=8000:t=q:w=0.7:g=2,equalizer=f=12000:t=q:w=0.7:g=1,"
            "acompressor=threshold=-20dB:ratio=4:attack=10:release=100[a");
        graph.append(input).append("];");
    }
    for (int k = 0; k < n; ++k)
        graph += "[a" + std::to_string(k) + "]";
    graph += "amix=inputs=" + std::to_string(n) + ":normalize=0[out]";
    ff.insert(ff.end(), {"-filter_complex", graph, "-map", "[out]", "-c:a", "pcm_s24le",
                         (work_dir() / "ffmpeg.wav").string()});
    // Ours beside the release before (see Rounds): over_old = our CPU / its.
    auto programs = ours_and_old("ours", bounce(s));
    programs.push_back({"ffmpeg", ff});
    const Cpu cpu = measure(state, programs, {"BM_EqCompressor"});
    pair_ratio(state, "ratio", cpu, "ours", "ffmpeg");
    pair_ratio(state, "old_ratio", cpu, "old_ours", "ffmpeg");
    pair_ratio(state, "over_old", cpu, "ours", "old_ours");
}
BENCHMARK(BM_EqCompressor)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_ReverbSends(benchmark::State& state) {
    const int n = 16;
    std::vector<std::string> cmds{"--cmd", "mix.new_bus={\"name\":\"FX\",\"format\":\"stereo\"}",
                                  "--cmd", "track.new={\"kind\":\"aux\",\"format\":\"stereo\",\"name\":\"Verb\"}",
                                  "--cmd", "track.input={\"tracks\":[\"Verb\"],\"input\":\"FX\"}",
                                  "--cmd", "mix.insert={\"tracks\":[\"Verb\"],\"slot\":0,\"plugin\":\"plate_reverb\"}"};
    for (int k = 1; k <= n; ++k)
        cmds.insert(cmds.end(), {"--cmd", "mix.send={\"tracks\":[" + track(k, seconds()) +
                                              "],\"bus\":\"FX\",\"level_db\":-12}"});
    const Cpu cpu = measure(state, ours_and_old("ours", bounce(session("sends", n, seconds(), cmds))),
                            {"BM_ReverbSends"});
    pair_ratio(state, "ratio", cpu, "ours", "old_ours");
}
// The median of the ratios of runs side by side (see Rounds), whose system
// time swings: nine pairs by default (VELMORA_BENCH_RUNS).
BENCHMARK(BM_ReverbSends)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(velmora::bench::runs(9));

// The plug-in ids of the rows of BM_Inserts.
const char* const kRestingInserts[] = {"eq_7band", "invert"};

void BM_Inserts(benchmark::State& state) {
    const int n = 8;
    const std::string length = env_or("VELMORA_BENCH_INSERT_SECONDS", "300");
    const std::string plugin = kRestingInserts[state.range(0)];
    // (Appended piece by piece, as in BM_EqCompressor.)
    std::string insert = "mix.insert={\"tracks\":[";
    for (int k = 1; k <= n; ++k)
        insert.append(k == 1 ? "" : ",").append(track(k, length));
    insert.append("],\"slot\":0,\"plugin\":\"").append(plugin).append("\"}");
    // Saved beside the plain session, on its media: another copy of the same
    // audio lies in other pages of the cache, whose reads cost some per cent
    // more or less, and the two sessions would then differ by more than
    // their inserts.
    const fs::path without = session("plain" + std::to_string(n) + "_" + length, n, length);
    const fs::path with = without.parent_path() / ("inserts_" + plugin + ".vmra");
    if (!fs::exists(with))
        run({ours(), "run", "--in", without.string(), "--cmd", insert, "--save", with.string()});
    // Each run beside the one it is set against (see Rounds).
    const auto ins = ours_and_old("ours", bounce(with));
    const auto plain = ours_and_old("plain", bounce(without));
    const std::vector<Program> programs{ins[0], plain[0], ins[1], plain[1]};
    const Cpu cpu = measure(state, programs, {"BM_Inserts/plugin:" + std::to_string(state.range(0))});
    state.SetLabel(plugin);
    pair_ratio(state, "ratio", cpu, "ours", "plain");
    pair_ratio(state, "old_ratio", cpu, "old_ours", "old_plain");
}
// The ratio is of two short runs whose CPU time swings by a fifth from one
// pair to the next on a shared machine: 25 pairs by default
// (VELMORA_BENCH_RUNS).
BENCHMARK(BM_Inserts)
    ->ArgName("plugin")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(velmora::bench::runs(25));

void BM_Demo(benchmark::State& state) {
    auto programs = ours_and_old("bounce", {"run", "--demo", "--bounce", (work_dir() / "demo.wav").string()});
    auto st = stems({});
    programs.insert(programs.end(), st.begin(), st.end());
    measure(state, programs);
    state.counters["stems_over_bounce"] = counter(state, "stems_cpu_s") / counter(state, "bounce_cpu_s");
    state.counters["old_stems_over_bounce"] =
        counter(state, "old_stems_cpu_s") / counter(state, "old_bounce_cpu_s");
}
BENCHMARK(BM_Demo)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// How steady the demo bounce's system time is: twenty pairs by default
// (VELMORA_BENCH_RUNS), side by side with the release before (VELMORA_OLD_CLI,
// e.g. 8450d44's). max_sys_over_user = the largest system time over the
// median user time (the aim is at most 0.15); cpu_ratio = our CPU / the old
// one's, the median over the pairs.
void BM_DemoSystemTime(benchmark::State& state) {
    const auto out = (work_dir() / "demo.wav").string();
    const Cpu cpu =
        measure(state, ours_and_old("ours", {"run", "--demo", "--bounce", out}), {"BM_DemoSystemTime"});
    for (const std::string side : {"ours", "old_ours"})
        state.counters[side + "_max_sys_over_user"] =
            counter(state, side + "_max_system_s") / counter(state, side + "_user_s");
    pair_ratio(state, "cpu_ratio", cpu, "ours", "old_ours");
}
BENCHMARK(BM_DemoSystemTime)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(velmora::bench::runs(20));

void BM_Stems(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const fs::path s = session("plain" + std::to_string(n), n, seconds());
    auto programs = ours_and_old("mix", bounce(s));
    auto st = stems(s);
    programs.insert(programs.end(), st.begin(), st.end());
    measure(state, programs);
    state.counters["stems_over_mix"] = counter(state, "stems_cpu_s") / counter(state, "mix_cpu_s");
    state.counters["old_stems_over_mix"] = counter(state, "old_stems_cpu_s") / counter(state, "old_mix_cpu_s");
}
BENCHMARK(BM_Stems)->ArgName("tracks")->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_Muted15Of16(benchmark::State& state) {
    std::string muted;
    for (int k = 2; k <= 16; ++k) {
        if (!muted.empty())
            muted += ',';
        muted += track(k, seconds());
    }
    const fs::path m = session("muted", 16, seconds(), {"--cmd", "mix.mute={\"tracks\":[" + muted + "],\"value\":true}"});
    std::vector<std::string> off;
    for (int k = 2; k <= 16; ++k)
        off.insert(off.end(), {"--cmd", "track.make_inactive={\"tracks\":[" + track(k, seconds()) + "],\"value\":true}"});
    const fs::path i = session("inactive", 16, seconds(), off);
    auto programs = ours_and_old("muted", bounce(m));
    auto in = ours_and_old("inactive", bounce(i));
    programs.insert(programs.end(), in.begin(), in.end());
    measure(state, programs);
    state.counters["muted_over_inactive"] = counter(state, "muted_cpu_s") / counter(state, "inactive_cpu_s");
}
BENCHMARK(BM_Muted15Of16)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_Tracks(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    measure(state, ours_and_old("ours", bounce(session("plain" + std::to_string(n), n, seconds()))));
}
BENCHMARK(BM_Tracks)->ArgName("tracks")->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_Long(benchmark::State& state) {
    const std::string length = env_or("VELMORA_BENCH_LONG_SECONDS", "3600");
    const fs::path s = session("long", 1, length);
    fs::path media;
    for (const auto& e : fs::directory_iterator(s.parent_path() / "Audio Files"))
        media = e.path();
    const fs::path floor = fs::read_symlink("/proc/self/exe").parent_path() / "velmora_peer_sum_floor";
    auto programs = ours_and_old("ours", bounce(s));
    programs.push_back({"floor", {floor.string(), (work_dir() / "floor.wav").string(), media.string()}});
    measure(state, programs);
    state.counters["ratio"] = counter(state, "ours_cpu_s") / counter(state, "floor_cpu_s");
    state.counters["old_ratio"] = counter(state, "old_ours_cpu_s") / counter(state, "floor_cpu_s");
}
BENCHMARK(BM_Long)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace
