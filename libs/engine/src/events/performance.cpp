/*
 * Splits notes by pitch onto new tracks, and stores or brings back copies of MIDI sequences. The
 * work runs over pairs of track and clip id, which midi_clip_targets builds while dropping ids
 * that are missing or not MIDI. Stored sequences live in session.midi_originals under the clip id;
 * restoring copies them back and leaves the entry there, so it can be repeated.
 */
#include <velmora/engine/events.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>

namespace velmora::engine::events {

std::vector<std::pair<Id, Id>> midi_clip_targets(const Session& session, const std::vector<Id>& clips) {
    std::vector<std::pair<Id, Id>> out;
    for (Id id : clips) {
        auto found = session.find_clip_with_track(id);
        if (found && std::holds_alternative<model::MidiContent>(found->clip->content))
            out.emplace_back(found->track, id);
    }
    return out;
}

editing::EditResult<PitchSplit> split_notes_by_pitch(Session& session,
                                                     const std::vector<std::pair<Id, Id>>& targets,
                                                     std::uint8_t lo, std::uint8_t hi, bool split) {
    PitchSplit result;
    std::map<Id, Id> destinations; // source track -> new track
    for (const auto& [source, clip_id] : targets) {
        const model::Clip* found = std::as_const(session).find_clip(clip_id);
        if (found == nullptr || !std::holds_alternative<model::MidiContent>(found->content))
            continue;
        // Copied before the source clip loses its notes, so the new clip takes over its remaining
        // fields, such as the placement.
        model::Clip copy = *found;
        std::vector<model::Note> matching, others;
        for (const model::Note& n : std::get<model::MidiContent>(copy.content).sequence.notes)
            (n.pitch >= lo && n.pitch <= hi ? matching : others).push_back(n);
        result.matched += matching.size();
        // Without `split` the call only counts matches and leaves the session unchanged. A clip
        // with no match creates no track.
        if (!split || matching.empty())
            continue;

        (*midi_sequence_mut(session, clip_id))->notes = std::move(others);
        // The new track is made at the first clip with a match and shared by later clips of the
        // same source track.
        auto dest = destinations.find(source);
        if (dest == destinations.end()) {
            const model::Track* t = std::as_const(session).find_track(source);
            const std::string wanted = fmt::format("{} Split", t != nullptr ? t->name : std::string("MIDI"));
            auto added = session.add_track(model::TrackKind::Midi, model::ChannelFormat(), wanted);
            if (!added)
                return err(editing::EditError::IdSpaceExhausted);
            dest = destinations.emplace(source, *added).first;
        }
        auto ids = editing::take_ids(session, 1);
        if (!ids)
            return err(ids.error());
        // The copy still carries the source clip's id and needs one of its own.
        copy.id = ids->front();
        // Only the matching notes go along; controller events stay in the source clip alone.
        copy.content = model::MidiContent{model::Sequence{std::move(matching), {}}};
        if (auto placed = editing::add_clip(session, dest->second, std::move(copy)); !placed)
            return err(placed.error());
    }
    // The tracks come out in the order of their source track ids, as the map is sorted by key, and
    // not in the order of the targets.
    for (const auto& [source, track] : destinations)
        result.tracks.push_back(track);
    return result;
}

std::size_t flatten_performances(Session& session, const std::vector<std::pair<Id, Id>>& targets) {
    std::size_t stored = 0;
    for (const auto& target : targets) {
        if (const Sequence* seq = find_midi_sequence(session, target.second)) {
            // An entry already stored for the clip is overwritten.
            session.midi_originals.mut()[target.second] = *seq;
            ++stored;
        }
    }
    return stored;
}

std::size_t restore_performances(Session& session, const std::vector<std::pair<Id, Id>>& targets) {
    std::size_t restored = 0;
    for (const auto& target : targets) {
        if (!session.midi_originals.contains(target.second))
            continue;
        const Sequence& stored = session.midi_originals.at(target.second);
        const Sequence* current = find_midi_sequence(session, target.second);
        // A clip that already equals its stored sequence is neither written nor counted.
        if (current == nullptr || *current == stored)
            continue;
        Sequence copy = stored;
        **midi_sequence_mut(session, target.second) = std::move(copy);
        ++restored;
    }
    return restored;
}

} // namespace velmora::engine::events
