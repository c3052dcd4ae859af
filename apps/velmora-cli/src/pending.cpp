// Subcommands whose engine side has not landed yet answer with a clear refusal.

#include "commands.h"

#include <fmt/format.h>

namespace velmora::cli {

namespace {
Outcome unsupported(std::string_view what) {
    return err(CliError{fmt::format("unsupported: {}", what)});
}
} // namespace

Outcome app(const AppArgs&, std::ostream&) {
    return unsupported("app is not built yet");
}
Outcome mcp(const McpArgs&, std::ostream&) {
    return unsupported("mcp is not built yet");
}
Outcome parity(const ParityArgs&, std::ostream&) {
    return unsupported("parity is not built yet");
}

} // namespace velmora::cli
