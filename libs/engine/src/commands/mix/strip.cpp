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
namespace {

using model::TrackKind;

constexpr float kVolumeMin = -144.0f;
constexpr float kVolumeMax = 12.0f;
constexpr float kTrimMax = 24.0f;

// Whether any group carries `attribute` from one member to the others; when
// none does, group_members of every track is that track alone.
bool groups_link(const model::CowVec<model::Group>& groups, std::string_view attribute) {
    return std::any_of(groups.begin(), groups.end(), [&](const model::Group& g) {
        return g.active && g.mix && g.members.size() > 1 &&
               std::find(g.attributes.begin(), g.attributes.end(), attribute) != g.attributes.end();
    });
}

CommandResult volume(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "mix.volume";
    auto targets = args::track_positions(engine, id, params);
    if (!targets)
        return err(std::move(targets).error());
    const std::optional<float> db = args::f32(params, "db");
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
        return now - old;
    };
    if (!groups_link(s.groups, "volume")) {
        for (std::size_t p : *targets)
            set_level(s.tracks.write_now(p).mixer);
        return json::Value{{"tracks", targets->size()}};
    }
    std::unordered_set<Id> handled;
    for (Id leader : args::ids_at(s, *targets)) {
        if (handled.count(leader) != 0)
            continue;
        const std::vector<Id> members = group_members(s.groups, leader, "volume");
        handled.insert(members.begin(), members.end());

        const float step = set_level(s.find_track(leader)->mixer);
        for (Id member : members) {
            if (member == leader)
                continue;
            if (model::Track* t = s.find_track(member))
                t->mixer.volume_db = std::clamp(t->mixer.volume_db + step, kVolumeMin, kVolumeMax);
        }
    }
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
    const std::size_t index = args::i64(params, "index").value_or(0) > 0 ? 1 : 0;

    Session& s = engine.begin_change();
    for (std::size_t p : *targets) {
        auto& values = s.tracks.write_now(p).mixer.pan;
        if (index < values.size())
            values[index] = value;
    }
    return json::Value{{"pan", static_cast<double>(value)}};
}

// The toggle rule: on unless every listed track already has the switch on.
bool wanted_switch(const Session& s, const json::Value& params, const std::vector<std::size_t>& targets,
                   bool model::Mixer::*field) {
    if (auto value = args::flag(params, "value"))
        return *value;
    return std::any_of(targets.begin(), targets.end(),
                       [&](std::size_t p) { return !(s.tracks[p].mixer.*field); });
}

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
    const bool value = wanted_switch(s, params, *targets, field);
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
    return set_switch(engine, params, "mix.record_arm", &model::Mixer::record_arm, "record");
}
CommandResult solo_safe(Engine& engine, const json::Value& params) {
    return set_switch(engine, params, "mix.solo_safe", &model::Mixer::solo_safe, std::nullopt);
}
CommandResult input_monitor(Engine& engine, const json::Value& params) {
    return set_switch(engine, params, "mix.input_monitor", &model::Mixer::input_monitor, std::nullopt);
}
CommandResult phase_invert(Engine& engine, const json::Value& params) {
    return set_switch(engine, params, "mix.phase_invert", &model::Mixer::phase_invert, std::nullopt);
}

CommandResult solo(Engine& engine, const json::Value& params) {
    auto targets = args::track_positions(engine, "mix.solo", params);
    if (!targets)
        return err(std::move(targets).error());
    const bool exclusive =
        args::bool_or(params, "exclusive", engine.session->edit.solo_mode.find("xor") != std::string::npos);
    Session& s = engine.begin_change();
    const bool value = wanted_switch(s, params, *targets, &model::Mixer::solo);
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
    engine.begin_change().tracks.update_if([](const model::Track& t) { return t.mixer.solo; },
                                           [](model::Track& t) { t.mixer.solo = false; });
    return json::Value::object();
}

CommandResult clear_mutes(Engine& engine, const json::Value&) {
    engine.begin_change().tracks.update_if([](const model::Track& t) { return t.mixer.mute; },
                                           [](model::Track& t) { t.mixer.mute = false; });
    return json::Value::object();
}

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

