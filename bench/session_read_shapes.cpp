// Opening session files of the shapes that once made the reader read them
// again and again, whole program against whole program: `velmora-cli info
// FILE.vmra` of this build beside the same command of the release before
// (VELMORA_OLD_CLI) and of the current release (VELMORA_HEAD_CLI), each
// started in turn, pinned to the processors VELMORA_BENCH_CPUS names (as
// taskset takes them) when set. Each program runs from a copy of its file
// made as the run begins, all three alike (whole_program.h, staged()).
//
// Shapes, each refused and accepted, of 30, 100 and 255 MiB (the last nine
// also of 10 and 20 MiB):
// - one key refused many times: named edit values of 150,000 keys, each []
//   (refused), then "": [] to fill the file, then every key given again with
//   1.5 but the last (refused) or every key and "" (accepted);
// - long keys: keys of 5,000 bytes that differ in their last 12 only, each
//   [], then each given again with 1.5 (accepted) or all but one (refused);
// - ids too many to hold: minimal busses, or minimal videos, filling the
//   file, the last one's id given again (refused) or not (accepted);
// - one track of millions of clips in one playlist, the last one's id that
//   of a clip in the middle (refused) or a new one (accepted), their starts
//   following one another or (the last shape) lying anywhere;
// - every key refused, then read: named edit values of millions of keys,
//   each "x", then each given again with 1, then "zz": "x" (refused) or
//   nothing more (accepted);
// - ids that jump (every other one past 2^63): minimal busses, one track of
//   many clips, playlists of 1,000 clips that give their list twice, tracks
//   of 250,000 clips; the last id one given before (refused) or not;
// - a user's session: tracks of a full strip, two playlists of 150 named
//   clips with fades and envelopes, three automation lanes, a source each
//   whose audio file is missing; the last clip's id given before (refused).
// - ids that jump, then a map: busses whose ids jump filling half the file,
//   then named edit values of keys each refused (with one message for all,
//   or a message of its own each), then each given again with 1.5 but the
//   last (refused) or every one (accepted); and the same file with its
//   refused values good, for the memory the map itself takes.
// - every key refused, then read, the keys in a random order;
// - minimal markers, the second one's id that of the first (refused) or new;
// - tracks each one playlist of 9,000 clips, the last clip's id that of the
//   first (refused) or new;
// - small tracks filling the file, refused once they are read: the last
//   track's id that of the first, a `next_id` that leaves no room, the
//   "groups" key missing, or "videos" of the wrong type; accepted, none.
// - a volume lane of points whose values are decimals of 10,000 digits, or
//   of 4, or numbers whose exponents hold 1,030 digits, the last one out of
//   range (refused) or not.
//
// Counters of each program (ours bare, old_ the release before, head_ the
// current release): cpu_s, the median CPU time (user and system, with
// /usr/bin/time's own); peak_mb,
// the median peak resident memory; read_x, the bytes the process read (as
// /proc counts them, the file and what little else it reads) over the
// file's size; and same / head_same, 1 when that program wrote the same
// standard output, standard error and exit status as ours on every run.
// VELMORA_BENCH_RUNS sets the runs of each program (1 by default).

#include <benchmark/benchmark.h>

#include <velmora/model/session.h>

#include <algorithm>
#include <cstdio>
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
using velmora::bench::built_cli;
using velmora::bench::head_cli;
using velmora::bench::median;
using velmora::bench::slurp;
using velmora::bench::staged;

const fs::path& work_dir() {
    return velmora::bench::pid_dir("velmora-bench-read-shapes-");
}

struct Run {
    double cpu_seconds = 0;
    double peak_mb = 0;
    double read_bytes = 0;
    std::string outcome; // exit status, standard output and standard error
};

