// Automation of hosted plug-ins reaches them as timed values inside one
// process call per block: at the multiples of 64 samples of the timeline, as
// the built-ins get it in parts, so a sample's value still follows from the
// session alone, wherever a bounce starts.

#include <gtest/gtest.h>
#include <velmora_test_paths.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "plugin_home.h"
#include "render_fixture.h"
#include "velmora/hosts/clap.h"
#include "velmora/hosts/vst3.h"
#include "velmora/mix/transport.h"

namespace {

namespace fs = std::filesystem;
using namespace velmora::mix::test;
namespace model = velmora::model;
using model::AutoParam;
using velmora::mix::kParamStep;

class HostedEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        use_test_plugins();
        // The broken test modules warn here, once.
        (void)velmora::hosts::clap::list_plugins();
        (void)velmora::hosts::vst3::list_plugins();
    }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new HostedEnvironment);

const char* const kClapGain = "clap:org.velmora.test.gain";
const char* const kVst3Gain = "vst3:564D544761696E000000000000000001";

// A track playing a constant 0.5 and 0.25 through one insert whose
// parameter `param` follows a lane of `points`.
Session automated(const char* plugin, const char* param, float stored, const Points& points,
                  model::Samples length) {
    Session s = new_session();
    const Id track = add_audio_track(s, constant_source(s, static_cast<std::size_t>(length), 0.5f, 0.25f));
    model::Track& t = *s.find_track(track);
    t.mixer.inserts[0] = insert(plugin, {{param, stored}});
    model::AutomationLane& lane = t.lane_mut(AutoParam::plugin(0, param));
    for (auto [at, v] : points)
        lane.set_point(at, v);
    return s;
}

// One process call as a test plug-in wrote it down: its frames and the
// values of the watched parameter with their frames.
struct Call {
    std::size_t frames = 0;
    std::vector<std::pair<std::uint32_t, double>> values;
};

// The CLAP recorder writes "process frames=N steady=S ev=TYPE@TIME:VALUE ...".
std::vector<Call> clap_calls(const std::vector<std::string>& lines) {
    std::vector<Call> calls;
    for (const std::string& line : lines) {
        if (!line.starts_with("process "))
            continue;
        Call c;
        std::istringstream words(line);
        for (std::string w; words >> w;) {
            if (w.starts_with("frames="))
                c.frames = std::stoul(w.substr(7));
            else if (w.starts_with("ev=5@"))
                c.values.emplace_back(std::stoul(w.substr(5, w.find(':') - 5)),
                                      std::stod(w.substr(w.find(':') + 1)));
        }
        calls.push_back(c);
    }
    return calls;
}

// The VST3 gain writes "process n=N ..." and then "param id=I offset=T value=V"
// per point; calls of no samples carry values before processing starts.
std::vector<Call> vst3_calls(const std::vector<std::string>& lines) {
    std::vector<Call> calls;
    bool counted = false;
    for (const std::string& line : lines) {
        unsigned id = 0, n = 0;
        int offset = 0;
        double value = 0;
        if (std::sscanf(line.c_str(), "process n=%u", &n) == 1) {
            counted = n > 0;
            if (counted)
                calls.push_back({n, {}});
        } else if (counted &&
                   std::sscanf(line.c_str(), "param id=%u offset=%d value=%lf", &id, &offset, &value) == 3 &&
                   id == 0) {
            calls.back().values.emplace_back(static_cast<std::uint32_t>(offset), value);
        }
    }
    return calls;
}

std::vector<std::string> recorded(const char* variable, const Session& s, model::Samples start,
                                  model::Samples end) {
    const fs::path record =
        fs::temp_directory_path() / ("velmora-mix-hosted-" + std::to_string(::getpid()) + "-" + variable);
    fs::remove(record);
    ::setenv(variable, record.c_str(), 1);
    (void)render(s, start, end);
    ::unsetenv(variable);
    std::vector<std::string> lines;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    fs::remove(record);
    return lines;
}

model::Samples grid(model::Samples p) {
    return (p >= 0 ? p : p - (kParamStep - 1)) / kParamStep * kParamStep;
}

