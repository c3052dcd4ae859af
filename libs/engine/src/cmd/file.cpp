// The file commands, first in the catalogue: the session commands
// (session.cpp), the imports, the bounces and clip export (file_bounce.cpp),
// the exports, the score commands, the clip-group commands, file.get_info and
// app.quit. The rows of this file stand beside their handlers; the work is
// done by the file operations (file_ops.h) and the session files (session_io.h).

#include "cmd/modules.h"
#include "session_io/cut_short.h"

#include <velmora/audio_io/audio_log.h>
#include <velmora/engine/file_access.h>
#include <velmora/engine/file_ops.h>
#include <velmora/engine/inspect.h>
#include <velmora/engine/resolve.h>
#include <velmora/engine/score_export.h>
#include <velmora/engine/session_io.h>
#include <velmora/engine/text_report.h>
#include <velmora/model/input_file.h>
#include <velmora/model/text.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

namespace velmora::engine::cmd::file {

namespace fs = std::filesystem;

namespace {

// Shared by the catalogue rows and the handlers' error messages, so that the two cannot drift
// apart.
constexpr std::string_view kImportAudio = "file.import_audio";
constexpr std::string_view kImportMidi = "file.import_midi";
constexpr std::string_view kImportVideo = "file.import_video";
constexpr std::string_view kExportMidi = "file.export_midi";
constexpr std::string_view kExportText = "file.export_session_text";
constexpr std::string_view kExportTracks = "file.export_selected_tracks_as_session";
constexpr std::string_view kExportGroups = "file.export_clip_groups";
constexpr std::string_view kImportGroups = "file.import_clip_groups";

// Returns a string of its own, so the path does not depend on the params staying alive.
Result<std::string, EngineError> required_path(std::string_view id, const json::Value& params) {
    VELMORA_TRY(const std::string_view path, args::required_text(id, params, "path"));
    return std::string(path);
}

// `at` in samples: absent is 0; a negative position becomes 0 unless `keep_negative`.
Result<Samples, EngineError> at_position(const Engine& engine, std::string_view id, const json::Value& params,
                                         bool keep_negative = false) {
    auto at = args::position(engine, id, params, "at");
    if (!at)
        return err(std::move(at).error());
    const Samples v = at->value_or(0);
    return keep_negative ? v : std::max<Samples>(v, 0);
}

// No list unless `tracks` or `track` is given.
Result<std::optional<std::vector<Id>>, EngineError> optional_tracks(const Engine& engine, std::string_view id,
                                                                    const json::Value& params) {
    // Keeps "not given" apart from a list that was given, which lets the exports choose their own
    // default set of tracks.
    if (args::get(params, "tracks") == nullptr && args::get(params, "track") == nullptr)
        return std::optional<std::vector<Id>>{};
    auto list = args::track_list(engine, id, params);
    if (!list)
        return err(std::move(list).error());
    return std::optional<std::vector<Id>>{std::move(*list)};
}

// Imports the files one after another, those of `paths` first and `path` last, all at the same
// position and with the same target. The first file that fails ends the command with its error,
// and later files are not tried.
CommandResult import_audio(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const auto listed, args::text_list(kImportAudio, params, "paths"));
    VELMORA_TRY(const auto path, args::text(kImportAudio, params, "path"));
    std::vector<std::string> files;
    if (listed)
        files.assign(listed->begin(), listed->end());
    if (path)
        files.emplace_back(*path);
    if (files.empty())
        return err(EngineError::bad_params(kImportAudio, "`path` or `paths` required"));
    auto at = at_position(engine, kImportAudio, params);
    if (!at)
        return err(std::move(at).error());
    auto track = args::track(engine, kImportAudio, params, "track");
    if (!track)
        return err(std::move(track).error());
    std::optional<Id> target = *track;
    // A given `track` wins and `new_tracks` is then not looked at. Only a literal false has an
    // effect; a missing value or one of another type leaves the target empty.
    if (!target) {
        if (const json::Value* v = args::get(params, "new_tracks");
            v != nullptr && v->is_boolean() && !v->get<bool>()) {
            const Session& s = *engine.session;
            // Picks the first selected track that is an audio track, passing over ids that no
            // longer name a track.
            for (Id id : s.edit.selected_tracks) {
                const model::Track* t = s.find_track(id);
                if (t != nullptr && t->kind == model::TrackKind::Audio) {
                    target = id;
                    break;
                }
            }
            if (!target)
                return err(EngineError::bad_params(
                    kImportAudio, "`new_tracks: false` needs `track` or a selected audio track"));
        }
    }
    json::Value imported = json::Value::array();
    for (const auto& file : files) {
        std::string name = fs::path(file).filename().string();
        // A path ending in a separator has an empty file name, and a file name may hold bytes that
        // are not UTF-8. Both get the plain name instead.
        if (name.empty() || !model::text::valid_utf8(name))
            name = "Audio";
        // Runs before the decoded copy is looked up, so a file that was decoded earlier must still
        // be readable now.
        if (auto ok = file_access::check_read(file); !ok)
            return err(EngineError::io(ok.error().message()));
        audio_io::AudioInfo info;
        std::shared_ptr<const model::SourceAudio> audio;
        // Made anew for each file and before any decoding, so the notices below name the file that
        // the warnings came from.
        audio_io::WarningScope warnings;
        // Three ways to the samples, cheapest first: a copy the engine has already decoded, the
        // file opened in place, and last the whole file read and decoded. Each fills `info` and
        // `audio`, so the import below is the same for all.
        if (auto cached = engine.take_decoded(file)) {
            info = cached->audio.info;
            // Filled while still mutable, then handed over through a pointer to const. The
            // channels are moved, not copied.
            auto held = std::make_shared<model::SourceAudio>();
            held->channels = std::move(cached->audio.channels);
            held->sample_rate = cached->sample_rate;
            audio = std::move(held);
        } else if (auto in_place = io::open_in_place(file, engine.session->sample_rate);
                   in_place && in_place->audio && !in_place->too_large) {
            info = in_place->info;
            audio = std::move(in_place->audio);
        } else {
            // Also reached when opening in place failed, gave no audio or found the file too
            // large. That result is dropped without an error, and this path reports its own.
            auto bytes = file_access::read_path(file);
            if (!bytes)
                return err(std::move(bytes).error());
            auto decoded = io::decode_for_import(name, *bytes, engine.session->sample_rate);
            if (!decoded)
                return err(std::move(decoded).error());
            info = decoded->info;
            audio = std::move(decoded->audio);
        }
        auto reply = io::import_decoded_audio(engine, name, info, std::move(audio), file, target, *at);
        if (!reply)
            return err(std::move(reply).error());
        // Comes after the import, so a file that could not be imported gives its error and no
        // notice.
        for (const auto& w : warnings.warnings())
            io::notice_cut_short(engine, fmt::format("{}: {}", model::shown_name(file), w));
        imported.push_back(std::move(*reply));
    }
    return json::Value{{"imported", std::move(imported)}};
}

CommandResult import_midi(Engine& engine, const json::Value& params) {
    auto path = required_path(kImportMidi, params);
    if (!path)
        return err(std::move(path).error());
    // Passes true to keep a negative position, unlike the audio and video imports, which move it
    // to 0.
    auto at = at_position(engine, kImportMidi, params, true);
    if (!at)
        return err(std::move(at).error());
    // The size limit applies while reading, so an oversized file is refused before it reaches the
    // MIDI reader.
    auto bytes = file_access::read_within(*path, model::kMidiFileLimit);
    if (!bytes)
        return err(std::move(bytes).error());
    const json::Value* flag = args::get(params, "tempo_map");
    // On by default: only a literal false turns the tempo map off, and a value of another type
    // counts as true.
    const bool tempo_map = flag == nullptr || !flag->is_boolean() || flag->get<bool>();
    auto tracks = file_ops::import_midi(engine, *bytes, *at, tempo_map);
    if (!tracks)
        return err(std::move(tracks).error());
    json::Value list = json::Value::array();
    for (Id id : *tracks)
        list.push_back(id);
    return json::Value{{"tracks", std::move(list)}};
}

CommandResult import_video(Engine& engine, const json::Value& params) {
    auto path = required_path(kImportVideo, params);
    if (!path)
        return err(std::move(path).error());
    auto at = at_position(engine, kImportVideo, params);
    if (!at)
        return err(std::move(at).error());
    return file_ops::import_movie(engine, *path, *at);
}

CommandResult export_midi(Engine& engine, const json::Value& params) {
    auto path = required_path(kExportMidi, params);
    if (!path)
        return err(std::move(path).error());
    auto tracks = optional_tracks(engine, kExportMidi, params);
    if (!tracks)
        return err(std::move(tracks).error());
    // The bytes are complete before the file is written, so an export that fails here does not
    // touch the target.
    auto bytes = file_ops::export_midi(engine, *tracks);
    if (!bytes)
        return err(std::move(bytes).error());
    if (auto written = file_access::write(*path, *bytes); !written)
        return err(std::move(written).error());
    return json::Value{{"bytes", bytes->size()}, {"path", *path}};
}

// The three score exports: the chosen MIDI and instrument tracks (all of them
// unless `tracks` or `track` is given), at `path` or in the temporary folder.
CommandResult export_score(Engine& engine, const json::Value& params, std::string_view id,
                           score::ScoreFormat format) {
    VELMORA_TRY(const auto path, args::text(id, params, "path"));
    auto tracks = optional_tracks(engine, id, params);
    if (!tracks)
        return err(std::move(tracks).error());
    // Only a view of the list held by `tracks`, which has to live until export_score returns. Left
    // empty, it stands for no choice of tracks, which differs from an empty list.
    std::optional<std::span<const Id>> chosen;
    if (*tracks)
        chosen = std::span<const Id>(**tracks);
    auto done = score::export_score(*engine.session, id, chosen, format, path);
    if (!done)
        return err(std::move(done).error());
    // The path comes from the exporter, because the caller may have given none and needs to learn
    // where the score went.
    return json::Value{{"measures", done->measures}, {"parts", done->parts}, {"path", done->path}};
}

CommandResult export_notation(Engine& engine, const json::Value& params) {
    return export_score(engine, params, "file.export_notation", score::ScoreFormat::MusicXml);
}

// Writes the same MusicXML as export_notation; only the command id passed along differs.
CommandResult send_to_notation(Engine& engine, const json::Value& params) {
    return export_score(engine, params, "file.send_to_notation", score::ScoreFormat::MusicXml);
}

// Shares the path and track handling of the notation exports and differs in format: SVG in place
// of MusicXML.
CommandResult print_score(Engine& engine, const json::Value& params) {
    return export_score(engine, params, "file.print_score", score::ScoreFormat::Svg);
}

// Values of other types than the field's are ignored; every call is a change.
CommandResult score_setup(Engine& engine, const json::Value& params) {
    // Fields that are missing or of the wrong type are not filled in, so apply_setup can tell them
    // from given ones.
    score::ScoreSetup setup;
    if (auto title = args::str(params, "title"))
        setup.title = std::string(*title);
    if (auto composer = args::str(params, "composer"))
        setup.composer = std::string(*composer);
    if (const json::Value* bars = args::get(params, "bars_per_system"); bars && bars->is_number())
        setup.bars_per_system = bars->get<double>();
    setup.show_track_names = args::flag(params, "show_track_names");
    // The reply is built from the settings that come back, not from the params, so it shows what
    // is in force after the call.
    const score::ScoreSettings now = score::apply_setup(engine, setup);
    return json::Value{{"bars_per_system", now.bars_per_system},
                       {"composer", now.composer},
                       {"show_track_names", now.show_track_names},
                       {"title", now.title}};
}

// The report is returned as text in either case; a path only adds a written copy of it.
CommandResult export_session_text(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const auto path, args::text(kExportText, params, "path"));
    std::string report = inspect::session_text_report(engine);
    if (path) {
        const fs::path target{std::string(*path)};
        // Checked before writing, so a refused target keeps its contents. The params go along
        // whole because the row's `replace` option is among them.
        if (auto ok = session::check_target(engine, kExportText, target, params); !ok)
            return err(std::move(ok).error());
        if (auto written = file_access::write_text(target, report); !written)
            return err(std::move(written).error());
    }
    // The move has to wait until here, since the write above still reads the report.
    return json::Value{{"text", std::move(report)}};
}

