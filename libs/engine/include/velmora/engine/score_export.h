#pragma once

// The session's score: its settings kept in the edit state, its MIDI and
// instrument tracks laid out as staves, and the export of those staves as an
// SVG page or a MusicXML document.

#include <velmora/engine/engine.h>
#include <velmora/engine/error.h>
#include <velmora/midi/score.h>
#include <velmora/model/session.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::engine::score {

using midi::score::ScoreSettings;
using midi::score::ScoreStaff;

// The stored settings, with their defaults: the session's name as the title,
// no composer, four bars per system, track names shown.
ScoreSettings settings(const Session& session);

// Replaces the stored "score." entries: the title and composer without
// control characters and cut to 200 characters, bars per system clamped to 1 .. 16.
void store_settings(const ScoreSettings& settings, Session& session);

// One staff per MIDI or instrument track in session order, tracks without
// notes included; only the listed tracks when `tracks` is given and not empty.
std::vector<ScoreStaff> layout_notes(const Session& session, std::optional<std::span<const Id>> tracks);

enum class ScoreFormat : std::uint8_t { Svg, MusicXml };

// "svg" or "musicxml".
std::string_view score_extension(ScoreFormat format);

struct ScoreExport {
    std::uint64_t measures = 0; // the most bars of any staff
    std::uint64_t parts = 0;
    std::string path;
};

// Lays out the chosen tracks (all when `tracks` is empty or absent), writes
// the score and saves it at `path`, or when there is none at the file-safe
// title with the format's extension in the temporary folder. An existing file
// is replaced. Refused with bad parameters of `command_id` when no track can
// be notated or the writer refuses; write failures come back unchanged.
Result<ScoreExport, EngineError> export_score(const Session& session, std::string_view command_id,
                                              std::optional<std::span<const Id>> tracks, ScoreFormat format,
                                              std::optional<std::string_view> path);

// The changes one score setup call asks for; absent fields keep the setting.
struct ScoreSetup {
    std::optional<std::string> title;
    std::optional<std::string> composer;
    std::optional<double> bars_per_system; // clamped to 1 .. 16, fraction dropped; not finite gives 4
    std::optional<bool> show_track_names;
};

// Applies the changes and stores the settings: the session is always taken
// for change, so every call raises the revision. Returns the stored settings.
ScoreSettings apply_setup(Engine& engine, const ScoreSetup& setup);

} // namespace velmora::engine::score
