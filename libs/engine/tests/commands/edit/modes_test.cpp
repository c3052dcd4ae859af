// The edit mode and tool, and the Snap to Grid and Shuffle Lock switches,
// through Engine::execute (see edit_cmds_test.h for the table format).

#include "edit_cmds_test.h"

#include <gtest/gtest.h>

namespace velmora::engine::testing {
namespace {

// Switches mode, tool, grid snapping and the Shuffle lock, and reads the result back as one line
// of text. The switches depend on one another, so several rows first set one and then try another:
// the lock blocks entry to Shuffle, being in Shuffle blocks the lock, and both grid modes report
// snapping as off. The session starts in Slip with the Smart tool, with no clips needed, and rows
// that leave the last two columns empty check just the reply.
TEST(EditCommands, ModeToolAndSwitches) {
    // Shared by the rows where the mode is missing or is a number. The text lists five names, but
    // `grid_relative` and `absolute_grid` are accepted as well, and case does not matter.
    const char* mode_error =
        "bad parameters for `edit.mode`: mode must be shuffle|slip|spot|grid|relative_grid";
    // Setting a mode also sets snapping: left out, or given as text such as "yes", it becomes
    // false, so going from a snapping Slip to Spot clears it. Without `value` the switches toggle.
    // In Shuffle, a toggle of the lock would turn it on and is refused, while an explicit false is
    // accepted.
    run_cases({
        {"relative grid in capitals", "", "", R"(edit.mode {"mode":"RELATIVE_GRID"})",
         R"({"mode":"GridRelative","snap_to_grid":false})", "mode", "GridRelative relative Smart"},
        {"grid_relative", "", "", R"(edit.mode {"mode":"grid_relative"})",
         R"({"mode":"GridRelative","snap_to_grid":false})", "", ""},
        {"absolute grid", "", "", R"(edit.mode {"mode":"Absolute_Grid"})",
         R"({"mode":"Grid","snap_to_grid":false})", "mode", "Grid Smart"},
        {"slip with snapping", "", "", R"(edit.mode {"mode":"slip","snap_to_grid":true})",
         R"({"mode":"Slip","snap_to_grid":true})", "mode", "Slip snap Smart"},
        {"spot without snapping clears it", "", R"(edit.mode {"mode":"slip","snap_to_grid":true})",
         R"(edit.mode {"mode":"spot"})", R"({"mode":"Spot","snap_to_grid":false})", "mode", "Spot Smart"},
        {"grid never snaps and forgets relative", "", R"(edit.mode {"mode":"relative_grid"})",
         R"(edit.mode {"mode":"grid","snap_to_grid":true})", R"({"mode":"Grid","snap_to_grid":false})",
         "mode", "Grid Smart"},
        {"a text snap counts as false", "", "", R"(edit.mode {"mode":"shuffle","snap_to_grid":"yes"})",
         R"({"mode":"Shuffle","snap_to_grid":false})", "", ""},
        {"a number is no mode", "", "", R"(edit.mode {"mode":3})", mode_error, "", ""},
        {"no mode", "", "", "edit.mode {}", mode_error, "", ""},
        {"shuffle is locked", "", R"(edit.shuffle_lock {"value":true})", R"(edit.mode {"mode":"SHUFFLE"})",
         "bad parameters for `edit.mode`: Shuffle is locked", "mode", "Slip lock Smart"},
        {"other modes pass the lock", "", R"(edit.shuffle_lock {"value":true})",
         R"(edit.mode {"mode":"spot"})", R"({"mode":"Spot","snap_to_grid":false})", "mode",
         "Spot lock Smart"},
        {"grid mode always snaps", "", R"(edit.mode {"mode":"grid"})", R"(edit.snap_to_grid {"value":false})",
         "bad parameters for `edit.snap_to_grid`: Grid mode always snaps", "", ""},
        {"snap toggles in slip", "", "", "edit.snap_to_grid {}",
         R"({"flag":"edit.snap_to_grid","value":true})", "mode", "Slip snap Smart"},
        {"no locking in shuffle", "", R"(edit.mode {"mode":"shuffle"})", "edit.shuffle_lock {}",
         "bad parameters for `edit.shuffle_lock`: leave Shuffle mode before locking it", "", ""},
        {"unlocking in shuffle", "", R"(edit.mode {"mode":"shuffle"})",
         R"(edit.shuffle_lock {"value":false})", R"({"flag":"edit.shuffle_lock","value":false})", "mode",
         "Shuffle Smart"},
        {"lock toggles in slip", "", "", "edit.shuffle_lock {}",
         R"({"flag":"edit.shuffle_lock","value":true})", "", ""},
        {"tool in capitals", "", "", R"(edit.tool {"tool":"GRABBER"})", R"({"tool":"Grabber"})", "mode",
         "Slip Grabber"},
        {"unknown tool", "", "", R"(edit.tool {"tool":"hand"})",
         "bad parameters for `edit.tool`: unknown tool", "", ""},
    });
}

} // namespace
} // namespace velmora::engine::testing
