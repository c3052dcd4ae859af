#pragma once

// The command catalogue: every command id with its label, menu path,
// shortcut, parameter summary, availability rule, handler and flags.

#include <velmora/engine/engine.h>
#include <velmora/engine/error.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::engine {

// No reason means available; a reason is shown after "is not available: ".
using EnabledCheck = std::optional<std::string> (*)(const Engine& engine);
// Receives the parameters exactly as the caller passed them (any JSON value).
using CommandHandler = CommandResult (*)(Engine& engine, const json::Value& params);

namespace catalog {
// The handler of every row that names none: the command is listed but not
// built yet. Dispatch answers such a row with "unsupported: `<id>` is not
// built yet" and never calls it.
CommandResult not_built(Engine& engine, const json::Value& params);
} // namespace catalog

// What a command leaves beside its effect. Each row names it: the type has no
// default, so a row that leaves it out does not compile.
class Keeps {
public:
    enum Kind : unsigned char {
        undo_and_journal, // an undo step named by the label, and a line in the journal
        journal,          // a line in the journal only
        nothing,          // neither; a failure still puts the engine back as it was
        view_only,        // changes the view alone: no snapshot, undo or journal, and a
                          // failure puts back only the zoom
    };
    constexpr Keeps(Kind kind) : kind_(kind) {}
    constexpr bool operator==(const Keeps&) const = default;
    constexpr bool undoable() const { return kind_ == undo_and_journal; }
    constexpr bool journaled() const { return kind_ == undo_and_journal || kind_ == journal; }

private:
    Kind kind_;
};

struct CommandSpec {
    std::optional<std::string_view> shortcut = std::nullopt; // "Cmd+Shift+N"
    std::string_view id = {};                                // "track.new"
    std::string_view label = {};                             // menu label; also names the undo entry
    std::vector<std::string_view> menu = {};                 // outermost first; may be empty
    std::string_view params = {};                            // one-line summary of parameters and result
    EnabledCheck enabled = nullptr;
    CommandHandler handler = catalog::not_built; // none: not built yet
    Keeps keeps;
};

namespace catalog {

// The assembled catalogue, built once per process on first use.
std::span<const CommandSpec> all();
// The first row with exactly this id.
const CommandSpec* find(std::string_view id);
// Assembles a fresh list (all() keeps the one it built first).
std::vector<CommandSpec> build();
// The catalogue's order: every command id once, as the listing shows them.
std::span<const std::string_view> order();

} // namespace catalog

// Availability rules. The first seven are shared by many modules; the rest
// serve one row each.
namespace enabled {

std::optional<std::string> always(const Engine& engine);
std::optional<std::string> has_selection(const Engine& engine);
std::optional<std::string> has_edit_selection(const Engine& engine);
std::optional<std::string> has_tracks(const Engine& engine);
std::optional<std::string> has_clipboard(const Engine& engine);
std::optional<std::string> can_undo(const Engine& engine);
std::optional<std::string> can_redo(const Engine& engine);

std::optional<std::string> has_saved_file(const Engine& engine);
std::optional<std::string> has_previous_selection(const Engine& engine);
std::optional<std::string> has_clipboard_clip_gain(const Engine& engine);
std::optional<std::string> has_clipboard_clip_effects(const Engine& engine);
std::optional<std::string> has_clipboard_markers(const Engine& engine);
std::optional<std::string> has_clipboard_automation(const Engine& engine);
std::optional<std::string> has_sync_point(const Engine& engine);
std::optional<std::string> has_clips_or_files(const Engine& engine);
std::optional<std::string> has_clip_list_selection(const Engine& engine);

} // namespace enabled

} // namespace velmora::engine
