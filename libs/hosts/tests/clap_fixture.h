/*
 * Collects log records in one process-wide list and hands out scratch folders for tests. ClapTest
 * empties the list and installs capture as the log sink before each test, then removes the sink
 * afterwards, so records_of sees the current test's lines only. The folders from temp_dir outlive
 * single tests: the global environment deletes them after the last one.
 */
#pragma once

// Every test process sees an empty HOME and the test plug-in folder as its only
// CLAP_PATH entry, set before the registry's first scan.

#include <velmora_test_paths.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "velmora/audio_io/audio_log.h"

namespace clap_test {

using velmora::audio_io::LogLevel;

struct Record {
    LogLevel level;
    std::string target;
    std::string message;
};

inline std::vector<Record>& log() {
    static std::vector<Record> records;
    return records;
}

inline void capture(LogLevel level, std::string_view target, std::string_view message) {
    log().push_back({level, std::string(target), std::string(message)});
}

inline std::filesystem::path plugin_dir() {
    return VELMORA_CLAP_TEST_DIR;
}

// Folders made by temp_dir in this process, removed once its tests have run.
inline std::vector<std::filesystem::path>& made_dirs() {
    static std::vector<std::filesystem::path> dirs;
    return dirs;
}

// The process id keeps test processes running side by side apart. Asking for one name twice in a
// process empties the earlier folder.
inline std::filesystem::path temp_dir(const std::string& name) {
    auto dir =
        std::filesystem::temp_directory_path() / ("velmora-clap-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    made_dirs().push_back(dir);
    return dir;
}

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("HOME", temp_dir("home").c_str(), 1);
        ::setenv("CLAP_PATH", plugin_dir().c_str(), 1);
    }
    void TearDown() override {
        for (const auto& dir : made_dirs()) {
            // The error_code overload does not throw on a failed removal, so one stubborn folder
            // does not stop the rest.
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
        made_dirs().clear();
    }
};

// Registered during static initialisation, before the tests run; GoogleTest takes ownership of the
// object.
inline const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Environment);

class ClapTest : public ::testing::Test {
protected:
    void SetUp() override {
        log().clear();
        velmora::audio_io::set_log_sink(&capture);
    }
    void TearDown() override { velmora::audio_io::set_log_sink(nullptr); }

    std::vector<Record> records_of(std::string_view target) const {
        std::vector<Record> out;
        for (const Record& r : log())
            if (r.target == target)
                out.push_back(r);
        return out;
    }
};

} // namespace clap_test
