#include <velmora/engine/track_ops.h>

#include <velmora/model/text.h>

#include <cmath>

#include <fmt/format.h>

namespace velmora::engine::track_ops {
namespace {

std::string marker_key(std::string_view prefix, Id track) {
    return fmt::format("{}{}", prefix, track);
}

} // namespace

std::string new_playlist_name(std::string_view track, std::size_t count) {
    return fit_text(fmt::format("{}.{:02}", track, count + 1), kNameChars);
}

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
    if (!std::isfinite(v) || v < 0.0)
        return std::nullopt;
    if (v >= 18446744073709551616.0)
        return UINT64_MAX;
    return static_cast<std::uint64_t>(v);
}

void set_marker(Session& session, std::string_view prefix, Id track, std::uint64_t index) {
    session.edit.values[marker_key(prefix, track)] = static_cast<double>(index);
}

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
    playlist.name = name ? fit_text(*name, kNameChars) : new_playlist_name(t.name, t.playlists.size());
    t.playlists.push_back(std::move(playlist));
    t.active_playlist = t.playlists.size() - 1;
    return {};
}

std::size_t delete_unused_playlists(Session& session, Id track) {
    const model::Track& read = *std::as_const(session).find_track(track);
    if (read.active_playlist >= read.playlists.size())
        return 0;
    const std::size_t removed = read.playlists.size() - 1;
    model::Track& t = *session.find_track(track);
    model::Playlist kept = std::as_const(t.playlists)[t.active_playlist];
    t.playlists.clear();
    t.playlists.push_back(std::move(kept));
    t.active_playlist = 0;
    return removed;
}

} // namespace velmora::engine::track_ops
