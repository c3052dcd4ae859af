// Copying ranges of tracks to the engine's clipboard and pasting them back.

#include "common.h"

#include <velmora/engine/clipboard_ops.h>

#include <algorithm>
#include <iterator>

namespace velmora::engine::editing {

using namespace detail;

Clipboard copy_for_clipboard(const Session& session, const std::vector<Id>& tracks, model::Range range) {
    Clipboard board;
    board.length = arith::sat_sub(range.end, range.start);
    const Samples line =
        session.edit.grid.snap_back(range.start, session.sample_rate, session.tempo, session.frame_rate);
    board.grid_offset = arith::sat_sub(range.start, line);
    for (Id track : tracks) {
        board.clips.push_back(copy_range(session, track, range.start, range.end));
        board.automation.push_back(copy_automation(session, track, range.start, range.end));
    }
    const std::map<Id, AutoName>& names = session.auto_names;
    for (const auto& lane : board.clips)
        for (const Clip& c : lane)
            if (c.auto_name)
                if (auto it = names.find(*c.auto_name); it != names.end())
                    board.auto_names.emplace(it->first, it->second);
    board.markers = copy_markers(session, range.start, range.end);
    return board;
}

std::size_t clip_count(const Clipboard& clipboard) {
    std::size_t n = 0;
    for (const auto& lane : clipboard.clips)
        n += lane.size();
    return n;
}

EditResult<std::size_t> paste_clipboard(Session& session, const Clipboard& clipboard,
                                        const std::vector<Id>& tracks, const PasteRequest& request) {
    const std::size_t n = clipboard.clips.size();
    const std::size_t m = clipboard.automation.size();
    std::size_t pasted = 0;
    if (n == 0)
        return pasted;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const Id track = tracks[i];
        if (request.clear_first)
            if (auto cut = cut_track_range(session, track, request.clear_first->start,
                                           request.clear_first->end, true, request.automation);
                !cut)
                return err(cut.error());
        auto ids = paste_clips(session, track, request.position, clipboard.clips[i % n], clipboard.length,
                               request.insert);
        if (!ids)
            return err(ids.error());
        pasted += ids->size();
        if (request.automation && m > 0)
            paste_automation(session, track, request.position, clipboard.length, clipboard.automation[i % m]);
    }
    return pasted;
}

namespace {

constexpr std::size_t kMostRepeats = 10000;

// The copies of one lane that start before the range's end, placed `pos` after
// the range's start (relative to it), the last ones cut at the range's end.
std::vector<Clip> fitting_copies(const std::vector<Clip>& lane, Samples pos, model::Range range) {
    const Samples left = arith::sat_sub(range.end, pos);
    std::vector<Clip> fitting;
    for (const Clip& c : lane) {
        if (arith::sat_add(pos, c.start) >= range.end)
            continue;
        Clip copy = c;
        if (arith::sat_add(arith::sat_add(c.start, c.length), pos) > range.end)
            copy.set_end(left);
        fitting.push_back(std::move(copy));
    }
    return fitting;
}

// One paste after the other, each clearing what its copies land on.
std::size_t fill_paste_by_paste(Session& session, const Clipboard& clipboard, const std::vector<Id>& tracks,
                                model::Range range) {
    const Samples step = std::max<Samples>(clipboard.length, 1);
    const std::size_t n = clipboard.clips.size();
    std::size_t repeats = 0;
    for (Samples pos = range.start; pos < range.end && repeats < kMostRepeats; ++repeats) {
        const Samples left = arith::sat_sub(range.end, pos);
        for (std::size_t i = 0; n > 0 && i < tracks.size(); ++i) {
            // Without room-making a paste only fails when ids run out, and then
            // nothing of it was placed.
            (void)paste_clips(session, tracks[i], pos, fitting_copies(clipboard.clips[i % n], pos, range),
                              std::min(step, left), false);
        }
        pos = arith::sat_add(pos, step);
    }
    return repeats;
}

// One track's clips while the range is filled in one pass. The copies of one
// repeat lie within [pos, pos + step), so the clearing of later repeats never
// reaches them, nor any clip that ends at or before pos: only the clips that
// were there before and overlap the current repeat (`active`) take part.
struct FillTrack {
    bool has_playlist = false;
    bool touched = false;
    std::vector<Clip> done;    // final: outside the range, left behind, or copies
    std::vector<Clip> waiting; // in the range, in playlist order, not reached yet
    std::size_t next = 0;
    std::vector<Clip> active;
};

bool lanes_within_step(const Clipboard& clipboard, Samples step) {
    for (const auto& lane : clipboard.clips)
        for (const Clip& c : lane)
            if (c.start < 0 || c.end() > step)
                return false;
    return true;
}

// Where every copy can be placed in one pass with the very result of pasting
// one repeat after the other: the copies of a lane stay within one step, each
// track is filled once, the playlists are in order and ids are plentiful.
bool fills_in_one_pass(const Session& session, const Clipboard& clipboard, const std::vector<Id>& tracks,
                       Samples step) {
    if (session.next_id >= (Id{1} << 62) || !lanes_within_step(clipboard, step))
        return false;
    std::vector<Id> sorted = tracks;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        return false;
    for (Id track : tracks)
        if (const Playlist* p = active_playlist(session, track))
            if (!std::is_sorted(p->clips.begin(), p->clips.end(), in_playlist_order))
                return false;
    return true;
}

// Separates the active clips at `edge` as split_clips_at does: the same ids
// (the earliest clip in playlist order takes the highest) and names.
void split_active_at(Session& session, FillTrack& t, Samples edge) {
    std::vector<std::size_t> straddling;
    for (std::size_t k = 0; k < t.active.size(); ++k)
        if (t.active[k].start < edge && t.active[k].end() > edge && edge <= model::kPositionLimit)
            straddling.push_back(k);
    if (straddling.empty())
        return;
    std::sort(straddling.begin(), straddling.end(),
              [&](std::size_t a, std::size_t b) { return in_playlist_order(t.active[a], t.active[b]); });
    std::vector<Id> ids = std::move(*take_ids(session, straddling.size()));
    for (std::size_t k : straddling) {
        const Id right_id = ids.back();
        ids.pop_back();
        auto pieces = split_clip_at(t.active[k], edge, right_id, session.tempo, session.sample_rate);
        apply_auto_name(session.auto_names.mut(), pieces->second);
        t.active[k] = std::move(pieces->first);
        t.active.push_back(std::move(pieces->second));
    }
}

std::size_t fill_in_one_pass(Session& session, const Clipboard& clipboard, const std::vector<Id>& tracks,
                             model::Range range) {
    const Samples step = std::max<Samples>(clipboard.length, 1);
    const std::size_t n = clipboard.clips.size();
    std::vector<FillTrack> fill(tracks.size());
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const Playlist* p = active_playlist(session, tracks[i]);
        if (!p)
            continue;
        FillTrack& t = fill[i];
        t.has_playlist = true;
        for (const Clip& c : p->clips)
            (c.start < range.end && c.end() > range.start ? t.waiting : t.done).push_back(c);
    }

