#include "dispatch.h"

#include <velmora/engine/catalog.h>
#include <velmora/engine/engine.h>
#include <velmora/engine/log.h>
#include <velmora/model/input_file.h>
#include <velmora/model/source_audio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>

#include <fmt/format.h>

namespace velmora::engine {
namespace {

constexpr std::array<std::string_view, 5> kRefusedWhileRecording = {"app.quit", "session.new", "session.open",
                                                                    "session.close", "session.revert"};

// Keys that name what a command is to work on; any one of them lets a command
// run although its availability rule refuses (the handler then checks itself).
constexpr std::array<std::string_view, 8> kExplicitTargetKeys = {"track",   "tracks", "clip", "clips",
                                                                 "sources", "start",  "end",  "at"};

// What a parameters value is, for the refusal of one that is not an object.
std::string_view kind_of(const json::Value& params) {
    if (params.is_string())
        return "a string";
    if (params.is_number())
        return "a number";
    if (params.is_array())
        return "an array";
    if (params.is_boolean())
        return "a boolean";
    return "a value of another kind";
}

bool names_explicit_target(const json::Value& params) {
    if (!params.is_object())
        return false;
    for (auto key : kExplicitTargetKeys)
        if (params.find(key) != params.end())
            return true;
    return false;
}

// Runs a handler; an exception becomes the text of an internal error.
// Returns the result, or the exception's message in `panic`.
// The message of the exception being handled, or "panic" when it carries none.
std::string current_exception_text() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "panic";
    }
}

// Whether the exception being handled says that a thread could not be
// started for the system's limit of processes (std::thread throws so).
bool out_of_threads() {
    try {
        throw;
    } catch (const std::system_error& e) {
        return e.code() == std::errc::resource_unavailable_try_again;
    } catch (...) {
        return false;
    }
}

// Whether the exception being handled is a failed allocation.
bool out_of_memory() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return true;
    } catch (...) {
        return false;
    }
}

// A command that met a failed allocation: the system had no memory to give,
// no fault of the program's, so it is said in the system's words.
EngineError no_memory(std::string_view id) {
    return EngineError::message(fmt::format("`{}`: {}", model::shown_name(id), std::strerror(ENOMEM)));
}

EngineError report_panic(std::string_view id, const std::string& text) {
    log::record(log::Level::Error, "velmora_engine", "panic: {} (in `{}`)", text, id);
    return EngineError::internal(id, text);
}

CommandResult run_handler(const CommandSpec& row, Engine& engine, const json::Value& params,
                          std::optional<std::string>& panic) {
    try {
        return row.handler(engine, params);
    } catch (...) {
        if (out_of_memory()) {
            panic.emplace();
            return err(no_memory(row.id));
        }
        panic = current_exception_text();
        if (out_of_threads())
            return err(EngineError::message(
                fmt::format("`{}` could not start a thread: the limit of processes is reached ({})",
                            model::shown_name(row.id), std::strerror(EAGAIN))));
    }
    return err(report_panic(row.id, *panic));
}

CommandResult run_view_only(const CommandSpec& row, Engine& engine, const json::Value& params) {
    const model::ZoomState kept = engine.session->edit.zoom;
    std::optional<std::string> panic;
    const model::source_reads::CommandScope reads;
    CommandResult result = run_handler(row, engine, params, panic);
    if (auto failed = model::source_reads::failure_in_command(); failed && result.ok())
        result = err(EngineError::io(std::move(*failed)));
    if (!result.ok() && !(engine.session->edit.zoom == kept))
        engine.session_mut().edit.zoom = kept;
    return result;
}

