// engine.clap_plugins: the CLAP plug-ins installed on this machine, from the
// host's registry; the session is not touched.

#include "commands/modules.h"
#include <velmora/engine/resolve.h>
#include <velmora/engine/values.h>
#include <velmora/hosts/clap.h>

namespace velmora::engine::cmd::engine_info::clap {

namespace {

ClapPluginInfo reply_record(const hosts::clap::ClapPluginInfo& p) {
    return ClapPluginInfo{.id = p.id,
                          .plugin_id = p.plugin_id,
                          .name = p.name,
                          .vendor = p.vendor,
                          .version = p.version,
                          .description = p.description,
                          .features = p.features,
                          .category = p.category,
                          .is_instrument = p.is_instrument,
                          .path = p.path.native()};
}

CommandResult list_plugins(Engine&, const json::Value& params) {
    // Only the JSON boolean true rescans; anything else reads the kept list.
    const auto plugins =
        args::bool_or(params, "rescan", false) ? hosts::clap::rescan_plugins() : hosts::clap::list_plugins();
    json::Value list = json::Value::array();
    for (const auto& p : plugins) {
        auto value = values::to_value(reply_record(p));
        if (!value)
            return err(EngineError::internal("engine.clap_plugins", value.error().message()));
        list.push_back(std::move(*value));
    }
    return list;
}

} // namespace

std::vector<CommandSpec> commands() {
    return {
        CommandSpec{.id = "engine.clap_plugins",
                    .label = "List CLAP Plugins",
                    .params =
                        "{rescan?: bool} → [{id: \"clap:…\", plugin_id, name, vendor, version, description, "
                        "features, category, is_instrument, path}]",
                    .enabled = enabled::always,
                    .handler = list_plugins,
                    .keeps = Keeps::nothing},
    };
}

} // namespace velmora::engine::cmd::engine_info::clap
