#pragma once

// Pasting clips with MIDI merged: a copied MIDI clip that lands inside a MIDI
// clip of the track gives its notes and controller events to that clip.

#include <velmora/engine/engine.h>
#include <velmora/model/session.h>

#include <cstddef>
#include <string_view>
#include <vector>

namespace velmora::engine::editing {

struct MergeCount {
    std::size_t merged = 0;
    std::size_t placed = 0;
};

// Track i takes clip list i modulo their number. A MIDI clip landing where a
// MIDI clip of the active playlist covers its start is merged into it (offset
// in ticks); the target grows to hold it, up to the start of the next clip,
// and never shrinks. Other clips are placed as new clips with fresh ids.
Result<MergeCount, EngineError> paste_merge_midi(Session& session, std::string_view command,
                                                 const std::vector<Id>& tracks,
                                                 const std::vector<std::vector<model::Clip>>& lists,
                                                 Samples at);

} // namespace velmora::engine::editing
