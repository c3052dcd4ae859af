// Opening session files, whole program against whole program: `velmora-cli
// info FILE.vmra` of this build beside the same command of an older build
// (VELMORA_OLD_CLI names it; without it the rows run ours alone), alternately,
// each a process started from here and measured by /usr/bin/time, both pinned
// to the processors VELMORA_BENCH_CPUS names (as taskset takes them) when set.
//
// Refused rows: files of 255 MiB (a few also of 100 MiB) that no reading can
// load (nested arrays, an unclosed string, millions of records that lack their
// keys, a number of 255 MiB of digits, a bad byte at the very end, tracks that
// share one id, a sample rate given as a string, ...), and at 100 and 255 MiB
// maps of millions of refused entries in every map a session holds, keys of
// 100 or 255 MiB in each, millions of ids before one bad record or one id
// given again, and (at 100 MiB) a map whose refused values are all given
// again and read but one, which a reading that keeps few failures reads again. Accepted rows: sessions of
// realistic tracks (stereo audio tracks of 100 clips with fades and gain
// envelopes, an EQ insert, a volume lane; every tenth a MIDI track) of about
// 1, 50 and 250 MiB, whose media are missing (each source is reported).
// Opened rows, for the reader's CPU time: 5,120 audio tracks with a volume
// lane of 4 or of 64 points, a new session without tracks, and two texts near
// the size limit written compactly: one track of 2.6 million clips, and a
// tempo map of 9 million events; a map of 100 MiB whose every value is
// refused and then given again and read; and a named edit value and a plug-in
// parameter whose key is 100 or 255 MiB long.
//
// Time is the median wall time of ours; counters: peak_mb and old_peak_mb,
// the median peak resident memory of each, output_bytes what ours wrote (its
// exit status, standard output and error), old_s the older build's median
// wall time, cpu_s and old_cpu_s the median CPU time (user and system) of
// each and cpu_ratio theirs, and same, 1 when both wrote the same standard
// output, standard error and exit code (checked on every run), else 0.
// VELMORA_BENCH_RUNS sets the runs of each program (3 by default).

#include <benchmark/benchmark.h>

#include <velmora/model/session_file.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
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
using namespace velmora::model;
using velmora::bench::built_cli;
using velmora::bench::median;
using velmora::bench::old_cli;
using velmora::bench::slurp;

constexpr std::size_t kRefusedBytes = std::size_t{255} << 20;

const fs::path& work_dir() {
    return velmora::bench::pid_dir("velmora-bench-session-open-");
}

struct Run {
    double seconds = 0;
    double cpu_seconds = 0; // user + system, /usr/bin/time's own among them
    double peak_mb = std::nan("");
    std::string outcome; // exit status, standard output and standard error
};

// `cli info FILE` under /usr/bin/time, its output kept for the comparison.
Run run_info(const std::string& cli, const fs::path& file) {
    const fs::path out = work_dir() / "out.txt";
    const fs::path errout = work_dir() / "err.txt";
    const fs::path note = work_dir() / "peak.txt";
    std::vector<std::string> argv{"/usr/bin/time", "-f", "%M",   "-o",
                                  note.string(),   cli,  "info", file.string()};
    if (const char* cpus = std::getenv("VELMORA_BENCH_CPUS"); cpus && *cpus)
        argv.insert(argv.begin(), {"taskset", "-c", cpus});
    const std::vector<char*> args = velmora::bench::c_strings(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errout.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Run r;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int status = -1;
    struct rusage usage {};
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0 &&
        ::wait4(pid, &status, 0, &usage) == pid)
        r.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    r.peak_mb = velmora::bench::noted_peak_mb(note, std::nan(""));
    r.outcome = std::to_string(status) + "\n" + slurp(out) + "\n" + slurp(errout);
    return r;
}

// Writes a file's text piece by piece.
using Writer = std::function<void(std::ostream&)>;

Writer whole_text(const std::function<std::string()>& make) {
    return [make](std::ostream& f) {
        const std::string text = make();
        f.write(text.data(), static_cast<std::streamsize>(text.size()));
    };
}

