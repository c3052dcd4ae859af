// The clip commands: locks, order, rating, names and colour, clip gain, clip
// groups, loops, sync points and quantizing, elastic stretching and placing a
// Clip List file on the timeline.

#include "commands/modules.h"

#include <velmora/engine/clip_ops.h>
#include <velmora/engine/editing.h>
#include <velmora/engine/render_io.h>
#include <velmora/engine/resolve.h>
#include <velmora/model/arith.h>
#include <velmora/model/text.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

namespace velmora::engine::cmd::clip {

namespace {

using model::Clip;

// ---------------------------------------------------------------- attributes

CommandResult toggle_flag(Engine& engine, const json::Value& params, bool Clip::*field,
                          std::string_view command) {
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, command, params));
    Session& s = engine.begin_change();
    bool state = false;
    if (auto value = args::flag(params, "value")) {
        state = *value;
    } else {
        bool all_set = true;
        for (Id id : ids) {
            const Clip* c = std::as_const(s).find_clip(id);
            all_set = all_set && c != nullptr && (c->*field);
        }
        state = !all_set;
    }
    const std::size_t changed = clip_ops::update_clips(s, ids, [&](Clip& c) { c.*field = state; });
    return json::Value{{"clips", changed}, {"value", state}};
}

CommandResult edit_lock(Engine& engine, const json::Value& params) {
    return toggle_flag(engine, params, &Clip::edit_locked, "clip.edit_lock");
}
CommandResult time_lock(Engine& engine, const json::Value& params) {
    return toggle_flag(engine, params, &Clip::time_locked, "clip.time_lock");
}

CommandResult reorder(Engine& engine, const json::Value& params, bool to_front) {
    VELMORA_TRY(const std::vector<Id> ids,
                args::clips(engine, to_front ? "clip.bring_to_front" : "clip.send_to_back", params));
    clip_ops::reorder(engine.begin_change(), ids, to_front);
    return json::Value::object();
}
CommandResult send_to_back(Engine& engine, const json::Value& params) {
    return reorder(engine, params, false);
}
CommandResult bring_to_front(Engine& engine, const json::Value& params) {
    return reorder(engine, params, true);
}

CommandResult rating(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, "clip.rating", params));
    const auto value = static_cast<std::uint8_t>(
        arith::clamp<std::int64_t>(args::rounded_integer(params, "rating").value_or(0), 0, 5));
    clip_ops::update_clips(engine.begin_change(), ids, [&](Clip& c) { c.rating = value; });
    return json::Value{{"rating", value}};
}

CommandResult rename(Engine& engine, const json::Value& params) {
    const auto given = args::str(params, "name");
    const std::string_view name = given ? model::text::trim_unicode_space(*given) : std::string_view{};
    if (name.empty())
        return err(EngineError::bad_params("clip.rename", "`name` required"));
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, "clip.rename", params));
    const std::string kept = model::text::fit_text(name, model::text::kNameChars);
    const std::size_t renamed =
        clip_ops::update_clips(engine.begin_change(), ids, [&](Clip& c) { c.name = kept; });
    return json::Value{{"clips", renamed}};
}

CommandResult capture(Engine& engine, const json::Value& params) {
    std::string name(args::str(params, "name").value_or("Captured"));
    model::text::truncate_chars(name, model::text::kNameChars);
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, "clip.capture", params));
    const std::size_t renamed =
        clip_ops::update_clips(engine.begin_change(), ids, [&](Clip& c) { c.name = name; });
    return json::Value{{"clips", renamed}};
}

std::uint8_t colour_component(const json::Value& list, std::size_t i) {
    if (i >= list.size())
        return 0;
    const json::Value& v = list[i];
    if (v.is_number_unsigned())
        return static_cast<std::uint8_t>(std::min<std::uint64_t>(v.get<std::uint64_t>(), 255));
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
        return static_cast<std::uint8_t>(std::min<std::int64_t>(v.get<std::int64_t>(), 255));
    return 0;
}

CommandResult color(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, "clip.color", params));
    std::optional<model::Color> colour;
    if (const json::Value* v = args::get(params, "color"); v != nullptr && v->is_array())
        colour = model::Color{colour_component(*v, 0), colour_component(*v, 1), colour_component(*v, 2)};
    clip_ops::update_clips(engine.begin_change(), ids, [&](Clip& c) { c.color = colour; });
    return json::Value::object();
}

// ---------------------------------------------------------------- clip gain

constexpr double kLeastGain = -144.0;
constexpr double kMostGain = 36.0;

std::optional<double> number_at(const json::Value& params, std::string_view key) {
    const json::Value* v = args::get(params, key);
    if (v == nullptr || !v->is_number())
        return std::nullopt;
    return v->get<double>();
}

