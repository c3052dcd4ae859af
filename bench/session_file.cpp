// Saving and opening a large session (500 tracks, 50000 clips), beside
// nlohmann's own parse and dump of the same text as a yardstick, and beside
// the readings of before: the whole-text parser (json_parse_oracle.h) and the
// session read from its parsed value (record_value_oracle.h). An MCP batch line of many small
// requests is parsed by both parsers.
//
// Each benchmark also reports, as extra_peak_MiB, the peak heap that one run
// holds beyond what was live before it, and the process's peak resident memory
// so far (getrusage).

#include <velmora/model/session_file.h>

#include "json/json_parse_oracle.h"
#include "records/record_value_readers.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

using namespace velmora::model;

// 500 tracks of 100 clips make the 50000 clips. One track in ten is MIDI, so 45000 clips are audio
// and 5000 are MIDI with eight notes each.
constexpr int kTracks = 500;
constexpr int kClipsPerTrack = 100;

const Session& big_session() {
    static const Session s = [] {
        Session s = Session::named("Big", 48000);
        for (int t = 0; t < kTracks; ++t) {
            // Tracks 9, 19 and so on up to 499 are MIDI, which spreads both kinds of clip through
            // the text instead of leaving one kind at the end.
            const auto kind = t % 10 == 9 ? TrackKind::Midi : TrackKind::Audio;
            auto id = s.add_track(kind, ChannelFormat(ChannelFormat::Kind::Stereo));
            Track& track = *s.find_track(*id);
            Insert eq = Insert::create("builtin.eq");
            eq.params = {{"gain", 1.5f}, {"freq", 1000.0f}, {"q", 0.707f}};
            track.mixer.inserts[0] = eq;
            AutomationLane& vol = track.lane_mut(AutoParam::volume());
            // Twenty points, one second apart at 48 kHz, falling from 0 to -9.5.
            for (int p = 0; p < 20; ++p)
                vol.set_point(Samples{p} * 48000, -0.5f * static_cast<float>(p));
            for (int c = 0; c < kClipsPerTrack; ++c) {
                Clip clip;
                clip.id = *s.allocate_id();
                clip.name = "Clip " + std::to_string(clip.id);
                // Starts are 96000 apart and clips are 90000 long, so neighbours never overlap:
                // clip 0 ends at 90000 and clip 1 starts at 96000.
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
                    clip.content = AudioContent{1, Samples{c} * 1000};
                    clip.gain_env = {{0, 0.0f}, {45000, -3.0f}};
                }
                // The clip is moved in last, once its content is set, so its notes or envelope
                // need not be copied.
                track.active()->clips.push_back(std::move(clip));
            }
        }
        return s;
    }();
    return s;
}

// The text is made once and shared, so the readers and parsers that use it work on the same bytes.
// Calling this before a timed loop keeps both the building and the writing of the session out of
// the timing.
const std::string& big_text() {
    static const std::string text = big_session().to_json();
    return text;
}

// Heap use, counted at every allocation, so each benchmark can report the
// peak that one run of its operation adds to what was live before it.
std::atomic<std::size_t> g_live{0};
// Highest value g_live has reached since extra_peak_mib() last lowered it. Both counters are
// constant-initialised, so operator new can use them even for allocations made during static
// initialisation.
std::atomic<std::size_t> g_peak{0};

// Runs op once, apart from the timed loop. The peak starts at the live size, not at zero, so the
// subtraction cannot wrap: with 100 MiB live and a climb to 130 during op, the result is 30.
// Allocations by other threads in that time would count as well.
template <class F> double extra_peak_mib(F&& op) {
    const std::size_t before = g_live.load();
    g_peak.store(before);
    op();
    return static_cast<double>(g_peak.load() - before) / (1024.0 * 1024.0);
}