CommandResult automation_mode(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "mix.automation_mode";
    auto targets = args::track_positions(engine, id, params);
    if (!targets)
        return err(std::move(targets).error());
    std::optional<model::AutomationMode> mode;
    if (auto text = args::str(params, "mode"))
        mode = model::parse_automation_mode(*text);
    if (!mode)
        return err(EngineError::bad_params(id, "unknown mode"));
    Session& s = engine.begin_change();
    for (std::size_t p : *targets)
        s.tracks.write_now(p).mixer.automation_mode = *mode;
    return json::Value{{"mode", std::string(model::automation_mode_stored_name(*mode))}};
}

// ---- insert slots -------------------------------------------------------------

std::optional<model::Insert>& insert_slot(Session& s, Id track, std::size_t slot) {
    return s.find_track(track)->mixer.inserts[slot];
}

CommandResult insert(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "mix.insert";
    const auto plugin = args::str(params, "plugin");
    if (!plugin)
        return err(EngineError::bad_params(id, "`plugin` required"));
    VELMORA_TRY(const dsp::PluginInfo* info, track_ops::named_plugin(id, *plugin));
    auto targets = args::tracks(engine, id, params);
    if (!targets)
        return err(std::move(targets).error());
    auto given = args::optional_slot(id, params);
    if (!given)
        return err(std::move(given).error());

    Session& s = engine.begin_change();
    const Id track = targets->front();
    std::optional<std::size_t> slot = *given;
    if (!slot) {
        const auto& inserts = std::as_const(s).find_track(track)->mixer.inserts;
        for (std::size_t i = 0; i < inserts.size() && !slot; ++i)
            if (!inserts[i])
                slot = i;
    }
    if (!slot)
        return err(EngineError::bad_params(id, "all insert slots are in use"));
    model::Insert fresh = track_ops::new_insert(std::string(*plugin), *info);
    if (const json::Value* values = args::get(params, "params"); values != nullptr && values->is_object()) {
        for (const auto& [key, value] : values->items()) {
            const dsp::ParamInfo* p = info->param(key);
            if (p == nullptr)
                return err(EngineError::bad_params_msg(
                    id, fmt::format("`{}` has no parameter `{}`", *plugin, model::shown_name(key))));
            // Anything but a number leaves the default in place.
            if (const auto number = args::f32(*values, key))
                fresh.params[key] = track_ops::limit_param(*p, *number);
        }
    }
    insert_slot(s, track, *slot) = std::move(fresh);
    return json::Value{{"plugin", info->id}, {"slot", *slot}, {"track", track}};
}

CommandResult insert_remove(Engine& engine, const json::Value& params) {
    auto at = args::track_and_slot(engine, "mix.insert_remove", params);
    if (!at)
        return err(std::move(at).error());
    insert_slot(engine.begin_change(), at->first, at->second).reset();
    return json::Value::object();
}

CommandResult insert_bypass(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "mix.insert_bypass";
    auto at = args::track_and_slot(engine, id, params);
    if (!at)
        return err(std::move(at).error());
    const auto value = args::flag(params, "value");
    auto& slot = insert_slot(engine.begin_change(), at->first, at->second);
    if (!slot)
        return err(EngineError::bad_params(id, "empty slot"));
    slot->bypass = value.value_or(!slot->bypass);
    return json::Value{{"bypass", slot->bypass}};
}

CommandResult insert_param(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "mix.insert_param";
    auto at = args::track_and_slot(engine, id, params);
    if (!at)
        return err(std::move(at).error());
    const auto param = args::str(params, "param");
    if (!param)
        return err(EngineError::bad_params(id, "`param` required"));
    const auto value = args::f32(params, "value");
    if (!value)
        return err(EngineError::bad_params(id, "`value` must be a number"));
    auto& slot = insert_slot(engine.begin_change(), at->first, at->second);
    if (!slot)
        return err(EngineError::bad_params(id, "empty slot"));
    const dsp::PluginInfo* info = track_ops::find_plugin(slot->plugin);
    if (info == nullptr)
        return err(EngineError::bad_params(id, "unknown plugin"));
    const dsp::ParamInfo* p = info->param(*param);
    if (p == nullptr)
        return err(EngineError::bad_params_msg(
            id, fmt::format("`{}` has no parameter `{}`", info->id, model::shown_name(*param))));
    const float stored = track_ops::limit_param(*p, *value);
    slot->params[p->id] = stored;
    return json::Value{{"value", values::f32(stored)}};
}

