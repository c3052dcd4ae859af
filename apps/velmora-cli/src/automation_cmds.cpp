// app and mcp: the automation front ends, and parity.

#include "commands.h"
#include "session_io.h"

#include <velmora/automation/frontend.h>
#include <velmora/automation/protocol_stream.h>
#include <velmora/engine/parity.h>
#include <velmora/engine/session_io.h>
#include <velmora/model/input_file.h>

#include <fmt/format.h>

#include <cerrno>
#include <iostream>

namespace velmora::cli {

Outcome app(const AppArgs& args, std::ostream& out) {
    automation::AppOptions options;
    options.method = args.method;
    options.json = args.json;
    options.compact = args.compact;
    options.port = args.port;
    auto r = automation::run_app(options, out);
    if (!r)
        return err(CliError{r.error().message()});
    return {};
}

Outcome mcp(const McpArgs& args, std::ostream& errout) {
    automation::McpOptions options;
    options.automation_read_root = args.automation_read_root;
    options.automation_write_root = args.automation_write_root;
    options.connect = args.connect;
    options.demo = args.demo;
    // Replies go to a descriptor of their own: a module that prints while it
    // loads writes to standard error instead of into the stream.
    automation::ProtocolStream protocol = automation::ProtocolStream::take_stdout();
    auto r = automation::run_mcp(options, std::cin, protocol.out(), errout);
    if (!r) {
        // A reader of the replies that has gone ends the server quietly, as
        // it ends every other subcommand.
        const automation::FrontendError& e = r.error();
        const bool reader_gone = e.kind == automation::FrontendError::Kind::Serve &&
                                 e.serve.kind == automation::mcp::ServeError::Kind::Write &&
                                 e.serve.system_error == EPIPE;
        return err(CliError{e.message(), reader_gone});
    }
    return {};
}

Outcome parity(const ParityArgs& args, std::ostream& out) {
    const json::Value report = engine::parity::report_value();
    const std::string document = engine::parity::markdown(report);
    if (!args.write) {
        out << document << '\n';
        return {};
    }
    // Replaced atomically, so an interrupted write never leaves a truncated report.
    auto written = engine::io::write_atomic(*args.write, document);
    if (!written)
        return err(CliError{written.error().display()});
    out << fmt::format("wrote {}: {}% ({}/{})\n", model::shown_name(*args.write),
                       json::dump_compact(report["percent"]), json::dump_compact(report["implemented"]),
                       json::dump_compact(report["total"]));
    return {};
}

} // namespace velmora::cli
