/*
 * Tells whether an action is possible in the engine's present state: no value means it is, and a
 * text gives the reason it is not. The checks change nothing; they read the session's edit state,
 * the clipboard, the undo and redo stacks, or the session path, and most pass one condition to a
 * shared helper that builds the answer. Checks that look into the session dereference it directly,
 * so it must be set before they are called.
 */
#include <velmora/engine/catalog.h>
#include <velmora/engine/resolve.h>

namespace velmora::engine::enabled {
namespace {

// The result is inverted from a plain bool: an empty optional means yes, so a caller testing it as
// a condition enters the branch for the refused case.
std::optional<std::string> unless(bool available, std::string_view reason) {
    if (available)
        return std::nullopt;
    return std::string(reason);
}

} // namespace

std::optional<std::string> always(const Engine&) {
    return std::nullopt;
}

std::optional<std::string> has_selection(const Engine& engine) {
    const auto& edit = engine.session->edit;
    return unless(!edit.selected_tracks.empty() || !edit.selected_clips.empty(), "nothing is selected");
}

// A time range counts only with a track selected and an end after its start: 100 to 100 on two
// tracks is refused, 100 to 101 passes. Selected clips are enough by themselves.
std::optional<std::string> has_edit_selection(const Engine& engine) {
    const auto& edit = engine.session->edit;
    bool range_on_tracks = !edit.selected_tracks.empty() && edit.selection.end > edit.selection.start;
    return unless(range_on_tracks || !edit.selected_clips.empty(), "make an edit selection first");
}

std::optional<std::string> has_tracks(const Engine& engine) {
    return unless(!engine.session->tracks.empty(), "the session has no tracks");
}

std::optional<std::string> has_clipboard(const Engine& engine) {
    return unless(engine.clipboard.has_clip_lanes(), "the clipboard is empty");
}

std::optional<std::string> can_undo(const Engine& engine) {
    return unless(!engine.undo_stack.empty(), "nothing to undo");
}

std::optional<std::string> can_redo(const Engine& engine) {
    return unless(!engine.redo_stack.empty(), "nothing to redo");
}

std::optional<std::string> has_saved_file(const Engine& engine) {
    return unless(engine.session_path.has_value(), "the session has not been saved");
}

std::optional<std::string> has_previous_selection(const Engine& engine) {
    return unless(engine.previous_selection.has_value(), "no previous selection to restore");
}

std::optional<std::string> has_clipboard_clip_gain(const Engine& engine) {
    return unless(!engine.clipboard.clip_gain.empty(), "no clip gain has been copied");
}

std::optional<std::string> has_clipboard_clip_effects(const Engine& engine) {
    return unless(!engine.clipboard.clip_effects.empty(), "no clip effects have been copied");
}

std::optional<std::string> has_clipboard_markers(const Engine& engine) {
    return unless(!engine.clipboard.markers.empty(), "no markers on the clipboard");
}

// Lanes without points do not count, so a clipboard holding nothing but empty lanes is still
// refused.
std::optional<std::string> has_clipboard_automation(const Engine& engine) {
    bool any_point = false;
    for (const auto& lanes : engine.clipboard.automation)
        for (const auto& lane : lanes)
            any_point = any_point || !lane.points.empty();
    return unless(any_point, "no automation has been copied");
}

// A sync point of 0 means none is set. Ids that no longer find a clip are passed over, and one
// clip with a nonzero value is enough.
std::optional<std::string> has_sync_point(const Engine& engine) {
    bool any = false;
    for (Id id : args::selected_clips(engine)) {
        const model::Clip* clip = engine.session->find_clip(id);
        any = any || (clip != nullptr && clip->sync_point != 0);
    }
    return unless(any, "no selected clip has a sync point");
}

std::optional<std::string> has_clips_or_files(const Engine& engine) {
    const auto& edit = engine.session->edit;
    return unless(!edit.selected_clips.empty() || !edit.selected_sources.empty(),
                  "select clips or files in the Clip List");
}

std::optional<std::string> has_clip_list_selection(const Engine& engine) {
    return unless(!engine.session->edit.selected_clips.empty(), "select a clip in the Clip List");
}

} // namespace velmora::engine::enabled