CommandResult insert_params(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "mix.insert_params";
    auto at = args::track_and_slot(engine, id, params);
    if (!at)
        return err(std::move(at).error());
    const json::Value* entries = args::get(params, "params");
    if (entries == nullptr || !entries->is_object())
        return err(EngineError::bad_params(id, "`params` must be an object"));
    const auto preset = args::str(params, "preset");
    auto& slot = insert_slot(engine.begin_change(), at->first, at->second);
    if (!slot)
        return err(EngineError::bad_params(id, "empty slot"));
    const dsp::PluginInfo* info = track_ops::find_plugin(slot->plugin);
    if (info == nullptr)
        return err(EngineError::bad_params(id, "unknown plugin"));
    // Every entry is checked before the first is stored; object keys come sorted.
    std::vector<std::string> unknown;
    std::vector<std::string> not_numbers;
    for (const auto& [key, value] : entries->items()) {
        if (info->param(key) == nullptr)
            unknown.push_back(key);
        else if (!value.is_number())
            not_numbers.push_back(key);
    }
    if (!unknown.empty())
        return err(EngineError::bad_params_msg(
            id, fmt::format("`{}` has no parameter(s): {}", info->id,
                            model::shown_name(fmt::format("{}", fmt::join(unknown, ", "))))));
    if (!not_numbers.empty())
        return err(EngineError::bad_params_msg(
            id, fmt::format("parameter(s) need a numeric value: {}",
                            model::shown_name(fmt::format("{}", fmt::join(not_numbers, ", "))))));
    std::size_t set = 0;
    for (const auto& [key, value] : entries->items()) {
        slot->params[key] = track_ops::limit_param(*info->param(key), *args::f32(*entries, key));
        ++set;
    }
    if (preset)
        slot->preset = std::string(*preset);
    return json::Value{{"set", set}};
}

CommandResult insert_move(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "mix.insert_move";
    auto targets = args::tracks(engine, id, params);
    if (!targets)
        return err(std::move(targets).error());
    const auto from = args::slot_index(params, "from");
    if (!from)
        return err(EngineError::bad_params(id, "`from` slot"));
    const auto to = args::slot_index(params, "to");
    if (!to)
        return err(EngineError::bad_params(id, "`to` slot"));
    auto& inserts = engine.begin_change().find_track(targets->front())->mixer.inserts;
    std::swap(inserts[*from], inserts[*to]);
    return json::Value::object();
}

// ---- sends and busses ---------------------------------------------------------------

float clamp_level(float db) {
    return std::clamp(db, kVolumeMin, kVolumeMax);
}

CommandResult send(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "mix.send";
    const auto bus_name = args::str(params, "bus");
    if (!bus_name)
        return err(EngineError::bad_params(id, "`bus` required"));
    auto targets = args::tracks(engine, id, params);
    if (!targets)
        return err(std::move(targets).error());
    auto given = args::optional_slot(id, params);
    if (!given)
        return err(std::move(given).error());
    const model::Bus* bus = engine.session->find_bus_by_name(*bus_name);
    if (bus == nullptr)
        return err(EngineError::bad_params_msg(
            id, fmt::format("no bus named \"{}\"", model::shown_name(*bus_name))));
    const Id bus_id = bus->id;
    const Id track = targets->front();
    std::optional<std::size_t> slot = *given;
    if (!slot) {
        const auto& sends = engine.session->find_track(track)->mixer.sends;
        for (std::size_t i = 0; i < sends.size() && !slot; ++i)
            if (!sends[i])
                slot = i;
    }
    if (!slot)
        return err(EngineError::bad_params(id, "all send slots are in use"));

    auto& sends = engine.begin_change().find_track(track)->mixer.sends;
    model::SendSlot next = sends[*slot] ? *sends[*slot] : track_ops::new_send(bus_id);
    next.target = model::Route::bus(bus_id);
    next.level_db = clamp_level(args::f32(params, "level_db").value_or(next.level_db));
    next.pre_fader = args::bool_or(params, "pre_fader", next.pre_fader);
    sends[*slot] = std::move(next);
    return json::Value{{"bus", bus_id}, {"slot", *slot}};
}

CommandResult send_remove(Engine& engine, const json::Value& params) {
    auto at = args::track_and_slot(engine, "mix.send_remove", params);
    if (!at)
        return err(std::move(at).error());
    engine.begin_change().find_track(at->first)->mixer.sends[at->second].reset();
    return json::Value::object();
}

