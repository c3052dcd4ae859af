/*
 * Turns a pan position into one gain per speaker. The position becomes an azimuth fitted to the
 * layout, which is spread over an arc of points; each point's power is shared between the two
 * speakers around it, separately for the ear and height layers. Shares add up in one array of
 * powers, part of the centre's power may move to left and right, and square roots taken last give
 * the gains.
 */
#include "velmora/dsp/pan.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "velmora/model/arith.h"

namespace velmora::dsp::pan {

namespace {

constexpr float kDegrees = 180.0f / std::numbers::pi_v<float>;

// Speakers past the limit are ignored, since the power and candidate arrays have room for no more.
std::size_t used(std::span<const Speaker> layout) {
    return std::min(layout.size(), kMaxSpeakers);
}

bool in_layer(const Speaker& s, Layer layer) {
    if (s.lfe)
        return false;
    return layer == Layer::Ear ? s.elevation <= 1.0f : s.elevation > 1.0f;
}

// Into (-180, 180] by one turn at most, after reduction modulo 360.
float wrap180(float a) {
    if (a > 180.0f)
        return a - 360.0f;
    if (a <= -180.0f)
        return a + 360.0f;
    return a;
}

// (v mod 360) in [0, 360).
float mod360(float v) {
    float r = std::fmod(v, 360.0f);
    if (r < 0.0f)
        r += 360.0f;
    if (r >= 360.0f)
        r -= 360.0f;
    return r;
}

bool near(float a, float b) {
    return std::fabs(a - b) < 0.5f;
}

} // namespace

std::optional<Speaker> speaker_for_role(std::uint8_t role) {
    static constexpr float kAzimuths[21] = {-30,  30,  0,   0,  -110, 110, -15, 15, 180,  -90, 90,
                                            -150, 150, -60, 60, -45,  45,  -90, 90, -135, 135};
    if (role > 20)
        return std::nullopt;
    return Speaker{kAzimuths[role], role >= 15 ? 45.0f : 0.0f, role == 3};
}

// Zero degrees is front and positive is right. The square's corners, at 45 and 135 degrees, land
// on the front and rear speakers, with straight-line interpolation between. With a front pair at
// 30, x = 0.5 and y = 1 give 26.6 degrees, which becomes 30 * 26.6 / 45 = 17.7.
float warp_azimuth(std::span<const Speaker> layout, float x, float y) {
    if (!std::isfinite(x))
        x = 0.0f;
    if (!std::isfinite(y))
        y = 1.0f;
    x = std::clamp(x, -1.0f, 1.0f);
    y = std::clamp(y, -1.0f, 1.0f);
    if (std::fabs(x) < 1e-9f && std::fabs(y) < 1e-9f)
        return 0.0f;

    float h = 45.0f;
    float r = 0.0f;
    bool has_rear = false;
    for (const Speaker& s : layout.first(used(layout))) {
        if (s.lfe || !(std::fabs(s.elevation) < 1.0f))
            continue;
        const float abs_az = std::fabs(s.azimuth);
        if (std::fabs(abs_az - 30.0f) < 0.5f)
            h = 30.0f;
        // Leaves out side speakers at 90 and a back centre at 180; of the rest the widest angle
        // wins, so 110 and 150 give 150.
        if (abs_az > 90.5f && abs_az < 179.5f) {
            r = has_rear ? std::max(r, abs_az) : abs_az;
            has_rear = true;
        }
    }
    if (!has_rear)
        r = 135.0f;

    const float a = std::atan2(x, y) * kDegrees;
    const float o = std::fabs(a);
    float w;
    if (o <= 45.0f) {
        w = h * o / 45.0f;
    } else if (o <= 90.0f) {
        w = h + (90.0f - h) * (o - 45.0f) / 45.0f;
    } else if (o <= 135.0f) {
        w = 90.0f + (r - 90.0f) * (o - 90.0f) / 45.0f;
    } else {
        w = r + (180.0f - r) * (o - 135.0f) / 45.0f;
    }
    return std::copysign(w, a);
}

// Adds to the powers already there, so calls can accumulate. Returns false, changing nothing, only
// when the layer has no speaker.
bool pan_in_layer(std::span<const Speaker> layout, Layer layer, float azimuth, float weight,
                  std::array<float, kMaxSpeakers>& powers) {
    std::array<std::size_t, kMaxSpeakers> candidates{};
    std::size_t count = 0;
    for (std::size_t i = 0; i < used(layout); ++i) {
        if (in_layer(layout[i], layer))
            candidates[count++] = i;
    }
    if (count == 0)
        return false;
    if (count == 1) {
        powers[candidates[0]] += weight;
        return true;
    }

    const float a = wrap180(std::isfinite(azimuth) ? std::fmod(azimuth, 360.0f) : 0.0f);
    std::size_t pos = candidates[0], neg = candidates[0];
    // Larger than any angle mod360 returns, so the first candidate replaces both. Ties keep the
    // speaker listed first.
    float best_u = 361.0f, best_w = 361.0f;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t i = candidates[k];
        const float s = wrap180(std::fmod(layout[i].azimuth, 360.0f));
        const float u = mod360(s - a);
        const float w = mod360(a - s);
        if (u < best_u)
            best_u = u, pos = i;
        if (w < best_w)
            best_w = w, neg = i;
    }
    // The point sits on a speaker, or all candidates share one direction, so there is no pair to
    // share between.
    if (pos == neg || best_u < 0.0001f) {
        powers[pos] += weight;
        return true;
    }
    // The squared cosine and sine sum to 1, so the pair receives exactly the weight, up to
    // rounding. Between speakers at -30 and 30, a point at 15 has distances 45 and 15: f = 0.75,
    // giving the right one about 0.85 of the power.
    const float f = std::clamp(best_w / std::max(best_u + best_w, 1e-6f), 0.0f, 1.0f);
    const float t = f * std::numbers::pi_v<float> / 2.0f;
    const float c = std::cos(t), s = std::sin(t);
    powers[neg] += weight * c * c;
    powers[pos] += weight * s * s;
    return true;
}

