// A track's insert slots: adding, replacing, removing, bypassing and moving
// plug-ins, and setting their parameters.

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

namespace velmora::engine::cmd::mix::inserts {
namespace {

using model::TrackKind;

// Gives the slot itself by reference, so a caller can test, fill or empty it in place. Neither the
// track pointer nor the index is checked here: the track must exist in `s` and the slot must lie
// within the insert array. Callers pass the session from begin_change, with a track and slot they
// have resolved beforehand.
std::optional<model::Insert>& insert_slot(Session& s, Id track, std::size_t slot) {
    return s.find_track(track)->mixer.inserts[slot];
}

// Puts a new plug-in into one slot of the first target track; further targets are not used. A slot
// named by the caller is overwritten if it is occupied. The new insert is built on the side and
// moved into place as the last step, so an unknown parameter name returns before the slot is
// touched.
CommandResult insert(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "mix.insert";
    const auto plugin = args::str(params, "plugin");
    if (!plugin)
        return err(EngineError::bad_params(id, "`plugin` required"));
    VELMORA_TRY(const dsp::PluginInfo* info, track_ops::named_plugin(id, *plugin));
    auto targets = args::tracks(engine, id, params);
    if (!targets)
        return err(std::move(targets).error());
    // There are two layers: the outer result fails on a slot that cannot be accepted, and the
    // inner optional is empty when none was given. Only the second case leads to the search below.
    auto given = args::optional_slot(id, params);
    if (!given)
        return err(std::move(given).error());

    Session& s = engine.begin_change();
    const Id track = targets->front();
    std::optional<std::size_t> slot = *given;
    if (!slot) {
        // The search only reads, so it goes through a const session. The loop ends as soon as
        // `slot` is set: with slots 0 and 1 filled and 2 and 5 free it yields 2.
        const auto& inserts = std::as_const(s).find_track(track)->mixer.inserts;
        for (std::size_t i = 0; i < inserts.size() && !slot; ++i)
            if (!inserts[i])
                slot = i;
    }
    if (!slot)
        return err(EngineError::bad_params(id, "all insert slots are in use"));
    model::Insert fresh = track_ops::new_insert(std::string(*plugin), *info);
    // A `params` that is missing or not an object is passed over without an error, and the plug-in
    // keeps the values new_insert gave it.
    if (const json::Value* values = args::get(params, "params"); values != nullptr && values->is_object()) {
        for (const auto& [key, value] : values->items()) {
            // Names are strict while values are lenient: an unknown name ends the command, but a
            // value that is no number does not. A number is limited by the parameter's own
            // description before it is stored.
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
    // The slot is part of the reply because the caller may have left the choice to the search.
    return json::Value{{"plugin", info->id}, {"slot", *slot}, {"track", track}};
}

// Resetting the optional drops the plug-in together with its parameters and leaves the slot free
// for a later insert. An empty slot is not an error here, unlike in the commands below that need a
// plug-in to work on.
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
    // A given `value` is stored as it is, so repeating the call changes nothing more. Without one
    // the state is flipped: false becomes true, and a second call makes it false again. The reply
    // is read back after the write, so it tells the caller which way a flip went.
    slot->bypass = value.value_or(!slot->bypass);
    return json::Value{{"bypass", slot->bypass}};
}

// Each lookup needs the one before it: the slot gives the plug-in, the plug-in its description,
// and the description the parameter. The value is stored as limit_param returns it, and the reply
// carries that stored number, which can differ from the one requested.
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
    // The request names only a slot and a parameter, so the plug-in is looked up by the name kept
    // in the slot. A plug-in that find_plugin does not know has no description to check the
    // parameter against, and the command stops.
    const dsp::PluginInfo* info = track_ops::find_plugin(slot->plugin);
    if (info == nullptr)
        return err(EngineError::bad_params(id, "unknown plugin"));
    const dsp::ParamInfo* p = info->param(*param);
    if (p == nullptr)
        return err(EngineError::bad_params_msg(
            id, fmt::format("`{}` has no parameter `{}`", info->id, model::shown_name(*param))));
    const float stored = track_ops::limit_param(*p, *value);
    // Indexing adds the entry if the slot had none for this parameter and overwrites it otherwise.
    slot->params[p->id] = stored;
    return json::Value{{"value", values::f32(stored)}};
}

// Sets several parameters in one step. Two passes run over the same object: the first only sorts
// out bad entries, the second stores, so one bad entry keeps the good ones from being stored too.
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
    // The name is tested first, so an entry that is both unknown and not a number is listed as
    // unknown only. Collecting the keys lets one error name every entry of its kind.
    for (const auto& [key, value] : entries->items()) {
        if (info->param(key) == nullptr)
            unknown.push_back(key);
        else if (!value.is_number())
            not_numbers.push_back(key);
    }
    // Unknown names are reported ahead of non-numeric values. With one bad entry of each kind the
    // caller sees the unknown name first, and the other only after correcting it.
    if (!unknown.empty())
        return err(EngineError::bad_params_msg(
            id, fmt::format("`{}` has no parameter(s): {}", info->id,
                            model::shown_name(fmt::format("{}", fmt::join(unknown, ", "))))));
    if (!not_numbers.empty())
        return err(EngineError::bad_params_msg(
            id, fmt::format("parameter(s) need a numeric value: {}",
                            model::shown_name(fmt::format("{}", fmt::join(not_numbers, ", "))))));
    std::size_t set = 0;
    // The parameter description is dereferenced without a test because an unknown key has already
    // returned above. The checks in the first pass must stay ahead of this loop.
    for (const auto& [key, value] : entries->items()) {
        slot->params[key] = track_ops::limit_param(*info->param(key), *args::f32(*entries, key));
        ++set;
    }
    // Without `preset` the stored preset name stays as it was, even though parameters changed. An
    // empty `params` object passes the checks, so a call can set the preset name alone and reply
    // with a `set` of 0.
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
    // This is a swap and not a shift: moving 1 to 3 puts what 3 held into 1 and leaves 2 alone.
    // The whole optionals change places, so parameters, bypass and preset travel with the plug-in,
    // and either side may be empty.
    std::swap(inserts[*from], inserts[*to]);
    return json::Value::object();
}

} // namespace