    std::size_t repeats = 0;
    for (Samples pos = range.start; pos < range.end && repeats < kMostRepeats; ++repeats) {
        const Samples reach = std::min(arith::sat_add(pos, step), range.end);
        for (std::size_t i = 0; n > 0 && i < tracks.size(); ++i) {
            std::vector<Clip> copies = fitting_copies(clipboard.clips[i % n], pos, range);
            const std::vector<Id> ids = std::move(*take_ids(session, copies.size()));
            FillTrack& t = fill[i];
            if (copies.empty() || !t.has_playlist)
                continue;
            t.touched = true;
            auto passed = std::stable_partition(t.active.begin(), t.active.end(),
                                                [&](const Clip& c) { return c.end() > pos; });
            std::move(passed, t.active.end(), std::back_inserter(t.done));
            t.active.erase(passed, t.active.end());
            for (; t.next < t.waiting.size() && t.waiting[t.next].start < reach; ++t.next)
                t.active.push_back(std::move(t.waiting[t.next]));
            for (std::size_t k = 0; k < copies.size(); ++k) {
                copies[k].id = ids[k];
                copies[k].start = moved(pos, copies[k].start);
            }
            for (const Clip& copy : copies) {
                const Samples start = copy.start, end = copy.end();
                if (start >= end)
                    continue;
                split_active_at(session, t, start);
                split_active_at(session, t, end);
                std::erase_if(t.active, [&](const Clip& c) { return c.start >= start && c.end() <= end; });
            }
            for (Clip& copy : copies)
                t.done.push_back(std::move(copy));
        }
        pos = arith::sat_add(pos, step);
    }

    for (std::size_t i = 0; i < tracks.size(); ++i) {
        FillTrack& t = fill[i];
        if (!t.touched)
            continue;
        std::vector<Clip> clips = std::move(t.done);
        for (Clip& c : t.active)
            clips.push_back(std::move(c));
        for (std::size_t k = t.next; k < t.waiting.size(); ++k)
            clips.push_back(std::move(t.waiting[k]));
        std::sort(clips.begin(), clips.end(), in_playlist_order);
        writable_playlist(session, tracks[i])->clips = std::move(clips);
    }
    return repeats;
}

} // namespace

std::size_t repeat_to_fill(Session& session, const Clipboard& clipboard, const std::vector<Id>& tracks,
                           model::Range range) {
    const Samples step = std::max<Samples>(clipboard.length, 1);
    if (fills_in_one_pass(session, clipboard, tracks, step))
        return fill_in_one_pass(session, clipboard, tracks, range);
    return fill_paste_by_paste(session, clipboard, tracks, range);
}

Samples default_paste_position(const Session& session, const Clipboard& clipboard) {
    const Samples start = session.edit.selection.start;
    if (session.edit.edit_mode != model::EditMode::GridRelative)
        return start;
    const Samples line =
        session.edit.grid.snap_back(start, session.sample_rate, session.tempo, session.frame_rate);
    return arith::sat_add(line, clipboard.grid_offset);
}

} // namespace velmora::engine::editing
