// More clip commands: regrouping, unlooping, clip-effect settings and their
// rendering, conforming clips to the session tempo and re-rendering clips
// that play at a changed rate.

#include "commands/modules.h"

#include <velmora/engine/clip_ops.h>
#include <velmora/engine/render_io.h>
#include <velmora/engine/resolve.h>
#include <velmora/model/arith.h>
#include <velmora/model/input_file.h>
#include <velmora/model/text.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace velmora::engine::cmd::clip_more {

namespace {

using model::Clip;

// ---------------------------------------------------------------- structure

CommandResult regroup(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, "clip.regroup", params));
    if (ids.size() < 2)
        return err(EngineError::bad_params("clip.regroup", "select two or more clips"));
    Session& s = engine.begin_change();
    std::optional<Id> chosen = clip_ops::most_common_group(s, ids);
    if (!chosen) {
        auto fresh = s.allocate_id();
        if (!fresh)
            return err(EngineError::bad_params("clip.regroup", model::session_error_text(fresh.error())));
        chosen = *fresh;
    }
    const std::size_t count = clip_ops::update_clips(s, ids, [&](Clip& c) { c.group = *chosen; });
    return json::Value{{"clips", count}, {"group", *chosen}};
}

CommandResult unloop(Engine& engine, const json::Value& params) {
    bool remove = true;
    if (auto mode = args::str(params, "mode")) {
        if (*mode == "flatten")
            remove = false;
        else if (*mode != "remove")
            return err(EngineError::bad_params_msg(
                "clip.unloop", fmt::format("unknown mode `{}`", model::shown_name(*mode))));
    }
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, "clip.unloop", params));
    const std::size_t copies = clip_ops::unloop(engine.begin_change(), ids, remove);
    if (copies == 0)
        return err(EngineError::bad_params("clip.unloop", "the selection is not a looped clip"));
    return json::Value{{"copies", copies}, {"removed", remove}};
}

// ---------------------------------------------------------------- clip effects

constexpr std::size_t kSettingNameChars = 64;

std::string fx_prefix(Id clip) {
    return fmt::format("clip_fx.{}.", clip);
}
std::string bypass_flag(Id clip) {
    return fmt::format("clip_fx.bypass.{}", clip);
}

CommandResult effects_set(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, "clip.effects_set", params));
    const json::Value* given = args::get(params, "params");
    if (given == nullptr || !given->is_object())
        return err(EngineError::bad_params("clip.effects_set", "`params` must be an object of numbers"));
    std::vector<std::pair<std::string, double>> settings;
    for (const auto& item : given->items()) {
        const json::Value& value = item.value();
        if (!value.is_number())
            continue;
        std::string name = item.key();
        model::text::truncate_chars(name, kSettingNameChars);
        double v = value.get<double>();
        if (name == "gain")
            v = std::clamp(v, -144.0, 24.0);
        settings.emplace_back(std::move(name), v);
    }
    auto& values = engine.begin_change().edit.values;
    for (Id id : ids)
        for (const auto& [name, v] : settings)
            values[fx_prefix(id) + name] = v;
    return json::Value{{"clips", ids.size()}, {"params", settings.size()}};
}

CommandResult effects_bypass(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, "clip.effects_bypass", params));
    if (ids.empty())
        return err(EngineError::bad_params("clip.effects_bypass", "select a clip"));
    auto& flags = engine.begin_change().edit.flags;
    bool state = false;
    if (auto value = args::flag(params, "value"))
        state = *value;
    else
        state = std::any_of(ids.begin(), ids.end(), [&](Id id) { return flags.count(bypass_flag(id)) == 0; });
    for (Id id : ids) {
        if (state)
            flags.insert(bypass_flag(id));
        else
            flags.erase(bypass_flag(id));
    }
    return json::Value{{"bypass", state}, {"clips", ids.size()}};
}

CommandResult effects_render(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, "clip.effects_render", params));
    std::size_t rendered = 0;
    for (Id id : ids) {
        auto done = render::render_clips(engine, "clip.effects_render", id);
        if (!done)
            return err(std::move(done).error());
        rendered += *done ? 1 : 0;
        Session& s = engine.begin_change();
        const std::string prefix = fx_prefix(id);
        auto& values = s.edit.values;
        for (auto it = values.lower_bound(prefix); it != values.end() && it->first.starts_with(prefix);)
            it = values.erase(it);
        s.edit.flags.erase(bypass_flag(id));
        if (Clip* c = clip_ops::find_clip_mut(s, id)) {
            c->fade_in.len = arith::clamp<Samples>(c->fade_in.len, 0, c->length);
            c->fade_out.len = arith::clamp<Samples>(c->fade_out.len, 0, c->length);
        }
    }
    return json::Value{{"rendered", rendered}};
}

// ---------------------------------------------------------------- tempo and rate

json::Value finite_or_null(double v) {
    return std::isfinite(v) ? json::Value(v) : json::Value();
}

std::optional<double> finite_value(const Session& s, const std::string& key) {
    auto it = s.edit.values.find(key);
    if (it == s.edit.values.end() || !std::isfinite(it->second))
        return std::nullopt;
    return it->second;
}

