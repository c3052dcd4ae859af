#pragma once

// Interim clip placement for the code that puts new material on tracks
// (imports, the demo session) until the shared editing operations serve it.

#include <velmora/model/session.h>

#include <cstddef>

namespace velmora::engine::io::detail {

// Clears [start, end) of the clip's span on the track's active playlist
// without closing the gap, appends the clip and sorts the playlist. A clip for
// a missing track or playlist is dropped. Fails only when no id is left for
// the right piece of a clip that straddles the whole span.
bool place_clip(model::Session& session, model::Id track, model::Clip clip);

// Separates every audio clip of the track that straddles `position`; the right
// pieces get fresh ids. Returns how many clips were cut.
std::size_t split_audio_clips_at(model::Session& session, model::Id track, model::Samples position);

} // namespace velmora::engine::io::detail
