#include "session_io.h"

#include <velmora/engine/inspect.h>
#include <velmora/engine/text_report.h>
#include <velmora/model/atomic_file.h>
#include <velmora/model/input_file.h>
#include <velmora/model/session_file.h>

#include <fmt/format.h>

namespace velmora::cli {

Result<OpenedSession, CliError> read_session_file(const fs::path& path) {
    auto text = model::read_input_text(path, model::kDocumentFileLimit);
    if (!text)
        return err(CliError{text.error().message(path)});
    auto s = model::Session::from_json(*text);
    if (!s)
        return err(CliError{s.error().message()});
    return OpenedSession{std::move(*s), {}};
}

Result<void, CliError> write_session_file(const model::Session& session, const fs::path& path) {
    return write_text_atomic(session.to_json(), path);
}

Result<void, CliError> write_text_atomic(const std::string& text, const fs::path& path) {
    if (auto r = model::write_file_atomic(path, text); !r)
        return err(CliError{fmt::format("{}: {}", model::shown_name(path), r.error().system_text())});
    return {};
}

Result<std::string, CliError> session_text(engine::Engine& e) {
    return engine::inspect::session_text_report(e);
}

Result<Json, CliError> inspect_report(engine::Engine& e) {
    return engine::inspect::inspect_session(e, engine::inspect::Detail::Summary);
}

} // namespace velmora::cli
