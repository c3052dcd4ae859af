/*
 * Builds the rows for a set of track commands and implements the seven that bypass part of a
 * track's inserts. Each of those seven handlers supplies only a filter, on slot index or on
 * plug-in category, and hands it to bypass_matching_inserts, which resolves the tracks, settles
 * one bypass value for the whole call and writes it to the slots that pass. The work runs in two
 * passes over the same tracks: the first only reads, since the default value depends on every
 * matching slot, and the second writes. commands() ties the handlers to their ids.
 */
#include "cmd/track_mixer.h"

#include <velmora/dsp/catalogue.h>
#include <velmora/engine/resolve.h>

namespace velmora::engine::cmd::track_more {
namespace {

using dsp::PluginCategory;

// Looks the plug-in up in the built-in catalogue, where a null result means it is not listed. Such
// a plug-in gets no category, so the category commands skip it, while the two index commands still
// reach it because they ignore the category.
std::optional<PluginCategory> builtin_category(std::string_view plugin) {
    if (const dsp::PluginInfo* info = dsp::builtin_info(plugin))
        return info->category;
    return std::nullopt;
}

// The category is a template argument, so each instantiation is a plain function with the same
// parameters as the index lambdas and can be passed as a filter without a capture. Comparing an
// empty optional with a value gives false, so an insert of unknown category never matches.
template <PluginCategory Wanted> bool of_category(std::size_t, std::optional<PluginCategory> category) {
    return category == Wanted;
}

// Slots count from zero, so this takes indices 0 to 4; slot 5 already belongs to
// bypass_inserts_fj. The split holds for any plug-in, built in or not.
CommandResult bypass_inserts_ae(Engine& engine, const json::Value& params) {
    return bypass_matching_inserts(
        engine, params, [](std::size_t index, std::optional<PluginCategory>) { return index < 5; });
}
// The complement of the test in bypass_inserts_ae: there is no upper bound, so every slot from
// index 5 to the end of the track's insert list is covered, and the two commands together reach
// each slot once.
CommandResult bypass_inserts_fj(Engine& engine, const json::Value& params) {
    return bypass_matching_inserts(
        engine, params, [](std::size_t index, std::optional<PluginCategory>) { return index >= 5; });
}
// Selects by category alone, so an EQ is found in whichever slot it sits, and two EQs on one track
// are both switched.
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

} // namespace

// Sets one bypass value on every insert the filter accepts across the resolved tracks. An explicit
// `bypass` wins; without it the call toggles as a group. With three matching inserts whose bypass
// flags are true, false, true, one is still active, so the value is true and all three end up
// bypassed; a second call finds none active, so the value is false and all three come back on. The
// inserts are never flipped one by one, which would keep a mixed group mixed.
CommandResult bypass_matching_inserts(Engine& engine, const json::Value& params, SlotFilter filter) {
    // All seven filtered rows report their argument errors as the unfiltered command.
    auto targets = args::tracks(engine, "track.bypass_inserts", params);
    if (!targets)
        return err(std::move(targets).error());
    Session& s = engine.begin_change();
    // The test for an occupied slot must come first, because slot->plugin may only be read when
    // the optional holds an insert. Both passes and has_match share this one test, so the value is
    // decided from exactly the slots that are written.
    auto matches = [&](std::size_t index, const std::optional<model::Insert>& slot) {
        return slot && filter(index, builtin_category(slot->plugin));
    };
    // Stays false when nothing matches, so a call that omits `bypass` and hits no insert reports
    // bypass false with a count of 0.
    bool any_active = false;
    auto has_match = [&](Id t) {
        const auto& inserts = std::as_const(s).find_track(t)->mixer.inserts;
        for (std::size_t i = 0; i < inserts.size(); ++i)
            if (matches(i, inserts[i]))
                return true;
        return false;
    };
    // Read-only pass over all tracks. It has to finish before any write, since an active insert on
    // the last track decides the value for the first one too.
    for (Id t : *targets) {
        const auto& inserts = std::as_const(s).find_track(t)->mixer.inserts;
        for (std::size_t i = 0; i < inserts.size(); ++i)
            any_active = any_active || (matches(i, inserts[i]) && !inserts[i]->bypass);
    }
    // An active group is bypassed and a fully bypassed one is switched on, which is why the
    // default is any_active itself and not its negation.
    const bool value = args::bool_or(params, "bypass", any_active);
    std::size_t written = 0;
    for (Id t : *targets) {
        // Tracks without a matching insert stay shared with the undo history.
        if (!has_match(t))
            continue;
        // Only here is the track fetched through the non-const session, after has_match has said
        // that something on it will be written.
        auto& inserts = s.find_track(t)->mixer.inserts;
        for (std::size_t i = 0; i < inserts.size(); ++i) {
            if (matches(i, inserts[i])) {
                inserts[i]->bypass = value;
                // Counts slots written, including those that already held the value: bypassing
                // three inserts of which one was already bypassed gives 3.
                ++written;
            }
        }
    }
    return json::Value{{"bypass", value}, {"inserts", written}};
}

// The rows use designated initialisers, which C++ requires in the order the fields are declared,
// so `shortcut` stands before `id` and `handler` between `enabled` and `journaled`. The seven
// bypass rows name their handler here; id and label must stay in step with the filter behind it,
// since they tell the caller which slots are affected.
std::vector<CommandSpec> commands() {
    return {
        CommandSpec{.id = "track.object",
                    .label = "Object / Bed",
                    .params = "{tracks?, object?: bool} — routes the tracks as immersive objects (true) or "
                              "to the bed; toggles when `object` is omitted",
                    .enabled = enabled::has_selection,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "track.convert_aux_to_folder",
                    .label = "Convert Aux to Routing Folder",
                    .menu = {"Track"},
                    .params = "{tracks?} — aux inputs become routing folders; tracks feeding their input bus "
                              "become members",
                    .enabled = enabled::has_selection,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "track.extract_midi",
                    .label = "Extract MIDI to New Track",
                    .menu = {"Track"},
                    .params =
                        "{tracks?} — copies the MIDI clips of each MIDI/instrument track to a new MIDI track",
                    .enabled = enabled::has_selection,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "track.save_preset",
                    .label = "Save Track Preset...",
                    .menu = {"Track"},
                    .params = "{path, track?} — writes the track's type, width, mixer, inserts, sends and "
                              "instrument as JSON",
                    .enabled = enabled::has_selection,
                    .journaled = true},
        CommandSpec{
            .id = "track.load_preset",
            .label = "Load Track Preset",
            .params = "{path, tracks?} — applies a saved track preset's mixer, inserts, sends and instrument",
            .enabled = enabled::has_selection,
            .journaled = true,
            .undoable = true},
        CommandSpec{.id = "track.bypass_inserts_ae",
                    .label = "Inserts A-E",
                    .menu = {"Track", "Bypass Inserts"},
                    .params = "{tracks?, bypass?: bool}",
                    .enabled = enabled::has_selection,
                    .handler = bypass_inserts_ae,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "track.bypass_inserts_fj",
                    .label = "Inserts F-J",
                    .menu = {"Track", "Bypass Inserts"},
                    .params = "{tracks?, bypass?: bool}",
                    .enabled = enabled::has_selection,
                    .handler = bypass_inserts_fj,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "track.bypass_eq",
                    .label = "EQ",
                    .menu = {"Track", "Bypass Inserts"},
                    .params = "{tracks?, bypass?: bool} — EQ plug-ins only",
                    .enabled = enabled::has_selection,
                    .handler = bypass_eq,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "track.bypass_dynamics",
                    .label = "Dynamics",
                    .menu = {"Track", "Bypass Inserts"},
                    .params = "{tracks?, bypass?: bool}",
                    .enabled = enabled::has_selection,
                    .handler = bypass_dynamics,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "track.bypass_reverb",
                    .label = "Reverb",
                    .menu = {"Track", "Bypass Inserts"},
                    .params = "{tracks?, bypass?: bool}",
                    .enabled = enabled::has_selection,
                    .handler = bypass_reverb,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "track.bypass_delay",
                    .label = "Delay",
                    .menu = {"Track", "Bypass Inserts"},
                    .params = "{tracks?, bypass?: bool}",
                    .enabled = enabled::has_selection,
                    .handler = bypass_delay,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "track.bypass_modulation",
                    .label = "Modulation",
                    .menu = {"Track", "Bypass Inserts"},
                    .params = "{tracks?, bypass?: bool}",
                    .enabled = enabled::has_selection,
                    .handler = bypass_modulation,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "track.mute_sends_ae",
                    .label = "Sends A-E",
                    .menu = {"Track", "Mute Sends"},
                    .params = "{tracks?, mute?: bool} (toggles when omitted)",
                    .enabled = enabled::has_selection,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "track.mute_sends_fj",
                    .label = "Sends F-J",
                    .menu = {"Track", "Mute Sends"},
                    .params = "{tracks?, mute?: bool} (toggles when omitted)",
                    .enabled = enabled::has_selection,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "track.write_midi_rtp",
                    .label = "Write MIDI Real-Time Properties",
                    .menu = {"Track"},
                    .params = "{tracks?} — writes the track's real-time properties (velocity, transpose, "
                              "duration, delay) into its notes and resets them",
                    .enabled = enabled::has_selection,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "track.trim_automation_write",
                    .label = "Write Trim Automation",
                    .params = "{tracks?, start?, end?, db} — writes a relative volume trim (dB) over a range",
                    .enabled = enabled::has_selection,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "track.coalesce_trim",
                    .label = "Coalesce Trim Automation",
                    .menu = {"Track"},
                    .params = "{tracks?} — adds trim automation into volume automation and removes the trim",
                    .enabled = enabled::has_selection,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "track.coalesce_vca",
                    .label = "Coalesce VCA Controller Automation",
                    .menu = {"Track"},
                    .params = "{tracks?} — for selected VCA masters: folds VCA level/automation into every "
                              "member's volume automation, then resets the VCA",
                    .enabled = enabled::has_tracks,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Cmd+Shift+Right",
                    .id = "track.designate_target_playlist",
                    .label = "Designate as Target Playlist",
                    .menu = {"Track"},
                    .params = "{tracks?, index?} — the active playlist (or `index`) becomes the target for "
                              "Copy/Move Selection to",
                    .enabled = enabled::has_selection,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Shift+Right",
                    .id = "track.show_target_playlist",
                    .label = "Show Target Playlist",
                    .menu = {"Track"},
                    .params = "{tracks?} — makes the target playlist the main playlist",
                    .enabled = enabled::has_selection,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Ctrl+Alt+Shift+Left",
                    .id = "track.toggle_recent_playlist",
                    .label = "Toggle Recent Playlist",
                    .menu = {"Track"},
                    .params = "{tracks?} — swaps to the previously shown playlist",
                    .enabled = enabled::has_selection,
                    .journaled = true,
                    .undoable = true},
    };
}

} // namespace velmora::engine::cmd::track_more
