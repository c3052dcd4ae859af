// Whole program against whole program, in the same run: `velmora-cli convert`
// and `info` beside flac, sox and ffmpeg doing the same job on the same file,
// alternately, each as a process started from here. Before timing, each case
// checks that both programs wrote the same audio (decoded by our reader and
// compared sample by sample; the resampling and normalising cases, where the
// peers' arithmetic differs, to within a stated level) and that `flac -t`
// passes our FLAC files.
//
// Input: stereo 48 kHz 24-bit, VELMORA_BENCH_SECONDS long (600 by default):
// a sweep and pink noise from sox; the combination rows of `convert` run it
// at that length and six times it, as WAV, FLAC and float WAV. The program is the velmora-cli beside this
// build (apps/velmora-cli/velmora-cli) or the one named by VELMORA_CLI.
// VELMORA_BENCH_CPUS (e.g. "4-7") runs both programs of each case on those
// processors only.
//
// Time is the median wall time of our program; counters: the peer's median
// (peer_ms), ratio = ours / peer (below 1 is faster), the median CPU time
// (user + system) of each in seconds, the peak resident memory of each in MB
// (of a pipe, its largest process), the load average over the case (load),
// and diff_db, the difference between the outputs relative to full scale
// (-999 when identical).
//
// The mix rows: N different stereo 48 kHz 24-bit files of L seconds, mixed at
// unity gain and centre pan. "open" opens a saved session of them (made once
// by our program, its audio in the session's float files) and bounces it;
// "import" imports the files and bounces them in one run. The peer is ecasound
// summing the same files (-z:mixmode,sum) into a 24-bit file; ours dithers,
// so the outputs agree to within about one step of 24 bits. The peak memory
// rows run the open row at two media lengths. The loudness row sets import
// and bounce (whose reply gives the loudness and true peak) against
// velmora_peer_ebur128_mix, a small program beside this one that mixes the
// same files and measures them with libebur128.
//
// The main-job rows ("main_job_...") open and bounce with dither off, on the
// first one or two processors of VELMORA_BENCH_CPUS (of this process's own
// when unset), ours, the release before (VELMORA_OLD_CLI, when set) and
// ecasound in turn, each run's output checked against ecasound's: the medians
// of CPU (user + system) and wall time, the ratios of CPU to ecasound's, and
// the peak memory of each. "main_job_memory_per_track" gives the peak memory
// at 1, 4, 16 and 64 tracks (the median of VELMORA_BENCH_RUNS bounces each:
// a peak moves by some hundred KB from run to run) and the memory a track
// adds (peak at 16 less peak at 1, over 15, in KB); "main_job_cores_4_vs_1" the CPU and wall time
// of a bounce on four processors over those on one, and beside them the CPU
// that four dd processes take to read the session's media, a quarter each,
// at once on the four processors over one after another on one (dd_...).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "median.h"
#include "velmora/audio_io/decode.h"
#include "whole_program.h"

extern char** environ;

