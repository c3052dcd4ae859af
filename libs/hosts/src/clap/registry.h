/*
 * Declares the steps from a loaded CLAP module to plug-in rows and parameter descriptions, with
 * the plain records that carry data between them.
 */
#pragma once

// Scanning for CLAP plug-ins and describing them as processor rows.

#include <memory>
#include <string>
#include <vector>

#include "clap/host.h"
#include "plugin_registry.h"
#include "velmora/dsp/plugin.h"

namespace velmora::hosts::clap {

// Owned copies of a plug-in's texts. From `read_descriptors`, `id` is never empty, though the
// other fields may be.
struct ClapDescriptor {
    std::string id, name, vendor, version, description;
    std::vector<std::string> features;
};

struct ClapParamRecord {
    std::string name;
    std::string module;
    // From `hosted_params`, all three are finite and `min` <= `default_value` <= `max`.
    double min = 0, max = 0, default_value = 0; // the default already clamped
    clap_id id = 0;
    // The plug-in's CLAP_PARAM_ bits, unchanged.
    std::uint32_t flags = 0;
};

using Probed = ProbedPlugin<ClapInstance>;

std::vector<ClapDescriptor> read_descriptors(const ClapModule& module);
ClapPluginInfo describe_plugin(const ClapDescriptor& descriptor, const std::filesystem::path& bundle);
Result<std::vector<ClapPluginInfo>, ClapHostError> describe_module(const std::filesystem::path& bundle);
std::vector<ClapParamRecord> hosted_params(const ClapInstance& instance);
dsp::ParamInfo param_info(const ClapParamRecord& record, const ClapInstance& instance);
Result<Probed, ClapHostError> load_and_probe(std::string_view id);

} // namespace velmora::hosts::clap
