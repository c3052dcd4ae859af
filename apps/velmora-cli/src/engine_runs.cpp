// run and script: drive an engine from the shell, then bounce, save and inspect.

#include "commands.h"
#include "session_io.h"

#include <velmora/engine/catalog.h>
#include <velmora/engine/engine.h>
#include <velmora/engine/render_io.h>
#include <velmora/engine/resolve.h>
#include <velmora/engine/session_io.h>
#include <velmora/model/input_file.h>
#include <velmora/model/json_text.h>
#include <velmora/model/session_file.h>
#include <velmora/model/text.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace velmora::cli {

using engine::Engine;

namespace {

Outcome engine_failed(const engine::EngineError& e) {
    return err(CliError{e.display()});
}

// Checks the bounce and save paths first, then picks the session: the input file if given, else
// the demo, else an empty one. Both paths later travel to the engine as JSON strings, hence the
// UTF-8 checks.
Result<Engine, CliError> open_engine(const EngineArgs& args, std::ostream& errout) {
    if (args.bounce && !model::text::valid_utf8(args.bounce->string()))
        return err(
            CliError{fmt::format("{}: the path is not valid Unicode", model::shown_name(*args.bounce))});
    if (args.save) {
        // Same save_target call as in finish, so the path checked here is the one saved to later.
        fs::path target = save_target(args.in_place, args.input, *args.save);
        if (!model::text::valid_utf8(target.string()))
            return err(CliError{fmt::format("{}: the path is not valid Unicode", model::shown_name(target))});
    }
    // Refused before anything runs, rather than after the commands.
    if (args.bounce && !engine::catalog::find("file.bounce_mix"))
        return err(CliError{"unsupported: bouncing is not available in this build"});
    // An input file takes precedence when the demo is asked for as well.
    if (args.input)
        return open_session_engine(*args.input, errout);
    if (args.demo)
        return demo_engine();
    return Engine(model::Session{});
}

// Seconds become an object, so 1.5 gives {"seconds":1.5}. Text is passed as a bare string and left
// for the engine to read against the session.
Json time_value(const TimeArg& t) {
    if (t.kind == TimeArg::Kind::Seconds)
        return Json{{"seconds", t.seconds}};
    return Json(t.text);
}

// With one bound given, the bounce runs from it to the session's edge (0 or
// the session's end), by the rule the bounce commands follow; a range that
// holds none of the session is refused. A bound the engine cannot read is
// left to the bounce to report.
std::optional<CliError> outside_session(const Engine& e, const EngineArgs& args, const Json& params) {
    // Goes on only when exactly one bound was given. With both or neither there is no single bound
    // to measure against an edge of the session.
    if (args.start.has_value() == args.end.has_value())
        return std::nullopt;
    const bool start = args.start.has_value();
    auto read = engine::args::position(e, "file.bounce_mix", params, start ? "start" : "end");
    if (!read || !*read)
        return std::nullopt;
    auto range = start ? engine::io::range_from_start(*e.session, **read)
                       : engine::io::range_to_end(*e.session, **read, 0);
    if (!range)
        return CliError{std::move(range).error()};
    return std::nullopt;
}

// Shared ending of run and script, in a fixed order: bounce, save, inspect. The first step that
// fails ends it, and result lines already printed stay in the output.
Outcome finish(Engine& e, const EngineArgs& args, std::ostream& out) {
    // A save that cannot be written is refused before the bounce is rendered.
    if (args.save && args.bounce) {
        // Needed only when both are asked for; a save on its own has no render ahead of it that
        // could be wasted.
        if (auto ok = engine::io::check_save_target(save_target(args.in_place, args.input, *args.save)); !ok)
            return engine_failed(ok.error());
    }
    if (args.bounce) {
        Json params = Json::object();
        params["path"] = args.bounce->string();
        if (args.start)
            params["start"] = time_value(*args.start);
        if (args.end)
            params["end"] = time_value(*args.end);
        // A bound not given is the session's edge, never the edit selection:
        // --end alone bounces from 0, --start alone to the session's end.
        if (!args.start)
            params["start"] = 0;
        // An empty session ends at 0, so the end is raised to 1 to keep the range 0 to 1 from
        // being empty.
        if (!args.end)
            params["end"] = std::max<std::int64_t>(e.session->end_position(), 1);
        // Runs after both bounds are filled in, but looks only at the one the user gave.
        if (auto refused = outside_session(e, args, params))
            return err(std::move(*refused));
        auto r = e.execute("file.bounce_mix", params);
        if (!r)
            return engine_failed(r.error());
        out << json::dump_compact(*r) << '\n';
    }
    if (args.save) {
        fs::path target = save_target(args.in_place, args.input, *args.save);
        auto r = e.execute("session.save", Json{{"path", target.string()}, {"replace", true}});
        if (!r)
            return engine_failed(r.error());
        out << json::dump_compact(*r) << '\n';
    }
    if (args.inspect) {
        // Comes last, so the report describes the engine after the commands, the bounce and the
        // save.
        auto report = inspect_report(e);
        if (!report)
            return err(report.error());
        print_json(out, *report, args.compact);
    }
    return {};
}

} // namespace