namespace {

using velmora::bench::first_cpus;
using velmora::bench::median;
using velmora::bench::on_cpus;

namespace fs = std::filesystem;
using velmora::audio_io::DecodedAudio;

// The inputs and outputs of every row; the largest rows leave gigabytes, so
// the folder goes when the program ends.
struct WorkDir {
    fs::path path;
    WorkDir() : path(fs::temp_directory_path() / ("velmora-bench-cli-peers-" + std::to_string(::getpid()))) {
        fs::create_directories(path);
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    ~WorkDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const fs::path& work_dir() {
    static const WorkDir dir;
    return dir.path;
}

// Ours and the release before run from copies made alike (whole_program.h, staged()).
std::string cli_path() {
    if (const char* env = std::getenv("VELMORA_CLI"))
        return velmora::bench::staged(env);
    return velmora::bench::staged(
        (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "apps/velmora-cli/velmora-cli")
            .string());
}

std::string old_cli() {
    return velmora::bench::staged(velmora::bench::old_cli());
}

struct Run {
    bool ok = false;
    double seconds = 0;
    double cpu_seconds = 0; // user + system
};

// Starts `argv` with its output thrown away: its process id, or -1.
pid_t start_quiet(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for the process `pid` (none when -1): whether it ended well, and its
// CPU time with that of the processes it waited for.
Run wait_for(pid_t pid) {
    Run r;
    int status = 0;
    struct rusage usage {};
    if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
        r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        r.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    }
    return r;
}

// Starts `argv` with its output thrown away and waits for it.
Run run(const std::vector<std::string>& argv) {
    const auto start = std::chrono::steady_clock::now();
    Run r = wait_for(start_quiet(argv));
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
}

// The peak resident memory of `argv` in MB, through /usr/bin/time: a child
// started from here would count this process's memory from before its exec.
double peak_mb(const std::vector<std::string>& argv) {
    const fs::path note = work_dir() / "peak.txt";
    std::vector<std::string> timed{"/usr/bin/time", "-f", "%M", "-o", note.string()};
    timed.insert(timed.end(), argv.begin(), argv.end());
    if (!run(timed).ok)
        return std::nan("");
    std::ifstream f(note);
    double kb = std::nan("");
    f >> kb;
    return kb / 1024.0;
}

std::string seconds_of_input() {
    const char* env = std::getenv("VELMORA_BENCH_SECONDS");
    return env ? env : "600";
}

// The inputs, made once per run.
fs::path input(const std::string& name) {
    const fs::path wav = work_dir() / "in.wav";
    if (!fs::exists(wav)) {
        run({"sox", "-n", "-r", "48000", "-b", "24", "-c", "2", wav.string(), "synth", seconds_of_input(),
             "sine", "110-1760", "pinknoise", "gain", "-8"});
        run({"flac", "-s", "-f", "-5", wav.string(), "-o", (work_dir() / "in.flac").string()});
    }
    return work_dir() / name;
}

// The same inputs `times` times as long (in_xN.wav, in_xN.flac), and the
// WAV as 32-bit floats (in_f_xN.wav), made once per run.
fs::path input_at(const std::string& name, int times) {
    const std::string x = "_x" + std::to_string(times);
    const fs::path wav = work_dir() / ("in" + x + ".wav");
    if (!fs::exists(wav)) {
        const double seconds = std::atof(seconds_of_input().c_str()) * times;
        run({"sox", "-n", "-r", "48000", "-b", "24", "-c", "2", wav.string(), "synth",
             std::to_string(seconds), "sine", "110-1760", "pinknoise", "gain", "-8"});
    }
    const fs::path flac = work_dir() / ("in" + x + ".flac");
    if (name == "in.flac" && !fs::exists(flac))
        run({"flac", "-s", "-f", "-5", wav.string(), "-o", flac.string()});
    const fs::path floats = work_dir() / ("in_f" + x + ".wav");
    if (name == "in_f.wav" && !fs::exists(floats))
        run({"sox", wav.string(), "-e", "floating-point", "-b", "32", floats.string()});
    return name == "in.flac" ? flac : name == "in_f.wav" ? floats : wav;
}

std::vector<std::uint8_t> bytes_of(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// The difference between two files' audio in dB relative to full scale (RMS
// over every sample), -999 when identical; NaN when either cannot be read or
// their shapes differ.
double difference_db(const fs::path& a, const fs::path& b) {
    auto da = velmora::audio_io::decode(bytes_of(a));
    auto db = velmora::audio_io::decode(bytes_of(b));
    if (!da || !db || da->channels.size() != db->channels.size() || da->sample_rate != db->sample_rate)
        return std::nan("");
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t c = 0; c < da->channels.size(); ++c) {
        const auto& x = da->channels[c];
        const auto& y = db->channels[c];
        if (x.size() != y.size())
            return std::nan("");
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double d = static_cast<double>(x[i]) - y[i];
            sum += d * d;
        }
        count += x.size();
    }
    if (sum == 0)
        return -999;
    return 10 * std::log10(sum / static_cast<double>(count));
}

struct Case {
    std::string name;
    std::string in;                // input file name
    std::vector<std::string> ours; // velmora-cli arguments; {in} and {out} replaced
    std::vector<std::string> peer; // the peer's command line likewise
    std::string out_ext;           // "" for a command that writes no file
    double max_diff_db;            // -999: identical audio required
    bool flac_test = false;        // our output must pass `flac -t`
    bool memory_only = false;      // only the peak memory of each
    bool peer_writes = true;       // false: the peer writes no audio to compare
};

std::vector<std::string> expand(const std::vector<std::string>& argv, const fs::path& in,
                                const fs::path& out) {
    std::vector<std::string> r;
    for (std::string a : argv) {
        for (const auto& [key, value] :
             {std::pair{std::string("{in}"), in.string()}, std::pair{std::string("{out}"), out.string()}})
            for (std::size_t at = a.find(key); at != std::string::npos; at = a.find(key, at + value.size()))
                a.replace(at, key.size(), value);
        r.push_back(std::move(a));
    }
    return r;
}

// The processors named by VELMORA_BENCH_CPUS (as taskset takes them, e.g.
// "4-7"), when set, run both programs of a case: on a shared machine, the
// two then compete for the same processors. Every process of a peer's pipe
// inherits them.
std::vector<std::string> pinned(std::vector<std::string> argv) {
    const char* cpus = std::getenv("VELMORA_BENCH_CPUS");
    if (cpus == nullptr || *cpus == '\0')
        return argv;
    argv.insert(argv.begin(), {"taskset", "-c", cpus});
    return argv;
}

// The system's load average over the last minute.
double load_now() {
    std::ifstream f("/proc/loadavg");
    double load = std::nan("");
    f >> load;
    return load;
}

void compare(benchmark::State& state, const Case& c, const fs::path& in) {
    const fs::path ours_out = work_dir() / (c.name + ".ours." + c.out_ext);
    const fs::path peer_out = work_dir() / (c.name + ".peer." + c.out_ext);
    std::vector<std::string> ours{cli_path()};
    for (const auto& a : expand(c.ours, in, ours_out))
        ours.push_back(a);
    ours = pinned(std::move(ours));
    const auto peer = pinned(expand(c.peer, in, peer_out));
    const double load = load_now();

    // The outputs first: the same audio, or no figures at all.
    const double ours_mb = peak_mb(ours);
    const double peer_mb = peak_mb(peer);
    if (std::isnan(ours_mb) || std::isnan(peer_mb)) {
        state.SkipWithError("a program failed");
        return;
    }
    double diff = -999;
    if (!c.out_ext.empty() && c.peer_writes) {
        diff = difference_db(ours_out, peer_out);
        if (!(diff <= c.max_diff_db)) {
            state.SkipWithError(("outputs differ: " + std::to_string(diff) + " dB").c_str());
            return;
        }
        if (c.flac_test && !run({"flac", "-s", "-t", ours_out.string()}).ok) {
            state.SkipWithError("flac -t refuses our output");
            return;
        }
    }

    std::vector<double> ours_s, peer_s, ours_cpu, peer_cpu;
    for (auto _ : state) {
        if (c.memory_only) {
            state.SetIterationTime(1);
            continue;
        }
        const Run a = run(ours);
        const Run b = run(peer);
        if (!a.ok || !b.ok) {
            state.SkipWithError("a program failed");
            return;
        }
        state.SetIterationTime(a.seconds);
        ours_s.push_back(a.seconds);
        peer_s.push_back(b.seconds);
        ours_cpu.push_back(a.cpu_seconds);
        peer_cpu.push_back(b.cpu_seconds);
    }
    if (!c.memory_only) {
        state.counters["ours_ms"] = median(ours_s) * 1e3;
        state.counters["peer_ms"] = median(peer_s) * 1e3;
        state.counters["ratio"] = median(ours_s) / median(peer_s);
        state.counters["ours_cpu_s"] = median(ours_cpu);
        state.counters["peer_cpu_s"] = median(peer_cpu);
    }
    state.counters["ours_MB"] = ours_mb;
    state.counters["peer_MB"] = peer_mb;
    state.counters["diff_db"] = diff;
    state.counters["load"] = (load + load_now()) / 2; // at the start and the end
}

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"flac_encode_vs_flac_same_predictors",
         "in.wav",
         {"convert", "{in}", "{out}", "--bit-depth", "24"},
         {"flac", "-s", "-f", "-l", "0", "-b", "4096", "-r", "6", "--no-mid-side", "{in}", "-o", "{out}"},
         "flac",
         -999,
         true},
        {"flac_encode_vs_flac_5",
         "in.wav",
         {"convert", "{in}", "{out}", "--bit-depth", "24"},
         {"flac", "-s", "-f", "-5", "{in}", "-o", "{out}"},
         "flac",
         -999,
         true},
        {"flac_decode_vs_flac_d",
         "in.flac",
         {"convert", "{in}", "{out}", "--bit-depth", "24"},
         {"flac", "-s", "-f", "-d", "{in}", "-o", "{out}"},
         "wav",
         -999},
        {"flac_decode_vs_ffmpeg_1_thread",
         "in.flac",
         {"convert", "{in}", "{out}", "--bit-depth", "24"},
         {"ffmpeg", "-v", "error", "-threads", "1", "-y", "-i", "{in}", "-c:a", "pcm_s24le", "{out}"},
         "wav",
         -999},
        // Different filters: the outputs agree to far below the signal.
        {"resample_44k1_vs_sox_rate_m",
         "in.wav",
         {"convert", "{in}", "{out}", "--rate", "44100", "--bit-depth", "24"},
         {"sox", "{in}", "-b", "24", "{out}", "rate", "-m", "44100"},
         "wav",
         -50},
        {"resample_44k1_vs_sox_rate",
         "in.wav",
         {"convert", "{in}", "{out}", "--rate", "44100", "--bit-depth", "24"},
         {"sox", "{in}", "-b", "24", "{out}", "rate", "44100"},
         "wav",
         -50},
        {"normalize_vs_sox_norm",
         "in.wav",
         {"convert", "{in}", "{out}", "--normalize", "--bit-depth", "24"},
         {"sox", "--norm=-0.1", "{in}", "-b", "24", "{out}"},
         "wav",
         -120},
        {"info_vs_soxi", "in.wav", {"info", "{in}"}, {"soxi", "{in}"}, "", -999},
        // Resampling and normalising with dither off as well as on (the
        // default when the signal changes), and `info` on a FLAC file.
        {"resample_44k1_no_dither_vs_sox_rate_m",
         "in.wav",
         {"convert", "{in}", "{out}", "--rate", "44100", "--bit-depth", "24", "--no-dither"},
         {"sox", "{in}", "-b", "24", "{out}", "rate", "-m", "44100"},
         "wav",
         -50},
        {"resample_flac_44k1_vs_sox_rate_m",
         "in.flac",
         {"convert", "{in}", "{out}", "--rate", "44100", "--bit-depth", "24"},
         {"sox", "{in}", "-b", "24", "{out}", "rate", "-m", "44100"},
         "wav",
         -50},
        {"normalize_no_dither_vs_sox_norm",
         "in.wav",
         {"convert", "{in}", "{out}", "--normalize", "--bit-depth", "24", "--no-dither"},
         {"sox", "--norm=-0.1", "{in}", "-b", "24", "{out}"},
         "wav",
         -120},
        {"normalize_16_dither_vs_sox_norm_dither",
         "in.wav",
         {"convert", "{in}", "{out}", "--normalize", "--bit-depth", "16"},
         {"sox", "--norm=-0.1", "{in}", "-b", "16", "{out}", "dither"},
         "wav",
         -80},
        {"info_flac_vs_soxi", "in.flac", {"info", "{in}"}, {"soxi", "{in}"}, "", -999},
    };
    return all;
}

