// The score: MusicXML for notation programs, the printed SVG page and the
// score's setup.

#include "commands/file/arguments.h"
#include "commands/modules.h"

#include <velmora/engine/resolve.h>
#include <velmora/engine/score_export.h>

#include <optional>
#include <span>

namespace velmora::engine::cmd::file::notation {

namespace {

// The three score exports: the chosen MIDI and instrument tracks (all of them
// unless `tracks` or `track` is given), at `path` or in the temporary folder.
CommandResult export_score(Engine& engine, const json::Value& params, std::string_view id,
                           score::ScoreFormat format) {
    // The path may be missing; the exporter then picks the place itself. The command id is passed
    // through so that errors name the command the user ran, not this shared helper.
    VELMORA_TRY(const auto path, args::text(id, params, "path"));
    auto tracks = optional_tracks(engine, id, params);
    if (!tracks)
        return err(std::move(tracks).error());
    // Unset means no choice was made, which differs from an empty choice. When set, the span only
    // points into the vector held by `tracks`, so `tracks` must stay alive and unchanged until
    // export_score returns.
    std::optional<std::span<const Id>> chosen;
    if (*tracks)
        chosen = std::span<const Id>(**tracks);
    auto done = score::export_score(*engine.session, id, chosen, format, path);
    if (!done)
        return err(std::move(done).error());
    // The path comes from the finished export and not from the params, since it is the only way
    // for a caller who gave none to find the file.
    return json::Value{{"measures", done->measures}, {"parts", done->parts}, {"path", done->path}};
}

CommandResult export_notation(Engine& engine, const json::Value& params) {
    return export_score(engine, params, "file.export_notation", score::ScoreFormat::MusicXml);
}

// Produces the same MusicXML as export_notation. The two differ in their command id and in their
// menu row, where this one lists `path` as optional.
CommandResult send_to_notation(Engine& engine, const json::Value& params) {
    return export_score(engine, params, "file.send_to_notation", score::ScoreFormat::MusicXml);
}

// Shares the track choice and path handling with the MusicXML exports; only the format differs.
CommandResult print_score(Engine& engine, const json::Value& params) {
    return export_score(engine, params, "file.print_score", score::ScoreFormat::Svg);
}

// Values of other types than the field's are ignored; every call is a change.
CommandResult score_setup(Engine& engine, const json::Value& params) {
    // Collects just the fields the caller gave with the right type. The others stay at their
    // initial state, so apply_setup can tell them from given values.
    score::ScoreSetup setup;
    if (auto title = args::str(params, "title"))
        setup.title = std::string(*title);
    if (auto composer = args::str(params, "composer"))
        setup.composer = std::string(*composer);
    // Any number is accepted and handed on as a double, with no rounding or limit applied at this
    // point.
    if (const json::Value* bars = args::get(params, "bars_per_system"); bars && bars->is_number())
        setup.bars_per_system = bars->get<double>();
    setup.show_track_names = args::flag(params, "show_track_names");
    // The settings returned here are those in force after the change, so the reply can differ from
    // what was asked and also shows the fields the caller left out.
    const score::ScoreSettings now = score::apply_setup(engine, setup);
    return json::Value{{"bars_per_system", now.bars_per_system},
                       {"composer", now.composer},
                       {"show_track_names", now.show_track_names},
                       {"title", now.title}};
}

} // namespace

// The three exports keep only the journal. The setup row keeps undo too, since it changes the
// session's score settings.
std::vector<CommandSpec> commands() {
    return {
        CommandSpec{.id = "file.export_notation",
                    .label = "Notation...",
                    .menu = {"File", "Export"},
                    .params = "{path, tracks?} — MIDI tracks as MusicXML (.musicxml)",
                    .enabled = enabled::always,
                    .handler = export_notation,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "file.send_to_notation",
                    .label = "Notation Program",
                    .menu = {"File", "Send To..."},
                    .params =
                        "{path?, tracks?} — writes MusicXML for a notation program (to the temp folder when "
                        "no `path`)",
                    .enabled = enabled::always,
                    .handler = send_to_notation,
                    .keeps = Keeps::journal},
        CommandSpec{.shortcut = "Cmd+P",
                    .id = "file.print_score",
                    .label = "Print Score...",
                    .menu = {"File"},
                    .params = "{path?, tracks?} — engraves the MIDI tracks as a printable SVG page",
                    .enabled = enabled::always,
                    .handler = print_score,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "file.score_setup",
                    .label = "Score Setup...",
                    .menu = {"File"},
                    .params =
                        "{title?, composer?, bars_per_system?: 1..16, show_track_names?: bool} — returns the "
                        "current setup",
                    .enabled = enabled::always,
                    .handler = score_setup,
                    .keeps = Keeps::undo_and_journal},
    };
}

} // namespace velmora::engine::cmd::file::notation
