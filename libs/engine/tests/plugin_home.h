#pragma once

// The hosted-plug-in tests of this program scan the test modules only, with a
// home folder of this process's own (the hosts keep their caches there). The
// environment is registered once for the whole program, before any scan, and
// its folder goes once the tests have run.

#include <velmora_test_paths.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::engine::testing {

struct PluginHome : ::testing::Environment {
    void SetUp() override {
        std::filesystem::create_directories(folder());
        ::setenv("HOME", folder().c_str(), 1);
        ::setenv("CLAP_PATH", VELMORA_CLAP_TEST_DIR, 1);
        ::setenv("VST3_PATH", VELMORA_VST3_TEST_DIR, 1);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder(), ignored);
    }
    static std::filesystem::path folder() {
        return std::filesystem::temp_directory_path() / ("velmora-engine-home-" + std::to_string(::getpid()));
    }
};

inline const auto* const g_plugin_home = ::testing::AddGlobalTestEnvironment(new PluginHome);

// The CLAP test gain's state: gain, mode, steps and bypass as doubles.
inline std::vector<std::uint8_t> clap_gain_state(double gain) {
    const double values[4] = {gain, 0.0, 1.0, 0.0};
    std::vector<std::uint8_t> bytes(sizeof values);
    std::memcpy(bytes.data(), values, sizeof values);
    return bytes;
}

// The VST3 test gain's state: six normalised values (gain / 4 first), no
// controller state.
inline std::vector<std::uint8_t> vst3_gain_state(double gain) {
    const std::int32_t count = 6;
    const double values[6] = {gain / 4.0, 0.5, 0.0, 0.0, 0.0, 0.0};
    std::vector<std::uint8_t> blob = {'V', 'M', 'V', '3', 4 + sizeof values, 0, 0, 0};
    blob.resize(8 + 4 + sizeof values);
    std::memcpy(blob.data() + 8, &count, 4);
    std::memcpy(blob.data() + 12, values, sizeof values);
    blob.insert(blob.end(), {0, 0, 0, 0});
    return blob;
}

} // namespace velmora::engine::testing