// `convert` with resampling and normalising together, and normalising FLAC
// and float input, against sox doing the same job (its norm effect keeps the
// signal in a temporary file between its two passes), at the bench's length
// and six times it (60 minutes by default), each with the peak memory of both.
// Resampled and normalised, the outputs differ by the two filters and by the
// slightly different peaks each measures, so by a hair of gain as well.
struct ConvertRow {
    const char* name;
    const char* in;                // input_at()'s name
    std::vector<std::string> ours; // after "convert {in} {out}"
    std::vector<std::string> peer; // sox's command line, {in} and {out} replaced
    const char* out_ext;
    double max_diff_db;
};

const std::vector<ConvertRow>& convert_rows() {
    static const std::vector<ConvertRow> all = {
        {"rate_normalize_24_vs_sox_rate_m_norm",
         "in.wav",
         {"--rate", "44100", "--normalize", "--bit-depth", "24"},
         {"sox", "{in}", "-b", "24", "{out}", "rate", "-m", "44100", "norm", "-0.1"},
         "wav",
         -35},
        {"rate_normalize_16_dither_vs_sox_rate_m_norm",
         "in.wav",
         {"--rate", "44100", "--normalize", "--bit-depth", "16"},
         {"sox", "{in}", "-b", "16", "{out}", "rate", "-m", "44100", "norm", "-0.1"},
         "wav",
         -35},
        {"rate_normalize_24_no_dither_vs_sox_rate_m_norm_D",
         "in.wav",
         {"--rate", "44100", "--normalize", "--bit-depth", "24", "--no-dither"},
         {"sox", "-D", "{in}", "-b", "24", "{out}", "rate", "-m", "44100", "norm", "-0.1"},
         "wav",
         -35},
        {"rate_normalize_32f_vs_sox_rate_m_norm",
         "in.wav",
         {"--rate", "44100", "--normalize", "--bit-depth", "32f"},
         {"sox", "{in}", "-e", "floating-point", "-b", "32", "{out}", "rate", "-m", "44100", "norm", "-0.1"},
         "wav",
         -35},
        {"rate_normalize_to_flac_vs_sox_rate_m_norm",
         "in.wav",
         {"--rate", "44100", "--normalize", "--bit-depth", "24"},
         {"sox", "{in}", "-b", "24", "{out}", "rate", "-m", "44100", "norm", "-0.1"},
         "flac",
         -35},
        {"flac_normalize_vs_sox_norm",
         "in.flac",
         {"--normalize", "--bit-depth", "24"},
         {"sox", "{in}", "-b", "24", "{out}", "norm", "-0.1"},
         "wav",
         -120},
        {"flac_rate_normalize_vs_sox_rate_m_norm",
         "in.flac",
         {"--rate", "44100", "--normalize", "--bit-depth", "16"},
         {"sox", "{in}", "-b", "16", "{out}", "rate", "-m", "44100", "norm", "-0.1"},
         "flac",
         -35},
        {"float_normalize_vs_sox_norm",
         "in_f.wav",
         {"--normalize", "--bit-depth", "24"},
         {"sox", "{in}", "-b", "24", "{out}", "norm", "-0.1"},
         "wav",
         -120},
        {"float_rate_normalize_vs_sox_rate_m_norm",
         "in_f.wav",
         {"--rate", "44100", "--normalize", "--bit-depth", "24"},
         {"sox", "{in}", "-b", "24", "{out}", "rate", "-m", "44100", "norm", "-0.1"},
         "wav",
         -35},
    };
    return all;
}