// The bytes a process that has ended, not yet reaped, read.
double bytes_read_by(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    double value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

// `cli info FILE` under /usr/bin/time, which reaps it: its reads are then
// counted among those of /usr/bin/time, and its peak memory is its own (a
// process started here would count this one's as its own from the start).
Run run_info(const std::string& cli, const fs::path& file) {
    const fs::path out = work_dir() / "out.txt";
    const fs::path errout = work_dir() / "err.txt";
    const fs::path note = work_dir() / "peak.txt";
    std::vector<std::string> argv{"/usr/bin/time", "-f", "%M",   "-o",
                                  note.string(),   cli,  "info", file.string()};
    if (const char* cpus = std::getenv("VELMORA_BENCH_CPUS"); cpus && *cpus)
        argv.insert(argv.begin(), {"taskset", "-c", cpus});
    Run r;
    // Looked at once it has ended and before it is reaped (taskset execs what
    // it starts, so the process is the same).
    const auto ended = velmora::bench::reaped(
        std::move(argv), "/dev/null", out.c_str(), errout.c_str(),
        [](pid_t pid, void* run) { static_cast<Run*>(run)->read_bytes = bytes_read_by(pid); }, &r);
    const int status = ended.status;
    if (status != -1)
        r.cpu_seconds = velmora::bench::cpu_seconds(ended.used);
    r.peak_mb = velmora::bench::noted_peak_mb(note, 0);
    r.outcome = std::to_string(status) + "\n" + slurp(out) + "\n" + slurp(errout);
    return r;
}

// The text of a new session whose `key` holds `open`, then what `body`
// writes, then `close`, in place of its empty value `empty`.
using Body = std::function<void(std::ostream&, std::size_t bytes)>;

void write_session(const fs::path& file, const std::string& key, const std::string& empty,
                   const std::string& open, const Body& body, const std::string& close, std::size_t bytes) {
    std::ofstream f(file, std::ios::binary);
    const std::string text = velmora::model::Session::named("s", 48000).to_json();
    const std::string at_key = "\"" + key + "\": " + empty;
    const auto at = text.find(at_key);
    const std::string head = text.substr(0, at) + "\"" + key + "\": " + open;
    const std::string tail = close + text.substr(at + at_key.size());
    f << head;
    body(f, bytes - head.size() - tail.size());
    f << tail;
}

constexpr std::size_t kKeys = 150'000;

std::string key_of(std::size_t k) {
    char name[24];
    std::snprintf(name, sizeof name, "k%06zu", k);
    return name;
}

void one_key(const fs::path& file, bool accepted, std::size_t bytes) {
    write_session(
        file, "values", "{}", "{",
        [&](std::ostream& f, std::size_t left) {
            std::string again;
            for (std::size_t k = 0; k < (accepted ? kKeys : kKeys - 1); ++k)
                again += ", \"" + key_of(k) + "\": 1.5";
            if (accepted)
                again += ", \"\": 1.5";
            for (std::size_t k = 0; k < kKeys; ++k) {
                const std::string p = (k ? ", \"" : "\"") + key_of(k) + "\": []";
                f << p;
                left -= p.size();
            }
            const std::string piece = ", \"\": []";
            while (left >= piece.size() + again.size()) {
                f << piece;
                left -= piece.size();
            }
            f << again << std::string(left - again.size(), ' ');
        },
        "}", bytes);
}

void long_keys(const fs::path& file, bool accepted, std::size_t bytes) {
    write_session(
        file, "values", "{}", "{",
        [&](std::ostream& f, std::size_t left) {
            const std::string head(4988, 'a');
            auto key = [&](std::size_t k) {
                char tail[24];
                std::snprintf(tail, sizeof tail, "%012zu", k);
                return "\"" + head + tail + "\": ";
            };
            const std::size_t count = left / (2 * (5000 + 10));
            for (std::size_t k = 0; k < count; ++k) {
                const std::string p = (k ? ", " : "") + key(k) + "[]";
                f << p;
                left -= p.size();
            }
            for (std::size_t k = 0; k < count; ++k) {
                if (!accepted && k == count / 2)
                    continue;
                const std::string p = ", " + key(k) + "1.5";
                f << p;
                left -= p.size();
            }
            f << std::string(left, ' ');
        },
        "}", bytes);
}

// The id of the k-th record (from 0): one after another, or jumping, every
// other one past 2^63.
std::uint64_t id_of(std::size_t k, bool jumping) {
    if (jumping && k % 2 == 1)
        return (std::uint64_t{1} << 63) + k;
    return k + 1;
}

void many_ids(const fs::path& file, const std::string& key, const std::string& rest, bool accepted,
              std::size_t bytes, bool jumping = false) {
    write_session(
        file, key, "[]", "[",
        [&](std::ostream& f, std::size_t left) {
            auto record = [&](std::uint64_t id) { return "{\"id\":" + std::to_string(id) + rest + "}"; };
            // Room for the last record, given again or not, with its comma.
            const std::size_t room = 2 + record(~std::uint64_t{0}).size();
            left -= room;
            std::size_t count = 0;
            for (std::string p;; ++count) {
                p = (count ? ", " : "") + record(id_of(count, jumping));
                if (p.size() > left)
                    break;
                f << p;
                left -= p.size();
            }
            const std::string end =
                ", " + record(accepted ? (std::uint64_t{1} << 62) + count : id_of(count / 2, jumping));
            f << end << std::string(left + room - end.size(), ' ');
        },
        "]", bytes);
}

void many_clips(const fs::path& file, bool accepted, std::size_t bytes, bool scattered,
                bool jumping = false) {
    const std::string head = R"({"id": 1, "name": "T", "kind": "Audio", "format": "Mono", "color": [1, 2, 3],
"height": "Medium", "active_playlist": 0, "automation": [], "view": "waveform", "mixer": {"volume_db": 0,
"pan": [0], "mute": false, "solo": false, "input": "None", "output": "Main", "inserts": [], "sends": [],
"automation_mode": "Read"}, "playlists": [{"name": "p", "clips": [)";
    const std::string tail = "]}]}";
    write_session(
        file, "tracks", "[]", "[" + head,
        [&](std::ostream& f, std::size_t left) {
            auto clip = [](std::uint64_t id, std::size_t start) {
                return R"({"id": )" + std::to_string(id) + R"(, "name": "", "start": )" +
                       std::to_string(start) +
                       R"(, "length": 1, "content": {"Audio": {"source": 1, "offset": 0}}})";
            };
            const std::size_t room = 2 + clip(~std::uint64_t{0}, 999'999'999).size();
            left -= room;
            std::size_t count = 0;
            for (std::string p;; ++count) {
                p = (count ? ", " : "") +
                    clip(id_of(count + 1, jumping), scattered ? count * 2654435761u % (1u << 31) : count);
                if (p.size() > left)
                    break;
                f << p;
                left -= p.size();
            }
            const std::string end =
                ", " + clip(accepted ? (std::uint64_t{1} << 62) + count : id_of(count / 2 + 1, jumping), 0);
            f << end << std::string(left + room - end.size(), ' ');
        },
        tail + "]", bytes);
}

void refused_then_read(const fs::path& file, bool accepted, std::size_t bytes) {
    write_session(
        file, "values", "{}", "{",
        [&](std::ostream& f, std::size_t left) {
            const std::string last = accepted ? "" : R"(, "zz": "x")";
            left -= last.size();
            std::size_t count = 0;
            for (std::size_t used = 0; used < left / 2 - 64; ++count)
                used += std::to_string(count).size() + 12;
            for (std::size_t round = 0; round < 2; ++round)
                for (std::size_t k = 0; k < count; ++k) {
                    const std::string p = std::string(round + k ? ", " : "") + "\"k" + std::to_string(k) +
                                          "\": " + (round ? "1" : "\"x\"");
                    f << p;
                    left -= p.size();
                }
            f << last << std::string(left, ' ');
        },
        "}", bytes);
}

std::string clip_text(std::uint64_t id, std::size_t start) {
    return R"({"id": )" + std::to_string(id) + R"(, "name": "", "start": )" + std::to_string(start) +
           R"(, "length": 1, "content": {"Audio": {"source": 1, "offset": 0}}})";
}

std::string track_head(std::uint64_t id) {
    return R"({"id": )" + std::to_string(id) +
           R"(, "name": "T", "kind": "Audio", "format": "Mono", "color": [1, 2, 3],
"height": "Medium", "active_playlist": 0, "automation": [], "view": "waveform", "mixer": {"volume_db": 0,
"pan": [0], "mute": false, "solo": false, "input": "None", "output": "Main", "inserts": [], "sends": [],
"automation_mode": "Read"}, "playlists": [)";
}

// One track of playlists of 1,000 clips whose ids jump, each playlist giving
// its list of clips twice; the last clip's id that of a clip of the first
// playlist (refused) or a new one (accepted).
void lists_twice(const fs::path& file, bool accepted, std::size_t bytes) {
    write_session(
        file, "tracks", "[]", "[" + track_head(1),
        [&](std::ostream& f, std::size_t left) {
            const std::string last = R"({"name": "q", "clips": [)" +
                                     clip_text(accepted ? std::uint64_t{1} << 62 : id_of(500, true), 0) +
                                     "]}";
            left -= last.size();
            std::size_t next = 10;
            for (bool first = true;; first = false) {
                std::string list;
                for (std::size_t k = 0; k < 1000; ++k)
                    list += (k ? ", " : "") + clip_text(id_of(next + k, true), k);
                next += 1000;
                const std::string p = std::string(first ? "" : ", ") + R"({"name": "p", "clips": [)" + list +
                                      R"(], "clips": [)" + list + "]}";
                if (p.size() + 2 > left)
                    break;
                f << p;
                left -= p.size();
            }
            f << ", " << last << std::string(left - 2, ' ');
        },
        "]}]", bytes);
}

// Tracks of 250,000 clips each (the last one fewer) whose ids jump; the last
// clip's id that of a clip of the first track (refused) or a new one.
void many_tracks(const fs::path& file, bool accepted, std::size_t bytes) {
    write_session(
        file, "tracks", "[]", "[",
        [&](std::ostream& f, std::size_t left) {
            const std::string last = ", " + track_head(1'000'000) + R"({"name": "p", "clips": [)" +
                                     clip_text(accepted ? std::uint64_t{1} << 62 : id_of(1000, true), 0) +
                                     "]}]}";
            left -= last.size();
            std::size_t next = 10;
            for (std::uint64_t t = 1;; ++t) {
                const std::string head =
                    std::string(t > 1 ? ", " : "") + track_head(t) + R"({"name": "p", "clips": [)";
                const std::string tail = "]}]}";
                if (head.size() + tail.size() + 200 > left)
                    break;
                f << head;
                left -= head.size() + tail.size();
                for (std::size_t k = 0; k < 250'000; ++k) {
                    const std::string p = (k ? ", " : "") + clip_text(id_of(next++, true), k);
                    if (p.size() > left)
                        break;
                    f << p;
                    left -= p.size();
                }
                f << tail;
            }
            f << last << std::string(left, ' ');
        },
        "]", bytes);
}

// A session as a user's: tracks of a full strip with a send, two playlists
// of named clips with fades and gain envelopes, three automation lanes, one
// source each whose audio file is missing; refused, the last clip's id that
// of the first track's first clip.
void realistic(const fs::path& file, bool accepted, std::size_t bytes) {
    std::ofstream f(file, std::ios::binary);
    const std::string text = velmora::model::Session::named("s", 48000).to_json();
    const std::string tracks_key = "\"tracks\": []";
    const std::string sources_key = "\"sources\": []";
    const auto at_tracks = text.find(tracks_key);
    const auto at_sources = text.find(sources_key);
    const std::string head = text.substr(0, at_tracks) + "\"tracks\": [";
    const std::string between =
        "]" + text.substr(at_tracks + tracks_key.size(), at_sources - at_tracks - tracks_key.size()) +
        "\"sources\": [";
    const std::string tail = "]" + text.substr(at_sources + sources_key.size());
    auto source = [](std::uint64_t id) {
        return R"({"id": )" + std::to_string(id) + R"(, "name": "Take )" + std::to_string(id) +
               R"(", "path": "Audio Files/Take )" + std::to_string(id) +
               R"(.wav", "channels": 2, "frames": 2754432, "sample_rate": 48000, "format": "Wav", "time_reference": 0, "unsaved": false})";
    };
    auto clip = [](std::uint64_t id, std::uint64_t source_id, std::size_t k) {
        const std::string start = std::to_string(k * 96000);
        return R"({"id": )" + std::to_string(id) + R"(, "name": "Take )" + std::to_string(source_id) + "." +
               std::to_string(k) + R"(", "start": )" + start +
               R"(, "length": 90000, "content": {"Audio": {"source": )" + std::to_string(source_id) +
               R"(, "offset": )" + start +
               R"(}}, "gain_db": -1.5, "gain_env": [[0, 0.0], [24000, -3.0], [48000, 0.0]], "fade_in": {"len": 480, "shape": "Linear", "curvature": 0.0}, "fade_out": {"len": 960, "shape": "EqualPower", "curvature": 0.25}, "muted": false, "edit_locked": false, "time_locked": false, "rating": 3, "sync_point": 0, "color": null, "auto_name": null, "stretch": 1.0, "group": null, "loop_id": null})";
    };
    auto lane = [](const std::string& param, std::size_t points) {
        std::string out = R"({"param": )" + param + R"(, "points": [)";
        for (std::size_t k = 0; k < points; ++k)
            out += (k ? ", " : "") + (R"({"at": )" + std::to_string(k * 4800) + R"(, "value": )" +
                                      std::to_string(static_cast<int>(k % 24) - 18) + ".5}");
        return out + R"(], "enabled": true})";
    };
    const std::string lanes = "[" + lane("\"Volume\"", 200) + ", " + lane(R"({"Pan": 0})", 100) + ", " +
                              lane(R"({"SendLevel": 0})", 100) + "]";
    const std::string mixer =
        R"({"volume_db": -4.0, "pan": [-1.0, 1.0], "mute": false, "solo": false, "solo_safe": false, "record_arm": false, "input_monitor": false, "phase_invert": false, "input": "None", "output": "Main", "inserts": [null, null, null, null, null, null, null, null, null, null], "sends": [{"target": "Main", "level_db": -10.0, "pan": 0.0, "mute": false, "pre_fader": false, "follow_main_pan": true, "surround": null}, null, null, null, null, null, null, null, null, null], "automation_mode": "Read", "trim_db": 0.0, "vca": null, "surround": null})";
    auto track = [&](std::uint64_t id, std::uint64_t& next_clip, bool last) {
        std::string takes[2];
        for (int take = 0; take < 2; ++take)
            for (std::size_t k = 0; k < 150; ++k) {
                const std::uint64_t cid =
                    last && !accepted && take == 1 && k == 149 ? 1'000'001 : next_clip++;
                takes[take] += (k ? ", " : "") + clip(cid, id, k);
            }
        return R"({"id": )" + std::to_string(id) + R"(, "name": "Track )" + std::to_string(id) +
               R"(", "kind": "Audio", "format": "Stereo", "color": [230, 152, 62], "height": "Medium", "playlists": [{"name": "Take 1", "clips": [)" +
               takes[0] + R"(]}, {"name": "Take 2", "clips": [)" + takes[1] +
               R"(]}], "active_playlist": 0, "mixer": )" + mixer + R"(, "automation": )" + lanes +
               R"(, "view": "waveform", "hidden": false, "inactive": false, "frozen": false, "comments": "", "folder": null, "folder_open": true, "instrument": null, "ticks_timebase": false, "elastic": null, "pinned": false})";
    };
    std::uint64_t next_clip = 1'000'001;
    // Measured with ids as long as any the file holds, so that it stays within its size.
    std::uint64_t probe_clip = 99'999'999;
    const std::size_t per_track = track(99'999, probe_clip, false).size() + 2 + source(99'999).size() + 2;
    const std::size_t count = (bytes - head.size() - between.size() - tail.size()) / per_track;
    std::size_t written = head.size() + between.size() + tail.size();
    f << head;
    for (std::uint64_t t = 1; t <= count; ++t) {
        const std::string p = (t > 1 ? ", " : "") + track(t, next_clip, t == count);
        f << p;
        written += p.size();
    }
    f << between;
    for (std::uint64_t t = 1; t <= count; ++t) {
        const std::string p = (t > 1 ? ", " : "") + source(t);
        f << p;
        written += p.size();
    }
    f << std::string(bytes > written ? bytes - written : 0, ' ') << tail;
}

