// The options kept in fields of their own in the edit state: the on/off
// switches, the record modes, scrolling, solo mode, keyboard focus and the
// pre- and post-roll amounts.

#include "commands/modules.h"
#include "commands/rows.h"

#include <velmora/engine/resolve.h>
#include <velmora/engine/track_ops.h>
#include <velmora/engine/values.h>
#include <velmora/model/input_file.h>
#include <velmora/model/text.h>

#include <algorithm>
#include <array>
#include <string>

namespace velmora::engine::cmd::options::edit_options {
namespace {

using model::EditState;

// The on/off options with a field of their own: a boolean `value` sets the
// field, anything else flips it.
template <bool EditState::*Field> CommandResult toggle_option(Engine& engine, const json::Value& params) {
    EditState& edit = engine.begin_change().edit;
    edit.*Field = args::flag(params, "value").value_or(!(edit.*Field));
    return json::Value{{"value", edit.*Field}};
}

json::Value set_record_mode(Engine& engine, const json::Value& params, std::string_view mode) {
    EditState& edit = engine.begin_change().edit;
    if (auto on = args::flag(params, "value"))
        edit.record_mode = *on ? std::string(mode) : "normal";
    else
        edit.record_mode = edit.record_mode == mode ? "normal" : std::string(mode);
    return json::Value{{"record_mode", edit.record_mode}};
}

CommandResult destructive_record(Engine& engine, const json::Value& params) {
    return set_record_mode(engine, params, "destructive");
}

CommandResult selective_punch(Engine& engine, const json::Value& params) {
    return set_record_mode(engine, params, "selective_punch");
}

CommandResult scrolling(Engine& engine, const json::Value& params) {
    static constexpr std::array<std::string_view, 5> kModes = {"none", "page", "center", "continuous",
                                                               "after_playback"};
    auto mode = args::str(params, "mode");
    if (!mode || std::find(kModes.begin(), kModes.end(), *mode) == kModes.end())
        return err(EngineError::bad_params("options.scrolling", "unknown mode"));
    EditState& edit = engine.begin_change().edit;
    edit.scrolling = std::string(*mode);
    return json::Value{{"mode", edit.scrolling}};
}

// The mode is stored as given (no longer than a name); "sip", "afl" and "pfl"
// are the ones offered.
CommandResult solo_mode(Engine& engine, const json::Value& params) {
    std::string mode(args::str(params, "mode").value_or("sip"));
    model::text::truncate_chars(mode, track_ops::kNameChars);
    if (args::is_true(params, "xor"))
        mode += "+xor";
    EditState& edit = engine.begin_change().edit;
    edit.solo_mode = mode;
    return json::Value{{"mode", mode}};
}

CommandResult keyboard_focus(Engine& engine, const json::Value& params) {
    static constexpr std::array<std::string_view, 4> kFocus = {"none", "clips", "groups", "commands"};
    EditState& edit = engine.begin_change().edit;
    if (auto focus = args::str(params, "focus")) {
        if (std::find(kFocus.begin(), kFocus.end(), *focus) == kFocus.end())
            return err(EngineError::bad_params_msg(
                "options.keyboard_focus", fmt::format("unknown focus `{}`", model::shown_name(*focus))));
        edit.keyboard_focus = std::string(*focus);
    } else {
        edit.keyboard_focus = edit.keyboard_focus == "commands" ? "none" : "commands";
    }
    return json::Value{{"focus", edit.keyboard_focus}};
}

// A missing or negative length stores no roll at all.
template <Samples EditState::*Field>
CommandResult roll_amount(Engine& engine, const json::Value& params, std::string_view id,
                          std::string_view key) {
    VELMORA_TRY(auto length, args::position(engine, id, params, "length"));
    const Samples amount = length && *length > 0 ? *length : 0;
    engine.begin_change().edit.*Field = amount;
    return json::Value{{std::string(key), amount}};
}

CommandResult pre_roll(Engine& engine, const json::Value& params) {
    return roll_amount<&EditState::pre_roll>(engine, params, "options.pre_roll", "pre_roll");
}

CommandResult post_roll(Engine& engine, const json::Value& params) {
    return roll_amount<&EditState::post_roll>(engine, params, "options.post_roll", "post_roll");
}

constexpr std::string_view kValue = "{value?: bool}";

} // namespace

std::vector<CommandSpec> commands() {
    const std::vector<std::string_view> opts = {"Options"};
    const auto none = std::nullopt;
    std::vector<CommandSpec> rows = {
        row("Alt+L", "options.loop_record", "Loop Record", opts, kValue,
            toggle_option<&EditState::loop_record>),
        row("Cmd+Shift+P", "options.instant_punch", "Instant Punch", opts, kValue,
            toggle_option<&EditState::instant_punch>),
        row("Cmd+K", "options.pre_post_roll", "Pre/Post-Roll", opts, kValue,
            toggle_option<&EditState::pre_post_roll>),
        row("Cmd+Shift+L", "options.loop_playback", "Loop Playback", opts, kValue,
            toggle_option<&EditState::loop_playback>),
        row("Shift+/", "options.link_timeline_edit", "Link Timeline and Edit Selection", opts, kValue,
            toggle_option<&EditState::link_timeline_edit>),
        row(none, "options.link_track_edit", "Link Track and Edit Selection", opts, kValue,
            toggle_option<&EditState::link_track_edit>),
        row(none, "options.insertion_follows_playback", "Insertion Follows Playback", opts, kValue,
            toggle_option<&EditState::insertion_follows_playback>),
        row("Cmd+Alt+Tab", "options.tab_to_transient", "Tab to Transient", opts, kValue,
            toggle_option<&EditState::tab_to_transient>),
        row(none, "options.mirrored_midi", "Mirrored MIDI Editing", opts, kValue,
            toggle_option<&EditState::mirrored_midi>),
        row(none, "options.automation_follows_edit", "Automation Follows Edit", opts, kValue,
            toggle_option<&EditState::automation_follows_edit>),
        row(none, "options.markers_follow_edit", "Markers Follow Edit", opts, kValue,
            toggle_option<&EditState::markers_follow_edit>),
        row(none, "options.layered_editing", "Layered Editing", opts, kValue,
            toggle_option<&EditState::layered_editing>),
        row(none, "options.click", "Click", opts, kValue, toggle_option<&EditState::click>),
        row(none, "options.countoff", "Count Off", {}, kValue, toggle_option<&EditState::countoff>),
        row(none, "options.midi_merge", "MIDI Merge", {}, kValue, toggle_option<&EditState::midi_merge>),
        row(none, "options.pre_fader_metering", "Pre-Fader Metering", opts, kValue,
            toggle_option<&EditState::pre_fader_metering>),
        row(none, "options.delay_compensation", "Delay Compensation", opts, kValue,
            toggle_option<&EditState::delay_compensation>),
        row(none, "options.destructive_record", "Destructive Record", opts, kValue, destructive_record),
        row("Cmd+Shift+T", "options.selective_punch", "Selective Punch", opts, kValue, selective_punch),
        row(none, "options.scrolling", "Edit Window Scrolling", {"Options", "Edit Window Scrolling"},
            "{mode: none|after_playback|page|continuous|center}", scrolling),
        row(none, "options.solo_mode", "Solo Mode", {"Options", "Solo Mode"},
            "{mode: sip|afl|pfl, latch?: bool, xor?: bool}", solo_mode),
        row(none, "options.keyboard_focus", "Keyboard Focus", {},
            "{focus?: commands|clips|groups|none} — toggles Commands Keyboard Focus when omitted",
            keyboard_focus),
        row(none, "options.pre_roll", "Pre-Roll Amount", {}, "{length: samples|{seconds}}", pre_roll),
        row(none, "options.post_roll", "Post-Roll Amount", {}, "{length}", post_roll),
    };
    return rows;
}

} // namespace velmora::engine::cmd::options::edit_options