Case convert_case(const ConvertRow& row, int times) {
    Case c;
    c.name = std::string(row.name) + "_x" + std::to_string(times);
    c.in = row.in;
    c.ours = {"convert", "{in}", "{out}"};
    c.ours.insert(c.ours.end(), row.ours.begin(), row.ours.end());
    c.peer = row.peer;
    c.out_ext = row.out_ext;
    c.max_diff_db = row.max_diff_db;
    return c;
}

// The peak memory of resampling inputs of two lengths (the bench's and six
// times it: 60 minutes by default), one run of each program: it should not
// grow with the input.
void resample_memory(benchmark::State& state, int times) {
    const std::string name = "in_x" + std::to_string(times) + ".wav";
    const fs::path in = work_dir() / name;
    if (!fs::exists(in)) {
        const double seconds = std::atof(seconds_of_input().c_str()) * times;
        run({"sox", "-n", "-r", "48000", "-b", "24", "-c", "2", in.string(), "synth", std::to_string(seconds),
             "sine", "110-1760", "pinknoise", "gain", "-8"});
    }
    const fs::path ours_out = work_dir() / ("memory_x" + std::to_string(times) + ".ours.wav");
    const fs::path peer_out = work_dir() / ("memory_x" + std::to_string(times) + ".peer.wav");
    const std::vector<std::string> ours{cli_path(), "convert", in.string(),   ours_out.string(),
                                        "--rate",   "44100",   "--bit-depth", "24"};
    const std::vector<std::string> peer{"sox",  in.string(), "-b",   "24", peer_out.string(),
                                        "rate", "-m",        "44100"};
    double ours_mb = 0, peer_mb = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        ours_mb = peak_mb(ours);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        peer_mb = peak_mb(peer);
    }
    if (std::isnan(ours_mb) || std::isnan(peer_mb)) {
        state.SkipWithError("a program failed");
        return;
    }
    const double diff = difference_db(ours_out, peer_out);
    fs::remove(ours_out);
    fs::remove(peer_out);
    if (!(diff <= -50)) {
        state.SkipWithError(("outputs differ: " + std::to_string(diff) + " dB").c_str());
        return;
    }
    state.counters["input_MB"] = static_cast<double>(fs::file_size(in)) / (1024.0 * 1024.0);
    state.counters["ours_MB"] = ours_mb;
    state.counters["peer_MB"] = peer_mb;
    state.counters["diff_db"] = diff;
}

// ------------------------------------------------------------------ mixes

struct Mix {
    fs::path dir;
    std::vector<fs::path> files;
    fs::path session;
};

// Adds `"path"` to a JSON list's items, after a comma when not the first.
void append_quoted(std::string& list, const fs::path& path) {
    if (!list.empty())
        list.push_back(',');
    list.push_back('"');
    list.append(path.string());
    list.push_back('"');
}

