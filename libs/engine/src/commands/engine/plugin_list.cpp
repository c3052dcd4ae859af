/*
 * Builds a command table with one entry for the CLAP listing and one for the VST3 listing. Each
 * entry ties an id, a label and a parameter description to the `list_plugins` handler of that
 * format's namespace, so the listing work happens in the handlers and not here.
 */
#include "commands/modules.h"

namespace velmora::engine::cmd::plugin_list {

std::vector<CommandSpec> commands() {
    return {
        CommandSpec{.id = "engine.clap_plugins",
                    .label = "List CLAP Plugins",
                    .params =
                        "{rescan?: bool} → [{id: \"clap:…\", plugin_id, name, vendor, version, description, "
                        "features, category, is_instrument, path}]",
                    .enabled = enabled::always,
                    .handler = clap::list_plugins},
        CommandSpec{.id = "engine.vst3_plugins",
                    .label = "List VST3 Plugins",
                    .params =
                        "{rescan?: bool} → [{id: \"vst3:<class id hex>\", class_id, name, vendor, version, "
                        "sdk_version, sub_categories, category, is_instrument, path}]",
                    .enabled = enabled::always,
                    .handler = vst3::list_plugins}};
}

} // namespace velmora::engine::cmd::plugin_list
