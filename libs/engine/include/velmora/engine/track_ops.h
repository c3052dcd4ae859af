#pragma once

// Session operations behind the track and mixer commands: playlists, plug-in
// slots and their parameters, sends, surround pans and the main output,
// routing folders, deleting, duplicating and splitting tracks, VCA masters
// and MIDI extraction. Commands read their arguments and call these; nothing
// here reads JSON parameters. Operations change the session in place and
// never roll back: a command that fails after calling one relies on the
// engine's snapshot.

#include <velmora/dsp/plugin.h>
#include <velmora/engine/error.h>
#include <velmora/model/session.h>
#include <velmora/model/text.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::engine::track_ops {

using model::Id;
using model::Samples;
using model::Session;

// ---------------------------------------------------------------- texts

// What a session keeps of a name or a comment when it is read back; a
// command cuts what it stores to the same length, so a save and an open
// never shorten it.
using model::text::kCommentChars;
using model::text::kNameChars;

using model::text::fit_text;
// A bus name that no bus bears, compared as bus lookups compare (ASCII letters
// without case), and no longer than kNameChars: `wanted`, else "{wanted} 2",
// "{wanted} 3", ... The bus `exclude` does not count.
std::string unique_bus_name(const std::vector<model::Bus>& busses, std::string_view wanted,
                            std::optional<Id> exclude);

// ---------------------------------------------------------------- playlists

inline constexpr std::string_view kTargetMarker = "playlist.target.";
inline constexpr std::string_view kRecentMarker = "playlist.recent.";

// The index a marker value names: a finite number not below zero, truncated
// toward zero (saturating); none otherwise.
std::optional<std::uint64_t> marker_index(const Session& session, std::string_view prefix, Id track);
void set_marker(Session& session, std::string_view prefix, Id track, std::uint64_t index);
// "<track>.<number>" for the playlist appended after `count` others, the
// number with at least two digits ("Gtr.02"), cut to kNameChars.
std::string new_playlist_name(std::string_view track, std::size_t count);
// Appends a playlist to the track and makes it active: named `name`, or
// new_playlist_name; with `copy_active`, copies of the active playlist's
// clips under fresh ids.
Result<void, model::SessionError> add_playlist(Session& session, Id track,
                                               const std::optional<std::string>& name, bool copy_active);
// Keeps only the active playlist; the number of playlists removed.
std::size_t delete_unused_playlists(Session& session, Id track);

enum class PlaylistDestination : std::uint8_t { Target, New, Duplicate };

// Copies the range from the main playlist of each audio, MIDI, instrument or
// video track into the destination, which keeps the rest of its clips; with
// `move` the range then leaves the main playlist (its gap closed with
// `close_gap`). The main playlist stays active. Returns (track, destination
// index) for each track that took part.
Result<std::vector<std::pair<Id, std::size_t>>, EngineError>
selection_to_playlist(Session& session, std::string_view command, const std::vector<Id>& tracks,
                      model::Range range, PlaylistDestination destination, bool move, bool close_gap);

// ---------------------------------------------------------------- plug-ins

// A plug-in's description: a built-in (exact id), then a CLAP plug-in.
// Audio Unit ids are found nowhere.
const dsp::PluginInfo* find_plugin(std::string_view id);
// The plug-in a command names, for command `command`: refused with the
// lookup's reason when its time ran out with plug-in modules not yet
// scanned, else with "unknown plugin `{id}`" when none has the id.
Result<const dsp::PluginInfo*, EngineError> named_plugin(std::string_view command, std::string_view id);
// Looks up every hosted plug-in the session's slots name, in one pass per
// format. The reason when one of them was not found while modules were left
// not scanned (a render must not play without it); none otherwise: each
// was found, or is held by no module (its slot passes the audio through).
std::optional<std::string> settle_plugins(const Session& session);
// The value a store of `value` keeps: limited to the parameter's bounds
// without rounding. Bounds that are not numbers limit nothing, bounds given
// the wrong way round are read in order, and a value left infinite gives
// the default (or 0 when that is not finite either).
float limit_param(const dsp::ParamInfo& param, float value);
// As limit_param, with on/off and choice values rounded to whole numbers
// (halves away from zero) and limited again: the instrument rule.
float limit_stepped_param(const dsp::ParamInfo& param, float value);
// A freshly filled slot holding every parameter of `info` at its default.
model::Insert new_insert(std::string plugin_id, const dsp::PluginInfo& info);

// ---------------------------------------------------------------- sends

// A send to `bus` for an empty slot: silent, centred, post-fader, following the main pan.
model::SendSlot new_send(Id bus);

// ---------------------------------------------------------------- surround

// The pan a track's surround position starts from: its own, else one made
// from a mono pan value.
model::SurroundPan track_base_pan(const model::Mixer& mixer);
// The pan a send's surround position starts from.
model::SurroundPan send_base_pan(const model::Mixer& mixer, const model::SendSlot& send);

struct MainFormat {
    unsigned channels = 0;
    std::string output; // the first output path's name afterwards
};
// Sets the first output path (added when there is none) and every master
// fader to `format`; a default-named path ("Out 1-N") is renamed and the
// tracks that output to it follow.
MainFormat set_main_format(Session& session, model::ChannelFormat format);

// ---------------------------------------------------------------- routing folders

// Every walk over folder links follows at most this many links.
inline constexpr int kFolderDepth = 64;

