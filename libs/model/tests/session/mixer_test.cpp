/*
 * Checks the mixer strip model and the base64 coder that gives an insert's state its text form.
 * The strip tests build a strip or an insert, change its fields directly, and then look at what
 * normalize() or set_state() makes of them. One test uses slot addresses and the running copy
 * count to show which slots two strips still share. The base64 tests run the public encoder and
 * decoder over tables of cases, and reach the size limits through a variant of the decoder that
 * takes them as arguments.
 */
#include <velmora/model/base64.h>
#include <velmora/model/mixer.h>

#include "text/base64_limits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace velmora::model {
namespace {

using K = ChannelFormat::Kind;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Takes the characters of the view without a terminator, so bytes("fo") is exactly two bytes long.
std::vector<std::uint8_t> bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

// The defaults give a send at 0 dB with its pan in the centre, values that normalize() leaves
// alone.
SendSlot send_to(Id bus, float level_db = 0.0f, float pan = 0.0f) {
    SendSlot send;
    send.target = Route::bus(bus);
    send.level_db = level_db;
    send.pan = pan;
    return send;
}

// The format decides how many pan values a strip starts with: one in the centre for mono, a hard
// left and hard right pair for stereo, and none for the surround and ambisonic formats.
TEST(Mixer, NewStripForFormat) {
    struct Case {
        ChannelFormat format;
        std::vector<float> pan;
    };
    const Case cases[] = {
        {K::Mono, {0.0f}},
        {K::Stereo, {-1.0f, 1.0f}},
        {K::Surround51, {}},
        {ChannelFormat::ambisonics(2), {}},
    };
    for (const auto& c : cases) {
        Mixer m = Mixer::create(c.format);
        EXPECT_EQ(m.pan, c.pan) << c.format.display_name();
        EXPECT_EQ(m.inserts.size(), kMixerSlots);
        EXPECT_EQ(m.sends.size(), kMixerSlots);
        for (const auto& slot : m.inserts)
            EXPECT_FALSE(slot.has_value());
        for (const auto& slot : m.sends)
            EXPECT_FALSE(slot.has_value());
        EXPECT_EQ(m.input, Route::none());
        EXPECT_EQ(m.output, Route::main());
        EXPECT_EQ(m.automation_mode, AutomationMode::Read);
        EXPECT_EQ(m.volume_db, 0.0f);
        EXPECT_EQ(m.trim_db, 0.0f);
        EXPECT_FALSE(m.mute || m.solo || m.solo_safe || m.record_arm || m.input_monitor || m.phase_invert);
        EXPECT_FALSE(m.vca || m.surround);
    }
}

// One input goes into every level and pan, so each row shows how the ranges differ. An input of 20
// becomes 12 as volume or send level, stays 20 as trim, whose top is 24, and becomes 1 as pan. NaN
// and both infinities are replaced rather than clamped: volume, trim and pan go to 0, while a send
// level goes to -144, the bottom of its range.
TEST(Mixer, NormalizeClampsLevelsAndRepairsNonFiniteValues) {
    struct Case {
        float in;
        float volume, trim, send_level, pan;
    };
    const Case cases[] = {
        {kNaN, 0.0f, 0.0f, -144.0f, 0.0f},   {20.0f, 12.0f, 20.0f, 12.0f, 1.0f},
        {30.0f, 12.0f, 24.0f, 12.0f, 1.0f},  {-200.0f, -144.0f, -144.0f, -144.0f, -1.0f},
        {kInf, 0.0f, 0.0f, -144.0f, 0.0f},   {-kInf, 0.0f, 0.0f, -144.0f, 0.0f},
        {-0.5f, -0.5f, -0.5f, -0.5f, -0.5f},
    };
    for (const auto& c : cases) {
        Mixer m = Mixer::create(K::Stereo);
        m.volume_db = c.in;
        m.trim_db = c.in;
        // The second value is already in range and has to come back as 0.25, which shows that each
        // pan value is repaired on its own.
        m.pan = {c.in, 0.25f};
        m.sends[3] = send_to(7, c.in, c.in);
        m.normalize();
        EXPECT_EQ(m.volume_db, c.volume) << c.in;
        EXPECT_EQ(m.trim_db, c.trim) << c.in;
        EXPECT_EQ(m.pan, (std::vector<float>{c.pan, 0.25f})) << c.in;
        EXPECT_EQ(m.sends[3]->level_db, c.send_level) << c.in;
        EXPECT_EQ(m.sends[3]->pan, c.pan) << c.in;
        // Repairing the numbers of a send must not change where it goes.
        EXPECT_EQ(m.sends[3]->target, Route::bus(7));
    }
}

// The insert list starts too long and the send list too short. Cutting twelve inserts to ten drops
// the compressor at index 11, and three sends are filled up to ten with empty slots. Position
// matters because the entries at index 2 and index 1 have to stay there instead of closing up.
TEST(Mixer, NormalizeBringsSlotListsToTenKeepingPositions) {
    Mixer m = Mixer::create(K::Mono);
    m.inserts.assign(12, std::nullopt);
    m.inserts[2] = Insert::create("eq_7band");
    m.inserts[11] = Insert::create("compressor");
    m.sends.assign(3, std::nullopt);
    m.sends[1] = send_to(4);
    m.pan.assign(5, 2.0f);
    m.normalize();
    // The sizes are asserted, not merely expected, because the loops below index up to 9.
    ASSERT_EQ(m.inserts.size(), 10u);
    ASSERT_EQ(m.sends.size(), 10u);
    EXPECT_EQ(m.inserts[2]->plugin, "eq_7band");
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_EQ(m.inserts[i].has_value(), i == 2) << i;
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_EQ(m.sends[i].has_value(), i == 1) << i;
    // Pan values are clamped, never added or removed.
    EXPECT_EQ(m.pan, std::vector<float>(5, 1.0f));
}

// Strips share their slots: a copy copies none, and writing one slot of a
// copy copies that slot alone and leaves the original as it was.
TEST(Mixer, CopiesShareSlotsUntilOneIsWritten) {
    Mixer a = Mixer::create(K::Stereo);
    const Mixer fresh = Mixer::create(K::Mono);
    EXPECT_EQ(a.inserts.address(4), fresh.inserts.address(4)) << "new strips share one set of empty slots";
    a.inserts[2] = Insert::create("eq_7band");
    // Reads go through a const reference so that looking at a slot cannot itself count as writing
    // it.
    const Mixer& original = a;

    // The count is a running total, so only the difference from this point means anything.
    const std::uint64_t copies = cow_copy_count();
    Mixer c = a;
    c.volume_db = -3.0f;
    c.mute = true;
    EXPECT_EQ(cow_copy_count(), copies);
    EXPECT_EQ(std::as_const(c).inserts.address(2), original.inserts.address(2));

    c.inserts[2]->bypass = true;
    EXPECT_EQ(cow_copy_count(), copies + 1);
    EXPECT_FALSE(original.inserts[2]->bypass);
    // Slot 2 now has an object of its own in the copy, while slot 3 and the sends still point to
    // the original's.
    EXPECT_NE(std::as_const(c).inserts.address(2), original.inserts.address(2));
    EXPECT_EQ(std::as_const(c).inserts.address(3), original.inserts.address(3));
    EXPECT_EQ(std::as_const(c).sends.address(0), original.sends.address(0));
}

TEST(Mixer, NormalizeClampsSurroundPositions) {
    SurroundPan wild{kNaN, kNaN, kNaN, kNaN, kNaN, kNaN};
    // Each field lies outside its range. The first two are pulled back to -1 and 1, the third is
    // capped at 1, the fourth raised to 0, the fifth capped at 100 and the sixth at 12.
    SurroundPan far{-5.0f, 5.0f, 3.0f, -1.0f, 250.0f, 40.0f};
    Mixer m = Mixer::create(K::Surround51);
    m.surround = wild;
    m.sends[0] = send_to(2);
    m.sends[0]->surround = far;
    m.normalize();
    EXPECT_EQ(*m.surround, SurroundPan{}); // every non-finite field takes its default
    EXPECT_EQ(*m.sends[0]->surround, (SurroundPan{-1.0f, 1.0f, 1.0f, 0.0f, 100.0f, 12.0f}));
    // These two defaults are not zero, so the comparison with SurroundPan{} above is more than a
    // check for cleared fields.
    EXPECT_EQ(m.surround->center, 100.0f);
    EXPECT_EQ(m.surround->y, 1.0f);
}

TEST(Mixer, NewInsertAndItsState) {
    Insert insert = Insert::create("clap:com.example.synth");
    EXPECT_EQ(insert.plugin, "clap:com.example.synth");
    EXPECT_TRUE(insert.params.empty());
    EXPECT_FALSE(insert.bypass);
    EXPECT_TRUE(insert.active);
    EXPECT_EQ(insert.preset, "<factory default>");
    EXPECT_FALSE(insert.state || insert.sample);

    // The state is kept as base64 text. Seven bytes make three groups, the last holding a single
    // byte, hence twelve characters with two of padding.
    insert.set_state(bytes("state!x"));
    EXPECT_EQ(insert.state, "c3RhdGUheA==");
    // Empty data removes the state instead of storing an empty text, and doing it again with no
    // state present changes nothing.
    insert.set_state({});
    EXPECT_FALSE(insert.state.has_value());
    insert.set_state({});
    EXPECT_FALSE(insert.state.has_value());
}

// Beside a state a hosted slot keeps only the values set after it; a
// built-in never takes a state and keeps its values.
TEST(Mixer, AStoredStateHoldsTheValuesAHostedSlotStoredBeforeIt) {
    for (const char* plugin : {"clap:com.example.synth", "vst3:00000000000000000000000000000001",
                               "au:aufx:dely:appl", "eq_7band"}) {
        // Comparing through string_view compares the text; two const char pointers would compare
        // addresses.
        const bool hosted = std::string_view(plugin) != "eq_7band";
        Insert insert = Insert::create(plugin);
        EXPECT_EQ(insert.takes_state(), hosted) << plugin;
        // Two values are stored before the state. A hosted slot drops both when it takes the state
        // and ends with just the later gain, so its count goes 2, 0, 1. The built-in stays at 2
        // throughout, because gain is overwritten in place.
        insert.params = {{"cutoff", 0.5f}, {"gain", 2.0f}};
        insert.set_state(bytes("s"));
        EXPECT_EQ(insert.params.size(), hosted ? 0u : 2u) << plugin;
        insert.params["gain"] = 3.0f; // set after the state
        insert.set_state({});         // clearing a state keeps what was set after it
        EXPECT_FALSE(insert.state.has_value());
        EXPECT_EQ(insert.params.at("gain"), 3.0f) << plugin;
        EXPECT_EQ(insert.params.size(), hosted ? 1u : 2u) << plugin;
    }
}

TEST(Base64, EncodePadsToWholeGroups) {
    // Three bytes make four characters, and a last group of one or two bytes is padded with two or
    // one equals signs. In the last row the 24 bits split into 63, 63, 56 and 0, giving "//4A", so
    // a trailing zero byte survives.
    const std::pair<std::vector<std::uint8_t>, std::string_view> cases[] = {
        {{}, ""},
        {bytes("f"), "Zg=="},
        {bytes("fo"), "Zm8="},
        {bytes("foo"), "Zm9v"},
        {bytes("foob"), "Zm9vYg=="},
        {{0xff, 0xfe, 0x00}, "//4A"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64_encode(plain), encoded);
        EXPECT_EQ(base64_decode(encoded), plain) << encoded;
    }
}

TEST(Base64, DecodeAcceptsAndRefuses) {
    using Bytes = std::vector<std::uint8_t>;
    struct Case {
        std::string_view text;
        std::optional<Bytes> want;
    };
    // A single character left over after whole groups carries six bits, too few for a byte, which
    // is why "Q" and "QUJDR" are refused. Padding may be left out, but if present it must complete
    // the group exactly. The '-' and '_' of the URL alphabet are not accepted.
    const Case cases[] = {
        {"QQ==", Bytes{'A'}},
        {"QQ", Bytes{'A'}},    // padding is optional
        {"QQ=", std::nullopt}, // one of two padding characters
        {"Q", std::nullopt},
        {"QUJD", Bytes{'A', 'B', 'C'}},
        {"QUI", Bytes{'A', 'B'}},
        {"QUJDR", std::nullopt},
        {"QUJD=", std::nullopt},
        {"QQ==QQ==", std::nullopt}, // padding inside the data
        {"QUJD===", std::nullopt},
        {"Q===", std::nullopt},
        {"=", std::nullopt},
        {"Q Q\r\n=\t=\f", Bytes{'A'}},
        {" \n", Bytes{}},
        {"", Bytes{}},
        {"QQ\v==", std::nullopt}, // vertical tab is not white space
        {"QR==", Bytes{'A'}},     // spare bits of the last group are ignored
        {"Q-==", std::nullopt},
        {"Q_==", std::nullopt},
        {"//8=", Bytes{0xff, 0xff}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base64_decode(c.text), c.want) << '"' << c.text << '"';
}

TEST(Base64, RoundTripsEveryByteValue) {
    std::vector<std::uint8_t> all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<std::uint8_t>(i));
    // A step of 37 leaves remainder 1 when divided by 3, so successive lengths go through all
    // three padding cases.
    for (std::size_t n = 0; n <= all.size(); n += 37) {
        std::vector<std::uint8_t> part(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
        std::string text = base64_encode(part);
        // Every started group of three bytes takes four characters: for n = 37 that is 13 groups
        // and 52 characters.
        EXPECT_EQ(text.size(), 4 * ((n + 2) / 3));
        EXPECT_EQ(base64_decode(text), part);
    }
}

TEST(Base64, SizeLimits) {
    // Limits of 8 characters and 5 bytes, with the real ones' shape: the
    // longest text is the padded text of the largest data.
    auto decode = [](std::string_view text) { return detail::base64_decode_limited(text, 8, 5); };
    EXPECT_EQ(decode("QUJDREU="), bytes("ABCDE"));
    // White space does not count towards the limit.
    EXPECT_EQ(decode(" QUJD\nREU=\r\n"), bytes("ABCDE"));
    // Unpadded, the same number of characters would decode to more than the limit.
    EXPECT_EQ(decode("QUJDREUA"), std::nullopt);
    // Seven characters without padding still give five bytes, so leaving out the padding is fine
    // as long as the data fits.
    EXPECT_EQ(decode("QUJDREU"), bytes("ABCDE"));
    EXPECT_EQ(decode("QUJDREU=="), std::nullopt);
    EXPECT_EQ(decode("QUJDREUAA"), std::nullopt);
}

} // namespace
} // namespace velmora::model