// `tracks` different files of `seconds` each, and a saved session of them.
const Mix& mix_inputs(int tracks, int seconds) {
    static std::vector<std::pair<std::pair<int, int>, Mix>> made;
    for (const auto& [key, mix] : made)
        if (key == std::pair{tracks, seconds})
            return mix;
    Mix mix;
    mix.dir = work_dir() / ("mix-" + std::to_string(tracks) + "x" + std::to_string(seconds));
    fs::create_directories(mix.dir);
    std::string paths;
    for (int i = 0; i < tracks; ++i) {
        const fs::path f = mix.dir / ("t" + std::to_string(i + 1) + ".wav");
        const int hz = 60 + 37 * i;
        // Plain PCM (not WAVE_FORMAT_EXTENSIBLE), which ecasound reads.
        run({"sox", "-n", "-r", "48000", "-b", "24", "-c", "2", "-t", "wavpcm", f.string(), "synth",
             std::to_string(seconds), "sine", std::to_string(hz), "sine",
             std::to_string(hz * 3 / 2) + "-" + std::to_string(hz * 5), "gain", "-40"});
        mix.files.push_back(f);
        append_quoted(paths, f);
    }
    mix.session = mix.dir / "s.vmra";
    run({cli_path(), "run", "--cmd", "file.import_audio={\"paths\":[" + paths + "]}", "--save",
         mix.session.string()});
    made.emplace_back(std::pair{tracks, seconds}, std::move(mix));
    return made.back().second;
}

Case mix_case(const std::string& name, const Mix& mix, bool open, bool memory_only) {
    Case c;
    c.name = name;
    if (open) {
        c.ours = {"run", "--in", mix.session.string(), "--bounce", "{out}"};
    } else {
        std::string paths;
        for (const auto& f : mix.files)
            append_quoted(paths, f);
        c.ours = {"run", "--cmd", "file.import_audio={\"paths\":[" + paths + "]}", "--bounce", "{out}"};
    }
    c.peer = {"ecasound", "-q", "-z:mixmode,sum", "-f:s24_le,2,48000"};
    for (std::size_t i = 0; i < mix.files.size(); ++i) {
        c.peer.push_back("-a:" + std::to_string(i + 1));
        c.peer.push_back("-i");
        c.peer.push_back(mix.files[i].string());
    }
    c.peer.insert(c.peer.end(), {"-a:all", "-o", "{out}"});
    c.out_ext = "wav";
    c.max_diff_db = -130; // ours dithers: about one step of 24 bits apart
    c.memory_only = memory_only;
    return c;
}

Case meter_case(const std::string& name, const Mix& mix) {
    Case c = mix_case(name, mix, false, false);
    const fs::path peer = fs::read_symlink("/proc/self/exe").parent_path() / "velmora_peer_ebur128_mix";
    c.peer = {peer.string()};
    for (const auto& f : mix.files)
        c.peer.push_back(f.string());
    c.peer_writes = false;
    return c;
}

struct MixRow {
    const char* name;
    int tracks;
    int seconds;
    bool open;
    bool memory_only;
    bool meter = false;
};

constexpr MixRow kMixRows[] = {
    {"open_bounce_16x5min_vs_ecasound", 16, 300, true, false},
    {"import_bounce_16x5min_vs_ecasound", 16, 300, false, false},
    {"open_bounce_64x2min_vs_ecasound", 64, 120, true, false},
    {"import_bounce_64x2min_vs_ecasound", 64, 120, false, false},
    {"peak_memory_open_bounce_16x5min", 16, 300, true, true},
    {"peak_memory_open_bounce_16x20min", 16, 1200, true, true},
    {"import_bounce_16x5min_vs_ebur128_mix_meter", 16, 300, false, false, true},
};

// ------------------------------------------------------------ the main job

// Opens the mix's session and bounces it with dither off, to {out}.
std::vector<std::string> main_job(const std::string& cli, const Mix& mix) {
    return {cli,     "run",
            "--in",  mix.session.string(),
            "--cmd", "file.bounce_mix={\"path\":\"{out}\",\"dither\":false}"};
}

struct MainJobRow {
    const char* name;
    int tracks;
    int seconds;
    std::size_t cores;
};

constexpr MainJobRow kMainJobRows[] = {
    {"main_job_16x2min_1_core_vs_ecasound", 16, 120, 1},
    {"main_job_16x2min_2_cores_vs_ecasound", 16, 120, 2},
    {"main_job_64x5min_1_core_vs_ecasound", 64, 300, 1},
    {"main_job_64x5min_2_cores_vs_ecasound", 64, 300, 2},
};

// Ours, the release before and ecasound on the same processors, in turn.
void main_job_row(benchmark::State& state, const MainJobRow& row, const Case& peer_case) {
    const Mix& mix = mix_inputs(row.tracks, row.seconds);
    const fs::path peer_out = work_dir() / (std::string(row.name) + ".peer.wav");
    struct Program {
        std::string label;
        std::vector<std::string> argv;
        fs::path out;
        std::vector<double> wall, cpu;
        double mb = 0;
    };
    std::vector<Program> programs;
    programs.push_back({"ours", {}, work_dir() / (std::string(row.name) + ".ours.wav"), {}, {}, 0});
    if (!old_cli().empty())
        programs.push_back({"base", {}, work_dir() / (std::string(row.name) + ".base.wav"), {}, {}, 0});
    for (Program& p : programs)
        p.argv =
            on_cpus(row.cores, expand(main_job(p.label == "ours" ? cli_path() : old_cli(), mix), {}, p.out));
    programs.push_back(
        {"peer", on_cpus(row.cores, expand(peer_case.peer, {}, peer_out)), peer_out, {}, {}, 0});
    const double load = load_now();
    for (Program& p : programs) {
        p.mb = peak_mb(p.argv);
        if (std::isnan(p.mb)) {
            state.SkipWithError((p.label + " failed").c_str());
            return;
        }
    }
    for (const Program& p : programs) {
        if (p.label == "peer")
            continue;
        // Without dither the sums agree with ecasound's to within a step of 24 bits.
        const double diff = difference_db(p.out, peer_out);
        if (!(diff <= -130)) {
            state.SkipWithError(
                (p.label + "'s output differs from ecasound's: " + std::to_string(diff)).c_str());
            return;
        }
    }
    for (auto _ : state) {
        for (Program& p : programs) {
            const Run r = run(p.argv);
            if (!r.ok) {
                state.SkipWithError((p.label + " failed").c_str());
                return;
            }
            if (p.label == "ours")
                state.SetIterationTime(r.seconds);
            p.wall.push_back(r.seconds);
            p.cpu.push_back(r.cpu_seconds);
        }
    }
    const double peer_cpu = median(programs.back().cpu);
    for (const Program& p : programs) {
        state.counters[p.label + "_cpu_s"] = median(p.cpu);
        state.counters[p.label + "_ms"] = median(p.wall) * 1e3;
        state.counters[p.label + "_MB"] = p.mb;
        if (p.label != "peer")
            state.counters[p.label + "_cpu_ratio"] = median(p.cpu) / peer_cpu;
    }
    state.counters["load"] = (load + load_now()) / 2;
    for (const Program& p : programs)
        fs::remove(p.out);
}