// Saves a cut-down copy of the session through a second engine. The open session is only read, so
// its tracks and its own file path stay as they are.
CommandResult export_selected_tracks(Engine& engine, const json::Value& params) {
    auto path = required_path(kExportTracks, params);
    if (!path)
        return err(std::move(path).error());
    // Checks the name that session_file_path makes of the path, not the raw text, so that the
    // question is asked about the session file itself.
    if (auto ok = session::check_target(engine, kExportTracks, io::session_file_path(*path), params); !ok)
        return err(std::move(ok).error());
    auto tracks = args::tracks(engine, kExportTracks, params);
    if (!tracks)
        return err(std::move(tracks).error());
    Session copy = *engine.session;
    std::vector<model::Track> kept;
    // Master tracks are kept whether or not they were asked for. The loop follows the session's
    // order, so the order of ids in the request has no effect.
    for (const auto& t : copy.tracks)
        if (t.kind == model::TrackKind::Master ||
            std::find(tracks->begin(), tracks->end(), t.id) != tracks->end())
            kept.push_back(t);
    // `kept` holds copies, so the list can be emptied and filled again without losing them.
    copy.tracks.clear();
    for (auto& t : kept)
        copy.tracks.push_back(std::move(t));
    Engine other(std::move(copy));
    if (auto saved = other.save(*path); !saved)
        return err(std::move(saved).error());
    // Taken from the second engine after the save, so the reply names the file as the engine
    // recorded it and not as the caller typed it.
    return json::Value{{"path", other.session_path->string()}};
}

