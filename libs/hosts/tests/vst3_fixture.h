/*
 * Gives VST3 tests a controlled process environment and a way to see what the host and the test
 * modules did. The environment registered here runs once before the first test and removes the
 * temporary folders after the last, while the Vst3Test fixture empties and refills one shared log
 * for each test. Recording reads calls that modules write to a file, and id_of builds the class
 * ids by which tests open plugins.
 */
#pragma once

// Every test process sees an empty HOME and the test module folder as its
// only VST3_PATH entry, set before the registry's first scan. Log records are
// captured per test.

#include <velmora_test_paths.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "velmora/audio_io/audio_log.h"
#include "velmora/hosts/vst3.h"

namespace vst3_test {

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

// Copies both views, which do not own their text and may not be valid after the call.
inline void capture(LogLevel level, std::string_view target, std::string_view message) {
    log().push_back({level, std::string(target), std::string(message)});
}

inline std::filesystem::path module_dir() {
    return VELMORA_VST3_TEST_DIR;
}

// Folders made by temp_dir in this process, removed once its tests have run.
inline std::vector<std::filesystem::path>& made_dirs() {
    static std::vector<std::filesystem::path> dirs;
    return dirs;
}

inline std::filesystem::path temp_dir(const std::string& name) {
    // The process id keeps test processes that run side by side out of each other's folders.
    auto dir =
        std::filesystem::temp_directory_path() / ("velmora-vst3-" + name + "-" + std::to_string(::getpid()));
    // Clears leftovers of an earlier run with the same process id. A second call with the same
    // name also empties the folder from the first.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    made_dirs().push_back(dir);
    return dir;
}

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("HOME", temp_dir("home").c_str(), 1);
        ::setenv("VST3_PATH", module_dir().c_str(), 1);
    }
    void TearDown() override {
        for (const auto& dir : made_dirs()) {
            // With an error code remove_all does not throw, so one folder that cannot be removed
            // does not keep the rest.
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
        made_dirs().clear();
    }
};

// GoogleTest takes ownership of the environment. The variable is inline, so several source files
// including this header in one program register it once.
inline const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Environment);

class Vst3Test : public ::testing::Test {
protected:
    void SetUp() override {
        log().clear();
        velmora::audio_io::set_log_sink(&capture);
    }
    void TearDown() override { velmora::audio_io::set_log_sink(nullptr); }

    static std::vector<std::string> messages_of(std::string_view target, LogLevel level) {
        std::vector<std::string> out;
        for (const Record& r : log())
            if (r.target == target && r.level == level)
                out.push_back(r.message);
        return out;
    }
};

// Lines the test modules wrote to VELMORA_VST3_RECORD, read and then emptied.
class Recording {
public:
    Recording() : path_(temp_dir("record") / "calls.txt") { ::setenv("VELMORA_VST3_RECORD", path_.c_str(), 1); }
    ~Recording() { ::unsetenv("VELMORA_VST3_RECORD"); }
    // A file not yet written reads as no lines. Removing it afterwards means the next call returns
    // only lines written since.
    std::vector<std::string> take() {
        std::vector<std::string> lines;
        std::ifstream in(path_);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        std::filesystem::remove(path_);
        return lines;
    }
    // The lines that start with `prefix`.
    std::vector<std::string> take(std::string_view prefix) {
        // The whole file is consumed, so lines without the prefix are lost to later calls too.
        std::vector<std::string> out;
        for (std::string& line : take())
            if (line.starts_with(prefix))
                out.push_back(std::move(line));
        return out;
    }

private:
    std::filesystem::path path_;
};

// The ids of the classes in the main test module.
inline std::string id_of(std::string_view tag, unsigned char last) {
    std::string hex;
    static constexpr char digits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < 16; ++i) {
        // The tag fills the front, zeros follow and `last` sits in byte 15. For "VMTGain" and 1
        // that gives 564D544761696E, eight zero bytes and 01, 32 digits in all. A tag of 16 or
        // more characters would hide `last`.
        const unsigned char b = i < tag.size() ? static_cast<unsigned char>(tag[i]) : (i == 15 ? last : 0);
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return "vst3:" + hex;
}
inline const std::string kGain = id_of("VMTGain", 1);
inline const std::string kLevel = id_of("VMTLevel", 3);
inline const std::string kSynth = id_of("VMTSynth", 4);
inline const std::string kNameless = id_of("VMTNoname", 5);
inline const std::string kBadController = id_of("VMTBadCtrl", 6);
inline const std::string kOldInfo = id_of("VMTOld", 7);
inline const std::string kSmooth = id_of("VMTSmooth", 9);
// Numbers start at 0x10, so flaw(2) ends in "12". Above 239 the cast would wrap round.
inline std::string flaw(int n) {
    return id_of("VMTFlaw", static_cast<unsigned char>(0x10 + n));
}

} // namespace vst3_test