// The peak memory of the main job at 1, 4, 16 and 64 tracks of 2 minutes,
// and what a track adds.
void main_job_memory(benchmark::State& state, int runs) {
    std::vector<std::pair<std::string, std::string>> programs = {{"ours", cli_path()}};
    if (!old_cli().empty())
        programs.emplace_back("base", old_cli());
    for (auto _ : state)
        state.SetIterationTime(1);
    for (const auto& [label, cli] : programs) {
        double at1 = 0, at16 = 0;
        for (int tracks : {1, 4, 16, 64}) {
            const Mix& mix = mix_inputs(tracks, 120);
            const fs::path out = work_dir() / "memory.wav";
            std::vector<double> peaks;
            for (int i = 0; i < runs; ++i) {
                const double peak = peak_mb(on_cpus(2, expand(main_job(cli, mix), {}, out)));
                fs::remove(out);
                if (std::isnan(peak)) {
                    state.SkipWithError((label + " failed").c_str());
                    return;
                }
                peaks.push_back(peak);
            }
            const double mb = median(peaks);
            state.counters[label + "_MB_" + std::to_string(tracks)] = mb;
            if (tracks == 1)
                at1 = mb;
            if (tracks == 16)
                at16 = mb;
        }
        state.counters[label + "_KB_per_track"] = (at16 - at1) / 15 * 1024;
    }
}

// Processor k (from 0) of those first_cpus() lists, or its last one.
std::string nth_cpu(std::size_t k) {
    const std::string list = first_cpus(k + 1);
    const std::size_t comma = list.rfind(',');
    return comma == std::string::npos ? list : list.substr(comma + 1);
}

// Four dd processes reading the media of `mix`'s session in 64 KiB reads, as
// ours reads them, a quarter of the files each: one after another on the
// first processor, or (`at_once`) all at once, each on its own of the first
// four. Their CPU time in all; nothing when one failed.
std::optional<double> dd_quarters(const Mix& mix, bool at_once) {
    std::vector<fs::path> media;
    for (const auto& e : fs::directory_iterator(mix.session.parent_path() / "Audio Files"))
        media.push_back(e.path());
    std::sort(media.begin(), media.end());
    std::vector<std::vector<std::string>> readers;
    for (std::size_t q = 0; q < 4; ++q) {
        std::vector<std::string> argv{
            "taskset", "-c", nth_cpu(at_once ? q : 0),
            "sh",      "-c", R"(for f; do dd if="$f" of=/dev/null bs=64k status=none || exit 1; done)",
            "sh"};
        for (std::size_t i = q * media.size() / 4; i < (q + 1) * media.size() / 4; ++i)
            argv.push_back(media[i].string());
        readers.push_back(std::move(argv));
    }
    std::vector<Run> ended;
    if (at_once) {
        std::vector<pid_t> started;
        for (const auto& argv : readers)
            started.push_back(start_quiet(argv));
        for (pid_t pid : started)
            ended.push_back(wait_for(pid));
    } else {
        for (const auto& argv : readers)
            ended.push_back(run(argv));
    }
    double cpu = 0;
    for (const Run& r : ended) {
        if (!r.ok)
            return std::nullopt;
        cpu += r.cpu_seconds;
    }
    return cpu;
}

// The main job at 64 tracks of 5 minutes on four processors over one; and
// beside it what the machine itself charges for reading that much memory on
// four processors at once: dd_quarters() at once over one after another.
void main_job_cores(benchmark::State& state, int runs) {
    const Mix& mix = mix_inputs(64, 300);
    const fs::path out = work_dir() / "cores.wav";
    std::vector<double> cpu1, cpu4, wall1, wall4, dd1, dd4;
    for (auto _ : state) {
        for (int i = 0; i < runs; ++i) {
            const Run one = run(on_cpus(1, expand(main_job(cli_path(), mix), {}, out)));
            const Run four = run(on_cpus(4, expand(main_job(cli_path(), mix), {}, out)));
            if (!one.ok || !four.ok) {
                state.SkipWithError("a bounce failed");
                return;
            }
            const std::optional<double> dd_one = dd_quarters(mix, false);
            const std::optional<double> dd_four = dd_quarters(mix, true);
            if (!dd_one || !dd_four) {
                state.SkipWithError("dd failed");
                return;
            }
            cpu1.push_back(one.cpu_seconds);
            cpu4.push_back(four.cpu_seconds);
            wall1.push_back(one.seconds);
            wall4.push_back(four.seconds);
            dd1.push_back(*dd_one);
            dd4.push_back(*dd_four);
            state.SetIterationTime(four.seconds);
        }
    }
    fs::remove(out);
    state.counters["cpu_1_s"] = median(cpu1);
    state.counters["cpu_4_s"] = median(cpu4);
    state.counters["wall_1_ms"] = median(wall1) * 1e3;
    state.counters["wall_4_ms"] = median(wall4) * 1e3;
    state.counters["cpu_4_over_1"] = median(cpu4) / median(cpu1);
    state.counters["wall_4_over_1"] = median(wall4) / median(wall1);
    state.counters["dd_cpu_1_s"] = median(dd1);
    state.counters["dd_cpu_4_s"] = median(dd4);
    state.counters["dd_4_over_1"] = median(dd4) / median(dd1);
}

