#pragma once

// Arranging clips along their tracks: repeating a range right after itself,
// laying clips out with a fixed gap, and closing them up against neighbours.

#include <velmora/engine/engine.h>
#include <velmora/model/session.h>

#include <cstddef>
#include <string_view>
#include <vector>

namespace velmora::engine::editing {

// Copies the material of the range on each track and pastes it right after
// the range (made room for first with `insert`); with `automation`, the
// points of [start, end) of every lane are repeated one range later. Sets the
// edit selection over the range and its copy (and the timeline selection too
// when it is linked). Returns the clips placed.
Result<std::size_t, EngineError> duplicate_after(Session& session, std::string_view command,
                                                 const std::vector<Id>& tracks, model::Range range,
                                                 bool insert, bool automation);

// Lays the chosen unlocked clips of each track out from the first one's start:
// each next clip starts `gap` after the end (or, with `start_to_start`, after
// the start) of the one before, never before 0. Tracks with fewer than two
// such clips stay. Returns the clips placed.
Result<std::size_t, EngineError> space_clips(Session& session, std::string_view command,
                                             const std::vector<Id>& ids, Samples gap, bool start_to_start);

// Moves each clip against its nearest neighbour on its track: towards the next
// clip starting at or after its end, or the previous one ending at or before
// its start. Returns the clips moved.
Result<std::size_t, EngineError> snap_to_neighbour(Session& session, std::string_view command,
                                                   const std::vector<Id>& ids, bool next);

} // namespace velmora::engine::editing