CommandResult conform_to_tempo(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, "clip.conform_to_tempo", params));
    std::optional<double> given;
    if (const json::Value* v = args::get(params, "source_bpm"); v != nullptr && v->is_number()) {
        given = v->get<double>();
        if (!(*given >= 5.0 && *given <= 1000.0))
            return err(EngineError::bad_params("clip.conform_to_tempo", "source_bpm must be 5..1000"));
    }
    Session& s = engine.begin_change();
    json::Value list = json::Value::array();
    for (Id id : ids) {
        const Clip* c = std::as_const(s).find_clip(id);
        if (c == nullptr || !std::holds_alternative<model::AudioContent>(c->content) || c->edit_locked)
            continue;
        const double session_bpm = clip_ops::tempo_at(s, c->start);
        const std::string bpm_key = fmt::format("clip.bpm.{}", id);
        const std::string len_key = fmt::format("clip.len0.{}", id);
        const double source_bpm = given ? *given : finite_value(s, bpm_key).value_or(session_bpm);
        double natural = 0.0;
        if (auto stored = finite_value(s, len_key)) {
            natural = *stored;
        } else {
            const double stretch = std::isfinite(c->stretch) && c->stretch > 0.0 ? c->stretch : 1.0;
            natural = static_cast<double>(c->length) / stretch;
        }
        natural = std::max(natural, 1.0);
        s.edit.values[bpm_key] = source_bpm;
        s.edit.values[len_key] = natural;
        const double ratio = std::clamp(source_bpm / session_bpm, 0.05, 20.0);
        // A clip is never longer than a position can reach.
        const Samples length =
            arith::clamp<Samples>(arith::round_i64(natural * ratio), 1, model::kPositionLimit);
        Clip* w = clip_ops::find_clip_mut(s, id);
        w->stretch = ratio;
        w->length = length;
        w->fade_in.len = std::min(w->fade_in.len, length);
        w->fade_out.len = std::min(w->fade_out.len, length);
        list.push_back(json::Value{{"bpm", finite_or_null(session_bpm)},
                                   {"clip", id},
                                   {"source_bpm", finite_or_null(source_bpm)},
                                   {"stretch", finite_or_null(ratio)}});
    }
    return json::Value{{"clips", std::move(list)}};
}

CommandResult remove_pitch_shift(Engine& engine, const json::Value& params) {
    constexpr std::string_view kId = "clip.remove_pitch_shift";
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, kId, params));
    Session& s = engine.begin_change();
    std::size_t count = 0;
    for (Id id : ids) {
        auto found = std::as_const(s).find_clip_with_track(id);
        if (!found)
            continue;
        const Id track = found->track;
        Clip copy = *found->clip;
        s.edit.values.erase(fmt::format("clip.pitch.{}", id));
        if (!std::holds_alternative<model::AudioContent>(copy.content) || !std::isfinite(copy.stretch) ||
            std::abs(copy.stretch - 1.0) < 1e-9)
            continue;
        auto source = clip_ops::stretch_clip(s, kId, copy, copy.length);
        if (!source)
            return err(std::move(source).error());
        if (!*source)
            continue;
        copy.content = model::AudioContent{**source, 0};
        copy.stretch = 1.0;
        clip_ops::replace_clip(s, track, id, std::move(copy));
        ++count;
    }
    return json::Value{{"clips", count}};
}

} // namespace

std::vector<CommandSpec> commands() {
    const auto row = [](std::optional<std::string_view> shortcut, std::string_view id, std::string_view label,
                        std::vector<std::string_view> menu, std::string_view summary,
                        CommandHandler handler) {
        return CommandSpec{.shortcut = shortcut,
                           .id = id,
                           .label = label,
                           .menu = std::move(menu),
                           .params = summary,
                           .enabled = enabled::has_selection,
                           .handler = handler,
                           .journaled = true,
                           .undoable = true};
    };
    return {
        row("Cmd+Alt+R", "clip.regroup", "Regroup", {"Clip"},
            "{clips?} — puts the clips back into one clip group (reusing their most common group)", regroup),
        row(std::nullopt, "clip.unloop", "Unloop...", {"Clip"},
            "{clips?, mode?: remove|flatten} — remove = keep only the original clip; flatten = keep the "
            "copies as "
            "ordinary clips",
            unloop),
        row(std::nullopt, "clip.effects_set", "Set Clip Effects", {},
            "{clips?, params: {name: number}} — stores clip-effect settings on the clips", effects_set),
        row(std::nullopt, "clip.effects_bypass", "Bypass", {"Clip", "Clip Effects"},
            "{clips?, value?: bool} (toggles when omitted)", effects_bypass),
        row(std::nullopt, "clip.effects_render", "Render", {"Clip", "Clip Effects"},
            "{clips?} — renders clip gain and fades into new audio and clears the clip effects",
            effects_render),
        row(std::nullopt, "clip.conform_to_tempo", "Conform to Tempo", {"Clip"},
            "{clips?, source_bpm?} — stretches audio clips so their length in bars follows the session "
            "tempo; the "
            "first conform records the clip's tempo",
            conform_to_tempo),
        row(std::nullopt, "clip.remove_pitch_shift", "Remove Pitch Shift", {"Clip"},
            "{clips?} — re-renders vari-speed (stretched) clips with pitch preserved", remove_pitch_shift),
    };
}

} // namespace velmora::engine::cmd::clip_more
