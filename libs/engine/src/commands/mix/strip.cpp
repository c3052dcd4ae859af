// A track's channel strip: volume, pan, trim, the mute, solo, record, input and
// phase switches, and clearing solos and mutes.

#include "commands/mix/levels.h"
#include "commands/track/track_mixer.h"

#include <velmora/engine/automation_ops.h>
#include <velmora/engine/resolve.h>
#include <velmora/engine/track_ops.h>
#include <velmora/engine/values.h>
#include <velmora/model/arith.h>
#include <velmora/model/input_file.h>
#include <velmora/model/text.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include <fmt/format.h>

namespace velmora::engine::cmd::mix {

// Changes the mixer strips of the listed tracks and, for linked controls, of the tracks grouped
// with them. A handler resolves its targets, checks its params, calls begin_change and then takes
// one of two paths: straight writes by track position when groups_link finds no link, or a walk
// over the ids group_members returns. Volume passes its followers a step, while the switches give
// them the same value; pan and trim do not follow groups. A group counts only when it is active,
// has mix set and lists the attribute.
std::vector<Id> group_members(const model::CowVec<model::Group>& groups, Id track,
                              std::string_view attribute) {
    // The asked track goes in first, so the result is never empty and callers need no special case
    // for a track without groups.
    std::vector<Id> list{track};
    for (const auto& g : groups) {
        if (!g.active || !g.mix)
            continue;
        if (std::find(g.members.begin(), g.members.end(), track) == g.members.end())
            continue;
        if (std::find(g.attributes.begin(), g.attributes.end(), attribute) == g.attributes.end())
            continue;
        // Links are followed one level deep. With groups {1,2} and {2,3}, asking for 1 gives 1,2
        // while asking for 2 gives 2,1,3. The search of the list keeps a track that shares several
        // groups from being entered twice.
        for (Id m : g.members)
            if (std::find(list.begin(), list.end(), m) == list.end())
                list.push_back(m);
    }
    return list;
}

} // namespace velmora::engine::cmd::mix