// The handlers carry these ids a second time for their error messages, so both must be changed
// together. The help of mix.insert_params spells out that non-numeric values are errors, since
// mix.insert takes the same kind of object and ignores them.
std::vector<CommandSpec> commands() {
    return {
        CommandSpec{.id = "mix.insert",
                    .label = "Insert Plugin",
                    .params = "{track?, slot?: 0..9 | a..j, plugin: id, params?: {id: value}}",
                    .enabled = enabled::has_selection,
                    .handler = insert,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "mix.insert_remove",
                    .label = "Remove Insert",
                    .params = "{track?, slot}",
                    .enabled = enabled::has_selection,
                    .handler = insert_remove,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "mix.insert_bypass",
                    .label = "Bypass Insert",
                    .params = "{track?, slot, value?: bool}",
                    .enabled = enabled::has_selection,
                    .handler = insert_bypass,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "mix.insert_param",
                    .label = "Set Plugin Parameter",
                    .params = "{track?, slot, param, value}",
                    .enabled = enabled::has_selection,
                    .handler = insert_param,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "mix.insert_params",
                    .label = "Set Plugin Parameters",
                    .params = "{track?, slot, params: {id: value}, preset?: name} (unknown ids and "
                              "non-numeric values are errors)",
                    .enabled = enabled::has_selection,
                    .handler = insert_params,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "mix.insert_move",
                    .label = "Move Insert",
                    .params = "{track?, from, to}",
                    .enabled = enabled::has_selection,
                    .handler = insert_move,
                    .keeps = Keeps::undo_and_journal},
    };
}

} // namespace velmora::engine::cmd::mix::inserts