CommandResult export_clip_groups(Engine& engine, const json::Value& params) {
    auto path = required_path(kExportGroups, params);
    if (!path)
        return err(std::move(path).error());
    VELMORA_TRY(const std::vector<Id> clips, args::clips(engine, kExportGroups, params));
    auto written = file_ops::export_clip_group(engine, clips, *path);
    if (!written)
        return err(std::move(written).error());
    // Gives the path that clip_group_target derives, which may differ from the text in the params.
    return json::Value{{"clips", *written}, {"path", file_ops::clip_group_target(*path).string()}};
}

// Brings in the clips of a group file and then makes them the selection. Unlike the other imports
// here, it starts at the edit selection when no position is given.
CommandResult import_clip_groups(Engine& engine, const json::Value& params) {
    auto path = required_path(kImportGroups, params);
    if (!path)
        return err(std::move(path).error());
    auto given = args::position(engine, kImportGroups, params, "at");
    if (!given)
        return err(std::move(given).error());
    // The lower limit applies to both the given position and the selection start, so a negative
    // one of either kind becomes 0.
    const Samples at = std::max<Samples>(given->value_or(engine.session->edit.selection.start), 0);
    auto tracks = args::track_list(engine, kImportGroups, params);
    if (!tracks)
        return err(std::move(tracks).error());
    // Only the first track of the list is used, as the place to begin. With an empty list the
    // import gets no track and has to settle that itself.
    const std::optional<Id> track = tracks->empty() ? std::nullopt : std::optional<Id>(tracks->front());
    auto clips = file_ops::import_clip_group(engine, *path, track, at);
    if (!clips)
        return err(std::move(clips).error());
    // Reached only after a successful import, so a failed one leaves the selection alone.
    engine.begin_change().edit.selected_clips = *clips;
    json::Value list = json::Value::array();
    for (Id id : *clips)
        list.push_back(id);
    return json::Value{{"clips", std::move(list)}};
}

