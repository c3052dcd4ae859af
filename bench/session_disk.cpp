// Opening and saving sessions with their media: the demo session and a
// 500-track session with one second of mono audio per track. Saving to a new
// folder writes every audio file; saving in place writes only the session
// file. Beside them, the floor of the same file work done by the system's
// tools: `cp -r` of the saved folder, and `cat` of its files to /dev/null.
// Counter `peak_mb`: the process's peak resident memory during the benchmark.

#include <benchmark/benchmark.h>

#include <velmora/engine/demo.h>
#include <velmora/engine/engine.h>
#include <velmora/engine/session_io.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using velmora::engine::Engine;
using velmora::model::Session;

// The folder is emptied once per process, on the first call, so nothing left by an earlier run can
// pass for a file saved by this one. saved() depends on that.
const fs::path& work_dir() {
    static const fs::path dir = [] {
        auto d = fs::temp_directory_path() / "velmora-bench-session-disk";
        fs::remove_all(d);
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// Resets the kernel's peak-RSS mark so the counter covers one benchmark only.
void reset_peak() {
    // The mark falls to the resident size of the moment, not to zero, so sessions already cached
    // in memory still count in the readings that follow.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// VmHWM is given in kB. std::stod skips the blanks after the colon and stops at the unit, so
// "VmHWM:  204800 kB" gives 204800 / 1024 = 200. The result is 0 if the file or the line is
// absent.
double peak_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
}

const Session& big_session() {
    static const Session s = [] {
        Session out = Session::named("Big", 48000);
        for (int t = 0; t < 500; ++t) {
            std::vector<std::vector<float>> audio(1, std::vector<float>(48000));
            // A ramp taken modulo 331 and kept between -0.5 and 0.5; the step t + 1 changes it
            // from one track to the next. For t = 1, i = 100 gives 200 / 331 - 0.5, about 0.10,
            // and i = 166 wraps to 1 / 331 - 0.5, about -0.50.
            for (std::size_t i = 0; i < audio[0].size(); ++i)
                audio[0][i] = static_cast<float>(((i * (t + 1)) % 331) / 331.0 - 0.5);
            const std::string name = "Track " + std::to_string(t + 1);
            // The source is added before the clip is made, because the clip's content refers to it
            // by the value returned here.
            auto source = velmora::engine::io::add_source_audio(
                out, name, std::move(audio), 48000, std::nullopt, velmora::model::FileFormat::Wav);
            auto track =
                out.add_track(velmora::model::TrackKind::Audio,
                              velmora::model::ChannelFormat(velmora::model::ChannelFormat::Kind::Mono), name);
            velmora::model::Clip clip;
            clip.id = *out.allocate_id();
            clip.name = name;
            clip.length = 48000;
            clip.content = velmora::model::AudioContent{*source, 0};
            out.find_track(*track)->playlists[0].clips.push_back(clip);
        }
        return out;
    }();
    return s;
}

// The reference is to a session shared by the whole run. Benchmarks that save it pass
// Session(pick(which)) to the engine, which then works on a session object of its own.
const Session& pick(int which) {
    return which == 0 ? velmora::engine::demo::shared_session() : big_session();
}

const char* label(int which) {
    return which == 0 ? "demo" : "500 tracks";
}

// Saved once per session kind, for the open and copy benchmarks.
fs::path saved(int which) {
    // The file on disk is the record that the save was done. Callers ask for it before their timed
    // loop, so this first save is in no timing.
    const fs::path file = work_dir() / (which == 0 ? "demo" : "big") / "song.vmra";
    if (!fs::exists(file)) {
        Engine e{Session(pick(which))};
        if (!e.save(file))
            std::abort();
    }
    return file;
}

void BM_SaveToNewFolder(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    // Called for its side effect: the session is built before the peak is reset, so memory needed
    // only while building it is not charged to saving.
    pick(which);
    reset_peak();
    int n = 0;
    for (auto _ : state) {
        // Clearing the folder and building the engine stay off the clock. The folder has to be
        // gone, or the save would not start from an empty place.
        state.PauseTiming();
        const fs::path folder = work_dir() / ("save-" + std::to_string(n++));
        fs::remove_all(folder);
        Engine e{Session(pick(which))};
        state.ResumeTiming();
        if (!e.save(folder / "song.vmra"))
            state.SkipWithError("save failed");
        state.PauseTiming();
        fs::remove_all(folder);
        state.ResumeTiming();
    }
    state.SetLabel(label(which));
    state.counters["peak_mb"] = peak_mb();
}

void BM_SaveInPlace(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const fs::path file = saved(which);
    // Opening the file first makes each later save one to the path the session came from. It is
    // done before reset_peak(), so a passing peak during loading is left out of the counter.
    Engine e{Session{}};
    if (!e.open(file))
        std::abort();
    reset_peak();
    for (auto _ : state)
        if (!e.save(file))
            state.SkipWithError("save failed");
    state.SetLabel(label(which));
    state.counters["peak_mb"] = peak_mb();
}

void BM_Open(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const fs::path file = saved(which);
    reset_peak();
    for (auto _ : state) {
        Engine e{Session{}};
        auto missing = e.open(file);
        // A non-empty list fails the benchmark just as an error does, so a session that opened
        // incompletely gives no timing.
        if (!missing || !missing->empty())
            state.SkipWithError("open failed");
        benchmark::DoNotOptimize(e.session->audio.size());
    }
    state.SetLabel(label(which));
    state.counters["peak_mb"] = peak_mb();
}

void BM_PeerCopyFolder(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const fs::path folder = saved(which).parent_path();
    const std::string copy = (work_dir() / "copy").string();
    for (auto _ : state) {
        // The old copy must go first: with the target present, cp -r would put the folder inside
        // it and the copies would pile up. The removal, the shell's start and the sync are all
        // timed, and && makes a failure of any step reach the exit code.
        const std::string command =
            "rm -rf '" + copy + "' && cp -r '" + folder.string() + "' '" + copy + "' && sync";
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("cp failed");
    }
    state.SetLabel(std::string("cp -r + sync, ") + label(which));
}

void BM_PeerReadFiles(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const fs::path folder = saved(which).parent_path();
    for (auto _ : state) {
        // The patterns stand outside the quotes so that the shell expands them, while the quotes
        // hold the space in "Audio Files" together.
        const std::string command =
            "cat '" + folder.string() + "'/*.vmra '" + folder.string() + "/Audio Files'/* > /dev/null";
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("cat failed");
    }
    state.SetLabel(std::string("cat, ") + label(which));
}

// Argument 0 is the demo session and 1 the 500-track one. The fixed count of three bounds the disk
// work, which the library would otherwise scale to fill its minimum time.
BENCHMARK(BM_SaveToNewFolder)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PeerCopyFolder)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SaveInPlace)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Open)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PeerReadFiles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