CommandResult send_level(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "mix.send_level";
    auto at = args::track_and_slot(engine, id, params);
    if (!at)
        return err(std::move(at).error());
    auto& slot = engine.begin_change().find_track(at->first)->mixer.sends[at->second];
    if (!slot)
        return err(EngineError::bad_params(id, "empty send slot"));
    if (auto db = args::f32(params, "db"))
        slot->level_db = clamp_level(*db);
    if (auto pan = args::f32(params, "pan"))
        slot->pan = std::clamp(*pan, -1.0f, 1.0f);
    slot->mute = args::bool_or(params, "mute", slot->mute);
    slot->pre_fader = args::bool_or(params, "pre_fader", slot->pre_fader);
    return json::Value{{"send", values::to_value(*slot)}};
}

CommandResult new_bus(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "mix.new_bus";
    const auto name = args::str(params, "name");
    if (!name || model::text::trim_unicode_space(*name).empty())
        return err(EngineError::bad_params(id, "`name` required"));
    model::ChannelFormat format(model::ChannelFormat::Kind::Stereo);
    if (auto text = args::str(params, "format"))
        format = model::ChannelFormat::parse(*text).value_or(format);
    auto bus =
        engine.begin_change().find_or_add_bus(track_ops::fit_text(*name, track_ops::kNameChars), format);
    if (!bus)
        return err(EngineError::message(std::string(model::session_error_text(bus.error()))));
    return json::Value{{"bus", *bus}};
}

// ---------------------------------------------------------------- automation

// The parameter a command names: volume unless `param` is a string.
Result<model::AutoParam, EngineError> automation_param(std::string_view id, const json::Value& params) {
    VELMORA_TRY(const auto text, args::text(id, params, "param"));
    if (!text)
        return model::AutoParam::volume();
    if (auto param = model::AutoParam::parse(*text))
        return std::move(*param);
    return err(EngineError::bad_params_msg(
        id, fmt::format("unknown automation param `{}`", model::shown_name(*text))));
}

Result<float, EngineError> required_value(std::string_view id, const json::Value& params) {
    if (auto value = args::finite(params, "value"))
        return static_cast<float>(*value);
    return err(EngineError::bad_params(id, "`value` required"));
}

CommandResult set_point(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "automation.set_point";
    VELMORA_TRY(auto targets, args::tracks(engine, id, params));
    VELMORA_TRY(auto param, automation_param(id, params));
    VELMORA_TRY(auto at_given, args::position(engine, id, params, "at"));
    VELMORA_TRY(auto from, args::position(engine, id, params, "from"));
    VELMORA_TRY(auto value, required_value(id, params));
    const Samples at = std::max<Samples>(at_given.value_or(engine.session->edit.selection.start), 0);
    Session& s = engine.begin_change();
    for (Id t : targets)
        if (model::Track* track = s.find_track(t))
            automation_ops::set_point(*track, param, at, from, value);
    return json::Value{{"at", at}, {"value", values::f32(value)}};
}

CommandResult write_range(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "automation.write_range";
    VELMORA_TRY(auto targets, args::tracks(engine, id, params));
    VELMORA_TRY(auto param, automation_param(id, params));
    VELMORA_TRY(auto range, args::range(engine, id, params));
    VELMORA_TRY(auto value, required_value(id, params));
    Session& s = engine.begin_change();
    for (Id t : targets)
        if (model::Track* track = s.find_track(t))
            automation_ops::write_range(*track, param, range.start, range.end, value);
    return json::Value::object();
}

CommandResult clear_automation(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "automation.clear";
    VELMORA_TRY(auto targets, args::tracks(engine, id, params));
    std::optional<model::AutoParam> param;
    // Without a `param` every lane is cleared.
    VELMORA_TRY(const auto named, args::text(id, params, "param"));
    if (named) {
        VELMORA_TRY(auto one, automation_param(id, params));
        param = std::move(one);
    }
    VELMORA_TRY(auto range, args::range(engine, id, params));
    Session& s = engine.begin_change();
    std::size_t removed = 0;
    for (Id t : targets)
        if (model::Track* track = s.find_track(t))
            removed += automation_ops::clear(*track, param, range.start, range.end);
    return json::Value{{"removed", removed}};
}

