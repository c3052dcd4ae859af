/*
 * Writes one step of notes at the start of the edit selection, into the MIDI clip found there or
 * into a new one. A clip that merely ends at the position also counts, so steps that advance the
 * selection can extend one clip instead of making a new one each time. The step's duration is in
 * ticks and goes through the tempo map to get its end in samples.
 */
#include <velmora/engine/events.h>

#include <velmora/model/arith.h>

#include <algorithm>

namespace velmora::engine::events {
namespace {

bool is_midi(const model::Clip& c) {
    return std::holds_alternative<model::MidiContent>(c.content);
}

// The MIDI clip holding the position, else the one ending there.
std::optional<Id> clip_at(const model::Playlist& p, Samples position) {
    // Two passes are needed: where two clips meet at the position, the one ending there may come
    // first in the list, yet the one starting there must win.
    for (const auto& c : p.clips)
        if (is_midi(c) && c.start <= position && position < arith::sat_add(c.start, c.length))
            return c.id;
    for (const auto& c : p.clips)
        if (is_midi(c) && arith::sat_add(c.start, c.length) == position)
            return c.id;
    return std::nullopt;
}

} // namespace

editing::EditResult<StepResult> step_input(Session& session, Id track, const Step& step) {
    const model::TempoMap& map = session.tempo;
    const std::uint32_t rate = session.sample_rate;
    const Samples position = std::max<Samples>(session.edit.selection.start, 0);
    const Ticks start_tick = map.sample_to_tick(position, rate);
    const Samples end = map.tick_to_sample(arith::sat_add(start_tick, step.duration), rate);

    // The track must exist, as the lookup result is used without a null check.
    const model::Playlist* view = std::as_const(session).find_track(track)->active();
    std::optional<Id> target = view != nullptr ? clip_at(*view, position) : std::nullopt;
    if (!target) {
        // The new clip starts out empty and spans the whole step; the notes are added below as for
        // a found clip.
        auto made = add_midi_clip(session, track, position, arith::sat_sub(end, position), {});
        if (!made)
            return err(made.error());
        target = *made;
    }

    // A clip may grow only up to the next clip: with a step from 1000 to 1500 and another clip at
    // 1300, the limit is 1300.
    Samples limit = end;
    if (const model::Playlist* p = std::as_const(session).find_track(track)->active())
        for (const auto& c : p->clips)
            if (c.id != *target && c.start > position)
                limit = std::min(limit, c.start);

    StepResult result{*target, 0, end};
    const model::Clip* found = std::as_const(session).find_clip(*target);
    if (found == nullptr)
        return result;
    const Ticks clip_tick = map.sample_to_tick(found->start, rate);
    // A clip that already reaches the end of the step keeps its length.
    const bool lengthen = arith::sat_add(found->start, found->length) < end;
    auto sequence = midi_sequence_mut(session, *target);
    if (sequence) {
        for (std::uint8_t pitch : step.pitches) {
            model::Note n;
            // Note starts count from the clip: a step at tick 1920 in a clip at tick 960 is stored
            // at 960.
            n.start = arith::sat_sub(start_tick, clip_tick);
            n.length = step.duration;
            n.pitch = pitch;
            n.velocity = step.velocity;
            n.release_velocity = 64;
            (*sequence)->notes.push_back(n);
        }
        result.notes = step.pitches.size();
        sort_sequence(**sequence);
    }
    if (lengthen)
        if (model::Clip* clip = find_clip_mut(session, *target))
            clip->set_end(limit);
    // The selection collapses to the step's end, even where the clip was stopped earlier by a
    // neighbour.
    if (step.advance)
        session.edit.selection = {end, end};
    return result;
}

} // namespace velmora::engine::events