// Ids that jump, then a map refused and read again: busses whose ids jump
// (every other one past 2^63) filling half the file, then named edit values
// of keys each refused, with [] (one message for all) or with a string of
// its own (a message for each), then each given again with 1.5 but the last
// (refused) or every one (accepted). `good` gives each key 1.5 from the
// first: the same file with its refused values good.
void ids_then_map(const fs::path& file, bool accepted, std::size_t bytes, bool distinct, bool good = false) {
    std::ofstream f(file, std::ios::binary);
    const std::string text = velmora::model::Session::named("s", 48000).to_json();
    const std::string busses_key = "\"busses\": []";
    const std::string values_key = "\"values\": {}";
    const auto at_busses = text.find(busses_key);
    const auto at_values = text.find(values_key);
    const std::string head = text.substr(0, at_busses) + "\"busses\": [";
    const std::string between =
        "]" + text.substr(at_busses + busses_key.size(), at_values - at_busses - busses_key.size()) +
        "\"values\": {";
    const std::string tail = "}" + text.substr(at_values + values_key.size());
    std::size_t left = bytes - head.size() - between.size() - tail.size();
    f << head;
    std::size_t busses = 0;
    for (std::size_t used = 0; used < left / 2; ++busses) {
        const std::string p = (busses ? ", " : "") + std::string(R"({"id":)") +
                              std::to_string(id_of(busses, true)) + R"(,"name":"","format":"Mono"})";
        f << p;
        used += p.size();
        left -= p.size();
    }
    f << between;
    auto key = [](std::size_t k) {
        char name[40];
        std::snprintf(name, sizeof name, "\"k%07zu\": ", k);
        return std::string(name);
    };
    auto refused = [&](std::size_t k) {
        if (!distinct)
            return std::string("[]");
        char value[40];
        std::snprintf(value, sizeof value, "\"x%07zu\"", k);
        return std::string(value);
    };
    // Each key: its refused value (or 1.5), and its value given again.
    const std::size_t per_key =
        key(0).size() + std::max<std::size_t>(refused(0).size(), 3) + key(0).size() + 3 + 4;
    auto first = [&](std::size_t k) { return good ? std::string("1.5") : refused(k); };
    const std::size_t keys = left / per_key;
    for (std::size_t k = 0; k < keys; ++k) {
        const std::string p = (k ? ", " : "") + key(k) + first(k);
        f << p;
        left -= p.size();
    }
    for (std::size_t k = 0; k < keys; ++k) {
        if (!accepted && k + 1 == keys)
            continue;
        const std::string p = ", " + key(k) + "1.5";
        f << p;
        left -= p.size();
    }
    f << std::string(left, ' ') << tail;
}

