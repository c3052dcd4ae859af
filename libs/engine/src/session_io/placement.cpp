#include "session_io/placement.h"

#include <velmora/model/arith.h>

#include <vector>

namespace velmora::engine::io::detail {
namespace {

model::Playlist* active_playlist(model::Session& session, model::Id track) {
    model::Track* t = session.find_track(track);
    return t == nullptr ? nullptr : t->active();
}

// The two pieces of a clip cut at `position`, meeting in a hard cut.
std::pair<model::Clip, model::Clip> cut(const model::Clip& clip, model::Samples position,
                                        model::Id right_id) {
    model::Clip left = clip;
    model::Clip right = clip;
    right.id = right_id;
    left.set_end(position);
    right.trim_start(position);
    left.fade_out = model::Fade{};
    right.fade_in = model::Fade{};
    return {std::move(left), std::move(right)};
}

} // namespace

bool place_clip(model::Session& session, model::Id track, model::Clip clip) {
    model::Playlist* playlist = active_playlist(session, track);
    if (playlist == nullptr)
        return true;
    const model::Samples start = clip.start;
    const model::Samples end = arith::sat_add(clip.start, clip.length);
    std::vector<model::Clip> kept;
    kept.reserve(playlist->clips.size() + 2);
    for (auto& other : playlist->clips) {
        const model::Samples other_end = other.end();
        if (other_end <= start || other.start >= end) {
            kept.push_back(std::move(other));
        } else if (other.start >= start && other_end <= end) {
            continue; // covered entirely
        } else if (other.start < start && other_end > end) {
            auto id = session.allocate_id();
            if (!id)
                return false;
            auto [left, rest] = cut(other, start, *id);
            auto [gone, right] = cut(rest, end, *id);
            kept.push_back(std::move(left));
            kept.push_back(std::move(right));
        } else if (other.start < start) {
            other.set_end(start);
            other.fade_out.len = std::min(other.fade_out.len, other.length);
            kept.push_back(std::move(other));
        } else {
            other.trim_start(end);
            kept.push_back(std::move(other));
        }
    }
    kept.push_back(std::move(clip));
    playlist = active_playlist(session, track);
    playlist->clips = std::move(kept);
    playlist->sort_clips();
    return true;
}

std::size_t split_audio_clips_at(model::Session& session, model::Id track, model::Samples position) {
    model::Playlist* playlist = active_playlist(session, track);
    if (playlist == nullptr)
        return 0;
    std::vector<model::Clip> out;
    std::size_t cuts = 0;
    for (auto& clip : playlist->clips) {
        if (!(clip.start < position && clip.end() > position) ||
            !std::holds_alternative<model::AudioContent>(clip.content)) {
            out.push_back(std::move(clip));
            continue;
        }
        auto id = session.allocate_id();
        if (!id) {
            out.push_back(std::move(clip));
            continue;
        }
        auto [left, right] = cut(clip, position, *id);
        out.push_back(std::move(left));
        out.push_back(std::move(right));
        ++cuts;
    }
    playlist = active_playlist(session, track);
    playlist->clips = std::move(out);
    playlist->sort_clips();
    return cuts;
}

} // namespace velmora::engine::io::detail