// ru_maxrss is in kB on Linux and never falls, so a reading includes whatever benchmarks ran
// earlier in the process and depends on their order.
double process_peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Throughput is measured against the length of big_text() for reading and writing alike, which
// puts the benchmarks on one scale. The peak is an argument, so the extra run is over before
// anything here executes.
void report(benchmark::State& state, double peak) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(big_text().size()));
    state.counters["extra_peak_MiB"] = peak;
    state.counters["process_peak_rss_MiB"] = process_peak_rss_mib();
    state.counters["text_MiB"] = static_cast<double>(big_text().size()) / (1024.0 * 1024.0);
}

void BM_SessionWrite(benchmark::State& state) {
    const Session& s = big_session();
    // Fills the cached text now, so that it is already live when the extra run sets its baseline.
    big_text();
    for (auto _ : state)
        benchmark::DoNotOptimize(s.to_json());
    report(state, extra_peak_mib([&] { benchmark::DoNotOptimize(s.to_json()); }));
}
BENCHMARK(BM_SessionWrite)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SessionRead(benchmark::State& state) {
    const std::string& text = big_text();
    for (auto _ : state) {
        // The result lives inside the loop, so tearing down the whole session is part of each
        // iteration's time.
        auto r = Session::from_json(text);
        if (!r)
            state.SkipWithError(r.error().message().c_str());
        benchmark::DoNotOptimize(r);
    }
    report(state, extra_peak_mib([&] { benchmark::DoNotOptimize(Session::from_json(text)); }));
}
BENCHMARK(BM_SessionRead)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SessionReadBefore(benchmark::State& state) {
    const std::string& text = big_text();
    // The parsed value stays alive until the session has been read from it, so the peak covers the
    // two side by side. The timed loop and the extra run share this lambda and so measure the same
    // work.
    auto read = [&] {
        auto parsed = velmora::json::oracle::parse(text);
        return value_oracle::session_from_value(*parsed);
    };
    for (auto _ : state) {
        auto r = read();
        if (!r)
            state.SkipWithError(r.error().message().c_str());
        benchmark::DoNotOptimize(r);
    }
    report(state, extra_peak_mib([&] { benchmark::DoNotOptimize(read()); }));
}
BENCHMARK(BM_SessionReadBefore)->Unit(benchmark::kMillisecond)->Iterations(3);

// The first step of BM_SessionReadBefore on its own; the gap between the two is roughly what
// reading the session from the value costs.
void BM_TextParseBefore(benchmark::State& state) {
    const std::string& text = big_text();
    for (auto _ : state)
        benchmark::DoNotOptimize(velmora::json::oracle::parse(text));
    report(state, extra_peak_mib([&] { benchmark::DoNotOptimize(velmora::json::oracle::parse(text)); }));
}
BENCHMARK(BM_TextParseBefore)->Unit(benchmark::kMillisecond)->Iterations(3);

// One MCP request line: a batch of 20000 small command calls.
const std::string& batch_line() {
    static const std::string line = [] {
        std::string out = "[";
        for (int k = 0; k < 20000; ++k) {
            if (k > 0)
                out += ',';
            // For k = 61 this gives id 61, track "Kick 13" (61 % 16) and value -1.25 (61 % 60,
            // then ".25"). The four closing braces end the inner params, arguments, the outer
            // params and the request.
            out += R"({"jsonrpc":"2.0","id":)" + std::to_string(k) +
                   R"(,"method":"tools/call","params":{"name":"execute","arguments":{"command":"mix.volume",)"
                   R"("params":{"track":"Kick )" +
                   std::to_string(k % 16) + R"(","value":-)" + std::to_string(k % 60) + ".25}}}}";
        }
        return out + "]";
    }();
    return line;
}

// Each iteration parses the whole batch as one document. This path does not touch big_text(), so
// the large session need not be built for it.
void BM_McpBatchParse(benchmark::State& state) {
    const std::string& line = batch_line();
    for (auto _ : state)
        benchmark::DoNotOptimize(velmora::json::parse(line));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_McpBatchParse)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_McpBatchParseBefore(benchmark::State& state) {
    const std::string& line = batch_line();
    for (auto _ : state)
        benchmark::DoNotOptimize(velmora::json::oracle::parse(line));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_McpBatchParseBefore)->Unit(benchmark::kMillisecond)->Iterations(20);