// Named edit values of keys in a random order, each "x", then each given
// again with 1 in another random order, then "zz": "x" (refused) or nothing
// more (accepted).
void random_order(const fs::path& file, bool accepted, std::size_t bytes) {
    write_session(
        file, "values", "{}", "{",
        [&](std::ostream& f, std::size_t left) {
            const std::string last = accepted ? "" : R"(, "zz": "x")";
            left -= last.size();
            std::size_t count = 0;
            for (std::size_t used = 0; used < left / 2 - 64; ++count)
                used += std::to_string(count).size() + 12;
            // A prime above the count, whose multiples walk every key once.
            std::size_t prime = count | 1;
            for (bool found = false; !found; prime += 2) {
                found = true;
                for (std::size_t d = 3; d * d <= prime && found; d += 2)
                    found = prime % d != 0;
            }
            prime -= 2;
            for (std::size_t round = 0; round < 2; ++round)
                for (std::size_t k = 0, written = 0; k < prime; ++k) {
                    const std::size_t key = (k * (round ? 7919 : 104729) + 17) % prime;
                    if (key >= count)
                        continue;
                    const std::string p = std::string(round + written ? ", " : "") + "\"k" +
                                          std::to_string(key) + "\": " + (round ? "1" : "\"x\"");
                    ++written;
                    f << p;
                    left -= p.size();
                }
            f << last << std::string(left, ' ');
        },
        "}", bytes);
}

