// The session commands: a new, opened or closed session, the four ways of
// saving, and reverting to the saved file.

#include "commands/modules.h"
#include <velmora/engine/demo.h>
#include <velmora/engine/file_access.h>
#include <velmora/engine/resolve.h>
#include <velmora/engine/session_io.h>
#include <velmora/engine/track_ops.h>
#include <velmora/model/input_file.h>
#include <velmora/model/json_text.h>
#include <velmora/model/session_file.h>
#include <velmora/model/text.h>

#include <fmt/format.h>

#include <algorithm>

namespace velmora::engine::cmd::session {

namespace fs = std::filesystem;

// Gate that save_to, save_copy and save_template pass before anything is written. The tests run in
// order: whether the path may be a file target, whether it can be written, and only then whether
// an existing file may be replaced. The first failure is returned, so a caller that stops on an
// error leaves the disk untouched.
Result<void, EngineError> check_target(const Engine& engine, std::string_view id, const fs::path& target,
                                       const json::Value& params) {
    VELMORA_CHECK(file_access::check_file_target(target));
    // Only the message of the write check is kept: it goes out as an I/O error, while the refusal
    // to replace below is a parameter error under the command's own id, since the caller can cure
    // it by passing `replace`.
    if (auto ok = file_access::check_write(target); !ok)
        return err(EngineError::io(ok.error().message()));
    // io::needs_replace gets the command id as well as the target, so callers must pass the id of
    // the command that is really running.
    if (io::needs_replace(engine, id, target) && !args::is_true(params, "replace"))
        return err(EngineError::bad_params_msg(
            id,
            fmt::format("{} already exists: pass `replace: true` to replace it", model::shown_name(target))));
    return {};
}

} // namespace velmora::engine::cmd::session

