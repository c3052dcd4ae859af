// Playlists of a track: their markers and names, adding and dropping them,
// and copying or moving a range of the main playlist into another.

#include <velmora/engine/track_ops.h>

#include <velmora/engine/editing.h>
#include <velmora/engine/resolve.h>
#include <velmora/model/arith.h>
#include <velmora/model/text.h>

#include <cmath>

#include <fmt/format.h>

namespace velmora::engine::track_ops {
namespace {

// The prefix keeps different markers of one track apart, and the track id keeps tracks apart, as
// all of them share the edit state's value map.
std::string marker_key(std::string_view prefix, Id track) {
    return fmt::format("{}{}", prefix, track);
}

} // namespace

// Numbers the playlist one past the present count, with at least two digits: a track "Vox" holding
// one playlist gives "Vox.02". Call it before the new playlist is added.
std::string new_playlist_name(std::string_view track, std::size_t count) {
    return fit_text(fmt::format("{}.{:02}", track, count + 1), kNameChars);
}

// Compares names without regard to ASCII case. `exclude` names a bus whose own name does not count
// as taken, so that bus can keep it.
std::string unique_bus_name(const std::vector<model::Bus>& busses, std::string_view wanted,
                            std::optional<Id> exclude) {
    auto taken = [&](std::string_view candidate) {
        for (const auto& b : busses)
            if (!(exclude && b.id == *exclude) && model::text::ascii_iequal(b.name, candidate))
                return true;
        return false;
    };
    const std::string base = fit_text(wanted, kNameChars);
    if (!taken(base))
        return base;
    // A free number turns up by busses.size() + 2 at the latest.
    for (std::size_t n = 2;; ++n) {
        const std::string suffix = fmt::format(" {}", n);
        // The base is shortened by the suffix's length first, so the number survives the name
        // limit. A taken "Drums" becomes "Drums 2", then "Drums 3".
        std::string candidate = fit_text(base, kNameChars - suffix.size()) + suffix;
        if (!taken(candidate))
            return candidate;
    }
}

std::optional<std::uint64_t> marker_index(const Session& session, std::string_view prefix, Id track) {
    const auto& values = session.edit.values;
    auto found = values.find(marker_key(prefix, track));
    if (found == values.end())
        return std::nullopt;
    const double v = found->second;
    // Negative, infinite and NaN values count as no marker, which also keeps them away from the
    // integer cast.
    if (!std::isfinite(v) || v < 0.0)
        return std::nullopt;
    // From 2 to the power 64 upward the value does not fit and the cast would be undefined, so it
    // is held at the largest integer.
    if (v >= 18446744073709551616.0)
        return UINT64_MAX;
    return static_cast<std::uint64_t>(v);
}

// The map holds doubles, so indexes up to 2 to the power 53 are kept exactly and larger ones may
// be rounded.
void set_marker(Session& session, std::string_view prefix, Id track, std::uint64_t index) {
    session.edit.values[marker_key(prefix, track)] = static_cast<double>(index);
}

// Adds a playlist and makes it active, either empty or with the active one's clips under new ids.
// The track must exist. Ids are allocated before the track is changed, so running out of them adds
// no playlist.
Result<void, model::SessionError> add_playlist(Session& session, Id track,
                                               const std::optional<std::string>& name, bool copy_active) {
    model::Playlist playlist;
    if (copy_active) {
        const model::Track& source = *std::as_const(session).find_track(track);
        if (const model::Playlist* active = source.active()) {
            playlist.clips = active->clips;
            for (model::Clip& clip : playlist.clips) {
                auto id = session.allocate_id();
                if (!id)
                    return err(id.error());
                clip.id = *id;
            }
        }
    }
    model::Track& t = *session.find_track(track);
    // The count is taken before the push: a second playlist is numbered 02. Only a given name is
    // used as it stands, cut to the limit.
    playlist.name = name ? fit_text(*name, kNameChars) : new_playlist_name(t.name, t.playlists.size());
    t.playlists.push_back(std::move(playlist));
    t.active_playlist = t.playlists.size() - 1;
    return {};
}

// Keeps just the active playlist, which moves to index 0, and returns how many were dropped, so 3
// for a track with four.
std::size_t delete_unused_playlists(Session& session, Id track) {
    const model::Track& read = *std::as_const(session).find_track(track);
    // An active index outside the list leaves nothing to keep, so nothing is deleted.
    if (read.active_playlist >= read.playlists.size())
        return 0;
    const std::size_t removed = read.playlists.size() - 1;
    model::Track& t = *session.find_track(track);
    // Copied out first, because `clear` destroys the list it comes from.
    model::Playlist kept = std::as_const(t.playlists)[t.active_playlist];
    t.playlists.clear();
    t.playlists.push_back(std::move(kept));
    t.active_playlist = 0;
    return removed;
}

using model::Clip;
using model::TrackKind;

namespace {

bool takes_part(TrackKind kind) {
    return kind == TrackKind::Audio || kind == TrackKind::Midi || kind == TrackKind::Instrument ||
           kind == TrackKind::Video;
}

EngineError id_failure(std::string_view command, model::SessionError e) {
    return EngineError::bad_params(command, model::session_error_text(e));
}

} // namespace

// `special_edits` has a function with the same steps, so a change to the behaviour here does not
// reach callers of that one. The result has one entry for each track handled, in the order of
// `tracks`.
Result<std::vector<std::pair<Id, std::size_t>>, EngineError>
selection_to_playlist(Session& session, std::string_view command, const std::vector<Id>& tracks,
                      model::Range range, PlaylistDestination destination, bool move, bool close_gap) {
    std::vector<std::pair<Id, std::size_t>> done;
    for (Id track : tracks) {
        const model::Track* view = std::as_const(session).find_track(track);
        if (view == nullptr || !takes_part(view->kind))
            continue;
        // Remembered because the active index is switched below while the destination is filled,
        // and must be put back afterwards.
        const std::size_t main = static_cast<std::size_t>(view->active_playlist);
        std::size_t into = 0;
        if (destination == PlaylistDestination::Target) {
            const std::optional<std::size_t> target = target_playlist(session, track);
            if (!target)
                return err(EngineError::bad_params(
                    command, "designate a target playlist first (Track › Designate as Target Playlist)"));
            if (*target == main)
                return err(EngineError::bad_params(command, "the target playlist is the main playlist"));
            into = *target;
        } else {
            // Built aside and attached only once its clips have ids, so a failed allocation here
            // leaves the track without a half-made playlist. A new destination starts empty; a
            // duplicate starts with the main playlist's clips.
            model::Playlist fresh;
            fresh.name = track_ops::new_playlist_name(view->name, view->playlists.size());
            if (destination == PlaylistDestination::Duplicate && view->active() != nullptr) {
                fresh.clips = view->active()->clips;
                for (Clip& c : fresh.clips) {
                    auto id = session.allocate_id();
                    if (!id)
                        return err(id_failure(command, id.error()));
                    c.id = *id;
                }
            }
            model::Track& t = *session.find_track(track);
            t.playlists.push_back(std::move(fresh));
            // The playlist was appended, so existing indexes, `main` included, still point at the
            // same playlists.
            into = t.playlists.size() - 1;
        }

        std::vector<Clip> copies = editing::copy_range(session, track, range.start, range.end);
        // From here until the index is restored, `add_clip` works on the destination.
        session.find_track(track)->active_playlist = into;
        for (Clip& c : copies) {
            auto id = session.allocate_id();
            if (!id)
                return err(id_failure(command, id.error()));
            c.id = *id;
            // Turns the copy's offset within the range back into a session position.
            c.start = arith::sat_add(c.start, range.start);
            if (auto added = editing::add_clip(session, track, std::move(c)); !added)
                return err(EngineError::bad_params(command, editing::edit_error_text(added.error())));
        }
        session.find_track(track)->active_playlist = main;
        // Clearing waits until the main playlist is active again, since otherwise it would remove
        // the clips just added.
        if (move)
            if (auto cleared = editing::clear_range(session, track, range.start, range.end, close_gap);
                !cleared)
                return err(EngineError::bad_params(command, editing::edit_error_text(cleared.error())));
        done.emplace_back(track, into);
    }
    return done;
}

} // namespace velmora::engine::track_ops
