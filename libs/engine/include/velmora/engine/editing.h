#pragma once

// The clip-editing core: every operation that places, clears, separates,
// copies, pastes, moves, trims, fades, heals or removes clips on a track's
// active playlist. Commands, import, the demo session and offline processing
// all go through these functions, so the rules live in one place.
//
// Rules every operation keeps:
// - A track is the first of the session's tracks with the id; a track without
//   an active playlist counts as a playlist without clips, and a clip bound
//   for it is dropped. Neither is an error.
// - A playlist that an operation changed is in playlist order: stable by start,
//   ties by clip id.
// - A clip is locked when it is edit-locked or time-locked. Locks stop shifts
//   and moves; clearing a range takes locked clips out like any other.
// - Fresh ids come from the session's one counter. Clips keep their ids when
//   placed, moved, trimmed, faded or healed; right-hand pieces of separations,
//   pasted copies and consolidated clips get new ones.
// - Positions add and subtract with saturation; clip starts that an operation
//   computes stay within +/- 2^40 samples.
// - Nothing here reads the edit mode: callers pass the flags it implies.
// - Operations change the session in place and never roll back: a command
//   that fails after calling them relies on the engine's snapshot.
// - Only tracks whose clips are touched are taken for writing, so a
//   copy-on-write session copies just those.

#include <velmora/model/result.h>
#include <velmora/model/session.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::engine::editing {

using model::AutoName;
using model::Clip;
using model::Id;
using model::Samples;
using model::Session;

// "No limit" for rooms and shift limits.
inline constexpr Samples kUnbounded = INT64_MAX;

enum class EditError : std::uint8_t {
    // Two overlapping clips cover the insertion point.
    CrossfadeInTheWay,
    // A locked clip leaves less room than the insertion needs.
    LockedClipInTheWay,
    // The id counter has run out: handing out its last value again would give
    // two clips one id.
    IdSpaceExhausted,
};
// "can't make room inside a crossfade", "not enough room before a locked clip",
// "the session id space is exhausted".
std::string_view edit_error_text(EditError e);

template <class T>
using EditResult = Result<T, EditError>;

// ---------------------------------------------------------------- basics

bool is_locked(const Clip& clip);
// `count` fresh ids in increasing order, or none at all when the counter
// cannot supply them all.
EditResult<std::vector<Id>> take_ids(Session& session, std::size_t count);

// ---------------------------------------------------------------- placement

// A clip bound for a track, its start absolute.
struct Placement {
    Id track = 0;
    Clip clip;
};

struct Shift {
    Samples applied = 0;          // the distance the clips moved
    Samples limit = kUnbounded;   // start of the locked clip that stopped the shift
};

// Puts the clip on the track after clearing the span it covers; it keeps its id.
EditResult<void> add_clip(Session& session, Id track, Clip clip);
// Takes everything inside [start, end) off the track (pieces at both edges are
// separated first) and returns it with starts relative to `start`. With
// `close_gap` the later clips, up to the next locked clip, move left by the
// range length (never before sample 0), with their automation when it follows edits.
EditResult<std::vector<Clip>> clear_range(Session& session, Id track, Samples start, Samples end,
                                          bool close_gap);
// Clears every entry's span, then lands every clip: clips of one batch never clear each other.
EditResult<void> place_clips(Session& session, std::vector<Placement> entries);
// Moves the clips starting at or after `position`, up to the next locked clip,
// by `distance`; a leftward shift stops when the first of them reaches sample 0.
Shift shift_clips_after(Session& session, Id track, Samples position, Samples distance);
// Moves the track's automation points in [position, limit) by `distance` when
// automation follows edits; a leftward move first drops the points it covers.
void shift_automation(Session& session, Id track, Samples position, Samples distance, Samples limit);
// The room between `position` and the next locked clip; kUnbounded without one,
// negative when the locked clip (or a clip before it) already reaches past the position.
Samples room_before_locked_clip(const Session& session, Id track, Samples position);
// Inserts `length` samples of empty time at `position` (the Shuffle form of inserting).
// Fails before changing anything when a crossfade covers the position or a locked clip
// leaves too little room.
EditResult<void> make_room(Session& session, Id track, Samples position, Samples length);

// ---------------------------------------------------------------- separation

// The left piece (the clip's id) and the right piece (`right_id`) of a clip cut
// at `position`; nothing when the clip does not straddle it. The pieces meet in
// a hard cut; MIDI is divided at the tick of the position.
std::optional<std::pair<Clip, Clip>> split_clip_at(const Clip& clip, Samples position, Id right_id,
                                                   const model::TempoMap& tempo, std::uint32_t rate);
