#pragma once

// The closed set of command errors, each kind with one fixed text.

#include <velmora/model/json_text.h>
#include <velmora/model/result.h>

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace velmora::engine {

struct EngineError {
    enum class Kind : std::uint8_t {
        UnknownCommand, // "unknown command `{id}`"
        NotAvailable,   // "`{id}` is not available: {text}"
        BadParams,      // "bad parameters for `{id}`: {text}"
        Message,        // "{text}"
        Io,             // "{text}": a path first, then ": " and the system's reason
        Unsupported,    // "unsupported: {text}"
        Internal,       // "internal error in `{id}`: {text}"
    };

    Kind kind = Kind::Message;
    std::string id;   // the command id the caller passed; empty for Message, Io and Unsupported
    std::string text; // reason, message or whole text, as the kind says

    static EngineError unknown_command(std::string_view id);
    static EngineError not_available(std::string_view id, std::string_view reason);
    static EngineError bad_params(std::string_view id, std::string_view message);
    static EngineError bad_params_msg(std::string_view id, std::string&& message);
    // The message is the other error's display text.
    template <class E> static EngineError bad_params_from(std::string_view id, const E& error) {
        return bad_params_msg(id, fmt::format("{}", error));
    }
    static EngineError message(std::string text);
    static EngineError io(std::string text);
    static EngineError unsupported(std::string text);
    static EngineError internal(std::string_view id, std::string_view message);

    std::string display() const;

    friend bool operator==(const EngineError&, const EngineError&) = default;
};

// What a command gives back: the handler's JSON value, or the error.
using CommandResult = Result<json::Value, EngineError>;

} // namespace velmora::engine

template <> struct fmt::formatter<velmora::engine::EngineError> : fmt::formatter<std::string_view> {
    template <class FormatContext>
    auto format(const velmora::engine::EngineError& e, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(e.display(), ctx);
    }
};
