#pragma once

// Operations on existing clips and the Clip List that the clip commands share:
// attribute updates over a list of clip ids, back-to-front order, clip groups,
// loops and their undoing, sync points on the grid, placing a source as a new
// clip, clearing clips and sources, and giving a clip new stretched audio.
//
// Clips are found the way the clip commands find them: the first track, in
// track order, whose active playlist holds the id. Ids that name no clip are
// passed over. Every operation changes the session in place; a command that
// fails after calling one relies on the engine's snapshot.

#include <velmora/engine/error.h>
#include <velmora/model/session.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::engine::clip_ops {

using model::Clip;
using model::Id;
using model::Samples;
using model::Session;

// ---------------------------------------------------------------- lookup and updates

// The writable clip with the id on the first active playlist that holds it.
// Only the track that holds it is taken for writing.
Clip* find_clip_mut(Session& session, Id id);
// Applies `change` to every clip the ids name; returns how many were found.
std::size_t update_clips(Session& session, const std::vector<Id>& ids,
                         const std::function<void(Clip&)>& change);
// Every clip of every playlist of every track, active or not.
void for_each_clip(const Session& session, const std::function<void(const Clip&)>& visit);
std::set<Id> all_clip_ids(const Session& session);

// Moves the listed clips of each active playlist to the back (the start of the
// list) or the front (its end); each part keeps its order.
void reorder(Session& session, const std::vector<Id>& ids, bool to_front);

// ---------------------------------------------------------------- groups

// Clears the group of every clip of every playlist.
void ungroup_all(Session& session);
// The group most of the found clips already have (the highest id among equal
// counts), or nothing when none has one.
std::optional<Id> most_common_group(const Session& session, const std::vector<Id>& ids);

// ---------------------------------------------------------------- loops

// A looped clip may gain at most this many copies from a length or a fill.
inline constexpr std::int64_t kMostLoops = 1000;

struct LoopPlan {
    std::int64_t copies = 0;
    Samples last_length = 0; // the length of the last copy
};
// Copies up to the target end `end` from a clip at `start` of `length`: whole
// copies and a last one cut short to land exactly on the end.
LoopPlan plan_loop_to(Samples start, Samples length, Samples end);
// The smallest start among the other clips of the track's active playlist at
// or after `from`.
std::optional<Samples> next_clip_start(const Session& session, Id track, Id clip, Samples from);

// How to loop: `count` plays in all (the clip included), or up to `length`
// from the clip's start, or (`fill`) up to the next clip of the track or else
// `session_end`. Fill wins over length, length over count.
struct LoopRequest {
    std::int64_t count = 4;
    std::optional<Samples> length;
    bool fill = false;
    Samples session_end = 0;
};
// Loops each clip in turn: copies after it, end to end, the last one cut short
// where a length or fill ends between copies. The clip and its copies share
// one loop id (the clip's own, or a new one); copies clear what they land on.
// Returns the copies placed; refuses a clip that would need more than
// kMostLoops copies.
Result<std::size_t, EngineError> loop_clips(Session& session, std::string_view command,
                                            const std::vector<Id>& ids, const LoopRequest& request);

// The loop chain a clip belongs to on its playlist: the looped clip first,
// then its copies in order. A clip that is not looped gives a chain of one.
std::vector<Id> loop_chain(const model::Playlist& playlist, const Clip& clip);
// Unloops the chains of the clips: `remove` takes the copies off (the looped
// clip stays as it is), otherwise every member loses its loop id and group.
// Returns the number of copies; removed copies leave the clip selection.
std::size_t unloop(Session& session, const std::vector<Id>& ids, bool remove);

// ---------------------------------------------------------------- sync points and grid

// The move that puts the clip's anchor (its sync point inside the clip, else
// its start) on the nearer of the grid lines around it; a tie goes back.
Samples grid_distance(const Session& session, const Clip& clip);
// The session's tempo (bpm) at a sample position.
double tempo_at(const Session& session, Samples position);

// ---------------------------------------------------------------- Clip List

// Puts the whole source on the track (a new audio track named after the
// source when none is given) at `at` as a new clip; in Shuffle the clip lands
// on the nearest clip edge and room is made for it. Returns (clip, track).
Result<std::pair<Id, Id>, EngineError> place_source(Session& session, std::string_view command, Id source,
                                                    std::optional<Id> track, Samples at, bool shuffle);
// The number of clips, in every playlist, that play the source and are not in `except`.
std::size_t count_source_users(const Session& session, Id source, const std::set<Id>& except);
// Removes the clips and the sources (with their audio) from the session and
// the Clip List selection; clips that play a removed source go as well.
// Returns the number of clips removed.
std::size_t clear_clips_and_sources(Session& session, const std::set<Id>& clips, const std::set<Id>& sources);

// ---------------------------------------------------------------- stretched audio

// Target lengths of one stretch run from 1 sample to this bound at the rate.
Samples stretch_target_bound(std::uint32_t sample_rate);
// The source samples under a clip: its length over its stretch, at least 1.
Samples source_length(const Clip& clip);
// Stretches the source audio under an audio clip to `target` samples with the
// pitch kept and stores it as a new source named "<clip>-TCE". Nothing when the
// clip is not audio or its audio is not in memory.
Result<std::optional<Id>, EngineError> stretch_clip(Session& session, std::string_view command,
                                                    const Clip& clip, Samples target);
// Takes the clip with the id off the track's active playlist and places the new one.
void replace_clip(Session& session, Id track, Id old_clip, Clip clip);

// Fits the first audio clip the ids name to the range: its audio is stretched
// with the pitch kept to the range's length into a new source, and the clip
// (same id; fades, sync point and gain envelope scaled) moves there on its own
// track, clearing what it covers, and becomes the only selected clip.
struct FitResult {
    Id clip = 0;
    double ratio = 1.0;
    Id source = 0;
};
Result<FitResult, EngineError> fit_to_range(Session& session, std::string_view command,
                                            const std::vector<Id>& ids, model::Range range);

// What an elastic render started from: the clip's source, offset and length
// before its first render. Kept in the edit state's named values
// "elastic.<clip>.src|off|len|ratio"; the source id is also kept exactly, as
// the flag "elastic.<clip>.source.<id>", since a float holds ids only up to 2^53.
struct ElasticRecord {
    Id source = 0;
    Samples offset = 0;
    Samples length = 0;
};
// The clip's record, when it is complete and its source still exists.
std::optional<ElasticRecord> elastic_record(const Session& session, Id clip);
// Records the clip's audio content, offset and length (`from` is audio).
void store_elastic_record(Session& session, Id clip, const Clip& from);
void store_elastic_ratio(Session& session, Id clip, double ratio);
void drop_elastic_record(Session& session, Id clip);

} // namespace velmora::engine::clip_ops
