#pragma once

// The musical-time side of a session: the note lists of MIDI clips and their
// transforms, the tempo map edits that work over a range (constant tempo,
// tempo curves), opening and cutting time across the whole session, and the
// memory-location lookups. The event, marker and MIDI commands are thin
// handlers over these; the functions read no command parameters.
//
// Rules every operation keeps:
// - The canonical order of a note list (sort_sequence): notes by start, pitch,
//   channel, length and velocity, stably; controller events by tick, stably.
//   Every operation here that adds or changes notes leaves that order.
// - Arithmetic on ticks and samples saturates instead of wrapping.
// - Session operations take for writing only the records they change.

#include <velmora/engine/editing.h>
#include <velmora/model/result.h>
#include <velmora/model/sequence.h>
#include <velmora/model/session.h>
#include <velmora/model/tempo_map.h>
#include <velmora/model/value_error.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velmora::engine::events {

using model::Id;
using model::Note;
using model::Samples;
using model::Sequence;
using model::Session;
using model::Ticks;

// ---------------------------------------------------------------- note lists

void sort_sequence(Sequence& sequence);

enum class ClipLookupError : std::uint8_t { NoSuchClip, NotMidi };
// "no such clip", "not a MIDI clip".
std::string_view clip_lookup_text(ClipLookupError e);

// The clip with the id met first when the tracks are scanned in order, each on
// its active playlist only; nothing when there is none or it is not MIDI.
const Sequence* find_midi_sequence(const Session& session, Id clip);
// The clip the lookup finds, for writing: only its track is copied.
model::Clip* find_clip_mut(Session& session, Id clip);
// The same clip's note list for writing: only its track is copied.
Result<Sequence*, ClipLookupError> midi_sequence_mut(Session& session, Id clip);

// The position of the first note equal to `note` in all six fields.
std::optional<std::size_t> index_of(const Sequence& sequence, const Note& note);

struct QuantizeSettings {
    Ticks grid = 240;      // at least 1
    float strength = 1.0f; // 0..1
    float swing = 0.0f;    // 0..1: odd grid lines come up to a third of a step late
};

// The grid line a position moves to: the nearest of the three lines around
// it, the earlier one on a tie.
Ticks grid_target(Ticks position, Ticks grid, float swing);
// Moves note starts towards their grid lines; lengths stay (at least 1).
void quantize(Sequence& sequence, const QuantizeSettings& settings);
void transpose(Sequence& sequence, std::int64_t semitones);

struct VelocitySet {
    std::int64_t value = 127;
};
struct VelocityAdd {
    std::int64_t amount = 0;
};
struct VelocityScale {
    float factor = 1.0f;
};
struct VelocityLimit {
    std::int64_t min = 1;
    std::int64_t max = 127;
};
using VelocityChange = std::variant<VelocitySet, VelocityAdd, VelocityScale, VelocityLimit>;
void change_velocity(Sequence& sequence, const VelocityChange& change);

struct DurationSet {
    Ticks ticks = 1;
};
struct DurationAdd {
    Ticks ticks = 0;
};
struct DurationScale {
    float factor = 1.0f;
};
// Each note reaches the next later start, less the gap.
struct DurationLegato {
    Ticks gap = 0;
};
using DurationChange = std::variant<DurationSet, DurationAdd, DurationScale, DurationLegato>;
void change_duration(Sequence& sequence, const DurationChange& change);

// Keeps the longest of notes sharing start, pitch and channel, and the last
// value of controller events sharing channel, kind, number and tick; then
// sorts. Returns how many notes and events went.
std::size_t remove_duplicates(Sequence& sequence);

// A new MIDI clip holding `sequence`, named like its track, placed with
// editing::add_clip over [start, start + length) (length at least 1); returns its id.
editing::EditResult<Id> add_midi_clip(Session& session, Id track, Samples start, Samples length,
                                      Sequence sequence);

// ---------------------------------------------------------------- recording

// A note handed over by a caller that captured it: start in ticks from the session start.
struct CapturedNote {
    Ticks start = 0;
    Ticks length = 240;
    std::uint8_t pitch = 60;
    std::uint8_t velocity = 100;
    std::uint8_t channel = 0;
};

