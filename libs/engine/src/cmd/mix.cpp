/*
 * Implements the mixer commands for volume, pan, switches, solo, trim and automation mode, and
 * lists them with further insert, send, bus and automation commands. A handler resolves its target
 * tracks and checks its parameters first, then calls begin_change and writes to the mixer of each
 * target in the session it returns. Volume, mute, solo and record arm also reach the tracks linked
 * through group_members; pan, trim, automation mode and the remaining switches touch listed tracks
 * only. The clear commands take no targets and work on the whole session. Replies are small JSON
 * objects, mostly carrying the value that was applied.
 */
#include "cmd/track_mixer.h"

#include <velmora/engine/resolve.h>
#include <velmora/model/arith.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace velmora::engine::cmd::mix {
namespace {

using model::TrackKind;

// Shared floor in dB for both fader volume and input trim.
constexpr float kVolumeMin = -144.0f;
// The volume ceiling matches the -144..12 range given in the mix.volume row, so change both
// together.
constexpr float kVolumeMax = 12.0f;
// Trim may go higher than volume, up to 24 dB, while sharing its floor.
constexpr float kTrimMax = 24.0f;

// Sets or shifts the level of the listed tracks. Each listed track not yet covered acts as a
// leader: it takes the new level, and its volume group follows by the same number of dB, so
// offsets inside the group survive until a member meets a limit.
CommandResult volume(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "mix.volume";
    auto targets = args::tracks(engine, id, params);
    if (!targets)
        return err(std::move(targets).error());
    const std::optional<float> db = args::f32(params, "db");
    // An absolute `db` wins over `delta_db`, which is read only when `db` gives no value.
    const std::optional<float> delta = db ? std::nullopt : args::f32(params, "delta_db");
    if (!db && !delta)
        return err(EngineError::bad_params(id, "`db` or `delta_db` required"));

    // Bad targets or parameters have returned by now, so a rejected call never starts a change.
    Session& s = engine.begin_change();
    // Holds the tracks already moved as a leader or with one. If tracks 1 and 2 share a volume
    // group and both are listed with delta_db 3, track 2 moves with track 1 and is then skipped;
    // without this set both would rise by 6.
    std::unordered_set<Id> handled;
    for (Id leader : *targets) {
        if (handled.count(leader) != 0)
            continue;
        // The list starts with the leader itself, so marking all of it as handled also covers a
        // track that is listed twice.
        const std::vector<Id> members = group_members(s.groups, leader, "volume");
        handled.insert(members.begin(), members.end());

        // The result is dereferenced unchecked, so the ids from args::tracks must exist in the
        // session.
        model::Mixer& strip = s.find_track(leader)->mixer;
        const float old = strip.volume_db;
        // With both an absolute level and a group, only the leader lands on `db`. A leader at -20
        // and a member at -30 become -10 and -20 when `db` is -10.
        const float target = db ? *db : old + *delta;
        // A target past the float range cannot be clamped meaningfully: keep the level.
        const float now = std::isfinite(target) ? std::clamp(target, kVolumeMin, kVolumeMax) : old;
        strip.volume_db = now;
        // The step is taken after clamping, so members follow the distance the leader really
        // moved. A leader at 10 asked for +5 stops at 12, and its members get +2 rather than +5.
        // When the old level was kept, the step is 0.
        const float step = now - old;
        for (Id member : members) {
            if (member == leader)
                continue;
            // A group may name a track the session does not hold, so members are checked for null.
            // Each is clamped on its own: a member at 11 given a step of +2 stops at 12 and so
            // loses its offset from the leader.
            if (model::Track* t = s.find_track(member))
                t->mixer.volume_db = std::clamp(t->mixer.volume_db + step, kVolumeMin, kVolumeMax);
        }
    }
    // Counts the listed targets, including those skipped as handled, but not group members that
    // moved without being listed.
    return json::Value{{"tracks", targets->size()}};
}

// Writes one clamped value into one entry of each target's pan list. Groups are not consulted, so
// linked tracks keep their pan.
CommandResult pan(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "mix.pan";
    auto targets = args::tracks(engine, id, params);
    if (!targets)
        return err(std::move(targets).error());
    auto pan = args::required_f32(id, params, "pan");
    if (!pan)
        return err(std::move(pan).error());
    // Out-of-range input is pulled to the nearer end instead of refused: 1.5 becomes 1.
    const float value = std::clamp(*pan, -1.0f, 1.0f);
    // Reduces the index to 0 or 1. A missing, zero or negative index selects the first entry, and
    // anything above zero, such as 7, selects the second.
    const std::size_t index = args::i64(params, "index").value_or(0) > 0 ? 1 : 0;

    Session& s = engine.begin_change();
    for (Id t : *targets) {
        auto& values = s.find_track(t)->mixer.pan;
        // Guards the write, since a track may have fewer pan entries than the index asks for; such
        // a track is left unchanged and the command still succeeds.
        if (index < values.size())
            values[index] = value;
    }
    // Reports the pan after clamping, which may differ from the value sent.
    return json::Value{{"pan", static_cast<double>(value)}};
}

// The toggle rule: on unless every listed track already has the switch on.
bool wanted_switch(const Session& s, const json::Value& params, const std::vector<Id>& targets,
                   bool model::Mixer::*field) {
    // An explicit `value` decides at once, without looking at the state of the tracks.
    if (auto value = args::flag(params, "value"))
        return *value;
    // Only the listed tracks are examined, not their group members. With one muted and one unmuted
    // track the answer is on, so both end up muted; a second call then finds both on and answers
    // off. An empty list answers off.
    return std::any_of(targets.begin(), targets.end(),
                       [&](Id t) { return !(s.find_track(t)->mixer.*field); });
}

// Decides which track kinds accept a change of record arm. set_switch passes over the other kinds
// without an error.
bool can_record(TrackKind kind) {
    return kind == TrackKind::Audio || kind == TrackKind::Midi || kind == TrackKind::Instrument ||
           kind == TrackKind::Video;
}

// A switch set on the listed tracks, or on their group lists when `attribute`
// names the linked control.
CommandResult set_switch(Engine& engine, const json::Value& params, std::string_view id,
                         bool model::Mixer::*field, std::optional<std::string_view> attribute) {
    // The member pointer `field` picks which switch is read and written, which lets one routine
    // serve five commands.
    auto targets = args::tracks(engine, id, params);
    if (!targets)
        return err(std::move(targets).error());
    Session& s = engine.begin_change();
    // Worked out once, before the first write. Deciding inside the loop would let tracks switched
    // earlier affect the result for later ones.
    const bool value = wanted_switch(s, params, *targets, field);
    // Depends on which switch is addressed, not on its new value, so the kind check applies to
    // disarming as well as arming.
    const bool arming = field == &model::Mixer::record_arm;
    for (Id listed : *targets) {
        // Without a linked attribute the reach is just the listed track. With one, it is that
        // track plus the members of its matching groups.
        const std::vector<Id> reach =
            attribute ? group_members(s.groups, listed, *attribute) : std::vector<Id>{listed};
        for (Id member : reach) {
            model::Track* t = s.find_track(member);
            // Skips ids in a group that have no track and, for record arm, members that cannot
            // record. The rest of the group is still switched.
            if (t == nullptr || (arming && !can_record(t->kind)))
                continue;
            // Every write stores the same value, so a track reached twice, through overlapping
            // groups or by being listed next to its own group mates, ends up the same.
            t->mixer.*field = value;
        }
    }
    return json::Value{{"value", value}};
}

// Linked: groups that carry the "mute" attribute switch together.
CommandResult mute(Engine& engine, const json::Value& params) {
    return set_switch(engine, params, "mix.mute", &model::Mixer::mute, "mute");
}
// The group attribute is "record", which differs from both the command id and the field name; it
// must match the text stored in the group's attributes.
CommandResult record_arm(Engine& engine, const json::Value& params) {
    return set_switch(engine, params, "mix.record_arm", &model::Mixer::record_arm, "record");
}
// Passing no attribute keeps this switch off the group path, as with input monitoring and phase
// invert below.
CommandResult solo_safe(Engine& engine, const json::Value& params) {
    return set_switch(engine, params, "mix.solo_safe", &model::Mixer::solo_safe, std::nullopt);
}
CommandResult input_monitor(Engine& engine, const json::Value& params) {
    return set_switch(engine, params, "mix.input_monitor", &model::Mixer::input_monitor, std::nullopt);
}
CommandResult phase_invert(Engine& engine, const json::Value& params) {
    return set_switch(engine, params, "mix.phase_invert", &model::Mixer::phase_invert, std::nullopt);
}

// Follows the same toggle rule and group reach as set_switch, but has its own body because an
// exclusive solo must clear the other solos between deciding the value and writing it.
CommandResult solo(Engine& engine, const json::Value& params) {
    auto targets = args::tracks(engine, "mix.solo", params);
    if (!targets)
        return err(std::move(targets).error());
    // An `exclusive` parameter overrides the session's setting. Without it, solo is exclusive when
    // the edit's solo_mode text contains "xor".
    const bool exclusive =
        args::bool_or(params, "exclusive", engine.session->edit.solo_mode.find("xor") != std::string::npos);
    Session& s = engine.begin_change();
    // Must come before the clearing step. If track 1 is the only solo and is toggled, it reads as
    // on and the value is off. Were solos cleared first, it would read as off and be switched
    // straight back on, so it could never be unsoloed in exclusive mode.
    const bool value = wanted_switch(s, params, *targets, &model::Mixer::solo);
    // Solos are cleared only when switching on; switching off leaves the solos of unrelated tracks
    // alone. With track 1 soloed, an exclusive solo of track 2 clears track 1 and then sets track
    // 2.
    if (value && exclusive)
        s.tracks.update_if([](const model::Track& t) { return t.mixer.solo; },
                           [](model::Track& t) { t.mixer.solo = false; });
    // Runs after the clearing, so all the listed tracks and their linked members stay soloed
    // together, even in exclusive mode.
    for (Id listed : *targets)
        for (Id member : group_members(s.groups, listed, "solo"))
            if (model::Track* t = s.find_track(member))
                t->mixer.solo = value;
    return json::Value{{"value", value}};
}

// Covers every track in the session, ignoring the selection, groups and parameters. The predicate
// limits the update to tracks that are soloed; solo_safe is not touched.
CommandResult clear_solos(Engine& engine, const json::Value&) {
    engine.begin_change().tracks.update_if([](const model::Track& t) { return t.mixer.solo; },
                                           [](model::Track& t) { t.mixer.solo = false; });
    return json::Value::object();
}

// Works like clear_solos, but on the mute switch.
CommandResult clear_mutes(Engine& engine, const json::Value&) {
    engine.begin_change().tracks.update_if([](const model::Track& t) { return t.mixer.mute; },
                                           [](model::Track& t) { t.mixer.mute = false; });
    return json::Value::object();
}

// Gives all targets the same absolute trim, without group linking or a relative form. A request of
// 30 is stored as 24, and -200 as -144.
CommandResult trim(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "mix.trim";
    auto targets = args::tracks(engine, id, params);
    if (!targets)
        return err(std::move(targets).error());
    auto db = args::required_f32(id, params, "db");
    if (!db)
        return err(std::move(db).error());
    // Past the float range the value is infinite and lands on the nearer bound.
    const float value = std::clamp(*db, kVolumeMin, kTrimMax);
    // The clamped value is ready before the change begins, so the loop has nothing left to reject.
    Session& s = engine.begin_change();
    for (Id t : *targets)
        s.find_track(t)->mixer.trim_db = value;
    // Returns the stored trim, so a caller can see when its request was clamped.
    return json::Value{{"db", static_cast<double>(value)}};
}

// Parses the mode once and stores it on each listed track; groups play no part.
CommandResult automation_mode(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "mix.automation_mode";
    auto targets = args::tracks(engine, id, params);
    if (!targets)
        return err(std::move(targets).error());
    std::optional<model::AutomationMode> mode;
    if (auto text = args::str(params, "mode"))
        mode = model::parse_automation_mode(*text);
    // Missing text and text the parser does not accept both leave `mode` empty, so they give the
    // same error, before any track is changed.
    if (!mode)
        return err(EngineError::bad_params(id, "unknown mode"));
    Session& s = engine.begin_change();
    for (Id t : *targets)
        s.find_track(t)->mixer.automation_mode = *mode;
    // The name is built from the parsed mode instead of echoing the caller's text, so the reply
    // carries the stored spelling.
    return json::Value{{"mode", std::string(model::automation_mode_stored_name(*mode))}};
}

} // namespace

