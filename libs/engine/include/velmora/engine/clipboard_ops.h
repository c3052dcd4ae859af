#pragma once

// Filling the edit clipboard from a range of tracks and putting it back: the
// clipboard belongs to the engine, the clips to the session, and these
// operations join the two through the clip-editing core.

#include <velmora/engine/editing.h>
#include <velmora/engine/engine.h>

#include <cstddef>
#include <optional>
#include <vector>

namespace velmora::engine::editing {

// The clips, automation and markers of [start, end) on the tracks (one entry
// per track, in list order), with the length, grid offset and naming records.
Clipboard copy_for_clipboard(const Session& session, const std::vector<Id>& tracks, model::Range range);
// The number of clips over all tracks of the clipboard.
std::size_t clip_count(const Clipboard& clipboard);

struct PasteRequest {
    Samples position = 0;
    // Shuffle: make room first instead of replacing what lies under the copies.
    bool insert = false;
    // A range cut out of each track (gap closed) before the copies go in.
    std::optional<model::Range> clear_first;
    // Automation follows edits: the clipboard's lanes are written too.
    bool automation = false;
};
// Track i of the list receives clipboard entry i mod n. Returns the clips placed.
EditResult<std::size_t> paste_clipboard(Session& session, const Clipboard& clipboard,
                                        const std::vector<Id>& tracks, const PasteRequest& request);
// Places the clipboard's clips again and again from the range's start, the
// last copies cut at its end (at most 10000 times). Returns the repetitions.
std::size_t repeat_to_fill(Session& session, const Clipboard& clipboard, const std::vector<Id>& tracks,
                           model::Range range);
// Where a paste without an explicit position goes: the edit selection's start,
// or in GridRelative the grid line before it plus the clipboard's grid offset.
Samples default_paste_position(const Session& session, const Clipboard& clipboard);

} // namespace velmora::engine::editing