// After a clip's start moved from `old_start`, drops the MIDI events now before
// the start and re-bases the rest.
void trim_midi_head(Clip& clip, Samples old_start, const model::TempoMap& tempo, std::uint32_t rate);
// Separates every clip of the track that straddles `position`; returns how many.
// The first straddling clip in playlist order gets the highest new id.
EditResult<std::size_t> split_clips_at(Session& session, Id track, Samples position);
// Names the clip from its automatic-name template and advances the template's number.
void apply_auto_name(std::map<Id, AutoName>& auto_names, Clip& clip);
// Name, `zeros` zeros, number + offset (saturating), suffix: "Take007".
std::string format_auto_name(const AutoName& templ, std::uint64_t offset);

// ---------------------------------------------------------------- copy and paste

// Copies of the parts of the track's clips inside [start, end), starts relative
// to `start`; cut edges lose their fades. The copies keep their ids.
std::vector<Clip> copy_range(const Session& session, Id track, Samples start, Samples end);
// Places copies of a relative clip list at `position` with fresh ids (returned
// in list order). With `insert`, room of max(min_room, extent) is made first.
EditResult<std::vector<Id>> paste_clips(Session& session, Id track, Samples position,
                                        const std::vector<Clip>& clips, Samples min_room, bool insert);

// ---------------------------------------------------------------- moves

// (source track, destination track) pairs; the first pair naming a track wins.
using TrackMap = std::vector<std::pair<Id, Id>>;

struct ShuffleGroup {
    Id track = 0;           // destination
    Samples earliest = 0;   // earliest start of the clips bound for it
};

// The clip's sync point on the timeline: start + sync_point when that lies
// inside the clip, else its start.
Samples sync_position(const Clip& clip);
// Not hidden and not inside a closed folder (followed up to 64 levels).
bool is_visible(const Session& session, const model::Track& track);

// The moves look for the listed clips once per operation. A caller that knows
// which tracks hold them passes those tracks (`on`): then only their clips are
// searched, and a move costs what the touched tracks hold, not the session.
// Without it every track is searched.
using TrackHint = const std::vector<Id>*;

// The tracks, in session order, whose active playlists hold a listed clip
// (only unlocked ones with `unlocked_only`), searching only `on` when given.
std::vector<Id> tracks_holding(const Session& session, const std::vector<Id>& ids, bool unlocked_only,
                               TrackHint on = nullptr);

// Slip, Spot and the grid modes: lifts the unlocked listed clips, moves them by
// one distance (never before sample 0) to their mapped tracks and places them,
// clearing what they land on. Automation stays. Returns how many moved.
EditResult<std::size_t> move_clips(Session& session, const std::vector<Id>& ids, Samples distance,
                                   const TrackMap& map, TrackHint on = nullptr);
// The track map that moves `source` to `destination` and every other track holding
// a listed clip by the same number of tracks; nothing when a track would fall off
// the list or land on a track that cannot hold its clips.
std::optional<TrackMap> move_clips_to_tracks(const Session& session, const std::vector<Id>& ids, Id source,
                                             Id destination);
// One track's destination `distance` places along `order`; nothing when refused.
std::optional<std::pair<Id, Id>> move_target_track(const Session& session, Id source,
                                                   const std::vector<Id>& order, std::int64_t distance);
// Shuffle: takes the clips off closing their gaps and lands each destination's
// group at the clip edge nearest to where the move puts it, making room there;
// automation under the clips travels with them.
EditResult<std::size_t> shuffle_move_clips(Session& session, const std::vector<Id>& ids, Samples distance,
                                           const TrackMap& map, TrackHint on = nullptr);
std::vector<ShuffleGroup> shuffle_groups(const Session& session, const std::vector<Id>& ids,
                                         const TrackMap& map, TrackHint on = nullptr);
// The clip edge nearest to `position` on the track as it will be without the
// left-out clips; the earlier edge on a tie; 0 without edges.
Samples shuffle_snap(const Session& session, Id track, Samples position, const std::vector<Id>& left_out);
// Clip starts and ends of the track, without the left-out clips (gaps closed),
// that are not hidden inside another clip; ascending, without duplicates.
std::vector<Samples> clip_edges(const Session& session, Id track, const std::vector<Id>& left_out);
// The distance that puts the clip's sync point on the grid line nearest to where
// `distance` would take it (the earlier line on a tie); with `relative`, a whole
// number of grid steps that keeps the sync point's offset from the grid.
Samples snap_move_to_grid(const Session& session, const Clip& clip, Samples distance, bool relative);

// ---------------------------------------------------------------- fades

