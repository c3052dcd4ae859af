// From the Clip List to the timeline and back: placing a whole source as a new
// clip, and clearing clips and sources from the session.

#include <velmora/engine/clip_ops.h>
#include <velmora/engine/editing.h>

#include <algorithm>

namespace velmora::engine::clip_ops {

namespace {

// Clips whose content isn't audio never match, whatever ids the set holds.
bool plays_source(const Clip& c, const std::set<Id>& sources) {
    const auto* audio = std::get_if<model::AudioContent>(&c.content);
    return audio != nullptr && sources.count(audio->source) != 0;
}

} // namespace

// Checks the source and track, settles the target track, then builds the clip and adds it. Without
// a track, a new audio track named after the source is made. On success the pair holds the new
// clip's id first and its track's id second.
Result<std::pair<Id, Id>, EngineError> place_source(Session& session, std::string_view command, Id source,
                                                    std::optional<Id> track, Samples at, bool shuffle) {
    const auto& sources = std::as_const(session).sources;
    auto it =
        std::find_if(sources.begin(), sources.end(), [&](const model::Source& s) { return s.id == source; });
    if (it == sources.end())
        return err(EngineError::bad_params(command, "no such audio file"));
    // A copy, because the session is changed below while the source's name, channels and length
    // are still needed.
    const model::Source src = *it;

    Id target = 0;
    if (track) {
        const model::Track* t = std::as_const(session).find_track(*track);
        if (t == nullptr || t->kind != model::TrackKind::Audio)
            return err(EngineError::bad_params(command, "audio files go on audio tracks"));
        target = *track;
    } else {
        using Kind = model::ChannelFormat::Kind;
        // A source with two or more channels gets a stereo track, so six channels also give
        // stereo; anything less gives mono.
        const model::ChannelFormat format(src.channels >= 2 ? Kind::Stereo : Kind::Mono);
        auto added = session.add_track(model::TrackKind::Audio, format, src.name);
        if (!added)
            return err(EngineError::bad_params(command, model::session_error_text(added.error())));
        target = *added;
    }

    Clip clip;
    clip.name = src.name;
    // The clamp runs on unsigned 64-bit values before the cast, so a huge frame count can't turn
    // negative. An empty source still gives a clip of one sample.
    clip.length = static_cast<Samples>(
        std::clamp<std::uint64_t>(src.frames, 1, static_cast<std::uint64_t>(model::kPositionLimit)));
    clip.content = model::AudioContent{source, 0};
    clip.start = std::max<Samples>(at, 0);
    // The start is snapped first, because room must be made at the place where the clip will
    // really go, and before the clip is added.
    if (shuffle) {
        clip.start = editing::shuffle_snap(session, target, clip.start, {});
        if (auto room = editing::make_room(session, target, clip.start, clip.length); !room)
            return err(EngineError::bad_params(command, editing::edit_error_text(room.error())));
    }
    auto id = session.allocate_id();
    if (!id)
        return err(EngineError::bad_params(command, model::session_error_text(id.error())));
    clip.id = *id;
    if (auto placed = editing::add_clip(session, target, std::move(clip)); !placed)
        return err(EngineError::bad_params(command, editing::edit_error_text(placed.error())));
    return std::pair{*id, target};
}

// Counts clips on every playlist, not just the active ones, so a source used solely on an inactive
// playlist still has users. Clips listed in except are left out.
std::size_t count_source_users(const Session& session, Id source, const std::set<Id>& except) {
    std::size_t n = 0;
    const std::set<Id> one{source};
    for_each_clip(session, [&](const Clip& c) {
        if (plays_source(c, one) && except.count(c.id) == 0)
            ++n;
    });
    return n;
}

std::size_t clear_clips_and_sources(Session& session, const std::set<Id>& clips,
                                    const std::set<Id>& sources) {
    // Starts with the clips asked for and adds each clip that plays one of the sources, on any
    // playlist, so that no clip is left pointing at a source removed below.
    std::set<Id> removal = clips;
    for_each_clip(session, [&](const Clip& c) {
        if (plays_source(c, sources))
            removal.insert(c.id);
    });
    auto goes = [&](const Clip& c) { return removal.count(c.id) != 0; };

    // The affected tracks are gathered by id through read-only access, and changed in a second
    // pass. The break lists a track once, however many of its playlists match.
    std::vector<Id> tracks;
    for (const model::Track& t : std::as_const(session).tracks)
        for (const model::Playlist& p : t.playlists)
            if (std::any_of(p.clips.begin(), p.clips.end(), goes)) {
                tracks.push_back(t.id);
                break;
            }
    for (Id track : tracks) {
        model::Track* t = session.find_track(track);
        for (std::size_t i = 0; i < t->playlists.size(); ++i) {
            // Tested again for each playlist, since a match on one playlist of the track says
            // nothing about the others; those without a match aren't written to.
            const auto& read = std::as_const(*t).playlists[i].clips;
            if (std::any_of(read.begin(), read.end(), goes))
                t->playlists[i].clips.remove_if(goes);
        }
    }

    if (!sources.empty()) {
        // The source entry and its audio go together, after the clips that used them.
        session.sources.remove_if([&](const model::Source& s) { return sources.count(s.id) != 0; });
        for (Id s : sources)
            session.audio.erase(s);
    }
    // The selections hold ids, so they are pruned too; otherwise they would name clips and sources
    // that are gone.
    std::erase_if(session.edit.selected_clips, [&](Id c) { return removal.count(c) != 0; });
    std::erase_if(session.edit.selected_sources, [&](Id s) { return sources.count(s) != 0; });
    return removal.size();
}

} // namespace velmora::engine::clip_ops