void measure(benchmark::State& state, const Writer& write, const std::string& name,
             const std::string& label) {
    const fs::path file = work_dir() / (name + ".vmra");
    {
        std::ofstream f(file, std::ios::binary);
        write(f);
    }
    state.counters["file_mib"] = static_cast<double>(fs::file_size(file)) / (1 << 20);
    const std::string old = old_cli();
    std::vector<double> t, m, cpu, old_t, old_m, old_cpu;
    bool same = true;
    std::size_t shown_bytes = 0;
    for (auto _ : state) {
        for (int k = 0; k < velmora::bench::runs(3); ++k) {
            const Run a = run_info(built_cli(), file);
            shown_bytes = a.outcome.size();
            t.push_back(a.seconds);
            m.push_back(a.peak_mb);
            cpu.push_back(a.cpu_seconds);
            if (!old.empty()) {
                const Run b = run_info(old, file);
                old_t.push_back(b.seconds);
                old_m.push_back(b.peak_mb);
                old_cpu.push_back(b.cpu_seconds);
                same = same && a.outcome == b.outcome;
            }
            if (k == 0) {
                std::string shown = a.outcome.substr(0, 160);
                for (char& c : shown)
                    if (c == '\n')
                        c = ' ';
                state.SetLabel(label + ": " + shown);
            }
        }
        state.SetIterationTime(median(t));
    }
    state.counters["peak_mb"] = median(m);
    state.counters["cpu_s"] = median(cpu);
    state.counters["output_bytes"] = static_cast<double>(shown_bytes);
    if (!old.empty()) {
        state.counters["old_peak_mb"] = median(old_m);
        state.counters["old_s"] = median(old_t);
        state.counters["time_ratio"] = median(t) / median(old_t);
        state.counters["old_cpu_s"] = median(old_cpu);
        state.counters["cpu_ratio"] = median(cpu) / median(old_cpu);
        state.counters["same"] = same ? 1 : 0;
    }
    fs::remove(file);
}

std::string filled(std::string head, char fill, std::string tail = {}, std::size_t bytes = kRefusedBytes) {
    head.resize(bytes - tail.size(), fill);
    return head + tail;
}

std::string repeated(std::string head, std::string_view piece, std::string tail,
                     std::size_t bytes = kRefusedBytes) {
    head.reserve(bytes + piece.size());
    while (head.size() + piece.size() + tail.size() <= bytes)
        head += piece;
    return head + tail;
}

const char* kTrack = R"({"id": 1, "name": "T", "kind": "Audio", "format": "Mono", "color": [1, 2, 3],
"height": "Medium", "playlists": [], "active_playlist": 0, "automation": [], "view": "waveform",
"mixer": {"volume_db": 0, "pan": [0], "mute": false, "solo": false, "input": "None", "output": "Main",
"inserts": [], "sends": [], "automation_mode": "Read"}},
)";

// A new session's text whose track list is as many copies of kTrack as fit
// before `last` in `bytes`.
std::string with_tracks(const std::string& last, std::size_t bytes = kRefusedBytes) {
    const std::string text = Session::named("s", 48000).to_json();
    const std::string key = "\"tracks\": []";
    const auto at = text.find(key);
    std::string head = text.substr(0, at) + "\"tracks\": [";
    std::string tail = last + "]" + text.substr(at + key.size());
    if (last.empty())
        tail =
            "{\"id\": 1, \"name\": \"T\", \"kind\": \"Audio\", \"format\": \"Mono\", \"color\": [1, 2, 3], "
            "\"height\": \"Medium\", \"playlists\": [], \"active_playlist\": 0, \"automation\": [], "
            "\"view\": \"waveform\", \"mixer\": {\"volume_db\": 0, \"pan\": [0], \"mute\": false, "
            "\"solo\": false, \"input\": \"None\", \"output\": \"Main\", \"inserts\": [], \"sends\": [], "
            "\"automation_mode\": \"Read\"}}" +
            tail;
    return repeated(std::move(head), kTrack, tail, bytes);
}

// A new session's text whose sample rate is a string of `bytes` in all.
std::string long_rate(std::size_t bytes) {
    const std::string text = Session::named("s", 48000).to_json();
    const std::string key = "\"sample_rate\": ";
    const auto at = text.find(key) + key.size();
    std::string head = text.substr(0, at);
    head += '"';
    std::string tail = "\"";
    tail.append(text, text.find(',', at));
    return filled(std::move(head), 'a', std::move(tail), bytes);
}

