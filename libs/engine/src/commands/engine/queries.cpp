// Commands that report on the session, the engine and the catalogue without
// changing anything.

#include "commands/modules.h"

#include <velmora/dsp/catalogue.h>
#include <velmora/engine/command_info.h>
#include <velmora/engine/inspect.h>
#include <velmora/engine/parity.h>
#include <velmora/engine/resolve.h>
#include <velmora/model/text.h>

#include <cctype>
#include <string>

namespace velmora::engine::cmd::query {

namespace {

CommandResult session_inspect(Engine& engine, const json::Value& params) {
    const bool full = args::str(params, "detail") == "full";
    return inspect::inspect_session(engine, full ? inspect::Detail::Full : inspect::Detail::Summary);
}

CommandResult track_inspect(Engine& engine, const json::Value& params) {
    auto id = args::required_track(engine, "track.inspect", params);
    if (!id.ok())
        return err(std::move(id).error());
    const model::Track* t = engine.session->find_track(*id);
    if (t == nullptr) // the resolver only hands out ids of existing tracks
        return err(EngineError::bad_params("track.inspect", "no such track"));
    return inspect::describe_track(engine, *t, inspect::Detail::Full);
}

CommandResult clip_inspect(Engine& engine, const json::Value& params) {
    const std::optional<Id> clip = args::id_at(params, "clip");
    if (!clip)
        return err(EngineError::bad_params("clip.inspect", "`clip` id required"));
    auto report = inspect::clip_report(engine, *clip);
    if (!report)
        return err(EngineError::bad_params("clip.inspect", "no such clip"));
    return std::move(*report);
}

CommandResult engine_commands(Engine& engine, const json::Value& params) {
    std::optional<std::string> filter;
    if (auto text = args::str(params, "filter"))
        filter = model::text::ascii_lower(*text);
    json::Value out = json::Value::array();
    for (const auto& spec : catalog::all()) {
        if (filter && spec.id.find(*filter) == std::string_view::npos &&
            model::text::ascii_lower(spec.label).find(*filter) == std::string::npos)
            continue;
        out.push_back(CommandInfo::from_spec(spec, engine).to_value());
    }
    return out;
}

CommandResult engine_history(Engine& engine, const json::Value&) {
    json::Value undo = json::Value::array();
    for (const auto& e : engine.undo_stack)
        undo.push_back(e.label);
    return json::Value{{"undo", std::move(undo)}, {"can_redo", !engine.redo_stack.empty()}};
}

CommandResult engine_plugins(Engine&, const json::Value&) {
    return velmora::engine::query::plugin_list(dsp::builtin_catalogue());
}

CommandResult engine_parity(Engine&, const json::Value&) {
    return catalog::parity_report({});
}

CommandResult format_time(Engine& engine, const json::Value& params) {
    auto at = args::position(engine, "session.format_time", params, "at");
    if (!at.ok())
        return err(std::move(at).error());
    const Session& s = *engine.session;
    model::TimeFormat format = s.edit.main_counter;
    if (auto text = args::str(params, "format"))
        if (auto parsed = model::parse_time_format(*text))
            format = *parsed;
    return json::Value{{"text", s.format_position(at->value_or(0), format)}};
}

} // namespace

std::vector<CommandSpec> commands() {
    return {
        CommandSpec{.id = "session.inspect",
                    .label = "Inspect Session",
                    .params = "{detail?: summary|full}",
                    .enabled = enabled::always,
                    .handler = session_inspect},
        CommandSpec{.id = "track.inspect",
                    .label = "Inspect Track",
                    .params = "{track}",
                    .enabled = enabled::has_tracks,
                    .handler = track_inspect},
        CommandSpec{.id = "clip.inspect",
                    .label = "Inspect Clip",
                    .params = "{clip}",
                    .enabled = enabled::always,
                    .handler = clip_inspect},
        CommandSpec{.id = "engine.commands",
                    .label = "List Commands",
                    .params = "{filter?}",
                    .enabled = enabled::always,
                    .handler = engine_commands},
        CommandSpec{.id = "engine.history",
                    .label = "Undo History",
                    .menu = {"Window"},
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = engine_history},
        CommandSpec{.id = "engine.plugins",
                    .label = "List Plugins",
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = engine_plugins},
        CommandSpec{.id = "engine.parity",
                    .label = "Parity Report",
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = engine_parity},
        CommandSpec{.id = "session.format_time",
                    .label = "Format Time",
                    .params = "{at: samples, format?: bars_beats|min_secs|timecode|feet_frames|samples}",
                    .enabled = enabled::always,
                    .handler = format_time},
    };
}

} // namespace velmora::engine::cmd::query
