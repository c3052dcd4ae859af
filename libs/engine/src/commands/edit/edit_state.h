#pragma once

// What the edit commands' handlers share: the edit mode and switches they
// read, the refusal of a clip edit and of a paste with nothing copied, and the
// pieces of their replies.

#include "commands/modules.h"

#include <velmora/engine/editing.h>
#include <velmora/engine/resolve.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::engine::cmd::edit {

using editing::EditError;
using model::EditMode;
using model::Range;

inline EngineError failed(std::string_view id, EditError e) {
    return EngineError::bad_params(id, editing::edit_error_text(e));
}

inline bool in_shuffle(const Engine& engine) {
    return engine.session->edit.edit_mode == EditMode::Shuffle;
}

inline bool in_grid_mode(const Engine& engine) {
    const EditMode mode = engine.session->edit.edit_mode;
    return mode == EditMode::Grid || mode == EditMode::GridRelative;
}

inline bool follows_edits(const Engine& engine) {
    return engine.session->edit.automation_follows_edit;
}

inline bool has_key(const json::Value& params, std::string_view key) {
    return args::get(params, key) != nullptr;
}

inline json::Value selection_reply(const Session& s) {
    return json::Value{{"selection", range_to_value(s.edit.selection)}};
}

// Refuses a special paste whose part of the clipboard is empty with `empty`,
// the reason its availability rule gives (none when something was copied).
// Explicit targets let a paste past that rule; it would then write nothing
// over them.
inline Result<void, EngineError> nothing_copied(std::string_view id, std::optional<std::string> empty) {
    if (empty)
        return err(EngineError::bad_params_msg(id, std::move(*empty)));
    return {};
}

} // namespace velmora::engine::cmd::edit
