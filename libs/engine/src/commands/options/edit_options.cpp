// The options kept in fields of their own in the edit state: the on/off
// switches, the record modes, scrolling, solo mode, keyboard focus and the
// pre- and post-roll amounts.

#include "commands/modules.h"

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
    // begin_change comes first because the edit state is written through the reference it yields.
    // It is called even when the new value turns out equal to the old one.
    EditState& edit = engine.begin_change().edit;
    // The fallback is worked out from the current field before the assignment. With the field at
    // true, a call without `value` stores false, while a call with `value: true` leaves it true
    // however often it is repeated.
    edit.*Field = args::flag(params, "value").value_or(!(edit.*Field));
    // The reply reads the field back, so a caller that only asked for a flip learns which state it
    // ended in.
    return json::Value{{"value", edit.*Field}};
}

// Shared body of the two record mode commands. Both modes live in one string field, so switching
// one on replaces the other, and "normal" stands for neither. The caller passes the mode name
// exactly as it is to be stored, since the flip below compares against that same text.
json::Value set_record_mode(Engine& engine, const json::Value& params, std::string_view mode) {
    EditState& edit = engine.begin_change().edit;
    // This tests whether `value` was given, not whether it is true; the inner choice looks at the
    // value itself. An explicit false stores "normal" whichever mode was set. Without `value`, the
    // command flips its own mode: from "destructive", selective punch moves to "selective_punch",
    // and a second call goes back to "normal".
    if (auto on = args::flag(params, "value"))
        edit.record_mode = *on ? std::string(mode) : "normal";
    else
        edit.record_mode = edit.record_mode == mode ? "normal" : std::string(mode);
    // Reports the resulting mode name rather than a boolean, because after the call the field may
    // hold either mode or "normal".
    return json::Value{{"record_mode", edit.record_mode}};
}

// Binds the mode name so that the function has the two-argument form a command row takes as its
// handler.
CommandResult destructive_record(Engine& engine, const json::Value& params) {
    return set_record_mode(engine, params, "destructive");
}

// Same binding as destructive_record; turning this on ends destructive mode, as both write the
// same field.
CommandResult selective_punch(Engine& engine, const json::Value& params) {
    return set_record_mode(engine, params, "selective_punch");
}

// Unlike the switches, this has no toggle form: `mode` is required and must match one of the
// listed names exactly.
CommandResult scrolling(Engine& engine, const json::Value& params) {
    // The accepted names are repeated by hand in the params text of the "options.scrolling" row,
    // so a new mode has to be added in both places.
    static constexpr std::array<std::string_view, 5> kModes = {"none", "page", "center", "continuous",
                                                               "after_playback"};
    // The result is optional, so a missing mode is told apart from a given one; the test below
    // checks for presence before it dereferences.
    auto mode = args::str(params, "mode");
    if (!mode || std::find(kModes.begin(), kModes.end(), *mode) == kModes.end())
        return err(EngineError::bad_params("options.scrolling", "unknown mode"));
    // The change is begun only after the mode has passed the check, so a refused request returns
    // without touching the edit state.
    EditState& edit = engine.begin_change().edit;
    // Makes a string of its own for the field, so the stored mode doesn't depend on the lifetime
    // of `params`.
    edit.scrolling = std::string(*mode);
    return json::Value{{"mode", edit.scrolling}};
}

// The mode is stored as given (no longer than a name); "sip", "afl" and "pfl"
// are the ones offered.
CommandResult solo_mode(Engine& engine, const json::Value& params) {
    // A missing mode means "sip", and any other text is accepted without a check against a list. A
    // local copy is taken because the next steps shorten and extend it.
    std::string mode(args::str(params, "mode").value_or("sip"));
    // The limit is applied before the suffix is added, so a long mode can't push part of "+xor"
    // off the end. The stored text can therefore be longer than kNameChars by the four characters
    // of the suffix.
    model::text::truncate_chars(mode, track_ops::kNameChars);
    // The xor choice has no field of its own but travels inside the mode string: "afl" with `xor:
    // true` is stored as "afl+xor", and `xor: true` alone gives "sip+xor". Code that compares the
    // stored mode has to allow for the suffix.
    if (args::is_true(params, "xor"))
        mode += "+xor";
    EditState& edit = engine.begin_change().edit;
    // The whole string is replaced on each call, so a later call without `xor` also drops an
    // earlier "+xor".
    edit.solo_mode = mode;
    return json::Value{{"mode", mode}};
}

