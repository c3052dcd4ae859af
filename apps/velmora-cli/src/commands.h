#pragma once

// The ten subcommands' handlers.

#include "cli.h"

#include <velmora/audio_io/audio_log.h>
#include <velmora/model/result.h>

namespace velmora::cli {

using Outcome = Result<void, CliError>;

Outcome info(const InfoArgs& args, std::ostream& out, std::ostream& err);
Outcome convert(const ConvertArgs& args, std::ostream& out);
// What the audio readers warned of while reading `file` (a medium that ends
// early), one "warning: " line each, led by the file's name.
void report_read_warnings(const fs::path& file, const audio_io::WarningScope& warnings, std::ostream& err);
Outcome run_commands(const RunArgs& args, std::ostream& out, std::ostream& err);
Outcome run_script(const ScriptArgs& args, std::ostream& out, std::ostream& err);
Outcome list_commands(const CommandsArgs& args, std::ostream& out);
Outcome describe(const DescribeArgs& args, std::ostream& out);
Outcome app(const AppArgs& args, std::ostream& out);
Outcome mcp(const McpArgs& args, std::ostream& err);
Outcome parity(const ParityArgs& args, std::ostream& out);
Outcome list_plugins(std::ostream& out);

// Results that could not be written to standard output: "writing the results
// to standard output: " and the system's error in the words `mcp` uses, or
// without one "cannot write to standard output".
CliError results_lost(int system_error);

// A subcommand that met a failed allocation: "Cannot allocate memory", the
// system's words for ENOMEM.
CliError out_of_memory();

// Pads `text` with spaces to `width` characters (not bytes); longer text stays whole.
std::string pad(std::string_view text, std::size_t width);

} // namespace velmora::cli
