// Fades and crossfades over a range, and taking them away again.

#include "common.h"

#include <velmora/engine/editing.h>

#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace velmora::engine::editing {

using namespace detail;

namespace {

// Builds crossfades where clips meet inside a range and single fades where a range covers one edge
// of a clip, and removes both again. create_fades lengthens the two clips into their spare source
// material so that they overlap; delete_fades clears the fades and closes overlaps at their
// middle. Both work on neighbouring pairs, so the playlist is sorted before pairing and again
// after starts have moved.
model::Fade fade_of(Samples len, model::FadeShape shape) {
    return model::Fade{len, shape, 0.0f};
}

} // namespace

std::size_t create_fades(Session& session, Id track, Samples start, Samples end, model::FadeShape shape) {
    if (start >= end)
        return 0;
    const Playlist* view = active_playlist(session, track);
    if (!view)
        return 0;
    // Measured before any clip is changed, and keyed by id because sorting may change the clips'
    // positions in the list.
    std::unordered_map<Id, Samples> tail;
    for (const Clip& c : view->clips)
        tail.emplace(c.id, tail_handle(session, c));

    Playlist& p = *writable_playlist(session, track);
    p.sort_clips();
    std::unordered_set<Id> crossfaded;
    std::size_t count = 0;
    for (std::size_t k = 0; k + 1 < p.clips.size(); ++k) {
        Clip& left = p.clips[k];
        Clip& right = p.clips[k + 1];
        const Samples h = left.end();
        // The join must lie strictly inside the range and the clips must meet exactly; a gap or an
        // existing overlap gets no crossfade.
        if (!(start < h && h < end && right.start == h))
            continue;
        const Samples room_before = arith::sat_sub(h, std::max(left.start, start));
        const Samples room_after = arith::sat_sub(std::min(right.end(), end), h);
        Samples d = std::min(head_handle(right), room_before);
        if (d <= 0)
            d = 0;
        Samples hh = std::min(tail[left.id], room_after);
        if (hh <= 0)
            hh = 0;
        // Take left [0, 1000), right [1000, 2000), range [900, 1200), a head handle of 50 and a
        // tail handle of 500. Then d is 50 and hh is 200: left ends at 1200 with a fade-out of
        // 300, and right starts at 950 with a fade-in of 250.
        left.length = std::min(arith::sat_add(left.length, hh), model::kPositionLimit);
        left.fade_out = fade_of(std::min(left.length, arith::sat_add(room_before, hh)), shape);
        right.trim_start(arith::sat_sub(right.start, d));
        right.fade_in = fade_of(std::min(right.length, arith::sat_add(room_after, d)), shape);
        crossfaded.insert(left.id);
        crossfaded.insert(right.id);
        ++count;
    }
    for (Clip& c : p.clips) {
        // A lengthened left clip can end within the range and would otherwise be faded and counted
        // a second time below.
        if (crossfaded.count(c.id))
            continue;
        const Samples e = c.end();
        // One edge must be inside and the other outside: a clip lying wholly within the range, or
        // reaching past both its ends, gets no fade.
        if (start <= c.start && c.start < end && e > end) {
            c.fade_in = fade_of(arith::sat_sub(end, c.start), shape);
            ++count;
        } else if (c.start < start && start < e && e <= end) {
            c.fade_out = fade_of(arith::sat_sub(e, start), shape);
            ++count;
        }
    }
    // A crossfade can move a right clip back onto its left neighbour's start.
    p.sort_clips();
    return count;
}

std::size_t delete_fades(Session& session, Id track, Samples start, Samples end) {
    const Playlist* view = active_playlist(session, track);
    if (!view)
        return 0;
    auto touches = [&](const Clip& c) {
        // An empty or reversed range acts as a single position and picks the clips under start.
        if (end <= start)
            return c.start <= start && start < c.end();
        return c.start < end && c.end() > start;
    };
    if (std::none_of(view->clips.begin(), view->clips.end(), touches))
        return 0;
    Playlist& p = *writable_playlist(session, track);
    std::unordered_set<Id> touched;
    std::size_t count = 0;
    for (Clip& c : p.clips) {
        if (!touches(c))
            continue;
        touched.insert(c.id);
        // Counts clips that had a fade, while touched also holds those without one, whose overlaps
        // are closed too.
        if (c.fade_in.len > 0 || c.fade_out.len > 0)
            ++count;
        c.fade_in = model::Fade{};
        c.fade_out = model::Fade{};
    }
    p.sort_clips();
    for (std::size_t j = 0; j + 1 < p.clips.size(); ++j) {
        Clip& a = p.clips[j];
        Clip& b = p.clips[j + 1];
        if (!touched.count(a.id) && !touched.count(b.id))
            continue;
        const Samples a_end = a.end();
        if (b.start < a_end) {
            // An overlap of [950, 1200) is closed at 1075, halfway, which need not be where the
            // clips met before a crossfade.
            const Samples middle =
                arith::sat_add(b.start, arith::floor_div(arith::sat_sub(a_end, b.start), 2));
            a.set_end(middle);
            b.trim_start(middle);
        }
    }
    p.sort_clips();
    return count;
}

} // namespace velmora::engine::editing
