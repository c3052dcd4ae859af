// The strip commands of a track: bypassing inserts, muting sends, routing its input and output, object
// routing, record to input and the clip indicators.

#include "commands/track/track_mixer.h"

#include <velmora/dsp/catalogue.h>
#include <velmora/engine/resolve.h>
#include <velmora/engine/track_ops.h>
#include <velmora/engine/values.h>
#include <velmora/model/text.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

namespace velmora::engine::cmd::track::strip {
namespace {

using dsp::PluginCategory;
using model::ChannelFormat;
using model::TrackKind;

// Looks the plug-in up in the built-in catalogue and yields its category. A name that builtin_info
// does not find gives a null pointer and so an empty result, which keeps "no category" apart from
// a real one for the filters below.
std::optional<PluginCategory> builtin_category(std::string_view plugin) {
    if (const dsp::PluginInfo* info = dsp::builtin_info(plugin))
        return info->category;
    return std::nullopt;
}

// The wanted category is a template argument rather than a captured value because SlotFilter is a
// plain function pointer, which a capturing lambda cannot convert to. An empty category compares
// unequal to Wanted, so a slot whose plug-in is not built in is left out of the EQ, dynamics,
// reverb, delay and modulation commands.
template <PluginCategory Wanted> bool of_category(std::size_t, std::optional<PluginCategory> category) {
    return category == Wanted;
}

// Decides whether an occupied slot takes part: its index (0..9) and the
// category of its plug-in when that is a built-in.
using SlotFilter = bool (*)(std::size_t index, std::optional<dsp::PluginCategory> category);

// Sets or toggles the bypass of the matching slots; replies {bypass, inserts}.
CommandResult bypass_matching_inserts(Engine& engine, const json::Value& params, SlotFilter filter) {
    // All seven filtered rows report their argument errors as the unfiltered command.
    auto targets = args::tracks(engine, "track.bypass_inserts", params);
    if (!targets)
        return err(std::move(targets).error());
    // The change begins after the arguments have been accepted, so a refused call returns without
    // having begun one. The other editing commands here keep the same order.
    Session& s = engine.begin_change();
    // The occupancy test has to come first: an empty slot has no plug-in name to read, and the &&
    // stops before the dereference.
    auto matches = [&](std::size_t index, const std::optional<model::Insert>& slot) {
        return slot && filter(index, builtin_category(slot->plugin));
    };
    // One flag is gathered over the matching slots of all the targets, so a mixed state ends up
    // uniform instead of being swapped slot by slot. With slots active, bypassed, active the flag
    // is true and the three become bypassed; the next call finds none active and turns them back
    // on.
    bool any_active = false;
    auto has_match = [&](Id t) {
        // Reads go through std::as_const so that looking at a track does not count as writing it;
        // the mutable find_track is kept for tracks that will really change.
        const auto& inserts = std::as_const(s).find_track(t)->mixer.inserts;
        for (std::size_t i = 0; i < inserts.size(); ++i)
            if (matches(i, inserts[i]))
                return true;
        return false;
    };
    for (Id t : *targets) {
        const auto& inserts = std::as_const(s).find_track(t)->mixer.inserts;
        for (std::size_t i = 0; i < inserts.size(); ++i)
            any_active = any_active || (matches(i, inserts[i]) && !inserts[i]->bypass);
    }
    // An explicit `bypass` wins over the scan. Without it the value is true while something
    // matching is still active, and false when nothing matches or the matching slots are already
    // bypassed.
    const bool value = args::bool_or(params, "bypass", any_active);
    std::size_t written = 0;
    for (Id t : *targets) {
        // Tracks without a matching insert stay shared with the undo history.
        if (!has_match(t))
            continue;
        auto& inserts = s.find_track(t)->mixer.inserts;
        for (std::size_t i = 0; i < inserts.size(); ++i) {
            // The test reads the list as const, so mutable element access happens just for a slot
            // that is about to be written.
            if (matches(i, std::as_const(inserts)[i])) {
                inserts[i]->bypass = value;
                // Counts matching slots, including those that already had the wanted value, so the
                // reply tells how many inserts the command covers and not how many changed state.
                ++written;
            }
        }
    }
    return json::Value{{"bypass", value}, {"inserts", written}};
}

// The unfiltered form follows the same toggle rule as bypass_matching_inserts but takes in every
// occupied slot, whatever its plug-in or index, and replies with the value alone, without a count.
CommandResult bypass_inserts(Engine& engine, const json::Value& params) {
    auto targets = args::tracks(engine, "track.bypass_inserts", params);
    if (!targets)
        return err(std::move(targets).error());
    Session& s = engine.begin_change();
    bool any_active = false;
    for (Id t : *targets)
        for (const auto& slot : std::as_const(s).find_track(t)->mixer.inserts)
            any_active = any_active || (slot && !slot->bypass);
    // If `bypass` is missing, one active insert on one target is enough to bypass the lot. Targets
    // with no inserts give false, and the update below then finds nothing to write.
    const bool value = args::bool_or(params, "bypass", any_active);
    // update_if takes a test and a writer; the test keeps empty slots out, since the writer
    // dereferences the slot without checking it.
    for (Id t : *targets)
        s.find_track(t)->mixer.inserts.update_if([](const auto& slot) { return slot.has_value(); },
                                                 [&](auto& slot) { slot->bypass = value; });
    return json::Value{{"bypass", value}};
}

// Slots are counted from 0, so letters A to E are indexes 0 to 4. The category is ignored, which
// lets plug-ins that are not built in take part here.
CommandResult bypass_inserts_ae(Engine& engine, const json::Value& params) {
    return bypass_matching_inserts(
        engine, params, [](std::size_t index, std::optional<PluginCategory>) { return index < 5; });
}
// Takes the slots from index 5 upwards, letters F to J. The bound meets the one in
// bypass_inserts_ae exactly, so a slot belongs to one of the two halves and not to both.
CommandResult bypass_inserts_fj(Engine& engine, const json::Value& params) {
    return bypass_matching_inserts(
        engine, params, [](std::size_t index, std::optional<PluginCategory>) { return index >= 5; });
}
// This and the four commands after it differ just in the category given to of_category; the
// toggle, the count and the error texts come from bypass_matching_inserts. A new category command
// needs a function like this one and a row in commands().
CommandResult bypass_eq(Engine& engine, const json::Value& params) {
    return bypass_matching_inserts(engine, params, of_category<PluginCategory::Eq>);
}
CommandResult bypass_dynamics(Engine& engine, const json::Value& params) {
    return bypass_matching_inserts(engine, params, of_category<PluginCategory::Dynamics>);
}
CommandResult bypass_reverb(Engine& engine, const json::Value& params) {
    return bypass_matching_inserts(engine, params, of_category<PluginCategory::Reverb>);
}
CommandResult bypass_delay(Engine& engine, const json::Value& params) {
    return bypass_matching_inserts(engine, params, of_category<PluginCategory::Delay>);
}
CommandResult bypass_modulation(Engine& engine, const json::Value& params) {
    return bypass_matching_inserts(engine, params, of_category<PluginCategory::Modulation>);
}

// Unlike the A-E and F-J forms below, a missing `mute` means true here and does not toggle:
// calling it twice without arguments leaves the sends muted. Unmuting them takes an explicit
// false.
CommandResult mute_sends(Engine& engine, const json::Value& params) {
    auto targets = args::tracks(engine, "track.mute_sends", params);
    if (!targets)
        return err(std::move(targets).error());
    const bool value = args::bool_or(params, "mute", true);
    Session& s = engine.begin_change();
    for (Id t : *targets)
        s.find_track(t)->mixer.sends.update_if([](const auto& send) { return send.has_value(); },
                                               [&](auto& send) { send->mute = value; });
    return json::Value{{"mute", value}};
}

// ---- sends ----------------------------------------------------------------------

// Sets or toggles the mute of the sends in slots [first, end) of the listed tracks.
CommandResult mute_sends_in_range(Engine& engine, const json::Value& params, std::size_t first,
                                  std::size_t end) {
    auto targets = args::tracks(engine, "track.mute_sends", params);
    if (!targets)
        return err(std::move(targets).error());
    Session& s = engine.begin_change();
    // An empty optional means the caller gave no usable `mute`, which is what selects the toggle
    // below. A default such as the one in mute_sends would lose that difference.
    std::optional<bool> value = args::flag(params, "mute");
    if (!value) {
        // Starts from false and turns true at the first unmuted send in range. For slots 0 to 4
        // with send 0 open, send 1 muted and send 7 open, the value is true because of send 0;
        // send 7 is neither looked at nor written.
        value = false;
        for (Id t : *targets) {
            const auto& sends = std::as_const(s).find_track(t)->mixer.sends;
            // The upper bound is capped by the size of the list, so a range reaching past the
            // stored slots stops at the last one, and a `first` beyond the end runs no rounds at
            // all.
            for (std::size_t i = first; i < std::min(end, sends.size()); ++i)
                if (sends[i] && !sends[i]->mute)
                    value = true;
        }
    }
    std::size_t set = 0;
    for (Id t : *targets) {
        auto& sends = s.find_track(t)->mixer.sends;
        for (std::size_t i = first; i < std::min(end, sends.size()); ++i) {
            if (std::as_const(sends)[i]) {
                sends[i]->mute = *value;
                // Counts occupied slots in the range, whether or not their mute differed before.
                // Empty slots add nothing, so the number can be below the width of the range.
                ++set;
            }
        }
    }
    return json::Value{{"mute", *value}, {"sends", set}};
}

// The range is half open: slots 0 to 4 here and 5 to 9 in mute_sends_fj, so no send is handled by
// both.
CommandResult mute_sends_ae(Engine& engine, const json::Value& params) {
    return mute_sends_in_range(engine, params, 0, 5);
}
CommandResult mute_sends_fj(Engine& engine, const json::Value& params) {
    return mute_sends_in_range(engine, params, 5, 10);
}

// track.input and track.output, both reporting as track.route.
CommandResult route(Engine& engine, const json::Value& params, bool input) {
    constexpr std::string_view id = "track.route";
    auto targets = args::tracks(engine, id, params);
    if (!targets)
        return err(std::move(targets).error());
    const std::string_view key = input ? "input" : "output";
    // The key follows the direction, so track.input ignores an `output` value and the other way
    // round. A missing key is refused, while a present but empty text passes and means no route.
    const auto text = args::str(params, key);
    if (!text)
        return err(EngineError::bad_params_msg(id, fmt::format("`{}` required", key)));
    const bool create_bus = args::bool_or(params, "create_bus", true);
    Session& s = engine.begin_change();
    // The lower-case copy serves the keyword tests alone. The bus lookup and the stored names use
    // the text as the caller wrote it, which keeps its capitals.
    const std::string lower = model::text::ascii_lower(*text);
    model::Route chosen;
    // The order of the cases decides what a text means: first the words for no route, then those
    // for the main output, then an existing bus, then a new bus, and last a hardware name. A bus
    // called "Main" therefore cannot be reached by that name here, since the keyword is taken
    // first.
    if (lower.empty() || lower == "none" || lower == "no input" || lower == "no output") {
        chosen = model::Route::none();
    } else if (lower == "main" || lower == "master" || lower == "out 1-2") {
        chosen = model::Route::main();
    } else if (const model::Bus* bus = s.find_bus_by_name(*text)) {
        chosen = model::Route::bus(bus->id);
    } else if (create_bus && lower.rfind("in ", 0) != 0) {
        // One bus serves all the targets, so its width has to come from one of them: the first. An
        // aux passes on its own format and other kinds give stereo. The target list must not be
        // empty at this point.
        const model::Track& first = *std::as_const(s).find_track(targets->front());
        const ChannelFormat format =
            first.kind == TrackKind::Aux ? first.format : ChannelFormat(ChannelFormat::Kind::Stereo);
        // The name is fitted before the lookup inside find_or_add_bus, so a bus already stored
        // under the shortened name can be picked up even when the full text did not match above.
        auto bus = s.find_or_add_bus(track_ops::fit_text(*text, track_ops::kNameChars), format);
        if (!bus)
            return err(out_of_ids(bus.error()));
        chosen = model::Route::bus(*bus);
    } else {
        chosen = model::Route::hardware(track_ops::fit_text(*text, track_ops::kNameChars));
    }
    // The route was settled once, before this loop, so the targets end up with the same input or
    // output and the reply can show a single value.
    for (Id t : *targets) {
        model::Mixer& m = s.find_track(t)->mixer;
        (input ? m.input : m.output) = chosen;
    }
    return json::Value{{key, values::to_value(chosen)}};
}

CommandResult track_input(Engine& engine, const json::Value& params) {
    return route(engine, params, true);
}
CommandResult track_output(Engine& engine, const json::Value& params) {
    return route(engine, params, false);
}

CommandResult object(Engine& engine, const json::Value& params) {
    auto targets = args::tracks(engine, "track.object", params);
    if (!targets)
        return err(std::move(targets).error());
    // Left empty when `object` is missing, so that each track can flip its own state below. This
    // differs from the bypass toggle, which brings mixed targets to one common state.
    const std::optional<bool> wanted = args::flag(params, "object");
    Session& s = engine.begin_change();
    json::Value list = json::Value::array();
    for (Id t : *targets) {
        // The state is held as a flag in the session's edit data, named after the track's id:
        // track 7 uses "object.7". Code that reads or clears the state has to build the same name.
        const std::string name = fmt::format("object.{}", t);
        // With track 7 flagged and track 8 not, a call without `object` clears 7 and flags 8; a
        // call with `object` true leaves both flagged.
        const bool state = wanted.value_or(!s.edit.has_flag(name));
        if (state)
            s.edit.flags.insert(name);
        else
            s.edit.flags.erase(name);
        list.push_back(json::Value{{"object", state}, {"track", t}});
    }
    return json::Value{{"tracks", std::move(list)}};
}

CommandResult set_record_to_input_only(Engine& engine, const json::Value&) {
    auto& tracks = engine.begin_change().tracks;
    // The count is taken over the const range and covers armed tracks that already monitor their
    // input, so the reply gives the number of armed tracks and can exceed the number written
    // below.
    const auto armed = static_cast<std::size_t>(std::count_if(
        tracks.cbegin(), tracks.cend(), [](const model::Track& t) { return t.mixer.record_arm; }));
    // The test also asks for input_monitor to be off, so tracks already in the wanted state are
    // not written.
    tracks.update_if([](const model::Track& t) { return t.mixer.record_arm && !t.mixer.input_monitor; },
                     [](model::Track& t) { t.mixer.input_monitor = true; });
    return json::Value{{"tracks", armed}};
}

// Clip indicators live in the meters of a playing engine; a stored session has none.
CommandResult clear_clip_indicators(Engine&, const json::Value&) {
    return json::Value{{"cleared", true}};
}

} // namespace

// Ties ids, labels and menus to the handlers above. Two rows are enabled at all times because
// their handlers work without targets; the rest need a selection. The designated initialisers must
// follow the order in which CommandSpec declares its members, which is why a shortcut, where there
// is one, stands before the id.
std::vector<CommandSpec> commands() {
    return {
        CommandSpec{.id = "track.bypass_inserts",
                    .label = "All",
                    .menu = {"Track", "Bypass Inserts"},
                    .params = "{tracks?, bypass?: bool}",
                    .enabled = enabled::has_selection,
                    .handler = bypass_inserts,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.mute_sends",
                    .label = "All",
                    .menu = {"Track", "Mute Sends"},
                    .params = "{tracks?, mute?: bool}",
                    .enabled = enabled::has_selection,
                    .handler = mute_sends,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Alt+K",
                    .id = "track.set_record_to_input_only",
                    .label = "Set Record Tracks to Input Only",
                    .menu = {"Track"},
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = set_record_to_input_only,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Alt+C",
                    .id = "track.clear_clip_indicators",
                    .label = "Clear All Clip Indicators",
                    .menu = {"Track"},
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = clear_clip_indicators,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.input",
                    .label = "Track Input",
                    .params = "{tracks?, input: none|bus name|hardware name}",
                    .enabled = enabled::has_selection,
                    .handler = track_input,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.output",
                    .label = "Track Output",
                    .params = "{tracks?, output: main|none|bus name}",
                    .enabled = enabled::has_selection,
                    .handler = track_output,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.object",
                    .label = "Object / Bed",
                    .params = "{tracks?, object?: bool} — routes the tracks as immersive objects (true) or "
                              "to the bed; toggles when `object` is omitted",
                    .enabled = enabled::has_selection,
                    .handler = object,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.bypass_inserts_ae",
                    .label = "Inserts A-E",
                    .menu = {"Track", "Bypass Inserts"},
                    .params = "{tracks?, bypass?: bool}",
                    .enabled = enabled::has_selection,
                    .handler = bypass_inserts_ae,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.bypass_inserts_fj",
                    .label = "Inserts F-J",
                    .menu = {"Track", "Bypass Inserts"},
                    .params = "{tracks?, bypass?: bool}",
                    .enabled = enabled::has_selection,
                    .handler = bypass_inserts_fj,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.bypass_eq",
                    .label = "EQ",
                    .menu = {"Track", "Bypass Inserts"},
                    .params = "{tracks?, bypass?: bool} — EQ plug-ins only",
                    .enabled = enabled::has_selection,
                    .handler = bypass_eq,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.bypass_dynamics",
                    .label = "Dynamics",
                    .menu = {"Track", "Bypass Inserts"},
                    .params = "{tracks?, bypass?: bool}",
                    .enabled = enabled::has_selection,
                    .handler = bypass_dynamics,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.bypass_reverb",
                    .label = "Reverb",
                    .menu = {"Track", "Bypass Inserts"},
                    .params = "{tracks?, bypass?: bool}",
                    .enabled = enabled::has_selection,
                    .handler = bypass_reverb,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.bypass_delay",
                    .label = "Delay",
                    .menu = {"Track", "Bypass Inserts"},
                    .params = "{tracks?, bypass?: bool}",
                    .enabled = enabled::has_selection,
                    .handler = bypass_delay,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.bypass_modulation",
                    .label = "Modulation",
                    .menu = {"Track", "Bypass Inserts"},
                    .params = "{tracks?, bypass?: bool}",
                    .enabled = enabled::has_selection,
                    .handler = bypass_modulation,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.mute_sends_ae",
                    .label = "Sends A-E",
                    .menu = {"Track", "Mute Sends"},
                    .params = "{tracks?, mute?: bool} (toggles when omitted)",
                    .enabled = enabled::has_selection,
                    .handler = mute_sends_ae,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "track.mute_sends_fj",
                    .label = "Sends F-J",
                    .menu = {"Track", "Mute Sends"},
                    .params = "{tracks?, mute?: bool} (toggles when omitted)",
                    .enabled = enabled::has_selection,
                    .handler = mute_sends_fj,
                    .keeps = Keeps::undo_and_journal},
    };
}

} // namespace velmora::engine::cmd::track::strip