// The latest start a recorded note may have: 1024 quarter notes before the
// tick of the position limit.
Ticks latest_record_start(const model::TempoMap& map, std::uint32_t rate);
// The input quantize settings when input quantize is on.
std::optional<QuantizeSettings> input_quantize(const model::EditState& edit);

struct Recording {
    Id clip = 0;
    std::size_t notes = 0;
    bool quantized = false;
};
// Turns captured notes (at least one) into a MIDI clip on the track, starting at
// the bar line before the earliest note and ending with the last; quantized
// when `quantize` is given. The notes as played are stored as the clip's
// original performance.
editing::EditResult<Recording> record_clip(Session& session, Id track, const std::vector<CapturedNote>& notes,
                                           const std::optional<QuantizeSettings>& quantize);

// ---------------------------------------------------------------- split and performances

// (track id, clip id) of each MIDI clip the ids name, in their order: the first
// clip with the id on the active playlists of the tracks in track order.
std::vector<std::pair<Id, Id>> midi_clip_targets(const Session& session, const std::vector<Id>& clips);

struct PitchSplit {
    std::size_t matched = 0;
    std::vector<Id> tracks; // created, in ascending order of their source tracks
};
// Counts the notes within [lo, hi] of the targets; with `split`, moves them
// into copies of their clips on one new MIDI track per source track ("{name} Split").
editing::EditResult<PitchSplit> split_notes_by_pitch(Session& session,
                                                     const std::vector<std::pair<Id, Id>>& targets,
                                                     std::uint8_t lo, std::uint8_t hi, bool split);
// Stores each target's notes and controller events as its performance; returns how many.
std::size_t flatten_performances(Session& session, const std::vector<std::pair<Id, Id>>& targets);
// Puts stored performances back where they differ from the clip; returns how many changed.
std::size_t restore_performances(Session& session, const std::vector<std::pair<Id, Id>>& targets);

// ---------------------------------------------------------------- step input

struct Step {
    Ticks duration = 480;
    std::uint8_t velocity = 100;
    std::vector<std::uint8_t> pitches; // none for a rest
    bool advance = true;
};

struct StepResult {
    Id clip = 0;
    std::size_t notes = 0;
    Samples next = 0; // the end of the step
};

// Writes one chord (or a rest) at the edit cursor into the track's MIDI clip
// there, or the one ending there, or a new one; lengthens the clip to the end
// of the step (up to the next clip) and, with `advance`, moves the cursor there.
editing::EditResult<StepResult> step_input(Session& session, Id track, const Step& step);

// ---------------------------------------------------------------- tempo map

// The tempo in effect at a tick: 120 without events, the first event's before it.
double tempo_at(const model::TempoMap& map, Ticks tick);
bool has_tempo_at(const model::TempoMap& map, Ticks tick);
// Removes the tempo events strictly between the two ticks; returns how many went.
std::size_t remove_tempos_between(model::TempoMap& map, Ticks from, Ticks to);

// Sets `bpm` at `from` and removes the events up to `to`; the tempo in effect
// at `to` before the change is written back there when no event lay on it.
// Nothing changes when the tempo is refused.
Result<void, model::ValueError> make_tempo_constant(model::TempoMap& map, Ticks from, Ticks to, double bpm);

enum class CurveKind : std::uint8_t { Linear, Power, SCurve };

struct TempoCurve {
    CurveKind kind = CurveKind::Linear;
    Ticks from = 0; // D
    Ticks to = 0;   // T, after D
    Ticks step = 480;
    double start_bpm = 120.0;
    double end_bpm = 120.0;
    double curvature = 0.5; // power curve only, used clamped to -1..1
};

// The number of events a curve writes (the restoring one at its end not counted).
std::uint64_t curve_event_count(Ticks from, Ticks to, Ticks step);
// The curve's shape at x in [0, 1).
double curve_shape(CurveKind kind, double x, double curvature);
// Replaces the tempo over [from, to) by a staircase of events, one per step,
// and gives `to` back the tempo that was in effect there. Fails without
// changing the map when a tempo along the way lies outside 5..1000 bpm.
Result<std::size_t, model::ValueError> write_tempo_curve(model::TempoMap& map, const TempoCurve& curve);