// The bus that feeds the track's input, when that input is a bus.
std::optional<Id> input_bus(const Session& session, Id track);
// Whether `folder` is among the first 64 tracks reached from `track` by its folder links.
bool lies_inside(const Session& session, Id track, Id folder);
// The ids of `ids`, in order, that do not lie inside another of them.
std::vector<Id> outermost_ids(const Session& session, const std::vector<Id>& ids);
// Moves the listed tracks, with the tracks inside them, to the end of the
// folder's block; folder links are left as they are.
void place_in_folder(Session& session, Id folder, const std::vector<Id>& ids);

struct NewFolder {
    Id folder = 0;
    Id bus = 0;
};
// A new stereo routing folder above the topmost listed track, fed by a new
// bus, holding the listed tracks.
Result<NewFolder, model::SessionError> move_to_new_folder(Session& session, const std::vector<Id>& ids,
                                                          std::string_view wanted_name);
// Moves the listed tracks (already filtered) into the folder; their count.
std::size_t move_to_folder(Session& session, Id folder, const std::vector<Id>& ids);
// Takes each listed track one level out of its folder; the count of those moved.
std::size_t remove_from_folder(Session& session, const std::vector<Id>& ids);
// Makes an aux input a routing folder whose members are the tracks feeding
// its input bus; the number of members linked.
std::size_t convert_aux_to_folder(Session& session, Id aux);

// ---------------------------------------------------------------- the track list

// Removes the tracks and repairs what pointed at them (folder members,
// selection, groups, busses of deleted folders nothing else uses).
void delete_tracks(Session& session, const std::vector<Id>& ids);

struct DuplicateOptions {
    bool playlists = true;
    bool automation = true;
    bool inserts = true;
    bool sends = true;
};
// A copy of the track right after it; the copy's id.
Result<Id, model::SessionError> duplicate_track(Session& session, Id track, const DuplicateOptions& options);

// Splits a multichannel audio track into new mono tracks, one per channel;
// their ids, or none for a track that is not split. `copied` counts the
// samples copied over a whole command; `cache` shares new sources by
// (source, channel) across it.
struct SplitState {
    std::map<std::pair<Id, std::size_t>, Id> cache;
    std::uint64_t copied = 0;
};
Result<std::vector<Id>, EngineError> split_into_mono(Session& session, Id track, SplitState& state);

// Moves the track to `index`, clamped into the list.
void move_track(Session& session, Id track, std::int64_t index);

// ---------------------------------------------------------------- VCA masters

// Folds a source lane and level (dB) into the track's volume: its fader when
// neither lane has points, else its volume automation.
void coalesce_into_volume(model::Track& track, const model::AutomationLane& source, float source_db);
// The members of each master coalesced, and the master reset; the member ids per master.
std::vector<std::vector<Id>> coalesce_vca(Session& session, const std::vector<Id>& masters);

// ---------------------------------------------------------------- MIDI

struct Extracted {
    Id track = 0;
    std::size_t clips = 0;
};
// A new MIDI track right after `source` holding copies of its MIDI clips.
Result<Extracted, model::SessionError> extract_midi(Session& session, Id source);
// Writes the track's real-time properties into its notes and removes them;
// the number of notes rewritten.
std::size_t write_midi_rtp(Session& session, Id track);

// ---------------------------------------------------------------- presets

// What loading a track preset applies: a mixer strip, normalised, and an
// instrument when the file holds a readable one.
struct TrackPreset {
    model::Mixer mixer;
    std::optional<model::Insert> instrument;
};
// The preset document of a track, keys sorted.
json::Value preset_document(const model::Track& track);
// Reads a preset from the text of the file at `path` (named in messages).
// Plug-in parameter values beyond the float range are held at its limits.
Result<TrackPreset, EngineError> read_preset(std::string_view path, std::string_view text);
// Puts the preset's strip on each track, keeping its routes, VCA, record
// switch and (when the counts differ) pan values; the instrument goes to
// instrument tracks only.
void apply_preset(Session& session, const std::vector<Id>& tracks, const TrackPreset& preset);

// ---------------------------------------------------------------- sampler

// At most this many samples over all channels at the session rate: ten
// minutes of stereo at 192 kHz.
inline constexpr std::uint64_t kSampleLimit = 230400000;

// A sample file decoded and brought to the session rate, ready to attach.
struct PreparedSample {
    std::string name; // the file name, or "Sample"
    std::vector<std::vector<float>> channels;
    std::uint32_t sample_rate = 0;
    model::FileFormat format = model::FileFormat::Wav;
};
// The name a sample file gets: the path's last component when it is a file
// name in valid UTF-8, else "Sample".
std::string sample_name(std::string_view path);
// Decodes the file's bytes, refusing audio without frames or beyond kSampleLimit.
Result<PreparedSample, EngineError> prepare_sample(std::string_view path, std::span<const std::uint8_t> bytes,
                                                   std::uint32_t session_rate);
struct AttachedSample {
    Id source = 0;
    std::size_t channels = 0;
};
// Adds the sample as a new source and points the track's sampler at it (the
// sampler is made the instrument, at its defaults, when it is not already),
// then writes `params` into the sampler.
Result<AttachedSample, EngineError> attach_sample(Session& session, Id track, std::string_view path,
                                                  PreparedSample sample,
                                                  const std::map<std::string, float>& params);

} // namespace velmora::engine::track_ops
