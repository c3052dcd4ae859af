#pragma once

// The console program's argument records, its one failure type and the
// entry points of the front end.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include <velmora/automation/control.h>

namespace velmora::cli {

namespace fs = std::filesystem;
using Json = nlohmann::json;

enum class BitDepthArg : std::uint8_t { Bits16, Bits24, Float32 };

// --start / --end: seconds, or a time string read later against the session.
struct TimeArg {
    enum class Kind : std::uint8_t { Seconds, Text };
    Kind kind = Kind::Seconds;
    double seconds = 0.0;
    std::string text;
};

struct CommandArg {
    std::string id;
    Json params = Json::object();
};

using automation::ControlTarget;

struct InfoArgs {
    fs::path file;
    bool compact = false;
};

struct ConvertArgs {
    fs::path input;
    fs::path output;
    BitDepthArg bit_depth = BitDepthArg::Bits24;
    std::optional<std::uint32_t> rate;
    bool normalize = false;
    bool dither = false;
    bool no_dither = false;
    bool in_place = false;
};

struct EngineArgs {
    std::optional<fs::path> input;
    bool demo = false;
    std::optional<fs::path> bounce;
    std::optional<TimeArg> start;
    std::optional<TimeArg> end;
    std::optional<fs::path> save;
    bool inspect = false;
    bool compact = false;
    bool in_place = false;
};

struct RunArgs {
    std::vector<CommandArg> cmd;
    EngineArgs engine;
};

struct ScriptArgs {
    fs::path file;
    bool keep_going = false;
    EngineArgs engine;
};

struct CommandsArgs {
    std::optional<std::string> filter;
};

struct DescribeArgs {
    std::string id;
    bool compact = false;
};

struct AppArgs {
    ControlTarget port;
    std::string method;
    std::optional<Json> json;
    bool compact = false;
};

struct McpArgs {
    std::optional<ControlTarget> connect;
    bool demo = false;
    std::vector<fs::path> automation_read_root;
    std::vector<fs::path> automation_write_root;
};

struct ParityArgs {
    std::optional<fs::path> write;
};

struct PluginsArgs {};

using CliCommand = std::variant<InfoArgs, ConvertArgs, RunArgs, ScriptArgs, CommandsArgs, DescribeArgs,
                                AppArgs, McpArgs, ParityArgs, PluginsArgs>;

struct Cli {
    CliCommand command;
};

// A parse that did not give a Cli: help or version (shown on standard output,
// exit 0) or an argument error (standard error, exit 2). `text` is the
// parser's rendering and carries its own final newline.
struct ArgFailure {
    bool display = false; // help or version
    std::string text;
};

std::variant<Cli, ArgFailure> try_parse(const std::vector<std::string>& args);

// The front end's failure: one text, printed after "error: " with exit code 1.
struct CliError {
    std::string text;
    // The reader of standard output has gone (EPIPE): the program ends quietly
    // with the status a shell expects of one ended by SIGPIPE.
    bool reader_gone = false;
};

inline constexpr int kReaderGoneStatus = 128 + 13;

// Runs the program on `args` (program name first) and returns the exit code.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// Output-path conflicts of run, script and convert.
bool same_file(const fs::path& a, const fs::path& b);
std::optional<fs::path> future_path(const fs::path& p);
fs::path save_target(bool in_place, const std::optional<fs::path>& input, const fs::path& target);
std::optional<std::string> check_outputs(const EngineArgs& args, const std::optional<fs::path>& script);

// The JSON value on one line when compact, else pretty with a two-space indent, then "\n".
void print_json(std::ostream& out, const Json& value, bool compact);

} // namespace velmora::cli