// With `focus` given, the named focus is stored; without it, the command works as an on/off switch
// for the "commands" focus.
CommandResult keyboard_focus(Engine& engine, const json::Value& params) {
    // The same four names appear in the params text of the "options.keyboard_focus" row and need
    // to stay in step with it.
    static constexpr std::array<std::string_view, 4> kFocus = {"none", "clips", "groups", "commands"};
    EditState& edit = engine.begin_change().edit;
    if (auto focus = args::str(params, "focus")) {
        // An unknown name is answered with an error that quotes it, passed through shown_name
        // first, and the stored focus keeps its value.
        if (std::find(kFocus.begin(), kFocus.end(), *focus) == kFocus.end())
            return err(EngineError::bad_params_msg(
                "options.keyboard_focus", fmt::format("unknown focus `{}`", model::shown_name(*focus))));
        edit.keyboard_focus = std::string(*focus);
    } else {
        // Only "commands" turns to "none"; every other focus turns to "commands". Starting from
        // "clips", repeated calls give "commands", "none", "commands", so the earlier "clips" is
        // not restored.
        edit.keyboard_focus = edit.keyboard_focus == "commands" ? "none" : "commands";
    }
    return json::Value{{"focus", edit.keyboard_focus}};
}

// A missing or negative length stores no roll at all.
template <Samples EditState::*Field>
CommandResult roll_amount(Engine& engine, const json::Value& params, std::string_view id,
                          std::string_view key) {
    // A length that can't be read ends the command here, before a change is begun. `id` goes along
    // so that the conversion knows which command it is working for.
    VELMORA_TRY(auto length, args::position(engine, id, params, "length"));
    // What comes back may still be empty when no length was given, so presence is tested before
    // the value is read. A missing length or -4800 gives 0, while 4800 stays 4800.
    const Samples amount = length && *length > 0 ? *length : 0;
    // The field is chosen at compile time by the template argument, which lets pre-roll and
    // post-roll share the same clamping.
    engine.begin_change().edit.*Field = amount;
    // Returns the clamped amount, so a caller who sent a negative length sees the 0 that was
    // stored.
    return json::Value{{std::string(key), amount}};
}

// Field, id and reply key are passed together and must name the same roll. Only the amount is set
// here; the on/off switch is the separate pre_post_roll field.
CommandResult pre_roll(Engine& engine, const json::Value& params) {
    return roll_amount<&EditState::pre_roll>(engine, params, "options.pre_roll", "pre_roll");
}

// The counterpart for the other end, with the same clamping and its own field, so the two amounts
// can differ.
CommandResult post_roll(Engine& engine, const json::Value& params) {
    return roll_amount<&EditState::post_roll>(engine, params, "options.post_roll", "post_roll");
}

// Shared params text for the rows whose handler takes an optional boolean, both the plain switches
// and the two record modes.
constexpr std::string_view kValue = "{value?: bool}";

} // namespace