// Runs the commands in order on one engine, so each sees what the earlier ones did. The first
// failure returns at once and finish is not reached: nothing is bounced, saved or inspected.
Outcome run_commands(const RunArgs& args, std::ostream& out, std::ostream& errout) {
    auto e = open_engine(args.engine, errout);
    if (!e)
        return err(std::move(e).error());
    for (const auto& c : args.cmd) {
        auto r = e->execute(c.id, c.params);
        if (!r)
            return err(CliError{fmt::format("{}: {}", model::shown_name(c.id), r.error().display())});
        out << c.id << ": " << json::dump_compact(*r) << '\n';
        // Lets a reader see each result before the next command starts.
        out.flush();
    }
    return finish(*e, args.engine, out);
}

Outcome run_script(const ScriptArgs& args, std::ostream& out, std::ostream& errout) {
    auto read = model::read_input_text(args.file, model::kDocumentFileLimit);
    if (!read)
        return err(CliError{read.error().message(args.file)});
    const std::string& text = *read;
    if (!model::text::valid_utf8(text))
        return err(
            CliError{fmt::format("{}: stream did not contain valid UTF-8", model::shown_name(args.file))});

    auto e = open_engine(args.engine, errout);
    if (!e)
        return err(std::move(e).error());

    const std::string path = model::shown_name(args.file);
    bool failed = false;
    std::size_t line_no = 0;
    std::size_t pos = 0;
    // The bound is inclusive so that a position just past the final newline still gets a pass,
    // which the empty-line check below ends. For "a\n" the passes start at 0 and 2, and the second
    // breaks out.
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view line =
            std::string_view(text).substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        // Drops the carriage return of a CRLF ending; a last line with no newline is left as it is
        // here.
        if (!line.empty() && line.back() == '\r' && nl != std::string::npos)
            line.remove_suffix(1);
        // Counted before blank lines and # comments are skipped, so messages give the line number
        // an editor shows.
        ++line_no;
        // Without a newline the position moves to size + 1, past the loop's bound, which makes
        // this the last pass.
        pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
        if (nl == std::string::npos && line.empty())
            break;

        std::string_view trimmed = model::text::trim_unicode_space(line);
        if (trimmed.empty() || trimmed.front() == '#')
            continue;
        auto split = model::text::split_at_unicode_space(trimmed);
        std::string id(split.head);
        // An id alone gets empty parameters. As the line was trimmed already, a separator that was
        // found has something after it.
        std::string_view param_text = split.found ? model::text::trim_unicode_space(split.rest) : "{}";
        auto params = json::parse(param_text);
        // Bad JSON stops the script even with keep_going, which covers only commands the engine
        // refused.
        if (!params)
            return err(CliError{fmt::format("{}:{}: bad JSON: {}", path, line_no, params.error().message())});
        auto r = e->execute(id, *params);
        if (!r) {
            std::string msg =
                fmt::format("{}:{}: {}: {}", path, line_no, model::shown_name(id), r.error().display());
            // Returning here skips finish, so a script stopped by a failed command writes no
            // bounce or save.
            if (!args.keep_going)
                return err(CliError{msg});
            errout << msg << '\n';
            errout.flush();
            failed = true;
            continue;
        }
        out << id << ": " << json::dump_compact(*r) << '\n';
        out.flush();
    }
    // With keep_going this is reached despite failed commands, so the bounce and save still
    // happen. An error from finish itself is returned ahead of the general one below.
    auto finished = finish(*e, args.engine, out);
    if (!finished)
        return finished;
    // Keeps the outcome a failure even though the requested files were written.
    if (failed)
        return err(CliError{"script finished with command errors"});
    return {};
}

} // namespace velmora::cli
