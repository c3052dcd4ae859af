// Special copies and pastes: clip gain, clip effects, merged MIDI and markers,
// and repeating the clipboard to fill the selection.

#include "commands/edit/edit_state.h"

#include "clip_ops/clip_gain.h"
#include "editing/clipboard_parts.h"
#include "editing/merge_midi.h"

#include <velmora/engine/clipboard_ops.h>
#include <velmora/engine/resolve.h>
#include <velmora/model/arith.h>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace velmora::engine::cmd::edit::special_copies {
namespace {

// Resets the gain of the clips; counts the clips reset.
json::Value reset_clip_gain(Engine& engine, const std::vector<Id>& clips) {
    // One change covers the whole list, however many clips there are.
    Session& s = engine.begin_change();
    std::size_t reset = 0;
    // Only clips for which reset_clip_gain reports a reset are counted, so three clips with two
    // reports give 2.
    for (Id clip : clips)
        reset += editing::reset_clip_gain(s, clip) ? 1 : 0;
    return json::Value{{"clips", reset}};
}

// The clips are resolved first, so a bad clip parameter starts no change.
CommandResult clear_clip_gain(Engine& engine, const json::Value& params) {
    VELMORA_TRY(const std::vector<Id> clips, args::clips(engine, "edit.clear_clip_gain", params));
    return reset_clip_gain(engine, clips);
}

// Fills a new clipboard with one gain list for each track, plus the length of the range. The
// session is only read, so no change is started.
CommandResult copy_clip_gain(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.copy_clip_gain";
    VELMORA_TRY(const auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const auto range, args::range(engine, id, params));
    // An empty or reversed range is refused before the clipboard is touched, so the earlier copy
    // survives.
    if (range.end <= range.start)
        return err(EngineError::bad_params(id, "the selection is empty"));
    // Built from scratch, so clips, markers or effects left by an earlier copy are gone once this
    // board is stored.
    Clipboard board;
    std::size_t points = 0;
    for (Id track : tracks) {
        // A list is added for each track even when it has no points, so the lists stay in the same
        // order and number as the tracks. The count covers all of them: 4 points and 0 points give
        // two lists and 4 in the reply.
        board.clip_gain.push_back(clip_ops::copy_track_gain(*engine.session, track, range));
        points += board.clip_gain.back().size();
    }
    // paste_clip_gain needs this next to the lists, to know how long a stretch they cover. A range
    // from 1000 to 5000 stores 4000.
    board.length = arith::sat_sub(range.end, range.start);
    // After the move, board must not be read again, which is why the reply works out the length
    // from the range.
    engine.clipboard = std::move(board);
    return json::Value{{"length", arith::sat_sub(range.end, range.start)}, {"points", points}};
}

// The copy first: when it fails (under its own id) nothing is cleared.
CommandResult cut_clip_gain(Engine& engine, const json::Value& params) {
    // Resolved before the copy, so a bad clip parameter leaves the old clipboard in place as well.
    VELMORA_TRY(const std::vector<Id> clips, args::clips(engine, "edit.cut_clip_gain", params));
    VELMORA_TRY(auto copied, copy_clip_gain(engine, params));
    (void)copied;
    // The copied result is dropped, and the reply counts clips reset, not points copied.
    return reset_clip_gain(engine, clips);
}

// Repeats the clipboard over the range on the given tracks and replies with the number of repeats.
CommandResult paste_repeat_to_fill(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.paste_repeat_to_fill";
    VELMORA_TRY(const Range range, args::range(engine, id, params));
    VELMORA_TRY(auto tracks, args::tracks(engine, id, params));
    VELMORA_CHECK(nothing_copied(id, enabled::has_clipboard(engine)));
    // The repeats are made from a clone, and engine.clipboard is not replaced until they are done.
    // If cloning fails, the command returns before any change is started.
    VELMORA_TRY(Clipboard board, engine.clipboard_clone());
    Session& s = engine.begin_change();
    const std::size_t repeats = editing::repeat_to_fill(s, board, tracks, range);
    // Stores the clone back, so anything repeat_to_fill changed in it is what the next paste
    // starts from.
    engine.clipboard = std::move(board);
    return json::Value{{"repeats", repeats}};
}

// Pastes what copy_clip_gain or cut_clip_gain stored; the reply counts clips, not points.
CommandResult paste_clip_gain(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.paste_clip_gain";
    VELMORA_TRY(const auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const auto at, args::position(engine, id, params, "at"));
    VELMORA_CHECK(nothing_copied(id, enabled::has_clipboard_clip_gain(engine)));
    // Without "at" the paste starts where the edit selection starts: with a selection from 1000 to
    // 5000 it goes to 1000. This is read before begin_change.
    const Samples position = at ? *at : engine.session->edit.selection.start;
    // A copy of the lists, so the paste works from its own data and the clipboard keeps its
    // contents for another paste.
    const auto lists = engine.clipboard.clip_gain;
    const Samples length = engine.clipboard.length;
    const std::size_t count =
        clip_ops::paste_clip_gain(engine.begin_change(), tracks, lists, position, length);
    return json::Value{{"clips", count}};
}

// Shared body of the copy, cut and clear commands for clip effects. Copying always comes before
// clearing, as the settings could not be read from a clip once they were removed.
CommandResult copy_clear_clip_effects(Engine& engine, const json::Value& params, bool copy, bool clear,
                                      std::string_view id) {
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, id, params));
    // An empty list is refused here because front() below needs at least one clip.
    if (ids.empty())
        return err(EngineError::bad_params(id, "select a clip"));
    if (copy) {
        // Only the first clip is the source. Cutting with three clips selected copies the settings
        // of the first and clears all three.
        editing::EffectSettings settings = editing::clip_effect_settings(*engine.session, ids.front());
        // Returning here also keeps a cut from clearing: if the first clip has no effects, the
        // others keep theirs and the clipboard stays as it was.
        if (settings.empty())
            return err(EngineError::bad_params(id, "the clip has no clip effects"));
        // A fresh clipboard, so the effect settings replace the earlier contents instead of
        // joining them.
        Clipboard board;
        board.clip_effects = std::move(settings);
        engine.clipboard = std::move(board);
    }
    std::size_t removed = 0;
    // begin_change is called only for clearing, so a plain copy starts no change. The count sums
    // what clear_clip_effects returns for each clip.
    if (clear) {
        Session& s = engine.begin_change();
        for (Id clip : ids)
            removed += editing::clear_clip_effects(s, clip);
    }
    return json::Value{
        {"clips", ids.size()}, {"copied", engine.clipboard.clip_effects.size()}, {"removed", removed}};
}