namespace velmora::engine::cmd::mix::strip {
namespace {

using model::TrackKind;

// Whether any group carries `attribute` from one member to the others; when
// none does, group_members of every track is that track alone.
bool groups_link(const model::CowVec<model::Group>& groups, std::string_view attribute) {
    return std::any_of(groups.begin(), groups.end(), [&](const model::Group& g) {
        return g.active && g.mix && g.members.size() > 1 &&
               std::find(g.attributes.begin(), g.attributes.end(), attribute) != g.attributes.end();
    });
}

// Sets an absolute level or moves by a delta. On a linked strip the listed track takes the new
// level and its fellow members move by the step it really made, so a group keeps its balance until
// a member meets a bound.
CommandResult volume(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "mix.volume";
    auto targets = args::track_positions(engine, id, params);
    if (!targets)
        return err(std::move(targets).error());
    const std::optional<float> db = args::f32(params, "db");
    // The delta is read only when `db` is absent, so `db` wins when both are given.
    const std::optional<float> delta = db ? std::nullopt : args::f32(params, "delta_db");
    if (!db && !delta)
        return err(EngineError::bad_params(id, "`db` or `delta_db` required"));

    Session& s = engine.begin_change();
    const float amount = db ? *db : *delta;
    // Sets a listed strip's level and returns the step its group follows.
    auto set_level = [absolute = db.has_value(), amount](model::Mixer& strip) {
        const float old = strip.volume_db;
        const float target = absolute ? amount : old + amount;
        // A target past the float range cannot be clamped meaningfully: keep the level.
        const float now = std::isfinite(target) ? std::clamp(target, kVolumeMin, kVolumeMax) : old;
        strip.volume_db = now;
        // The step is measured after clamping. A strip at 10 with a delta of 6 stops at 12 and
        // returns 2, so followers move by 2 and not by 6. A kept level returns 0 and the followers
        // stay put.
        return now - old;
    };
    // Without a link the positions index the tracks directly and no id has to be looked up.
    if (!groups_link(s.groups, "volume")) {
        for (std::size_t p : *targets)
            set_level(s.tracks.write_now(p).mixer);
        return json::Value{{"tracks", targets->size()}};
    }
    // Tracks already moved as part of a leader's group are not taken as leaders again. With 1 and
    // 2 grouped, both listed and a delta of 3, leader 1 moves both by 3 and 2 is then skipped;
    // without the set both would end up 6 higher.
    std::unordered_set<Id> handled;
    for (Id leader : args::ids_at(s, *targets)) {
        if (handled.count(leader) != 0)
            continue;
        const std::vector<Id> members = group_members(s.groups, leader, "volume");
        handled.insert(members.begin(), members.end());

        // With `db` 0, a leader at -6 returns a step of 6, so a follower at -10 goes to -4 and not
        // to 0, even if it was listed too.
        const float step = set_level(s.find_track(leader)->mixer);
        for (Id member : members) {
            if (member == leader)
                continue;
            // A member id that finds no track is passed over. Each follower is clamped by itself:
            // one at 11 given a step of 2 stops at 12, which narrows or widens its distance to the
            // leader.
            if (model::Track* t = s.find_track(member))
                t->mixer.volume_db = std::clamp(t->mixer.volume_db + step, kVolumeMin, kVolumeMax);
        }
    }
    // The count is of the tracks listed, not of the group members that moved with them.
    return json::Value{{"tracks", targets->size()}};
}

CommandResult pan(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "mix.pan";
    auto targets = args::track_positions(engine, id, params);
    if (!targets)
        return err(std::move(targets).error());
    auto pan = args::required_f32(id, params, "pan");
    if (!pan)
        return err(std::move(pan).error());
    const float value = std::clamp(*pan, -1.0f, 1.0f);
    // Any index above 0 means the second pan value; a missing, zero or negative one means the
    // first. An index of 5 therefore acts as 1.
    const std::size_t index = args::i64(params, "index").value_or(0) > 0 ? 1 : 0;

    Session& s = engine.begin_change();
    for (std::size_t p : *targets) {
        auto& values = s.tracks.write_now(p).mixer.pan;
        // A track whose pan list has no such entry is left as it is: index 1 does nothing on a
        // strip with a single pan value.
        if (index < values.size())
            values[index] = value;
    }
    return json::Value{{"pan", static_cast<double>(value)}};
}

// The toggle rule: on unless every listed track already has the switch on.
bool wanted_switch(const Session& s, const json::Value& params, const std::vector<std::size_t>& targets,
                   bool model::Mixer::*field) {
    // An explicit value settles the matter, and the present state of the tracks is not looked at.
    if (auto value = args::flag(params, "value"))
        return *value;
    // With one track on and one off this gives true, so both go on; run again, both are on and it
    // gives false, so both go off. Only the listed tracks are asked, not their group members.
    return std::any_of(targets.begin(), targets.end(),
                       [&](std::size_t p) { return !(s.tracks[p].mixer.*field); });
}

// The kinds set_switch will change record_arm on. A track of another kind keeps its flag as it
// stands, whether the switch is going on or off.
bool can_record(TrackKind kind) {
    return kind == TrackKind::Audio || kind == TrackKind::Midi || kind == TrackKind::Instrument ||
           kind == TrackKind::Video;
}

// A switch set on the listed tracks, or on their group lists when `attribute`
// names the linked control.
CommandResult set_switch(Engine& engine, const json::Value& params, std::string_view id,
                         bool model::Mixer::*field, std::optional<std::string_view> attribute) {
    auto targets = args::track_positions(engine, id, params);
    if (!targets)
        return err(std::move(targets).error());
    Session& s = engine.begin_change();
    // Settled once, before the first write, so that the tracks written below cannot sway the
    // toggle and they share one value.
    const bool value = wanted_switch(s, params, *targets, field);
    // Comparing the member pointer tells record arming from the other switches, which have no
    // limit on track kind.
    const bool arming = field == &model::Mixer::record_arm;
    auto set = [&](model::Track& t) {
        if (!arming || can_record(t.kind))
            t.mixer.*field = value;
    };
    if (!attribute || !groups_link(s.groups, *attribute)) {
        for (std::size_t p : *targets)
            set(s.tracks.write_now(p));
        return json::Value{{"value", value}};
    }
    // A track reached through two listed members is simply set twice to the same value, so no
    // record of handled tracks is needed here as it is in volume.
    for (Id listed : args::ids_at(s, *targets))
        for (Id member : group_members(s.groups, listed, *attribute))
            if (model::Track* t = s.find_track(member))
                set(*t);
    return json::Value{{"value", value}};
}

CommandResult mute(Engine& engine, const json::Value& params) {
    return set_switch(engine, params, "mix.mute", &model::Mixer::mute, "mute");
}
CommandResult record_arm(Engine& engine, const json::Value& params) {
    // The group attribute is spelled "record", unlike the field and the command id; a group
    // listing "record_arm" would not link this switch.
    return set_switch(engine, params, "mix.record_arm", &model::Mixer::record_arm, "record");
}
CommandResult solo_safe(Engine& engine, const json::Value& params) {
    // Passing no attribute keeps the switch off the group path, so just the listed tracks change.
    // Input monitoring and phase invert work the same way.
    return set_switch(engine, params, "mix.solo_safe", &model::Mixer::solo_safe, std::nullopt);
}
CommandResult input_monitor(Engine& engine, const json::Value& params) {
    return set_switch(engine, params, "mix.input_monitor", &model::Mixer::input_monitor, std::nullopt);
}
CommandResult phase_invert(Engine& engine, const json::Value& params) {
    return set_switch(engine, params, "mix.phase_invert", &model::Mixer::phase_invert, std::nullopt);
}

// Follows set_switch, but has its own body because an exclusive solo must clear the other solos
// between settling the value and writing it.
CommandResult solo(Engine& engine, const json::Value& params) {
    auto targets = args::track_positions(engine, "mix.solo", params);
    if (!targets)
        return err(std::move(targets).error());
    // The param decides when given. Otherwise the session's solo mode does, and it counts as
    // exclusive when its text contains "xor" anywhere.
    const bool exclusive =
        args::bool_or(params, "exclusive", engine.session->edit.solo_mode.find("xor") != std::string::npos);
    Session& s = engine.begin_change();
    // The value has to be settled before the clearing below. With track 1 soloed and toggled it
    // comes out false, and the clearing is skipped; were the solos cleared first, track 1 would
    // look off and be soloed again.
    const bool value = wanted_switch(s, params, *targets, &model::Mixer::solo);
    // Solos are cleared session-wide, then set on the listed tracks and their groups. Turning a
    // solo off leaves the solos of unlisted, unlinked tracks alone.
    if (value && exclusive)
        s.tracks.update_if([](const model::Track& t) { return t.mixer.solo; },
                           [](model::Track& t) { t.mixer.solo = false; });
    if (!groups_link(s.groups, "solo")) {
        for (std::size_t p : *targets)
            s.tracks.write_now(p).mixer.solo = value;
        return json::Value{{"value", value}};
    }
    for (Id listed : args::ids_at(s, *targets))
        for (Id member : group_members(s.groups, listed, "solo"))
            if (model::Track* t = s.find_track(member))
                t->mixer.solo = value;
    return json::Value{{"value", value}};
}

CommandResult clear_solos(Engine& engine, const json::Value&) {
    // The first lambda picks the tracks and the second changes them, so tracks that are not soloed
    // are not handed to the writing step.
    engine.begin_change().tracks.update_if([](const model::Track& t) { return t.mixer.solo; },
                                           [](model::Track& t) { t.mixer.solo = false; });
    return json::Value::object();
}

CommandResult clear_mutes(Engine& engine, const json::Value&) {
    engine.begin_change().tracks.update_if([](const model::Track& t) { return t.mixer.mute; },
                                           [](model::Track& t) { t.mixer.mute = false; });
    return json::Value::object();
}

// Shares the lower bound of the volume but goes up to kTrimMax: 20 is kept here, where a volume
// would stop at 12. The reply carries the clamped value and not the one asked for.
CommandResult trim(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "mix.trim";
    auto targets = args::track_positions(engine, id, params);
    if (!targets)
        return err(std::move(targets).error());
    auto db = args::required_f32(id, params, "db");
    if (!db)
        return err(std::move(db).error());
    // Past the float range the value is infinite and lands on the nearer bound.
    const float value = std::clamp(*db, kVolumeMin, kTrimMax);
    Session& s = engine.begin_change();
    for (std::size_t p : *targets)
        s.tracks.write_now(p).mixer.trim_db = value;
    return json::Value{{"db", static_cast<double>(value)}};
}

} // namespace

// The two clearing rows are enabled without a selection because their handlers ignore the params
// and act on the tracks of the whole session.
std::vector<CommandSpec> commands() {
    return {
        CommandSpec{.id = "mix.volume",
                    .label = "Set Volume",
                    .params = "{tracks?, db: -144..12 | delta_db}",
                    .enabled = enabled::has_selection,
                    .handler = volume,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "mix.pan",
                    .label = "Set Pan",
                    .params = "{tracks?, pan: -1..1, index?: 0|1}",
                    .enabled = enabled::has_selection,
                    .handler = pan,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Shift+M",
                    .id = "mix.mute",
                    .label = "Mute",
                    .params = "{tracks?, value?: bool}",
                    .enabled = enabled::has_selection,
                    .handler = mute,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Shift+S",
                    .id = "mix.solo",
                    .label = "Solo",
                    .params = "{tracks?, value?: bool, exclusive?: bool}",
                    .enabled = enabled::has_selection,
                    .handler = solo,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "mix.solo_safe",
                    .label = "Solo Safe",
                    .params = "{tracks?, value?: bool}",
                    .enabled = enabled::has_selection,
                    .handler = solo_safe,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "mix.clear_solos",
                    .label = "Clear All Solos",
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = clear_solos,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "mix.clear_mutes",
                    .label = "Clear All Mutes",
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = clear_mutes,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Shift+R",
                    .id = "mix.record_arm",
                    .label = "Record Enable",
                    .params = "{tracks?, value?: bool}",
                    .enabled = enabled::has_selection,
                    .handler = record_arm,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Shift+I",
                    .id = "mix.input_monitor",
                    .label = "Input Monitoring",
                    .params = "{tracks?, value?: bool}",
                    .enabled = enabled::has_selection,
                    .handler = input_monitor,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "mix.phase_invert",
                    .label = "Phase Invert",
                    .params = "{tracks?, value?: bool}",
                    .enabled = enabled::has_selection,
                    .handler = phase_invert,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "mix.trim",
                    .label = "Input Trim",
                    .params = "{tracks?, db}",
                    .enabled = enabled::has_selection,
                    .handler = trim,
                    .keeps = Keeps::undo_and_journal},
    };
}

} // namespace velmora::engine::cmd::mix::strip