CommandResult get_info(Engine& engine, const json::Value&) {
    return inspect::inspect_session(engine, inspect::Detail::Summary);
}

// Leaves the engine untouched. The reply is the whole effect, and ending the program is up to
// whoever reads it.
CommandResult quit(Engine&, const json::Value&) {
    return json::Value{{"quit", true}};
}

} // namespace

// Wired into the catalogue by the module that lists its row.
CommandResult import_session_data(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const auto path, args::text("file.import_session_data", params, "path"));
    // An empty path goes on to the reading, which refuses it as every reader does.
    if (!path || (!path->empty() && model::text::trim_unicode_space(*path).empty()))
        return err(EngineError::bad_params("file.import_session_data", "`path` required"));
    // Stays empty when `tracks` is absent or null, which means every track. An array without a
    // single string gives an empty list instead, which is not the same thing.
    std::optional<std::vector<std::string>> names;
    // Without a list every track arrives, so `tracks` of another type is refused.
    if (const json::Value* list = args::get(params, "tracks"); list != nullptr && !list->is_null()) {
        if (!list->is_array())
            return err(EngineError::bad_params("file.import_session_data",
                                               "`tracks` must be an array of track names"));
        names.emplace();
        // Entries that are not strings are passed over and do not refuse the request.
        for (const auto& name : *list)
            if (name.is_string())
                names->push_back(name.get<std::string>());
    }
    return file_ops::import_session_data(engine, *path, names);
}

