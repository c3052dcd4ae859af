#pragma once

// The hosted-plug-in tests scan the test modules only, with a home folder of
// this process's own (the hosts keep their caches there).

#include <velmora_test_paths.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace velmora::mix::test {

inline void use_test_plugins() {
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("velmora-mix-home-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    // The folder goes when this process ends (not a child it forked).
    static const struct Remover {
        std::filesystem::path dir;
        pid_t owner;
        ~Remover() {
            std::error_code ignored;
            if (::getpid() == owner)
                std::filesystem::remove_all(dir, ignored);
        }
    } remover{home, ::getpid()};
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("CLAP_PATH", VELMORA_CLAP_TEST_DIR, 1);
    ::setenv("VST3_PATH", VELMORA_VST3_TEST_DIR, 1);
}

} // namespace velmora::mix::test
