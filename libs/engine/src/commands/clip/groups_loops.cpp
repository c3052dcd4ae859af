// Clip groups and looped clips: grouping, ungrouping and regrouping, looping and
// unlooping.

#include "commands/clip/clip_rows.h"
#include "commands/modules.h"

#include <velmora/engine/clip_ops.h>
#include <velmora/engine/editing.h>
#include <velmora/engine/render_io.h>
#include <velmora/engine/resolve.h>
#include <velmora/model/arith.h>
#include <velmora/model/input_file.h>
#include <velmora/model/text.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

namespace velmora::engine::cmd::clip::groups_loops {

namespace {

using model::Clip;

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

} // namespace

std::vector<CommandSpec> commands() {
    const std::vector<std::string_view> clip_menu = {"Clip"};
    using enabled::has_selection;
    return {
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
        row("Cmd+Alt+R", "clip.regroup", "Regroup", {"Clip"},
            "{clips?} — puts the clips back into one clip group (reusing their most common group)",
            has_selection, regroup),
        row(std::nullopt, "clip.unloop", "Unloop...", {"Clip"},
            "{clips?, mode?: remove|flatten} — remove = keep only the original clip; flatten = keep the "
            "copies as "
            "ordinary clips",
            has_selection, unloop),
    };
}

} // namespace velmora::engine::cmd::clip::groups_loops
