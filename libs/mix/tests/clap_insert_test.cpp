// Hosted CLAP plug-ins behind the renderer, with the test plug-ins of the
// hosts library. Every process sees an empty HOME and only the test folder.

#include <velmora_test_paths.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "plugin_home.h"
#include "render_fixture.h"
#include "velmora/hosts/clap.h"
#include "velmora/mix/instances.h"

namespace {

namespace fs = std::filesystem;
using namespace velmora::mix::test;
namespace model = velmora::model;

class ClapEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        use_test_plugins();
        // Scanned once up front, so that the broken test modules' warnings
        // do not land in the records of whichever test looks first.
        (void)velmora::hosts::clap::list_plugins();
    }
};
// Initialising this variable registers the environment before the tests run. The test library
// takes ownership of the object, so it must not be deleted here.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ClapEnvironment);

// The state is the raw memory of four doubles, 32 bytes in the machine's own byte order, with the
// gain first.
std::vector<std::uint8_t> gain_state(double gain) {
    const double values[4] = {gain, 0.0, 1.0, 0.0};
    std::vector<std::uint8_t> bytes(sizeof values);
    std::memcpy(bytes.data(), values, sizeof values);
    return bytes;
}

TEST(ClapInsert, GainPluginWithStoredStateBouncesToItsLevel) {
    Session s = new_session();
    const Id track = add_audio_track(s, constant_source(s, 8192, 0.5f, 0.25f));
    model::Insert gain = insert("clap:org.velmora.test.gain");
    const auto state = gain_state(2.0);
    // Set before the insert is copied into the track; a later change to this local would not reach
    // the session. With gain 2 the levels 0.5 and 0.25 become 1.0 and 0.5.
    gain.set_state(state);
    s.find_track(track)->mixer.inserts[0] = gain;
    const Rendered r = render(s, 0, 8192);
    ASSERT_EQ(r.channels.size(), 2u);
    EXPECT_FLOAT_EQ(r.channels[0][4000], 1.0f);
    EXPECT_FLOAT_EQ(r.channels[1][4000], 0.5f);
}

TEST(ClapInsert, InstancesAreMadeOfflineThenGivenStateThenPrepared) {
    // The process id keeps test processes running side by side from writing to one record, and a
    // leftover file is removed first.
    const fs::path record = fs::temp_directory_path() / ("velmora-mix-record-" + std::to_string(::getpid()));
    fs::remove(record);
    ::setenv("VELMORA_CLAP_RECORD", record.c_str(), 1);
    {
        // The instance dies at the end of this scope, while the record variable is still set, so
        // its final deactivate and destroy are logged before the file is read.
        auto state = gain_state(1.0);
        auto made = velmora::mix::create_instance("clap:org.velmora.test.recorder", std::span(state),
                                                  44100.0f, 256, 1, true);
        ASSERT_NE(made.instance, nullptr);
        EXPECT_FALSE(made.state_refused);
    }
    ::unsetenv("VELMORA_CLAP_RECORD");
    std::vector<std::string> lines;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // The state is loaded during a first activation at 48000 with 1024 frames. Only then is the
    // plug-in deactivated and activated again with the requested 44100 and 256.
    const std::vector<std::string> expected = {
        "activate 48000 1 1024", "render 1",   "state.load", "deactivate",
        "activate 44100 1 256",  "deactivate", "destroy"};
    EXPECT_EQ(lines, expected);
    in.close();
    fs::remove(record);
}

} // namespace
