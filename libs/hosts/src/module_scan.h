#pragma once

// Trying a plug-in module in a scan process before this process loads it.
//
// Loading a module runs its code: its initialisers, its entry point, its
// factory. A module that dies doing so would take the program with it, so a
// module file this process has not seen yet, or one that changed since, is
// first loaded and asked for its factory in a scan process. Only a module
// that survives that is loaded here; a failure is remembered with its reason
// until the file changes, and the module is not loaded again meanwhile.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::hosts {

enum class ModuleFormat { Clap, Vst3 };

// Why the module of `bundle` must not be loaded in this process, or none when
// it may. `binary` is the library file the format's loader would open; none
// (no library found) or a file that cannot be examined passes, for the loader
// to report. A file is known by its device, inode, size and modification
// time. When no scan process can be started the module passes too (it is
// loaded here, as without scan processes), after one warning per process.
std::optional<std::string> vet_module(ModuleFormat format, const std::filesystem::path& bundle,
                                      const std::optional<std::filesystem::path>& binary);

// A bundle and the library file its format's loader would open.
using BundleFile = std::pair<std::filesystem::path, std::optional<std::filesystem::path>>;

// Tries the module files of many bundles, many scan processes at a time and
// all within `timeout` however many hang, so that vet_module finds them
// tried: a scan calls it first. Gives, for each bundle, why it was not tried
// (its turn did not come within the limit), or none. Such a module has not
// failed and is not remembered: vet_module and the next call try it.
std::vector<std::optional<std::string>>
vet_modules(ModuleFormat format, const std::vector<BundleFile>& modules, std::chrono::seconds timeout);

// The longest a scan, or a listing's round of scans, may take: 30 seconds.
std::chrono::seconds scan_timeout();
// The longest a lookup of plug-in ids may take, its listing included: four
// scan timeouts (2 minutes).
std::chrono::seconds lookup_limit();

// For tests: sets the scan timeout (and with it the lookup limit), and how
// many scan processes this process has started.
void set_scan_timeout(std::chrono::seconds timeout);
std::size_t scan_processes_started();

} // namespace velmora::hosts
