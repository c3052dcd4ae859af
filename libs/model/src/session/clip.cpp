/*
 * Holds the arithmetic of clips: fade curves, the gain at a position, and edits that move a clip's
 * edges. Envelope points, the sync point and fade lengths are measured relative to the clip, so
 * moving the start has to shift or trim them, while moving the end only cuts them to the new
 * length. sanitize forces values into range and positions_in_bounds tests the positions without
 * changing them. Sums and differences of positions saturate instead of overflowing.
 */
#include <velmora/model/clip.h>

#include <velmora/model/arith.h>

#include "text/utf8_text.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace velmora::model {
namespace {

// The rows follow the order of FadeShape, whose value serves as the index in both directions.
struct ShapeRow {
    std::string_view display;
    std::string_view stored;
};

constexpr std::array<ShapeRow, 5> kShapes{{
    {"Linear", "Linear"},
    {"Equal Power", "EqualPower"},
    {"S-Curve", "SCurve"},
    {"Exponential", "Exponential"},
    {"Logarithmic", "Logarithmic"},
}};

// Fades are computed in single precision with these constants.
constexpr float kHalfPi = 1.5707964f;
constexpr float kPi = 3.1415927f;

// Lower case without spaces, hyphens or underscores.
std::string fold_shape_name(std::string_view s) {
    // S-Curve, s curve and S_CURVE all become scurve, so the spellings compare equal.
    std::string out;
    for (char c : text::ascii_lower(s))
        if (c != ' ' && c != '-' && c != '_')
            out += c;
    return out;
}

Samples clamp_position(Samples v) {
    return arith::clamp(v, -kPositionLimit, kPositionLimit);
}

void clamp_fade_len(Fade& fade, Samples length) {
    fade.len = arith::clamp(fade.len, Samples{0}, length);
}

bool is_positive_finite(double v) {
    return std::isfinite(v) && v > 0.0;
}

} // namespace

std::string_view fade_shape_display_name(FadeShape shape) {
    return kShapes[static_cast<std::size_t>(shape)].display;
}

std::string_view fade_shape_stored_name(FadeShape shape) {
    return kShapes[static_cast<std::size_t>(shape)].stored;
}

std::optional<FadeShape> parse_fade_shape(std::string_view text) {
    std::string wanted = fold_shape_name(text);
    for (std::size_t i = 0; i < kShapes.size(); ++i)
        if (wanted == fold_shape_name(kShapes[i].display))
            return static_cast<FadeShape>(i);
    return std::nullopt;
}

// Each shape takes 0 to 0 and 1 to 1, up to rounding, and differs in between: at 0.5, Exponential
// gives 0.125 and Logarithmic 0.875.
float fade_curve(FadeShape shape, float x) {
    switch (shape) {
    case FadeShape::Linear:
        return x;
    case FadeShape::EqualPower:
        return std::sin(x * kHalfPi);
    case FadeShape::SCurve:
        return 0.5f - 0.5f * std::cos(x * kPi);
    case FadeShape::Exponential:
        return x * x * x;
    case FadeShape::Logarithmic: {
        float r = 1.0f - x;
        return 1.0f - r * r * r;
    }
    }
    return x;
}

float Fade::gain_at(Samples distance) const {
    float x = static_cast<float>(distance) / static_cast<float>(len);
    // A fade of length 0 divides by zero: at distance 0 the result is NaN and is read as 0, and at
    // a positive distance it is infinite and is clamped to 1.
    x = std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f);
    float y = fade_curve(shape, x);
    if (std::isfinite(curvature)) {
        float q = std::clamp(curvature, -1.0f, 1.0f);
        if (q != 0.0f && y > 0.0f && y < 1.0f) {
            // Curvature bends the curve but leaves its ends in place. At 1, k is 16 and a y of 0.5
            // becomes 8 / 8.5, about 0.94; at -1, k is 1/16 and the same y becomes about 0.06. A
            // curvature of 0 gives k = 1, which changes nothing, so it is skipped.
            float k = std::pow(2.0f, 4.0f * q);
            y = k * y / (1.0f + k * y - y);
        }
    }
    return y;
}

