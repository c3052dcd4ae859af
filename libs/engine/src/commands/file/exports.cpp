// The exports of the session's contents: its MIDI as a Standard MIDI File,
// its report as text, and the selected tracks as a session of their own.

#include "commands/file/arguments.h"
#include "commands/modules.h"

#include <velmora/engine/file_access.h>
#include <velmora/engine/file_ops.h>
#include <velmora/engine/inspect.h>
#include <velmora/engine/resolve.h>
#include <velmora/engine/session_io.h>
#include <velmora/engine/text_report.h>

#include <algorithm>
#include <filesystem>

namespace velmora::engine::cmd::file::exports {

namespace fs = std::filesystem;

namespace {

// Writes parts of the session out without changing the session that is open. The MIDI export
// builds its bytes and then writes them, the text export returns its report and writes it only
// when a path is given, and the track export saves a reduced copy of the session through a second
// engine. The table at the end ties the handlers to their menu rows.
constexpr std::string_view kExportMidi = "file.export_midi";
constexpr std::string_view kExportText = "file.export_session_text";
constexpr std::string_view kExportTracks = "file.export_selected_tracks_as_session";
CommandResult export_midi(Engine& engine, const json::Value& params) {
    auto path = required_path(kExportMidi, params);
    if (!path)
        return err(std::move(path).error());
    auto tracks = optional_tracks(engine, kExportMidi, params);
    if (!tracks)
        return err(std::move(tracks).error());
    // The whole file is built in memory before anything is written, so a failure here leaves the
    // target untouched.
    auto bytes = file_ops::export_midi(engine, *tracks);
    if (!bytes)
        return err(std::move(bytes).error());
    if (auto written = file_access::write(*path, *bytes); !written)
        return err(std::move(written).error());
    return json::Value{{"bytes", bytes->size()}, {"path", *path}};
}

// `path` is optional: without it the report is only returned, and with it the same text is also
// written to disk.
CommandResult export_session_text(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const auto path, args::text(kExportText, params, "path"));
    std::string report = inspect::session_text_report(engine);
    if (path) {
        const fs::path target{std::string(*path)};
        // This has to come before the write, since it decides whether the target may be used. It
        // gets the params because the caller's `replace` flag is among them.
        if (auto ok = session::check_target(engine, kExportText, target, params); !ok)
            return err(std::move(ok).error());
        if (auto written = file_access::write_text(target, report); !written)
            return err(std::move(written).error());
    }
    // The report is moved into the reply, so writing it to the file has to be finished by now.
    return json::Value{{"text", std::move(report)}};
}

CommandResult export_selected_tracks(Engine& engine, const json::Value& params) {
    auto path = required_path(kExportTracks, params);
    if (!path)
        return err(std::move(path).error());
    // The check is made on the path as session_file_path forms it, not on the raw parameter, and
    // before the session is copied.
    if (auto ok = session::check_target(engine, kExportTracks, io::session_file_path(*path), params); !ok)
        return err(std::move(ok).error());
    auto tracks = args::tracks(engine, kExportTracks, params);
    if (!tracks)
        return err(std::move(tracks).error());
    // Everything below works on this copy. Apart from its track list, the session's contents go
    // into the new file as they are.
    Session copy = *engine.session;
    std::vector<model::Track> kept;
    // Master tracks stay whether chosen or not. The loop follows the session's order, not the
    // order of the request: with tracks A, B, C and Master, asking for C and A keeps A, C, Master.
    for (const auto& t : copy.tracks)
        if (t.kind == model::TrackKind::Master ||
            std::find(tracks->begin(), tracks->end(), t.id) != tracks->end())
            kept.push_back(t);
    copy.tracks.clear();
    for (auto& t : kept)
        copy.tracks.push_back(std::move(t));
    // A separate engine takes ownership of the reduced session and saves it, so the running engine
    // keeps its own session and path.
    Engine other(std::move(copy));
    if (auto saved = other.save(*path); !saved)
        return err(std::move(saved).error());
    // Read after the save succeeded, because the reply reports the path that the second engine
    // holds for its session.
    return json::Value{{"path", other.session_path->string()}};
}

} // namespace

// Only the track export depends on a selection to be enabled. All three rows keep just the
// journal, as none of them edits the open session.
std::vector<CommandSpec> commands() {
    return {
        CommandSpec{.id = kExportMidi,
                    .label = "MIDI...",
                    .menu = {"File", "Export"},
                    .params = "{path, tracks?}",
                    .enabled = enabled::always,
                    .handler = export_midi,
                    .keeps = Keeps::journal},
        CommandSpec{.id = kExportText,
                    .label = "Session Info as Text...",
                    .menu = {"File", "Export"},
                    .params = "{path?, replace?: false}",
                    .enabled = enabled::always,
                    .handler = export_session_text,
                    .keeps = Keeps::journal},
        CommandSpec{.id = kExportTracks,
                    .label = "Selected Tracks as New Session...",
                    .menu = {"File", "Export"},
                    .params = "{path, tracks?, replace?: false}",
                    .enabled = enabled::has_selection,
                    .handler = export_selected_tracks,
                    .keeps = Keeps::journal},
    };
}

} // namespace velmora::engine::cmd::file::exports
