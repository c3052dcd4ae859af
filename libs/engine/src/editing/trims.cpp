// Trimming clips over their material, within the source, the neighbours and
// (in Shuffle) the room before the next locked clip.

#include "common.h"

#include <velmora/engine/editing.h>

#include <cmath>
#include <utility>

namespace velmora::engine::editing {

using namespace detail;

namespace {

// The source's length in its own samples, when the clip's source exists.
std::optional<Samples> source_length(const Session& session, const Clip& clip) {
    if (const auto* audio = std::get_if<model::AudioContent>(&clip.content)) {
        for (const model::Source& s : session.sources)
            if (s.id == audio->source)
                return static_cast<Samples>(std::min<std::uint64_t>(s.frames, arith::kI64Max));
        return std::nullopt;
    }
    if (const auto* video = std::get_if<model::VideoContent>(&clip.content)) {
        for (const model::VideoSource& v : session.videos)
            if (v.id == video->source) {
                // The duration is in seconds and is kept within bounds before it becomes samples:
                // 2.5 at a rate of 48000 gives 120000.
                const double seconds = arith::clamp_finite(v.duration, 0.0, 10000000.0, 0.0);
                return arith::round_i64(seconds * static_cast<double>(session.sample_rate));
            }
        return std::nullopt;
    }
    // Other content, such as MIDI, has no source length; source_span then gives nothing, and
    // trim_clip is bounded by the neighbours or the Shuffle room.
    return std::nullopt;
}

Samples content_offset(const Clip& clip) {
    if (const auto* audio = std::get_if<model::AudioContent>(&clip.content))
        return audio->offset;
    if (const auto* video = std::get_if<model::VideoContent>(&clip.content))
        return video->offset;
    return 0;
}

} // namespace

Samples scale_by_stretch(const Clip& clip, Samples source_samples) {
    // A stretch that is not finite or not positive counts as 1.0, so such a value neither empties
    // nor reverses a span.
    const double stretch = std::isfinite(clip.stretch) && clip.stretch > 0.0 ? clip.stretch : 1.0;
    // Near 1.0 the integer is returned as it is, since a large one could lose precision as a
    // double.
    if (std::abs(stretch - 1.0) < 1e-9)
        return source_samples;
    return arith::round_i64(static_cast<double>(source_samples) * stretch);
}

std::optional<SourceSpan> source_span(const Session& session, const Clip& clip) {
    const auto frames = source_length(session, clip);
    if (!frames)
        return std::nullopt;
    SourceSpan span;
    // Where the material would begin and end on the timeline with the clip fully opened. Start
    // 10000, offset 2000, 50000 frames and stretch 2 give head 6000 and end 106000.
    span.head = arith::sat_sub(clip.start, scale_by_stretch(clip, content_offset(clip)));
    span.end = arith::sat_add(span.head, scale_by_stretch(clip, *frames));
    return span;
}

Samples head_handle(const Clip& clip) {
    if (std::holds_alternative<model::MidiContent>(clip.content))
        return 0;
    return scale_by_stretch(clip, content_offset(clip));
}

Samples tail_handle(const Session& session, const Clip& clip) {
    const auto span = source_span(session, clip);
    if (!span)
        return 0;
    // Negative when the clip already runs past the end of its material.
    return arith::sat_sub(span->end, clip.end());
}

// Limits the wanted edges, stores the trimmed clip and, in Shuffle, moves what follows by the
// change in length. Returns the stored clip, or nothing when it is not found or is edit-locked.
std::optional<Clip> trim_clip(Session& session, Id clip_id, std::optional<Samples> new_start,
                              std::optional<Samples> new_end, bool shuffle) {
    const auto found = std::as_const(session).find_clip_with_track(clip_id);
    if (!found || found->clip->edit_locked)
        return std::nullopt;
    const Id track = found->track;
    // A copy, because the old edges are still needed after the playlist is written.
    const Clip original = *found->clip;
    const Playlist& view = *active_playlist(session, track);

    Samples lowest_start = 0;
    Samples highest_end = kUnbounded;
    if (shuffle) {
        // Later clips move along in Shuffle, so the room before the next locked clip is the bound.
        // It limits the start too, since the clip grows by as much as its start is pulled left:
        // 1000 to 2000 with room 300 allows 700 and 2300.
        const Samples room = std::max<Samples>(room_before_locked_clip(session, track, original.end()), 0);
        lowest_start = arith::sat_sub(original.start, room);
        highest_end = arith::sat_add(original.end(), room);
    } else {
        bool any_before = false;
        bool any_after = false;
        Samples before_end = 0;
        Samples after_start = kUnbounded;
        for (const Clip& c : view.clips) {
            if (&c == found->clip)
                continue;
            if (c.start < original.start) {
                before_end = any_before ? std::max(before_end, c.end()) : c.end();
                any_before = true;
            } else if (c.start > original.start) {
                after_start = any_after ? std::min(after_start, c.start) : c.start;
                any_after = true;
            }
        }
        // If an earlier clip already overlaps this one, the current start is the limit, so the
        // trim is not forced to move it right.
        if (any_before)
            lowest_start = std::max<Samples>(std::min(before_end, original.start), 0);
        if (any_after)
            highest_end = std::max(after_start, original.end());
    }

    const auto span = source_span(session, original);
    Clip copy = original;
    if (new_start) {
        const Samples lower =
            span ? std::max(lowest_start, std::min(original.start, span->head)) : lowest_start;
        copy.trim_start(std::max(*new_start, lower));
        // Must run before the start is put back, as it measures from the old start to clip.start.
        // In Shuffle, 1000 to 2000 with its start trimmed to 1200 becomes 1000 to 1800, and later
        // clips are asked to move by -200.
        trim_midi_head(copy, original.start, session.tempo, session.sample_rate);
        if (shuffle)
            copy.start = original.start;
    }
    if (new_end) {
        Samples upper = highest_end;
        if (span)
            upper = std::min(upper, std::max(span->end, copy.end()));
        copy.set_end(std::min(*new_end, upper));
    }

    Playlist& p = *writable_playlist(session, track);
    auto at = std::find_if(p.clips.begin(), p.clips.end(), [&](const Clip& c) { return c.id == clip_id; });
    if (at == p.clips.end())
        return std::nullopt;
    *at = copy;
    p.sort_clips();

    if (shuffle) {
        // The added 1 keeps the trimmed clip itself out of the shift. Automation then follows by
        // the distance reported as applied, not by the one asked for.
        const Shift s = shift_clips_after(session, track, arith::sat_add(original.start, 1),
                                          arith::sat_sub(copy.end(), original.end()));
        shift_automation(session, track, original.end(), s.applied, s.limit);
    }
    return copy;
}

std::size_t trim_to_range(Session& session, Id track, Samples start, Samples end) {
    const Playlist* view = active_playlist(session, track);
    if (!view)
        return 0;
    auto needs_trim = [&](const Clip& c) {
        // Clips outside the range are left alone, as are those wholly inside: with 1000 to 2000, a
        // clip from 500 to 2500 is cut to the range and one starting at 2500 is not touched.
        const Samples kept_start = std::max(c.start, start);
        const Samples kept_end = std::min(end, c.end());
        return kept_start < kept_end && !(c.start >= start && c.end() <= end);
    };
    if (std::none_of(view->clips.begin(), view->clips.end(), needs_trim))
        return 0;
    Playlist& p = *writable_playlist(session, track);
    const std::size_t count = p.clips.update_if(needs_trim, [&](Clip& c) {
        const Samples kept_start = std::max(c.start, start);
        const Samples kept_end = std::min(end, c.end());
        // Saved before trim_start moves it, because trim_midi_head needs both positions.
        const Samples old_start = c.start;
        if (c.start != kept_start) {
            c.trim_start(kept_start);
            trim_midi_head(c, old_start, session.tempo, session.sample_rate);
        }
        c.set_end(kept_end);
    });
    p.sort_clips();
    return count;
}

std::size_t trim_starts_to(Session& session, Id track, Samples position) {
    auto straddles = [&](const Clip& c) { return c.start < position && position < c.end(); };
    const Playlist* view = active_playlist(session, track);
    if (!view || std::none_of(view->clips.begin(), view->clips.end(), straddles))
        return 0;
    Playlist& p = *writable_playlist(session, track);
    const std::size_t count = p.clips.update_if(straddles, [&](Clip& c) {
        const Samples old_start = c.start;
        c.trim_start(position);
        trim_midi_head(c, old_start, session.tempo, session.sample_rate);
    });
    // Clips that started between others now start together at the position:
    // put the playlist back in order so that every reader can rely on it.
    p.sort_clips();
    return count;
}

Samples nudge_distance(std::int64_t direction, std::int64_t count, Samples step) {
    const std::int64_t sign = direction < 0 ? -1 : 1;
    // The count is held to 1 to 1000 and the step to at least 1, and just the sign of direction
    // matters, with 0 going forward: direction -3, count 4 and step 100 give -400.
    const std::int64_t steps = arith::clamp<std::int64_t>(count, 1, 1000);
    return arith::sat_mul(sign, arith::sat_mul(steps, std::max<Samples>(step, 1)));
}

} // namespace velmora::engine::editing
