// The options kept as named flags of the edit state, driven through
// Engine::execute.

#include "command_cases.h"

#include <string>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

using testing::J;

TEST(FlagOptions, EachRowSetsOrClearsItsFlag) {
    Engine e{Session{}};
    const std::pair<const char*, const char*> options[] = {
        {"options.destructive_punch", "options.destructive_punch"},
        {"options.transport_online", "options.transport_online"},
        {"options.dynamic_transport", "options.dynamic_transport"},
        {"options.marker_target_follows_selection", "options.marker_target_follows_first_selected_track"},
        {"options.midi_thru", "options.midi_thru"},
        {"options.auto_spot_clips", "options.auto_spot_clips"},
        {"options.keyboard_lock", "options.edit_tool_mode_keyboard_lock"},
        {"options.calibration_mode", "options.calibration_mode"},
        {"options.midi_live_mode", "options.midi_live_mode"},
        {"options.low_latency_monitoring", "options.low_latency_monitoring"},
    };
    for (auto [id, flag] : options) {
        EXPECT_EQ(json::dump_compact(*e.execute(id, J("{}"))),
                  fmt::format(R"({{"flag":"{}","value":true}})", flag));
        EXPECT_EQ(json::dump_compact(*e.execute(id, J(R"({"value":"no"})"))),
                  fmt::format(R"({{"flag":"{}","value":false}})", flag));
    }
    EXPECT_TRUE(e.undo_stack.empty());
}

} // namespace
} // namespace velmora::engine
