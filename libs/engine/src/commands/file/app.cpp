// file.get_info, the session's summary, and app.quit.

#include "commands/modules.h"

#include <velmora/engine/inspect.h>

namespace velmora::engine::cmd::file::app {

namespace {

// Answers two commands that take nothing from their parameters: one returns the session inspection
// at summary detail, the other only replies with `quit` set to true and does not end the process
// itself.
CommandResult get_info(Engine& engine, const json::Value&) {
    return inspect::inspect_session(engine, inspect::Detail::Summary);
}

CommandResult quit(Engine&, const json::Value&) {
    return json::Value{{"quit", true}};
}

} // namespace

// Both entries declare an empty parameter object, matching handlers that ignore their second
// argument.
std::vector<CommandSpec> commands() {
    return {
        CommandSpec{.id = "file.get_info",
                    .label = "Get Info...",
                    .menu = {"File"},
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = get_info,
                    .keeps = Keeps::nothing},
        CommandSpec{.shortcut = "Cmd+Q",
                    .id = "app.quit",
                    .label = "Quit",
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = quit,
                    .keeps = Keeps::journal},
    };
}

} // namespace velmora::engine::cmd::file::app
