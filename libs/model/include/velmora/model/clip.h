#pragma once

// A clip on a playlist: a stretch of audio, MIDI or video placed on the
// timeline, with its own gain, gain envelope and fades.

#include <velmora/model/ids.h>
#include <velmora/model/sequence.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::model {

// Red, green, blue.
using Color = std::array<std::uint8_t, 3>;

// Declaration order is the order of the session file's variant list.
enum class FadeShape : std::uint8_t { Linear, EqualPower, SCurve, Exponential, Logarithmic };

// "Linear", "Equal Power", "S-Curve", "Exponential", "Logarithmic".
std::string_view fade_shape_display_name(FadeShape shape);
// The variant name of the session file ("EqualPower").
std::string_view fade_shape_stored_name(FadeShape shape);
// Accepts the display names in any ASCII case, with or without their spaces
// and hyphens, and with "_" in their place ("equal_power", "SCurve").
std::optional<FadeShape> parse_fade_shape(std::string_view text);
// The shape's curve at x, from 0 (silent end) to 1 (full level).
float fade_curve(FadeShape shape, float x);

struct Fade {
    Samples len = 0; // 0 is no fade
    FadeShape shape = FadeShape::EqualPower;
    float curvature = 0.0f; // -1 bends towards silence, 1 towards full level

    // The fade's gain `distance` samples from its silent end.
    float gain_at(Samples distance) const;

    friend bool operator==(const Fade&, const Fade&) = default;
};

struct AudioContent {
    Id source = 0;
    // The position in the source, in samples, at which the clip begins.
    Samples offset = 0;

    friend bool operator==(const AudioContent&, const AudioContent&) = default;
};

struct MidiContent {
    Sequence sequence;

    friend bool operator==(const MidiContent&, const MidiContent&) = default;
};

struct VideoContent {
    Id source = 0;
    Samples offset = 0;

    friend bool operator==(const VideoContent&, const VideoContent&) = default;
};

using ClipContent = std::variant<AudioContent, MidiContent, VideoContent>;

// One point of the clip-gain envelope: samples from the clip's start and a gain in dB.
struct GainPoint {
    Samples at = 0;
    float db = 0.0f;

    friend bool operator==(const GainPoint&, const GainPoint&) = default;
};

struct Clip {
    Id id = 0;
    std::string name;
    Samples start = 0;  // -2^40 .. 2^40
    Samples length = 1; // 1 .. 2^40; the clip ends at start + length
    ClipContent content;
    // Kept in time order; added to gain_db.
    std::vector<GainPoint> gain_env;
    Fade fade_in;
    Fade fade_out;
    bool muted = false;
    bool edit_locked = false;
    bool time_locked = false;
    std::uint8_t rating = 0; // 0 for none, else 1..5
    // Beside the flags, in room that would otherwise be padding.
    float gain_db = 0.0f;
    std::optional<Color> color;
    // Samples from the clip's start; 0 is no sync point.
    Samples sync_point = 0;
    std::optional<Id> auto_name;
    double stretch = 1.0; // time-stretch ratio of audio content
    std::optional<Id> group;
    std::optional<Id> loop_id;

    Samples end() const;

    // Brings every number within its bounds after the clip has been read.
    void sanitize();
    // Whether sanitize() would leave every position, length and fade length as it is.
    bool positions_in_bounds() const;
    // Moves the end, keeping the start and the content offset; at least one sample remains.
    void set_end(Samples end);
    // Moves the start, keeping the end; content and envelope follow so that
    // what plays at each timeline position stays the same.
    void trim_start(Samples start);
    // The linear gain `position` samples after the clip's start, with the
    // given fades (the renderer passes the clip's own).
    float gain_at(Samples position, const Fade& in, const Fade& out) const;
    // The envelope's dB at `position`; 0 without an envelope.
    float envelope_db_at(Samples position) const;

    friend bool operator==(const Clip&, const Clip&) = default;
};

} // namespace velmora::model