// Source material before the clip's first sample and after its last, in
// timeline samples (scaled by the clip's stretch). 0 for MIDI; the tail is 0
// when the source is missing and may be negative for a clip that runs past it.
Samples head_handle(const Clip& clip);
Samples tail_handle(const Session& session, const Clip& clip);
// Crossfades at every butt splice strictly inside the range, using the handles
// for the overlap, and a fade on every clip that only partly lies in the range.
std::size_t create_fades(Session& session, Id track, Samples start, Samples end, model::FadeShape shape);
// Empties the fades of the clips touching the range (or holding its start when it
// is empty) and cuts their overlaps at the middle; returns how many had a fade.
std::size_t delete_fades(Session& session, Id track, Samples start, Samples end);

// ---------------------------------------------------------------- heal and consolidation

// Rejoins neighbouring audio clips whose seam or gap touches the range and that
// play one continuous stretch of one source; the left clip keeps its id.
std::size_t heal(Session& session, Id track, Samples start, Samples end);
// One new MIDI clip (named like the track) over the range with everything that
// sounds there; false when the track is missing or not a MIDI or instrument track.
EditResult<bool> consolidate_midi(Session& session, Id track, Samples start, Samples end);

// ---------------------------------------------------------------- removal

struct ClipRecord {
    Id id = 0;
    Samples start = 0;
    Samples end = 0;
    bool locked = false;
    std::size_t index = 0; // the clip's place in the playlist the record came from
};

struct GapEntry {
    Id id = 0;
    std::size_t index = 0;
    Samples clip_start = 0;
    Samples gap_start = 0;
    Samples gap_length = 0;
    Samples shift = 0; // 0 or negative
    Samples limit = kUnbounded;
};

struct GapPlan {
    std::vector<GapEntry> gaps;          // latest clip first
    std::vector<ClipRecord> remaining;   // timeline order, at their new places
};

struct AutomationItem {
    model::AutoParam param;
    Samples at = 0; // from the removed clip's start
    float value = 0.0f;
};

struct RemovedClip {
    Clip clip;
    std::vector<AutomationItem> automation;
};

// Plans taking the listed unlocked clips off with their own spans closed; pure.
GapPlan plan_gap_closing(std::vector<ClipRecord> records, const std::vector<Id>& ids);
// The track's clip records, in playlist order.
std::vector<ClipRecord> clip_records(const Session& session, Id track);
// Takes the listed unlocked clips off the track, closing their gaps; returns
// them (playlist order) with the automation that lay under them.
std::vector<RemovedClip> remove_closing_gaps(Session& session, Id track, const std::vector<Id>& ids);
// Removes the listed clips from every track; with `close_gaps` (Shuffle) the
// gaps of unlocked ones close. Returns how many went.
std::size_t remove_clips(Session& session, const std::vector<Id>& ids, bool close_gaps);

// ---------------------------------------------------------------- trims

// Where the clip's source material begins and ends on the timeline: the head is
// the start minus the offset scaled by the stretch, the end the head plus the
// source's length scaled the same way. Nothing for MIDI or a missing source.
// Every trim against a file boundary uses these.
struct SourceSpan {
    Samples head = 0;
    Samples end = 0;
};
std::optional<SourceSpan> source_span(const Session& session, const Clip& clip);
// A count of source samples in timeline samples at the clip's stretch.
Samples scale_by_stretch(const Clip& clip, Samples source_samples);

// Moves one clip's edges as the Trim tool does, within its source, its
// neighbours and (with `shuffle`) the room before the next locked clip, the later
// clips following its end. Nothing for a missing or edit-locked clip.
std::optional<Clip> trim_clip(Session& session, Id clip, std::optional<Samples> new_start,
                              std::optional<Samples> new_end, bool shuffle);
// Cuts every clip of the track that reaches outside [start, end) down to it.
std::size_t trim_to_range(Session& session, Id track, Samples start, Samples end);
// Moves the start of every clip straddling `position` to it.
std::size_t trim_starts_to(Session& session, Id track, Samples position);

// ---------------------------------------------------------------- nudges

// The distance of `count` nudge steps (count 1..1000, step at least 1) in the
// direction's sign (forwards for 0), saturating instead of overflowing.
Samples nudge_distance(std::int64_t direction, std::int64_t count, Samples step);

// ---------------------------------------------------------------- ranges of tracks

// Which automation lanes a range operation touches.
enum class LaneFilter : std::uint8_t { All, Pan, Plugin };
bool lane_passes(const model::AutomationLane& lane, LaneFilter filter);

// Removes the points in [start, end) from the track's lanes that pass the
// filter; lanes stay, even when left empty. Returns how many points went.
std::size_t remove_automation(Session& session, Id track, Samples start, Samples end,
                              LaneFilter filter = LaneFilter::All);
// Takes [start, end) off the track: its automation points first when
// `automation` is set, then the clips (gap closed with `close_gap`).
EditResult<void> cut_track_range(Session& session, Id track, Samples start, Samples end, bool close_gap,
                                 bool automation);
