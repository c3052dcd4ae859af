/*
 * Checks how a plug-in id becomes an instance ready for use: which ids `create_instance` accepts,
 * what it logs for those it turns down, and the order in which `finish_instance` sets an instance
 * up. The fixture routes the audio log into `g_log`, so that each test can compare warnings as
 * well as results. Hosted ids are expected to find no plug-in, and a spy stands in where the order
 * of calls matters.
 */
#include "velmora/mix/instances.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "instances_detail.h"
#include "spy_plugin.h"
#include "velmora/audio_io/audio_log.h"

namespace {

using velmora::audio_io::LogLevel;

// Owns its strings, because the sink is handed views that need not outlive the call.
struct Record {
    LogLevel level;
    std::string target;
    std::string message;
};
// Global because the sink is a plain function without a context argument; `SetUp` empties it, so
// no test sees another's warnings.
std::vector<Record> g_log;

void capture(LogLevel level, std::string_view target, std::string_view message) {
    g_log.push_back({level, std::string(target), std::string(message)});
}

class Instances : public ::testing::Test {
protected:
    void SetUp() override {
        g_log.clear();
        velmora::audio_io::set_log_sink(&capture);
    }
    void TearDown() override { velmora::audio_io::set_log_sink(nullptr); }
};

TEST_F(Instances, BuiltinsAreMadeAndPrepared) {
    // `std::nullopt` means there is no stored state, so nothing can be refused and the log has to
    // stay empty.
    auto made = velmora::mix::create_instance("eq_7band", std::nullopt, 44100.0f, 512, 6, true);
    ASSERT_NE(made.instance, nullptr);
    EXPECT_EQ(made.instance->info().id, "eq_7band");
    EXPECT_FALSE(made.state_refused);
    EXPECT_TRUE(g_log.empty());
    // Prepared for six channels: all six are processed.
    std::vector<std::vector<float>> audio(6, std::vector<float>(512, 0.0f));
    // The spans point into `audio`, so `process` works in place and the vectors must not be
    // resized while `views` is used.
    std::vector<std::span<float>> views(audio.begin(), audio.end());
    made.instance->process(views, 512);
}

// A well-formed hosted id that finds no plug-in gives one warning from its host; a malformed id or
// an unknown built-in gives null without a word.
TEST_F(Instances, HostedIdsWithoutAHostGiveNoInstance) {
    struct Case {
        std::string id;
        std::vector<std::string> targets; // warnings expected, from these targets
        std::string message;
    };
    const std::vector<Case> cases = {
        {"clap:com.example.synth", {"velmora_clap_host"}, "no CLAP plugin `clap:com.example.synth`"},
        {"vst3:0123456789ABCDEF0123456789abcdef",
         {"velmora_vst3_host"},
         "no VST3 plugin `vst3:0123456789ABCDEF0123456789ABCDEF`"}, // named in its canonical form
        {"vst3:0123", {}, ""},
        {"clap:", {}, ""},
        {"au:aufx:dely:appl", {"velmora_au_host"}, "Audio Units are not supported on this platform"},
        {"au:#61756D75:samp:acme", {"velmora_au_host"}, "Audio Units are not supported on this platform"},
        {"au:auxx:dely:appl", {}, ""},
        {"au:aufx:dely", {}, ""},
        {"au:aufx:dely:appl:", {}, ""},
        {"no_such_builtin", {}, ""},
        {"", {}, ""},
    };
    for (const Case& tc : cases) {
        g_log.clear();
        auto made = velmora::mix::create_instance(tc.id, std::nullopt, 48000.0f, 1024, 2, true);
        EXPECT_EQ(made.instance, nullptr) << tc.id;
        // Fatal on a mismatch, because the loop below indexes `targets` by the position in the
        // log.
        ASSERT_EQ(g_log.size(), tc.targets.size()) << tc.id;
        for (std::size_t i = 0; i < g_log.size(); ++i) {
            EXPECT_EQ(g_log[i].level, LogLevel::Warn) << tc.id;
            EXPECT_EQ(g_log[i].target, tc.targets[i]) << tc.id;
            EXPECT_EQ(g_log[i].message, tc.message) << tc.id;
        }
    }
}

TEST_F(Instances, AudioUnitIds) {
    EXPECT_TRUE(velmora::mix::is_audio_unit_id("au:aumf:abcd:efgh"));
    EXPECT_TRUE(velmora::mix::is_audio_unit_id("au:aumu:#0000000A:acme"));
    // Codes are taken by position, four characters each: after `aufx:` come `a:bc`, the separator
    // and `defg`.
    EXPECT_TRUE(velmora::mix::is_audio_unit_id("au:aufx:a:bc:defg")); // a ':' inside a code is a character
    EXPECT_FALSE(velmora::mix::is_audio_unit_id("au:aufx:ab\ncd:efgh"));
    EXPECT_FALSE(velmora::mix::is_audio_unit_id("au:"));
}

TEST_F(Instances, OfflineThenStateThenPrepare) {
    const std::vector<std::uint8_t> state = {1, 2, 3};
    auto spy = std::make_unique<velmora::mix::test::SpyPlugin>();
    // Ownership moves into `finish_instance`, so this raw pointer is good only as long as
    // `made.instance` keeps the spy.
    auto* seen = spy.get();
    auto made =
        velmora::mix::detail::finish_instance(std::move(spy), "clap:spy", state, 96000.0f, 256, 1, true);
    ASSERT_EQ(made.instance.get(), seen);
    EXPECT_EQ(seen->calls, (std::vector<std::string>{"offline true", "state 3", "prepare 96000 256 1"}));
    EXPECT_FALSE(made.state_refused);
    EXPECT_TRUE(g_log.empty());

    // Refused: reported, and the instance is used all the same.
    spy = std::make_unique<velmora::mix::test::SpyPlugin>();
    spy->accept_state = false;
    // Pointed at the new spy before `made` is assigned, which destroys the first one.
    seen = spy.get();
    made = velmora::mix::detail::finish_instance(std::move(spy), "vst3:spy", state, 48000.0f, 1024, 2, false);
    ASSERT_EQ(made.instance.get(), seen);
    EXPECT_TRUE(made.state_refused);
    // With offline false there is no offline call at all, and `prepare` still follows the refused
    // state. The log was not cleared in between: its single entry shows that only this half
    // warned.
    EXPECT_EQ(seen->calls, (std::vector<std::string>{"state 3", "prepare 48000 1024 2"}));
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0].level, LogLevel::Warn);
    EXPECT_EQ(g_log[0].target, "velmora_mix::instances");
    EXPECT_EQ(g_log[0].message, "vst3:spy: the plugin did not accept its stored state");
}

// The refusal goes the same way through `create_instance`: a usable instance, the flag set and one
// warning that starts with the id.
TEST_F(Instances, ABuiltinRefusingItsStateStillRenders) {
    const std::vector<std::uint8_t> state = {7};
    auto made = velmora::mix::create_instance("compressor", state, 48000.0f, 1024, 2, true);
    ASSERT_NE(made.instance, nullptr);
    EXPECT_TRUE(made.state_refused);
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_EQ(g_log[0].message, "compressor: the plugin did not accept its stored state");
}

} // namespace
