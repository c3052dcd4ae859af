#include "velmora/hosts/audio_unit.h"

#include <gtest/gtest.h>

#include "clap_fixture.h"

namespace {

using namespace velmora::hosts;

class AudioUnit : public clap_test::ClapTest {};

TEST_F(AudioUnit, WellFormedIdsWarnOnceAndNeverOpen) {
    struct Case {
        const char* id;
        bool well_formed;
    };
    const Case cases[] = {
        {"au:aufx:dely:appl", true},
        {"au:#61756D75:samp:acme", true}, // the music-device type written in hex
        {"au:#61756d66:a:bc:d:ef", true}, // lower-case hex; codes may hold colons
        {"au:aumu:s ub:m fr", true},      // spaces are printable
        {"au:auxx:dely:appl", false},     // not an effect, music effect or device
        {"au:aufx:dely", false},          // two codes only
        {"au:aufx:dely:appl:", false},    // something after the manufacturer
        {"au:#6175667:dely:appl", false}, // seven digits: read as "#617" then junk
        {"AU:aufx:dely:appl", false},
        {"au:", false},
        {"", false},
    };
    for (const Case& c : cases) {
        clap_test::log().clear();
        EXPECT_EQ(au::parse_id(c.id).has_value(), c.well_formed) << c.id;
        EXPECT_EQ(au::open_plugin(c.id), nullptr) << c.id;
        const auto warnings = records_of(au::kTarget);
        ASSERT_EQ(warnings.size(), c.well_formed ? 1u : 0u) << c.id;
        if (c.well_formed) {
            EXPECT_EQ(warnings[0].level, clap_test::LogLevel::Warn);
            EXPECT_EQ(warnings[0].message, "Audio Units are not supported on this platform");
        }
    }
    const auto id = au::parse_id("au:aufx:dely:#00000001");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->type, 0x61756678u);
    EXPECT_EQ(id->subtype, 0x64656C79u);
    EXPECT_EQ(id->manufacturer, 1u);
}

} // namespace