// Divides every tempo over [from, to) by `factor`, so the stretch lasts
// `factor` times as long; the tempo in effect at `to` stays there. Returns the
// number of events rescaled (those inside and the one at `from`).
Result<std::size_t, model::ValueError> stretch_tempos(model::TempoMap& map, Ticks from, Ticks to,
                                                      double factor);

// The song start stored in the settings ("song.start"), 0 when absent.
Samples song_start(const Session& session);
// Moves the song start: tempo and meter events after tick 0 move by the same
// musical distance (measured at the opening tempo), clips of tick-based tracks
// by the same number of samples. Returns the number of clips moved; the
// session is unchanged when the map refuses an event.
Result<std::size_t, model::ValueError> move_song_start(Session& session, Samples to);
// The earliest position the song start can move to without pushing a clip of
// a tick-based track before the session start or a tempo or meter event onto
// the first tick, where their positions would be lost. Never later than the
// current song start.
Samples earliest_song_start(const Session& session);

// ---------------------------------------------------------------- beats

// The onsets of an audio or video track's sound over [start, end), as session positions.
std::vector<Samples> track_onsets(const Session& session, Id track, Samples start, Samples end,
                                  float sensitivity);
// Sorts the onsets and keeps the first and every one at least `gap` after the last kept.
std::vector<Samples> pick_beats(std::vector<Samples> onsets, Samples gap);
// The tempo of the median beat interval, folded into 70..180 bpm and rounded to
// two decimals; nothing without an interval.
std::optional<double> beat_tempo(const std::vector<Samples>& beats, std::uint32_t rate);

// ---------------------------------------------------------------- time

// Opens `length` samples of empty time at `start` on every track: clips are
// separated there and later ones move, with automation, memory locations and
// key signatures. The tempo map stays.
editing::EditResult<void> insert_time(Session& session, Samples start, Samples length);
// Takes [start, end) out of every track and closes the gap, with automation,
// memory locations and key signatures. The tempo map stays.
editing::EditResult<void> cut_time(Session& session, Samples start, Samples end);

// ---------------------------------------------------------------- key signatures

// Replaces the key at the position or adds one, keeping the list in order.
void set_key_signature(Session& session, Samples position, std::string text);

// ---------------------------------------------------------------- memory locations

// The memory location a lookup names, by number, else id, else name.
struct LocationKey {
    std::optional<std::uint64_t> number;
    std::optional<std::uint64_t> id;
    std::optional<std::string_view> name;
};
// The index of the location in `markers`; nothing when the key names none.
std::optional<std::size_t> find_memory_location(const Session& session, const LocationKey& key);
void sort_markers(Session& session);
// The nearest location start strictly after (or before) the position.
std::optional<Samples> next_location(const Session& session, Samples position);
std::optional<Samples> previous_location(const Session& session, Samples position);

// ---------------------------------------------------------------- chords

// The chord named in one bar window of a range.
struct ChordEntry {
    Samples at = 0;       // the window start
    std::int64_t bar = 1; // counted from 1
    std::string name;
};

struct ChordScan {
    std::vector<ChordEntry> entries;                      // in bar order
    std::vector<std::pair<Samples, std::string>> changes; // where the named chord changes
};

// The chord a pitch-class profile (ticks each class sounds, C = 0) names:
// the best-scoring root and quality, with "/" and the bass when the bass is
// not the root. Empty when fewer than three classes sound.
std::string name_chord(const std::array<double, 12>& profile, int bass);

// Walks the bars of [start_tick, end_tick) over the MIDI clips of the tracks'
// active playlists and names the chord of each bar. Bounded: at most 2000
// entries, 100000 counted bars and a running load of 10000000 active notes;
// stretches without notes are jumped over.
ChordScan extract_chords(const Session& session, const std::vector<Id>& tracks, Ticks start_tick,
                         Ticks end_tick);

} // namespace velmora::engine::events