// Copies without clearing, and so writes to the clipboard but not to the session.
CommandResult copy_clip_effects(Engine& engine, const json::Value& params) {
    return copy_clear_clip_effects(engine, params, true, false, "edit.copy_clip_effects");
}

// Sets both flags; the copy can still refuse the command before anything is cleared.
CommandResult cut_clip_effects(Engine& engine, const json::Value& params) {
    return copy_clear_clip_effects(engine, params, true, true, "edit.cut_clip_effects");
}

// Skips the copy, so the clipboard keeps its contents.
CommandResult clear_clip_effects(Engine& engine, const json::Value& params) {
    return copy_clear_clip_effects(engine, params, false, true, "edit.clear_clip_effects");
}

// Gives every named clip the same settings, those of the one clip that was copied.
CommandResult paste_clip_effects(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.paste_clip_effects";
    VELMORA_TRY(const std::vector<Id> ids, args::clips(engine, id, params));
    if (ids.empty())
        return err(EngineError::bad_params(id, "select a clip"));
    // Pasting no settings would clear the clip effects of every clip named.
    VELMORA_CHECK(nothing_copied(id, enabled::has_clipboard_clip_effects(engine)));
    // Taken by value before the change starts and then used for each clip, so the clipboard can be
    // pasted again.
    const editing::EffectSettings settings = engine.clipboard.clip_effects;
    Session& s = engine.begin_change();
    for (Id clip : ids)
        editing::set_clip_effects(s, clip, settings);
    return json::Value{{"clips", ids.size()}};
}

// Merges the copied clips into the given tracks from one position, and reports merged and placed
// counts separately.
CommandResult paste_merge_midi(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.paste_merge_midi";
    VELMORA_TRY(const auto tracks, args::tracks(engine, id, params));
    VELMORA_TRY(const auto at, args::position(engine, id, params, "at"));
    VELMORA_CHECK(nothing_copied(id, enabled::has_clipboard(engine)));
    // Uses "at", or the start of the edit selection, and never goes below zero: -4800 becomes 0.
    const Samples position = std::max<Samples>(at ? *at : engine.session->edit.selection.start, 0);
    // The merge reads the clips of a clone, which becomes the clipboard only after success. When
    // the merge fails, the command returns first and engine.clipboard is not replaced.
    VELMORA_TRY(Clipboard board, engine.clipboard_clone());
    VELMORA_TRY(const auto count,
                editing::paste_merge_midi(engine.begin_change(), id, tracks, board.clips, position));
    engine.clipboard = std::move(board);
    return json::Value{{"merged", count.merged}, {"placed", count.placed}};
}

