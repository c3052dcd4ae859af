/*
 * Builds engine errors and turns them into the text a user reads. The factories fill a kind, an id
 * and a text, leaving empty whichever part that kind does not use, and the display method picks
 * its wording from the kind alone.
 */
#include <velmora/engine/error.h>
#include <velmora/model/input_file.h>

namespace velmora::engine {

using Kind = EngineError::Kind;

EngineError EngineError::unknown_command(std::string_view id) {
    return {Kind::UnknownCommand, std::string(id), {}};
}

EngineError EngineError::not_available(std::string_view id, std::string_view reason) {
    return {Kind::NotAvailable, std::string(id), std::string(reason)};
}

EngineError EngineError::bad_params(std::string_view id, std::string_view message) {
    return {Kind::BadParams, std::string(id), std::string(message)};
}

// Takes over the caller's string instead of copying it, so the argument should not be relied on
// afterwards.
EngineError EngineError::bad_params_msg(std::string_view id, std::string&& message) {
    return {Kind::BadParams, std::string(id), std::move(message)};
}

EngineError EngineError::message(std::string text) {
    return {Kind::Message, {}, std::move(text)};
}

EngineError EngineError::io(std::string text) {
    return {Kind::Io, {}, std::move(text)};
}

EngineError EngineError::unsupported(std::string text) {
    return {Kind::Unsupported, {}, std::move(text)};
}

EngineError EngineError::internal(std::string_view id, std::string_view message) {
    return {Kind::Internal, std::string(id), std::string(message)};
}

// Message and Io texts appear without a prefix and must make sense alone. Ids go through
// shown_name before they are quoted.
std::string EngineError::display() const {
    switch (kind) {
    case Kind::UnknownCommand:
        return fmt::format("unknown command `{}`", model::shown_name(id));
    case Kind::NotAvailable:
        return fmt::format("`{}` is not available: {}", model::shown_name(id), text);
    case Kind::BadParams:
        return fmt::format("bad parameters for `{}`: {}", model::shown_name(id), text);
    case Kind::Message:
    case Kind::Io:
        return text;
    case Kind::Unsupported:
        return fmt::format("unsupported: {}", text);
    case Kind::Internal:
        return fmt::format("internal error in `{}`: {}", model::shown_name(id), text);
    }
    // Reached only if the kind holds a value outside the cases above.
    return text;
}

} // namespace velmora::engine
