// A module built without our declarations (plain C, interface tables laid
// out by hand) has no C++ type information behind its objects. The host must
// drive it through its whole life; in the sanitizer build this also shows
// that no dynamic type check fires on calls into it.

#include <gtest/gtest.h>

#include <cmath>

#include "velmora/hosts/vst3.h"
#include "vst3_fixture.h"

namespace {

using namespace velmora::hosts::vst3;
using namespace vst3_test;

const std::string kCGain = id_of("VMTCGain", 9);

class Vst3Foreign : public Vst3Test {};

// Processes a block of 0.5 on both channels and returns the left output.
std::vector<float> run(velmora::dsp::Plugin& p, std::size_t frames) {
    std::vector<std::vector<float>> audio(2, std::vector<float>(frames, 0.5f));
    std::vector<std::span<float>> views(audio.begin(), audio.end());
    p.process(views, frames);
    return audio[0];
}

TEST_F(Vst3Foreign, APlainCModuleIsListedAndHostedThroughItsWholeLife) {
    const auto listed = list_plugins();
    const auto row = std::find_if(listed.begin(), listed.end(), [](const auto& p) { return p.id == kCGain; });
    ASSERT_NE(row, listed.end());
    EXPECT_EQ(row->name, "Velmora C Gain");

    auto gain = open_plugin(kCGain);
    ASSERT_NE(gain, nullptr);
    ASSERT_EQ(gain->info().params.size(), 1u);
    EXPECT_EQ(gain->info().params[0].name, "Gain");
    gain->set_offline(true);
    gain->prepare(44100.0f, 256, 2);
    EXPECT_EQ(run(*gain, 300)[299], 0.5f); // the default gain: plain 1
    ASSERT_TRUE(gain->set_param("0", 1.5f));
    const auto louder = run(*gain, 300);
    EXPECT_EQ(louder[0], 0.75f);
    EXPECT_EQ(louder[299], 0.75f);

    // Its state carries the gain to a second instance.
    const auto state = gain->save_state();
    ASSERT_TRUE(state.has_value());
    auto copy = open_plugin(kCGain);
    ASSERT_NE(copy, nullptr);
    ASSERT_TRUE(copy->load_state(*state));
    EXPECT_EQ(copy->get_param("0"), 1.5f);
    copy->prepare(48000.0f, 128, 2);
    EXPECT_EQ(run(*copy, 128)[0], 0.75f);
    gain.reset();
    copy.reset();
    EXPECT_TRUE(messages_of(kHostTarget, LogLevel::Warn).empty());
}

} // namespace