// Every lane of the track with its points in [start, end), positions relative to `start`.
std::vector<model::AutomationLane> copy_automation(const Session& session, Id track, Samples start,
                                                   Samples end);
// Writes copied lanes at `position`: a lane with points first clears
// [position, position + length) of its destination lane.
void paste_automation(Session& session, Id track, Samples position, Samples length,
                      const std::vector<model::AutomationLane>& lanes);
// Copies the points of [start, end) of every lane `distance` later.
void repeat_automation(Session& session, Id track, Samples start, Samples end, Samples distance);
// Markers of kind Marker starting in [start, end), positions relative to `start`.
std::vector<model::MemoryLocation> copy_markers(const Session& session, Samples start, Samples end);
// A new active playlist "<track>.NN" holding fresh copies of [start, end) at their places.
EditResult<void> copy_to_new_playlist(Session& session, Id track, Samples start, Samples end);

// The grid lines of the session's grid in [start, end), at most `limit` of them.
std::vector<Samples> grid_lines(const Session& session, Samples start, Samples end, std::size_t limit);

// ---------------------------------------------------------------- more trims and fades

// Ends every clip of the track that straddles `position` there; returns how many.
std::size_t trim_ends_to(Session& session, Id track, Samples position);

// How far an audio clip may grow without covering its playlist neighbours.
struct ClipRoom {
    std::uint64_t frames = 0;
    Samples prev_limit = INT64_MIN;
    Samples next_limit = INT64_MAX;
};
// Nothing for a clip on no active playlist, a clip that is not audio, or one
// whose source the session lacks.
std::optional<ClipRoom> clip_room(const Session& session, Id clip);
// Opens the audio clip out to its source material (its stretched head and
// length), within its neighbours and, when given, within `fill`. False when
// the clip has no room (see clip_room).
bool trim_to_source(Session& session, Id clip, std::optional<model::Range> fill);

enum class FadeSide : std::uint8_t { In, Out };
// Sets one fade of the clip on the first track holding it, cut to the clip's
// length. False when no active playlist holds the clip.
bool set_clip_fade(Session& session, Id clip, FadeSide side, Samples length, model::FadeShape shape,
                   float curvature);
// Gain 0 dB and no gain envelope for the first clip with the id on the active
// playlists; false when there is none.
bool reset_clip_gain(Session& session, Id clip);
// Fades the first clip holding `position` in from its start (`to_start`) or
// out to its end; returns the fades made.
std::size_t fade_to(Session& session, Id track, Samples position, bool to_start);

// ---------------------------------------------------------------- automatic names

// Points every clip of every playlist whose id is listed at a new naming
// record (a fresh key from the id counter), or at none without a template.
EditResult<void> set_auto_names(Session& session, const std::vector<Id>& clips, std::optional<AutoName> templ,
                                Id record_id);
// Whether some playlist of some track holds a clip with the id.
bool clip_exists_anywhere(const Session& session, Id clip);

// ---------------------------------------------------------------- the edit selection

// What an explicit selection names; absent parts leave theirs alone.
struct SelectRequest {
    std::optional<std::vector<Id>> tracks;
    std::optional<Samples> start;
    std::optional<Samples> end;
    std::optional<std::vector<Id>> clips;
    std::optional<std::vector<Id>> sources;
    bool exact = false; // no edit-group widening, no reordering
};
// The edit state after selecting what the request names.
model::EditState selected(const Session& session, const SelectRequest& request);
// The selection moved by its own length (one sample when shorter than two),
// never before sample 0.
model::Range moved_selection(model::Range range, int direction);
// The selection's length scaled (rounded, halves away from zero), start kept.
model::Range scaled_selection(model::Range range, double factor);
// The selected tracks with the next visible track above (direction < 0, put
// first) or below (appended); the first visible track when none is selected.
std::vector<Id> extended_selection(const Session& session, std::vector<Id> tracks, int direction);

// The stored band (top, bottom), lanes 1..5; 1..1 when none is stored.
std::pair<int, int> marker_band(const model::EditState& edit);
// Moves (or, with `extend`, widens) the band one lane up or down and stores
// it. Returns the new band.
std::pair<int, int> step_marker_band(model::EditState& edit, bool up, bool extend);
// The numbers of the markers in the band under the edit selection (or at its
// start), in marker-list order.
std::vector<std::uint32_t> markers_in_band(const Session& session, std::pair<int, int> band);

// Adds to the track selection the folders of selected members and everything
// inside them (`up`), or the members of selected folders, nested ones too.
// Returns the new selection in track order.
std::vector<Id> extend_to_members(Session& session, bool up);

} // namespace velmora::engine::editing