CommandResult run_with_snapshot(const CommandSpec& row, Engine& engine, std::string_view id,
                                const json::Value& params) {
    EngineState before = engine.state();

    std::optional<std::string> panic;
    const model::source_reads::CommandScope reads;
    // Memory that runs out again while the failure is worded still leaves
    // the engine as it was.
    auto handled = [&] {
        try {
            return run_handler(row, engine, params, panic);
        } catch (const std::bad_alloc&) {
            engine.state() = std::move(before);
            ++engine.revision;
            throw;
        }
    };
    CommandResult result = handled();
    // Audio that a file could not give was rendered as silence: the command
    // did not do what it says.
    if (auto failed = model::source_reads::failure_in_command(); failed && result.ok())
        result = err(EngineError::io(std::move(*failed)));

    if (panic) {
        engine.state() = std::move(before);
        // Answers cached while the handler ran must not pass for the restored state.
        ++engine.revision;
        return result;
    }
    if (!result.ok()) {
        // A handler's own error leaves the clipboard, notices, requests and
        // selection memory as it set them; only the session goes back.
        if (engine.session != before.session) {
            engine.session = std::move(before.session);
            ++engine.revision;
            engine.dirty = before.dirty;
        }
        return result;
    }

    const bool changed = engine.session != before.session;
    try {
        // A position the reader would clamp when the saved file is opened again is
        // clamped now, so that the session kept, undone to and saved is the one
        // that file gives back.
        if (changed && engine.session->positions_beyond_bounds(*before.session))
            engine.session_mut().clamp_positions(*before.session);
        engine.remember_selection(*before.session);
        if (row.keeps.undoable())
            engine.push_undo(row.label, before.session);
    } catch (const std::bad_alloc&) {
        // No memory to keep the step: the command is undone whole.
        engine.state() = std::move(before);
        ++engine.revision;
        return err(no_memory(id));
    }
    // The session before the command is let go first (unless a whole undo
    // step keeps it), so that the lookups it shared with the changed one
    // take in what the handler wrote in place instead of copying their paths.
    before.session.reset();
    if (changed)
        engine.settle_session();
    if (row.keeps.journaled()) {
        engine.journal.push_back({std::string(id), journal_params_text(params)});
        if (engine.journal.size() > kJournalLimit)
            engine.journal.pop_front();
    }
    return result;
}

} // namespace

CommandResult dispatch(Engine& engine, std::span<const CommandSpec> rows, std::string_view id,
                       const json::Value& given) {
    // Null stands for no parameters, as an object without keys does.
    static const json::Value kNoParams = json::Value::object();
    const json::Value& params = given.is_null() ? kNoParams : given;
    try {
        auto found = std::find_if(rows.begin(), rows.end(), [&](const CommandSpec& r) { return r.id == id; });
        if (found == rows.end())
            return err(EngineError::unknown_command(id));
        const CommandSpec& row = *found;

        // Anything but an object (a bare track name where an object belongs is
        // an easy slip) would read as no parameters and let a command fall
        // back to the selection, so it is refused before anything runs.
        if (!params.is_object())
            return err(EngineError::message(
                fmt::format("parameters of `{}` must be a JSON object, not {}", id, kind_of(params))));

        if (engine.transport.recording) {
            for (auto refused : kRefusedWhileRecording)
                if (id == refused)
                    return err(EngineError::not_available(id, "stop recording first"));
        }

        if (row.enabled != nullptr) {
            if (auto reason = row.enabled(engine); reason && !names_explicit_target(params))
                return err(EngineError::not_available(id, *reason));
        }

        if (row.handler == nullptr || row.handler == &catalog::not_built)
            return err(EngineError::unsupported(fmt::format("`{}` is not built yet", id)));
        if (row.keeps == Keeps::view_only)
            return run_view_only(row, engine, params);
        return run_with_snapshot(row, engine, id, params);
    } catch (...) {
        // An availability rule, or the bookkeeping around a handler, failed
        // before the session changed.
        if (out_of_memory())
            return err(no_memory(id));
        return err(report_panic(id, current_exception_text()));
    }
}

CommandResult Engine::execute(std::string_view id, const json::Value& params) {
    CommandResult result = dispatch(*this, catalog::all(), id, params);
#ifdef VELMORA_INDEX_CHECKS
    // Test builds compare the track lookups with the records after every command.
    if (std::string problem = session->tracks.index().check(session->tracks); !problem.empty()) {
        std::fprintf(stderr, "after `%.*s`: %s\n", static_cast<int>(id.size()), id.data(), problem.c_str());
        std::abort();
    }
#endif
    return result;
}

} // namespace velmora::engine
