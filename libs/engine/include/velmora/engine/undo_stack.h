#pragma once

// The engine's undo and redo stacks.
//
// An entry restores one session. Most entries hold that session whole (shared
// copy-on-write with its neighbours). An entry whose change touched only small
// fields of tracks in place (levels, mutes, solos, colours ...) holds just
// those fields as they were, track by track, relative to the session the entry
// above it restores, or for the newest entry, relative to the stack's anchor:
// the session its change led to. So a command over every track of a large
// session keeps a few bytes per track in the history instead of every record.

#include <velmora/model/session.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::engine {

// Shared, read-only access to a session (see engine.h).
using SessionRef = std::shared_ptr<const model::Session>;

// What a small change of tracks in place left behind: the fields it changed,
// as they were (undo_patch.h).
struct TrackPatch;

// One step of undo or redo, named by the catalogue label of the command that
// made it. Holds either the session it restores (`snapshot`) or a patch that
// rebuilds that session from the one above it on its stack (owned by the entry
// alone: stepping through it in place turns it around).
struct UndoEntry {
    UndoEntry(std::string label, SessionRef snapshot, std::shared_ptr<TrackPatch> patch = nullptr)
        : label(std::move(label)), snapshot(std::move(snapshot)), patch(std::move(patch)) {}

    std::string label;
    SessionRef snapshot;
    std::shared_ptr<TrackPatch> patch;
};

class UndoStack {
public:
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const UndoEntry& operator[](std::size_t i) const { return entries_[i]; }
    const UndoEntry& back() const { return entries_.back(); }
    auto begin() const { return entries_.cbegin(); }
    auto end() const { return entries_.cend(); }

    // Adds an entry holding its session whole.
    void push_back(UndoEntry entry);
    // Adds a step that restores `restores` from `from`, the session its change
    // led to: as a patch when the two differ only in small track fields, else
    // whole.
    void push(std::string label, SessionRef restores, const SessionRef& from);
    // Takes the newest entry off: its label and the session it restores.
    std::pair<std::string, SessionRef> pop();
    // Steps back through the newest entry by changing `session` in place and
    // moves the entry, turned around, onto `to`. Only for a patch of tracks
    // alone, from `session` itself, when nothing but the two stacks shares it;
    // false (and nothing changed) otherwise.
    bool swap_into(SessionRef& session, UndoStack& to);
    // Whether `session` is what the newest entry steps back from.
    bool anchored_at(const SessionRef& session) const { return anchor_ != nullptr && anchor_ == session; }
    // The session entry `i` restores (rebuilt through the patches above it).
    SessionRef state(std::size_t i) const;
    // Drops the oldest entries beyond the newest `n`.
    void keep_newest(std::size_t n);
    void clear();

private:
    // Entry `i` as a whole session, given the session the entry above it restores.
    SessionRef restore(std::size_t i, const SessionRef& above) const;
    // Makes the newest entry a step from `from` instead of from the anchor.
    void rebase_top(const SessionRef& from);

    std::deque<UndoEntry> entries_; // newest last; the oldest go from the front
    // The session the newest entry's change led to, while that entry is a patch.
    SessionRef anchor_;
};

} // namespace velmora::engine