// Minimal markers filling the file, the second one's id that of the first
// (refused) or a new one.
void markers_repeat(const fs::path& file, bool accepted, std::size_t bytes) {
    write_session(
        file, "markers", "[]", "[",
        [&](std::ostream& f, std::size_t left) {
            auto record = [](std::uint64_t id) {
                return R"({"id":)" + std::to_string(id) +
                       R"(,"number":1,"name":"","kind":"Marker","start":0,"end":0})";
            };
            for (std::size_t k = 0;; ++k) {
                const std::uint64_t id = k == 1 && !accepted ? 1 : k + 1;
                const std::string p = (k ? ", " : "") + record(id);
                if (p.size() > left)
                    break;
                f << p;
                left -= p.size();
            }
            f << std::string(left, ' ');
        },
        "]", bytes);
}

// Tracks each one playlist of 9,000 clips, the last clip's id that of the
// first clip (refused) or a new one.
void many_playlists(const fs::path& file, bool accepted, std::size_t bytes) {
    write_session(
        file, "tracks", "[]", "[",
        [&](std::ostream& f, std::size_t left) {
            std::uint64_t next = 10;
            const std::string tail = "]}]}";
            for (std::uint64_t t = 1;; ++t) {
                std::string list;
                for (std::size_t k = 0; k < 9000; ++k)
                    list += (k ? ", " : "") + clip_text(next++, k);
                const std::string p = std::string(t > 1 ? ", " : "") + track_head(t) +
                                      R"({"name": "p", "clips": [)" + list + tail;
                const std::string last = ", " + track_head(t + 1) + R"({"name": "p", "clips": [)" +
                                         clip_text(accepted ? std::uint64_t{1} << 62 : 10, 0) + tail;
                if (p.size() + last.size() > left) {
                    f << (t > 1 ? last : last.substr(2));
                    left -= t > 1 ? last.size() : last.size() - 2;
                    break;
                }
                f << p;
                left -= p.size();
            }
            f << std::string(left, ' ');
        },
        "]", bytes);
}

