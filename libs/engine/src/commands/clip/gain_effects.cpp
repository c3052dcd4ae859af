// A clip's gain and effects: setting, nudging, bypassing and rendering the clip
// gain, and the clip-effect settings with their bypass and rendering.

#include "commands/clip/clip_args.h"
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

namespace velmora::engine::cmd::clip::gain_effects {

namespace {

using model::Clip;

// ---------------------------------------------------------------- structure

// ---------------------------------------------------------------- clip gain

constexpr double kLeastGain = -144.0;
// Both limits apply to any clip gain that change_gain writes, whether set or nudged. The effect
// setting named gain in effects_set has a range of its own with a top of 24, so changing one pair
// of limits leaves the other as it is.
constexpr double kMostGain = 36.0;

// Sets the gain of the clips to `db`, or moves it by `delta`; counts the clips changed.
json::Value change_gain(Engine& engine, const std::vector<Id>& ids, std::optional<double> db, double delta) {
    // A delta starts from the gain of the clip at hand, so clips with different gains keep their
    // distance until one meets a limit: with a delta of 1, clips at -6 and 35.5 go to -5 and 36,
    // because 36.5 is above the top. When `db` is given, the delta is not looked at.
    const std::size_t changed = clip_ops::update_clips(engine.begin_change(), ids, [&](Clip& c) {
        const double wanted = db ? *db : static_cast<double>(c.gain_db) + delta;
        c.gain_db = static_cast<float>(arith::clamp_finite(wanted, kLeastGain, kMostGain, 0.0));
    });
    return json::Value{{"clips", changed}};
}

// Needs at least one of the two numbers; with both, `db` decides. number_at gives nothing for a
// value that is not a number, so a text in `db` beside a numeric `delta_db` runs as a relative
// change. The check stands before change_gain, so a refused call has not begun a change.
CommandResult set_gain(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, "clip.gain", params));
    const auto db = number_at(params, "db");
    const auto delta = number_at(params, "delta_db");
    if (!db && !delta)
        return err(EngineError::bad_params("clip.gain", "`db` or `delta_db` required"));
    return change_gain(engine, ids, db, delta.value_or(0.0));
}

// Shared body of the two nudge commands. The sign of the step picks the command id handed to
// args::clips, and the missing `db` makes change_gain treat the step as a delta in dB.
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

// Writes the neutral gain into the clips themselves and empties their gain envelopes. The old
// values are not kept here, so a second call does not bring them back as effects_bypass can; the
// way back is undo.
CommandResult bypass_gain(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, "clip.gain_bypass", params));
    clip_ops::update_clips(engine.begin_change(), ids, [](Clip& c) {
        c.gain_db = 0.0f;
        c.gain_env.clear();
    });
    return json::Value::object();
}

// Renders clip by clip and stops at the first failure, returning that error in place of a count.
// `rendered` goes up only when render_clips yields true, so it can be lower than the number of
// clips.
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

// ---------------------------------------------------------------- clip effects

constexpr std::size_t kSettingNameChars = 64;

// The closing dot keeps the ids apart when effects_render searches by prefix: without it, the
// prefix for clip 1 would also match the keys of clip 12.
std::string fx_prefix(Id clip) {
    return fmt::format("clip_fx.{}.", clip);
}
// The mark lives in the session's flags while the settings live in its values, so bypassing does
// not disturb the settings. A flag that is present means the clip's effects are bypassed.
std::string bypass_flag(Id clip) {
    return fmt::format("clip_fx.bypass.{}", clip);
}

