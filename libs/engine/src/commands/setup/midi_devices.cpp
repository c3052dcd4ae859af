// The MIDI setup: the studio's devices, the beat clock, the input filter and
// the enabled input devices.

#include "commands/modules.h"
#include "commands/setup/stored_settings.h"

#include <velmora/engine/analysis_edits.h>
#include <velmora/engine/catalog.h>
#include <velmora/engine/file_access.h>
#include <velmora/engine/resolve.h>
#include <velmora/engine/values.h>
#include <velmora/engine/view_state.h>
#include <velmora/model/arith.h>
#include <velmora/model/input_file.h>
#include <velmora/model/text.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace velmora::engine::cmd::setup::midi_devices {
namespace {

using model::EditState;

// The first `limit` string elements of the array at `key`; other elements are skipped.
std::vector<std::string> strings_at(const json::Value& params, std::string_view key, std::size_t limit) {
    // A missing key and a value that is not an array both give an empty list, which callers treat
    // as nothing to do.
    std::vector<std::string> out;
    const json::Value* v = args::get(params, key);
    if (v == nullptr || !v->is_array())
        return out;
    for (const auto& item : *v) {
        // The limit counts the strings kept, not the elements seen: [1, "a", "b"] with a limit of
        // 1 gives "a".
        if (out.size() == limit)
            break;
        if (item.is_string())
            out.push_back(item.get<std::string>());
    }
    return out;
}

// The kinds that may become "midi.filter." flags. Their order here is also the order of the reply.
constexpr std::array<std::string_view, 8> kFilterKinds = {
    "notes", "pitch_bend", "mono_aftertouch", "poly_aftertouch", "program", "cc", "sysex", "realtime",
};

// Keeps unknown names from being stored as flags; the caller passes over them without an error.
bool is_filter_kind(std::string_view name) {
    return std::find(kFilterKinds.begin(), kFilterKinds.end(), name) != kFilterKinds.end();
}

// `filter` is applied before `allow`, so a kind named in both ends up allowed. Kinds named in
// neither keep their state.
CommandResult midi_input_filter(Engine& engine, const json::Value& params) {
    EditState& edit = engine.begin_change().edit;
    for (const auto& kind : strings_at(params, "filter", std::numeric_limits<std::size_t>::max()))
        if (is_filter_kind(kind))
            edit.flags.insert("midi.filter." + kind);
    for (const auto& kind : strings_at(params, "allow", std::numeric_limits<std::size_t>::max()))
        if (is_filter_kind(kind))
            edit.flags.erase("midi.filter." + kind);
    // Lists all kinds filtered after the change, not just those named in this call.
    json::Value filtered = json::Value::array();
    for (auto kind : kFilterKinds)
        if (edit.has_flag(fmt::format("midi.filter.{}", kind)))
            filtered.push_back(std::string(kind));
    return json::Value{{"filtered", std::move(filtered)}};
}

// Drops "=" and control characters, keeps the first 64 characters left, trims.
std::string device_name(std::string_view raw) {
    std::string out;
    std::size_t kept = 0;
    // next_char moves `i` on, and `kept` grows only for what is copied, so dropped characters do
    // not use up the 64: "A=B" gives "AB" with a count of 2.
    for (std::size_t i = 0; i < raw.size() && kept < 64;) {
        const std::size_t from = i;
        auto c = model::text::next_char(raw, i);
        // The two ranges are the control characters below the space, and DEL with the controls
        // after it. Where next_char yields no character the bytes are copied as they are and count
        // as one.
        if (c && (*c == U'=' || *c <= 31 || (*c >= 127 && *c <= 159)))
            continue;
        out.append(raw.substr(from, i - from));
        ++kept;
    }
    // Trimmed last, so that spaces laid bare by dropped characters go too; the result may then be
    // shorter than 64.
    return std::string(model::text::trim_unicode_space(out));
}

// An enabled device is a flag made of this prefix and its name; the name is read back by cutting
// the prefix off.
constexpr std::string_view kMidiInput = "midi.input.";

// All names to enable are handled before those to disable, so a name in both lists ends up
// disabled. Each list is read up to 64 strings.
CommandResult midi_input_devices(Engine& engine, const json::Value& params) {
    EditState& edit = engine.begin_change().edit;
    for (bool enable : {true, false}) {
        for (const auto& name : strings_at(params, enable ? "enable" : "disable", 64)) {
            if (model::text::trim_unicode_space(name).empty())
                continue;
            // Both passes build the flag through device_name; otherwise a name that was altered on
            // enabling could not be disabled by the same spelling.
            const std::string flag = std::string(kMidiInput) + device_name(name);
            if (enable)
                edit.flags.insert(flag);
            else
                edit.flags.erase(flag);
        }
    }
    // The flags are ordered, so those with this prefix stand together: start at the first and stop
    // at the first without it.
    json::Value enabled = json::Value::array();
    for (auto it = edit.flags.lower_bound(std::string(kMidiInput));
         it != edit.flags.end() && it->starts_with(kMidiInput); ++it)
        enabled.push_back(it->substr(kMidiInput.size()));
    return json::Value{{"enabled", std::move(enabled)}};
}

// The whole device list is stored as one text, joined with "|", and split again for the reply:
// "Keys" and "Pad" are kept as "Keys|Pad".
CommandResult midi_studio(Engine& engine, const json::Value& params) {
    constexpr std::string_view key = "midi.studio.devices";
    EditState& edit = engine.begin_change().edit;
    // Only an array replaces the stored list. Without one, the command just reports what is
    // stored.
    if (const json::Value* v = args::get(params, "devices"); v != nullptr && v->is_array())
        settings::set(edit.flags, key, fmt::format("{}", fmt::join(strings_at(params, "devices", 64), "|")));
    json::Value devices = json::Value::array();
    if (auto stored = settings::get(edit.flags, key)) {
        std::string_view rest = *stored;
        // The piece is added before the test, so the last one, with no bar after it, is not lost.
        // The break must come before remove_prefix: npos + 1 wraps to 0, and the loop would never
        // end.
        for (;;) {
            const auto bar = rest.find('|');
            devices.push_back(std::string(rest.substr(0, bar)));
            if (bar == std::string_view::npos)
                break;
            rest.remove_prefix(bar + 1);
        }
    }
    return json::Value{{"devices", std::move(devices)}};
}

// Each parameter is optional and leaves its setting alone when absent, so a call with none of them
// reads the current state. The reply is taken from the stored values, not from the parameters.
CommandResult midi_beat_clock(Engine& engine, const json::Value& params) {
    constexpr std::string_view destination_key = "midi.beat_clock.destination";
    EditState& edit = engine.begin_change().edit;
    // Two separate questions: whether `enabled` was given at all, and which way it was set.
    if (auto on = args::flag(params, "enabled")) {
        if (*on)
            edit.flags.insert("midi.beat_clock");
        else
            edit.flags.erase("midi.beat_clock");
    }
    args::f64_in(edit, params, "offset", "midi.beat_clock.offset", -10'000'000.0, 10'000'000.0);
    if (auto destination = args::str(params, "destination"))
        settings::set(edit.flags, destination_key, *destination);
    return json::Value{{"destination", text_or_null(settings::get(edit.flags, destination_key))},
                       {"enabled", edit.has_flag("midi.beat_clock")},
                       {"offset", values::f64(stored_or(edit, "midi.beat_clock.offset", 0.0))}};
}

} // namespace