// Small tracks filling the file (each one playlist of one clip), refused
// once they are read as `how` says, or accepted.
enum class Late { IdTwice, NextId, Missing, After };
void late_refusal(const fs::path& file, bool accepted, std::size_t bytes, Late how) {
    std::ofstream f(file, std::ios::binary);
    std::string text = velmora::model::Session::named("s", 48000).to_json();
    if (!accepted && how == Late::NextId) {
        const auto at = text.find("\"next_id\": ") + 11;
        text.replace(at, text.find_first_of(",\n", at) - at, "18446744073709551615");
    }
    if (!accepted && how == Late::Missing) {
        const auto at = text.find("\"groups\": []");
        text.erase(at, text.find_first_not_of(", \n", at + 12) - at);
    }
    if (!accepted && how == Late::After) {
        const auto at = text.find("\"videos\": []");
        text.replace(at, 12, "\"videos\": 5");
    }
    const std::string key = "\"tracks\": []";
    const auto at = text.find(key);
    const std::string head = text.substr(0, at) + "\"tracks\": [";
    const std::string tail = "]" + text.substr(at + key.size());
    std::size_t left = bytes - head.size() - tail.size();
    f << head;
    std::uint64_t next = 1'000'000;
    for (std::uint64_t t = 1;; ++t) {
        const bool last_track = left < 2000;
        const std::uint64_t id = last_track && !accepted && how == Late::IdTwice ? 1 : t;
        const std::string p = std::string(t > 1 ? ", " : "") + track_head(id) +
                              R"({"name": "p", "clips": [)" + clip_text(next++, 0) + "]}]}";
        if (p.size() > left)
            break;
        f << p;
        left -= p.size();
        if (last_track)
            break;
    }
    f << std::string(left, ' ') << tail;
}

