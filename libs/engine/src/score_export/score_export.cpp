// The session's score: stored settings, the layout of its MIDI and instrument
// tracks, and the SVG and MusicXML exports.

#include <velmora/engine/file_access.h>
#include <velmora/engine/render_limits.h>
#include <velmora/engine/score_export.h>
#include <velmora/model/arith.h>
#include <velmora/model/input_file.h>
#include <velmora/platform/files/folders.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <variant>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace velmora::engine::score {

namespace {

namespace ms = midi::score;

constexpr std::string_view kTitleKey = "score.title=";
constexpr std::string_view kComposerKey = "score.composer=";
// Stored inverted: the flag's presence hides the names, so a session that has never stored
// settings shows them.
constexpr std::string_view kHideNames = "score.hide_names";
constexpr std::string_view kBarsKey = "score.bars_per_system";

// The rest of the first flag (in the set's order) that begins with `prefix`.
std::optional<std::string> flag_text(const std::set<std::string>& flags, std::string_view prefix) {
    // Strings that begin with the prefix sort together, none of them before the bare prefix, so
    // the first candidate decides. "score.title=Aria" gives "Aria"; a bare "score.title=" gives an
    // empty text, which is not the same as no flag.
    auto it = flags.lower_bound(std::string(prefix));
    if (it == flags.end() || !it->starts_with(prefix))
        return std::nullopt;
    return it->substr(prefix.size());
}

void erase_prefixed(std::set<std::string>& flags, std::string_view prefix) {
    // The matches are contiguous in the set, so the walk can stop at the first flag without the
    // prefix.
    auto it = flags.lower_bound(std::string(prefix));
    while (it != flags.end() && it->starts_with(prefix))
        it = flags.erase(it);
}

// The default file in the shared temporary folder has a name anyone can
// guess, so a link someone else left there is replaced, never followed.
// Under a file policy the checked writer confines the write as for any path.
Result<void, EngineError> write_in_temp_folder(const std::filesystem::path& folder, const std::string& name,
                                               std::string_view text) {
    const std::filesystem::path target = folder / name;
    if (file_access::policy_in_force())
        return file_access::write_text(target, text);
    const auto failed = [&target](const auto& why) {
        return err(EngineError::io(fmt::format("{}: {}", model::shown_name(target), why)));
    };
    // The folder is opened once, and the check and the creation below both work through this
    // descriptor instead of looking the folder's path up again.
    file_access::OpenFile dir(platform::folders::open_folder(folder.c_str()));
    if (dir.get() < 0)
        return failed(std::strerror(errno));
    // A missing entry passes, as do a regular file and a link, which may be replaced; a folder,
    // pipe or device of that name is refused.
    if (const auto st = platform::folders::entry(dir.get(), name);
        st && !S_ISREG(st->st_mode) && !S_ISLNK(st->st_mode))
        return err(EngineError::io(fmt::format("{}: not a regular file", model::shown_name(target))));
    auto file = platform::AtomicFile::create_at(dir.get(), name);
    if (!file)
        return failed(file.error().system_text());
    if (auto w = file->write(text); !w)
        return failed(w.error().system_text());
    if (auto c = file->commit(); !c)
        return failed(c.error().system_text());
    return {};
}

bool notated(model::TrackKind kind) {
    return kind == model::TrackKind::Midi || kind == model::TrackKind::Instrument;
}

} // namespace

ScoreSettings settings(const Session& session) {
    const model::EditState& edit = session.edit;
    ScoreSettings out;
    const auto bars = edit.values.find(std::string(kBarsKey));
    out.bars_per_system =
        bars == edit.values.end() ? ms::kDefaultBarsPerSystem : ms::bars_per_system_from(bars->second);
    // The session's name stands in only while no title flag exists. A title stored as empty stays
    // empty.
    out.title = flag_text(edit.flags, kTitleKey).value_or(session.name);
    out.composer = flag_text(edit.flags, kComposerKey).value_or(std::string());
    out.show_track_names = !edit.has_flag(kHideNames);
    return out;
}

void store_settings(const ScoreSettings& settings, Session& session) {
    model::EditState& edit = session.edit;
    // The old flags must go before the new ones are inserted, or the new ones would be erased too.
    // Without the erase, a title changed from "Aria" to "Zeta" would leave both flags in the set,
    // and settings() would go on reading "Aria", the first in order.
    erase_prefixed(edit.flags, kTitleKey);
    erase_prefixed(edit.flags, kComposerKey);
    edit.flags.insert(std::string(kTitleKey) + ms::clean_setting_text(settings.title));
    edit.flags.insert(std::string(kComposerKey) + ms::clean_setting_text(settings.composer));
    edit.values[std::string(kBarsKey)] = ms::clamp_bars_per_system(settings.bars_per_system);
    if (settings.show_track_names)
        edit.flags.erase(std::string(kHideNames));
    else
        edit.flags.insert(std::string(kHideNames));
}