// The rows share one menu path, and all of them are journaled, as their handlers change the edit
// state.
std::vector<CommandSpec> commands() {
    const std::vector<std::string_view> midi = {"Setup", "MIDI"};
    return {
        CommandSpec{.id = "setup.midi_studio",
                    .label = "MIDI Studio...",
                    .menu = midi,
                    .params = "{devices?: [names]} — the MIDI devices in the studio",
                    .enabled = enabled::always,
                    .handler = midi_studio,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "setup.midi_beat_clock",
                    .label = "MIDI Beat Clock...",
                    .menu = midi,
                    .params = "{enabled?: bool, offset?: samples, destination?: name}",
                    .enabled = enabled::always,
                    .handler = midi_beat_clock,
                    .keeps = Keeps::journal},
        CommandSpec{
            .id = "setup.midi_input_filter",
            .label = "MIDI Input Filter...",
            .menu = midi,
            .params =
                "{filter?: [notes|pitch_bend|mono_aftertouch|poly_aftertouch|program|cc|sysex|realtime], "
                "allow?: [...]} — filtered kinds are not recorded",
            .enabled = enabled::always,
            .handler = midi_input_filter,
            .keeps = Keeps::journal},
        CommandSpec{.id = "setup.midi_input_devices",
                    .label = "MIDI Input Devices...",
                    .menu = midi,
                    .params = "{enable?: [names], disable?: [names]}",
                    .enabled = enabled::always,
                    .handler = midi_input_devices,
                    .keeps = Keeps::journal},
    };
}

} // namespace velmora::engine::cmd::setup::midi_devices
