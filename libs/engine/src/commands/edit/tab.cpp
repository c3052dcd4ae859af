/*
 * Offers the `edit.tab` command, which moves the insertion point to a tab stop or stretches the
 * edit selection to one. The handler reads its two flags, asks `analysis::find_tab_stop` for a
 * position and writes the new range through one shared lambda. Where no stop is found the session
 * is left as it is, and the reply is still the current selection.
 */
#include "commands/modules.h"

#include <velmora/engine/analysis_edits.h>
#include <velmora/engine/resolve.h>
#include <velmora/engine/view_state.h>

#include <algorithm>

namespace velmora::engine::cmd::tab {
namespace {

// Leaves `out` empty for a missing or non-boolean value, which the handler then reads as false.
bool boolean_at(const json::Value& params, std::string_view key, std::optional<bool>& out) {
    const json::Value* v = args::get(params, key);
    if (v == nullptr || !v->is_boolean())
        return false;
    out = v->get<bool>();
    return true;
}

// Moves the insertion point to the next tab stop, or extends the edit selection to it.
CommandResult tab(Engine& engine, const json::Value& params) {
    std::optional<bool> back_flag, extend;
    boolean_at(params, "back", back_flag);
    boolean_at(params, "extend", extend);
    const bool back = back_flag.value_or(false);
    const model::Range sel = engine.session->edit.selection;
    const Samples s = sel.start, e = sel.end;
    // Reads the selection when called, so after `select` it reports the new range.
    const auto reply = [&] {
        return json::Value{{"selection", range_to_value(engine.session->edit.selection)}};
    };
    const auto select = [&](model::Range range) {
        model::EditState& edit = engine.begin_change().edit;
        edit.selection = range;
        edit.selected_clips.clear();
        if (edit.link_timeline_edit)
            edit.timeline_selection = range;
    };

    if (!extend.value_or(false)) {
        const auto stop = analysis::find_tab_stop(*engine.session, back, s);
        if (!stop)
            return reply();
        select({*stop, *stop});
        // Only this plain form moves the playhead and the transport; extending leaves both alone.
        engine.begin_change().edit.playhead = *stop;
        engine::transport::request(engine, TransportRequestKind::Locate, *stop);
        return reply();
    }
    if (!back) {
        // The start is the anchor: 100..200 with a stop at 300 becomes 100..300.
        const auto stop = analysis::find_tab_stop(*engine.session, false, e);
        if (stop)
            select({std::min(s, *stop), std::max(s, *stop)});
        return reply();
    }
    // Going back shortens the selection first: 100..300 with a stop at 200 becomes 100..200. A
    // stop at or before the start is not taken here.
    if (const auto stop = analysis::find_tab_stop(*engine.session, true, e); stop && s < *stop) {
        select({s, *stop});
        return reply();
    }
    // With no stop inside the selection, its start moves back instead: 100..200 with a stop at 50
    // becomes 50..200.
    if (const auto stop = analysis::find_tab_stop(*engine.session, true, s))
        select({std::min(*stop, e), std::max(*stop, e)});
    return reply();
}

} // namespace

std::vector<CommandSpec> commands() {
    return {CommandSpec{.id = "edit.tab",
                        .label = "Tab",
                        .params = "{back?: bool, extend?: bool (extend the selection)}",
                        .enabled = enabled::always,
                        .handler = tab,
                        .journaled = true}};
}

} // namespace velmora::engine::cmd::tab