std::vector<ScoreStaff> layout_notes(const Session& session, std::optional<std::span<const Id>> tracks) {
    // A missing selection and an empty one both mean every notated track. The staves follow the
    // session's track order, not the order of the ids given, and an id that matches no notated
    // track is ignored.
    const bool all = !tracks || tracks->empty();
    std::vector<ms::StaffInput> inputs;
    for (const model::Track& track : session.tracks) {
        if (!notated(track.kind))
            continue;
        if (!all && std::find(tracks->begin(), tracks->end(), track.id) == tracks->end())
            continue;
        ms::StaffInput staff;
        staff.name = track.name;
        // A track without an active playlist still gets a staff, with a name and no notes, so it
        // counts as a part in the export.
        if (const model::Playlist* playlist = track.active()) {
            for (const model::Clip& clip : playlist->clips) {
                const auto* midi = std::get_if<model::MidiContent>(&clip.content);
                if (clip.muted || !midi)
                    continue;
                // The clip's start and end on the tempo map's tick scale. The helper below gets
                // both along with the note's own start and length, and its result decides whether
                // the note is kept.
                const model::Ticks t0 = session.tempo.sample_to_tick(clip.start, session.sample_rate);
                const model::Ticks t1 = session.tempo.sample_to_tick(arith::sat_add(clip.start, clip.length),
                                                                     session.sample_rate);
                for (const model::Note& note : midi->sequence.notes) {
                    // The limit is for the whole staff, not for each clip: once it is reached, the
                    // track's later clips add nothing either.
                    if (staff.notes.size() >= ms::kMaxStaffNotes)
                        break;
                    ms::StaffNote n;
                    if (ms::staff_note_from_ticks(t0, t1, note.start, note.length, note.pitch, n))
                        staff.notes.push_back(n);
                }
            }
        }
        inputs.push_back(std::move(staff));
    }
    return ms::layout_staves(inputs, session.tempo);
}

std::string_view score_extension(ScoreFormat format) {
    return format == ScoreFormat::Svg ? "svg" : "musicxml";
}

Result<ScoreExport, EngineError> export_score(const Session& session, std::string_view command_id,
                                              std::optional<std::span<const Id>> tracks, ScoreFormat format,
                                              std::optional<std::string_view> path) {
    const std::vector<ScoreStaff> staves = layout_notes(session, tracks);
    // Empty only when no notated track was selected; tracks without notes still give staves and
    // are exported.
    if (staves.empty())
        return err(EngineError::bad_params(command_id, "no MIDI or instrument tracks to notate"));
    const ScoreSettings chosen = settings(session);
    auto text =
        format == ScoreFormat::Svg ? ms::write_svg_page(staves, chosen) : ms::write_musicxml(staves, chosen);
    if (!text)
        return err(EngineError::bad_params(command_id, text.error().message()));

    std::filesystem::path target;
    // A path from the caller is written as given, while the default name in the temporary folder
    // goes through write_in_temp_folder with its checks on what already has that name.
    if (path) {
        target = std::filesystem::path(std::string(*path));
        if (auto written = file_access::write_text(target, *text); !written)
            return err(std::move(written).error());
    } else {
        std::error_code ec;
        // The error_code overload reports a missing or unusable temporary folder without throwing,
        // so the export can fall back to /tmp.
        std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
        if (ec)
            folder = "/tmp";
        // The name depends only on title and format, so exporting the same title twice in one
        // format writes to the same file.
        const std::string name =
            fmt::format("{}.{}", render::safe_file_name(chosen.title), score_extension(format));
        target = folder / name;
        if (auto written = write_in_temp_folder(folder, name, *text); !written)
            return err(std::move(written).error());
    }

    ScoreExport out;
    for (const ScoreStaff& s : staves)
        out.measures = std::max<std::uint64_t>(out.measures, s.bars.size());
    out.parts = staves.size();
    out.path = path ? std::string(*path) : target.string();
    return out;
}

ScoreSettings apply_setup(Engine& engine, const ScoreSetup& setup) {
    // Starts from the stored settings, so a field left out of the setup keeps its present value.
    ScoreSettings next = settings(*engine.session);
    if (setup.title)
        next.title = *setup.title;
    if (setup.composer)
        next.composer = *setup.composer;
    if (setup.bars_per_system)
        next.bars_per_system = ms::bars_per_system_from(*setup.bars_per_system);
    if (setup.show_track_names)
        next.show_track_names = *setup.show_track_names;
    // The new settings are complete before the change begins; they are stored in the session that
    // begin_change returns, not through the earlier reference.
    Session& session = engine.begin_change();
    store_settings(next, session);
    // Read back from the session so that the caller sees what was stored, after the text cleaning
    // and the clamping of the bar count, and not what was asked for.
    return settings(session);
}

} // namespace velmora::engine::score