// Sets the gain of the clips to `db`, or moves it by `delta`; counts the clips changed.
json::Value change_gain(Engine& engine, const std::vector<Id>& ids, std::optional<double> db, double delta) {
    const std::size_t changed = clip_ops::update_clips(engine.begin_change(), ids, [&](Clip& c) {
        const double wanted = db ? *db : static_cast<double>(c.gain_db) + delta;
        c.gain_db = static_cast<float>(arith::clamp_finite(wanted, kLeastGain, kMostGain, 0.0));
    });
    return json::Value{{"clips", changed}};
}

CommandResult set_gain(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, "clip.gain", params));
    const auto db = number_at(params, "db");
    const auto delta = number_at(params, "delta_db");
    if (!db && !delta)
        return err(EngineError::bad_params("clip.gain", "`db` or `delta_db` required"));
    return change_gain(engine, ids, db, delta.value_or(0.0));
}

CommandResult nudge_gain(Engine& engine, const json::Value& params, double step) {
    const std::string_view id = step > 0.0 ? "clip.gain_nudge_up" : "clip.gain_nudge_down";
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, id, params));
    return change_gain(engine, ids, std::nullopt, step);
}
CommandResult gain_nudge_up(Engine& engine, const json::Value& params) {
    return nudge_gain(engine, params, 1.0);
}
CommandResult gain_nudge_down(Engine& engine, const json::Value& params) {
    return nudge_gain(engine, params, -1.0);
}

CommandResult bypass_gain(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, "clip.gain_bypass", params));
    clip_ops::update_clips(engine.begin_change(), ids, [](Clip& c) {
        c.gain_db = 0.0f;
        c.gain_env.clear();
    });
    return json::Value::object();
}

CommandResult render_gain(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, "clip.gain_render", params));
    std::size_t rendered = 0;
    for (Id id : ids) {
        auto done = render::render_clips(engine, "clip.gain_render", id);
        if (!done)
            return err(std::move(done).error());
        rendered += *done ? 1 : 0;
    }
    return json::Value{{"rendered", rendered}};
}

// ---------------------------------------------------------------- groups

CommandResult group(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, "clip.group", params));
    if (ids.size() < 2)
        return err(EngineError::bad_params("clip.group", "select two or more clips"));
    Session& s = engine.begin_change();
    auto id = s.allocate_id();
    if (!id)
        return err(EngineError::bad_params("clip.group", model::session_error_text(id.error())));
    clip_ops::update_clips(s, ids, [&](Clip& c) { c.group = *id; });
    return json::Value{{"group", *id}};
}

CommandResult ungroup(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, "clip.ungroup", params));
    clip_ops::update_clips(engine.begin_change(), ids, [](Clip& c) { c.group.reset(); });
    return json::Value::object();
}

CommandResult ungroup_all(Engine& engine, const json::Value&) {
    clip_ops::ungroup_all(engine.begin_change());
    return json::Value::object();
}

// ---------------------------------------------------------------- loops

CommandResult loop_clips(Engine& engine, const json::Value& params) {
    constexpr std::string_view kId = "clip.loop";
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, kId, params));
    clip_ops::LoopRequest request;
    request.count = arith::clamp<std::int64_t>(args::rounded_integer(params, "count").value_or(4), 1, 512);
    auto length = args::position(engine, kId, params, "length");
    if (!length)
        return err(std::move(length).error());
    request.length = *length;
    request.fill = args::is_true(params, "fill");
    Session& s = engine.begin_change();
    request.session_end = s.end_position();
    auto loops = clip_ops::loop_clips(s, kId, ids, request);
    if (!loops)
        return err(std::move(loops).error());
    return json::Value{{"loops", *loops}};
}

// ---------------------------------------------------------------- sync points

CommandResult identify_sync_point(Engine& engine, const json::Value& params) {
    auto at = args::position(engine, "clip.identify_sync_point", params, "at");
    if (!at)
        return err(std::move(at).error());
    const Samples position = at->value_or(engine.session->edit.selection.start);
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, "clip.identify_sync_point", params));
    clip_ops::update_clips(engine.begin_change(), ids, [&](Clip& c) {
        c.sync_point = arith::clamp<Samples>(arith::sat_sub(position, c.start), 0, c.length);
    });
    return json::Value::object();
}

CommandResult remove_sync_point(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, "clip.remove_sync_point", params));
    std::vector<Id> kept;
    for (Id id : ids)
        if (const Clip* c = engine.session->find_clip(id); c != nullptr && c->sync_point != 0)
            kept.push_back(id);
    if (!kept.empty())
        clip_ops::update_clips(engine.begin_change(), kept, [](Clip& c) { c.sync_point = 0; });
    return json::Value{{"clips", kept.size()}};
}

