// Arranging clips along their tracks: repeating a range right after itself,
// laying clips out with a fixed gap, and closing them up against neighbours.

#include "editing/arrange.h"

#include <velmora/engine/editing.h>
#include <velmora/model/arith.h>

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

namespace velmora::engine::editing {

using model::Clip;

namespace {

EngineError edit_failure(std::string_view command, engine::editing::EditError e) {
    return EngineError::bad_params(command, engine::editing::edit_error_text(e));
}

} // namespace

// Works track by track: the clips in the range are copied, then pasted at its end, and the result
// adds up what each paste reports. A range of 1000 to 5000 gives a length of 4000 and pastes from
// 5000. A paste that fails returns at once, so the selection changes only when every track has
// gone through.
Result<std::size_t, EngineError> duplicate_after(Session& session, std::string_view command,
                                                 const std::vector<Id>& tracks, model::Range range,
                                                 bool insert, bool automation) {
    const Samples length = arith::sat_sub(range.end, range.start);
    std::size_t placed = 0;
    for (Id track : tracks) {
        const std::vector<Clip> copies = editing::copy_range(session, track, range.start, range.end);
        auto pasted = editing::paste_clips(session, track, range.end, copies, length, insert);
        if (!pasted)
            return err(edit_failure(command, pasted.error()));
        placed += pasted->size();
        if (automation)
            editing::repeat_automation(session, track, range.start, range.end, length);
    }
    // Saturating first keeps the sum from overflowing, and the clamp then holds it to the position
    // limit; for 1000 to 5000 it is 9000.
    const Samples far =
        arith::clamp(arith::sat_add(range.end, length), -model::kPositionLimit, model::kPositionLimit);
    const model::Range selection{std::min(range.start, far), std::max(range.start, far)};
    session.edit.selection = selection;
    if (session.edit.link_timeline_edit)
        session.edit.timeline_selection = selection;
    return placed;
}

// Within each track the chosen clips are taken out, then put back in start order from where the
// earliest one stood. With starts from 1000, lengths 100 and 50 and a gap of 10, the second lands
// at 1110, or at 1010 when the gap runs start to start. Locked clips stay put and are not counted.
Result<std::size_t, EngineError> space_clips(Session& session, std::string_view command,
                                             const std::vector<Id>& ids, Samples gap, bool start_to_start) {
    const std::set<Id> chosen(ids.begin(), ids.end());
    std::vector<Id> track_ids;
    for (const model::Track& t : std::as_const(session).tracks)
        track_ids.push_back(t.id);
    std::size_t placed = 0;
    for (Id track : track_ids) {
        const model::Track* view = std::as_const(session).find_track(track);
        const model::Playlist* playlist = view == nullptr ? nullptr : view->active();
        if (playlist == nullptr)
            continue;
        std::vector<Clip> lined;
        for (const Clip& c : playlist->clips)
            if (chosen.count(c.id) != 0 && !c.edit_locked && !c.time_locked)
                lined.push_back(c);
        if (lined.size() < 2)
            continue;
        // Clips with equal starts go by id, so the outcome does not hang on the order of the
        // playlist.
        std::stable_sort(lined.begin(), lined.end(), [](const Clip& a, const Clip& b) {
            return a.start != b.start ? a.start < b.start : a.id < b.id;
        });
        std::set<Id> taken;
        for (const Clip& c : lined)
            taken.insert(c.id);
        // All of them leave before any is added back, so none is met at its old place while the
        // others are laid out.
        session.find_track(track)->active()->clips.remove_if(
            [&](const Clip& c) { return taken.count(c.id) != 0; });
        Samples position = lined.front().start;
        for (Clip& c : lined) {
            // A negative gap can carry the position below zero; such a clip starts at 0 instead.
            position = std::max<Samples>(position, 0);
            c.start = position;
            // The length has to be read here, before the clip is moved from below.
            const Samples step = start_to_start ? gap : arith::sat_add(c.length, gap);
            position = arith::sat_add(position, step);
            if (auto added = editing::add_clip(session, track, std::move(c)); !added)
                return err(edit_failure(command, added.error()));
            ++placed;
        }
    }
    return placed;
}

Result<std::size_t, EngineError> snap_to_neighbour(Session& session, std::string_view command,
                                                   const std::vector<Id>& ids, bool next) {
    std::vector<std::pair<Samples, Id>> found;
    for (Id id : ids)
        if (const Clip* c = std::as_const(session).find_clip(id))
            found.emplace_back(c->start, id);
    // The clip nearest the side moved towards goes first, so the ones behind close up against its
    // new place. With clips at 0-10, 20-30 and 50-60 and the first two sent to the next, the
    // second goes to 40-50 and then the first to 30-40.
    std::stable_sort(found.begin(), found.end(), [&](const auto& a, const auto& b) {
        return next ? a.first > b.first : a.first < b.first;
    });
    std::size_t moved = 0;
    for (const auto& [first_start, id] : found) {
        // Looked up afresh on each turn, since an earlier move has edited the session; the stored
        // start served only for the sorting.
        auto ref = std::as_const(session).find_clip_with_track(id);
        if (!ref)
            continue;
        const Clip& clip = *ref->clip;
        const model::Playlist* playlist = std::as_const(session).find_track(ref->track)->active();
        if (playlist == nullptr)
            continue;
        std::optional<Samples> target;
        for (const Clip& other : playlist->clips) {
            if (other.id == clip.id)
                continue;
            // Only clips wholly past this one's end count, so an overlapping clip is no neighbour,
            // while one that touches gives a distance of 0 and no move.
            if (next && other.start >= clip.end())
                target = target ? std::min(*target, other.start) : other.start;
            if (!next && other.end() <= clip.start)
                target = target ? std::max(*target, other.end()) : other.end();
        }
        if (!target)
            continue;
        // Positive towards the next clip, negative towards the previous one.
        const Samples distance = arith::sat_sub(*target, next ? clip.end() : clip.start);
        if (distance == 0)
            continue;
        auto done = editing::move_clips(session, {id}, distance, {});
        if (!done)
            return err(edit_failure(command, done.error()));
        moved += *done;
    }
    return moved;
}

} // namespace velmora::engine::editing
