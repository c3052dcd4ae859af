// Numbers of many digits, whole program against whole program: one number
// whose whole part, fraction or exponent holds 16 KiB to 1 MiB of digits,
// read by `velmora-cli info` of a session file (an edit value), by `script`
// (a command's parameter) and by `mcp` (a tools/call line), each program
// started in turn: this build beside the release before (VELMORA_OLD_CLI)
// and the current release (VELMORA_HEAD_CLI).
//
// The numbers: a whole part of N digits brought back by an exponent
// (1234…e-N), a fraction of N digits (1.234…), an exponent of N zeros and a
// one (1e-000…01), and the same out of range (1e+000…0400, refused).
//
// Counters of each program (ours bare, old_ the release before, head_ the
// current release): cpu_s, the median CPU time (user and system) of the
// process and what it started; x64k, that over the same case's at 64 KiB
// (a reading in linear time stays near 16 at 1 MiB); past_limit, 1 when the
// program ran past VELMORA_BENCH_CPU_LIMIT seconds of CPU (30 by default)
// and was ended there, run once; and same / head_same, 1 when that program
// wrote the same standard output, standard error and exit status as ours
// on every run. VELMORA_BENCH_RUNS sets the runs of each program (3 by
// default).

#include <benchmark/benchmark.h>

#include <velmora/model/session.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "median.h"
#include "whole_program.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using velmora::bench::median;
using velmora::bench::slurp;
using velmora::bench::staged;

const fs::path& work_dir() {
    return velmora::bench::scratch_dir("velmora-bench-long-numbers-");
}

enum class Reader { Info, Script, Mcp };
constexpr const char* kReaders[] = {"info of a session", "script", "an MCP line"};

struct Case {
    const char* name;
    std::string (*text)(std::size_t digits);
};

// Digits that look random, the same in every run.
std::string digits(std::size_t n) {
    std::string out(n, '0');
    for (std::size_t k = 0; k < n; ++k)
        out[k] = static_cast<char>('0' + (k * 7919 + k / 13) % 10);
    out[0] = '1';
    return out;
}

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"whole part", [](std::size_t n) { return digits(n) + "e-" + std::to_string(n - 1); }},
        {"fraction", [](std::size_t n) { return "1." + digits(n); }},
        {"exponent", [](std::size_t n) { return "1e-" + std::string(n - 1, '0') + "1"; }},
        {"exponent out of range", [](std::size_t n) { return "1e+" + std::string(n - 3, '0') + "400"; }},
    };
    return all;
}

// The input `reader` takes, holding `number`: a session file, a script or
// the MCP server's standard input.
fs::path write_input(Reader reader, const std::string& number) {
    const fs::path file = work_dir() / (reader == Reader::Info ? "number.vmra" : "number.txt");
    std::ofstream f(file, std::ios::binary);
    if (reader == Reader::Info) {
        std::string text = velmora::model::Session::named("s", 48000).to_json();
        const std::string empty = "\"values\": {}";
        text.replace(text.find(empty), empty.size(), "\"values\": {\"a\": " + number + "}");
        f << text;
    } else if (reader == Reader::Script) {
        f << "view.zoom_set {\"samples_per_px\": " << number << "}\n";
    } else {
        f << R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"execute","arguments":)"
          << R"({"command":"view.zoom_set","params":{"samples_per_px":)" << number << "}}}}\n";
    }
    return file;
}

struct Run {
    double cpu_seconds = 0;
    bool past_limit = false;
    std::string outcome; // exit status, standard output and standard error
};

int cpu_limit() {
    const char* env = std::getenv("VELMORA_BENCH_CPU_LIMIT");
    return env && std::atoi(env) > 0 ? std::atoi(env) : 30;
}

Run run(const std::string& cli, Reader reader, const fs::path& input) {
    const fs::path out = work_dir() / "out.txt";
    const fs::path errout = work_dir() / "err.txt";
    std::vector<std::string> argv{"prlimit", "--cpu=" + std::to_string(cpu_limit()), cli};
    if (reader == Reader::Mcp)
        argv.emplace_back("mcp");
    else
        argv.insert(argv.end(), {reader == Reader::Info ? "info" : "script", input.string()});
    // prlimit execs the program, so the process waited for is the program's
    // own, its CPU time with that of the processes it reaped.
    const auto ended = velmora::bench::reaped(
        std::move(argv), reader == Reader::Mcp ? input.c_str() : "/dev/null", out.c_str(), errout.c_str());
    const int status = ended.status;
    Run r;
    if (status != -1)
        r.cpu_seconds = velmora::bench::cpu_seconds(ended.used);
    r.past_limit = WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL);
    r.outcome = std::to_string(status) + "\n" + slurp(out) + "\n" + slurp(errout);
    return r;
}

void BM_LongNumber(benchmark::State& state) {
    const auto reader = static_cast<Reader>(state.range(0));
    const Case& c = cases()[static_cast<std::size_t>(state.range(1))];
    const auto digits = static_cast<std::size_t>(state.range(2)) << 10;
    const fs::path input = write_input(reader, c.text(digits));
    const std::vector<std::pair<std::string, std::string>> programs = {
        {"", staged(velmora::bench::built_cli())},
        {"old_", staged(velmora::bench::old_cli())},
        {"head_", staged(velmora::bench::head_cli())}};
    std::vector<std::vector<double>> cpu(programs.size());
    std::vector<bool> same(programs.size(), true), past(programs.size(), false);
    std::string ours;
    for (auto _ : state) {
        for (int k = 0; k < velmora::bench::runs(); ++k)
            for (std::size_t p = 0; p < programs.size(); ++p) {
                if (programs[p].second.empty() || past[p])
                    continue;
                const Run r = run(programs[p].second, reader, input);
                cpu[p].push_back(r.cpu_seconds);
                past[p] = r.past_limit;
                if (p == 0)
                    ours = r.outcome;
                else
                    same[p] = same[p] && r.outcome == ours;
            }
        state.SetIterationTime(median(cpu[0]));
    }
    std::string shown = ours.substr(0, 100);
    for (char& ch : shown)
        if (ch == '\n')
            ch = ' ';
    state.SetLabel(std::string(kReaders[state.range(0)]) + ", " + c.name + ": " + shown);
    // The CPU time of each program at 64 KiB, by reader and case.
    static std::map<std::pair<std::int64_t, std::int64_t>, std::vector<double>> at_64k;
    auto& base = at_64k[{state.range(0), state.range(1)}];
    if (state.range(2) == 64) {
        base.clear();
        for (const auto& v : cpu)
            base.push_back(median(v));
    }
    state.counters["digits_kib"] = static_cast<double>(state.range(2));
    for (std::size_t p = 0; p < programs.size(); ++p) {
        if (cpu[p].empty())
            continue;
        const std::string& at = programs[p].first;
        state.counters[at + "cpu_s"] = median(cpu[p]);
        if (p < base.size() && base[p] > 0)
            state.counters[at + "x64k"] = median(cpu[p]) / base[p];
        state.counters[at + "past_limit"] = past[p] ? 1 : 0;
        if (p > 0)
            state.counters[at + "same"] = same[p] ? 1 : 0;
    }
}

// Each case at 64 KiB first, so that every row of it is set beside that one.
void rows(benchmark::internal::Benchmark* b) {
    for (std::int64_t reader = 0; reader < 3; ++reader)
        for (std::int64_t c = 0; c < static_cast<std::int64_t>(cases().size()); ++c)
            for (std::int64_t kib : {64, 16, 256, 1024})
                b->Args({reader, c, kib});
}

} // namespace

BENCHMARK(BM_LongNumber)->Apply(rows)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