// `info` on a FLAC file, ours and the peer each pinned to the same two
// processors (taskset -c 0,1), at the bench's length and six times it: soxi
// and metaflac read the total from the header; ours finds every frame by its
// checksums. Before timing, ours must answer the frame count metaflac reads.
void info_flac_two_cores(benchmark::State& state, const std::vector<std::string>& peer_args, int times) {
    const fs::path in = input_at("in.flac", times);
    const std::vector<std::string> pin{"taskset", "-c", "0,1"};
    std::vector<std::string> ours = pin, peer = pin;
    for (const auto& a : std::vector<std::string>{cli_path(), "info", "--compact", in.string()})
        ours.push_back(a);
    for (const auto& a : peer_args)
        peer.push_back(a == "{in}" ? in.string() : a);

    const fs::path said = work_dir() / "info.txt";
    const std::string total = "metaflac --show-total-samples '" + in.string() + "' > '" + said.string() + "'";
    const std::string answer =
        "'" + cli_path() + "' info --compact '" + in.string() + "' >> '" + said.string() + "'";
    if (std::system(total.c_str()) != 0 || std::system(answer.c_str()) != 0) {
        state.SkipWithError("a program failed");
        return;
    }
    std::ifstream f(said);
    std::string frames, json;
    std::getline(f, frames);
    std::getline(f, json);
    if (json.find("\"frames\":" + frames + ",") == std::string::npos) {
        state.SkipWithError(("info does not count metaflac's total: " + json).c_str());
        return;
    }
    const double ours_mb = peak_mb(ours);
    const double peer_mb = peak_mb(peer);
    std::vector<double> ours_s, peer_s, ours_cpu, peer_cpu;
    for (auto _ : state) {
        const Run a = run(ours);
        const Run b = run(peer);
        if (!a.ok || !b.ok) {
            state.SkipWithError("a program failed");
            return;
        }
        state.SetIterationTime(a.seconds);
        ours_s.push_back(a.seconds);
        peer_s.push_back(b.seconds);
        ours_cpu.push_back(a.cpu_seconds);
        peer_cpu.push_back(b.cpu_seconds);
    }
    state.counters["ours_ms"] = median(ours_s) * 1e3;
    state.counters["peer_ms"] = median(peer_s) * 1e3;
    state.counters["ratio"] = median(ours_s) / median(peer_s);
    state.counters["ours_cpu_s"] = median(ours_cpu);
    state.counters["peer_cpu_s"] = median(peer_cpu);
    state.counters["ours_MB"] = ours_mb;
    state.counters["peer_MB"] = peer_mb;
}

const bool registered_info_flac = [] {
    const char* env = std::getenv("VELMORA_BENCH_RUNS");
    const int runs = env ? std::max(1, std::atoi(env)) : 5;
    struct Peer {
        const char* name;
        std::vector<std::string> args;
    };
    static const Peer peers[] = {
        {"soxi", {"soxi", "{in}"}},
        {"metaflac", {"metaflac", "--show-total-samples", "{in}"}},
    };
    for (const Peer& peer : peers)
        for (int times : {1, 6})
            benchmark::RegisterBenchmark(
                ("info_flac_2_cores_x" + std::to_string(times) + "_vs_" + peer.name).c_str(),
                [&peer, times](benchmark::State& s) { info_flac_two_cores(s, peer.args, times); })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(runs);
    return true;
}();

// `convert` of the files FFmpeg decodes (MP3, Ogg Vorbis, AAC in M4A), made
// from the bench's WAV by ffmpeg, against ffmpeg decoding into sox, one pipe
// (`ffmpeg -i IN -f wav - | sox - OUT ...`, as a shell runs it), with every
// combination of resampling and normalising, and 16-bit output, at the
// bench's length and six times it. ffmpeg's pipe carries 16-bit samples, ours
// keeps the decoder's floats: the outputs differ by that step.
struct LibraryInput {
    const char* name;                // in the row's name
    const char* ext;                 // the encoded file's extension
    std::vector<std::string> encode; // ffmpeg's codec options
    std::string peer_input;          // the peer ffmpeg's options for reading it
    bool edit_length = false;        // the peer's output cut at the length ffprobe gives
};

