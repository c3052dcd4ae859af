// A clip's attributes: its locks, its place in the stacking order, its rating,
// name and colour.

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

namespace velmora::engine::cmd::clip::attributes {

namespace {

using model::Clip;

// ---------------------------------------------------------------- attributes

CommandResult toggle_flag(Engine& engine, const json::Value& params, bool Clip::*field,
                          std::string_view command) {
    // Resolves the clips before begin_change, so that a request naming bad clips opens no change.
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, command, params));
    Session& s = engine.begin_change();
    bool state = false;
    // An explicit `value` sets the flag to that state; without it the group is toggled as one.
    if (auto value = args::flag(params, "value")) {
        state = *value;
    } else {
        // The flag is cleared only when every clip already has it. With one locked and one
        // unlocked clip all_set ends false, so both become locked, and a second call then unlocks
        // both. An empty list would leave all_set true and give false.
        bool all_set = true;
        for (Id id : ids) {
            const Clip* c = std::as_const(s).find_clip(id);
            // An id that finds no clip counts as not set, and the null test has to come before the
            // member is read.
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

// Shared body of the two stacking commands. to_front chooses both the direction and the command id
// used in argument errors, so an error names the command that was really called.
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

// One rating goes to all the clips. Where no number can be read from `rating` it becomes 0, and
// out-of-range numbers are pulled to the nearest end, so 7 is stored as 5 and -2 as 0. The result
// reports the stored value, not the one asked for.
CommandResult rating(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, "clip.rating", params));
    // Clamping is done in 64 bits before the narrowing cast; cast first, 256 would wrap to 0
    // instead of giving 5.
    const auto value = static_cast<std::uint8_t>(
        arith::clamp<std::int64_t>(args::rounded_integer(params, "rating").value_or(0), 0, 5));
    clip_ops::update_clips(engine.begin_change(), ids, [&](Clip& c) { c.rating = value; });
    return json::Value{{"rating", value}};
}

// The name is trimmed and tested before the clips are resolved, so a name of spaces alone is
// refused as missing, and that error comes first when the clips are bad too.
CommandResult rename(Engine& engine, const json::Value& params) {
    const auto given = args::str(params, "name");
    const std::string_view name = given ? model::text::trim_unicode_space(*given) : std::string_view{};
    if (name.empty())
        return err(EngineError::bad_params("clip.rename", "`name` required"));
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, "clip.rename", params));
    // An owned copy limited by kNameChars is made once, and each clip is given the same text.
    const std::string kept = model::text::fit_text(name, model::text::kNameChars);
    const std::size_t renamed =
        clip_ops::update_clips(engine.begin_change(), ids, [&](Clip& c) { c.name = kept; });
    return json::Value{{"clips", renamed}};
}

// Reads one channel and falls back instead of failing: integers above 255 become 255, and a
// missing, negative, fractional or non-numeric entry becomes 0. The list [300, -5] therefore gives
// 255, 0, and 0 for the absent third entry.
std::uint8_t colour_component(const json::Value& list, std::size_t i) {
    if (i >= list.size())
        return 0;
    const json::Value& v = list[i];
    if (v.is_number_unsigned())
        return static_cast<std::uint8_t>(std::min<std::uint64_t>(v.get<std::uint64_t>(), 255));
    // A non-negative number may also be held as signed, so it is tested apart from the unsigned
    // case.
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
        return static_cast<std::uint8_t>(std::min<std::int64_t>(v.get<std::int64_t>(), 255));
    return 0;
}

// A `color` that is an array sets the colour; null, a missing key or another type leaves the
// optional empty, which clears the clips' own colour. Entries after the third are ignored.
CommandResult color(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, "clip.color", params));
    std::optional<model::Color> colour;
    if (const json::Value* v = args::get(params, "color"); v != nullptr && v->is_array())
        colour = model::Color{colour_component(*v, 0), colour_component(*v, 1), colour_component(*v, 2)};
    clip_ops::update_clips(engine.begin_change(), ids, [&](Clip& c) { c.color = colour; });
    return json::Value::object();
}

// ---------------------------------------------------------------- clip gain

// ---------------------------------------------------------------- groups

// ---------------------------------------------------------------- loops

// ---------------------------------------------------------------- sync points

// ---------------------------------------------------------------- elastic stretching

// ---------------------------------------------------------------- Clip List to timeline

} // namespace

// clip_menu is copied into each row that uses it; Rating has its own submenu and Clip Color names
// no menu. All rows share the selection check and keep both undo and journal.
std::vector<CommandSpec> commands() {
    const std::vector<std::string_view> clip_menu = {"Clip"};
    using enabled::has_selection;
    return {
        CommandSpec{.shortcut = "Cmd+L",
                    .id = "clip.edit_lock",
                    .label = "Edit Lock/Unlock",
                    .menu = clip_menu,
                    .params = "{clips?}",
                    .enabled = has_selection,
                    .handler = edit_lock,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Ctrl+Alt+L",
                    .id = "clip.time_lock",
                    .label = "Time Lock/Unlock",
                    .menu = clip_menu,
                    .params = "{clips?}",
                    .enabled = has_selection,
                    .handler = time_lock,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Alt+Shift+B",
                    .id = "clip.send_to_back",
                    .label = "Send to Back",
                    .menu = clip_menu,
                    .params = "{clips?}",
                    .enabled = has_selection,
                    .handler = send_to_back,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Alt+Shift+F",
                    .id = "clip.bring_to_front",
                    .label = "Bring to Front",
                    .menu = clip_menu,
                    .params = "{clips?}",
                    .enabled = has_selection,
                    .handler = bring_to_front,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Cmd+Alt+0-5",
                    .id = "clip.rating",
                    .label = "Rating",
                    .menu = {"Clip", "Rating"},
                    .params = "{clips?, rating: 0..5}",
                    .enabled = has_selection,
                    .handler = rating,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Cmd+Alt+Shift+R",
                    .id = "clip.rename",
                    .label = "Rename...",
                    .menu = clip_menu,
                    .params = "{clip?, name}",
                    .enabled = has_selection,
                    .handler = rename,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "clip.color",
                    .label = "Clip Color",
                    .params = "{clips?, color: [r,g,b] | null}",
                    .enabled = has_selection,
                    .handler = color,
                    .keeps = Keeps::undo_and_journal},
    };
}

} // namespace velmora::engine::cmd::clip::attributes
