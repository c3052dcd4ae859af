// The clipboard: cutting, copying, pasting and clearing the clips of a range.

#include "commands/edit/edit_state.h"

#include <velmora/engine/clipboard_ops.h>
#include <velmora/engine/resolve.h>
#include <velmora/model/arith.h>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace velmora::engine::cmd::edit::clipboard {
namespace {

// Four edit commands work here on a set of tracks and the clipboard held by the engine. Each
// handler resolves its params first and calls begin_change only afterwards, so params that fail to
// resolve return before a change is begun. Cut and copy share one body that fills
// engine.clipboard, paste works from a clone of it, and clear leaves it alone. Shuffle mode is
// passed down to the cut, clear and paste edits.
CommandResult copy_to_clipboard(Engine& engine, const json::Value& params, bool cut, std::string_view id) {
    VELMORA_TRY(auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const Range range, args::range(engine, id, params));
    // A zero-length or reversed range is refused, so start 500 with end 500 fails here, while
    // clear goes on with such a range.
    if (range.end <= range.start)
        return err(EngineError::bad_params(id, "selection is empty"));
    // Taken before the cut loop runs, since afterwards the range would already have been cut out
    // of the session.
    Clipboard board = editing::copy_for_clipboard(*engine.session, tracks, range);
    if (cut) {
        const bool close_gap = in_shuffle(engine), automation = follows_edits(engine);
        Session& s = engine.begin_change();
        for (Id track : tracks)
            if (auto done = editing::cut_track_range(s, track, range.start, range.end, close_gap, automation);
                !done)
                return err(failed(id, done.error()));
        // Cutting 1000 to 3000 leaves the selection collapsed at {1000, 1000}; a plain copy leaves
        // the selection as it was.
        s.edit.selection = {range.start, range.start};
    }
    // Both results are read before the move below, which gives up the contents of board.
    const std::size_t clips = editing::clip_count(board);
    const Samples length = board.length;
    // Assigned only once every track has been cut, so a failed cut keeps the previous clipboard.
    engine.clipboard = std::move(board);
    return json::Value{{"clips", clips}, {"length", length}};
}

CommandResult cut(Engine& engine, const json::Value& params) {
    return copy_to_clipboard(engine, params, true, "edit.cut");
}

CommandResult copy(Engine& engine, const json::Value& params) {
    return copy_to_clipboard(engine, params, false, "edit.copy");
}

CommandResult clear(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.clear";
    VELMORA_TRY(auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const Range range, args::range(engine, id, params));
    VELMORA_TRY(const std::vector<Id> clips, args::clips(engine, id, params));
    const bool shuffle = in_shuffle(engine);
    Session& s = engine.begin_change();
    std::size_t removed = 0;
    // Clips are removed whole only when the range is empty; a non-empty range wins even if clips
    // were resolved too.
    if (range.end <= range.start && !clips.empty()) {
        removed = editing::remove_clips(s, clips, shuffle);
        // The removed clips must not stay listed as selected.
        s.edit.selected_clips.clear();
    } else {
        for (Id track : tracks) {
            auto cleared = editing::clear_range(s, track, range.start, range.end, shuffle);
            if (!cleared)
                return err(failed(id, cleared.error()));
            // Adds up the per-track results, so 2 from one track and 3 from the next report 5.
            removed += cleared->size();
        }
    }
    return json::Value{{"removed", removed}};
}

CommandResult paste(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.paste";
    VELMORA_TRY(auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const auto at, args::position(engine, id, params, "at"));
    // Explicit targets let a paste past its rule; with nothing copied it would
    // still move the edit selection.
    VELMORA_CHECK(nothing_copied(id, enabled::has_clipboard(engine)));
    VELMORA_TRY(Clipboard board, engine.clipboard_clone());
    const Session& view = *engine.session;
    // An explicit position wins, even zero, because the test is whether at holds a value.
    const Samples position = at ? *at : editing::default_paste_position(view, board);
    const Range selection = view.edit.selection;
    editing::PasteRequest request;
    request.position = position;
    request.insert = in_shuffle(engine) && !board.automation_only;
    // Only an inserting paste without an explicit position replaces the selected range; giving at
    // leaves that range uncleared.
    if (request.insert && !at && selection.end > selection.start)
        request.clear_first = selection;
    request.automation = follows_edits(engine);

    Session& s = engine.begin_change();
    auto pasted = editing::paste_clipboard(s, board, tracks, request);
    if (!pasted)
        return err(failed(id, pasted.error()));
    // Position 48000 with length 24000 selects {48000, 72000}; near the top of the sample range
    // the sum saturates instead of overflowing.
    const Samples end = arith::sat_add(position, board.length);
    s.edit.selection = {std::min(position, end), std::max(position, end)};
    // Reached only on success; a failed paste returns earlier with engine.clipboard untouched.
    engine.clipboard = std::move(board);
    return json::Value{{"pasted", *pasted}};
}

} // namespace

// The handlers sit in the unnamed namespace, so other files reach them through this table. Copy
// keeps only the journal because it never calls begin_change, while the other three keep undo as
// well.
std::vector<CommandSpec> commands() {
    const std::vector<std::string_view> edit = {"Edit"};
    constexpr std::string_view range_params = "{tracks?, start?, end?}";
    return {
        CommandSpec{.shortcut = "Cmd+X",
                    .id = "edit.cut",
                    .label = "Cut",
                    .menu = edit,
                    .params = range_params,
                    .enabled = enabled::has_edit_selection,
                    .handler = cut,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Cmd+C",
                    .id = "edit.copy",
                    .label = "Copy",
                    .menu = edit,
                    .params = range_params,
                    .enabled = enabled::has_edit_selection,
                    .handler = copy,
                    .keeps = Keeps::journal},
        CommandSpec{.shortcut = "Cmd+V",
                    .id = "edit.paste",
                    .label = "Paste",
                    .menu = edit,
                    .params = "{tracks?, at?}",
                    .enabled = enabled::has_clipboard,
                    .handler = paste,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Cmd+B",
                    .id = "edit.clear",
                    .label = "Clear",
                    .menu = edit,
                    .params = range_params,
                    .enabled = enabled::has_edit_selection,
                    .handler = clear,
                    .keeps = Keeps::undo_and_journal},
    };
}

} // namespace velmora::engine::cmd::edit::clipboard
