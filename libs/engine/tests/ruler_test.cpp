#include <velmora/engine/log.h>
#include <velmora/engine/ruler.h>

#include <limits>

#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

using Rulers = std::vector<std::string>;

TEST(Rulers, TheTwoOrdersDiffer) {
    EXPECT_EQ(ruler_order_main("markers"), 7u);
    EXPECT_EQ(ruler_order_main("key"), 8u);
    EXPECT_FALSE(ruler_order_main("timecode2"));
    EXPECT_FALSE(ruler_order_main("Markers")); // case matters
    EXPECT_EQ(ruler_order_all("markers"), 10u);
    EXPECT_EQ(ruler_order_all("chords"), 9u);
    EXPECT_EQ(ruler_order_all("video"), std::numeric_limits<std::uint64_t>::max());
}

TEST(Rulers, ShowingSortsAndHidingKeepsOrder) {
    Rulers r = {"bars_beats", "min_secs", "tempo", "meter", "markers"};
    set_ruler_all(r, "timecode2", true);
    EXPECT_EQ(r, (Rulers{"bars_beats", "min_secs", "timecode2", "tempo", "meter", "markers"}));
    set_ruler_main(r, "samples", true);
    EXPECT_EQ(r, (Rulers{"timecode2", "bars_beats", "min_secs", "samples", "tempo", "meter", "markers"}));
    set_ruler_main(r, "min_secs", false);
    EXPECT_EQ(r, (Rulers{"timecode2", "bars_beats", "samples", "tempo", "meter", "markers"}));

    Rulers all = {"zeta", "markers", "key", "alpha", "key"};
    set_ruler_all(all, "chords", true);
    // Unknown names go last in their order; the repeated "key" collapses.
    EXPECT_EQ(all, (Rulers{"key", "chords", "markers", "zeta", "alpha"}));
}

TEST(ConsoleLogger, ShowsErrorsAndWarningsAsOneLine) {
    using log::ConsoleLogger;
    using log::Level;
    EXPECT_EQ(ConsoleLogger::line(Level::Warn, "backup failed\n"), "warning: backup failed\n");
    EXPECT_EQ(ConsoleLogger::line(Level::Error, "panic: x\n\n"), "error: panic: x\n\n");
    EXPECT_EQ(ConsoleLogger::line(Level::Info, "notice"), "");
    ConsoleLogger logger;
    EXPECT_TRUE(logger.enabled(Level::Warn, "velmora_engine"));
    EXPECT_FALSE(logger.enabled(Level::Debug, "velmora_engine"));
}

} // namespace
} // namespace velmora::engine
