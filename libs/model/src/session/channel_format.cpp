/*
 * Describes channel layouts: their names, channel counts and speaker masks, and the ways to find a
 * layout from text or from a count. Most answers are read from one table indexed by Kind.
 * Ambisonics is the exception, as its display name and channel count follow from the order held
 * beside the kind. Typed text is compared with display names in a fixed order, while stored names
 * have a separate, exact lookup.
 */
#include <velmora/model/channel_format.h>

#include "text/utf8_text.h"

#include <algorithm>
#include <array>

namespace velmora::model {
namespace {

using K = ChannelFormat::Kind;

// The rows must stay in the order of Kind, since the kind is used as an index and
// kind_from_stored_name turns an index back into a kind. The Ambisonics row has only its stored
// name filled in.
struct LayoutRow {
    std::string_view stored;
    std::string_view display;
    unsigned channels;
    // One bit per speaker position: Quad's 0x33 has four bits set. The bit count is not a channel
    // count for every layout, as 7.0.6 has 13 channels but 11 bits, so use the channels field for
    // that.
    std::uint32_t mask;
};

// Indexed by Kind. The ".6" layouts carry the ".4" masks: their top middle
// pair has no bits of its own once a top front pair exists.
constexpr std::array<LayoutRow, ChannelFormat::kKindCount> kLayouts{{
    {"Mono", "Mono", 1, 0x4},
    {"Stereo", "Stereo", 2, 0x3},
    {"Lcr", "LCR", 3, 0x7},
    {"Quad", "Quad", 4, 0x33},
    {"Lcrs", "LCRS", 4, 0x107},
    {"Surround50", "5.0", 5, 0x37},
    {"Surround51", "5.1", 6, 0x3F},
    {"Surround60", "6.0", 6, 0x137},
    {"Surround61", "6.1", 7, 0x13F},
    {"Sdds70", "7.0 SDDS", 7, 0xF7},
    {"Sdds71", "7.1 SDDS", 8, 0xFF},
    {"Surround70", "7.0", 7, 0x637},
    {"Surround71", "7.1", 8, 0x63F},
    {"Atmos702", "7.0.2", 9, 0x5637},
    {"Atmos712", "7.1.2", 10, 0x563F},
    {"Atmos502", "5.0.2", 7, 0x5037},
    {"Atmos512", "5.1.2", 8, 0x503F},
    {"Atmos504", "5.0.4", 9, 0x2D037},
    {"Atmos514", "5.1.4", 10, 0x2D03F},
    {"Atmos704", "7.0.4", 11, 0x2D637},
    {"Atmos714", "7.1.4", 12, 0x2D63F},
    {"Atmos706", "7.0.6", 13, 0x2D637},
    {"Atmos716", "7.1.6", 14, 0x2D63F},
    {"Atmos904", "9.0.4", 13, 0x2D6F7},
    {"Atmos914", "9.1.4", 14, 0x2D6FF},
    {"Atmos906", "9.0.6", 15, 0x2D6F7},
    {"Atmos916", "9.1.6", 16, 0x2D6FF},
    {"Ambisonics", "", 0, 0},
}};

// Indexed by the order minus 1.
constexpr std::array<std::string_view, 7> kAmbisonicsNames{
    "1st Order Ambisonics", "2nd Order Ambisonics", "3rd Order Ambisonics", "4th Order Ambisonics",
    "5th Order Ambisonics", "6th Order Ambisonics", "7th Order Ambisonics",
};

// Orders outside 1..7 count and display as the nearest of them.
unsigned effective_order(std::uint8_t order) {
    // Keeps the name index in bounds and makes name and count agree: order 0 acts as 1, and order
    // 200 as 7.
    return std::clamp<unsigned>(order, 1, 7);
}

const LayoutRow& row(K kind) {
    return kLayouts[static_cast<std::size_t>(kind)];
}

// Ambisonics sits between 7.1.2 and 5.0.2 in the order names are tried.
constexpr std::array<ChannelFormat, 34> kParseOrder{
    K::Mono,
    K::Stereo,
    K::Lcr,
    K::Quad,
    K::Lcrs,
    K::Surround50,
    K::Surround51,
    K::Surround60,
    K::Surround61,
    K::Sdds70,
    K::Sdds71,
    K::Surround70,
    K::Surround71,
    K::Atmos702,
    K::Atmos712,
    ChannelFormat::ambisonics(1),
    ChannelFormat::ambisonics(2),
    ChannelFormat::ambisonics(3),
    ChannelFormat::ambisonics(4),
    ChannelFormat::ambisonics(5),
    ChannelFormat::ambisonics(6),
    ChannelFormat::ambisonics(7),
    K::Atmos502,
    K::Atmos512,
    K::Atmos504,
    K::Atmos514,
    K::Atmos704,
    K::Atmos714,
    K::Atmos706,
    K::Atmos716,
    K::Atmos904,
    K::Atmos914,
    K::Atmos906,
    K::Atmos916,
};

} // namespace

// Surrounding space and ASCII case are ignored, but the rest must equal a display name in full. So
// 5.1 is found and Surround51, a stored name, is not. An ambisonics match carries its order with
// it.
std::optional<ChannelFormat> ChannelFormat::parse(std::string_view text) {
    std::string_view name = text::trim_unicode_space(text);
    for (const ChannelFormat& f : kParseOrder)
        if (text::ascii_iequal(name, f.display_name()))
            return f;
    return std::nullopt;
}

std::span<const ChannelFormat> ChannelFormat::parse_order() {
    return kParseOrder;
}

std::string_view ChannelFormat::display_name() const {
    if (kind_ == Kind::Ambisonics)
        return kAmbisonicsNames[effective_order(order_) - 1];
    return row(kind_).display;
}

unsigned ChannelFormat::channel_count() const {
    if (kind_ == Kind::Ambisonics) {
        // Full-sphere ambisonics of order n has (n + 1) squared channels: order 1 has 4 and order
        // 3 has 16.
        unsigned n = effective_order(order_) + 1;
        return n * n;
    }
    return row(kind_).channels;
}

std::uint32_t ChannelFormat::speaker_mask() const {
    return row(kind_).mask;
}

// Picks one layout for a bare count, so it does not undo channel_count: 6.1 and 5.0.2 also have 7
// channels, yet 7 gives 7.0. No channels counts as mono, and 2 or anything above 8 falls to
// stereo.
ChannelFormat ChannelFormat::from_channel_count(std::size_t channels) {
    switch (channels) {
    case 0:
    case 1:
        return Kind::Mono;
    case 3:
        return Kind::Lcr;
    case 4:
        return Kind::Quad;
    case 5:
        return Kind::Surround50;
    case 6:
        return Kind::Surround51;
    case 7:
        return Kind::Surround70;
    case 8:
        return Kind::Surround71;
    default:
        return Kind::Stereo;
    }
}

std::string_view ChannelFormat::stored_name() const {
    return stored_name(kind_);
}

// For Ambisonics this names the kind alone; the order is not part of the text and has to be kept
// separately.
std::string_view ChannelFormat::stored_name(Kind kind) {
    return row(kind).stored;
}

// The match is exact, including case.
std::optional<ChannelFormat::Kind> ChannelFormat::kind_from_stored_name(std::string_view name) {
    for (std::size_t i = 0; i < kLayouts.size(); ++i)
        if (kLayouts[i].stored == name)
            return static_cast<Kind>(i);
    return std::nullopt;
}

} // namespace velmora::model
