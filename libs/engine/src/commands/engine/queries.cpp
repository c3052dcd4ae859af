// The engine's own reports: the command listing, the undo history, the built-in
// plug-ins and the catalogue's parity report; nothing is changed.

#include "commands/modules.h"

#include <velmora/dsp/catalogue.h>
#include <velmora/engine/command_info.h>
#include <velmora/engine/inspect.h>
#include <velmora/engine/parity.h>
#include <velmora/engine/resolve.h>
#include <velmora/model/text.h>

#include <cctype>
#include <string>

namespace velmora::engine::cmd::engine_info::queries {

namespace {

// Lists the command catalogue, narrowed by an optional text that may occur anywhere in a command's
// id or label.
CommandResult engine_commands(Engine& engine, const json::Value& params) {
    std::optional<std::string> filter;
    // The filter is put in lower case once, and labels are lowered for each comparison. Ids are
    // compared as they stand, so matching them relies on their being written in lower case.
    if (auto text = args::str(params, "filter"))
        filter = model::text::ascii_lower(*text);
    json::Value out = json::Value::array();
    for (const auto& spec : catalog::all()) {
        // A command is dropped only when both its id and its label miss. "Undo" becomes "undo" and
        // finds `engine.history` by its label "Undo History". Without a filter, or with an empty
        // one, each command is listed.
        if (filter && spec.id.find(*filter) == std::string_view::npos &&
            model::text::ascii_lower(spec.label).find(*filter) == std::string::npos)
            continue;
        out.push_back(CommandInfo::from_spec(spec, engine).to_value());
    }
    return out;
}

// Replies the labels in the order the undo stack iterates; the redo side is reduced to whether it
// holds anything.
CommandResult engine_history(Engine& engine, const json::Value&) {
    json::Value undo = json::Value::array();
    for (const auto& e : engine.undo_stack)
        undo.push_back(e.label);
    return json::Value{{"undo", std::move(undo)}, {"can_redo", !engine.redo_stack.empty()}};
}

// Describes the built-in catalogue alone, so neither the engine nor the parameters matter;
// installed CLAP and VST3 plug-ins have listing commands of their own.
CommandResult engine_plugins(Engine&, const json::Value&) {
    return velmora::engine::query::plugin_list(dsp::builtin_catalogue());
}

CommandResult engine_parity(Engine&, const json::Value&) {
    return catalog::parity_report({});
}

} // namespace

std::vector<CommandSpec> commands() {
    return {
        CommandSpec{.id = "engine.commands",
                    .label = "List Commands",
                    .params = "{filter?}",
                    .enabled = enabled::always,
                    .handler = engine_commands,
                    .keeps = Keeps::nothing},
        CommandSpec{.id = "engine.history",
                    .label = "Undo History",
                    .menu = {"Window"},
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = engine_history,
                    .keeps = Keeps::nothing},
        CommandSpec{.id = "engine.plugins",
                    .label = "List Plugins",
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = engine_plugins,
                    .keeps = Keeps::nothing},
        CommandSpec{.id = "engine.parity",
                    .label = "Parity Report",
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = engine_parity,
                    .keeps = Keeps::nothing},
    };
}

} // namespace velmora::engine::cmd::engine_info::queries
