#pragma once

// Undo steps that keep only what a change of tracks in place altered.
//
// A TrackPatch rebuilds an earlier session from a later one that has the same
// tracks at the same positions and differs from it only in small per-track
// fields (names, levels, pans, mutes, solos, colours, heights, routing ...): it keeps
// the positions of the tracks that differ and, for each field that differs
// anywhere, that field's earlier values as one column. The session's other
// records are kept only when they differ too, as the earlier session without
// its tracks.

#include <velmora/engine/undo_stack.h>

#include <velmora/model/session.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace velmora::engine {

struct TrackColumns;

struct TrackPatch {
    TrackPatch();
    ~TrackPatch();
    TrackPatch(TrackPatch&&) noexcept;
    TrackPatch& operator=(TrackPatch&&) noexcept;

    std::vector<std::uint32_t> positions; // ascending
    std::unique_ptr<TrackColumns> columns;
    // The earlier session with an empty track list, when anything beside the
    // tracks differs.
    std::unique_ptr<const model::Session> rest;
};

// A patch that rebuilds `earlier` from `later`, or null when they differ in
// more than small fields of tracks in place.
std::shared_ptr<TrackPatch> make_track_patch(const model::Session& earlier, const model::Session& later);

// The earlier session: `later` with the patch applied.
model::Session apply_track_patch(const TrackPatch& patch, const model::Session& later);

// Exchanges the patch's values with the session's, so that the session becomes
// the earlier one and the patch rebuilds the later one from it. Only for a
// patch without `rest`.
void swap_track_patch(TrackPatch& patch, model::Session& session);

} // namespace velmora::engine