// We decode an MP4 file as its edit list says, without the encoder's priming
// and padding: ffmpeg leaves out the priming but not the padding, so the
// peer cuts its output at the length ffprobe gives. ffmpeg writes an MP4 file's
// index (moov) after the samples unless asked to move it to the front: both
// are common, and the first makes a reader that searches the file for the
// sample description go through all of it.
const LibraryInput kLibraryInputs[] = {
    {"mp3", "mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}, ""},
    {"ogg", "ogg", {"-c:a", "libvorbis", "-q:a", "5"}, ""},
    {"m4a", "m4a", {"-c:a", "aac", "-b:a", "192k"}, "", true},
    {"m4a_index_first", "m4a", {"-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart"}, "", true},
};

struct LibraryRow {
    const char* name;
    std::vector<std::string> ours; // after "convert {in} {out}"
    std::string sox;               // sox's output options and effects, after its output file
    std::string sox_format;        // sox's output format options, before its output file
    double max_diff_db;
};

const std::vector<LibraryRow>& library_rows() {
    static const std::vector<LibraryRow> all = {
        {"plain", {"--bit-depth", "24"}, "", "-b 24", -85},
        {"rate", {"--rate", "44100", "--bit-depth", "24"}, "rate -m 44100", "-b 24", -35},
        {"normalize", {"--normalize", "--bit-depth", "24"}, "norm -0.1", "-b 24", -85},
        {"rate_normalize",
         {"--rate", "44100", "--normalize", "--bit-depth", "24"},
         "rate -m 44100 norm -0.1",
         "-b 24",
         -35},
        {"16_dither", {"--bit-depth", "16", "--dither"}, "dither", "-b 16", -80},
    };
    return all;
}

// The bench's WAV `times` times as long, encoded as `kind`, made once per run.
fs::path library_input(const LibraryInput& kind, int times) {
    const fs::path wav = input_at("in.wav", times);
    const fs::path out =
        work_dir() / ("in_" + std::string(kind.name) + "_x" + std::to_string(times) + "." + kind.ext);
    if (!fs::exists(out)) {
        std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y", "-i", wav.string()};
        argv.insert(argv.end(), kind.encode.begin(), kind.encode.end());
        argv.push_back(out.string());
        run(argv);
    }
    return out;
}

std::string shell_quoted(const std::string& s) {
    std::string q = "'";
    for (char ch : s)
        q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return q + "'";
}

Case library_case(const LibraryInput& kind, const LibraryRow& row, int times, const fs::path& in) {
    Case c;
    c.name = std::string(kind.name) + "_" + row.name + "_vs_ffmpeg_pipe_sox_x" + std::to_string(times);
    c.ours = {"convert", "{in}", "{out}"};
    c.ours.insert(c.ours.end(), row.ours.begin(), row.ours.end());
    const fs::path peer_out = work_dir() / (c.name + ".peer.wav");
    c.peer = {"sh", "-c",
              "ffmpeg -v error " + kind.peer_input + "-i " + shell_quoted(in.string()) +
                  (kind.edit_length ? " -af atrim=end_sample=$(ffprobe -v error -select_streams a:0 "
                                      "-show_entries stream=duration_ts -of default=nw=1:nk=1 " +
                                          shell_quoted(in.string()) + ")"
                                    : std::string()) +
                  " -f wav - | sox -q -t wav - " + row.sox_format + " " + shell_quoted(peer_out.string()) +
                  " " + row.sox};
    c.out_ext = "wav";
    c.max_diff_db = row.max_diff_db;
    return c;
}

const bool registered = [] {
    const char* env = std::getenv("VELMORA_BENCH_RUNS");
    const int runs = env ? std::max(1, std::atoi(env)) : 5;
    for (const auto& row : kMixRows) {
        benchmark::RegisterBenchmark(row.name,
                                     [row](benchmark::State& s) {
                                         const Mix& mix = mix_inputs(row.tracks, row.seconds);
                                         const Case c =
                                             row.meter ? meter_case(row.name, mix)
                                                       : mix_case(row.name, mix, row.open, row.memory_only);
                                         compare(s, c, mix.dir);
                                     })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(row.memory_only ? 1 : runs);
    }
    for (const auto& row : kMainJobRows) {
        benchmark::RegisterBenchmark(row.name,
                                     [row](benchmark::State& s) {
                                         const Mix& mix = mix_inputs(row.tracks, row.seconds);
                                         main_job_row(s, row, mix_case(row.name, mix, true, false));
                                     })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(runs);
    }
    benchmark::RegisterBenchmark("main_job_memory_per_track",
                                 [runs](benchmark::State& s) { main_job_memory(s, runs); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark("main_job_cores_4_vs_1",
                                 [runs](benchmark::State& s) { main_job_cores(s, runs); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    for (const auto& c : cases()) {
        benchmark::RegisterBenchmark(c.name.c_str(),
                                     [&c](benchmark::State& s) { compare(s, c, input(c.in)); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(runs);
    }
    for (const auto& row : convert_rows()) {
        for (int times : {1, 6}) {
            const Case c = convert_case(row, times);
            benchmark::RegisterBenchmark(c.name.c_str(),
                                         [c, times](benchmark::State& s) {
                                             const fs::path in = input_at(c.in, times);
                                             compare(s, c, in);
                                             fs::remove(work_dir() / (c.name + ".ours." + c.out_ext));
                                             fs::remove(work_dir() / (c.name + ".peer." + c.out_ext));
                                         })
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond)
                ->Iterations(runs);
        }
    }
    for (const auto& kind : kLibraryInputs) {
        for (const auto& row : library_rows()) {
            for (int times : {1, 6}) {
                const std::string name =
                    std::string(kind.name) + "_" + row.name + "_vs_ffmpeg_pipe_sox_x" + std::to_string(times);
                benchmark::RegisterBenchmark(name.c_str(),
                                             [&kind, &row, times](benchmark::State& s) {
                                                 const fs::path in = library_input(kind, times);
                                                 const Case c = library_case(kind, row, times, in);
                                                 compare(s, c, in);
                                                 fs::remove(work_dir() / (c.name + ".ours.wav"));
                                                 fs::remove(work_dir() / (c.name + ".peer.wav"));
                                             })
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(runs);
            }
        }
    }
    for (int times : {1, 6}) {
        benchmark::RegisterBenchmark(("resample_peak_memory_x" + std::to_string(times)).c_str(),
                                     [times](benchmark::State& s) { resample_memory(s, times); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
    return true;
}();

} // namespace