// Returns the track followed by the other members of every group that links it for this attribute.
// Only groups holding the track itself count; links are not followed further. With groups {1, 2}
// and {2, 3}, track 1 gives 1, 2, while track 2 gives 2, 1, 3. It sits outside the anonymous
// namespace, so other sources can call it too.
std::vector<Id> group_members(const model::CowVec<model::Group>& groups, Id track, std::string_view attribute) {
    // Starting with the track itself means the result is never empty, and an ungrouped track still
    // gets its own change.
    std::vector<Id> list{track};
    for (const auto& g : groups) {
        // A group counts only while it is active and also enabled for mixing.
        if (!g.active || !g.mix)
            continue;
        if (std::find(g.members.begin(), g.members.end(), track) == g.members.end())
            continue;
        // The attribute is compared as exact text, so callers must pass the same spelling the
        // group stores.
        if (std::find(g.attributes.begin(), g.attributes.end(), attribute) == g.attributes.end())
            continue;
        // Checks for duplicates as it appends, because the track is already in the list and groups
        // may overlap. A repeated id would receive a volume step twice.
        for (Id m : g.members)
            if (std::find(list.begin(), list.end(), m) == list.end())
                list.push_back(m);
    }
    return list;
}

// Builds the rows for this module. Those from mix.volume to mix.automation_mode that have a
// function above name it as their handler; the insert, send, bus and automation rows set none
// here. All are marked journaled and undoable, so a new row that changes the session should set
// both.
std::vector<CommandSpec> commands() {
    // Designated initializers must follow the order in which CommandSpec declares its fields. That
    // is why a shortcut stands before the id and a menu path between the label and the params.
    return {
        CommandSpec{.id = "mix.volume",
                    .label = "Set Volume",
                    .params = "{tracks?, db: -144..12 | delta_db}",
                    .enabled = enabled::has_selection,
                    .handler = volume,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "mix.pan",
                    .label = "Set Pan",
                    .params = "{tracks?, pan: -1..1, index?: 0|1}",
                    .enabled = enabled::has_selection,
                    .handler = pan,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Shift+M",
                    .id = "mix.mute",
                    .label = "Mute",
                    .params = "{tracks?, value?: bool}",
                    .enabled = enabled::has_selection,
                    .handler = mute,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Shift+S",
                    .id = "mix.solo",
                    .label = "Solo",
                    .params = "{tracks?, value?: bool, exclusive?: bool}",
                    .enabled = enabled::has_selection,
                    .handler = solo,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "mix.solo_safe",
                    .label = "Solo Safe",
                    .params = "{tracks?, value?: bool}",
                    .enabled = enabled::has_selection,
                    .handler = solo_safe,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "mix.clear_solos",
                    .label = "Clear All Solos",
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = clear_solos,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "mix.clear_mutes",
                    .label = "Clear All Mutes",
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = clear_mutes,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Shift+R",
                    .id = "mix.record_arm",
                    .label = "Record Enable",
                    .params = "{tracks?, value?: bool}",
                    .enabled = enabled::has_selection,
                    .handler = record_arm,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Shift+I",
                    .id = "mix.input_monitor",
                    .label = "Input Monitoring",
                    .params = "{tracks?, value?: bool}",
                    .enabled = enabled::has_selection,
                    .handler = input_monitor,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "mix.phase_invert",
                    .label = "Phase Invert",
                    .params = "{tracks?, value?: bool}",
                    .enabled = enabled::has_selection,
                    .handler = phase_invert,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "mix.trim",
                    .label = "Input Trim",
                    .params = "{tracks?, db}",
                    .enabled = enabled::has_selection,
                    .handler = trim,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "mix.automation_mode",
                    .label = "Automation Mode",
                    .params = "{tracks?, mode: off|read|touch|latch|touch/latch|write|trim}",
                    .enabled = enabled::has_selection,
                    .handler = automation_mode,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "mix.insert",
                    .label = "Insert Plugin",
                    .params = "{track?, slot?: 0..9 | a..j, plugin: id, params?: {id: value}}",
                    .enabled = enabled::has_selection,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "mix.insert_remove",
                    .label = "Remove Insert",
                    .params = "{track?, slot}",
                    .enabled = enabled::has_selection,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "mix.insert_bypass",
                    .label = "Bypass Insert",
                    .params = "{track?, slot, value?: bool}",
                    .enabled = enabled::has_selection,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "mix.insert_param",
                    .label = "Set Plugin Parameter",
                    .params = "{track?, slot, param, value}",
                    .enabled = enabled::has_selection,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "mix.insert_params",
                    .label = "Set Plugin Parameters",
                    .params = "{track?, slot, params: {id: value}, preset?: name} (unknown ids and "
                              "non-numeric values are errors)",
                    .enabled = enabled::has_selection,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "mix.insert_move",
                    .label = "Move Insert",
                    .params = "{track?, from, to}",
                    .enabled = enabled::has_selection,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "mix.send",
                    .label = "Assign Send",
                    .params = "{track?, slot?: 0..9|a..j, bus: name, level_db?: 0 (kept when re-targeting), "
                              "pre_fader?: false}",
                    .enabled = enabled::has_selection,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "mix.send_remove",
                    .label = "Remove Send",
                    .params = "{track?, slot}",
                    .enabled = enabled::has_selection,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "mix.send_level",
                    .label = "Send Level",
                    .params = "{track?, slot, db?, pan?, mute?, pre_fader?}",
                    .enabled = enabled::has_selection,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "mix.new_bus",
                    .label = "New Bus",
                    .params = "{name, format?: stereo}",
                    .enabled = enabled::always,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "automation.set_point",
                    .label = "Add Automation Breakpoint",
                    .params = "{track?, param: volume|pan|mute|send_a_level|plugin:a:<id>, at, value, from?}",
                    .enabled = enabled::has_selection,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "automation.write_range",
                    .label = "Write Automation",
                    .params = "{track?, param, start?, end?, value}",
                    .enabled = enabled::has_selection,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "automation.clear",
                    .label = "Clear Automation",
                    .params = "{track?, param?, start?, end?}",
                    .enabled = enabled::has_selection,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Cmd+Alt+T",
                    .id = "automation.thin",
                    .label = "Thin",
                    .menu = {"Edit", "Automation"},
                    .params = "{tracks?, tolerance?: 0.1}",
                    .enabled = enabled::has_selection,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "automation.thin_all",
                    .label = "Thin All",
                    .menu = {"Edit", "Automation"},
                    .params = "{tolerance?: 0.1}",
                    .enabled = enabled::has_tracks,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Cmd+/",
                    .id = "automation.write_to_current",
                    .label = "Write to Current",
                    .menu = {"Edit", "Automation"},
                    .params = "{tracks?}",
                    .enabled = enabled::has_edit_selection,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Cmd+Alt+/",
                    .id = "automation.write_to_all",
                    .label = "Write to All Enabled",
                    .menu = {"Edit", "Automation"},
                    .params = "{tracks?}",
                    .enabled = enabled::has_edit_selection,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "automation.volume_to_clip_gain",
                    .label = "Convert Volume Automation to Clip Gain",
                    .menu = {"Edit", "Automation"},
                    .params = "{tracks?}",
                    .enabled = enabled::has_edit_selection,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "automation.clip_gain_to_volume",
                    .label = "Convert Clip Gain to Volume Automation",
                    .menu = {"Edit", "Automation"},
                    .params = "{tracks?}",
                    .enabled = enabled::has_edit_selection,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Cmd+Alt+H",
                    .id = "automation.copy_to_send",
                    .label = "Copy to Send...",
                    .menu = {"Edit", "Automation"},
                    .params = "{tracks?, send: slot}",
                    .enabled = enabled::has_selection,
                    .journaled = true,
                    .undoable = true},
    };
}

} // namespace velmora::engine::cmd::mix