// MCP request lines one by one: 20000 small requests, each parsed alone.
const std::vector<std::string>& request_lines() {
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> out;
        for (int k = 0; k < 20000; ++k)
            out.push_back(R"({"jsonrpc":"2.0","id":)" + std::to_string(k) +
                          R"(,"method":"tools/call","params":{"name":"execute","arguments":{"command":)"
                          R"("transport.locate","params":{"at":)" +
                          std::to_string(k * 480) + "}}}}");
        return out;
    }();
    return lines;
}

// One iteration is a full pass of 20000 separate parses, so the cost of starting and finishing a
// parse weighs far more than in the batch. An iteration of 10 ms means 0.5 microseconds per
// request.
void BM_McpLinesParse(benchmark::State& state) {
    for (auto _ : state)
        for (const std::string& line : request_lines())
            benchmark::DoNotOptimize(velmora::json::parse(line));
}
BENCHMARK(BM_McpLinesParse)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_McpLinesParseBefore(benchmark::State& state) {
    for (auto _ : state)
        for (const std::string& line : request_lines())
            benchmark::DoNotOptimize(velmora::json::oracle::parse(line));
}
BENCHMARK(BM_McpLinesParseBefore)->Unit(benchmark::kMillisecond)->Iterations(20);

// Built like BM_TextParseBefore and BM_NlohmannParse, on the same text, so the times and extra
// peaks of the three can be compared directly.
void BM_TextParse(benchmark::State& state) {
    const std::string& text = big_text();
    for (auto _ : state)
        benchmark::DoNotOptimize(velmora::json::parse(text));
    report(state, extra_peak_mib([&] { benchmark::DoNotOptimize(velmora::json::parse(text)); }));
}
BENCHMARK(BM_TextParse)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_NlohmannParse(benchmark::State& state) {
    const std::string& text = big_text();
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::json::parse(text));
    report(state, extra_peak_mib([&] { benchmark::DoNotOptimize(nlohmann::json::parse(text)); }));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_NlohmannDump(benchmark::State& state) {
    // Parsed once outside the loop, so the value is live before the baseline is taken and the
    // extra peak shows what dump() itself needs.
    const nlohmann::json value = nlohmann::json::parse(big_text());
    for (auto _ : state)
        benchmark::DoNotOptimize(value.dump(2));
    report(state, extra_peak_mib([&] { benchmark::DoNotOptimize(value.dump(2)); }));
}
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

void* operator new(std::size_t n) {
    // malloc(0) may return null, which would look like a failure here, while operator new must
    // return a usable pointer even for zero bytes.
    void* p = std::malloc(n == 0 ? 1 : n);
    if (!p)
        throw std::bad_alloc();
    // fetch_add returns the value before the addition, so the block's own size is added again:
    // 1000 live and a block of 24 give 1024. The usable size is counted because delete can ask for
    // the same figure, which keeps the balance exact.
    const std::size_t live = g_live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t peak = g_peak.load();
    // A failed exchange reloads peak, so the loop ends when this value is stored or another thread
    // has stored one at least as high. The peak can thus not be lowered by a late writer.
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return p;
}

// Kept out of line: inlined, g++ would pair the free below with the callers'
// own new and warn of a mismatch.
[[gnu::noinline]] void operator delete(void* p) noexcept {
    if (!p)
        return;
    // The size has to be read before the block is freed, since the pointer may not be used
    // afterwards.
    g_live.fetch_sub(malloc_usable_size(p));
    std::free(p);
}

// The size passed in is ignored: it is what was requested, which can be smaller than the usable
// size added by new, and subtracting it would let g_live drift upwards.
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}