CommandResult quantize_to_grid(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, "clip.quantize_to_grid", params));
    std::vector<std::pair<Id, Samples>> moves;
    for (Id id : ids)
        if (const Clip* c = engine.session->find_clip(id))
            moves.emplace_back(id, clip_ops::grid_distance(*engine.session, *c));
    Session& s = engine.begin_change();
    for (const auto& [id, distance] : moves)
        if (auto moved = editing::move_clips(s, {id}, distance, {}); !moved)
            return err(
                EngineError::bad_params("clip.quantize_to_grid", editing::edit_error_text(moved.error())));
    return json::Value{{"clips", moves.size()}};
}

// ---------------------------------------------------------------- elastic stretching

constexpr std::string_view kElastic = "clip.elastic_properties";

bool has_elastic_mode(const model::Track& track) {
    return track.elastic && *track.elastic != "varispeed";
}

CommandResult elastic_properties(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, kElastic, params));
    const double ratio = arith::clamp(number_at(params, "ratio").value_or(1.0), 0.05, 20.0);
    Session& s = engine.begin_change();
    std::size_t rendered = 0;
    for (Id id : ids) {
        auto found = std::as_const(s).find_clip_with_track(id);
        if (!found)
            continue;
        const Id track = found->track;
        Clip work = *found->clip;
        const auto record = clip_ops::elastic_record(s, id);
        if (record) {
            work.content = model::AudioContent{record->source, record->offset};
            work.length = std::max<Samples>(record->length, 1);
            work.stretch = 1.0;
        }
        const bool audio = std::holds_alternative<model::AudioContent>(work.content);
        if (!has_elastic_mode(*std::as_const(s).find_track(track)) || !audio) {
            clip_ops::find_clip_mut(s, id)->stretch = ratio;
            continue;
        }
        const Samples target =
            std::max<Samples>(arith::round_i64(static_cast<double>(work.length) * ratio), 1);
        auto source = clip_ops::stretch_clip(s, kElastic, work, target);
        if (!source)
            return err(std::move(source).error());
        if (!*source)
            continue;
        if (!record)
            clip_ops::store_elastic_record(s, id, work);
        clip_ops::store_elastic_ratio(s, id, ratio);
        Clip fresh = work;
        fresh.content = model::AudioContent{**source, 0};
        fresh.length = target;
        fresh.fade_in.len = arith::clamp<Samples>(fresh.fade_in.len, 0, target);
        fresh.fade_out.len = arith::clamp<Samples>(fresh.fade_out.len, 0, target);
        fresh.stretch = 1.0;
        clip_ops::replace_clip(s, track, id, std::move(fresh));
        ++rendered;
    }
    return json::Value{{"ratio", ratio}, {"rendered", rendered}};
}

CommandResult remove_warp(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, "clip.remove_warp", params));
    Session& s = engine.begin_change();
    std::size_t restored = 0;
    for (Id id : ids) {
        const auto record = clip_ops::elastic_record(s, id);
        if (Clip* c = clip_ops::find_clip_mut(s, id)) {
            c->stretch = 1.0;
            if (record) {
                const Samples length = std::max<Samples>(record->length, 1);
                c->content = model::AudioContent{record->source, record->offset};
                c->length = length;
                c->fade_in.len = arith::clamp<Samples>(c->fade_in.len, 0, length);
                c->fade_out.len = arith::clamp<Samples>(c->fade_out.len, 0, length);
                ++restored;
            }
        }
        clip_ops::drop_elastic_record(s, id);
    }
    return json::Value{{"restored", restored}};
}

// ---------------------------------------------------------------- Clip List to timeline

CommandResult place_source(Engine& engine, const json::Value& params) {
    constexpr std::string_view kId = "clip.place_source";
    const json::Value* given = args::get(params, "source");
    const std::optional<Id> source = given ? args::non_negative(*given) : std::nullopt;
    if (!source)
        return err(EngineError::bad_params(kId, "`source` id required"));
    auto at = args::position(engine, kId, params, "at");
    if (!at)
        return err(std::move(at).error());
    auto track = args::track(engine, kId, params, "track");
    if (!track)
        return err(std::move(track).error());
    const auto& sources = engine.session->sources;
    if (std::none_of(sources.begin(), sources.end(),
                     [&](const model::Source& src) { return src.id == *source; }))
        return err(EngineError::bad_params(kId, "no such audio file"));
    const Samples position = std::max<Samples>(at->value_or(engine.session->edit.selection.start), 0);
    Session& s = engine.begin_change();
    auto placed = clip_ops::place_source(s, kId, *source, *track, position,
                                         s.edit.edit_mode == model::EditMode::Shuffle);
    if (!placed)
        return err(std::move(placed).error());
    return json::Value{{"clip", placed->first}, {"track", placed->second}};
}

} // namespace

