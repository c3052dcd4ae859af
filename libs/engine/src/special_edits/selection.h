#pragma once

// The edit selection's band of marker ruler lanes, and widening the track
// selection over the members of routing folders.

#include <velmora/engine/engine.h>
#include <velmora/model/session.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace velmora::engine::special_edits {

// The stored band (top, bottom), lanes 1..5; 1..1 when none is stored.
std::pair<int, int> marker_band(const model::EditState& edit);
// Moves (or, with `extend`, widens) the band one lane up or down and stores
// it. Returns the new band.
std::pair<int, int> step_marker_band(model::EditState& edit, bool up, bool extend);
// The numbers of the markers in the band under the edit selection (or at its
// start), in marker-list order.
std::vector<std::uint32_t> markers_in_band(const Session& session, std::pair<int, int> band);

// Adds to the track selection the folders of selected members and everything
// inside them (`up`), or the members of selected folders, nested ones too.
// Returns the new selection in track order.
std::vector<Id> extend_to_members(Session& session, bool up);

} // namespace velmora::engine::special_edits
