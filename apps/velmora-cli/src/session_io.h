#pragma once

// Reading and writing session files for the front end, and the inspection
// report of --inspect.

#include "cli.h"

#include <velmora/engine/engine.h>
#include <velmora/model/result.h>
#include <velmora/model/session.h>

namespace velmora::cli {

struct OpenedSession {
    model::Session session;
    std::vector<std::string> missing_media;
};

Result<OpenedSession, CliError> read_session_file(const fs::path& path);
// Written under a temporary name beside the target, flushed and renamed over it.
Result<void, CliError> write_text_atomic(const std::string& text, const fs::path& path);
Result<void, CliError> write_session_file(const model::Session& session, const fs::path& path);
Result<Json, CliError> inspect_report(engine::Engine& engine);
// The tab-separated session text report.
Result<std::string, CliError> session_text(engine::Engine& engine);

} // namespace velmora::cli
