#pragma once

// Hosting of VST3 plug-ins: finding the installed ones, describing them as
// processor rows and opening instances behind the one processor interface.
//
// On this platform a VST3 module is a bundle folder NAME.vst3 holding its
// library at Contents/x86_64-linux/NAME.so, or a single library file whose
// name ends in ".vst3". Bundles are searched in $HOME/.vst3, /usr/lib/vst3,
// /usr/local/lib/vst3 and then every VST3_PATH entry (separated by ":").
// A module is loaded once per bundle path and kept loaded; at the end of the
// program `shutdown` releases the modules nobody uses any more.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/dsp/plugin.h"
#include "velmora/hosts/host_error.h"
#include "velmora/model/result.h"

namespace velmora::hosts::vst3 {

inline constexpr std::string_view kHostTarget = "velmora_vst3_host";
inline constexpr std::string_view kPluginTarget = "velmora_vst3_host::plugin";
inline constexpr std::string_view kRegistryTarget = "velmora_vst3_host::registry";
inline constexpr std::string_view kModuleTarget = "velmora_vst3_host::ffi::module";
inline constexpr std::string_view kInstanceTarget = "velmora_vst3_host::ffi::instance";
inline constexpr std::string_view kEditorTarget = "velmora_vst3_host::ffi::editor";

using ClassId = std::array<std::uint8_t, 16>;

struct Vst3Format {
    static constexpr std::string_view kName = "VST3";
};
// The error of every VST3 operation.
using Vst3HostError = HostError<Vst3Format>;

// One scanned plug-in class.
struct Vst3PluginInfo {
    std::string id;       // "vst3:" and class_id
    std::string class_id; // 32 upper-case hexadecimal digits, the bytes in stored order
    std::string name;
    std::string vendor;
    std::string version;
    std::string sdk_version;
    std::vector<std::string> sub_categories;
    dsp::PluginCategory category = dsp::PluginCategory::Other;
    bool is_instrument = false;
    std::filesystem::path path; // the bundle the class was found in
};

// "vst3:" and 32 hexadecimal digits (either case); the class id bytes.
std::optional<ClassId> parse_id(std::string_view id);
// The canonical id of any accepted spelling: upper-case digits.
std::optional<std::string> canonical_id(std::string_view id);
std::string class_id_text(const ClassId& cid);

std::vector<std::filesystem::path> search_roots();
std::vector<std::filesystem::path> find_bundles(const std::vector<std::filesystem::path>& roots);
std::vector<Vst3PluginInfo> scan(const std::vector<std::filesystem::path>& bundles);
dsp::PluginCategory sub_category_code(const std::vector<std::string>& pieces);

// The registry, process-wide: the scan is made on first use and kept.
std::vector<Vst3PluginInfo> list_plugins();
std::vector<Vst3PluginInfo> rescan_plugins();

// Looks up the plug-ins of the VST3 ids among `ids` in one pass, as
// clap::settle_plugins does.
std::optional<Vst3HostError> settle_plugins(const std::vector<std::string>& ids);

// The processor row of a VST3 id, probing the plug-in once per process; none
// for text that is not a VST3 id, unknown ids and failed probes.
const dsp::PluginInfo* resolve_plugin(std::string_view id);
// As resolve_plugin; where the id was not found because the lookup's time
// ran out with modules not yet scanned, `cut_short` gets the error's text.
const dsp::PluginInfo* resolve_plugin(std::string_view id, std::string& cut_short);

// A created instance, prepared at 48000 Hz, 1024 frames and 2 channels.
Result<std::unique_ptr<dsp::Plugin>, Vst3HostError> open_instance(std::string_view id);
// As open_instance; a failure is logged at Warn and gives null. Text that is
// not a VST3 id gives null silently.
std::unique_ptr<dsp::Plugin> open_plugin(std::string_view id);

// The two parts of a saved instance state: "VMV3", then the component's and
// the controller's state, each after its unsigned 32-bit little-endian length
// (at most 64 MiB each). Bytes without the magic are the component's whole
// state. None for an empty input, one above 128 MiB, or a blob whose lengths
// do not add up to its size.
struct Vst3StateParts {
    std::span<const std::uint8_t> component;
    std::span<const std::uint8_t> controller;
};
std::optional<Vst3StateParts> split_state_blob(std::span<const std::uint8_t> bytes);

// Releases the cached modules that nobody uses any more (their exit entry
// point runs on the thread that loaded them); only the first call acts.
void shutdown();

} // namespace velmora::hosts::vst3
