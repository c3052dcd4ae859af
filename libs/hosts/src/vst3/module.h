#pragma once

// Loaded VST3 modules: finding a bundle's library, running its entry points,
// reading its factory's classes, and the process-wide module cache with the
// "vst3-modules" thread and the orderly release at shutdown.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/library.h"
#include "velmora/hosts/vst3.h"
#include "vst3/abi.h"

namespace velmora::hosts::vst3 {

namespace abi = velmora::vst3::abi;

// One loaded module, shared by the cache and every instance made from it.
// Dropping the last reference releases the factory only: the library stays
// loaded and its exit entry point runs only at shutdown.
struct Vst3Module {
    abi::ModuleExitProc exit_dll = nullptr; // only when ModuleEntry existed and succeeded
    modules::Library library = nullptr;
    abi::IPluginFactory* factory = nullptr; // one reference owned
    std::atomic<bool> pinned{false};
    bool on_module_thread = false;

    Vst3Module() = default;
    Vst3Module(const Vst3Module&) = delete;
    Vst3Module& operator=(const Vst3Module&) = delete;
    ~Vst3Module();
    // Releases the factory, then runs the exit entry point; at most once.
    void release_and_exit();
};

struct Vst3ClassInfo {
    std::string category, name, vendor, version, sdk_version, sub_categories;
    ClassId cid{};
};

std::optional<std::filesystem::path> find_binary(const std::filesystem::path& bundle);
Result<std::shared_ptr<Vst3Module>, Vst3HostError> load_module(const std::filesystem::path& bundle,
                                                                bool on_module_thread);
std::vector<Vst3ClassInfo> factory_classes(const Vst3Module& module);

// The cache: one module per bundle path for the life of the process. A
// module file not tried before is tried in a scan process first.
Result<std::shared_ptr<Vst3Module>, Vst3HostError> cached_module(const std::filesystem::path& bundle);

// For tests: whether two bundle paths name the same cache entry.
bool same_bundle_path(const std::filesystem::path& a, const std::filesystem::path& b);

} // namespace velmora::hosts::vst3
