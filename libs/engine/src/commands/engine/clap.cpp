// engine.clap_plugins: the CLAP plug-ins installed on this machine, from the
// host's registry; the session is not touched.

#include "commands/engine/plugin_listing.h"
#include "commands/modules.h"
#include <velmora/hosts/clap.h>

namespace velmora::engine::cmd::engine_info::clap {

namespace {

// Copies the host's record into the engine's reply type, which `list_installed` turns into JSON.
// The path goes out in the platform's native form; the other fields are copied under the same
// names.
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

// The three functions passed must agree on one listed type: both listers return a vector of it and
// `reply_record` takes one element. One record that cannot be converted makes the whole command
// fail, so a reply is never a partial list.
CommandResult list_plugins(Engine&, const json::Value& params) {
    return list_installed("engine.clap_plugins", params, hosts::clap::list_plugins,
                          hosts::clap::rescan_plugins, reply_record);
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
