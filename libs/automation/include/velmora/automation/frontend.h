#pragma once

// What the console program's `mcp` and `app` subcommands run once their
// arguments are parsed. Failures are the text printed after "error: ".

#include <velmora/automation/control.h>
#include <velmora/automation/mcp.h>
#include <velmora/model/json_text.h>
#include <velmora/model/result.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::automation {

struct McpOptions {
    std::vector<std::filesystem::path> automation_read_root;
    std::vector<std::filesystem::path> automation_write_root;
    std::optional<ControlTarget> connect; // serve the desktop application instead of an engine
    bool demo = false;
};

struct AppOptions {
    std::string method;
    std::optional<json::Value> json; // none is the empty object
    bool compact = false;
    ControlTarget port;
};

// Methods `app` sends as they are; any other dotted name is a command id.
inline constexpr std::array<std::string_view, 17> kControlMethods = {
    "ui.set",          "ui.key",          "command",        "ui.move",        "ui.drag",
    "ui.text",         "ui.click",        "app.quit",       "ui.inspect",     "ui.menu.list",
    "engine.parity",   "ui.screenshot",   "engine.execute", "ui.menu.invoke", "engine.commands",
    "session.inspect", "document.inspect"};

// True when `variable` is set to text that is empty once white space is
// trimmed: an option that reads it must then behave as if it were unset, so
// its default applies.
bool ignore_blank_env(const char* variable);

// The method and params `app` sends for METHOD and its params.
std::pair<std::string, json::Value> app_request(std::string_view method, json::Value params);

// Why a front end stopped.
struct FrontendError {
    enum class Kind : std::uint8_t {
        Control, // "{detail}": the control call failed, in the control client's words
        Root,    // "{detail}": an automation root cannot be used, in the policy's words
        Serve,   // the MCP stream failed: the ServeError's text
    };

    Kind kind = Kind::Control;
    std::string detail;
    mcp::ServeError serve;

    // The text shown to the user.
    std::string message() const;

    friend bool operator==(const FrontendError&, const FrontendError&) = default;
};

// One call on the control port; the reply's result is printed compact or pretty.
Result<void, FrontendError> run_app(const AppOptions& options, std::ostream& out,
                                    ControlTimeouts timeouts = {});

// Serves MCP on `in` and `out` until `in` ends. With automation roots the
// policy is made process-wide and announced on `err` before serving. SIGPIPE
// is ignored from here on, so a client that goes away is a write error.
Result<void, FrontendError> run_mcp(const McpOptions& options, std::istream& in, std::ostream& out,
                                    std::ostream& err);

} // namespace velmora::automation