struct Row {
    std::string name;
    Writer write;
};

// A new session's text of `bytes` in all, the empty value `empty` of `key`
// replaced by `open`, the entries `entry(k)` for k = 0, 1, ... separated by
// ", " as many as fit, and `close`; written as it is made.
Writer entries(std::string key, std::string empty, std::string open,
               std::function<std::string(std::size_t)> entry, std::string close, std::size_t bytes) {
    return [=](std::ostream& f) {
        const std::string text = Session::named("s", 48000).to_json();
        const std::string at_key = "\"" + key + "\": " + empty;
        const auto at = text.find(at_key);
        const std::string head = text.substr(0, at) + "\"" + key + "\": " + open;
        const std::string tail = close + text.substr(at + at_key.size());
        f << head;
        std::size_t used = head.size() + tail.size();
        std::string piece;
        for (std::size_t k = 0;; ++k) {
            piece.assign(k ? ", " : "");
            piece += entry(k);
            if (used + piece.size() > bytes)
                break;
            f << piece;
            used += piece.size();
        }
        f << tail;
    };
}

// The same with one entry of `fill` repeated to make up the size.
Writer run_of(std::string key, std::string empty, std::string open, char fill, std::string close,
              std::size_t bytes) {
    return [=](std::ostream& f) {
        const std::string text = Session::named("s", 48000).to_json();
        const std::string at_key = "\"" + key + "\": " + empty;
        const auto at = text.find(at_key);
        const std::string head = text.substr(0, at) + "\"" + key + "\": " + open;
        const std::string tail = close + text.substr(at + at_key.size());
        const std::string block(std::size_t{1} << 20, fill);
        f << head;
        for (std::size_t left = bytes - head.size() - tail.size(); left > 0;) {
            const std::size_t n = std::min(left, block.size());
            f.write(block.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        f << tail;
    };
}

// One track whose first insert's parameters are `params`, its playlist's clips `clips`.
const std::string kTrackHead =
    R"([{"id": 1, "name": "T", "kind": "Audio", "format": "Mono", "color": [1, 2, 3],
"height": "Medium", "active_playlist": 0, "automation": [], "view": "waveform", "mixer": {"volume_db": 0,
"pan": [0], "mute": false, "solo": false, "input": "None", "output": "Main", "sends": [], "automation_mode": "Read",
"inserts": [{"plugin": "builtin.eq", "params": )";
const std::string kTrackClips = R"(}]}, "playlists": [{"name": "p", "clips": )";

std::string mib_name(const char* what, std::size_t bytes) {
    return std::string(what) + ", " + std::to_string(bytes >> 20) + " MiB";
}

// Named edit values of 100 MiB: every value refused, then each given again
// and read, then `close`.
Writer refused_then_read(std::string close) {
    return [close](std::ostream& f) {
        const std::size_t bytes = std::size_t{100} << 20;
        std::size_t count = 0;
        for (std::size_t used = 0; used < bytes / 2 - 4096; ++count)
            used += std::to_string(count).size() + 12;
        entries(
            "values", "{}", "{",
            [=](std::size_t k) {
                return "\"k" + std::to_string(k % count) + "\": " + (k < count ? "\"x\"" : "1");
            },
            close, bytes)(f);
    };
}

// Maps of millions of refused entries, long keys, and millions of ids before
// one bad record, at each size.
std::vector<Row> map_rows() {
    std::vector<Row> rows;
    const std::string name = R"({"name": "a", "number": 1, "zeros": 1, "suffix": ""})";
    auto clip = [](std::size_t k) {
        return R"({"id": )" + std::to_string(k + 2) + R"(, "name": "", "start": )" + std::to_string(k) +
               R"(, "length": 1, "content": {"Audio": {"source": 1, "offset": 0}}})";
    };
    for (std::size_t bytes : {std::size_t{100} << 20, kRefusedBytes}) {
        auto key = [](std::size_t k) { return "\"k" + std::to_string(k) + "\": "; };
        auto id = [](std::size_t k) { return "\"" + std::to_string(k) + "\": "; };
        rows.push_back(
            {mib_name("midi_originals of refused keys", bytes),
             entries(
                 "midi_originals", "{}", "{", [=](std::size_t k) { return key(k) + "0"; }, "}", bytes)});
        rows.push_back(
            {mib_name("midi_originals of refused values", bytes),
             entries(
                 "midi_originals", "{}", "{", [=](std::size_t k) { return id(k) + "[]"; }, "}", bytes)});
        rows.push_back(
            {mib_name("auto_names of refused keys", bytes),
             entries(
                 "auto_names", "{}", "{", [=](std::size_t k) { return key(k) + "0"; }, "}", bytes)});
        rows.push_back({mib_name("edit values of refused values", bytes),
                        entries(
                            "values", "{}", "{", [=](std::size_t k) { return key(k) + "[]"; }, "}", bytes)});
        rows.push_back({mib_name("insert params of refused values", bytes),
                        entries(
                            "tracks", "[]", kTrackHead + "{", [=](std::size_t k) { return key(k) + "[]"; },
                            "}" + kTrackClips + "[]}]}]", bytes)});
        rows.push_back({mib_name("auto_names key of digits", bytes),
                        run_of("auto_names", "{}", "{\"", '7', "\": 0}", bytes)});
        rows.push_back({mib_name("midi_originals key of digits", bytes),
                        run_of("midi_originals", "{}", "{\"", '7', "\": 0}", bytes)});
        rows.push_back({mib_name("edit values long key, refused", bytes),
                        run_of("values", "{}", "{\"", 'a', "\": \"x\"}", bytes)});
        rows.push_back(
            {mib_name("insert params long key, refused", bytes),
             run_of("tracks", "[]", kTrackHead + "{\"", 'a', "\": \"x\"}" + kTrackClips + "[]}]}]", bytes)});
        rows.push_back({mib_name("auto_names, one bad at the end", bytes),
                        entries(
                            "auto_names", "{}", "{", [=](std::size_t k) { return id(k + 1) + name; },
                            ", \"0\": 5}", bytes)});
        rows.push_back({mib_name("clip ids, then a bad record", bytes),
                        entries("tracks", "[]", kTrackHead + "{}" + kTrackClips + "[", clip,
                                "]}]}, {\"a\": 1}]", bytes)});
        rows.push_back({mib_name("clip ids, then one repeated", bytes),
                        entries("tracks", "[]", kTrackHead + "{}" + kTrackClips + "[", clip,
                                ", " + clip(0) + "]}]}]", bytes)});
    }
    // Every value refused, then given again and read, then one refused: the
    // map is read again for the failures it could not keep.
    rows.push_back({"edit values refused then read, 100 MiB", refused_then_read(", \"zz\": \"x\"}")});
    return rows;
}

const std::vector<Row>& refused() {
    static const std::vector<Row> rows = [] {
        std::vector<std::pair<const char*, std::function<std::string()>>> texts = {
            {"nested arrays", [] { return filled("", '['); }},
            {"unclosed string", [] { return filled("\"", 'a'); }},
            {"unclosed name", [] { return filled(R"({"format_version": 1, "name": ")", 'a'); }},
            {"records without keys",
             [] { return repeated(R"({"format_version": 1, "tracks": [{"a": 1})", R"(, {"a": 1})", "]}"); }},
            {"records without keys, unclosed",
             [] { return repeated(R"({"format_version": 1, "tracks": [{"a": 1})", R"(, {"a": 1})", ""); }},
            {"records in a sequence of sequences",
             [] { return repeated(R"({"format_version": 1, "sources": [[1])", R"(, [1])", "]}"); }},
            {"number of 255 MiB", [] { return filled(R"({"format_version": 1, "next_id": 1)", '7', "}"); }},
            {"bad byte at the end",
             [] { return filled(R"({"format_version": 1, "comments": ")", 'a', "\xff\"}"); }},
            {"missing keys after a long name",
             [] { return filled(R"({"format_version": 1, "name": ")", 'a', "\"}"); }},
            {"newer version", [] { return filled(R"({"format_version": 2, "comments": ")", 'a', "\"}"); }},
            {"valid tracks, then one without keys", [] { return with_tracks(R"({"a": 1})"); }},
            {"valid tracks sharing one id", [] { return with_tracks(""); }},
            {"valid tracks sharing one id, 100 MiB", [] { return with_tracks("", std::size_t{100} << 20); }},
            {"sample rate a string", [] { return long_rate(kRefusedBytes); }},
            {"sample rate a string, 100 MiB", [] { return long_rate(std::size_t{100} << 20); }},
        };
        std::vector<Row> out;
        for (auto& [name, make] : texts)
            out.push_back({name, whole_text(make)});
        for (auto& row : map_rows())
            out.push_back(std::move(row));
        return out;
    }();
    return rows;
}

// A session of realistic tracks whose text is about `bytes` long.
std::string realistic(std::size_t bytes) {
    auto build = [](int tracks) {
        Session s = Session::named("Realistic", 48000);
        for (int t = 0; t < tracks; ++t) {
            const auto kind = t % 10 == 9 ? TrackKind::Midi : TrackKind::Audio;
            auto id = s.add_track(kind, ChannelFormat(ChannelFormat::Kind::Stereo));
            Track& track = *s.find_track(*id);
            Insert eq = Insert::create("builtin.eq");
            eq.params = {{"gain", 1.5f}, {"freq", 1000.0f}, {"q", 0.707f}};
            track.mixer.inserts[0] = eq;
            AutomationLane& vol = track.lane_mut(AutoParam::volume());
            for (int p = 0; p < 20; ++p)
                vol.set_point(Samples{p} * 48000, -0.5f * static_cast<float>(p));
            const Id source = *s.allocate_id();
            if (kind == TrackKind::Audio) {
                Source src;
                src.id = source;
                src.name = "Take " + std::to_string(t + 1);
                src.path = "Audio Files/take_" + std::to_string(t + 1) + ".wav";
                src.channels = 2;
                src.frames = 48000 * 600;
                src.sample_rate = 48000;
                src.format = FileFormat::Wav;
                s.sources.push_back(src);
            }
            for (int c = 0; c < 100; ++c) {
                Clip clip;
                clip.id = *s.allocate_id();
                clip.name = "Clip " + std::to_string(clip.id);
                clip.start = Samples{c} * 96000;
                clip.length = 90000;
                clip.gain_db = -1.25f;
                clip.fade_in = Fade{480, FadeShape::EqualPower, 0.0f};
                clip.fade_out = Fade{4800, FadeShape::SCurve, 0.5f};
                if (kind == TrackKind::Midi) {
                    Sequence seq;
                    for (int n = 0; n < 8; ++n)
                        seq.notes.push_back(
                            Note{static_cast<std::uint8_t>(60 + n), 100, 64, 0, n * 480, 480});
                    clip.content = MidiContent{seq};
                } else {
                    clip.content = AudioContent{source, Samples{c} * 1000};
                    clip.gain_env = {{0, 0.0f}, {45000, -3.0f}};
                }
                track.active()->clips.push_back(std::move(clip));
            }
        }
        return s.to_json();
    };
    const double per_track = static_cast<double>(build(20).size() - build(10).size()) / 10.0;
    const double base = static_cast<double>(build(10).size()) - 10 * per_track;
    const int tracks = std::max(1, static_cast<int>((static_cast<double>(bytes) - base) / per_track));
    return build(tracks);
}

// 5,120 stereo audio tracks, each with a volume lane of `points` points.
std::string lanes(int points) {
    Session s = Session::named("Lanes", 48000);
    for (int t = 0; t < 5120; ++t) {
        auto id = s.add_track(TrackKind::Audio, ChannelFormat(ChannelFormat::Kind::Stereo));
        AutomationLane& lane = s.find_track(*id)->lane_mut(AutoParam::volume());
        for (int p = 0; p < points; ++p)
            lane.set_point(Samples{p} * 4800, -0.25f * static_cast<float>(p % 40));
    }
    return s.to_json();
}

// A new session's text with `value` in place of the value of `key`.
std::string with_value(const std::string& key, const std::string& value) {
    const std::string text = Session::named("Long", 48000).to_json();
    const std::string at_key = "\"" + key + "\": ";
    const auto from = text.find(at_key) + at_key.size();
    std::string out = text.substr(0, from);
    out += value;
    out.append(text, text.find(",\n  \"", from));
    return out;
}

std::string many_clips() {
    constexpr int kClips = 2'600'000;
    std::string track = R"({"id": 1, "name": "T", "kind": "Audio", "format": "Stereo", "color": [1, 2, 3],
"height": "Medium", "active_playlist": 0, "automation": [], "view": "waveform",
"mixer": {"volume_db": 0, "pan": [-1, 1], "mute": false, "solo": false, "input": "None", "output": "Main",
"inserts": [], "sends": [], "automation_mode": "Read"}, "playlists": [{"name": "T", "clips": [)";
    track.reserve(std::size_t{kClips} * 96);
    for (int c = 0; c < kClips; ++c) {
        track += c ? ",\n" : "\n";
        track += R"({"id":)" + std::to_string(c + 2) + R"(,"name":"c","start":)" +
                 std::to_string(Samples{c} * 1000) +
                 R"(,"length":900,"content":{"Audio":{"source":1,"offset":0}}})";
    }
    track += "]}]}";
    return with_value("tracks", "[" + track + "]");
}

std::string many_tempos() {
    constexpr int kEvents = 9'000'000;
    std::string tempos = "[";
    tempos.reserve(std::size_t{kEvents} * 26);
    for (int e = 0; e < kEvents; ++e) {
        tempos += e ? ",\n" : "\n";
        tempos += R"({"tick":)" + std::to_string(e * 10) + R"(,"bpm":)" + std::to_string(60 + e % 120) + "}";
    }
    tempos += "]";
    return with_value("tempo", R"({"tempos": )" + tempos + R"(, "meters": []})");
}

const std::vector<Row>& opened() {
    static const std::vector<Row> rows = [] {
        std::vector<Row> out = {
            {"5120 tracks x 4 lane points", whole_text([] { return lanes(4); })},
            {"5120 tracks x 64 lane points", whole_text([] { return lanes(64); })},
            {"empty", whole_text([] { return Session::named("Empty", 48000).to_json(); })},
            {"one track of 2.6 M clips", whole_text(many_clips)},
            {"9 M tempo points", whole_text(many_tempos)},
        };
        // A map whose every value is refused, then given again and read.
        out.push_back({"edit values refused then read, accepted, 100 MiB", refused_then_read("}")});
        // Long texts that load: a key of a map the session holds.
        for (std::size_t bytes : {std::size_t{100} << 20, kRefusedBytes}) {
            out.push_back({mib_name("edit values long key", bytes),
                           run_of("values", "{}", "{\"", 'a', "\": 1.5}", bytes)});
            out.push_back({mib_name("insert params long key", bytes),
                           run_of("tracks", "[]", kTrackHead + "{\"", 'a',
                                  "\": 1.5}" + kTrackClips + "[]}]}]", bytes)});
        }
        return out;
    }();
    return rows;
}

void BM_Refused(benchmark::State& state) {
    const auto& row = refused()[static_cast<std::size_t>(state.range(0))];
    measure(state, row.write, "refused", row.name);
}

void BM_Accepted(benchmark::State& state) {
    const std::size_t mib = static_cast<std::size_t>(state.range(0));
    measure(state, whole_text([&] { return realistic(mib << 20); }), "accepted",
            std::to_string(mib) + " MiB");
}

void BM_Opened(benchmark::State& state) {
    const auto& row = opened()[static_cast<std::size_t>(state.range(0))];
    measure(state, row.write, "opened", row.name);
}

void refused_rows(benchmark::internal::Benchmark* b) {
    for (std::size_t k = 0; k < refused().size(); ++k)
        b->Arg(static_cast<int>(k));
}

void opened_rows(benchmark::internal::Benchmark* b) {
    for (std::size_t k = 0; k < opened().size(); ++k)
        b->Arg(static_cast<int>(k));
}

} // namespace

BENCHMARK(BM_Refused)->Apply(refused_rows)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Accepted)
    ->Arg(1)
    ->Arg(50)
    ->Arg(250)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Opened)->Apply(opened_rows)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
