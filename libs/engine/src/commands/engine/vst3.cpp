// engine.vst3_plugins: the VST3 plug-ins installed on this machine, from the
// host's registry; the session is not touched.

#include "commands/engine/plugin_listing.h"
#include "commands/modules.h"
#include <velmora/hosts/vst3.h>

namespace velmora::engine::cmd::engine_info::vst3 {

namespace {

// Maps the host's record to the engine's reply type field by field. The VST3 record carries a
// class id, an SDK version and sub-categories where the CLAP one has a plug-in id, a description
// and features.
Vst3PluginInfo reply_record(const hosts::vst3::Vst3PluginInfo& p) {
    return Vst3PluginInfo{.id = p.id,
                          .class_id = p.class_id,
                          .name = p.name,
                          .vendor = p.vendor,
                          .version = p.version,
                          .sdk_version = p.sdk_version,
                          .sub_categories = p.sub_categories,
                          .category = p.category,
                          .is_instrument = p.is_instrument,
                          .path = p.path.native()};
}

// `list_installed` picks the rescanning function only when `rescan` is the boolean true, and
// otherwise the plain one. The id passed here labels the error if a record cannot be converted, so
// it has to match the id in the command table below.
CommandResult list_plugins(Engine&, const json::Value& params) {
    return list_installed("engine.vst3_plugins", params, hosts::vst3::list_plugins,
                          hosts::vst3::rescan_plugins, reply_record);
}

} // namespace

std::vector<CommandSpec> commands() {
    return {
        CommandSpec{.id = "engine.vst3_plugins",
                    .label = "List VST3 Plugins",
                    .params =
                        "{rescan?: bool} → [{id: \"vst3:<class id hex>\", class_id, name, vendor, version, "
                        "sdk_version, sub_categories, category, is_instrument, path}]",
                    .enabled = enabled::always,
                    .handler = list_plugins,
                    .keeps = Keeps::nothing},
    };
}

} // namespace velmora::engine::cmd::engine_info::vst3
