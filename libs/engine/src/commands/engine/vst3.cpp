// engine.vst3_plugins: the VST3 plug-ins installed on this machine, from the
// host's registry; the session is not touched.

#include "commands/modules.h"
#include <velmora/engine/resolve.h>
#include <velmora/engine/values.h>
#include <velmora/hosts/vst3.h>

namespace velmora::engine::cmd::engine_info::vst3 {

namespace {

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

CommandResult list_plugins(Engine&, const json::Value& params) {
    // Only the JSON boolean true rescans; anything else reads the kept list.
    const auto plugins =
        args::bool_or(params, "rescan", false) ? hosts::vst3::rescan_plugins() : hosts::vst3::list_plugins();
    json::Value list = json::Value::array();
    for (const auto& p : plugins) {
        auto value = values::to_value(reply_record(p));
        if (!value)
            return err(EngineError::internal("engine.vst3_plugins", value.error().message()));
        list.push_back(std::move(*value));
    }
    return list;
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
