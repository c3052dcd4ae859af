#include "undo_patch.h"

#include <velmora/engine/engine.h>
#include <velmora/engine/undo_stack.h>

#include <cstdio>
#include <cstdlib>

namespace velmora::engine {
namespace {

// A step from `from` back to `restores`: a patch when one can describe it.
UndoEntry make_entry(std::string label, SessionRef restores, const SessionRef& from) {
    auto patch = make_track_patch(*restores, *from);
    if (!patch)
        return {std::move(label), std::move(restores), nullptr};
#ifdef VELMORA_UNDO_CHECKS
    // Test builds rebuild every patch at once and compare it with the session it stands for.
    if (!(apply_track_patch(*patch, *from) == *restores)) {
        std::fprintf(stderr, "undo step `%s`: the patch does not rebuild its session\n", label.c_str());
        std::abort();
    }
#endif
    return {std::move(label), nullptr, std::move(patch)};
}

} // namespace

void UndoStack::push_back(UndoEntry entry) {
    rebase_top(entry.snapshot);
    entries_.push_back(std::move(entry));
    anchor_.reset();
}

void UndoStack::push(std::string label, SessionRef restores, const SessionRef& from) {
    rebase_top(restores);
    entries_.push_back(make_entry(std::move(label), std::move(restores), from));
    anchor_ = entries_.back().patch ? from : nullptr;
}

std::pair<std::string, SessionRef> UndoStack::pop() {
    SessionRef restored = restore(entries_.size() - 1, anchor_);
    std::string label = std::move(entries_.back().label);
    entries_.pop_back();
    // The entry below is a step from the session just restored.
    anchor_ = !entries_.empty() && entries_.back().patch ? restored : nullptr;
    return {std::move(label), std::move(restored)};
}

bool UndoStack::swap_into(SessionRef& session, UndoStack& to) {
    if (entries_.empty() || !entries_.back().patch || entries_.back().patch->rest || anchor_ != session)
        return false;
    // The session itself, this stack's anchor, and perhaps the other's.
    const long holders = 2 + (to.anchor_ == session ? 1 : 0);
    if (session.use_count() != holders)
        return false;
    to.rebase_top(session);
#ifdef VELMORA_UNDO_CHECKS
    const model::Session left = *session;
    const model::Session earlier = apply_track_patch(*entries_.back().patch, left);
#endif
    UndoEntry entry = std::move(entries_.back());
    entries_.pop_back();
    // Nothing else holds the session: writing it is as good as replacing it.
    swap_track_patch(*entry.patch, const_cast<model::Session&>(*session));
#ifdef VELMORA_UNDO_CHECKS
    if (!(*session == earlier) || !(apply_track_patch(*entry.patch, *session) == left)) {
        std::fprintf(stderr, "undo step `%s`: stepping in place went astray\n", entry.label.c_str());
        std::abort();
    }
#endif
    anchor_ = !entries_.empty() && entries_.back().patch ? session : nullptr;
    to.entries_.push_back(std::move(entry));
    to.anchor_ = session;
    return true;
}

SessionRef UndoStack::state(std::size_t i) const {
    SessionRef s = anchor_;
    for (std::size_t j = entries_.size(); j-- > i;)
        s = restore(j, s);
    return s;
}

void UndoStack::keep_newest(std::size_t n) {
    if (entries_.size() > n)
        entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(entries_.size() - n));
    if (entries_.empty())
        anchor_.reset();
}

void UndoStack::clear() {
    entries_.clear();
    anchor_.reset();
}

SessionRef UndoStack::restore(std::size_t i, const SessionRef& above) const {
    const UndoEntry& e = entries_[i];
    if (!e.patch)
        return e.snapshot;
    return share_session(apply_track_patch(*e.patch, *above));
}

void UndoStack::rebase_top(const SessionRef& from) {
    // The session changed after the newest step without a step of its own (a
    // selection, say): that step must now lead back from where the next one does.
    if (entries_.empty() || !entries_.back().patch || anchor_ == from)
        return;
    UndoEntry& top = entries_.back();
    top = make_entry(std::move(top.label), restore(entries_.size() - 1, anchor_), from);
}

} // namespace velmora::engine
