#pragma once

// Operations on the view and option state that several command modules
// share: setting entries kept in the edit state's flag set, the zoom and
// scroll arithmetic, grid and nudge values given as parameters, and the
// transport request queue with the locate step. None of them reads JSON
// parameters except parse_grid_value, which reads the grid parameters of two
// commands the same way.

#include <velmora/engine/engine.h>
#include <velmora/model/grid.h>
#include <velmora/model/json_text.h>
#include <velmora/model/session.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velmora::engine {

// Text settings live in the flag set as "key=value" members.
namespace settings {

// A value is trimmed of white space and cut to this many characters.
inline constexpr std::size_t kValueMaxChars = 200;

// The rest of the first member (in set order) that begins with key + "=".
std::optional<std::string> get(const std::set<std::string>& flags, std::string_view key);
// Removes every entry of the key, then stores the trimmed, cut value unless
// it is absent or empty. The caller has begun the change.
void set(std::set<std::string>& flags, std::string_view key, std::optional<std::string_view> value);
// Removes every member that begins with `prefix` (byte-wise, case-sensitive).
void remove_key(std::set<std::string>& flags, std::string_view prefix);

} // namespace settings

namespace view {

inline constexpr double kMinSamplesPerPx = 0.25;
inline constexpr double kMaxSamplesPerPx = 1'000'000.0;
inline constexpr double kDefaultSamplesPerPx = 1024.0;
inline constexpr Samples kScrollLimit = Samples{1} << 40;
inline constexpr float kMinWaveformZoom = 0.25f;
inline constexpr float kMaxWaveformZoom = 64.0f;
inline constexpr double kDefaultWidthPx = 1200.0;
inline constexpr double kMinWidthPx = 100.0;

// Samples per pixel within its bounds; a value that is not a number is the default.
double clamp_samples_per_px(double v);
Samples clamp_scroll(Samples s);
// A window width from a parameter: a finite number raised to the smallest
// width, else the default width.
double width_px(const json::Value& params);

// Multiplies the zoom by `factor` and moves the scroll so that the sample
// under `anchor_px` (or, without one, the insertion point when on screen)
// keeps its column. Sets the dirty flag without a new revision, as the
// view-only rows do. Replies {samples_per_px, scroll}.
json::Value zoom_by_factor(Engine& engine, double factor, std::optional<double> anchor_px);

// Shows `range` across `width` pixels; false (nothing changed) when the range
// is empty. The scroll goes to the range's start, kept within its bounds.
bool show_range(model::ZoomState& zoom, const model::Range& range, double width);

// A grid or nudge value from `step` (a whole number of ladder steps from
// `current`) or `value` (a note text, {seconds}, {frames} or {samples}).
std::optional<model::GridValue> parse_grid_value(const json::Value& params, const model::GridValue& current);
// "1/8t", "1/4.", "1 Bar", "1/16 dotted triplet" ...
std::optional<model::GridValue::Note> parse_note_text(std::string_view text);

} // namespace view

namespace transport {

// The queue keeps at most this many requests: nothing in this program takes
// them off, so the oldest give way to new ones.
inline constexpr std::size_t kRequestLimit = 1024;

// Appends one request, dropping the oldest beyond the limit.
void request(EngineState& engine, TransportRequestKind kind, Samples position = 0);
// Moves the playhead to `position` (collapsing an edit selection that does not
// hold it) and queues a Locate. Begins the change. Replies {"at": position}.
json::Value locate_to(Engine& engine, Samples position);

} // namespace transport

// The movies that Video tracks show.
namespace video {

// Why the picture of a track cannot be moved.
struct PictureError {
    enum class Kind : std::uint8_t {
        NoTrack,      // "no such track"
        NotVideo,     // "`{track}` is not a Video track"
        NoPlaylist,   // "the track has no playlist"
        NoVideoClips, // "the Video track has no clips"
    };

    Kind kind = Kind::NoTrack;
    std::string track; // NotVideo: the track's name

    // The text shown to the user.
    std::string message() const;

    friend bool operator==(const PictureError&, const PictureError&) = default;
};

// Moves every clip of the track's active playlist by the distance that puts
// its earliest video clip at `start`; each clip stays within 0 .. 2^40 and the
// playlist is sorted again. Gives the distance, or the reason it cannot.
Result<Samples, PictureError> move_picture_start(Session& session, Id track, Samples start);
// One item per movie, in session order: its stored description, the number of
// clips on active playlists that show it, why it is offline, and whether its
// file is there to read.
json::Value movie_items(const Session& session);

} // namespace video

// The session's busses and hardware output paths.
namespace io_setup {

struct Request {
    std::string action; // create_bus, rename_bus, delete_bus, create_output, rename_output, delete_output
    std::string name;   // trimmed, not empty
    std::optional<std::string> new_name;
    model::ChannelFormat format;
    std::uint16_t first_channel = 0;
};

// Why a change of the busses or outputs cannot be made.
struct SetupError {
    enum class Kind : std::uint8_t {
        BusExists,       // "a bus named `{name}` exists"
        OutputExists,    // "an output named `{name}` exists"
        NoBus,           // "no bus `{name}`"
        NoOutput,        // "no output `{name}`"
        NewNameRequired, // "`new_name` required"
        UnknownAction,   // "unknown action `{name}`", with the action
        Session,         // the session's own refusal (no ids left)
    };

    Kind kind = Kind::UnknownAction;
    std::string name;
    model::SessionError session = {}; // Session

    // The text shown to the user.
    std::string message() const;

    friend bool operator==(const SetupError&, const SetupError&) = default;
};

// One change; names are looked up ignoring ASCII case. Deleting a bus leaves
// the routes and sends that used it empty; renaming an output carries the
// track outputs that spell its old name exactly. Gives the reason it cannot.
Result<void, SetupError> apply(Session& session, const Request& request);
// {"busses": [...], "outputs": [...]}.
json::Value listing(const Session& session);

} // namespace io_setup

} // namespace velmora::engine