// Checks the clipboard before reading any parameter, so with no markers copied that is the error
// given, even if "at" is wrong too.
CommandResult paste_merge_markers(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "edit.paste_merge_markers";
    if (engine.clipboard.markers.empty())
        return err(
            EngineError::bad_params(id, "no markers on the clipboard (copy a range that contains markers)"));
    VELMORA_TRY(const auto at, args::position(engine, id, params, "at"));
    // The same rule as in paste_merge_midi: "at" or the start of the selection, raised to zero if
    // negative.
    const Samples position = std::max<Samples>(at ? *at : engine.session->edit.selection.start, 0);
    // A copy, so the markers on the clipboard remain for further pastes.
    const std::vector<model::MemoryLocation> markers = engine.clipboard.markers;
    // The id is passed in so that a failure is reported under this command. The reply counts
    // markers added, which can be fewer than were copied because those already there are skipped.
    VELMORA_TRY(const std::size_t added,
                editing::merge_markers(engine.begin_change(), id, markers, position));
    return json::Value{{"added", added}};
}

} // namespace

// The two plain copies keep only a journal entry, as they write to the clipboard and not to the
// session; the cuts, clears and pastes change the session and keep undo as well. A new command
// should follow the same split.
std::vector<CommandSpec> commands() {
    auto under = [](std::string_view submenu) { return std::vector<std::string_view>{"Edit", submenu}; };
    return {
        CommandSpec{.shortcut = "Cmd+Ctrl+X",
                    .id = "edit.cut_clip_gain",
                    .label = "Clip Gain",
                    .menu = under("Cut Special"),
                    .params = "{}",
                    .enabled = enabled::has_edit_selection,
                    .handler = cut_clip_gain,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Cmd+Ctrl+B",
                    .id = "edit.clear_clip_gain",
                    .label = "Clip Gain",
                    .menu = under("Clear Special"),
                    .params = "{}",
                    .enabled = enabled::has_edit_selection,
                    .handler = clear_clip_gain,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.shortcut = "Cmd+Alt+V",
                    .id = "edit.paste_repeat_to_fill",
                    .label = "Repeat to Fill Selection",
                    .menu = under("Paste Special"),
                    .params = "{}",
                    .enabled = enabled::has_clipboard,
                    .handler = paste_repeat_to_fill,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "edit.copy_clip_gain",
                    .label = "Clip Gain",
                    .menu = under("Copy Special"),
                    .params = "{tracks?, start?, end?} — copies the clip gain curve under the selection",
                    .enabled = enabled::has_edit_selection,
                    .handler = copy_clip_gain,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "edit.paste_clip_gain",
                    .label = "Paste Clip Gain",
                    .params = "{tracks?, at?} — pastes copied clip gain onto the clips under the paste range",
                    .enabled = enabled::has_clipboard_clip_gain,
                    .handler = paste_clip_gain,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "edit.copy_clip_effects",
                    .label = "Clip Effects",
                    .menu = under("Copy Special"),
                    .params = "{clips?} — copies the first clip's clip-effect settings",
                    .enabled = enabled::has_selection,
                    .handler = copy_clip_effects,
                    .keeps = Keeps::journal},
        CommandSpec{.id = "edit.cut_clip_effects",
                    .label = "Clip Effects",
                    .menu = under("Cut Special"),
                    .params = "{clips?} — copies then removes clip-effect settings",
                    .enabled = enabled::has_selection,
                    .handler = cut_clip_effects,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "edit.clear_clip_effects",
                    .label = "Clip Effects",
                    .menu = under("Clear Special"),
                    .params = "{clips?} — removes clip-effect settings (and bypass)",
                    .enabled = enabled::has_selection,
                    .handler = clear_clip_effects,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "edit.paste_clip_effects",
                    .label = "Paste Clip Effects",
                    .params = "{clips?}",
                    .enabled = enabled::has_clipboard_clip_effects,
                    .handler = paste_clip_effects,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "edit.paste_merge_midi",
                    .label = "Merge MIDI",
                    .menu = under("Paste Special"),
                    .params = "{tracks?, at?} — merges copied MIDI notes into existing MIDI clips instead of "
                              "replacing them",
                    .enabled = enabled::has_clipboard,
                    .handler = paste_merge_midi,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "edit.paste_merge_markers",
                    .label = "Merge Markers",
                    .menu = under("Paste Special"),
                    .params = "{at?} — adds the copied markers at the insertion point, skipping any that "
                              "already exist there",
                    .enabled = enabled::has_clipboard_markers,
                    .handler = paste_merge_markers,
                    .keeps = Keeps::undo_and_journal},
    };
}

} // namespace velmora::engine::cmd::edit::special_copies
