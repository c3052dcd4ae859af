// Edge work on single clips beside the Trim tool: ends cut to a position,
// clips opened out to their source material, and fades set or made up to a position.

#include "common.h"

#include <velmora/engine/editing.h>

#include <utility>

namespace velmora::engine::editing {

using namespace detail;

namespace {

// Reads a playlist to work out limits before taking it for writing, then changes a clip's ends,
// fades or gain. clip_room measures how far a clip can open between its neighbours, and
// trim_to_source combines that with the span of the source material. fade_to turns a position into
// a range and leaves the fade itself to create_fades. An unknown clip or track ends in zero, false
// or an empty optional. spans is strict at both ends, so a clip that merely starts or ends at the
// position is not cut.
bool spans(const Clip& c, Samples position) {
    return c.start < position && c.end() > position;
}

// The clip with the id on the first track holding it, taken for writing.
Clip* writable_clip(Session& session, Id clip) {
    // The const lookup lets an unknown id return before the track is taken for writing. The second
    // search reads through a const reference, so mut is called just for the clip that will change.
    const auto found = std::as_const(session).find_clip_with_track(clip);
    if (!found)
        return nullptr;
    Playlist* p = writable_playlist(session, found->track);
    const model::ClipList& read = p->clips;
    const auto at = std::find_if(read.begin(), read.end(), [&](const Clip& c) { return c.id == clip; });
    return at == read.end() ? nullptr : &p->clips.mut(at);
}

} // namespace

std::size_t trim_ends_to(Session& session, Id track, Samples position) {
    position = clamp_position(position);
    const Playlist* view = active_playlist(session, track);
    if (!view || std::none_of(view->clips.begin(), view->clips.end(),
                              [&](const Clip& c) { return spans(c, position); }))
        return 0;
    return writable_playlist(session, track)
        ->clips.update_if([&](const Clip& c) { return spans(c, position); },
                          [&](Clip& c) { c.set_end(position); });
}

std::optional<ClipRoom> clip_room(const Session& session, Id clip) {
    const auto found = session.find_clip_with_track(clip);
    if (!found)
        return std::nullopt;
    const Clip& c = *found->clip;
    const auto* audio = std::get_if<model::AudioContent>(&c.content);
    if (!audio)
        return std::nullopt;
    const auto source = std::find_if(session.sources.begin(), session.sources.end(),
                                     [&](const model::Source& s) { return s.id == audio->source; });
    if (source == session.sources.end())
        return std::nullopt;

    ClipRoom room;
    room.frames = source->frames;
    // The flags record whether a neighbour was seen, because 0 is a valid timeline position and
    // cannot stand for none.
    bool before = false, after = false;
    Samples latest_end = 0, earliest_start = 0;
    for (const Clip& other : active_playlist(session, found->track)->clips) {
        if (&other == found->clip)
            continue;
        // A clip with the same start falls on neither side and sets no limit.
        if (other.start < c.start) {
            latest_end = before ? std::max(latest_end, other.end()) : other.end();
            before = true;
        } else if (other.start > c.start) {
            earliest_start = after ? std::min(earliest_start, other.start) : other.start;
            after = true;
        }
    }
    // An overlapping neighbour must not push the limit inside the clip: for a clip at [100, 200)
    // and an earlier one ending at 120, the limit is 100.
    if (before)
        room.prev_limit = std::min(c.start, latest_end);
    if (after)
        room.next_limit = std::max(c.end(), earliest_start);
    return room;
}

bool trim_to_source(Session& session, Id clip, std::optional<model::Range> fill) {
    const auto room = clip_room(session, clip);
    if (!room)
        return false;
    // The source's first and last sample on the timeline follow the clip's
    // stretch, so a stretched clip opens out to exactly its material.
    const auto span = source_span(session, *session.find_clip(clip));
    if (!span)
        return false;
    Clip& c = *writable_clip(session, clip);
    // The tightest bound wins: material over [0, 1000) between limits 200 and 800 gives [200,
    // 800), and a fill of [300, 600) narrows that to [300, 600).
    Samples new_start = std::max(span->head, room->prev_limit);
    Samples new_end = std::min(room->next_limit, span->end);
    if (fill) {
        new_start = std::max(new_start, fill->start);
        new_end = std::min(new_end, fill->end);
    }
    c.trim_start(new_start);
    // Runs after trim_start because the one-sample minimum is counted from the clip's new start.
    new_end = std::max(clamp_position(new_end), arith::sat_add(c.start, 1));
    c.set_end(new_end);
    return true;
}

bool set_clip_fade(Session& session, Id clip, FadeSide side, Samples length, model::FadeShape shape,
                   float curvature) {
    Clip* c = writable_clip(session, clip);
    if (!c)
        return false;
    model::Fade& fade = side == FadeSide::In ? c->fade_in : c->fade_out;
    // A fade cannot outlast its clip: 500 asked for on a clip of 300 gives 300.
    fade.len = std::min(length, c->length);
    fade.shape = shape;
    fade.curvature = curvature;
    return true;
}

bool reset_clip_gain(Session& session, Id clip) {
    Clip* c = writable_clip(session, clip);
    if (!c)
        return false;
    c->gain_db = 0.0f;
    c->gain_env.clear();
    return true;
}

std::size_t fade_to(Session& session, Id track, Samples position, bool to_start) {
    const Playlist* view = active_playlist(session, track);
    if (!view)
        return 0;
    for (const Clip& c : view->clips) {
        if (c.start > position || c.end() <= position)
            continue;
        const Samples start = to_start ? c.start : position;
        // With a clip at [100, 500) and position 200, the range [100, 200) makes create_fades set
        // a fade-in of 100, and [200, 500) a fade-out of 300. A position on the clip's start with
        // to_start gives an empty range and no fade.
        const Samples end = to_start ? position : c.end();
        return create_fades(session, track, start, end, model::FadeShape::EqualPower);
    }
    return 0;
}

} // namespace velmora::engine::editing