void speaker_gains(std::span<const Speaker> layout, const PanPosition& position, std::span<float> gains) {
    std::fill(gains.begin(), gains.end(), 0.0f);
    if (layout.empty())
        return;
    const std::span<const Speaker> speakers = layout.first(used(layout));

    const float az = warp_azimuth(speakers, position.x, position.y);

    const float ax = std::isfinite(position.x) ? std::fabs(position.x) : 0.0f;
    const float ay = std::isfinite(position.y) ? std::fabs(position.y) : 1.0f;
    const float t = std::min(1.0f, std::max(ax, ay));
    const float d = std::isfinite(position.divergence) ? std::clamp(position.divergence, 0.0f, 1.0f) : 0.0f;
    // The fraction of the circle covered: 1 in the middle of the square, and at its edge just the
    // divergence. Halfway out with no divergence, v = 0.5 and k = 12, so 13 points span 180
    // degrees.
    const float v = 1.0f - t * (1.0f - d);
    const int k = arith::round_to<int>(24.0f * v);

    bool has_height = false;
    for (const Speaker& s : speakers)
        has_height = has_height || (!s.lfe && s.elevation > 1.0f);
    float b = 0.0f;
    // Without a height speaker the angle stays 0 and the ear layer keeps all the power, whatever z
    // says.
    if (has_height) {
        b = (std::isfinite(position.z) ? std::clamp(position.z, 0.0f, 1.0f) : 0.0f) *
            std::numbers::pi_v<float> / 2.0f;
    }
    const float ear_share = std::cos(b) * std::cos(b);
    const float height_share = std::sin(b) * std::sin(b);

    std::array<float, kMaxSpeakers> powers{};
    const float per = 1.0f / static_cast<float>(k + 1);
    for (int j = 0; j <= k; ++j) {
        const float pos =
            k == 0
                ? az
                : az - 180.0f * v + (static_cast<float>(j) + 0.5f) * 360.0f * v / static_cast<float>(k + 1);
        if (ear_share > 1e-9f) {
            // A layout with height speakers alone takes the ear share there, so that power is not
            // lost.
            if (!pan_in_layer(speakers, Layer::Ear, pos, ear_share * per, powers)) {
                pan_in_layer(speakers, Layer::Height, pos, ear_share * per, powers);
            }
        }
        if (height_share > 1e-9f)
            pan_in_layer(speakers, Layer::Height, pos, height_share * per, powers);
    }

    const float g = std::isfinite(position.center) ? std::clamp(position.center, 0.0f, 1.0f) : 1.0f;
    std::optional<std::size_t> centre, left, right;
    for (std::size_t i = 0; i < speakers.size(); ++i) {
        const Speaker& s = speakers[i];
        if (!centre && !s.lfe && std::fabs(s.elevation) < 1.0f && std::fabs(s.azimuth) < 0.5f)
            centre = i;
        if (!left && near(s.azimuth, -30.0f))
            left = i;
        if (!right && near(s.azimuth, 30.0f))
            right = i;
    }
    // Moving power rather than gain keeps the total: with g = 0, a centre power of 0.5 adds 0.25
    // to each side. All three speakers must be present, or the centre keeps its share.
    if (centre && left && right && g < 1.0f) {
        const float moved = (1.0f - g) * powers[*centre];
        powers[*centre] -= moved;
        powers[*left] += moved / 2.0f;
        powers[*right] += moved / 2.0f;
    }

    // Gains past the limit keep the zero written at the start.
    for (std::size_t i = 0; i < std::min(gains.size(), kMaxSpeakers); ++i) {
        gains[i] = std::sqrt(std::max(powers[i], 0.0f));
    }
}

} // namespace velmora::dsp::pan