std::vector<CommandSpec> commands() {
    const auto row = [](std::optional<std::string_view> shortcut, std::string_view id, std::string_view label,
                        std::vector<std::string_view> menu, std::string_view summary, EnabledCheck enabled,
                        CommandHandler handler) {
        return CommandSpec{.shortcut = shortcut,
                           .id = id,
                           .label = label,
                           .menu = std::move(menu),
                           .params = summary,
                           .enabled = enabled,
                           .handler = handler,
                           .journaled = true,
                           .undoable = true};
    };
    const std::vector<std::string_view> clip_menu = {"Clip"};
    using enabled::has_selection;
    return {
        row("Cmd+L", "clip.edit_lock", "Edit Lock/Unlock", clip_menu, "{clips?}", has_selection, edit_lock),
        row("Ctrl+Alt+L", "clip.time_lock", "Time Lock/Unlock", clip_menu, "{clips?}", has_selection,
            time_lock),
        row("Alt+Shift+B", "clip.send_to_back", "Send to Back", clip_menu, "{clips?}", has_selection,
            send_to_back),
        row("Alt+Shift+F", "clip.bring_to_front", "Bring to Front", clip_menu, "{clips?}", has_selection,
            bring_to_front),
        row("Cmd+Alt+0-5", "clip.rating", "Rating", {"Clip", "Rating"}, "{clips?, rating: 0..5}",
            has_selection, rating),
        row("Cmd+Alt+G", "clip.group", "Group", clip_menu, "{clips?}", has_selection, group),
        row("Cmd+Alt+U", "clip.ungroup", "Ungroup", clip_menu, "{clips?}", has_selection, ungroup),
        row(std::nullopt, "clip.ungroup_all", "Ungroup All", clip_menu, "{}", enabled::always, ungroup_all),
        row("Cmd+Alt+L", "clip.loop", "Loop...", clip_menu,
            "{clips?, count?: n, length?: samples, fill?: bool}: count is the clip plus its loops; length is "
            "the "
            "whole looped clip, with the last loop cut short to fit; fill loops up to the next clip on the "
            "track, "
            "or else to the session end",
            has_selection, loop_clips),
        row("Cmd+Alt+Shift+R", "clip.rename", "Rename...", clip_menu, "{clip?, name}", has_selection, rename),
        row(std::nullopt, "clip.gain", "Clip Gain", {}, "{clips?, db | delta_db}", has_selection, set_gain),
        row("Ctrl+Shift+Up", "clip.gain_nudge_up", "Nudge Clip Gain Up", {}, "{clips?}", has_selection,
            gain_nudge_up),
        row("Ctrl+Shift+Down", "clip.gain_nudge_down", "Nudge Clip Gain Down", {}, "{clips?}", has_selection,
            gain_nudge_down),
        row(std::nullopt, "clip.gain_render", "Render", {"Clip", "Clip Gain"}, "{clips?}", has_selection,
            render_gain),
        row(std::nullopt, "clip.gain_bypass", "Bypass", {"Clip", "Clip Gain"}, "{clips?}", has_selection,
            bypass_gain),
        row("Cmd+,", "clip.identify_sync_point", "Identify Sync Point", clip_menu, "{clip?, at?}",
            has_selection, identify_sync_point),
        row(std::nullopt, "clip.remove_sync_point", "Remove Sync Point", clip_menu, "{clips?}",
            enabled::has_sync_point, remove_sync_point),
        row("Cmd+0", "clip.quantize_to_grid", "Quantize to Grid", clip_menu, "{clips?}", has_selection,
            quantize_to_grid),
        row(std::nullopt, "clip.color", "Clip Color", {}, "{clips?, color: [r,g,b] | null}", has_selection,
            color),
        row("Alt+5", "clip.elastic_properties", "Elastic Properties", clip_menu,
            "{clips?, ratio?: 1.0} — on tracks with a pitch-preserving stretch algorithm "
            "(polyphonic/rhythmic/monophonic/precise) the stretch is rendered pitch-preserving; elsewhere it "
            "is "
            "varispeed",
            has_selection, elastic_properties),
        row(std::nullopt, "clip.remove_warp", "Remove Warp", clip_menu, "{clips?}", has_selection,
            remove_warp),
        row(std::nullopt, "clip.place_source", "Place Audio File", {},
            "{source: id, track?: id|name (default: a new track), at?: position}", enabled::always,
            place_source),
        row("Cmd+R", "clip.capture", "Capture...", clip_menu, "{name?}", enabled::has_edit_selection,
            capture),
    };
}

} // namespace velmora::engine::cmd::clip
