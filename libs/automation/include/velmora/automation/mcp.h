#pragma once

// The MCP server: JSON-RPC 2.0 over a line stream, one compact message or
// batch per line, written once against the automation backend interface.

#include <velmora/automation/backend.h>
#include <velmora/model/json_text.h>
#include <velmora/model/result.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::automation::mcp {

// The first is the answer to a client whose version the server does not speak.
inline constexpr std::array<std::string_view, 3> kProtocolVersions = {"2025-06-18", "2025-03-26",
                                                                      "2024-11-05"};
inline constexpr std::string_view kServerName = "velmora";
inline constexpr std::string_view kServerVersion = "0.17.1";
inline constexpr std::size_t kMaxBatchCalls = 1000;

extern const std::string_view kInstructions;

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kResourceError = -32002;
// A request the server had no memory to answer ("Cannot allocate memory").
inline constexpr int kInternalError = -32603;

// The seventeen tool descriptors, in catalogue order.
json::Value tools();
json::Value tool(std::string_view name, std::string_view description, json::Value properties,
                 std::initializer_list<std::string_view> required);

// Why `arguments` do not fit a tool's input schema, in words that name the
// argument, or nothing when they fit. Read from the schema: the arguments'
// own type, the names `required` lists, and the `type` and `enum` of each
// property; an argument that is null counts as absent, and null arguments
// as no arguments (an empty object).
std::optional<std::string> argument_fault(const json::Value& input_schema, const json::Value& arguments);

// Tool results: one text item, the value as pretty JSON / the text unchanged.
json::Value text_result(const json::Value& value);
json::Value error_result(std::string_view text);

// Runs one catalogue command through the backend's "engine.execute".
BackendResult run_command(AutomationBackend& backend, std::string_view command, json::Value params);

// A tool call never fails: failures are tool results with isError true.
// Arguments that do not fit the tool's published schema reach no backend;
// null arguments are no arguments, checked and passed on as an empty object.
json::Value call_tool(AutomationBackend& backend, std::string_view name, const json::Value& arguments);

// The reply to one message; none for a notification.
std::optional<json::Value> handle_message(AutomationBackend& backend, const json::Value& message);
// The replies of a non-empty batch's elements, in element order, notifications left out.
std::vector<json::Value> handle_batch(AutomationBackend& backend, const json::Value& elements);

// Everything the server does with one input line (without its line end): the
// reply line to write, without its line feed, or none when nothing is written.
std::optional<std::string> handle_line(AutomationBackend& backend, std::string_view line);

// Reading the requests or writing the replies failed.
struct ServeError {
    enum class Kind : std::uint8_t { Read, Write };

    Kind kind = Kind::Read;
    int system_error = 0; // errno of the failing stream call; 0 when the stream gave none

    // "{system text} (os error {n})", or without one "cannot read standard
    // input" / "cannot write to standard output".
    std::string message() const;

    friend bool operator==(const ServeError&, const ServeError&) = default;
};

// Serves until the input ends (success) or reading or writing fails. Every reply is flushed at once. A line
// longer than the largest plug-in state in base64 and 1 MiB is answered with a parse error and dropped as it
// is read, never held whole. A batch's line is checked whole before any element runs, then read element by
// element, each reply written as it is made: the batch's values and its replies are never held whole. A line
// longer than 8 MiB goes on, as it is read, to a temporary file without a name, and is checked and answered
// from there in pieces, as the same bytes held whole would be.
Result<void, ServeError> serve(AutomationBackend& backend, std::istream& in, std::ostream& out);

} // namespace velmora::automation::mcp
