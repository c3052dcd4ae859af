#pragma once

// Score layout and the two score writers.
//
// Notes are quantised to sixteenth notes (240 ticks at 960 to the quarter)
// and laid out in one voice per staff: bars of notes, chords and rests whose
// values are 16, 12, 8, 6, 4, 3, 2 or 1 sixteenths, longer spans split into
// tied pieces. write_svg_page draws the staves as one SVG page and
// write_musicxml renders them as a MusicXML 4.0 partwise document. Nothing
// here knows of sessions: the caller gathers each staff's notes.

#include <velmora/model/result.h>
#include <velmora/model/tempo_map.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::midi::score {

inline constexpr std::int64_t kTicksPerSixteenth = 240;
// A staff takes at most this many notes; later ones are left out.
inline constexpr std::size_t kMaxStaffNotes = 100000;
// The layout ends after this many bars.
inline constexpr std::size_t kMaxBars = 2000;
// A bar holds at most this many events.
inline constexpr std::size_t kMaxBarEvents = 128;
// A written score (SVG or MusicXML) is refused beyond this many bytes.
inline constexpr std::size_t kMaxScoreBytes = 268435456;

inline constexpr std::uint32_t kDefaultBarsPerSystem = 4;
inline constexpr std::uint32_t kMaxBarsPerSystem = 16;
// Stored titles and composers keep at most this many characters.
inline constexpr std::size_t kMaxSettingChars = 200;

struct ScoreSettings {
    std::string title;
    std::string composer;
    std::uint32_t bars_per_system = kDefaultBarsPerSystem; // 1 .. 16
    bool show_track_names = true;

    friend bool operator==(const ScoreSettings&, const ScoreSettings&) = default;
};

struct ScoreEvent {
    std::vector<std::uint8_t> pitches; // ascending; empty for a rest
    std::uint32_t sixteenths = 1;      // 16, 12, 8, 6, 4, 3, 2 or 1
    bool tie_start = false;            // tied to the following event
    bool tie_stop = false;             // tied from the preceding event

    friend bool operator==(const ScoreEvent&, const ScoreEvent&) = default;
};

struct ScoreBar {
    std::vector<ScoreEvent> events; // at most kMaxBarEvents
    std::uint32_t numerator = 4;
    std::uint32_t denominator = 4;

    friend bool operator==(const ScoreBar&, const ScoreBar&) = default;
};

struct ScoreStaff {
    std::string name;
    std::vector<ScoreBar> bars;
    bool bass_clef = false;

    friend bool operator==(const ScoreStaff&, const ScoreStaff&) = default;
};

// A note of one staff, in sixteenths.
struct StaffNote {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::uint8_t pitch = 0;

    friend bool operator==(const StaffNote&, const StaffNote&) = default;
};

// One bar of the layout, in sixteenths, with the meter written for it.
struct BarFrame {
    std::int64_t start = 0;
    std::int64_t length = 0;
    std::uint32_t numerator = 4;
    std::uint32_t denominator = 4;

    friend bool operator==(const BarFrame&, const BarFrame&) = default;
};

// The notes gathered for one staff.
struct StaffInput {
    std::string name;
    std::vector<StaffNote> notes;
};

// Settings as stored: the number of bars per system clamped to 1 .. 16
// (0 gives 1), and text without control characters cut to 200 characters.
std::uint32_t clamp_bars_per_system(std::uint32_t bars);
// A stored number: not finite gives 4, else clamped to 1 .. 16 and truncated toward zero.
std::uint32_t bars_per_system_from(double value);
std::string clean_setting_text(std::string_view text);

// The note of a clip spanning ticks [clip_start, clip_end) that starts
// `start` ticks into the clip and lasts `length` ticks, in sixteenths; false
// when the note lies outside the clip or has no length.
bool staff_note_from_ticks(model::Ticks clip_start, model::Ticks clip_end, model::Ticks start,
                           model::Ticks length, std::uint8_t pitch, StaffNote& out);

// The bars from the first up to the one that reaches `last_sixteenth`, at
// most kMaxBars; bars that hold no sixteenth boundary are left out.
std::vector<BarFrame> bar_frames(const model::TempoMap& tempo, std::int64_t last_sixteenth);

// Appends the span [start, end) as tied values, largest first; `pitches`
// empty makes rests, which carry no ties.
void split_tied(std::int64_t start, std::int64_t end, std::span<const std::uint8_t> pitches,
                bool tied_from_before, bool tied_onward, std::vector<ScoreEvent>& out);

// One staff's notes as bars over the frames.
std::vector<ScoreBar> group_by_bar(std::span<const BarFrame> frames, std::span<const StaffNote> notes);

// Every staff over the same bars, which run to the last note end of all staves.
std::vector<ScoreStaff> layout_staves(std::span<const StaffInput> staves, const model::TempoMap& tempo);

// Sharps only: the letter (C, D, E, F, G, A, B), 1 for a sharp, and the note number divided by 12.
struct PitchName {
    char letter = 'C';
    int alter = 0;
    int octave = 0;
};
PitchName pitch_name(std::uint8_t note);

// Drops characters XML 1.0 does not allow, then escapes &, <, > and ".
std::string xml_escape(std::string_view text);

// Why a score cannot be written.
struct ScoreError {
    enum class Kind : std::uint8_t {
        TooLarge, // "score too large: over {limit} bytes"
    };

    Kind kind = Kind::TooLarge;
    std::size_t limit = 0;

    // The text shown to the user.
    std::string message() const;

    friend bool operator==(const ScoreError&, const ScoreError&) = default;
};

// The page, or TooLarge when it would pass `limit` bytes. The limit is a
// parameter for tests; callers use the default.
Result<std::string, ScoreError> write_svg_page(std::span<const ScoreStaff> staves, const ScoreSettings& settings,
                                               std::size_t limit = kMaxScoreBytes);
Result<std::string, ScoreError> write_musicxml(std::span<const ScoreStaff> staves, const ScoreSettings& settings,
                                               std::size_t limit = kMaxScoreBytes);

} // namespace velmora::midi::score
