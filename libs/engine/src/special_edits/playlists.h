#pragma once

// Copying the material of a range from a track's main playlist into another
// of its playlists: its target, a new empty one or a new duplicate.

#include <velmora/engine/engine.h>
#include <velmora/model/session.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::engine::special_edits {

enum class PlaylistDestination : std::uint8_t { Target, New, Duplicate };

// Copies the range from the main playlist of each audio, MIDI, instrument or
// video track into the destination, which keeps the rest of its clips; with
// `move` the range then leaves the main playlist (its gap closed with
// `close_gap`). The main playlist stays active. Returns (track, destination
// index) for each track that took part.
Result<std::vector<std::pair<Id, std::size_t>>, EngineError>
selection_to_playlist(Session& session, std::string_view command, const std::vector<Id>& tracks,
                      model::Range range, PlaylistDestination destination, bool move, bool close_gap);

} // namespace velmora::engine::special_edits