Samples Clip::end() const {
    return arith::sat_add(start, length);
}

void Clip::sanitize() {
    start = clamp_position(start);
    // The length has to be settled before the fades, which are clamped against it below. Its
    // minimum of 1 also keeps their range from being empty.
    length = arith::clamp(length, Samples{1}, kPositionLimit);
    sync_point = clamp_position(sync_point);
    for (GainPoint& p : gain_env)
        p.at = clamp_position(p.at);
    if (auto* audio = std::get_if<AudioContent>(&content))
        audio->offset = clamp_position(audio->offset);
    if (auto* video = std::get_if<VideoContent>(&content))
        video->offset = clamp_position(video->offset);
    if (auto* midi = std::get_if<MidiContent>(&content))
        midi->sequence.clamp_positions();
    for (Fade* fade : {&fade_in, &fade_out}) {
        clamp_fade_len(*fade, length);
        fade->curvature = std::isfinite(fade->curvature) ? std::clamp(fade->curvature, -1.0f, 1.0f) : 0.0f;
    }
    text::truncate_chars(name, text::kNameChars);
    if (!std::isfinite(gain_db))
        gain_db = 0.0f;
    if (!is_positive_finite(stretch))
        stretch = 1.0;
}

// Covers positions and lengths only; gain, stretch, curvature and the name are not looked at.
bool Clip::positions_in_bounds() const {
    auto within = [](Samples v) { return v == clamp_position(v); };
    auto fade_fits = [&](const Fade& f) { return f.len >= 0 && f.len <= length; };
    if (!within(start) || length < 1 || length > kPositionLimit || !within(sync_point) ||
        !fade_fits(fade_in) || !fade_fits(fade_out))
        return false;
    if (!std::all_of(gain_env.begin(), gain_env.end(), [&](const GainPoint& p) { return within(p.at); }))
        return false;
    if (const auto* audio = std::get_if<AudioContent>(&content))
        return within(audio->offset);
    if (const auto* video = std::get_if<VideoContent>(&content))
        return within(video->offset);
    if (const auto* midi = std::get_if<MidiContent>(&content))
        return midi->sequence.positions_in_bounds();
    return true;
}

// The clip keeps at least one sample: with a start of 100, a requested end of 50 gives a length of
// 1. A sync point outside the new length returns to 0.
void Clip::set_end(Samples requested) {
    Samples e = std::max(clamp_position(requested), arith::sat_add(start, 1));
    length = std::min(arith::sat_sub(e, start), kPositionLimit);
    if (sync_point < 0 || sync_point >= length)
        sync_point = 0;
    clamp_fade_len(fade_in, length);
    clamp_fade_len(fade_out, length);
}

