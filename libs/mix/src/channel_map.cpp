/*
 * Works out how much of each source channel goes to each destination channel, as a gain matrix,
 * and mixes samples through it. Static tables give each speaker role a direction and stereo
 * fold-down gains, and each layout its channel order; the mapping functions combine these with the
 * pan settings. ChannelMatrix::build picks the mapping by channel count and layout kind, and
 * ChannelMatrix::built keeps recent results in a small per-thread store. The mix_into overloads
 * add to the destination and never clear it, so a caller that wants only this mix must zero the
 * buffers first. The faster mixing loops must give bit for bit the same sums as the general one.
 */
#include "velmora/mix/channel_map.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "velmora/dsp/pan.h"

namespace velmora::mix {

namespace {

using model::ChannelFormat;
using Kind = ChannelFormat::Kind;
using R = SpeakerRole;

// One over the square root of two: the squared gain is 0.5, about -3 dB.
constexpr float kHalfPower = 0.70710677f;

// The columns are name, azimuth and elevation in degrees, LFE flag, then the gains into left and
// right for a stereo fold-down. Negative azimuths lie to the left. Rows must stay in the order of
// the SpeakerRole values, because role_info indexes the table by them. LFE has zero in both gains,
// so it is dropped from a stereo fold-down.
constexpr std::array<RoleInfo, kSpeakerRoleCount> kRoles = {{
    {"left", -30.0f, 0.0f, false, 1.0f, 0.0f},
    {"right", 30.0f, 0.0f, false, 0.0f, 1.0f},
    {"centre", 0.0f, 0.0f, false, kHalfPower, kHalfPower},
    {"LFE", 0.0f, 0.0f, true, 0.0f, 0.0f},
    {"left surround", -110.0f, 0.0f, false, kHalfPower, 0.0f},
    {"right surround", 110.0f, 0.0f, false, 0.0f, kHalfPower},
    {"left centre", -15.0f, 0.0f, false, 1.0f, 0.0f},
    {"right centre", 15.0f, 0.0f, false, 0.0f, 1.0f},
    {"centre surround", 180.0f, 0.0f, false, 0.5f, 0.5f},
    {"left side", -90.0f, 0.0f, false, kHalfPower, 0.0f},
    {"right side", 90.0f, 0.0f, false, 0.0f, kHalfPower},
    {"left rear", -150.0f, 0.0f, false, kHalfPower, 0.0f},
    {"right rear", 150.0f, 0.0f, false, 0.0f, kHalfPower},
    {"left wide", -60.0f, 0.0f, false, 1.0f, 0.0f},
    {"right wide", 60.0f, 0.0f, false, 0.0f, 1.0f},
    {"top front left", -45.0f, 45.0f, false, kHalfPower, 0.0f},
    {"top front right", 45.0f, 45.0f, false, 0.0f, kHalfPower},
    {"top middle left", -90.0f, 45.0f, false, kHalfPower, 0.0f},
    {"top middle right", 90.0f, 45.0f, false, 0.0f, kHalfPower},
    {"top rear left", -135.0f, 45.0f, false, kHalfPower, 0.0f},
    {"top rear right", 135.0f, 45.0f, false, 0.0f, kHalfPower},
}};

// Channel orders, one per layout in declaration order (Ambisonics has none).
constexpr R kMono[] = {R::Centre};
// The position in each list is the channel index, and so the row or column in the matrix.
// Reordering a list reroutes audio without any compile error.
constexpr R kStereo[] = {R::Left, R::Right};
constexpr R kLcr[] = {R::Left, R::Right, R::Centre};
constexpr R kQuad[] = {R::Left, R::Right, R::LeftSurround, R::RightSurround};
constexpr R kLcrs[] = {R::Left, R::Right, R::Centre, R::CentreSurround};
constexpr R k50[] = {R::Left, R::Right, R::Centre, R::LeftSurround, R::RightSurround};
constexpr R k51[] = {R::Left, R::Right, R::Centre, R::Lfe, R::LeftSurround, R::RightSurround};
constexpr R k60[] = {R::Left, R::Right, R::Centre, R::LeftSurround, R::RightSurround, R::CentreSurround};
constexpr R k61[] = {R::Left,         R::Right,         R::Centre,        R::Lfe,
                     R::LeftSurround, R::RightSurround, R::CentreSurround};
constexpr R kSdds70[] = {R::Left,          R::Right,      R::Centre,     R::LeftSurround,
                         R::RightSurround, R::LeftCentre, R::RightCentre};
constexpr R kSdds71[] = {R::Left,         R::Right,         R::Centre,     R::Lfe,
                         R::LeftSurround, R::RightSurround, R::LeftCentre, R::RightCentre};
// The rears come before the sides here, and the surround roles of the 5.x lists don't appear. A
// 5.1 left surround at -110 degrees therefore finds no equal role in this layout and is panned by
// angle instead.
constexpr R k70[] = {R::Left, R::Right, R::Centre, R::LeftRear, R::RightRear, R::LeftSide, R::RightSide};
constexpr R k71[] = {R::Left,     R::Right,     R::Centre,   R::Lfe,
                     R::LeftRear, R::RightRear, R::LeftSide, R::RightSide};
constexpr R kA702[] = {R::Left,     R::Right,     R::Centre,        R::LeftRear,      R::RightRear,
                       R::LeftSide, R::RightSide, R::TopMiddleLeft, R::TopMiddleRight};
constexpr R kA712[] = {R::Left,      R::Right,    R::Centre,    R::Lfe,           R::LeftRear,
                       R::RightRear, R::LeftSide, R::RightSide, R::TopMiddleLeft, R::TopMiddleRight};
constexpr R kA502[] = {R::Left,          R::Right,         R::Centre,        R::LeftSurround,
                       R::RightSurround, R::TopMiddleLeft, R::TopMiddleRight};
constexpr R kA512[] = {R::Left,         R::Right,         R::Centre,        R::Lfe,
                       R::LeftSurround, R::RightSurround, R::TopMiddleLeft, R::TopMiddleRight};
constexpr R kA504[] = {R::Left,         R::Right,         R::Centre,      R::LeftSurround, R::RightSurround,
                       R::TopFrontLeft, R::TopFrontRight, R::TopRearLeft, R::TopRearRight};
constexpr R kA514[] = {R::Left,          R::Right,        R::Centre,        R::Lfe,         R::LeftSurround,
                       R::RightSurround, R::TopFrontLeft, R::TopFrontRight, R::TopRearLeft, R::TopRearRight};
constexpr R kA704[] = {R::Left,          R::Right,       R::Centre,      R::LeftRear,
                       R::RightRear,     R::LeftSide,    R::RightSide,   R::TopFrontLeft,
                       R::TopFrontRight, R::TopRearLeft, R::TopRearRight};
constexpr R kA714[] = {R::Left,         R::Right,         R::Centre,      R::Lfe,
                       R::LeftRear,     R::RightRear,     R::LeftSide,    R::RightSide,
                       R::TopFrontLeft, R::TopFrontRight, R::TopRearLeft, R::TopRearRight};
constexpr R kA706[] = {R::Left,         R::Right,         R::Centre,        R::LeftRear,      R::RightRear,
                       R::LeftSide,     R::RightSide,     R::TopFrontLeft,  R::TopFrontRight, R::TopRearLeft,
                       R::TopRearRight, R::TopMiddleLeft, R::TopMiddleRight};
constexpr R kA716[] = {R::Left,        R::Right,        R::Centre,        R::Lfe,           R::LeftRear,
                       R::RightRear,   R::LeftSide,     R::RightSide,     R::TopFrontLeft,  R::TopFrontRight,
                       R::TopRearLeft, R::TopRearRight, R::TopMiddleLeft, R::TopMiddleRight};
// The wides sit between the rears and the sides, so channel 5 is left wide here but left side in
// the 7.x.4 list without LFE.
constexpr R kA904[] = {R::Left,          R::Right,       R::Centre,      R::LeftRear,  R::RightRear,
                       R::LeftWide,      R::RightWide,   R::LeftSide,    R::RightSide, R::TopFrontLeft,
                       R::TopFrontRight, R::TopRearLeft, R::TopRearRight};
constexpr R kA914[] = {R::Left,         R::Right,         R::Centre,      R::Lfe,         R::LeftRear,
                       R::RightRear,    R::LeftWide,      R::RightWide,   R::LeftSide,    R::RightSide,
                       R::TopFrontLeft, R::TopFrontRight, R::TopRearLeft, R::TopRearRight};
constexpr R kA906[] = {R::Left,         R::Right,         R::Centre,        R::LeftRear,
                       R::RightRear,    R::LeftWide,      R::RightWide,     R::LeftSide,
                       R::RightSide,    R::TopFrontLeft,  R::TopFrontRight, R::TopRearLeft,
                       R::TopRearRight, R::TopMiddleLeft, R::TopMiddleRight};
constexpr R kA916[] = {R::Left,        R::Right,        R::Centre,        R::Lfe,
                       R::LeftRear,    R::RightRear,    R::LeftWide,      R::RightWide,
                       R::LeftSide,    R::RightSide,    R::TopFrontLeft,  R::TopFrontRight,
                       R::TopRearLeft, R::TopRearRight, R::TopMiddleLeft, R::TopMiddleRight};

// Indexed by the numeric value of the layout kind, so the entries must follow that enumeration.
// The empty last entry makes format_roles return no roles for Ambisonics, and role_count zero. A
// new kind without an entry would compile and silently get an empty list too.
constexpr std::array<std::span<const R>, ChannelFormat::kKindCount> kOrders = {{
    kMono, kStereo, kLcr,  kQuad, kLcrs, k50,   k51,   k60,   k61,   kSdds70, kSdds71, k70,   k71,   kA702,
    kA712, kA502,   kA512, kA504, kA514, kA704, kA714, kA706, kA716, kA904,   kA914,   kA906, kA916, {},
}};

using Matrix = ChannelMatrix;
using Powers = std::array<float, dsp::pan::kMaxSpeakers>;

// NaN is tested first because std::clamp would pass it through, and it would then spread into the
// gains. An infinite position ends at the nearer side.
float clamp_pan(float x) {
    return std::isnan(x) ? 0.0f : std::clamp(x, -1.0f, 1.0f);
}

// Constant-power pan of a mono signal with a centre gain of -3 dB.
void pan_law(float position, float& left, float& right) {
    const float x = clamp_pan(position);
    // Maps -1..1 onto 0..pi/2, so cosine and sine give the two gains: hard left is angle 0, the
    // centre pi/4.
    const double theta = (static_cast<double>(x) + 1.0) * std::numbers::pi / 4.0;
    // A plain sine and cosine law gives -3.0103 dB at the centre. Raising it to this power scales
    // the decibels, so the centre comes to exactly -3 dB, a gain of about 0.7079.
    const double p = 3.0 / 3.0103;
    // The floor at zero matters because a tiny negative cosine from rounding, raised to a
    // fractional power, would be NaN.
    left = static_cast<float>(std::pow(std::max(std::cos(theta), 0.0), p));
    right = static_cast<float>(std::pow(std::max(std::sin(theta), 0.0), p));
    // Pins the near side to exactly 1 at the ends, whatever the rounding of the power function.
    if (x <= -1.0f)
        left = 1.0f;
    if (x >= 1.0f)
        right = 1.0f;
}

void balance(float position, float& left, float& right) {
    const float x = clamp_pan(position);
    left = std::min(1.0f - x, 1.0f);
    right = std::min(1.0f + x, 1.0f);
}

// Decoding reads channels 0 to 3 of the source, so an Ambisonics source with fewer than four
// channels doesn't qualify.
bool first_order_decodable(ChannelFormat format, std::size_t channels) {
    return format.kind() == Kind::Ambisonics && channels > 3;
}

// Brings the order into 1..7, so an order of 0 counts as first order when layouts are compared.
int effective_order(ChannelFormat format) {
    return std::clamp<int>(format.ambisonics_order(), 1, 7);
}

// The order matters for Ambisonics alone; for other kinds an equal kind is enough.
bool same_layout(ChannelFormat a, ChannelFormat b) {
    if (a.kind() != b.kind())
        return false;
    return a.kind() != Kind::Ambisonics || effective_order(a) == effective_order(b);
}

// The speakers of a layout's first `count` channels.
struct Layout {
    // Entries at or beyond count hold defaults, so loops must stop at count and not at the array
    // size.
    std::array<dsp::pan::Speaker, kMatrixChannels> speakers{};
    std::array<SpeakerRole, kMatrixChannels> roles{};
    std::size_t count = 0;

