// The front end's spine: parse, dispatch, print failures, exit codes.

#include "cli.h"
#include "commands.h"

#include <velmora/audio_io/audio_log.h>
#include <velmora/model/json_text.h>

#include <fmt/format.h>

namespace velmora::cli {

void print_json(std::ostream& out, const Json& value, bool compact) {
    out << (compact ? json::dump_compact(value) : json::dump_pretty(value)) << '\n';
    out.flush();
}

namespace {

Result<void, CliError> dispatch(const Cli& cli, std::ostream& out, std::ostream& err) {
    return std::visit(
        [&](const auto& a) -> Result<void, CliError> {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, InfoArgs>)
                return info(a, out, err);
            else if constexpr (std::is_same_v<T, ConvertArgs>) {
                audio_io::WarningScope warnings;
                auto converted = convert(a, out);
                report_read_warnings(a.input, warnings, err);
                return converted;
            } else if constexpr (std::is_same_v<T, RunArgs>)
                return run_commands(a, out, err);
            else if constexpr (std::is_same_v<T, ScriptArgs>)
                return run_script(a, out, err);
            else if constexpr (std::is_same_v<T, CommandsArgs>)
                return list_commands(a, out);
            else if constexpr (std::is_same_v<T, DescribeArgs>)
                return describe(a, out);
            else if constexpr (std::is_same_v<T, AppArgs>)
                return app(a, out);
            else if constexpr (std::is_same_v<T, McpArgs>)
                return mcp(a, err);
            else if constexpr (std::is_same_v<T, ParityArgs>)
                return parity(a, out);
            else
                return list_plugins(out);
        },
        cli.command);
}

} // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
    if (rest.empty()) {
        // Without any argument the help stands in for an error message.
        auto help = try_parse({"--help"});
        err << std::get<ArgFailure>(help).text;
        err.flush();
        return 2;
    }
    auto parsed = try_parse(rest);
    if (auto* failure = std::get_if<ArgFailure>(&parsed)) {
        (failure->display ? out : err) << failure->text;
        out.flush();
        err.flush();
        return failure->display ? 0 : 2;
    }
    auto result = dispatch(std::get<Cli>(parsed), out, err);
    out.flush();
    if (!result) {
        err << "error: " << result.error().text << '\n';
        err.flush();
        return 1;
    }
    return 0;
}

} // namespace velmora::cli
