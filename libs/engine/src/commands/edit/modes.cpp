// The edit mode and tool, and the Snap to Grid and Shuffle Lock switches.

#include "commands/edit/edit_state.h"

#include <velmora/engine/resolve.h>

#include <optional>
#include <string>

namespace velmora::engine::cmd::edit::modes {
namespace {

// Keys into the string set edit.flags. mode() and the switch handlers must use the same spelling,
// since mode() writes the snap key that snap_to_grid toggles and reads the lock key that
// shuffle_lock sets.
constexpr std::string_view kSnapFlag = "edit.snap_to_grid";
constexpr std::string_view kShuffleLockFlag = "edit.shuffle_lock";
constexpr std::string_view kRelativeGridFlag = "edit.relative_grid";

// Checks the request fully, then sets the mode and brings the snap and relative grid flags in line
// with it.
CommandResult mode(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.mode";
    const auto text = args::str(params, "mode");
    // A missing mode and an unknown one both end as nullopt and get the same refusal.
    const auto mode = text ? model::parse_edit_mode(*text) : std::nullopt;
    if (!mode)
        return err(EngineError::bad_params(id, "mode must be shuffle|slip|spot|grid|relative_grid"));
    // The lock only stops Shuffle from being chosen; the other modes pass whether it is set or
    // not.
    if (*mode == EditMode::Shuffle && engine.session->edit.has_flag(kShuffleLockFlag))
        return err(EngineError::bad_params(id, "Shuffle is locked"));
    // Snapping as a switch exists only outside the two grid modes, so snap_to_grid: true sent with
    // grid counts as false. Left out, it is also false, so a plain change to slip turns snapping
    // off.
    const bool grid = *mode == EditMode::Grid || *mode == EditMode::GridRelative;
    const bool snap = !grid && args::flag(params, "snap_to_grid").value_or(false);

    auto& edit = engine.begin_change().edit;
    edit.edit_mode = *mode;
    // When snap is true the mode is not a grid mode, so the relative grid flag needs no update
    // here.
    if (snap) {
        edit.flags.insert(std::string(kSnapFlag));
    } else {
        // Leaving the grid modes keeps the relative grid flag: relative_grid followed by slip
        // leaves it set, and only choosing grid erases it. Erasing a flag that is not in the set
        // does nothing.
        edit.flags.erase(std::string(kSnapFlag));
        if (*mode == EditMode::Grid)
            edit.flags.erase(std::string(kRelativeGridFlag));
        else if (*mode == EditMode::GridRelative)
            edit.flags.insert(std::string(kRelativeGridFlag));
    }
    return json::Value{{"mode", model::edit_mode_name(*mode)}, {"snap_to_grid", snap}};
}

// The name is parsed before begin_change, so an unknown tool leaves the session untouched.
CommandResult tool(Engine& engine, const json::Value& params) {
    const auto text = args::str(params, "tool");
    const auto tool = text ? model::parse_tool(*text) : std::nullopt;
    if (!tool)
        return err(EngineError::bad_params("edit.tool", "unknown tool"));
    engine.begin_change().edit.tool = *tool;
    return json::Value{{"tool", model::tool_name(*tool)}};
}

// Refused in both grid modes, where mode() has already erased the flag. Elsewhere set_option_flag
// applies the value given or toggles.
CommandResult snap_to_grid(Engine& engine, const json::Value& params) {
    if (in_grid_mode(engine))
        return err(EngineError::bad_params("edit.snap_to_grid", "Grid mode always snaps"));
    return cmd_util::set_option_flag(engine, params, kSnapFlag);
}

CommandResult shuffle_lock(Engine& engine, const json::Value& params) {
    // args::flag gives an optional, and an empty optional differs from false. In Shuffle,
    // therefore, both value: true and a toggle with no value are refused, while an explicit value:
    // false goes through.
    if (in_shuffle(engine) && args::flag(params, "value") != false)
        return err(EngineError::bad_params("edit.shuffle_lock", "leave Shuffle mode before locking it"));
    return cmd_util::set_option_flag(engine, params, kShuffleLockFlag);
}

} // namespace

// All four commands are enabled at all times, so refusals that depend on the current mode or the
// lock have to come from the handlers.
std::vector<CommandSpec> commands() {
    return {
        CommandSpec{.shortcut = "F1-F4, Alt+1-4, `",
                    .id = "edit.mode",
                    .label = "Edit Mode",
                    .params =
                        "{mode: shuffle|slip|spot|grid|relative_grid, snap_to_grid?: bool (Shuffle, Slip "
                        "and Spot)}",
                    .enabled = enabled::always,
                    .handler = mode,
                    .keeps = Keeps::journal},
        CommandSpec{.shortcut = "Shift+F4",
                    .id = "edit.snap_to_grid",
                    .label = "Snap to Grid",
                    .params =
                        "{value?: bool} (toggles when omitted) — in Shuffle, Slip and Spot the Edit cursor "
                        "and selections snap to the grid",
                    .enabled = enabled::always,
                    .handler = snap_to_grid,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "edit.shuffle_lock",
                    .label = "Shuffle Lock",
                    .params = "{value?: bool} (toggles when omitted) — keeps Shuffle mode from being chosen",
                    .enabled = enabled::always,
                    .handler = shuffle_lock,
                    .keeps = Keeps::journal},
        CommandSpec{.shortcut = "F5-F10",
                    .id = "edit.tool",
                    .label = "Edit Tool",
                    .params = "{tool: zoom|trim|selector|grabber|scrubber|pencil|smart}",
                    .enabled = enabled::always,
                    .handler = tool,
                    .keeps = Keeps::journal},
    };
}

} // namespace velmora::engine::cmd::edit::modes
