/*
 * Moves the picture on a Video track to a new start and lists the session's movies as JSON. Both
 * parts use `video_of` to tell video clips from others, and both look only at a track's active
 * playlist.
 */
#include <velmora/engine/file_access.h>
#include <velmora/engine/view_state.h>
#include <velmora/model/arith.h>

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace velmora::engine::video {

std::string PictureError::message() const {
    switch (kind) {
    case Kind::NoTrack:
        return "no such track";
    case Kind::NotVideo:
        return fmt::format("`{}` is not a Video track", track);
    case Kind::NoPlaylist:
        return "the track has no playlist";
    case Kind::NoVideoClips:
        return "the Video track has no clips";
    }
    return "no such track";
}

namespace {

const model::VideoContent* video_of(const model::Clip& clip) {
    return std::get_if<model::VideoContent>(&clip.content);
}

json::Value finite_or_null(double v) {
    return std::isfinite(v) ? json::Value(v) : json::Value(nullptr);
}

} // namespace

// Makes all its checks on a const session, so an error returns before the writable track is
// fetched.
Result<Samples, PictureError> move_picture_start(Session& session, Id track_id, Samples start) {
    const model::Track* track = std::as_const(session).find_track(track_id);
    if (track == nullptr)
        return err(PictureError{PictureError::Kind::NoTrack, {}});
    if (track->kind != model::TrackKind::Video)
        return err(PictureError{PictureError::Kind::NotVideo, track->name});
    const model::Playlist* playlist = track->active();
    if (playlist == nullptr)
        return err(PictureError{PictureError::Kind::NoPlaylist, {}});
    // Stays empty until a video clip is seen, which tells a playlist without any apart from one
    // whose picture starts at 0.
    std::optional<Samples> earliest;
    for (const auto& clip : playlist->clips)
        if (video_of(clip) != nullptr)
            earliest = std::min(earliest.value_or(clip.start), clip.start);
    if (!earliest)
        return err(PictureError{PictureError::Kind::NoVideoClips, {}});

    // All clips move by one distance, which keeps their spacing. With the earliest at 1000 and
    // `start` at 400, the shift is -600, and a clip at 1500 goes to 900.
    const Samples shift = arith::sat_sub(start, *earliest);
    model::Playlist& moved = *session.find_track(track_id)->active();
    // Each clip is clamped on its own to 0 up to 2^40. The returned shift is the distance before
    // this clamp.
    for (auto& clip : moved.clips)
        clip.start = std::clamp<Samples>(arith::sat_add(clip.start, shift), 0, Samples{1} << 40);
    // Clamping can give several clips the same start, so the list is sorted again after the move.
    moved.sort_clips();
    return shift;
}

json::Value movie_items(const Session& session) {
    json::Value items = json::Value::array();
    for (const auto& movie : session.videos) {
        // Counts clips, not tracks: a movie used twice on one track counts 2.
        std::uint64_t clips = 0;
        for (const auto& track : session.tracks)
            if (const model::Playlist* playlist = track.active())
                for (const auto& clip : playlist->clips)
                    if (const auto* v = video_of(clip); v != nullptr && v->source == movie.id)
                        ++clips;
        // A movie with an offline note is reported as not found without asking the file system.
        const bool found = !movie.offline_note && file_access::is_file(movie.path);
        items.push_back(json::Value{
            {"clips", clips},
            {"codec", movie.codec},
            {"duration", finite_or_null(movie.duration)},
            {"file_found", found},
            {"frame_rate", finite_or_null(movie.frame_rate)},
            {"height", movie.height},
            {"id", movie.id},
            {"name", movie.name},
            {"offline", movie.offline_note ? json::Value(*movie.offline_note) : json::Value(nullptr)},
            {"path", movie.path},
            {"width", movie.width},
        });
    }
    return items;
}

} // namespace velmora::engine::video
