// Looping clips into end-to-end copies, and finding and undoing those loops.

#include <velmora/engine/clip_ops.h>
#include <velmora/engine/editing.h>
#include <velmora/model/arith.h>

#include <algorithm>

#include <fmt/format.h>

namespace velmora::engine::clip_ops {

namespace {

// Compares the content alone; length, position, gain and fades may differ.
bool same_content(const Clip& a, const Clip& b) {
    return a.content == b.content;
}

// Both clips must have a loop id: two clips without one don't share a loop.
bool shares_loop(const Clip& a, const Clip& b) {
    return a.loop_id && b.loop_id && *a.loop_id == *b.loop_id;
}

// Whether b, starting where a ends, is the shortened last copy of a loop that a belongs to.
bool is_short_last_copy(const model::Playlist& p, const Clip& a, const Clip& b) {
    if (!shares_loop(a, b) || b.length >= a.length)
        return false;
    const Samples b_end = b.end();
    // If another clip of the same loop follows directly, b isn't the last copy.
    for (const Clip& c : p.clips)
        if (c.loop_id == a.loop_id && c.start == b_end)
            return false;
    // If a itself follows a full-length neighbour of the same loop or content, it is already part
    // of a run, and b is accepted by its loop id alone. Without such a neighbour, b must also have
    // the same content as a.
    for (const Clip& c : p.clips)
        if (c.id != a.id && c.length == a.length && c.end() == a.start &&
            (shares_loop(c, a) || same_content(c, a)))
            return true;
    return same_content(a, b);
}

bool contains(const std::vector<Id>& ids, Id id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

EngineError edit_failure(std::string_view command, editing::EditError e) {
    return EngineError::bad_params(command, editing::edit_error_text(e));
}

} // namespace

// Works out how many copies fill the space between the clip's end and the given end. A clip at 0
// with length 100 and an end of 350 leaves a gap of 250, so three copies with the last cut to 50.
// An end at or before the clip's own end gives no copies. The length is raised to at least 1 so
// that the division is defined.
LoopPlan plan_loop_to(Samples start, Samples length, Samples end) {
    const Samples len = std::max<Samples>(length, 1);
    const Samples gap = std::max<Samples>(arith::sat_sub(end, arith::sat_add(start, len)), 0);
    const Samples rest = gap % len;
    return LoopPlan{.copies = arith::ceil_div(gap, len), .last_length = rest != 0 ? rest : len};
}

// Checks each clip on the active playlist, so the list needn't be sorted by start. A clip starting
// exactly at from counts; the given clip itself doesn't. Empty if the track is missing or nothing
// follows.
std::optional<Samples> next_clip_start(const Session& session, Id track, Id clip, Samples from) {
    const model::Track* t = session.find_track(track);
    const model::Playlist* p = t ? t->active() : nullptr;
    std::optional<Samples> best;
    if (!p)
        return best;
    for (const Clip& c : p->clips)
        if (c.id != clip && c.start >= from && (!best || c.start < *best))
            best = c.start;
    return best;
}

// For each clip, settles how many copies are needed, gives the clip a loop id, and pastes the
// copies end to end after it. Unknown ids are skipped, and the result is the total of copies over
// all clips.
Result<std::size_t, EngineError> loop_clips(Session& session, std::string_view command,
                                            const std::vector<Id>& ids, const LoopRequest& request) {
    std::size_t placed = 0;
    for (Id id : ids) {
        auto found = std::as_const(session).find_clip_with_track(id);
        if (!found)
            continue;
        const Id track = found->track;
        // A copy, since pasting changes the playlist that found->clip points into.
        Clip looped = *found->clip;
        const Samples s = looped.start;
        const Samples len = looped.length;
        // The count includes the clip itself, so a count of 4 gives three copies. This plan holds
        // unless fill or a length is given, and fill goes before length.
        LoopPlan plan{.copies = std::max<std::int64_t>(request.count - 1, 0), .last_length = len};
        if (request.fill || request.length) {
            Samples end = 0;
            // Fills up to the next clip on the track, or to the requested session end if none
            // follows.
            if (request.fill)
                end = next_clip_start(session, track, id, looped.end()).value_or(request.session_end);
            else
                end = arith::sat_add(s, *request.length);
            // The limit is tested before a loop id is allocated or any copy of this clip is
            // pasted, as a short clip in a long gap could need a vast number.
            plan = plan_loop_to(s, len, end);
            if (plan.copies > kMostLoops)
                return err(EngineError::bad_params_msg(
                    command,
                    fmt::format(
                        "\u201c{}\u201d would need {} loops to fill that; a clip loops at most {} times",
                        looped.name, plan.copies, kMostLoops)));
        }
        if (plan.copies < 1)
            continue;
        // A clip that is already looped keeps its id, so new copies join the same loop. A new id
        // goes both to the local copy, from which the copies are made, and to the clip in the
        // session.
        if (!looped.loop_id) {
            auto loop = session.allocate_id();
            if (!loop)
                return err(edit_failure(command, editing::EditError::IdSpaceExhausted));
            looped.loop_id = *loop;
            find_clip_mut(session, id)->loop_id = *loop;
        }
        for (std::int64_t k = 1; k <= plan.copies; ++k) {
            Clip copy = looped;
            copy.start = 0;
            // Just the last copy is cut, and what refers to its length must be fitted too: a sync
            // point at or past the new end returns to 0, and neither fade may be longer than the
            // copy.
            if (k == plan.copies && plan.last_length < len) {
                const Samples short_len = plan.last_length;
                copy.length = short_len;
                if (copy.sync_point >= short_len)
                    copy.sync_point = 0;
                copy.fade_in.len = arith::clamp<Samples>(copy.fade_in.len, 0, short_len);
                copy.fade_out.len = arith::clamp<Samples>(copy.fade_out.len, 0, short_len);
            }
            // Copy k starts k lengths after the original: for a clip at 1000 with length 200, the
            // third goes to 1600.
            const Samples at = arith::sat_add(s, arith::sat_mul(k, len));
            auto pasted = editing::paste_clips(session, track, at, {copy}, copy.length, false);
            if (!pasted)
                return err(edit_failure(command, pasted.error()));
            ++placed;
        }
    }
    return placed;
}

// Walks back to the first clip of the run, then forward, and returns the ids in timeline order
// with the looped clip first. Any clip of the run may be passed in. With A at 0 to 100, B at 100
// to 200 and C at 200 to 250 in one loop, starting from C gives A, B, C.
std::vector<Id> loop_chain(const model::Playlist& p, const Clip& clip) {
    // Back to the looped clip.
    const Clip* k = &clip;
    for (;;) {
        const Clip* prev = nullptr;
        for (const Clip& x : p.clips) {
            if (x.id == k->id || x.end() != k->start)
                continue;
            // Neighbours of equal length also belong together when just their content matches, so
            // a run is found even without loop ids.
            const bool full = x.length == k->length && (shares_loop(*k, x) || same_content(*k, x));
            if (full || is_short_last_copy(p, x, *k)) {
                prev = &x;
                break;
            }
        }
        if (!prev)
            break;
        k = prev;
    }
    // Forward over its copies.
    std::vector<Id> chain{k->id};
    for (;;) {
        const Clip* next = nullptr;
        for (const Clip& y : p.clips) {
            // Ids already in the chain are ruled out, so the walk can't add a clip twice.
            if (!contains(chain, y.id) && y.start == k->end() && y.length == k->length &&
                (shares_loop(*k, y) || same_content(*k, y))) {
                next = &y;
                break;
            }
        }
        if (next) {
            chain.push_back(next->id);
            k = next;
            continue;
        }
        // A shortened copy can only close the chain, so it is looked for once no full copy
        // follows, and the walk ends after it.
        for (const Clip& y : p.clips) {
            if (!contains(chain, y.id) && y.start == k->end() && is_short_last_copy(p, *k, y)) {
                chain.push_back(y.id);
                break;
            }
        }
        break;
    }
    return chain;
}

// Either deletes the copies or leaves them in place as independent clips. The result is the number
// of copies, without the looped clips themselves, in both cases.
std::size_t unloop(Session& session, const std::vector<Id>& ids, bool remove) {
    std::vector<Id> handled;
    std::vector<Id> removed;
    std::size_t copies = 0;
    for (Id id : ids) {
        // Several ids may belong to one loop; the whole chain is marked as handled so that it is
        // processed and counted once.
        if (contains(handled, id))
            continue;
        auto found = std::as_const(session).find_clip_with_track(id);
        if (!found)
            continue;
        const Id track = found->track;
        const std::vector<Id> chain =
            loop_chain(*std::as_const(session).find_track(track)->active(), *found->clip);
        handled.insert(handled.end(), chain.begin(), chain.end());
        if (chain.size() < 2)
            continue;
        model::Playlist* p = session.find_track(track)->active();
        if (remove) {
            // The first id in the chain is the looped clip, which stays.
            const std::vector<Id> copies_of(chain.begin() + 1, chain.end());
            p->clips.remove_if([&](const Clip& c) { return contains(copies_of, c.id); });
            removed.insert(removed.end(), copies_of.begin(), copies_of.end());
        } else {
            // Here the first clip loses its group and loop id as well, so nothing ties the clips
            // together any more.
            for (Clip& c : p->clips) {
                if (contains(chain, c.id)) {
                    c.group.reset();
                    c.loop_id.reset();
                }
            }
        }
        copies += chain.size() - 1;
    }
    // Deleted copies must leave the selection; without removal all clips still exist and the
    // selection stands.
    if (copies > 0 && remove)
        std::erase_if(session.edit.selected_clips, [&](Id c) { return contains(removed, c); });
    return copies;
}

} // namespace velmora::engine::clip_ops
