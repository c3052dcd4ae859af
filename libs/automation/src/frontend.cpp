/*
 * Runs the two front ends of the command line: run_app sends one request to a running app and
 * prints the reply, while run_mcp serves MCP over the given streams until input ends or a read or
 * write fails. Both hand failures back as a FrontendError and leave showing them to the caller.
 * run_mcp picks between an AppBackend, which talks to an app's port, and an EngineBackend, which
 * takes over an engine built here.
 */
#include <velmora/automation/frontend.h>

#include <velmora/automation/engine_backend.h>
#include <velmora/automation/mcp.h>
#include <velmora/engine/demo.h>
#include <velmora/engine/engine.h>
#include <velmora/engine/file_access.h>
#include <velmora/platform/processes/dispositions.h>

#include "text.h"

#include <algorithm>
#include <cstdlib>
#include <ostream>

namespace velmora::automation {

// True only for a variable that is set and holds nothing but blanks; an unset one gives false.
bool ignore_blank_env(const char* variable) {
    const char* value = std::getenv(variable);
    // Text that is not UTF-8 is left for the parser to refuse.
    if (value == nullptr || text::invalid_utf8_at(value) != std::string_view::npos)
        return false;
    return text::trim(value).empty();
}

std::pair<std::string, json::Value> app_request(std::string_view method, json::Value params) {
    bool control = std::find(kControlMethods.begin(), kControlMethods.end(), method) != kControlMethods.end();
    // A dotted name not in kControlMethods is taken as a command id: `session.save`, if not listed
    // there, goes out as `engine.execute` with "session.save" under `command`. A name without a
    // dot is sent unchanged.
    if (control || method.find('.') == std::string_view::npos)
        return {std::string(method), std::move(params)};
    json::Value call = json::Value::object();
    call["command"] = std::string(method);
    call["params"] = std::move(params);
    return {"engine.execute", std::move(call)};
}

std::string FrontendError::message() const {
    return kind == Kind::Serve ? serve.message() : detail;
}

Result<void, FrontendError> run_app(const AppOptions& options, std::ostream& out, ControlTimeouts timeouts) {
    auto [method, params] = app_request(options.method, options.json.value_or(json::Value::object()));
    ControlClient client(options.port, timeouts);
    auto reply = client.call(method, params);
    if (!reply)
        return err(FrontendError{FrontendError::Kind::Control, reply.error().display(), {}});
    out << (options.compact ? json::dump_compact(*reply) : json::dump_pretty(*reply)) << '\n';
    out.flush();
    return {};
}

Result<void, FrontendError> run_mcp(const McpOptions& options, std::istream& in, std::ostream& out,
                                    std::ostream& err) {
    platform::ignore_broken_pipes();
    auto policy =
        engine::FileAccessPolicy::create(options.automation_read_root, options.automation_write_root);
    // The stream parameter `err` hides the function of that name, hence the qualified velmora::err
    // here and below.
    if (!policy)
        return velmora::err(FrontendError{FrontendError::Kind::Root, policy.error().display(), {}});
    Result<void, mcp::ServeError> served;
    if (options.connect) {
        AppBackend backend{ControlClient(*options.connect)};
        served = mcp::serve(backend, in, out);
    } else {
        engine::Engine engine(options.demo ? model::Session(engine::demo::shared_session())
                                           : model::Session::named("Untitled", 48000));
        // Creation succeeded above; this asks whether it gave a policy at all. The policy is set
        // for the process before serving starts, and the notice goes to `err` because `out`
        // carries the protocol replies.
        if (*policy) {
            engine::file_access::set_process_policy(*policy);
            err << "velmora-cli: files confined: " << (*policy)->display() << '\n';
            err.flush();
        }
        EngineBackend backend(std::move(engine), *policy);
        served = mcp::serve(backend, in, out);
    }
    if (!served)
        return velmora::err(FrontendError{FrontendError::Kind::Serve, {}, served.error()});
    return {};
}

} // namespace velmora::automation
