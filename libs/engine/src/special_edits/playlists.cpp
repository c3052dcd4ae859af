/*
 * Copies a time range from each eligible track's active playlist into another playlist of the same
 * track, and with `move` then clears it from the first. The editing calls are given a session and
 * a track but no playlist, so the active playlist steers them: clips are copied while the main one
 * is active, added while the destination is, and the range is cleared once the main one is active
 * again. Each clip added gets a newly allocated id.
 */
#include "special_edits/playlists.h"

#include <velmora/engine/editing.h>
#include <velmora/engine/resolve.h>
#include <velmora/engine/track_ops.h>
#include <velmora/model/arith.h>

namespace velmora::engine::special_edits {

using model::Clip;
using model::TrackKind;

namespace {

// Tracks of other kinds, folders among them, are passed over without an error and get no entry in
// the result.
bool takes_part(TrackKind kind) {
    return kind == TrackKind::Audio || kind == TrackKind::Midi || kind == TrackKind::Instrument ||
           kind == TrackKind::Video;
}

EngineError id_failure(std::string_view command, model::SessionError e) {
    return EngineError::bad_params(command, model::session_error_text(e));
}

} // namespace

Result<std::vector<std::pair<Id, std::size_t>>, EngineError>
selection_to_playlist(Session& session, std::string_view command, const std::vector<Id>& tracks,
                      model::Range range, PlaylistDestination destination, bool move, bool close_gap) {
    std::vector<std::pair<Id, std::size_t>> done;
    for (Id track : tracks) {
        const model::Track* view = std::as_const(session).find_track(track);
        if (view == nullptr || !takes_part(view->kind))
            continue;
        const std::size_t main = static_cast<std::size_t>(view->active_playlist);
        std::size_t into = 0;
        if (destination == PlaylistDestination::Target) {
            const std::optional<std::size_t> target = target_playlist(session, track);
            if (!target)
                return err(EngineError::bad_params(
                    command, "designate a target playlist first (Track › Designate as Target Playlist)"));
            // Source and destination must differ, or the range would be copied onto itself and a
            // move would then clear both.
            if (*target == main)
                return err(EngineError::bad_params(command, "the target playlist is the main playlist"));
            into = *target;
        } else {
            model::Playlist fresh;
            fresh.name = track_ops::new_playlist_name(view->name, view->playlists.size());
            if (destination == PlaylistDestination::Duplicate && view->active() != nullptr) {
                fresh.clips = view->active()->clips;
                // The duplicated clips still carry the ids of their originals, so each takes a new
                // one before the playlist joins the track.
                for (Clip& c : fresh.clips) {
                    auto id = session.allocate_id();
                    if (!id)
                        return err(id_failure(command, id.error()));
                    c.id = *id;
                }
            }
            model::Track& t = *session.find_track(track);
            t.playlists.push_back(std::move(fresh));
            into = t.playlists.size() - 1;
        }

        // This has to come before the switch below, while the main playlist is still the active
        // one.
        std::vector<Clip> copies = editing::copy_range(session, track, range.start, range.end);
        session.find_track(track)->active_playlist = into;
        for (Clip& c : copies) {
            auto id = session.allocate_id();
            if (!id)
                return err(id_failure(command, id.error()));
            c.id = *id;
            // The copies are placed relative to the range's start: with a range from 48000, a copy
            // at 100 goes in at 48100. The addition saturates instead of overflowing.
            c.start = arith::sat_add(c.start, range.start);
            if (auto added = editing::add_clip(session, track, std::move(c)); !added)
                return err(EngineError::bad_params(command, editing::edit_error_text(added.error())));
        }
        session.find_track(track)->active_playlist = main;
        if (move)
            if (auto cleared = editing::clear_range(session, track, range.start, range.end, close_gap);
                !cleared)
                return err(EngineError::bad_params(command, editing::edit_error_text(cleared.error())));
        done.emplace_back(track, into);
    }
    return done;
}

} // namespace velmora::engine::special_edits
