// Pointing clips at an automatic-naming record, on every playlist.

#include "common.h"

#include <velmora/engine/editing.h>

namespace velmora::engine::editing {

using namespace detail;

// Searches all playlists of all tracks, not only the active ones.
bool clip_exists_anywhere(const Session& session, Id clip) {
    for (const model::Track& t : session.tracks)
        for (const Playlist& p : t.playlists)
            for (const Clip& c : p.clips)
                if (c.id == clip)
                    return true;
    return false;
}

// Stores the template once under a fresh key and points all the named clips at it. Without a
// template the key stays empty, so the same loop removes the clips' link. A failure to get an id
// returns before anything is stored or changed.
EditResult<void> set_auto_names(Session& session, const std::vector<Id>& clips, std::optional<AutoName> templ,
                                Id record_id) {
    std::optional<Id> key;
    if (templ) {
        auto ids = take_ids(session, 1);
        if (!ids)
            return err(ids.error());
        key = ids->front();
        templ->id = record_id;
        session.auto_names.mut().emplace(*key, std::move(*templ));
    }
    const IdSet set(clips);
    // Searching through a const view means that only playlists holding one of the clips are opened
    // for writing.
    const Session& view = session;
    for (std::size_t t = 0; t < view.tracks.size(); ++t) {
        for (std::size_t p = 0; p < view.tracks[t].playlists.size(); ++p) {
            const auto& listed = view.tracks[t].playlists[p].clips;
            if (std::none_of(listed.begin(), listed.end(), [&](const Clip& c) { return set.contains(c.id); }))
                continue;
            session.tracks[t].playlists[p].clips.update_if([&](const Clip& c) { return set.contains(c.id); },
                                                           [&](Clip& c) { c.auto_name = key; });
        }
    }
    return {};
}

} // namespace velmora::engine::editing
