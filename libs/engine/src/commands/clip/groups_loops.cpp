// Clip groups and looped clips: grouping, ungrouping and regrouping, looping and
// unlooping.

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

// Gives the clips one newly allocated group id. A clip holds a single group, so one that was in
// another group leaves it, while members of that group outside `ids` stay there.
CommandResult group(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, "clip.group", params));
    if (ids.size() < 2)
        return err(EngineError::bad_params("clip.group", "select two or more clips"));
    Session& s = engine.begin_change();
    // The id is taken before a clip is touched, so when none can be allocated the command ends
    // with the session's error text and no clip has a changed group.
    auto id = s.allocate_id();
    if (!id)
        return err(EngineError::bad_params("clip.group", model::session_error_text(id.error())));
    clip_ops::update_clips(s, ids, [&](Clip& c) { c.group = *id; });
    return json::Value{{"group", *id}};
}

// Clears the group on the resolved clips alone. Other members of the same group are not looked up
// here and keep their group id.
CommandResult ungroup(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, "clip.ungroup", params));
    clip_ops::update_clips(engine.begin_change(), ids, [](Clip& c) { c.group.reset(); });
    return json::Value::object();
}

// Works on the whole session and ignores its parameters, which is why its row is enabled without a
// selection.
CommandResult ungroup_all(Engine& engine, const json::Value&) {
    clip_ops::ungroup_all(engine.begin_change());
    return json::Value::object();
}

CommandResult loop_clips(Engine& engine, const json::Value& params) {
    constexpr std::string_view kId = "clip.loop";
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, kId, params));
    clip_ops::LoopRequest request;
    // The count includes the clip itself, so 1 is the smallest value that makes sense. Missing
    // gives 4, 0 becomes 1 and 2000 becomes 512.
    request.count = arith::clamp<std::int64_t>(args::rounded_integer(params, "count").value_or(4), 1, 512);
    // `length` may be absent, which is not an error; a bad one is returned before the change is
    // begun.
    auto length = args::position(engine, kId, params, "length");
    if (!length)
        return err(std::move(length).error());
    request.length = *length;
    request.fill = args::is_true(params, "fill");
    Session& s = engine.begin_change();
    // Read before the copies are made, so that `fill` is bounded by the end the session had at the
    // start and not by an end that the new loops have pushed further out.
    request.session_end = s.end_position();
    auto loops = clip_ops::loop_clips(s, kId, ids, request);
    if (!loops)
        return err(std::move(loops).error());
    return json::Value{{"loops", *loops}};
}

// Like group, but prefers a group the clips already have. With two clips in group 7, one in group
// 9 and one in none, all four end up in 7; clips of group 9 that are not in `ids` stay in 9.
CommandResult regroup(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, "clip.regroup", params));
    if (ids.size() < 2)
        return err(EngineError::bad_params("clip.regroup", "select two or more clips"));
    Session& s = engine.begin_change();
    std::optional<Id> chosen = clip_ops::most_common_group(s, ids);
    // None of the clips has a group to reuse, so a fresh id is allocated, and only in this case;
    // reusing a group uses up no id.
    if (!chosen) {
        auto fresh = s.allocate_id();
        if (!fresh)
            return err(EngineError::bad_params("clip.regroup", model::session_error_text(fresh.error())));
        chosen = *fresh;
    }
    const std::size_t count = clip_ops::update_clips(s, ids, [&](Clip& c) { c.group = *chosen; });
    return json::Value{{"clips", count}, {"group", *chosen}};
}

// Checks the mode before resolving the clips, so an unknown mode is reported ahead of a bad
// selection. A missing mode means remove.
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
    // No copies means that none of the clips was looped. That is reported as an error, so a
    // successful reply has a `copies` of at least 1.
    if (copies == 0)
        return err(EngineError::bad_params("clip.unloop", "the selection is not a looped clip"));
    return json::Value{{"copies", copies}, {"removed", remove}};
}

} // namespace

// Builds the rows that tie each id to its handler above. Those that act on clips need a selection
// to be enabled, even though `clips` may be given as a parameter.
std::vector<CommandSpec> commands() {
    const std::vector<std::string_view> clip_menu = {"Clip"};
    using enabled::has_selection;
    // Rows are written in the member order of CommandSpec, as designated initializers demand. The
    // `params` text for looping describes the rules that loop_clips passes on in its request, so
    // keep the two in step.
    return {
        CommandSpec{.shortcut = "Cmd+Alt+G",
                    .id = "clip.group",
                    .label = "Group",
                    .menu = clip_menu,
                    .params = "{clips?}",
                    .enabled = has_selection,
                    .handler = group,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Cmd+Alt+U",
                    .id = "clip.ungroup",
                    .label = "Ungroup",
                    .menu = clip_menu,
                    .params = "{clips?}",
                    .enabled = has_selection,
                    .handler = ungroup,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "clip.ungroup_all",
                    .label = "Ungroup All",
                    .menu = clip_menu,
                    .params = "{}",
                    .enabled = enabled::always,
                    .handler = ungroup_all,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Cmd+Alt+L",
                    .id = "clip.loop",
                    .label = "Loop...",
                    .menu = clip_menu,
                    .params = "{clips?, count?: n, length?: samples, fill?: bool}: count is the clip plus "
                              "its loops; length is the whole looped clip, with the last loop cut short to "
                              "fit; fill loops up to the next clip on the track, or else to the session end",
                    .enabled = has_selection,
                    .handler = loop_clips,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{
            .shortcut = "Cmd+Alt+R",
            .id = "clip.regroup",
            .label = "Regroup",
            .menu = {"Clip"},
            .params = "{clips?} — puts the clips back into one clip group (reusing their most common group)",
            .enabled = has_selection,
            .handler = regroup,
            .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "clip.unloop",
                    .label = "Unloop...",
                    .menu = {"Clip"},
                    .params = "{clips?, mode?: remove|flatten} — remove = keep only the original clip; "
                              "flatten = keep the copies as ordinary clips",
                    .enabled = has_selection,
                    .handler = unloop,
                    .keeps = Keeps::undo_and_journal},
    };
}

} // namespace velmora::engine::cmd::clip::groups_loops
