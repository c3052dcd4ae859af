/*
 * Checks the speaker layouts: how many channels each has, which speaker bits it sets, and how it
 * is written, read back and guessed from a channel count. A format is a kind plus, for ambisonics,
 * an order. Display names and stored names are separate vocabularies with separate parsers, and
 * neither parser accepts the other's "5.1" and "Surround51".
 */
#include <velmora/model/channel_format.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace velmora::model {
namespace {

using K = ChannelFormat::Kind;

TEST(ChannelFormat, LayoutTable) {
    struct Case {
        ChannelFormat format;
        std::string_view display;
        unsigned channels;
        std::uint32_t mask;
    };
    // An ambisonic layout of order n has (n + 1) squared channels, so order 3 has 16, and its mask
    // is 0 as no channel belongs to a fixed speaker. 7.1.4 and 7.1.6 share one mask although their
    // channel counts differ, so a mask alone does not identify a layout.
    const Case cases[] = {
        {K::Mono, "Mono", 1, 0x4},
        {K::Stereo, "Stereo", 2, 0x3},
        {K::Lcrs, "LCRS", 4, 0x107},
        {K::Surround51, "5.1", 6, 0x3F},
        {K::Sdds71, "7.1 SDDS", 8, 0xFF},
        {K::Surround71, "7.1", 8, 0x63F},
        {K::Atmos702, "7.0.2", 9, 0x5637},
        {K::Atmos502, "5.0.2", 7, 0x5037},
        {K::Atmos714, "7.1.4", 12, 0x2D63F},
        {K::Atmos716, "7.1.6", 14, 0x2D63F},
        {K::Atmos916, "9.1.6", 16, 0x2D6FF},
        {ChannelFormat::ambisonics(1), "1st Order Ambisonics", 4, 0},
        {ChannelFormat::ambisonics(3), "3rd Order Ambisonics", 16, 0},
        {ChannelFormat::ambisonics(7), "7th Order Ambisonics", 64, 0},
        // Orders outside 1..7 count and display as the nearest valid one.
        {ChannelFormat::ambisonics(0), "1st Order Ambisonics", 4, 0},
        {ChannelFormat::ambisonics(200), "7th Order Ambisonics", 64, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.format.display_name(), c.display);
        EXPECT_EQ(c.format.channel_count(), c.channels) << c.display;
        EXPECT_EQ(c.format.speaker_mask(), c.mask) << c.display;
    }
}

TEST(ChannelFormat, EveryMaskHasOneBitPerSpeakerUpToTheHeightLayers) {
    // A mask never claims more speakers than the layout has channels, and the
    // layouts up to 7.1.4 give each channel a bit of its own.
    for (std::size_t i = 0; i + 1 < ChannelFormat::kKindCount; ++i) {
        // The cast needs kinds numbered from 0 without gaps.
        ChannelFormat f(static_cast<K>(i));
        unsigned bits = static_cast<unsigned>(__builtin_popcount(f.speaker_mask()));
        EXPECT_LE(bits, f.channel_count()) << f.display_name();
        // This comparison relies on declaration order: a kind with fewer bits than channels must
        // be declared after Atmos714. For example, 7.1.6 sets 12 bits for 14 channels.
        if (i <= static_cast<std::size_t>(K::Atmos714)) {
            EXPECT_EQ(bits, f.channel_count()) << f.display_name();
        }
    }
}

TEST(ChannelFormat, Parse) {
    struct Case {
        std::string_view text;
        std::optional<ChannelFormat> want;
    };
    // Outer white space is trimmed, including the no-break and ideographic spaces, and case is
    // ignored. An order of 8 is refused here, whereas the ambisonics factory takes it to the
    // nearest valid order. A cut-off UTF-8 sequence at the end must fail as well.
    const Case cases[] = {
        {" 5.1 ", ChannelFormat(K::Surround51)},
        {"lcrs", ChannelFormat(K::Lcrs)},
        {"3RD ORDER AMBISONICS", ChannelFormat::ambisonics(3)},
        {"7.0 sdds", ChannelFormat(K::Sdds70)},
        {"\t9.1.6\n", ChannelFormat(K::Atmos916)},
        {"\u00a0Quad\u3000", ChannelFormat(K::Quad)},
        {"Surround51", std::nullopt},
        {"", std::nullopt},
        {"5.1.", std::nullopt},
        {"8th Order Ambisonics", std::nullopt},
        {"stereo\xc2", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChannelFormat::parse(c.text), c.want) << c.text;
}

TEST(ChannelFormat, ParseOrderListsEveryDisplayNameOnce) {
    auto order = ChannelFormat::parse_order();
    ASSERT_EQ(order.size(), 34u);
    // These positions pin the list order: the seven ambisonic orders sit together at 15 to 21,
    // between 7.1.2 and 5.0.2.
    EXPECT_EQ(order[14].display_name(), "7.1.2");
    EXPECT_EQ(order[15].display_name(), "1st Order Ambisonics");
    EXPECT_EQ(order[21].display_name(), "7th Order Ambisonics");
    EXPECT_EQ(order[22].display_name(), "5.0.2");
    // A set drops repeats, so a display name used twice would leave fewer than 34 entries.
    std::set<std::string> names;
    for (const ChannelFormat& f : order) {
        names.insert(std::string(f.display_name()));
        EXPECT_EQ(ChannelFormat::parse(f.display_name()), f);
    }
    EXPECT_EQ(names.size(), 34u);
}

TEST(ChannelFormat, FromChannelCount) {
    // Several layouts can share a count, so one is chosen: 4 gives Quad and not LCRS. Zero gives
    // Mono, and counts above 8 fall back to Stereo even where a larger layout exists, as with 12.
    const std::pair<std::size_t, K> cases[] = {
        {0, K::Mono},       {1, K::Mono},       {2, K::Stereo},     {3, K::Lcr},
        {4, K::Quad},       {5, K::Surround50}, {6, K::Surround51}, {7, K::Surround70},
        {8, K::Surround71}, {9, K::Stereo},     {12, K::Stereo},    {SIZE_MAX, K::Stereo},
    };
    for (auto [count, kind] : cases)
        EXPECT_EQ(ChannelFormat::from_channel_count(count).kind(), kind) << count;
}

TEST(ChannelFormat, StoredNames) {
    EXPECT_EQ(ChannelFormat(K::Surround51).stored_name(), "Surround51");
    // The stored name leaves out the ambisonic order, so the order cannot be recovered from this
    // name alone.
    EXPECT_EQ(ChannelFormat::ambisonics(3).stored_name(), "Ambisonics");
    for (std::size_t i = 0; i < ChannelFormat::kKindCount; ++i) {
        auto kind = static_cast<K>(i);
        EXPECT_EQ(ChannelFormat::kind_from_stored_name(ChannelFormat::stored_name(kind)), kind);
    }
    // Stored names match exactly: display names and other letter cases are refused.
    EXPECT_EQ(ChannelFormat::kind_from_stored_name("5.1"), std::nullopt);
    EXPECT_EQ(ChannelFormat::kind_from_stored_name("mono"), std::nullopt);
}

} // namespace
} // namespace velmora::model