namespace velmora::engine::cmd::session::files {

namespace {

// Hands back an owned string, not the view into `params`, so the handlers can keep the path
// without depending on the life of the JSON value.
Result<std::string, EngineError> required_path(std::string_view id, const json::Value& params) {
    VELMORA_TRY(const std::string_view path, args::required_text(id, params, "path"));
    return std::string(path);
}

// `path` names the file written: the extension a save adds is part of it.
json::Value saved_reply(std::uint64_t written, const std::string& path) {
    json::Value reply = json::Value::object();
    reply["audio_files_written"] = written;
    reply["path"] = path;
    return reply;
}

// Everything that can be refused is checked before replace_session, so a bad sample rate leaves
// the current session and its path as they were.
CommandResult new_session(Engine& engine, const json::Value& params) {
    const auto name_param = args::str(params, "name");
    std::string name = name_param ? std::string(*name_param) : std::string("Untitled");
    // Cut as reading the saved session would cut it.
    model::text::truncate_chars(name, track_ops::kNameChars);
    // The value is first clamped to what 32 unsigned bits hold, then tested against 8000 to
    // 768000. No usable value gives 48000; -5 becomes 0 and is refused as "invalid sample rate 0".
    // After the test the cast to uint32_t below cannot lose anything.
    const std::int64_t rate = std::clamp<std::int64_t>(
        args::rounded_integer(params, "sample_rate").value_or(48000), 0, 4294967295LL);
    if (rate < 8000 || rate > 768000)
        return err(EngineError::bad_params_msg("session.new", fmt::format("invalid sample rate {}", rate)));
    const json::Value* template_param = args::get(params, "template");
    // Only the exact string "demo" selects the demo. Another string, another type or no `template`
    // gives an ordinary session.
    const bool demo = template_param != nullptr && template_param->is_string() &&
                      template_param->get_ref<const std::string&>() == "demo";
    // The demo builder takes no arguments, so the demo comes with its own sample rate; the reply
    // therefore reads the rate back from the session instead of echoing the parameter.
    Session s = demo ? demo::build_session() : Session::named(name, static_cast<std::uint32_t>(rate));
    // Needed for the demo, which was built without the requested name; it too becomes "Untitled"
    // when no name is given.
    s.name = name;
    if (const json::Value* depth = args::get(params, "bit_depth")) {
        // Works on the JSON text so that a number and a string are treated alike: 16 and "16" both
        // end as 16 once the quotes are stripped. Text that matches none of the cases below, such
        // as 20, gives 24 bit. Without `bit_depth` the session keeps the depth it was built with.
        std::string text = json::dump_compact(*depth);
        const auto first = text.find_first_not_of('"');
        const auto last = text.find_last_not_of('"');
        // A text of nothing but quotes has no first character to keep; substr would throw on npos,
        // so this case becomes an empty text and falls through to 24 bit.
        text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
        s.bit_depth = text == "16"                    ? model::BitDepthSetting::Int16
                      : text == "32f" || text == "32" ? model::BitDepthSetting::Float32
                                                      : model::BitDepthSetting::Int24;
    }
    engine.replace_session(std::move(s));
    // The new session has no file yet. Were the old path kept, session.save without a `path` would
    // write over the previous session's file, and session.revert would load it.
    engine.session_path.reset();
    json::Value reply = json::Value::object();
    reply["name"] = engine.session->name;
    reply["sample_rate"] = engine.session->sample_rate;
    return reply;
}

// The reply is put together only after engine.open has succeeded, so the name and track count are
// those of the session just opened.
CommandResult open_session(Engine& engine, const json::Value& params) {
    auto path = required_path("session.open", params);
    if (!path)
        return err(std::move(path).error());
    auto missing = engine.open(*path);
    if (!missing)
        return err(std::move(missing).error());
    json::Value reply = json::Value::object();
    reply["missing"] = *missing;
    reply["name"] = engine.session->name;
    reply["tracks"] = engine.session->tracks.size();
    return reply;
}

// Puts a default-constructed Session in place instead of leaving the engine with none, since other
// handlers dereference engine.session without a test. The path is cleared for the same reason as
// in new_session.
CommandResult close_session(Engine& engine, const json::Value&) {
    engine.replace_session(Session{});
    engine.session_path.reset();
    return json::Value::object();
}

// Common end of save and save_as. The checks and the reply use the completed file name, while
// engine.save is handed the path as the caller gave it. The check has to come first, as it is what
// stops an existing file from being replaced without consent.
CommandResult save_to(Engine& engine, std::string_view id, const std::string& path,
                      const json::Value& params) {
    const fs::path target = io::session_file_path(path);
    if (auto ok = check_target(engine, id, target, params); !ok)
        return err(std::move(ok).error());
    auto written = engine.save(path);
    if (!written)
        return err(std::move(written).error());
    return saved_reply(*written, target.string());
}

// A given `path` wins over the session's own file; with neither, the command is refused. Both
// sources go through save_to, so saving to the session's own path meets the same checks as a new
// one.
CommandResult save(Engine& engine, const json::Value& params) {
    // A `path` of another type is refused: read as absent, it would save over
    // the session's own file.
    VELMORA_TRY(const auto given, args::text("session.save", params, "path"));
    std::string path;
    if (given)
        path = std::string(*given);
    else if (engine.session_path)
        path = engine.session_path->string();
    else
        return err(EngineError::bad_params("session.save", "no path yet: pass `path` (Save As)"));
    return save_to(engine, "session.save", path, params);
}

// Here `path` is required, so this command cannot fall back on the session's own file as save
// does.
CommandResult save_as(Engine& engine, const json::Value& params) {
    auto path = required_path("session.save_as", params);
    if (!path)
        return err(std::move(path).error());
    return save_to(engine, "session.save_as", *path, params);
}

// Writes through io::write_session, not engine.save, and leaves engine.session_path alone: a later
// session.save still goes to the session's own file, not to the copy.
CommandResult save_copy(Engine& engine, const json::Value& params) {
    auto path = required_path("session.save_copy", params);
    if (!path)
        return err(std::move(path).error());
    if (auto ok = check_target(engine, "session.save_copy", io::session_file_path(*path), params); !ok)
        return err(std::move(ok).error());
    auto outcome = io::write_session(*engine.session, *path);
    if (!outcome)
        return err(std::move(outcome).error());
    return saved_reply(outcome->audio_files_written, outcome->path.string());
}

// A template keeps the tracks and their playlists but none of the material: clips, sources, videos
// and loaded audio are taken out before writing.
CommandResult save_template(Engine& engine, const json::Value& params) {
    auto path = required_path("session.save_template", params);
    if (!path)
        return err(std::move(path).error());
    const fs::path target = io::session_file_path(*path);
    if (auto ok = check_target(engine, "session.save_template", target, params); !ok)
        return err(std::move(ok).error());
    // The clearing below is done on this copy; on *engine.session it would empty the session the
    // user is working in.
    Session copy = *engine.session;
    // Inactive playlists are emptied too. A clip left behind would refer to a source that is
    // cleared below.
    for (auto& track : copy.tracks)
        for (auto& playlist : track.playlists)
            playlist.clips.clear();
    copy.sources.clear();
    copy.videos.clear();
    copy.audio.clear();
    // Only the session's JSON is written, with no audio beside it, so the reply has a path but no
    // `audio_files_written`.
    if (auto written = io::write_atomic(target, copy.to_json()); !written)
        return err(std::move(written).error());
    json::Value reply = json::Value::object();
    reply["path"] = target.string();
    return reply;
}

// Opens the saved file again in place of the current session. The row is enabled only with a saved
// file, but the handler tests the path itself before it dereferences it.
CommandResult revert(Engine& engine, const json::Value&) {
    if (!engine.session_path)
        return err(EngineError::bad_params("session.revert", "the session has not been saved"));
    // A copy, because opening may assign engine.session_path while the argument is still in use.
    const fs::path path = *engine.session_path;
    auto opened = engine.open(path);
    if (!opened)
        return err(std::move(opened).error());
    return json::Value::object();
}

} // namespace

// Each `params` text describes what its handler reads, so the two must be changed together. Revert
// is the one row that is not always enabled.
std::vector<CommandSpec> commands() {
    return {
        CommandSpec{.shortcut = "Cmd+N",
                    .id = "session.new",
                    .label = "New...",
                    .menu = {"File"},
                    .params =
                        "{name?: 'Untitled', sample_rate?: 48000, bit_depth?: 24, template?: blank|demo}",
                    .enabled = enabled::always,
                    .handler = new_session,
                    .keeps = Keeps::journal},
        CommandSpec{.shortcut = "Cmd+O",
                    .id = "session.open",
                    .label = "Open Session...",
                    .menu = {"File"},
                    .params = "{path}",
                    .enabled = enabled::always,
                    .handler = open_session,
                    .keeps = Keeps::journal},
        CommandSpec{.shortcut = "Cmd+Shift+W",
                    .id = "session.close",
                    .label = "Close Session",
                    .menu = {"File"},
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = close_session,
                    .keeps = Keeps::journal},
        CommandSpec{.shortcut = "Cmd+S",
                    .id = "session.save",
                    .label = "Save Session",
                    .menu = {"File"},
                    .params = "{path?, replace?: false}",
                    .enabled = enabled::always,
                    .handler = save,
                    .keeps = Keeps::journal},
        CommandSpec{.shortcut = "Cmd+Shift+S",
                    .id = "session.save_as",
                    .label = "Save Session As...",
                    .menu = {"File"},
                    .params = "{path, replace?: false}",
                    .enabled = enabled::always,
                    .handler = save_as,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "session.save_copy",
                    .label = "Save Session Copy In...",
                    .menu = {"File"},
                    .params = "{path, replace?: false}",
                    .enabled = enabled::always,
                    .handler = save_copy,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "session.save_template",
                    .label = "Save As Template...",
                    .menu = {"File"},
                    .params = "{path, replace?: false}",
                    .enabled = enabled::always,
                    .handler = save_template,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "session.revert",
                    .label = "Revert Session to Saved...",
                    .menu = {"File"},
                    .params = "{}",
                    .enabled = enabled::has_saved_file,
                    .handler = revert,
                    .keeps = Keeps::journal},
    };
}

} // namespace velmora::engine::cmd::session::files