// Builds the table that ties each command id to its handler. A new switch needs a bool field in
// EditState and a row using toggle_option with that field; no handler has to be written. The ids
// of the scrolling, focus and roll rows are repeated as literals in their handlers for error
// reporting, so renaming one means changing both.
std::vector<CommandSpec> commands() {
    const std::vector<std::string_view> opts = {"Options"};
    // Designated initializers must follow the order in which CommandSpec declares its members, so
    // `shortcut` comes before `id` where it is present. Rows without a shortcut or a menu leave
    // those members at their defaults.
    std::vector<CommandSpec> rows = {
        CommandSpec{.shortcut = "Alt+L",
                    .id = "options.loop_record",
                    .label = "Loop Record",
                    .menu = opts,
                    .params = kValue,
                    .enabled = enabled::always,
                    .handler = toggle_option<&EditState::loop_record>,
                    .keeps = Keeps::journal},
        CommandSpec{.shortcut = "Cmd+Shift+P",
                    .id = "options.instant_punch",
                    .label = "Instant Punch",
                    .menu = opts,
                    .params = kValue,
                    .enabled = enabled::always,
                    .handler = toggle_option<&EditState::instant_punch>,
                    .keeps = Keeps::journal},
        CommandSpec{.shortcut = "Cmd+K",
                    .id = "options.pre_post_roll",
                    .label = "Pre/Post-Roll",
                    .menu = opts,
                    .params = kValue,
                    .enabled = enabled::always,
                    .handler = toggle_option<&EditState::pre_post_roll>,
                    .keeps = Keeps::journal},
        CommandSpec{.shortcut = "Cmd+Shift+L",
                    .id = "options.loop_playback",
                    .label = "Loop Playback",
                    .menu = opts,
                    .params = kValue,
                    .enabled = enabled::always,
                    .handler = toggle_option<&EditState::loop_playback>,
                    .keeps = Keeps::journal},
        CommandSpec{.shortcut = "Shift+/",
                    .id = "options.link_timeline_edit",
                    .label = "Link Timeline and Edit Selection",
                    .menu = opts,
                    .params = kValue,
                    .enabled = enabled::always,
                    .handler = toggle_option<&EditState::link_timeline_edit>,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "options.link_track_edit",
                    .label = "Link Track and Edit Selection",
                    .menu = opts,
                    .params = kValue,
                    .enabled = enabled::always,
                    .handler = toggle_option<&EditState::link_track_edit>,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "options.insertion_follows_playback",
                    .label = "Insertion Follows Playback",
                    .menu = opts,
                    .params = kValue,
                    .enabled = enabled::always,
                    .handler = toggle_option<&EditState::insertion_follows_playback>,
                    .keeps = Keeps::journal},
        CommandSpec{.shortcut = "Cmd+Alt+Tab",
                    .id = "options.tab_to_transient",
                    .label = "Tab to Transient",
                    .menu = opts,
                    .params = kValue,
                    .enabled = enabled::always,
                    .handler = toggle_option<&EditState::tab_to_transient>,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "options.mirrored_midi",
                    .label = "Mirrored MIDI Editing",
                    .menu = opts,
                    .params = kValue,
                    .enabled = enabled::always,
                    .handler = toggle_option<&EditState::mirrored_midi>,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "options.automation_follows_edit",
                    .label = "Automation Follows Edit",
                    .menu = opts,
                    .params = kValue,
                    .enabled = enabled::always,
                    .handler = toggle_option<&EditState::automation_follows_edit>,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "options.markers_follow_edit",
                    .label = "Markers Follow Edit",
                    .menu = opts,
                    .params = kValue,
                    .enabled = enabled::always,
                    .handler = toggle_option<&EditState::markers_follow_edit>,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "options.layered_editing",
                    .label = "Layered Editing",
                    .menu = opts,
                    .params = kValue,
                    .enabled = enabled::always,
                    .handler = toggle_option<&EditState::layered_editing>,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "options.click",
                    .label = "Click",
                    .menu = opts,
                    .params = kValue,
                    .enabled = enabled::always,
                    .handler = toggle_option<&EditState::click>,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "options.countoff",
                    .label = "Count Off",
                    .params = kValue,
                    .enabled = enabled::always,
                    .handler = toggle_option<&EditState::countoff>,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "options.midi_merge",
                    .label = "MIDI Merge",
                    .params = kValue,
                    .enabled = enabled::always,
                    .handler = toggle_option<&EditState::midi_merge>,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "options.pre_fader_metering",
                    .label = "Pre-Fader Metering",
                    .menu = opts,
                    .params = kValue,
                    .enabled = enabled::always,
                    .handler = toggle_option<&EditState::pre_fader_metering>,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "options.delay_compensation",
                    .label = "Delay Compensation",
                    .menu = opts,
                    .params = kValue,
                    .enabled = enabled::always,
                    .handler = toggle_option<&EditState::delay_compensation>,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "options.destructive_record",
                    .label = "Destructive Record",
                    .menu = opts,
                    .params = kValue,
                    .enabled = enabled::always,
                    .handler = destructive_record,
                    .keeps = Keeps::journal},
        CommandSpec{.shortcut = "Cmd+Shift+T",
                    .id = "options.selective_punch",
                    .label = "Selective Punch",
                    .menu = opts,
                    .params = kValue,
                    .enabled = enabled::always,
                    .handler = selective_punch,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "options.scrolling",
                    .label = "Edit Window Scrolling",
                    .menu = {"Options", "Edit Window Scrolling"},
                    .params = "{mode: none|after_playback|page|continuous|center}",
                    .enabled = enabled::always,
                    .handler = scrolling,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "options.solo_mode",
                    .label = "Solo Mode",
                    .menu = {"Options", "Solo Mode"},
                    .params = "{mode: sip|afl|pfl, latch?: bool, xor?: bool}",
                    .enabled = enabled::always,
                    .handler = solo_mode,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "options.keyboard_focus",
                    .label = "Keyboard Focus",
                    .params =
                        "{focus?: commands|clips|groups|none} — toggles Commands Keyboard Focus when omitted",
                    .enabled = enabled::always,
                    .handler = keyboard_focus,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "options.pre_roll",
                    .label = "Pre-Roll Amount",
                    .params = "{length: samples|{seconds}}",
                    .enabled = enabled::always,
                    .handler = pre_roll,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "options.post_roll",
                    .label = "Post-Roll Amount",
                    .params = "{length}",
                    .enabled = enabled::always,
                    .handler = post_roll,
                    .keeps = Keeps::journal},
    };
    // Returned by name, so the local table is moved or built in place rather than copied.
    return rows;
}

} // namespace velmora::engine::cmd::options::edit_options
