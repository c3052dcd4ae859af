// The imports: audio files, Standard MIDI Files, movies and the tracks of
// another session; the work is done by the file operations (file_ops.h).

#include "commands/file/arguments.h"
#include "commands/modules.h"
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

namespace velmora::engine::cmd::file::imports {

namespace fs = std::filesystem;

namespace {

// Brings audio, MIDI, movies and the tracks of another session into the open one. Each handler
// checks its parameters before it touches a file. Audio is handled here file by file, choosing the
// cheapest way to get decoded samples before io::import_decoded_audio places them, while the other
// three pass their checked input to file_ops. The table at the end makes each import a File >
// Import row.
constexpr std::string_view kImportAudio = "file.import_audio";
constexpr std::string_view kImportMidi = "file.import_midi";
constexpr std::string_view kImportVideo = "file.import_video";
// Imports the files one after another and stops at the first error, so later files are not tried.
// The reply holds one entry per file, in the order they were handled.
CommandResult import_audio(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const auto listed, args::text_list(kImportAudio, params, "paths"));
    VELMORA_TRY(const auto path, args::text(kImportAudio, params, "path"));
    std::vector<std::string> files;
    if (listed)
        files.assign(listed->begin(), listed->end());
    // `path` adds to `paths` instead of replacing it: `paths` of a.wav and b.wav with `path` c.wav
    // imports a, b, c.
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
    // An explicit `track` wins, and `new_tracks` is then not looked at. If the target is still
    // empty after this block, import_decoded_audio is called without one.
    std::optional<Id> target = *track;
    if (!target) {
        // Only a real boolean false asks for an existing track. A missing value, true, or a value
        // of another type keeps the default.
        if (const json::Value* v = args::get(params, "new_tracks");
            v != nullptr && v->is_boolean() && !v->get<bool>()) {
            const Session& s = *engine.session;
            // Takes the first audio track in selection order. Selected ids that no longer resolve
            // and tracks of other kinds are passed over.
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
        // The file name becomes the name of the import. It is empty for a path that ends in a
        // slash and may not be valid UTF-8 on some systems; both cases fall back to a plain name.
        std::string name = fs::path(file).filename().string();
        if (name.empty() || !model::text::valid_utf8(name))
            name = "Audio";
        // Runs ahead of all three ways of getting the audio, so a file decoded earlier must still
        // be readable now.
        if (auto ok = file_access::check_read(file); !ok)
            return err(EngineError::io(ok.error().message()));
        audio_io::AudioInfo info;
        std::shared_ptr<const model::SourceAudio> audio;
        // Declared before any decoding and renewed for each file, so the warnings read at the end
        // of the pass belong to this file alone.
        audio_io::WarningScope warnings;
        // First choice: audio the engine has already decoded for this file. Its channels are
        // moved, not copied, into a new source that is then shared as const.
        if (auto cached = engine.take_decoded(file)) {
            info = cached->audio.info;
            auto held = std::make_shared<model::SourceAudio>();
            held->channels = std::move(cached->audio.channels);
            held->sample_rate = cached->sample_rate;
            audio = std::move(held);
        } else if (auto in_place = io::open_in_place(file, engine.session->sample_rate);
                   in_place && in_place->audio && !in_place->too_large) {
            // Second choice: the file used in place. If opening fails, gives no audio or reports
            // the file as too large, that is not an error; the branch below reads and decodes the
            // file instead.
            info = in_place->info;
            audio = std::move(in_place->audio);
        } else {
            // Last choice: read the whole file and decode it with the session's sample rate.
            // Errors from reading or decoding end the command here.
            auto bytes = file_access::read_path(file);
            if (!bytes)
                return err(std::move(bytes).error());
            auto decoded = io::decode_for_import(name, *bytes, engine.session->sample_rate);
            if (!decoded)
                return err(std::move(decoded).error());
            info = decoded->info;
            audio = std::move(decoded->audio);
        }
        // Each file gets the same position; it is not moved on by the length of the file before.
        auto reply = io::import_decoded_audio(engine, name, info, std::move(audio), file, target, *at);
        if (!reply)
            return err(std::move(reply).error());
        // Notices are raised only once the file has been imported, and each carries the file's
        // shown name, so that several files in one call can be told apart.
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
    auto at = at_position(engine, kImportMidi, params, true);
    if (!at)
        return err(std::move(at).error());
    // The read is bounded by the MIDI size limit, so an oversized file is refused before any
    // parsing.
    auto bytes = file_access::read_within(*path, model::kMidiFileLimit);
    if (!bytes)
        return err(std::move(bytes).error());
    const json::Value* flag = args::get(params, "tempo_map");
    // The tempo map is imported unless the caller passes a real false: a missing flag, null or the
    // string "no" all count as true.
    const bool tempo_map = flag == nullptr || !flag->is_boolean() || flag->get<bool>();
    auto tracks = file_ops::import_midi(engine, *bytes, *at, tempo_map);
    if (!tracks)
        return err(std::move(tracks).error());
    json::Value list = json::Value::array();
    for (Id id : *tracks)
        list.push_back(id);
    return json::Value{{"tracks", std::move(list)}};
}

// Only the path and position are settled here. The reply, or the error, is the one import_movie
// gives.
CommandResult import_video(Engine& engine, const json::Value& params) {
    auto path = required_path(kImportVideo, params);
    if (!path)
        return err(std::move(path).error());
    auto at = at_position(engine, kImportVideo, params);
    if (!at)
        return err(std::move(at).error());
    return file_ops::import_movie(engine, *path, *at);
}

} // namespace

// Also called by the tests, which pass it a session file of their making.
CommandResult import_session_data(Engine& engine, const json::Value& params) {
    // Refuses a missing path and one made only of blanks: "  " is not empty but trims to nothing,
    // so it stops here.
    VELMORA_TRY(const auto path, args::text("file.import_session_data", params, "path"));
    // An empty path goes on to the reading, which refuses it as every reader does.
    if (!path || (!path->empty() && model::text::trim_unicode_space(*path).empty()))
        return err(EngineError::bad_params("file.import_session_data", "`path` required"));
    // Two cases must stay apart: no value means every track, while a list, even an empty one,
    // means just the names in it.
    std::optional<std::vector<std::string>> names;
    // Without a list every track arrives, so `tracks` of another type is refused.
    if (const json::Value* list = args::get(params, "tracks"); list != nullptr && !list->is_null()) {
        if (!list->is_array())
            return err(EngineError::bad_params("file.import_session_data",
                                               "`tracks` must be an array of track names"));
        // Set before the loop, so that `[]` gives an empty list and not the "every track" case.
        // Entries that are not strings are skipped: ["Vox", 3] asks for Vox alone.
        names.emplace();
        for (const auto& name : *list)
            if (name.is_string())
                names->push_back(name.get<std::string>());
    }
    return file_ops::import_session_data(engine, *path, names);
}

// All four rows keep undo as well as the journal, because each import changes the open session.
std::vector<CommandSpec> commands() {
    std::vector<CommandSpec> rows = {
        CommandSpec{.shortcut = "Cmd+Shift+I",
                    .id = kImportAudio,
                    .label = "Audio...",
                    .menu = {"File", "Import"},
                    .params = "{path | paths: [..], track?: target track, at?: position, new_tracks?: true "
                              "(default; false uses `track` or the selected audio track)}",
                    .enabled = enabled::always,
                    .handler = import_audio,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Cmd+Alt+I",
                    .id = kImportMidi,
                    .label = "MIDI...",
                    .menu = {"File", "Import"},
                    .params = "{path, at?}",
                    .enabled = enabled::always,
                    .handler = import_midi,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Cmd+Ctrl+I",
                    .id = kImportVideo,
                    .label = "Video...",
                    .menu = {"File", "Import"},
                    .params = "{path, at?} — adds a Video track clip for the movie's picture (H.264, ProRes, "
                              "Motion JPEG) and imports its audio onto a new track",
                    .enabled = enabled::always,
                    .handler = import_video,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Alt+Shift+I",
                    .id = "file.import_session_data",
                    .label = "Session Data...",
                    .menu = {"File", "Import"},
                    .params =
                        "{path, tracks?: [names]} — imports tracks (clips, playlists, mixer, automation, "
                        "audio) from another session",
                    .enabled = enabled::always,
                    .handler = import_session_data,
                    .keeps = Keeps::undo_and_journal},
    };
    return rows;
}

} // namespace velmora::engine::cmd::file::imports
