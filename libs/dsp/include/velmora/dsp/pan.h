#pragma once

// Surround pan gains: a position on the square pan field turned into one
// amplitude gain per speaker of a layout. Pure functions; nothing allocates.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace velmora::dsp::pan {

struct Speaker {
    float azimuth = 0.0f;   // degrees, 0 ahead, positive to the right, +-180 behind
    float elevation = 0.0f; // degrees, positive above
    bool lfe = false;
};

// Speakers beyond this many in a layout are never looked at.
inline constexpr std::size_t kMaxSpeakers = 16;

// The speaker of a role number (0 L, 1 R, 2 C, 3 LFE, 4 Ls, 5 Rs, 6 Lc, 7 Rc,
// 8 Cs, 9 Lss, 10 Rss, 11 Lrs, 12 Rrs, 13 Lw, 14 Rw, 15 Ltf, 16 Rtf, 17 Ltm,
// 18 Rtm, 19 Ltr, 20 Rtr); none for an unknown role.
std::optional<Speaker> speaker_for_role(std::uint8_t role);

enum class Layer : std::uint8_t { Ear, Height };

struct PanPosition {
    float x = 0.0f;          // -1 left .. +1 right
    float y = 1.0f;          // -1 back .. +1 front
    float z = 0.0f;          // 0 ear level .. 1 top
    float divergence = 0.0f; // 0 .. 1
    float center = 1.0f;     // 0 .. 1, share of a front-centre signal kept in the centre speaker
};

// Azimuth in degrees for the pan point (x, y), warped so that the corners of
// the field land on the layout's front-side (+-30 when present) and widest
// rear speakers. With an empty layout this is the plain angle of (x, y).
float warp_azimuth(std::span<const Speaker> layout, float x, float y);

// Adds `weight` of power, spread by the constant-power pairwise law over the
// two speakers of `layer` that enclose `azimuth`, into `powers` (indexed by
// layout position). False when the layer has no speaker.
bool pan_in_layer(std::span<const Speaker> layout, Layer layer, float azimuth, float weight,
                  std::array<float, kMaxSpeakers>& powers);

// Writes one gain per entry of `gains`: amplitude gains whose squares sum to 1
// over the speakers that receive signal; LFE speakers and entries past the
// sixteenth get 0.
void speaker_gains(std::span<const Speaker> layout, const PanPosition& position, std::span<float> gains);

} // namespace velmora::dsp::pan