// Moves the start while the end stays put. With start 100 and length 50, a request for 120 gives d
// = 20, a length of 30 and an audio offset 20 further on at normal speed. A request for 200 stops
// at 149, which leaves one sample, and an earlier start gives a negative d that lengthens the
// clip.
void Clip::trim_start(Samples requested) {
    const Samples old_end = end();
    Samples s = std::max(requested, arith::sat_sub(old_end, kPositionLimit));
    s = std::max(s, -kPositionLimit);
    s = std::min(s, arith::sat_sub(old_end, 1));
    s = std::min(s, kPositionLimit);
    const Samples d = arith::sat_sub(s, start);

    if (auto* audio = std::get_if<AudioContent>(&content)) {
        // The offset counts source samples, so a timeline distance is divided by the stretch: 300
        // samples at 1.5 move it by 200. Near 1.0 the whole number is added directly, with no trip
        // through double. A zero, negative or infinite stretch counts as 1.
        if (std::abs(stretch - 1.0) >= 1e-9) {
            double ratio = is_positive_finite(stretch) ? stretch : 1.0;
            audio->offset = arith::sat_add(audio->offset, arith::round_i64(static_cast<double>(d) / ratio));
        } else {
            audio->offset = arith::sat_add(audio->offset, d);
        }
    } else if (auto* video = std::get_if<VideoContent>(&content)) {
        video->offset = arith::sat_add(video->offset, d);
    }

    length = length > d ? std::min(arith::sat_sub(length, d), kPositionLimit) : 1;
    start = s;

    // A sync point of 0 stays at the clip's start; any other keeps its timeline place, or returns
    // to 0 if the trim leaves it outside the clip.
    if (sync_point != 0) {
        sync_point = arith::sat_sub(sync_point, d);
        if (sync_point < 0 || sync_point > length - 1)
            sync_point = 0;
    }
    clamp_fade_len(fade_in, length);
    clamp_fade_len(fade_out, length);

    // The envelope keeps its shape on the timeline: its value at the new
    // start is pinned by a point before everything earlier is dropped.
    bool any_before =
        std::any_of(gain_env.begin(), gain_env.end(), [&](const GainPoint& p) { return p.at < d; });
    bool one_at =
        std::any_of(gain_env.begin(), gain_env.end(), [&](const GainPoint& p) { return p.at == d; });
    std::vector<GainPoint> kept;
    kept.reserve(gain_env.size() + 1);
    // With 0 dB at 0 and -8 dB at 40, trimming 10 samples adds a point of -2 dB, which ends up at
    // 0 while the other moves to 30. The reading must use the old envelope, before positions are
    // shifted. A point already at the new start makes the extra one unnecessary.
    if (any_before && !one_at)
        kept.push_back(GainPoint{d, envelope_db_at(d)});
    for (const GainPoint& p : gain_env)
        if (p.at >= d)
            kept.push_back(p);
    for (GainPoint& p : kept)
        p.at = arith::sat_sub(p.at, d);
    gain_env = std::move(kept);
}

// The points must be sorted by position. No points means 0 dB, and outside the points the nearest
// end value holds. Exactly on a later point the fraction is 1, which gives that point's value.
float Clip::envelope_db_at(Samples position) const {
    if (gain_env.empty())
        return 0.0f;
    // The first point at or after the position; the one before it is the
    // last point strictly before.
    auto next = std::partition_point(gain_env.begin(), gain_env.end(),
                                     [&](const GainPoint& p) { return p.at < position; });
    if (next == gain_env.begin())
        return gain_env.front().db;
    if (next == gain_env.end())
        return gain_env.back().db;
    const GainPoint& p0 = *(next - 1);
    const GainPoint& p1 = *next;
    float f = static_cast<float>(arith::sat_sub(position, p0.at)) /
              static_cast<float>(arith::sat_sub(p1.at, p0.at));
    return f * (p1.db - p0.db) + p0.db;
}

// Works at a position counted from the clip's start, with fades given by the caller in place of
// the clip's own. Clip gain and envelope add up in dB; NaN or anything at or below -144 dB is
// silence, and the sum is capped at 48 dB, a factor of about 251.
float Clip::gain_at(Samples position, const Fade& in, const Fade& out) const {
    float db = gain_db;
    if (!gain_env.empty())
        db += envelope_db_at(position);
    if (std::isnan(db) || db <= -144.0f)
        return 0.0f;
    float gain = std::pow(10.0f, std::min(db, 48.0f) / 20.0f);
    if (in.len > 0 && position < in.len)
        gain *= in.gain_at(position);
    // The fade out is measured backwards from the end, so its gain falls to 0 as remaining reaches
    // 0. Where both fades cover a position, their gains multiply.
    Samples remaining = arith::sat_sub(length, position);
    if (out.len > 0 && remaining <= out.len)
        gain *= out.gain_at(remaining);
    return gain;
}

} // namespace velmora::model
