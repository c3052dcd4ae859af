// Copying ranges of tracks to the engine's clipboard and pasting them back.

#include "common.h"

#include <velmora/engine/clipboard_ops.h>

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

std::size_t repeat_to_fill(Session& session, const Clipboard& clipboard, const std::vector<Id>& tracks,
                           model::Range range) {
    constexpr std::size_t kMostRepeats = 10000;
    const Samples step = std::max<Samples>(clipboard.length, 1);
    const std::size_t n = clipboard.clips.size();
    std::size_t repeats = 0;
    for (Samples pos = range.start; pos < range.end && repeats < kMostRepeats; ++repeats) {
        const Samples left = arith::sat_sub(range.end, pos);
        for (std::size_t i = 0; n > 0 && i < tracks.size(); ++i) {
            std::vector<Clip> fitting;
            for (const Clip& c : clipboard.clips[i % n]) {
                if (arith::sat_add(pos, c.start) >= range.end)
                    continue;
                Clip copy = c;
                if (arith::sat_add(arith::sat_add(c.start, c.length), pos) > range.end)
                    copy.set_end(left);
                fitting.push_back(std::move(copy));
            }
            // Without room-making a paste only fails when ids run out, and then
            // nothing of it was placed.
            (void)paste_clips(session, tracks[i], pos, fitting, std::min(step, left), false);
        }
        pos = arith::sat_add(pos, step);
    }
    return repeats;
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