float thin_tolerance(const json::Value& params) {
    const float t = args::finite(params, "tolerance") ? args::f32_or(params, "tolerance", 0.1f) : 0.1f;
    return std::clamp(t, 0.0f, 100.0f);
}

CommandResult thin(Engine& engine, const json::Value& params) {
    VELMORA_TRY(auto targets, args::tracks(engine, "automation.thin", params));
    const float tolerance = thin_tolerance(params);
    Session& s = engine.begin_change();
    return json::Value{{"removed", automation_ops::thin_lanes(s, targets, tolerance)}};
}

CommandResult thin_all(Engine& engine, const json::Value& params) {
    const float tolerance = thin_tolerance(params);
    Session& s = engine.begin_change();
    std::vector<Id> all;
    for (const model::Track& t : std::as_const(s).tracks)
        all.push_back(t.id);
    return json::Value{{"removed", automation_ops::thin_lanes(s, all, tolerance)}};
}

CommandResult write_static(Engine& engine, const json::Value& params, bool all) {
    constexpr std::string_view id = "automation.write_to_current";
    VELMORA_TRY(auto targets, args::tracks(engine, id, params));
    VELMORA_TRY(auto range, args::range(engine, id, params));
    Session& s = engine.begin_change();
    for (Id t : targets) {
        model::Track* track = s.find_track(t);
        if (track == nullptr)
            continue;
        std::vector<model::AutoParam> list;
        if (all)
            list = automation_ops::write_to_all_params(*track);
        else
            list.push_back(model::AutoParam::parse(track->view).value_or(model::AutoParam::volume()));
        automation_ops::write_static_values(*track, list, range.start, range.end);
    }
    return json::Value::object();
}

CommandResult write_to_current(Engine& engine, const json::Value& params) {
    return write_static(engine, params, false);
}
CommandResult write_to_all(Engine& engine, const json::Value& params) {
    return write_static(engine, params, true);
}

template <void (*Convert)(model::Track&, Samples, Samples)>
CommandResult convert(Engine& engine, const json::Value& params, std::string_view id) {
    VELMORA_TRY(auto targets, args::tracks(engine, id, params));
    VELMORA_TRY(auto range, args::range(engine, id, params));
    Session& s = engine.begin_change();
    for (Id t : targets)
        if (model::Track* track = s.find_track(t))
            Convert(*track, range.start, range.end);
    return json::Value::object();
}

CommandResult volume_to_clip_gain(Engine& engine, const json::Value& params) {
    return convert<automation_ops::volume_to_clip_gain>(engine, params, "automation.volume_to_clip_gain");
}
CommandResult clip_gain_to_volume(Engine& engine, const json::Value& params) {
    return convert<automation_ops::clip_gain_to_volume>(engine, params, "automation.clip_gain_to_volume");
}

CommandResult copy_to_send(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "automation.copy_to_send";
    VELMORA_TRY(auto targets, args::tracks(engine, id, params));
    std::size_t slot = 0;
    const json::Value* send = args::get(params, "send");
    if (send != nullptr && !send->is_null()) {
        const auto read = args::slot_index(params, "send");
        if (!read)
            return err(EngineError::bad_params(id, "`send` must be 0..9 or a..j"));
        slot = *read;
    }
    Session& s = engine.begin_change();
    for (Id t : targets)
        if (model::Track* track = s.find_track(t))
            automation_ops::copy_to_send(*track, static_cast<std::uint8_t>(slot));
    return json::Value::object();
}

} // namespace

std::vector<Id> group_members(const model::CowVec<model::Group>& groups, Id track,
                              std::string_view attribute) {
    std::vector<Id> list{track};
    for (const auto& g : groups) {
        if (!g.active || !g.mix)
            continue;
        if (std::find(g.members.begin(), g.members.end(), track) == g.members.end())
            continue;
        if (std::find(g.attributes.begin(), g.attributes.end(), attribute) == g.attributes.end())
            continue;
        for (Id m : g.members)
            if (std::find(list.begin(), list.end(), m) == list.end())
                list.push_back(m);
    }
    return list;
}

