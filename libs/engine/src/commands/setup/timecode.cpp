// The timecode setup: the current timecode and feet+frames positions, and the
// external timecode and video sync offsets.

#include "commands/modules.h"
#include "commands/setup/stored_settings.h"

#include <velmora/engine/analysis_edits.h>
#include <velmora/engine/catalog.h>
#include <velmora/engine/file_access.h>
#include <velmora/engine/resolve.h>
#include <velmora/engine/values.h>
#include <velmora/engine/view_state.h>
#include <velmora/model/arith.h>
#include <velmora/model/input_file.h>
#include <velmora/model/text.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace velmora::engine::cmd::setup::timecode {
namespace {

using model::EditState;

// 2^40 samples, or 1,099,511,627,776, which is about 265 days at 48 kHz. It bounds the timecode
// start in both directions.
constexpr Samples kPositionLimit = Samples{1} << 40;

// The start of the edit selection, with a negative start counted as 0. Both "current position"
// commands measure from here, so they agree on where "now" is.
Samples insertion_point(const Session& s) {
    return std::max<Samples>(s.edit.selection.start, 0);
}

// Works backwards from the reading the user wants at the insertion point to the timecode start
// that produces it. The text is parsed before begin_change, so a bad timecode changes nothing.
CommandResult current_timecode(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "setup.current_timecode";
    auto text = args::str(params, "timecode");
    if (!text)
        return err(EngineError::bad_params(id, "`timecode` required (HH:MM:SS:FF)"));
    auto timecode = model::Timecode::parse(*text);
    if (!timecode)
        return err(EngineError::bad_params_msg(id, timecode.error().message()));
    Session& s = engine.begin_change();
    const Samples at = insertion_point(s);
    const Samples t = timecode->to_samples(s.frame_rate, s.sample_rate);
    // Start = wanted reading minus insertion point. If the timecode converts to 172,800,000
    // samples and the insertion point is at 48,000, the start becomes 172,752,000. It goes
    // negative when the wanted reading is smaller than the insertion point. The subtraction
    // saturates, so extreme input cannot overflow before the clamp.
    s.timecode_start = std::clamp(arith::sat_sub(t, at), -kPositionLimit, kPositionLimit);
    return json::Value{{"at", at}, {"timecode_start", s.timecode_start}};
}

// An optional sign, then decimal digits only.
std::optional<std::int64_t> signed_decimal(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        i = 1;
    }
    // Refuses empty text and a sign with nothing after it.
    if (i == text.size())
        return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        const int digit = text[i] - '0';
        // Digits of a negative number are subtracted as they come, so "-12" goes 0, -1, -12.
        // Building the positive number first and negating it would fail for the lowest 64-bit
        // value, which has no positive counterpart. The builtins return true on overflow, and the
        // text is then refused.
        if (__builtin_mul_overflow(value, 10, &value) ||
            __builtin_add_overflow(value, negative ? -digit : digit, &value))
            return std::nullopt;
    }
    return value;
}

// Sets the feet+frames reading at the insertion point by storing the frame count that position
// zero must have. All checks on the text come before begin_change.
CommandResult current_feet_frames(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "setup.current_feet_frames";
    auto text = args::str(params, "feet_frames");
    if (!text)
        return err(EngineError::bad_params(id, "`feet_frames` required (F+FF)"));
    // The first plus sign is the separator. "+12+08" therefore has an empty feet part and is
    // refused as bad feet.
    const auto plus = text->find('+');
    if (plus == std::string_view::npos)
        return err(EngineError::bad_params(id, "use F+FF, e.g. 12+08"));
    auto feet = signed_decimal(model::text::trim_unicode_space(text->substr(0, plus)));
    if (!feet)
        return err(EngineError::bad_params(id, "bad feet"));
    auto frames = signed_decimal(model::text::trim_unicode_space(text->substr(plus + 1)));
    if (!frames)
        return err(EngineError::bad_params(id, "bad frames"));
    // A foot holds 16 frames, so the frames part runs from 0 to 15. The limit on feet keeps the
    // product below at 160,000,000 or less, far from overflow.
    if (*feet < 0 || *feet > 10'000'000 || *frames < 0 || *frames > 15)
        return err(EngineError::bad_params(id, "feet must be 0.. and frames 0..15"));
    Session& s = engine.begin_change();
    const std::int64_t f = model::samples_to_frames(s.frame_rate, insertion_point(s), s.sample_rate);
    // With "12+08" the wanted count is 12 * 16 + 8 = 200. If the insertion point is at frame 150,
    // the stored start is 50; at frame 250 it is -50.
    const std::int64_t start = arith::sat_sub(*feet * 16 + *frames, f);
    s.edit.values["feet_frames.start"] = static_cast<double>(start);
    return json::Value{{"feet_frames_start", start}};
}

