// The front end's spine: parse, dispatch, print failures, exit codes.

#include "cli.h"
#include "commands.h"

#include <velmora/audio_io/audio_log.h>
#include <velmora/automation/mcp.h>
#include <velmora/automation/protocol_stream.h>
#include <velmora/model/json_text.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <new>

namespace velmora::cli {

void print_json(std::ostream& out, const Json& value, bool compact) {
    out << (compact ? json::dump_compact(value) : json::dump_pretty(value)) << '\n';
    out.flush();
}

CliError results_lost(int system_error) {
    const std::string reason =
        automation::mcp::ServeError{automation::mcp::ServeError::Kind::Write, system_error}.message();
    if (system_error == 0)
        return CliError{reason};
    return CliError{"writing the results to standard output: " + reason, system_error == EPIPE};
}

CliError out_of_memory() {
    return CliError{std::strerror(ENOMEM)};
}

namespace {

// A subcommand's results on the program's standard output go to a private
// copy of it, and descriptor 1 points at standard error, so what a plug-in
// module prints while it loads shows as a diagnostic and the results stay
// parseable; every write to the copy is checked, and one that fails ends the
// subcommand. A caller's own stream is used as it is.
template <class Handler> Result<void, CliError> with_results(std::ostream& out, Handler&& handler) {
    if (&out != &std::cout)
        return handler(out);
    automation::ProtocolStream results = automation::ProtocolStream::take_stdout();
    Result<void, CliError> done = handler(results.out());
    if (const int failed = results.finish(); failed != 0 && done)
        return err(results_lost(failed));
    return done;
}

// Flushes `out`; the failure of that or of an earlier write to it, with the
// errno that write left (the caller clears errno before its writes: a stream
// that failed once makes no further call).
Result<void, CliError> flushed(std::ostream& out) {
    out.flush();
    if (!out)
        return err(results_lost(errno));
    return {};
}

Result<void, CliError> dispatch(const Cli& cli, std::ostream& out, std::ostream& err) {
    return std::visit(
        [&](const auto& a) -> Result<void, CliError> {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, InfoArgs>)
                return with_results(out, [&](std::ostream& o) { return info(a, o, err); });
            else if constexpr (std::is_same_v<T, ConvertArgs>) {
                return with_results(out, [&](std::ostream& o) {
                    audio_io::WarningScope warnings;
                    auto converted = convert(a, o);
                    report_read_warnings(a.input, warnings, err);
                    return converted;
                });
            } else if constexpr (std::is_same_v<T, RunArgs>)
                return with_results(out, [&](std::ostream& o) { return run_commands(a, o, err); });
            else if constexpr (std::is_same_v<T, ScriptArgs>)
                return with_results(out, [&](std::ostream& o) { return run_script(a, o, err); });
            else if constexpr (std::is_same_v<T, CommandsArgs>)
                return with_results(out, [&](std::ostream& o) { return list_commands(a, o); });
            else if constexpr (std::is_same_v<T, DescribeArgs>)
                return with_results(out, [&](std::ostream& o) { return describe(a, o); });
            else if constexpr (std::is_same_v<T, AppArgs>)
                return with_results(out, [&](std::ostream& o) { return app(a, o); });
            else if constexpr (std::is_same_v<T, McpArgs>)
                return mcp(a, err);
            else if constexpr (std::is_same_v<T, ParityArgs>)
                return with_results(out, [&](std::ostream& o) { return parity(a, o); });
            else
                return with_results(out, [&](std::ostream& o) { return list_plugins(o); });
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
        errno = 0;
        (failure->display ? out : err) << failure->text;
        auto shown = flushed(out);
        if (failure->display && !shown) {
            if (shown.error().reader_gone)
                return kReaderGoneStatus;
            err << "error: " << shown.error().text << '\n';
            err.flush();
            return 1;
        }
        err.flush();
        return failure->display ? 0 : 2;
    }
    errno = 0;
    auto result = [&]() -> Result<void, CliError> {
        try {
            return dispatch(std::get<Cli>(parsed), out, err);
        } catch (const std::bad_alloc&) {
            // What the subcommand held is let go by now, and what it wrote
            // in progress removed; the system's words say why it stopped.
            return velmora::err(out_of_memory());
        }
    }();
    // Anything left on the program's own standard output.
    if (auto written = flushed(out); !written && result)
        result = std::move(written);
    if (!result) {
        if (result.error().reader_gone)
            return kReaderGoneStatus;
        err << "error: " << result.error().text << '\n';
        err.flush();
        return 1;
    }
    return 0;
}

} // namespace velmora::cli
