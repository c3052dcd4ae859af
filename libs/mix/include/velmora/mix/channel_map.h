#pragma once

// Channel mapping: the gain from every source channel to every destination
// channel whenever audio of one layout is added into buffers of another (a
// track into the main mix or a bus, a send into a bus, a bus into an Aux
// track), the speaker roles of every layout, and the matrix mix that applies
// it. Building a matrix and mixing with it neither allocate nor lock.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "velmora/model/channel_format.h"
#include "velmora/model/mixer.h"

namespace velmora::mix {

// Only this many source and destination channels are ever mapped.
inline constexpr std::size_t kMatrixChannels = 16;

// The role of one channel of a layout; the number is the role's identity.
enum class SpeakerRole : std::uint8_t {
    Left = 0,
    Right = 1,
    Centre = 2,
    Lfe = 3,
    LeftSurround = 4,
    RightSurround = 5,
    LeftCentre = 6,
    RightCentre = 7,
    CentreSurround = 8,
    LeftSide = 9,
    RightSide = 10,
    LeftRear = 11,
    RightRear = 12,
    LeftWide = 13,
    RightWide = 14,
    TopFrontLeft = 15,
    TopFrontRight = 16,
    TopMiddleLeft = 17,
    TopMiddleRight = 18,
    TopRearLeft = 19,
    TopRearRight = 20,
};
inline constexpr std::size_t kSpeakerRoleCount = 21;

struct RoleInfo {
    std::string_view name;
    float azimuth = 0.0f;   // degrees, negative to the left
    float elevation = 0.0f; // degrees
    bool lfe = false;
    float to_left = 0.0f; // gain into a stereo pair
    float to_right = 0.0f;
};

const RoleInfo& role_info(SpeakerRole role);

// The roles of a layout's channels in channel order; empty for Ambisonics,
// whose channels are W, Y, Z, X and the higher orders.
std::span<const SpeakerRole> format_roles(model::ChannelFormat format);
// Number of roles: the channel count, 0 for Ambisonics.
std::size_t role_count(model::ChannelFormat format);

// How a source is panned: the positions of source channels 0 and 1 (-1 left,
// +1 right) and, when the track or send pans in surround, its surround pan.
struct PanSpec {
    float first = 0.0f;
    float second = 0.0f;
    const model::SurroundPan* surround = nullptr; // not owned; may be null
};

// Gains indexed [source channel][destination channel].
struct ChannelMatrix {
    std::array<std::array<float, kMatrixChannels>, kMatrixChannels> gains{};

    // The matrix for adding `source_channels` buffers of `source` into
    // `dest_channels` buffers of `dest`.
    static ChannelMatrix build(model::ChannelFormat source, std::size_t source_channels,
                               model::ChannelFormat dest, std::size_t dest_channels, const PanSpec& pan);
    // build(), kept on this thread for the calls after it: a render's blocks
    // ask for the same few matrices over and over (a surround panner's is
    // built afresh, its settings being no part of what is compared). The
    // matrix stays valid until this thread's next call.
    static const ChannelMatrix& built(model::ChannelFormat source, std::size_t source_channels,
                                      model::ChannelFormat dest, std::size_t dest_channels,
                                      const PanSpec& pan);
    // 1 on the diagonal below `n` (all 16 from 16 on), 0 elsewhere.
    static ChannelMatrix identity(std::size_t n);

    float at(std::size_t source, std::size_t dest) const { return gains[source][dest]; }

    // Adds frames [first, end) of the first `s` source buffers, times `gain`,
    // through the matrix into the first `d` destination buffers. Destination
    // channels without a contributing source are left alone (a NaN gain
    // contributes); each destination is cut to its own length, and source
    // channels shorter than a destination's range are left out of it.
    void mix_into(const std::vector<std::vector<float>>& source, std::size_t s, std::size_t first,
                  std::size_t end, std::vector<std::vector<float>>& dest, std::size_t d, float gain) const;
    void mix_into(std::span<const std::span<const float>> source, std::size_t first, std::size_t end,
                  std::span<const std::span<float>> dest, float gain) const;

    friend bool operator==(const ChannelMatrix&, const ChannelMatrix&) = default;
};

} // namespace velmora::mix