// Builds the list in catalogue order: the session rows first, then the rows below with the bounce
// and clip export rows set between them. Moving a row here moves it in the catalogue.
std::vector<CommandSpec> commands() {
    std::vector<CommandSpec> rows = session::commands();
    std::vector<CommandSpec> bounce = file_bounce::commands(); // bounce_mix, bounce_stems, export_clips
    // Copies one bounce row out by its id, so rows defined elsewhere can stand among these. The id
    // must be one that file_bounce::commands() returns, because the search result is used
    // directly.
    auto take = [&](std::string_view id) {
        auto it =
            std::find_if(bounce.begin(), bounce.end(), [&](const CommandSpec& r) { return r.id == id; });
        return *it;
    };
    // Among the rows written out here, those that change the session are marked undoable, while
    // the exports, the info query and quit are not. The info query is also the only one that is
    // not journaled.
    std::vector<CommandSpec> own = {
        CommandSpec{.shortcut = "Cmd+Shift+I",
                    .id = kImportAudio,
                    .label = "Audio...",
                    .menu = {"File", "Import"},
                    .params = "{path | paths: [..], track?: target track, at?: position, new_tracks?: true "
                              "(default; false uses `track` or the selected audio track)}",
                    .enabled = enabled::always,
                    .handler = import_audio,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Cmd+Alt+I",
                    .id = kImportMidi,
                    .label = "MIDI...",
                    .menu = {"File", "Import"},
                    .params = "{path, at?}",
                    .enabled = enabled::always,
                    .handler = import_midi,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Cmd+Ctrl+I",
                    .id = kImportVideo,
                    .label = "Video...",
                    .menu = {"File", "Import"},
                    .params = "{path, at?} — adds a Video track clip for the movie's picture (H.264, ProRes, "
                              "Motion JPEG) and imports its audio onto a new track",
                    .enabled = enabled::always,
                    .handler = import_video,
                    .journaled = true,
                    .undoable = true},
        take("file.bounce_mix"),
        take("file.bounce_stems"),
        CommandSpec{.id = kExportMidi,
                    .label = "MIDI...",
                    .menu = {"File", "Export"},
                    .params = "{path, tracks?}",
                    .enabled = enabled::always,
                    .handler = export_midi,
                    .journaled = true},
        CommandSpec{.id = kExportText,
                    .label = "Session Info as Text...",
                    .menu = {"File", "Export"},
                    .params = "{path?, replace?: false}",
                    .enabled = enabled::always,
                    .handler = export_session_text,
                    .journaled = true},
        take("file.export_clips"),
        CommandSpec{.id = kExportTracks,
                    .label = "Selected Tracks as New Session...",
                    .menu = {"File", "Export"},
                    .params = "{path, tracks?, replace?: false}",
                    .enabled = enabled::has_selection,
                    .handler = export_selected_tracks,
                    .journaled = true},
        CommandSpec{.id = "file.export_notation",
                    .label = "Notation...",
                    .menu = {"File", "Export"},
                    .params = "{path, tracks?} — MIDI tracks as MusicXML (.musicxml)",
                    .enabled = enabled::always,
                    .handler = export_notation,
                    .journaled = true},
        CommandSpec{.id = "file.send_to_notation",
                    .label = "Notation Program",
                    .menu = {"File", "Send To..."},
                    .params =
                        "{path?, tracks?} — writes MusicXML for a notation program (to the temp folder when "
                        "no `path`)",
                    .enabled = enabled::always,
                    .handler = send_to_notation,
                    .journaled = true},
        CommandSpec{.shortcut = "Cmd+P",
                    .id = "file.print_score",
                    .label = "Print Score...",
                    .menu = {"File"},
                    .params = "{path?, tracks?} — engraves the MIDI tracks as a printable SVG page",
                    .enabled = enabled::always,
                    .handler = print_score,
                    .journaled = true},
        CommandSpec{.id = "file.score_setup",
                    .label = "Score Setup...",
                    .menu = {"File"},
                    .params =
                        "{title?, composer?, bars_per_system?: 1..16, show_track_names?: bool} — returns the "
                        "current setup",
                    .enabled = enabled::always,
                    .handler = score_setup,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = kExportGroups,
                    .label = "Export Clip Groups...",
                    .params = "{path, clips?} — writes a .vmgrp clip group file with its audio",
                    .enabled = enabled::always,
                    .handler = export_clip_groups,
                    .journaled = true},
        CommandSpec{.id = kImportGroups,
                    .label = "Clip Groups...",
                    .menu = {"File", "Import"},
                    .params = "{path, track?: first target track, at?}",
                    .enabled = enabled::always,
                    .handler = import_clip_groups,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "file.get_info",
                    .label = "Get Info...",
                    .menu = {"File"},
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = get_info},
        CommandSpec{.shortcut = "Cmd+Q",
                    .id = "app.quit",
                    .label = "Quit",
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = quit,
                    .journaled = true},
    };
    // Moves the rows over instead of copying their texts; `own` is not read again afterwards.
    rows.insert(rows.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
    return rows;
}

} // namespace velmora::engine::cmd::file
