#pragma once

// What the MCP server is written against: something that runs an automation
// method (a dotted name and a JSON value of parameters) and names itself.

#include <velmora/model/json_text.h>
#include <velmora/model/result.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::automation {

// Why a backend did not run a method.
struct BackendError {
    enum class Kind : std::uint8_t {
        CommandRequired, // "`command` required"
        DesktopOnly,     // "`{detail}` needs the desktop app: start `velmora --control 0` and use
                         //  `velmora-cli mcp --connect PORT`", with the method
        UnknownMethod,   // "unknown method `{detail}`"
        Engine,          // "{detail}": the engine's error text
        Control,         // "{detail}": the control connection's error text
    };

    Kind kind = Kind::Engine;
    std::string detail;

    static BackendError command_required() { return {Kind::CommandRequired, {}}; }
    static BackendError desktop_only(std::string_view method) {
        return {Kind::DesktopOnly, std::string(method)};
    }
    static BackendError unknown_method(std::string_view method) {
        return {Kind::UnknownMethod, std::string(method)};
    }
    static BackendError engine(std::string text) { return {Kind::Engine, std::move(text)}; }
    static BackendError control(std::string text) { return {Kind::Control, std::move(text)}; }

    // The text shown to the user.
    std::string message() const;

    friend bool operator==(const BackendError&, const BackendError&) = default;
};

using BackendResult = Result<json::Value, BackendError>;

class AutomationBackend {
public:
    virtual ~AutomationBackend() = default;
    virtual BackendResult call(std::string_view method, json::Value params) = 0;
    // One line; the MCP server ends its initialize instructions with it.
    virtual std::string description() = 0;
};

} // namespace velmora::automation