// The cast comes first, so the whole expression is computed in floating point and keeps its
// fraction: a rate of 30000/1001 at 48000 Hz gives 1601.6 samples per frame. Integer division
// would give 1601.
double samples_per_frame(const Session& s) {
    const auto& info = model::frame_rate_info(s.frame_rate);
    return static_cast<double>(s.sample_rate) * info.denominator / info.numerator;
}

// Shared by both offset commands, with `name` as the key the offset is stored under. The offset is
// kept in samples only, and the frames in the reply are worked out from it at the current rate.
json::Value set_sync_offset(Engine& engine, const json::Value& params, std::string_view name) {
    Session& s = engine.begin_change();
    const double spf = samples_per_frame(s);
    // Treats a missing, non-numeric or non-finite parameter as not given, so it is neither an
    // error nor stored.
    const auto finite = [&](std::string_view key) -> std::optional<double> {
        const json::Value* v = args::get(params, key);
        if (v == nullptr || !v->is_number() || !std::isfinite(v->get<double>()))
            return std::nullopt;
        return v->get<double>();
    };
    std::optional<double> offset;
    // Frames win when both units are given; samples are used only if there is no usable frame
    // count. Frames are limited to 10000 either way and samples to one hour, which is 172,800,000
    // at 48 kHz.
    if (auto frames = finite("frames")) {
        offset = std::clamp(*frames, -10000.0, 10000.0) * spf;
    } else if (auto samples = finite("samples")) {
        const double hour = static_cast<double>(s.sample_rate) * 3600.0;
        offset = std::clamp(*samples, -hour, hour);
    }
    // Without a usable parameter the stored offset is left alone and the call only reports it.
    // Otherwise it is rounded to whole samples: one frame of 1601.6 samples is stored as 1602, so
    // the reply gives about 1.00025 frames and not exactly 1.
    if (offset)
        s.edit.values[std::string(name)] = static_cast<double>(arith::round_i64(*offset));
    double stored = stored_or(s.edit, name, 0.0);
    if (!std::isfinite(stored))
        stored = 0.0;
    // The tiny lower bound keeps the division from being by zero if the sample rate is 0.
    return json::Value{{"frames", values::f64(stored / std::max(spf, 0.000000001))},
                       {"samples", values::f64(stored)}};
}

CommandResult external_timecode_offset(Engine& engine, const json::Value& params) {
    return set_sync_offset(engine, params, "sync.external_offset");
}

CommandResult video_sync_offset(Engine& engine, const json::Value& params) {
    return set_sync_offset(engine, params, "video.sync_offset");
}

} // namespace

// Only setup.current_timecode writes a field of the session itself, and it is the one row that
// keeps `undo_and_journal`. The other three store into the edit state's `values` and keep
// `journal`.
std::vector<CommandSpec> commands() {
    const std::vector<std::string_view> setup = {"Setup"};
    return {
        CommandSpec{.id = "setup.current_timecode",
                    .label = "Current Timecode Position...",
                    .menu = setup,
                    .params = "{timecode: 'HH:MM:SS:FF'} — sets the session start so the insertion point "
                              "reads this timecode",
                    .enabled = enabled::always,
                    .handler = current_timecode,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "setup.current_feet_frames",
                    .label = "Current Feet+Frames Position...",
                    .menu = setup,
                    .params = "{feet_frames: 'F+FF'} — the feet+frames reading at the insertion point",
                    .enabled = enabled::always,
                    .handler = current_feet_frames,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "setup.external_timecode_offset",
                    .label = "External Timecode Offset...",
                    .menu = setup,
                    .params = "{frames?: ±, samples?: ±} — offset applied to incoming timecode",
                    .enabled = enabled::always,
                    .handler = external_timecode_offset,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "setup.video_sync_offset",
                    .label = "Video Sync Offset...",
                    .menu = setup,
                    .params = "{frames?: ±, samples?: ±} — offset between audio and video playback",
                    .enabled = enabled::always,
                    .handler = video_sync_offset,
                    .keeps = Keeps::journal},
    };
}

} // namespace velmora::engine::cmd::setup::timecode
