#pragma once

// Frame rates, timecode and the five counter formats in which positions are
// read and written.

#include <velmora/model/ids.h>
#include <velmora/model/result.h>
#include <velmora/model/tempo_map.h>
#include <velmora/model/value_error.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::model {

enum class FrameRate : std::uint8_t {
    Fps23_976,
    Fps24,
    Fps25,
    Fps29_97,
    Fps29_97Drop,
    Fps30,
    Fps47_952,
    Fps48,
    Fps50,
    Fps59_94,
    Fps59_94Drop,
    Fps60,
    Fps100,
    Fps119_88,
    Fps120,
};

inline constexpr std::array<FrameRate, 15> kFrameRates = {
    FrameRate::Fps23_976,    FrameRate::Fps24,     FrameRate::Fps25,        FrameRate::Fps29_97,
    FrameRate::Fps29_97Drop, FrameRate::Fps30,     FrameRate::Fps47_952,    FrameRate::Fps48,
    FrameRate::Fps50,        FrameRate::Fps59_94,  FrameRate::Fps59_94Drop, FrameRate::Fps60,
    FrameRate::Fps100,       FrameRate::Fps119_88, FrameRate::Fps120,
};

// The exact rate is numerator / denominator frames per second.
struct FrameRateInfo {
    std::uint32_t numerator;
    std::uint32_t denominator; // 1 or 1001
    std::int64_t nominal;      // whole frames per timecode second
    std::int64_t dropped;      // frame numbers skipped per minute (0 without drop frame)
    std::string_view name;     // stored name, "Fps29_97Drop"
    std::string_view display;  // shown to the user, "29.97 Drop"
};

const FrameRateInfo& frame_rate_info(FrameRate fps);
std::optional<FrameRate> frame_rate_from_name(std::string_view name);

// Samples at a frame count, rounded to nearest with halves away from zero, saturating.
Samples frames_to_samples(FrameRate fps, std::int64_t frames, std::uint32_t rate);
// The frame that holds a sample position: the last frame whose start
// (frames_to_samples) lies at or before it. A rate of 0 gives 0.
std::int64_t samples_to_frames(FrameRate fps, Samples samples, std::uint32_t rate);

struct Timecode {
    // Never negative; the sign lives in `negative`. Hours are not limited to 24.
    std::int64_t hours = 0;
    std::int64_t minutes = 0;
    std::int64_t seconds = 0;
    std::int64_t frames = 0;
    bool negative = false;

    // Reads "[-]h:m:s:f" with ":", ";" or "." between the fields, filled from the
    // right ("10" is frame 10). No range check.
    static Result<Timecode, ValueError> parse(std::string_view text);
    static Timecode from_frames(std::int64_t frames, FrameRate fps);
    // The frame count, drop-frame numbering undone.
    std::int64_t to_frames(FrameRate fps) const;
    Samples to_samples(FrameRate fps, std::uint32_t rate) const;

    friend bool operator==(const Timecode&, const Timecode&) = default;
};

enum class TimeFormat : std::uint8_t { BarsBeats, MinSecs, Timecode, FeetFrames, Samples };

inline constexpr std::array<TimeFormat, 5> kTimeFormats = {
    TimeFormat::BarsBeats,  TimeFormat::MinSecs, TimeFormat::Timecode,
    TimeFormat::FeetFrames, TimeFormat::Samples,
};

// "bars_beats", "min_secs", "timecode", "feet_frames", "samples".
std::string_view time_format_key(TimeFormat format);
// "Bars|Beats", "Min:Secs", "Timecode", "Feet+Frames", "Samples".
std::string_view time_format_display(TimeFormat format);
// The stored name: "BarsBeats", "MinSecs", "Timecode", "FeetFrames", "Samples".
std::string_view time_format_name(TimeFormat format);
std::optional<TimeFormat> time_format_from_name(std::string_view name);
// A key written exactly, or a display name in any ASCII case. No white space is removed.
std::optional<TimeFormat> parse_time_format(std::string_view text);

// Reads a position text in one format. `timecode_start` is the timecode of
// position 0 in samples and `feet_frames_start` the feet+frames count of
// position 0 in frames. Failures carry the stripped text and the format's
// display name.
Result<Samples, ValueError> parse_position(std::string_view text, TimeFormat format, std::uint32_t rate,
                                           const TempoMap& tempo, FrameRate fps, Samples timecode_start,
                                           std::int64_t feet_frames_start);
std::string format_position(Samples position, TimeFormat format, std::uint32_t rate, const TempoMap& tempo,
                            FrameRate fps, Samples timecode_start, std::int64_t feet_frames_start);

} // namespace velmora::model