// One track whose volume lane fills the file with points whose values are
// decimals of `digits` digits, one before the point and the rest after it,
// or (`exponent`) a digit and an exponent of `digits` digits; the last one's
// value out of range (refused) or not.
void number_lane(const fs::path& file, bool accepted, std::size_t bytes, std::size_t digits,
                 bool exponent = false) {
    write_session(
        file, "tracks", "[]", "[",
        [&](std::ostream& f, std::size_t left) {
            const std::string head =
                R"({"id": 1, "name": "T", "kind": "Audio", "format": "Mono", "color": [1, 2, 3],
"height": "Medium", "playlists": [{"name": "p", "clips": []}], "active_playlist": 0, "view": "waveform",
"mixer": {"volume_db": 0, "pan": [0], "mute": false, "solo": false, "input": "None", "output": "Main",
"inserts": [], "sends": [], "automation_mode": "Read"}, "automation": [{"param": "Volume", "points": [)";
            const std::string tail = R"(], "enabled": true}]})";
            // Digits that look random, the same in every run.
            std::string fraction(digits - 1, '0');
            for (std::size_t k = 0; k < fraction.size(); ++k)
                fraction[k] = static_cast<char>('0' + (k * 7919 + k / 13) % 10);
            const std::string zeros(digits - 3, '0');
            auto value = [&](std::size_t k, bool last) {
                const std::string lead = std::string(k % 2 ? "-" : "") + static_cast<char>('1' + k % 9);
                if (exponent)
                    return lead + (last && !accepted ? "e+" + zeros + "400" : "e-" + zeros + "001");
                return lead + "." + fraction + (last && !accepted ? "e400" : "");
            };
            auto point = [&](std::size_t k, bool last) {
                return std::string(k ? ", " : "") + R"({"at": )" + std::to_string(k * 4800) +
                       R"(, "value": )" + value(k, last) + "}";
            };
            f << head;
            left -= head.size() + tail.size();
            for (std::size_t k = 0;; ++k) {
                const std::string p = point(k, false);
                if (p.size() + 2 * (p.size() + 8) > left) {
                    const std::string last = point(k, true);
                    f << last;
                    left -= last.size();
                    break;
                }
                f << p;
                left -= p.size();
            }
            f << tail << std::string(left, ' ');
        },
        "]", bytes);
}

struct Shape {
    const char* name;
    std::function<void(const fs::path&, bool, std::size_t)> write;
    // Also run at 10 and 20 MiB.
    bool small = false;
};

const std::vector<Shape>& shapes() {
    static const std::vector<Shape> all = {
        {"one key refused many times", one_key},
        {"long keys agreeing in 4 KiB", long_keys},
        {"minimal busses",
         [](const fs::path& f, bool a, std::size_t b) {
             many_ids(f, "busses", R"(,"name":"","format":"Mono")", a, b);
         }},
        {"minimal videos", [](const fs::path& f, bool a,
                              std::size_t b) { many_ids(f, "videos", R"(,"name":"","path":"")", a, b); }},
        {"one track of many clips",
         [](const fs::path& f, bool a, std::size_t b) { many_clips(f, a, b, false); }},
        {"every key refused, then read", refused_then_read},
        {"one track of many clips, starts anywhere",
         [](const fs::path& f, bool a, std::size_t b) { many_clips(f, a, b, true); }},
        {"busses, ids jumping",
         [](const fs::path& f, bool a, std::size_t b) {
             many_ids(f, "busses", R"(,"name":"","format":"Mono")", a, b, true);
         }},
        {"one track of many clips, ids jumping",
         [](const fs::path& f, bool a, std::size_t b) { many_clips(f, a, b, false, true); }},
        {"clip lists given twice, ids jumping", lists_twice},
        {"tracks of 250,000 clips, ids jumping", many_tracks},
        {"a user's session, media missing", realistic},
        {"ids jumping, then a map refused and read again",
         [](const fs::path& f, bool a, std::size_t b) { ids_then_map(f, a, b, false); }},
        {"ids jumping, then a map refused and read again, each message its own",
         [](const fs::path& f, bool a, std::size_t b) { ids_then_map(f, a, b, true); }},
        {"ids jumping, then a map read again, each message its own, its refused values good",
         [](const fs::path& f, bool a, std::size_t b) { ids_then_map(f, a, b, true, true); }},
        {"every key refused, then read, keys in random order", random_order, true},
        {"markers, the second one's id that of the first", markers_repeat, true},
        {"tracks each one playlist of 9,000 clips", many_playlists, true},
        {"small tracks, the last one's id that of the first",
         [](const fs::path& f, bool a, std::size_t b) { late_refusal(f, a, b, Late::IdTwice); }, true},
        {"small tracks, next_id leaving no room",
         [](const fs::path& f, bool a, std::size_t b) { late_refusal(f, a, b, Late::NextId); }, true},
        {"small tracks, a required key missing",
         [](const fs::path& f, bool a, std::size_t b) { late_refusal(f, a, b, Late::Missing); }, true},
        {"small tracks, a key after them refused",
         [](const fs::path& f, bool a, std::size_t b) { late_refusal(f, a, b, Late::After); }, true},
        {"a lane of 10,000-digit decimals",
         [](const fs::path& f, bool a, std::size_t b) { number_lane(f, a, b, 10'000); }, true},
        {"a lane of 4-digit decimals",
         [](const fs::path& f, bool a, std::size_t b) { number_lane(f, a, b, 4); }, true},
        {"a lane of numbers whose exponents hold 1,030 digits",
         [](const fs::path& f, bool a, std::size_t b) { number_lane(f, a, b, 1'030, true); }, true},
    };
    return all;
}

void BM_Shape(benchmark::State& state) {
    const Shape& shape = shapes()[static_cast<std::size_t>(state.range(0))];
    const bool accepted = state.range(1) != 0;
    const std::size_t bytes = static_cast<std::size_t>(state.range(2)) << 20;
    const fs::path file = work_dir() / "shape.vmra";
    shape.write(file, accepted, bytes);
    const double size = static_cast<double>(fs::file_size(file));
    // A file cut short (a full disk) would be measured as another shape.
    if (size < 0.99 * static_cast<double>(bytes)) {
        state.SkipWithError("the shape's file could not be written whole");
        return;
    }
    const std::vector<std::pair<std::string, std::string>> programs = {
        {"", staged(built_cli())},
        {"old_", staged(velmora::bench::old_cli())},
        {"head_", staged(head_cli())}};
    std::vector<std::vector<double>> cpu(3), peak(3), read(3);
    std::vector<bool> same(3, true);
    for (auto _ : state) {
        for (int k = 0; k < velmora::bench::runs(1); ++k) {
            std::string ours;
            for (std::size_t p = 0; p < programs.size(); ++p) {
                if (programs[p].second.empty())
                    continue;
                const Run r = run_info(programs[p].second, file);
                cpu[p].push_back(r.cpu_seconds);
                peak[p].push_back(r.peak_mb);
                read[p].push_back(r.read_bytes / size);
                if (p == 0) {
                    ours = r.outcome;
                    std::string shown = r.outcome.substr(0, 120);
                    for (char& c : shown)
                        if (c == '\n')
                            c = ' ';
                    state.SetLabel(std::string(shape.name) + (accepted ? ", accepted: " : ", refused: ") +
                                   shown);
                } else {
                    same[p] = same[p] && r.outcome == ours;
                }
            }
        }
        state.SetIterationTime(median(cpu[0]));
    }
    state.counters["file_mib"] = size / (1 << 20);
    for (std::size_t p = 0; p < programs.size(); ++p) {
        if (cpu[p].empty())
            continue;
        const std::string& at = programs[p].first;
        state.counters[at + "cpu_s"] = median(cpu[p]);
        state.counters[at + "peak_mb"] = median(peak[p]);
        state.counters[at + "read_x"] = median(read[p]);
        if (p > 0)
            state.counters[at + "same"] = same[p] ? 1 : 0;
    }
    fs::remove(file);
}

void shape_rows(benchmark::internal::Benchmark* b) {
    for (std::int64_t mib : {10, 20})
        for (std::int64_t shape = 0; shape < static_cast<std::int64_t>(shapes().size()); ++shape)
            if (shapes()[static_cast<std::size_t>(shape)].small)
                for (std::int64_t accepted : {0, 1})
                    b->Args({shape, accepted, mib});
    for (std::int64_t mib : {30, 100, 255})
        for (std::int64_t shape = 0; shape < static_cast<std::int64_t>(shapes().size()); ++shape)
            for (std::int64_t accepted : {0, 1})
                b->Args({shape, accepted, mib});
}

} // namespace

BENCHMARK(BM_Shape)->Apply(shape_rows)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
