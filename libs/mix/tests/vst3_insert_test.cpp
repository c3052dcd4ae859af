// Hosted VST3 plug-ins behind the renderer, with the test modules of the
// hosts library. Every process sees an empty HOME and only the test folder.

#include <velmora_test_paths.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "alloc_guard.h"
#include "plugin_home.h"
#include "render_fixture.h"
#include "velmora/hosts/vst3.h"
#include "velmora/mix/instances.h"

namespace {

namespace fs = std::filesystem;
using namespace velmora::mix::test;
namespace model = velmora::model;

const char* const kGain = "vst3:564D544761696E000000000000000001";

class Vst3Environment : public ::testing::Environment {
public:
    void SetUp() override {
        use_test_plugins();
        (void)velmora::hosts::vst3::list_plugins(); // the broken modules warn here, once
    }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Vst3Environment);

// The gain module's saved state: its six normalised values, no controller state.
std::vector<std::uint8_t> gain_state(double gain) {
    const std::int32_t count = 6;
    const double values[6] = {gain / 4.0, 0.5, 0.0, 0.0, 0.0, 0.0};
    std::vector<std::uint8_t> component(4 + sizeof values);
    std::memcpy(component.data(), &count, 4);
    std::memcpy(component.data() + 4, values, sizeof values);
    std::vector<std::uint8_t> blob = {'V', 'M', 'V', '3', static_cast<std::uint8_t>(component.size()), 0, 0, 0};
    blob.insert(blob.end(), component.begin(), component.end());
    blob.insert(blob.end(), {0, 0, 0, 0});
    return blob;
}

TEST(Vst3Insert, GainWithStoredStateOrParametersBouncesToItsLevel) {
    Session s = new_session();
    const Id track = add_audio_track(s, constant_source(s, 8192, 0.5f, 0.25f));
    model::Insert gain = insert(kGain);
    gain.set_state(gain_state(1.5));
    s.find_track(track)->mixer.inserts[0] = gain;
    Rendered r = render(s, 0, 8192);
    ASSERT_EQ(r.channels.size(), 2u);
    EXPECT_FLOAT_EQ(r.channels[0][4000], 0.75f);
    EXPECT_FLOAT_EQ(r.channels[1][8191], 0.375f);

    // The same through a parameter of the insert, the id written in lower case.
    std::string lower = kGain;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    s.find_track(track)->mixer.inserts[0] = insert(lower.c_str(), {{"0", 0.5f}});
    r = render(s, 0, 8192);
    EXPECT_FLOAT_EQ(r.channels[0][10], 0.25f);
    EXPECT_FLOAT_EQ(r.channels[1][8000], 0.125f);
}

TEST(Vst3Insert, InstancesAreMadeOfflineThenGivenStateThenPrepared) {
    const fs::path record = fs::temp_directory_path() / ("velmora-mix-vst3-" + std::to_string(::getpid()));
    fs::remove(record);
    ::setenv("VELMORA_VST3_RECORD", record.c_str(), 1);
    {
        auto state = gain_state(1.0);
        auto made = velmora::mix::create_instance(kGain, std::span(state), 44100.0f, 256, 1, true);
        ASSERT_NE(made.instance, nullptr);
        EXPECT_FALSE(made.state_refused);
        auto refused = std::vector<std::uint8_t>{'V', 'M', 'V', '3', 9};
        EXPECT_TRUE(velmora::mix::create_instance(kGain, std::span(refused), 44100.0f, 256, 1, true).state_refused);
    }
    ::unsetenv("VELMORA_VST3_RECORD");
    std::vector<std::string> lines;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("setupProcessing") || line.starts_with("component.setState") ||
            line.ends_with("terminate"))
            lines.push_back(line);
    const std::vector<std::string> expected = {
        "setupProcessing mode=0 block=1024 rate=48000", "component.setState",
        "setupProcessing mode=2 block=256 rate=44100",
        // the refused state never reached the second instance's component
        "setupProcessing mode=0 block=1024 rate=48000", "setupProcessing mode=2 block=256 rate=44100",
        "controller.terminate", "component.terminate", "controller.terminate", "component.terminate"};
    EXPECT_EQ(lines, expected);
    in.close();
    fs::remove(record);
}

// The synth's output is the velocity of its last note from that note's very
// sample on, so the rendered audio shows where each note landed.
TEST(Vst3Insert, InstrumentNotesLandOnTheirSamplesAcrossBlocks) {
    Session s = new_session();
    const Id t = *s.add_track(TrackKind::Instrument, ChannelFormat::Kind::Stereo);
    model::Track& track = *s.find_track(t);
    track.instrument = model::Insert::create("vst3:564D5453796E74680000000000000004");
    model::Sequence seq;
    seq.notes.push_back(model::Note{60, 100, 0, 0, 480, 480});
    model::Clip clip;
    clip.id = *s.allocate_id();
    clip.start = 0;
    clip.length = 48000;
    clip.content = model::MidiContent{seq};
    track.active()->clips.push_back(clip);
    const Rendered r = render(s, 0, 48000);
    ASSERT_EQ(r.channels.size(), 2u);
    std::size_t first = 0, last = 0;
    for (std::size_t i = 0; i < 48000; ++i)
        if (r.channels[0][i] != 0.0f) {
            if (!first)
                first = i;
            last = i;
        }
    EXPECT_EQ(first, 12000u); // an eighth note in at 120 beats per minute
    EXPECT_EQ(last, 23999u);
    EXPECT_NEAR(r.channels[1][12000], 100 / 127.0f, 1e-6f);
}

TEST(Vst3Insert, ProcessingNeitherAllocatesNorLocks) {
    auto gain = velmora::hosts::vst3::open_plugin(kGain);
    auto synth = velmora::hosts::vst3::open_plugin("vst3:564D5453796E74680000000000000004");
    ASSERT_TRUE(gain && synth);
    std::vector<std::vector<float>> data(2, std::vector<float>(2500, 0.5f));
    std::vector<std::span<float>> views(data.begin(), data.end());
    velmora::dsp::PluginTransport t;
    t.tempo = 100;
    synth->set_transport(t);
    gain->process(views, 2500); // the first call switches processing on
    synth->process(views, 2500);
    gain->set_param("0", 2.0f); // converts through the controller, under its lock
    velmora::test::AllocGuard guard;
    gain->process(views, 2500);
    synth->note_on(1500, 60, 100);
    synth->midi_event(10, 0xB0 | 7 << 8 | 100 << 16);
    synth->process(views, 2500);
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.locks(), 0u);
}

} // namespace
