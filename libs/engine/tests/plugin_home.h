#pragma once

// The hosted-plug-in tests of this program scan the test modules only, with a
// home folder of this process's own (the hosts keep their caches there). The
// environment is registered once for the whole program, before any scan, and
// its folder goes once the tests have run.

#include <velmora_test_paths.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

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

} // namespace velmora::engine::testing
