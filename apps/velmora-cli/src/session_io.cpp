/*
 * Builds engines from a session file or the demo session, and produces the text and JSON reports
 * by handing an engine to the inspect functions.
 */
#include "session_io.h"

#include <velmora/engine/demo.h>
#include <velmora/engine/inspect.h>
#include <velmora/engine/text_report.h>

namespace velmora::cli {

Result<engine::Engine, CliError> open_session_engine(const fs::path& path, std::ostream& errout) {
    engine::Engine e(model::Session{});
    auto missing = e.open(path);
    if (!missing)
        return err(CliError{missing.error().display()});
    // Missing media are warnings, not failures: the engine is still returned, and only a failed
    // open gives an error.
    for (const auto& m : *missing)
        errout << "warning: missing media: " << m << '\n';
    errout.flush();
    return e;
}

engine::Engine demo_engine() {
    return engine::Engine(model::Session(engine::demo::shared_session()));
}

Result<std::string, CliError> session_text(engine::Engine& e) {
    return engine::inspect::session_text_report(e);
}

Result<Json, CliError> inspect_report(engine::Engine& e) {
    return engine::inspect::inspect_session(e, engine::inspect::Detail::Summary);
}

} // namespace velmora::cli
