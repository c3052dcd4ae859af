#pragma once

// Reading the parameters that every command module shares: positions, time
// ranges, tracks, clips and a few typed optional values, and the small
// helpers many modules use. Failures are the bad-parameters error of the
// command id passed in; nothing here changes the session except f64_in and
// set_option_flag.
//
// A parameter is present when the parameters are an object holding the key;
// parameters that are not an object have no keys at all. JSON numbers keep
// the kind they were written in: ids are unsigned integers only (3.0 and -3
// are no ids), while positions and plain numbers take all three kinds.

#include <velmora/engine/engine.h>
#include <velmora/engine/error.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::engine {

namespace args {

// The value at `key`, or null when absent or when `params` is not an object.
const json::Value* get(const json::Value& params, std::string_view key);

// Samples (any number kind), {"seconds": x}, or a counter text, optionally
// prefixed by a format name and ":"; clamped to +/-2^40. Absent is nothing.
Result<std::optional<Samples>, EngineError> position(const Engine& engine, std::string_view id,
                                                     const json::Value& params, std::string_view key);
// `start`, `end` and `length`, defaulting to the stored edit selection;
// always ordered except when the stored selection is returned as it is.
Result<model::Range, EngineError> range(const Engine& engine, std::string_view id, const json::Value& params);
// A track id or name at `key`; absent is nothing.
Result<std::optional<Id>, EngineError> track(const Engine& engine, std::string_view id,
                                             const json::Value& params, std::string_view key);
// `tracks`, else `track`, else the selected tracks in session order. May be
// empty. A `tracks` given as anything but an array (or null, which is absent)
// is refused, never read as absent.
Result<std::vector<Id>, EngineError> track_list(const Engine& engine, std::string_view id,
                                                const json::Value& params);
// track_list that refuses an empty list.
Result<std::vector<Id>, EngineError> tracks(const Engine& engine, std::string_view id,
                                            const json::Value& params);
// The tracks of `tracks` as positions in the session's track list, valid
// until the list itself changes (a track added, removed or moved).
Result<std::vector<std::size_t>, EngineError> track_positions(const Engine& engine, std::string_view id,
                                                              const json::Value& params);
// The ids of the tracks at `positions`, in that order.
std::vector<Id> ids_at(const model::Session& session, const std::vector<std::size_t>& positions);
// The clips `clips` names, in its order with its repeats; nothing when it is
// absent or null. It must be an array of the ids of clips the session holds
// (on any playlist, active or not).
Result<std::optional<std::vector<Id>>, EngineError> clip_list(const Engine& engine, std::string_view id,
                                                              const json::Value& params);
// `clips` (each id once), else `clip` (one id the session holds), else the
// selected clips. A `clips` or `clip` of another type is refused, never read
// as absent.
Result<std::vector<Id>, EngineError> clips(const Engine& engine, std::string_view id,
                                           const json::Value& params);
// What `clips` means when no clip is named: the selected clips as stored,
// else the clips of the selected tracks' active playlists under the edit
// selection.
std::vector<Id> selected_clips(const Engine& engine);

// A JSON number as a whole number: integers as they are (unsigned values
// beyond the signed range saturate), others rounded halves away from zero.
std::int64_t number_to_i64(const json::Value& number);
// A non-negative integer, written unsigned or signed; floats are not.
std::optional<std::uint64_t> non_negative(const json::Value& value);
// A JSON array of non-negative integers as a set (repeats fold into one);
// nothing for any other value.
std::optional<std::set<Id>> id_set(const json::Value& value);
// The ids at `key` in their order, repeats kept: nothing when absent or null,
// refused with "`{key}` must be an array of ids" unless an array of
// non-negative integers. The ids are not checked against the session.
Result<std::optional<std::vector<Id>>, EngineError> id_list(std::string_view id, const json::Value& params,
                                                            std::string_view key);

// Typed optional values: absent, or present with another type, is nothing.
// The number at `key` rounded to a whole number (see number_to_i64).
std::optional<std::int64_t> i64(const json::Value& params, std::string_view key);
// The number at `key` as a float (see f32_or).
std::optional<float> f32(const json::Value& params, std::string_view key);
// An id at `key`: an unsigned integer only.
std::optional<Id> id_at(const json::Value& params, std::string_view key);
std::optional<bool> flag(const json::Value& params, std::string_view key);

// Required values, with the standard errors of command `id`.
// The single track at `track` (id or name): "`track` required" when absent.
Result<Id, EngineError> required_track(const Engine& engine, std::string_view id, const json::Value& params);
// "`{key}` (number) required" when absent or not a number.
Result<float, EngineError> required_f32(std::string_view id, const json::Value& params, std::string_view key);
// "`{key}` (integer) required" when absent or not a number; rounded like i64.
Result<std::int64_t, EngineError> required_i64(std::string_view id, const json::Value& params,
                                               std::string_view key);

// A finite number, narrowed to a float (beyond the float range: an infinity);
// otherwise the fallback.
float f32_or(const json::Value& params, std::string_view key, float fallback);
bool bool_or(const json::Value& params, std::string_view key, bool fallback);
// A JSON number with a finite value, as a double; anything else is nothing.
std::optional<double> finite(const json::Value& params, std::string_view key);
std::optional<std::string_view> str(const json::Value& params, std::string_view key);
// The text at a key that names what a command acts on: nothing when absent
// or null, refused with "`{key}` must be text" when of another type.
Result<std::optional<std::string_view>, EngineError> text(std::string_view id, const json::Value& params,
                                                          std::string_view key);
// text, with "`{key}` required" when absent or null. The file or folder a
// command reads or writes (`path`, `dir`) is read through these two, so that
// one of another type is refused before anything is read or written.
Result<std::string_view, EngineError> required_text(std::string_view id, const json::Value& params,
                                                    std::string_view key);
// The texts of the array at `key`, in order: nothing when absent or null,
// refused with "`{key}` must be an array of texts" unless every element is text.
Result<std::optional<std::vector<std::string_view>>, EngineError>
text_list(std::string_view id, const json::Value& params, std::string_view key);
// A non-negative integer at a key that names what a command acts on: nothing
// when absent or null, refused with "`{key}` must be a whole number from 0"
// when of another type.
Result<std::optional<std::uint64_t>, EngineError>
optional_index(std::string_view id, const json::Value& params, std::string_view key);
// Any JSON number as an integer: integers that fit 64 signed bits as they are,
// larger unsigned values and fractions rounded halves away from zero and
// saturated. Absent, or not a number, is nothing.
std::optional<std::int64_t> rounded_integer(const json::Value& params, std::string_view key);
// rounded_integer (or `fallback` when that is nothing), clamped into [min, max].
std::int64_t clamped_integer(const json::Value& params, std::string_view key, std::int64_t fallback,
                             std::int64_t min, std::int64_t max);
// A JSON integer that fits 64 signed bits; floats and larger unsigned values are nothing.
std::optional<std::int64_t> exact_integer(const json::Value& params, std::string_view key);
// A non-negative integer at `key`, written unsigned or signed; floats are not.
std::optional<std::uint64_t> index_at(const json::Value& params, std::string_view key);
// Any finite JSON number as a 64-bit float; absent, other types and non-finite are nothing.
std::optional<double> f64(const json::Value& params, std::string_view key);
// True only for the boolean true: what a guard against replacing files asks for.
bool is_true(const json::Value& params, std::string_view key);
// Stores a finite number at `key`, clamped to [min, max], as the named value
// of the edit state. The caller has already begun the change.
bool f64_in(model::EditState& edit, const json::Value& params, std::string_view key,
            std::string_view value_name, double min, double max);

// The automatic-naming parameters `name`, `suffix`, `number` (0..999999999)
// and `zeros` (0..9): a template (its `id` unset), or nothing when the
// parameters name no clips.
Result<std::optional<model::AutoName>, EngineError> auto_name(std::string_view id, const json::Value& params);
// Mixer slots 0..9, also named by the letters a..j.
// A slot at `key`: a non-negative integer written without fraction or
// exponent, or a text that, trimmed and lower-cased, is one letter a..j or
// digits with an optional leading "+"; below 10 in either case.
std::optional<std::size_t> slot_index(const json::Value& params, std::string_view key);
// No slot when `slot` is absent or null; otherwise slot_index of `slot`,
// refused with "`slot` must be 0..9 or a..j".
Result<std::optional<std::size_t>, EngineError> optional_slot(std::string_view id, const json::Value& params);
// The first of `tracks` and the required `slot` (refused as optional_slot does).
Result<std::pair<Id, std::size_t>, EngineError> track_and_slot(const Engine& engine, std::string_view id,
                                                               const json::Value& params);
// What a slot text names after trimming and lower-casing: a..j or digits with
// an optional "+" as a number (any size, saturating); none for anything else.
std::optional<std::uint64_t> slot_text_number(std::string_view text);

} // namespace args

namespace cmd_util {

// The whole body of an on/off option command: a boolean `value` sets the
// flag, anything else toggles it. Always counts as a change. Replies
// {"flag": name, "value": state}.
json::Value set_option_flag(Engine& engine, const json::Value& params, std::string_view flag);
// Turns `flag` on and every other flag of its exclusive `group` off. Always
// counts as a change. Replies {"flag": name, "value": true}.
json::Value set_exclusive_flag(Engine& engine, std::string_view flag, std::span<const std::string_view> group);
// Turns every flag of `names` on or off. Always counts as a change. Replies
// {"flags": names in the order given, "value": on}.
json::Value set_flags(Engine& engine, std::span<const std::string_view> names, bool on);

} // namespace cmd_util

// The playlist index stored as the track's target ("playlist.target.{id}"),
// when it names an existing playlist of an existing track.
std::optional<std::size_t> target_playlist(const Session& session, Id track);

json::Value range_to_value(const model::Range& range);
json::Value track_height_to_value(const model::TrackHeight& height);
json::Value marker_kind_to_value(model::MarkerKind kind);

} // namespace velmora::engine
