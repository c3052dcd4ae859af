/*
 * Answers automation method calls from an engine held in the same process, with no desktop app.
 * EngineBackend::call enters the file policy and passes the method name to dispatch, which
 * compares it with fixed names and turns to the engine, the session inspector or the parity
 * report. Failures come back as a BackendError, whose message() gives the text to show. Session
 * state lives in the engine, so a call sees what earlier calls changed.
 */
#include <velmora/automation/engine_backend.h>

#include <velmora/engine/inspect.h>
#include <velmora/engine/parity.h>
#include <velmora/model/input_file.h>

#include <fmt/format.h>

namespace velmora::automation {

std::string BackendError::message() const {
    switch (kind) {
    case Kind::CommandRequired:
        return "`command` required";
    case Kind::DesktopOnly:
        return fmt::format("`{}` needs the desktop app: start `velmora --control 0` and use `velmora-cli mcp "
                           "--connect PORT`",
                           model::shown_name(detail));
    case Kind::UnknownMethod:
        return fmt::format("unknown method `{}`", model::shown_name(detail));
    case Kind::Engine:
    case Kind::Control:
        return detail;
    }
    return detail;
}

namespace {

BackendResult execute_command(engine::Engine& engine, const json::Value& params) {
    if (!params.is_object())
        return err(BackendError::command_required());
    // `id` stands in only for a missing `command`, never for one of another type.
    auto command = params.find("command");
    if (command == params.end())
        command = params.find("id");
    if (command == params.end() || !command->is_string())
        return err(BackendError::command_required());
    auto own = params.find("params");
    // Missing `params` become an empty object; a `params` that is there, even null, goes to the
    // engine as given.
    json::Value command_params = own == params.end() ? json::Value::object() : *own;
    auto result = engine.execute(command->get_ref<const std::string&>(), command_params);
    // Nothing plays here, so a transport command must leave no request behind.
    engine.transport_requests.clear();
    // Tested only after the clearing, so a failed command leaves no transport request either.
    if (!result)
        return err(BackendError::engine(result.error().display()));
    return std::move(*result);
}

} // namespace

BackendResult dispatch(engine::Engine& engine, std::string_view method, json::Value params) {
    if (method == "engine.commands") {
        auto result = engine.execute("engine.commands", params);
        if (!result)
            return err(BackendError::engine(result.error().display()));
        return std::move(*result);
    }
    if (method == "document.inspect" || method == "session.inspect") {
        bool full = false;
        if (params.is_object()) {
            auto detail = params.find("detail");
            // Summary is the fallback: a missing or null `detail`, or a string other than "full",
            // gets it without an error.
            full = detail != params.end() && detail->is_string() &&
                   detail->get_ref<const std::string&>() == "full";
        }
        return engine::inspect::inspect_session(engine, full ? engine::inspect::Detail::Full
                                                             : engine::inspect::Detail::Summary);
    }
    if (method == "engine.execute" || method == "command")
        return execute_command(engine, params);
    if (method == "engine.parity")
        return engine::catalog::parity_report({});
    // The prefix alone decides: `ui.click` and a misspelt `ui.clik` both get the desktop-only
    // error.
    if (method.substr(0, 3) == "ui.")
        return err(BackendError::desktop_only(method));
    return err(BackendError::unknown_method(method));
}

BackendResult EngineBackend::call(std::string_view method, json::Value params) {
    // The lambda refers to this call's own arguments and moves `params` out, so it must run before
    // call returns and no more than once.
    return with_file_policy(policy_, [&] { return dispatch(engine_, method, std::move(params)); });
}

std::string EngineBackend::description() {
    return fmt::format("headless engine, session `{}`", engine_.session->name);
}

} // namespace velmora::automation