// Reads and cleans the settings once, then writes the same list to the clips. This merges: a
// setting stored earlier under a name that is not given now keeps its value, and an empty object
// is accepted and writes nothing.
CommandResult effects_set(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, "clip.effects_set", params));
    const json::Value* given = args::get(params, "params");
    if (given == nullptr || !given->is_object())
        return err(EngineError::bad_params("clip.effects_set", "`params` must be an object of numbers"));
    std::vector<std::pair<std::string, double>> settings;
    for (const auto& item : given->items()) {
        const json::Value& value = item.value();
        // An entry that is not a number is passed over without an error, and the `params` count in
        // the reply leaves it out.
        if (!value.is_number())
            continue;
        std::string name = item.key();
        // The name becomes part of a key in the session, so its length is bounded. Two names that
        // agree in their first 64 characters end up as one key, and the later one overwrites the
        // earlier.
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
    // Without `value` this toggles the clips together: if at least one lacks the flag, they all
    // get it; otherwise they all lose it. With clip 3 bypassed and clip 5 not, the first call
    // bypasses both and the next one clears both, so a mixed selection is evened out instead of
    // each clip flipping.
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

// Clears a clip's effect settings and bypass flag after its render has gone through, so a failing
// clip keeps its own. Clips earlier in the list have been dealt with by then.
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
        // The keys are ordered, so those of one clip stand together from lower_bound on, and the
        // walk ends at the first key without the prefix. erase returns the next iterator, which is
        // why the loop header has no step of its own.
        for (auto it = values.lower_bound(prefix); it != values.end() && it->first.starts_with(prefix);)
            it = values.erase(it);
        s.edit.flags.erase(bypass_flag(id));
        // Looks the clip up after the render and holds both fades within its present length: a
        // fade of 3000 on a clip of 2000 becomes 2000.
        if (Clip* c = clip_ops::find_clip_mut(s, id)) {
            c->fade_in.len = arith::clamp<Samples>(c->fade_in.len, 0, c->length);
            c->fade_out.len = arith::clamp<Samples>(c->fade_out.len, 0, c->length);
        }
    }
    return json::Value{{"rendered", rendered}};
}

// ---------------------------------------------------------------- tempo and rate

} // namespace

std::vector<CommandSpec> commands() {
    using enabled::has_selection;
    // Designated initializers have to follow the order in which CommandSpec declares its members,
    // so a field added to a row goes in its declared place. The ids are repeated as text in the
    // handlers for their errors; rename both together.
    return {
        CommandSpec{.id = "clip.gain",
                    .label = "Clip Gain",
                    .params = "{clips?, db | delta_db}",
                    .enabled = has_selection,
                    .handler = set_gain,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Ctrl+Shift+Up",
                    .id = "clip.gain_nudge_up",
                    .label = "Nudge Clip Gain Up",
                    .params = "{clips?}",
                    .enabled = has_selection,
                    .handler = gain_nudge_up,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Ctrl+Shift+Down",
                    .id = "clip.gain_nudge_down",
                    .label = "Nudge Clip Gain Down",
                    .params = "{clips?}",
                    .enabled = has_selection,
                    .handler = gain_nudge_down,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "clip.gain_render",
                    .label = "Render",
                    .menu = {"Clip", "Clip Gain"},
                    .params = "{clips?}",
                    .enabled = has_selection,
                    .handler = render_gain,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "clip.gain_bypass",
                    .label = "Bypass",
                    .menu = {"Clip", "Clip Gain"},
                    .params = "{clips?}",
                    .enabled = has_selection,
                    .handler = bypass_gain,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "clip.effects_set",
                    .label = "Set Clip Effects",
                    .params = "{clips?, params: {name: number}} — stores clip-effect settings on the clips",
                    .enabled = has_selection,
                    .handler = effects_set,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "clip.effects_bypass",
                    .label = "Bypass",
                    .menu = {"Clip", "Clip Effects"},
                    .params = "{clips?, value?: bool} (toggles when omitted)",
                    .enabled = has_selection,
                    .handler = effects_bypass,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "clip.effects_render",
                    .label = "Render",
                    .menu = {"Clip", "Clip Effects"},
                    .params =
                        "{clips?} — renders clip gain and fades into new audio and clears the clip effects",
                    .enabled = has_selection,
                    .handler = effects_render,
                    .keeps = Keeps::undo_and_journal},
    };
}

} // namespace velmora::engine::cmd::clip::gain_effects