std::vector<CommandSpec> commands() {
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
                    .handler = insert,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "mix.insert_remove",
                    .label = "Remove Insert",
                    .params = "{track?, slot}",
                    .enabled = enabled::has_selection,
                    .handler = insert_remove,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "mix.insert_bypass",
                    .label = "Bypass Insert",
                    .params = "{track?, slot, value?: bool}",
                    .enabled = enabled::has_selection,
                    .handler = insert_bypass,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "mix.insert_param",
                    .label = "Set Plugin Parameter",
                    .params = "{track?, slot, param, value}",
                    .enabled = enabled::has_selection,
                    .handler = insert_param,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "mix.insert_params",
                    .label = "Set Plugin Parameters",
                    .params = "{track?, slot, params: {id: value}, preset?: name} (unknown ids and "
                              "non-numeric values are errors)",
                    .enabled = enabled::has_selection,
                    .handler = insert_params,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "mix.insert_move",
                    .label = "Move Insert",
                    .params = "{track?, from, to}",
                    .enabled = enabled::has_selection,
                    .handler = insert_move,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "mix.send",
                    .label = "Assign Send",
                    .params = "{track?, slot?: 0..9|a..j, bus: name, level_db?: 0 (kept when re-targeting), "
                              "pre_fader?: false}",
                    .enabled = enabled::has_selection,
                    .handler = send,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "mix.send_remove",
                    .label = "Remove Send",
                    .params = "{track?, slot}",
                    .enabled = enabled::has_selection,
                    .handler = send_remove,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "mix.send_level",
                    .label = "Send Level",
                    .params = "{track?, slot, db?, pan?, mute?, pre_fader?}",
                    .enabled = enabled::has_selection,
                    .handler = send_level,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "mix.new_bus",
                    .label = "New Bus",
                    .params = "{name, format?: stereo}",
                    .enabled = enabled::always,
                    .handler = new_bus,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "automation.set_point",
                    .label = "Add Automation Breakpoint",
                    .params = "{track?, param: volume|pan|mute|send_a_level|plugin:a:<id>, at, value, from?}",
                    .enabled = enabled::has_selection,
                    .handler = set_point,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "automation.write_range",
                    .label = "Write Automation",
                    .params = "{track?, param, start?, end?, value}",
                    .enabled = enabled::has_selection,
                    .handler = write_range,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "automation.clear",
                    .label = "Clear Automation",
                    .params = "{track?, param?, start?, end?}",
                    .enabled = enabled::has_selection,
                    .handler = clear_automation,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Cmd+Alt+T",
                    .id = "automation.thin",
                    .label = "Thin",
                    .menu = {"Edit", "Automation"},
                    .params = "{tracks?, tolerance?: 0.1}",
                    .enabled = enabled::has_selection,
                    .handler = thin,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "automation.thin_all",
                    .label = "Thin All",
                    .menu = {"Edit", "Automation"},
                    .params = "{tolerance?: 0.1}",
                    .enabled = enabled::has_tracks,
                    .handler = thin_all,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Cmd+/",
                    .id = "automation.write_to_current",
                    .label = "Write to Current",
                    .menu = {"Edit", "Automation"},
                    .params = "{tracks?}",
                    .enabled = enabled::has_edit_selection,
                    .handler = write_to_current,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Cmd+Alt+/",
                    .id = "automation.write_to_all",
                    .label = "Write to All Enabled",
                    .menu = {"Edit", "Automation"},
                    .params = "{tracks?}",
                    .enabled = enabled::has_edit_selection,
                    .handler = write_to_all,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "automation.volume_to_clip_gain",
                    .label = "Convert Volume Automation to Clip Gain",
                    .menu = {"Edit", "Automation"},
                    .params = "{tracks?}",
                    .enabled = enabled::has_edit_selection,
                    .handler = volume_to_clip_gain,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.id = "automation.clip_gain_to_volume",
                    .label = "Convert Clip Gain to Volume Automation",
                    .menu = {"Edit", "Automation"},
                    .params = "{tracks?}",
                    .enabled = enabled::has_edit_selection,
                    .handler = clip_gain_to_volume,
                    .journaled = true,
                    .undoable = true},
        CommandSpec{.shortcut = "Cmd+Alt+H",
                    .id = "automation.copy_to_send",
                    .label = "Copy to Send...",
                    .menu = {"Edit", "Automation"},
                    .params = "{tracks?, send: slot}",
                    .enabled = enabled::has_selection,
                    .handler = copy_to_send,
                    .journaled = true,
                    .undoable = true},
    };
}

} // namespace velmora::engine::cmd::mix
