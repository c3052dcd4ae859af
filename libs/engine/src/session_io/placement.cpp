/*
 * Thin adapters that hand clip insertion and clip splitting to the shared editing operations and
 * reduce their results to a bool or a count.
 */
#include "session_io/placement.h"

#include <velmora/engine/editing.h>

#include <utility>

namespace velmora::engine::io::detail {

bool place_clip(model::Session& session, model::Id track, model::Clip clip) {
    const model::Track* t = std::as_const(session).find_track(track);
    if (t == nullptr || t->active() == nullptr)
        return true; // a clip for a missing track or playlist is dropped
    return editing::add_clip(session, track, std::move(clip)).ok();
}

std::size_t split_audio_clips_at(model::Session& session, model::Id track, model::Samples position) {
    auto cut = editing::split_clips_at(session, track, position);
    // A split that fails counts as 0, the same answer as no clip cut.
    return cut ? *cut : 0;
}

} // namespace velmora::engine::io::detail