    std::span<const dsp::pan::Speaker> span() const { return {speakers.data(), count}; }
    // The first channel of a role, or -1.
    int find(SpeakerRole role) const {
        for (std::size_t j = 0; j < count; ++j)
            if (roles[j] == role)
                return static_cast<int>(j);
        return -1;
    }
};

// The count is cut to the smallest of the request, the layout's roles and the matrix size. An
// Ambisonics format has no roles and gives an empty layout.
Layout layout_of(ChannelFormat format, std::size_t count) {
    Layout layout;
    const auto roles = format_roles(format);
    layout.count = std::min({count, roles.size(), kMatrixChannels});
    for (std::size_t j = 0; j < layout.count; ++j) {
        const RoleInfo& info = role_info(roles[j]);
        layout.roles[j] = roles[j];
        layout.speakers[j] = dsp::pan::Speaker{info.azimuth, info.elevation, info.lfe};
    }
    return layout;
}

// Shifts the pan point of a two-channel source apart so that its channels land left and right of it.
float spread_x(float x, std::size_t channel, std::size_t channels) {
    // With x at 0 the channels land at -1 and 1. With x at 0.5 they land at -0.5 and 1.5, and the
    // clamp pulls the second back to 1, so the pair narrows towards the side it is moved to.
    if (channels == 2)
        x += channel == 0 ? -1.0f : 1.0f;
    return std::clamp(x, -1.0f, 1.0f);
}

// Adds one source row in the channel order that the decoders here read: omnidirectional,
// left-right, up-down, front-back. Angles are in degrees with positive azimuth to the right, while
// the left-right component is positive to the left, hence the minus sign. Azimuth 30 at ear level
// gives 1, -0.5, 0, 0.866.
void encode_first_order(Matrix& m, std::size_t row, std::size_t dest_channels, float azimuth, float elevation,
                        float divergence) {
    if (row >= kMatrixChannels)
        return;
    // Divergence shrinks the three directional components and leaves the first alone: at 1 the
    // source has no direction left. A value that isn't finite counts as 0, and angles that aren't
    // finite as straight ahead.
    const float div = std::isfinite(divergence) ? std::clamp(divergence, 0.0f, 1.0f) : 0.0f;
    const float g = 1.0f - div;
    const float a = (std::isfinite(azimuth) ? azimuth : 0.0f) * 0.017453292f;
    const float e = (std::isfinite(elevation) ? elevation : 0.0f) * 0.017453292f;
    const float values[4] = {1.0f, -std::sin(a) * std::cos(e) * g, std::sin(e) * g,
                             std::cos(a) * std::cos(e) * g};
    // A destination with fewer than four channels receives just the leading components.
    for (std::size_t j = 0; j < 4 && j < dest_channels; ++j)
        m.gains[row][j] += values[j];
}

Matrix stereo_mapping(ChannelFormat source, std::size_t s, std::size_t sp, const PanSpec& pan) {
    Matrix m;
    if (sp == 1) {
        pan_law(pan.first, m.gains[0][0], m.gains[0][1]);
    } else if (sp == 2 && !first_order_decodable(source, s)) {
        // Each source channel has its own pan position, the first for channel 0 and the second for
        // channel 1.
        balance(pan.first, m.gains[0][0], m.gains[0][1]);
        balance(pan.second, m.gains[1][0], m.gains[1][1]);
    } else if (first_order_decodable(source, s)) {
        // The decode of surround_mapping worked out for two speakers at -30 and 30 degrees: 1/2
        // for the first component, then 3/2 times 0.5 = 0.75 and 3/2 times 0.8660254 = 1.299038.
        // Row 2 stays zero because both speakers are at ear level.
        m.gains[0][0] = 0.5f, m.gains[0][1] = 0.5f;
        m.gains[1][0] = 0.75f, m.gains[1][1] = -0.75f;
        m.gains[3][0] = 1.299038f, m.gains[3][1] = 1.299038f;
    } else if (sp != role_count(source)) {
        // The channel count doesn't match the source's layout, so its roles can't be relied on.
        // Channels 0 and 1 are taken as left and right, and the rest go equally to both sides.
        m.gains[0][0] = 1.0f;
        m.gains[1][1] = 1.0f;
        for (std::size_t k = 2; k < sp; ++k)
            m.gains[k][0] = m.gains[k][1] = kHalfPower;
    } else {
        const auto roles = format_roles(source);
        for (std::size_t k = 0; k < sp; ++k) {
            const RoleInfo& info = role_info(roles[k]);
            // Fold-down by role: in a 5.1 source the centre goes to both sides at 0.707, left
            // surround to the left at 0.707, and LFE nowhere.
            m.gains[k][0] = info.to_left;
            m.gains[k][1] = info.to_right;
        }
    }
    return m;
}

Matrix surround_mapping(ChannelFormat source, std::size_t s, std::size_t sp, ChannelFormat dest,
                        std::size_t dp, const PanSpec& pan) {
    // Without one channel per role the destination's columns can't be matched to speakers, so
    // channels pass through by index and the pan is not applied.
    if (dp != role_count(dest))
        return Matrix::identity(std::min(sp, dp));
    Matrix m;
    const Layout layout = layout_of(dest, dp);
    const int left = layout.find(R::Left);
    const int right = layout.find(R::Right);
    const bool foa = first_order_decodable(source, s);

    // A surround pan takes precedence over the stereo pan positions, but just for sources of one
    // or two channels.
    if (pan.surround && (sp == 1 || sp == 2)) {
        const model::SurroundPan& sur = *pan.surround;
        const int lfe = layout.find(R::Lfe);
        for (std::size_t l = 0; l < sp; ++l) {
            dsp::pan::PanPosition point;
            point.x = spread_x(sur.x, l, sp);
            point.y = sur.y;
            point.z = sur.z;
            point.divergence = sur.divergence;
            point.center = sur.center / 100.0f;
            std::array<float, kMatrixChannels> gains{};
            dsp::pan::speaker_gains(layout.span(), point, gains);
            for (std::size_t j = 0; j < layout.count; ++j)
                m.gains[l][j] += gains[j];
            // The LFE send comes on top of what the speaker panning gave and needs an LFE channel
            // in the destination. Levels of -143.9 dB or less send nothing.
            if (sur.lfe_db > -143.9f && lfe >= 0) {
                const float g =
                    sur.lfe_db <= -144.0f ? 0.0f : std::pow(10.0f, std::min(sur.lfe_db, 12.0f) / 20.0f);
                // The send is shared among the source channels, so that two identical channels add
                // up to the set level. At -6 dB the gain is about 0.501, or 0.251 for each channel
                // of a stereo source.
                m.gains[l][static_cast<std::size_t>(lfe)] += g / static_cast<float>(sp);
            }
        }
        return m;
    }
    if (sp == 1) {
        // Both lookups must succeed before the casts: -1 as an unsigned index would point far
        // outside the matrix. Otherwise the matrix stays silent. Speakers other than left and
        // right get nothing from the stereo pan.
        if (left >= 0 && right >= 0)
            pan_law(pan.first, m.gains[0][static_cast<std::size_t>(left)],
                    m.gains[0][static_cast<std::size_t>(right)]);
        return m;
    }
    if (sp == 2 && !foa) {
        if (left >= 0 && right >= 0) {
            const auto l = static_cast<std::size_t>(left), r = static_cast<std::size_t>(right);
            balance(pan.first, m.gains[0][l], m.gains[0][r]);
            balance(pan.second, m.gains[1][l], m.gains[1][r]);
        }
        return m;
    }
    if (foa) {
        // LFE channels have no direction and are left out of the speaker count, which sets the
        // level of the decode.
        std::size_t speakers = 0;
        for (std::size_t j = 0; j < layout.count; ++j)
            speakers += layout.speakers[j].lfe ? 0 : 1;
        const float g = 1.0f / static_cast<float>(std::max<std::size_t>(speakers, 1));
        // Weights for N speakers are 1/N for the first component and 3/N for the directional ones.
        // In a 5.0 layout that is 0.2 and 0.6, so a source encoded straight ahead reaches the
        // centre speaker at 0.8. Source channels past the fourth have zero rows and are not heard.
        const float k = 3.0f * g;
        for (std::size_t j = 0; j < layout.count; ++j) {
            if (layout.speakers[j].lfe)
                continue;
            const float a = layout.speakers[j].azimuth * 0.017453292f;
            const float e = layout.speakers[j].elevation * 0.017453292f;
            m.gains[0][j] += g;
            m.gains[1][j] += -std::sin(a) * std::cos(e) * k;
            m.gains[2][j] += std::sin(e) * k;
            m.gains[3][j] += std::cos(a) * std::cos(e) * k;
        }
        return m;
    }
    // The roles are indexed by source channel below, so a count that differs from the layout's
    // must leave here.
    if (sp != role_count(source))
        return Matrix::identity(std::min(sp, dp));
    const auto roles = format_roles(source);
    for (std::size_t l = 0; l < sp; ++l) {
        const SpeakerRole role = roles[l];
        // A role found in both layouts goes straight across at full gain, with no panning to its
        // neighbours.
        const int same = layout.find(role);
        if (same >= 0) {
            m.gains[l][static_cast<std::size_t>(same)] += 1.0f;
            continue;
        }
        // Without an LFE speaker in the destination, the LFE channel is dropped rather than sent
        // to the main speakers.
        if (role == R::Lfe)
            continue;
        const RoleInfo& info = role_info(role);
        Powers powers{};
        // This comparison relies on the ear-level roles, up to right wide, being numbered before
        // the top roles. A new role has to keep to that split.
        if (static_cast<int>(role) <= static_cast<int>(R::RightWide)) {
            dsp::pan::pan_in_layer(layout.span(), dsp::pan::Layer::Ear, info.azimuth, 1.0f, powers);
        } else if (!dsp::pan::pan_in_layer(layout.span(), dsp::pan::Layer::Height, info.azimuth, 1.0f,
                                           powers)) {
            // When panning in the height layer fails, a top channel goes to the ear layer at the
            // same azimuth with 0.5 instead of 1.
            dsp::pan::pan_in_layer(layout.span(), dsp::pan::Layer::Ear, info.azimuth, 0.5f, powers);
        }
        // The panner fills powers and the matrix holds gains, hence the square root: 0.5 becomes
        // 0.707. The floor at zero keeps a negative value from turning into NaN.
        for (std::size_t j = 0; j < layout.count; ++j)
            m.gains[l][j] += std::sqrt(std::max(powers[j], 0.0f));
    }
    return m;
}

Matrix ambisonic_mapping(ChannelFormat source, std::size_t s, std::size_t sp, std::size_t dp,
                         const PanSpec& pan) {
    // The source is already in Ambisonics, so its components pass by index. Where the orders
    // differ, the extra components are dropped or left silent.
    if (first_order_decodable(source, s) || (source.kind() == Kind::Ambisonics && s >= 3))
        return Matrix::identity(std::min(sp, dp));
    Matrix m;
    if (pan.surround && (sp == 1 || sp == 2)) {
        const model::SurroundPan& sur = *pan.surround;
        for (std::size_t l = 0; l < sp; ++l) {
            const float azimuth = dsp::pan::warp_azimuth({}, spread_x(sur.x, l, sp), sur.y);
            // The height scales to degrees, so a z of 0.5 is an elevation of 45.
            encode_first_order(m, l, dp, azimuth, 90.0f * sur.z, sur.divergence);
        }
        return m;
    }
    if (!pan.surround && sp == 2) {
        // Left and right at -30 and +30 degrees, written out so that the gains are exact.
        const float row0[4] = {1.0f, 0.5f, 0.0f, 0.8660254f};
        // The signs follow encode_first_order: the left channel has a positive left-right
        // component, the right one a negative.
        const float row1[4] = {1.0f, -0.5f, 0.0f, 0.8660254f};
        for (std::size_t j = 0; j < 4; ++j) {
            m.gains[0][j] = j < dp ? row0[j] : 0.0f;
            m.gains[1][j] = j < dp ? row1[j] : 0.0f;
        }
        return m;
    }
    const auto roles = format_roles(source);
    // The bound on the role list also covers an Ambisonics source, which has no roles and leaves
    // the matrix silent here.
    for (std::size_t l = 0; l < sp && l < roles.size(); ++l) {
        const RoleInfo& info = role_info(roles[l]);
        if (!info.lfe)
            encode_first_order(m, l, dp, info.azimuth, info.elevation, 0.0f);
    }
    return m;
}

// The loops of one and two sources (a mono or stereo track into its
// destination): the compiler vectorises them, eight samples a step where the
// processor has AVX2. No FMA is allowed there, so every sample takes the same
// roundings as on any other processor.
[[gnu::always_inline]] inline void add_one_loop(float* o, const float* a, float gain, float ga,
                                                std::size_t first, std::size_t stop) {
    // Adding 0.0f repeats the start of the general loop's sum: it turns a product of -0 into +0,
    // which can change the sign of a zero in the output. The order of the two multiplications
    // matters too, since each one rounds.
    for (std::size_t t = first; t < stop; ++t)
        o[t] += 0.0f + (a[t] * gain) * ga;
}

// add_one_loop where one of its gains or both are 1, its products with 1 left
// out: each gives the other factor as the operation after it takes it (see
// unit_products_change_values; a NaN is made quiet there or by that
// operation, with the same bits). `g`: the gain that is not 1, or 1.
[[gnu::always_inline]] inline void add_one_scaled_loop(float* o, const float* a, float g, std::size_t first,
                                                       std::size_t stop) {
    for (std::size_t t = first; t < stop; ++t)
        o[t] += 0.0f + a[t] * g;
}

[[gnu::always_inline]] inline void add_one_plain_loop(float* o, const float* a, std::size_t first,
                                                      std::size_t stop) {
    for (std::size_t t = first; t < stop; ++t)
        o[t] += 0.0f + a[t];
}

[[gnu::always_inline]] inline void add_two_loop(float* o, const float* a, const float* b, float gain, float ga,
                                                float gb, std::size_t first, std::size_t stop) {
    // The grouping follows the general loop, which starts at zero and adds the sources in order.
    // Regrouping would change the rounding.
    for (std::size_t t = first; t < stop; ++t)
        o[t] += (0.0f + (a[t] * gain) * ga) + (b[t] * gain) * gb;
}

#if defined(__x86_64__) && defined(__GNUC__)
// The always-inline loop body is compiled inside this function and so for its AVX2 target. Calling
// it on a processor without AVX2 would fault, so calls must stay behind kAvx2. The same goes for
// the three functions below.
__attribute__((target("avx2"))) void add_one_avx2(float* o, const float* a, float gain, float ga,
                                                  std::size_t first, std::size_t stop) {
    add_one_loop(o, a, gain, ga, first, stop);
}

__attribute__((target("avx2"))) void add_one_scaled_avx2(float* o, const float* a, float g, std::size_t first,
                                                         std::size_t stop) {
    add_one_scaled_loop(o, a, g, first, stop);
}

__attribute__((target("avx2"))) void add_one_plain_avx2(float* o, const float* a, std::size_t first,
                                                        std::size_t stop) {
    add_one_plain_loop(o, a, first, stop);
}

__attribute__((target("avx2"))) void add_two_avx2(float* o, const float* a, const float* b, float gain,
                                                  float ga, float gb, std::size_t first, std::size_t stop) {
    add_two_loop(o, a, b, gain, ga, gb, first, stop);
}

// Set during static initialisation. Code that runs earlier reads false and takes the plain loops,
// which give the same samples.
const bool kAvx2 = __builtin_cpu_supports("avx2");
#endif

// Whether a product with 1 may change a value on this thread: where tiny
// results are flushed to zero but tiny inputs are not (x * 1 is then 0 where
// the next operation would take x itself). With both flags, as while a block
// renders, or with neither, it never does.
bool unit_products_change_values() {
#if defined(__SSE__)
    constexpr unsigned kDenormalsAreZero = 0x0040; // the control register's DAZ bit
    const unsigned csr = _mm_getcsr();
    return (csr & _MM_FLUSH_ZERO_MASK) != 0 && (csr & kDenormalsAreZero) == 0;
#else
    // The flush state can't be read here, so the answer is the cautious one and the shortcuts for
    // a gain of 1 are not used.
    return true;
#endif
}

// Works for vectors of vectors and for spans alike. Channel counts are cut to what the containers
// and the matrix hold. Samples from first up to end are added to each destination channel, and
// those outside that range stay as they are.
template <class Src, class Dst>
void mix_impl(const Src& source, std::size_t s, std::size_t first, std::size_t end, Dst& dest, std::size_t d,
              const ChannelMatrix& matrix, float gain) {
    s = std::min({s, static_cast<std::size_t>(source.size()), kMatrixChannels});
    d = std::min({d, static_cast<std::size_t>(dest.size()), kMatrixChannels});
    // The flush modes hold for the whole call.
    const bool unit_products_keep = !unit_products_change_values();
    // The sources that feed a destination channel, the first `count` of them
    // set for each before they are read.
    std::array<const float*, kMatrixChannels> inputs;
    std::array<float, kMatrixChannels> gains;
    for (std::size_t j = 0; j < d; ++j) {
        std::span<float> out(dest[j]);
        // A destination shorter than end is filled up to its own length; an empty range skips the
        // channel.
        const std::size_t stop = std::min(end, static_cast<std::size_t>(out.size()));
        if (first >= stop)
            continue;
        std::size_t count = 0;
        for (std::size_t i = 0; i < s; ++i) {
            const float g = matrix.gains[i][j];
            // A source that doesn't reach stop is left out entirely, not mixed in part, so the
            // loops need no bounds check of their own. Skipping zero gains also keeps an infinity
            // or NaN in an unrouted source out of the output, since multiplying it by zero gives
            // NaN.
            if (g == 0.0f || source[i].size() < stop)
                continue;
            inputs[count] = source[i].data();
            gains[count] = g;
            ++count;
        }
        if (count == 0)
            continue;
        float* o = out.data();
        // One and two sources get loops of their own; the sums are the same
        // expressions as the general loop's, so the result is too.
        if (count == 1 && (gain == 1.0f || gains[0] == 1.0f) && unit_products_keep) {
            // At least one factor is 1, so the other is the whole gain: 1 and 0.707 give 0.707,
            // 0.5 and 1 give 0.5. If both are 1, the plain loop drops the multiplication
            // altogether.
            const float g = gain == 1.0f ? gains[0] : gain;
#if defined(__x86_64__) && defined(__GNUC__)
            if (kAvx2) {
                if (g == 1.0f)
                    add_one_plain_avx2(o, inputs[0], first, stop);
                else
                    add_one_scaled_avx2(o, inputs[0], g, first, stop);
                continue;
            }
#endif
            if (g == 1.0f)
                add_one_plain_loop(o, inputs[0], first, stop);
            else
                add_one_scaled_loop(o, inputs[0], g, first, stop);
        } else if (count == 1) {
#if defined(__x86_64__) && defined(__GNUC__)
            if (kAvx2) {
                add_one_avx2(o, inputs[0], gain, gains[0], first, stop);
                continue;
            }
#endif
            add_one_loop(o, inputs[0], gain, gains[0], first, stop);
        } else if (count == 2) {
#if defined(__x86_64__) && defined(__GNUC__)
            if (kAvx2) {
                add_two_avx2(o, inputs[0], inputs[1], gain, gains[0], gains[1], first, stop);
                continue;
            }
#endif
            add_two_loop(o, inputs[0], inputs[1], gain, gains[0], gains[1], first, stop);
        } else {
            // The reference for the loops above: any change to its order of operations has to be
            // made in them too.
            for (std::size_t t = first; t < stop; ++t) {
                float sum = 0.0f;
                for (std::size_t c = 0; c < count; ++c)
                    sum += (inputs[c][t] * gain) * gains[c];
                o[t] += sum;
            }
        }
    }
}

} // namespace

// The remainder keeps a value beyond the last role inside the table instead of reading past its
// end.
const RoleInfo& role_info(SpeakerRole role) {
    return kRoles[static_cast<std::size_t>(role) % kSpeakerRoleCount];
}

// The span refers to static tables, so it stays valid for the life of the program. The kind is
// used as an index without a range check.
std::span<const SpeakerRole> format_roles(ChannelFormat format) {
    return kOrders[static_cast<std::size_t>(format.kind())];
}

std::size_t role_count(ChannelFormat format) {
    return format_roles(format).size();
}

// A size above the matrix's is cut off. Channels at or past n stay silent.
ChannelMatrix ChannelMatrix::identity(std::size_t n) {
    ChannelMatrix m;
    for (std::size_t k = 0; k < n && k < kMatrixChannels; ++k)
        m.gains[k][k] = 1.0f;
    return m;
}

// The order of the tests decides the mapping: empty input, then one destination channel, two,
// equal layouts, Ambisonics, and last the speaker layouts. The mappings add into a default matrix
// and rely on it being all zeros.
ChannelMatrix ChannelMatrix::build(ChannelFormat source, std::size_t s, ChannelFormat dest, std::size_t d,
                                   const PanSpec& pan) {
    const std::size_t sp = std::min(s, kMatrixChannels);
    const std::size_t dp = std::min(d, kMatrixChannels);
    if (s == 0 || d == 0)
        return {};
    // One destination channel is the average of the stereo result, whatever the destination's
    // kind. A centred mono source keeps about 0.708, and a stereo pair at -1 and 1 gives 0.5 from
    // each channel. The inner call asks for two channels, so it can't come back here.
    if (d == 1) {
        const Matrix stereo = build(source, s, ChannelFormat(Kind::Stereo), 2, pan);
        Matrix m;
        for (std::size_t i = 0; i < kMatrixChannels; ++i)
            m.gains[i][0] = (stereo.gains[i][0] + stereo.gains[i][1]) / 2.0f;
        return m;
    }
    if (dest.kind() != Kind::Ambisonics && d == 2)
        return stereo_mapping(source, s, sp, pan);
    // Sources of one or two channels are kept out so that their pan still applies when both
    // layouts are equal.
    if (s > 2 && same_layout(source, dest) && sp == dp)
        return identity(sp);
    if (dest.kind() == Kind::Ambisonics)
        return ambisonic_mapping(source, s, sp, dp, pan);
    return surround_mapping(source, s, sp, dest, dp, pan);
}

// The reference points into this thread's store and its slot is reused after further misses, so
// use or copy the matrix at once and don't keep it.
const ChannelMatrix& ChannelMatrix::built(ChannelFormat source, std::size_t s, ChannelFormat dest,
                                          std::size_t d, const PanSpec& pan) {
    struct Key {
        ChannelFormat source, dest;
        std::size_t s, d;
        // Comparing bits lets a NaN pan match itself, which float equality never would. The cost
        // is that 0 and -0 count as different keys.
        std::uint32_t first, second; // the pans' bits
        bool operator==(const Key&) const = default;
    };
    struct Kept {
        bool valid = false;
        Key key{};
        Matrix matrix;
    };
    thread_local std::array<Kept, 4> kept;
    thread_local std::size_t oldest = 0;
    const Key key{source, dest, s, d, std::bit_cast<std::uint32_t>(pan.first),
                  std::bit_cast<std::uint32_t>(pan.second)};
    // The key doesn't cover the surround pan. Looking one up could return a matrix built from the
    // same stereo pans without it, so such calls always build anew.
    if (pan.surround == nullptr)
        for (const Kept& k : kept)
            if (k.valid && k.key == key)
                return k.matrix;
    Kept& k = kept[oldest];
    // Slots are replaced in the order they were filled, regardless of use: the fifth miss
    // overwrites the first. Calls with a surround pan take a slot as well.
    oldest = (oldest + 1) % kept.size();
    k.matrix = build(source, s, dest, d, pan);
    // A matrix built with a surround pan is stored just so that a reference can be returned;
    // marking it invalid keeps later lookups from finding it.
    k.valid = pan.surround == nullptr;
    k.key = key;
    return k.matrix;
}

// Here the caller can limit the channel counts; larger values than the vectors hold are cut down.
void ChannelMatrix::mix_into(const std::vector<std::vector<float>>& source, std::size_t s, std::size_t first,
                             std::size_t end, std::vector<std::vector<float>>& dest, std::size_t d,
                             float gain) const {
    mix_impl(source, s, first, end, dest, d, *this, gain);
}

// Uses every channel of both spans, up to the matrix size.
void ChannelMatrix::mix_into(std::span<const std::span<const float>> source, std::size_t first,
                             std::size_t end, std::span<const std::span<float>> dest, float gain) const {
    mix_impl(source, source.size(), first, end, dest, dest.size(), *this, gain);
}

} // namespace velmora::mix
