#pragma once

// Hosting of CLAP plug-ins: finding the installed ones, describing them as
// processor rows and opening instances behind the one processor interface.
//
// On this platform a CLAP plug-in is one shared object whose name ends in
// ".clap"; they are searched in $HOME/.clap, /usr/lib/clap and then every
// entry of CLAP_PATH (separated by ":"). Modules, once loaded, stay loaded
// and initialised until the process ends.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/dsp/plugin.h"
#include "velmora/hosts/host_error.h"
#include "velmora/model/result.h"

namespace velmora::hosts::clap {

inline constexpr std::string_view kHostTarget = "velmora_clap_host";
inline constexpr std::string_view kPluginTarget = "velmora_clap_host::plugin";
inline constexpr std::string_view kRegistryTarget = "velmora_clap_host::registry";
inline constexpr std::string_view kLogTarget = "velmora_clap_host::ffi::host";

struct ClapFormat {
    static constexpr std::string_view kName = "CLAP";
};
// The error of every CLAP operation; the subject of a create error is the
// plug-in's own id.
using ClapHostError = HostError<ClapFormat>;

// One scanned plug-in.
struct ClapPluginInfo {
    std::string id; // "clap:" and plugin_id
    std::string plugin_id;
    std::string name;
    std::string vendor;
    std::string version;
    std::string description;
    std::vector<std::string> features; // at most 64
    dsp::PluginCategory category = dsp::PluginCategory::Other;
    bool is_instrument = false;
    std::filesystem::path path; // the bundle the module was loaded from
};

// Search roots, in order: $HOME/.clap and /usr/lib/clap when HOME is set
// (the second always), then CLAP_PATH split at ":" with empty entries kept.
std::vector<std::filesystem::path> scan_roots();
// Paths named *.clap (any letter case) under the roots, sorted, at most 4096.
std::vector<std::filesystem::path> find_bundles(const std::vector<std::filesystem::path>& roots);
// Loads each bundle and lists its plug-ins; failures are logged and skipped.
std::vector<ClapPluginInfo> scan(const std::vector<std::filesystem::path>& bundles);
dsp::PluginCategory feature_category(const std::vector<std::string>& features);

// The registry, process-wide: the scan is made on first use and kept.
std::vector<ClapPluginInfo> list_plugins();
std::vector<ClapPluginInfo> rescan_plugins();

// The plug-in's own id of "clap:<id>"; none for any other text.
std::optional<std::string> strip_id(std::string_view id);

// Looks up the plug-ins of the CLAP ids among `ids` in one pass, trying the
// modules not tried yet until every one is found, every module has been
// tried, or the lookup's limit (2 minutes) passes. Gives the error of the
// first id not found while modules were left untried; none when each was
// found or is held by no module.
std::optional<ClapHostError> settle_plugins(const std::vector<std::string>& ids);

// The processor row of a CLAP id, probing the plug-in once per process; none
// for ids that are not CLAP ids, unknown, or whose probe failed.
const dsp::PluginInfo* resolve_plugin(std::string_view id);
// As resolve_plugin; where the id was not found because the lookup's time
// ran out with modules not yet scanned, `cut_short` gets the error's text.
const dsp::PluginInfo* resolve_plugin(std::string_view id, std::string& cut_short);

// A created instance, prepared at 48000 Hz, 1024 frames and 2 channels.
Result<std::unique_ptr<dsp::Plugin>, ClapHostError> open_instance(std::string_view id);
// As open_instance; a failure is logged at Warn and gives null. Ids that are
// not CLAP ids give null silently.
std::unique_ptr<dsp::Plugin> open_plugin(std::string_view id);

} // namespace velmora::hosts::clap