// Each block is one call. Its first frame carries the value at the multiple
// at or before the block's start when that differs from what the instance
// holds; then each multiple inside the block where the lane's value changes
// carries that value at its frame, and nothing else does.
TEST(HostedAutomation, OneCallPerBlockWithTheValuesAtTheMultiplesOf64) {
    struct Case {
        const char* name;
        const char* plugin;
        const char* param;
        const char* record;
        std::vector<Call> (*calls)(const std::vector<std::string>&);
        double scale; // the recorded value per lane unit
    };
    const Case cases[] = {
        {"clap", "clap:org.velmora.test.recorder", "7", "VELMORA_CLAP_RECORD", clap_calls, 1.0},
        {"vst3", kVst3Gain, "0", "VELMORA_VST3_RECORD", vst3_calls, 0.25}, // normalised from 0..4
    };
    // A ramp, a step off the grid and a ramp that ends between two multiples.
    const Points points = {{2000, 0.2f}, {4000, 0.6f}, {4500, 0.6f}, {4501, 0.3f}, {7010, 0.9f}};
    constexpr model::Samples kStart = 700, kEnd = 9000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Session s = automated(c.plugin, c.param, 0.5f, points, kEnd);
        const auto at = [&](model::Samples p) { return level(points, p, 0.5); };
        const std::vector<Call> calls = c.calls(recorded(c.record, s, kStart, kEnd));
        ASSERT_EQ(calls.size(), 9u) << "blocks of 1024 from 700 to 9000";
        model::Samples start = kStart;
        std::size_t timed = 0;
        for (const Call& call : calls) {
            SCOPED_TRACE("block at " + std::to_string(start));
            EXPECT_EQ(call.frames, std::min<std::size_t>(1024, static_cast<std::size_t>(kEnd - start)));
            std::vector<std::pair<std::uint32_t, double>> wanted;
            // Before the first block the values went out at priming; the VST3
            // gain's first block carries them once more.
            const bool first_again =
                start == kStart && !call.values.empty() && call.values.front().first == 0;
            if (first_again || (start != kStart && at(grid(start)) != at(grid(start - 1))))
                wanted.emplace_back(0, at(grid(start)));
            for (model::Samples g = grid(start) + kParamStep;
                 g < start + static_cast<model::Samples>(call.frames); g += kParamStep)
                if (at(g) != at(g - kParamStep))
                    wanted.emplace_back(static_cast<std::uint32_t>(g - start), at(g));
            ASSERT_EQ(call.values.size(), wanted.size());
            for (std::size_t i = 0; i < wanted.size(); ++i) {
                EXPECT_EQ(call.values[i].first, wanted[i].first);
                EXPECT_NEAR(call.values[i].second, wanted[i].second * c.scale, 1e-5);
            }
            timed += wanted.size();
            start += static_cast<model::Samples>(call.frames);
        }
        EXPECT_GE(timed, 70u);
    }
}

// The test gains apply each value from its frame on: the level at every
// multiple of 64 is the lane's value there, and a bounce of any range holds
// the same 32-bit samples as the bounce from 0, ranges starting inside the
// ramps included.
TEST(HostedAutomation, LevelsFollowTheLaneAndEveryRangeIsTheSameSamples) {
    // Gain 0.5 to 2 over a sixth of a second, a step off the grid, a slow fall.
    const Points points = {{4000, 0.5f}, {12000, 2.0f}, {12001, 1.0f}, {30000, 0.25f}};
    constexpr model::Samples kLength = 48000;
    for (const char* plugin : {kClapGain, kVst3Gain}) {
        SCOPED_TRACE(plugin);
        const Session s = automated(plugin, "0", 1.0f, points, kLength);
        const Rendered whole = render(s, 0, kLength);
        ASSERT_EQ(whole.channels.size(), 2u);
        ASSERT_EQ(whole.channels[0].size(), static_cast<std::size_t>(kLength));
        // Output frame i is the timeline's i + latency: the CLAP gain reports 64.
        EXPECT_EQ(whole.latency, std::string_view(plugin) == kClapGain ? 64u : 0u);
        const auto lat = static_cast<model::Samples>(whole.latency);
        // Every sample holds the value at the multiple at or before it.
        for (model::Samples p = lat; p < kLength; ++p) {
            const double g = level(points, grid(p), 1.0);
            const auto i = static_cast<std::size_t>(p - lat);
            ASSERT_NEAR(whole.channels[0][i], 0.5 * g, 1e-6 * g) << "at " << p;
            ASSERT_NEAR(whole.channels[1][i], 0.25 * g, 1e-6 * g) << "at " << p;
        }

        std::vector<std::pair<model::Samples, model::Samples>> ranges = {
            {4097, kLength}, {8191, 13000}, {11990, 12100}, {12003, 40000}, {29999, 30100}};
        std::mt19937 rng(20261217);
        for (int k = 0; k < 12; ++k) {
            const model::Samples start = std::uniform_int_distribution<model::Samples>(0, kLength - 2)(rng);
            ranges.emplace_back(start,
                                std::uniform_int_distribution<model::Samples>(start + 1, kLength)(rng));
        }
        for (const auto& [start, end] : ranges) {
            const Rendered part = render(s, start, end);
            ASSERT_EQ(part.channels.size(), 2u);
            ASSERT_EQ(part.channels[0].size(), static_cast<std::size_t>(end - start));
            EXPECT_EQ(differing(whole, part, start), 0u) << "range " << start << ".." << end;
        }
    }
}

} // namespace
