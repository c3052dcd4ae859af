#pragma once

// The engines the front end builds (new, demo or opened from a file) and the
// reports it prints from them.

#include "cli.h"

#include <velmora/engine/engine.h>
#include <velmora/model/result.h>

#include <ostream>

namespace velmora::cli {

// An engine around a session opened from `path`; every medium that could not
// be restored is reported on `errout` as "warning: missing media: {}".
Result<engine::Engine, CliError> open_session_engine(const fs::path& path, std::ostream& errout);
// An engine around a copy of the demo session, built once per process.
engine::Engine demo_engine();

Result<Json, CliError> inspect_report(engine::Engine& engine);
// The tab-separated session text report.
Result<std::string, CliError> session_text(engine::Engine& engine);

} // namespace velmora::cli
