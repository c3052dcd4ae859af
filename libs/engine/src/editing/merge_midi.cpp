// Pasting clips with their MIDI merged into the MIDI clips they land in.

#include "editing/merge_midi.h"

#include "editing/common.h"

#include <velmora/engine/editing.h>
#include <velmora/model/arith.h>

#include <algorithm>
#include <optional>
#include <tuple>

namespace velmora::engine::editing {

using detail::sort_sequence;
using model::Clip;

namespace {

// The first MIDI clip of the playlist covering `position`, by index.
std::optional<std::size_t> target_at(const model::Playlist& playlist, Samples position) {
    // The end is exclusive, so a position exactly at a clip's end does not hit that clip. Where
    // MIDI clips overlap, the lowest index wins.
    for (std::size_t i = 0; i < playlist.clips.size(); ++i) {
        const Clip& c = playlist.clips[i];
        if (std::holds_alternative<model::MidiContent>(c.content) && c.start <= position &&
            position < c.end())
            return i;
    }
    return std::nullopt;
}

// The earliest start after the target's among the other clips of the playlist.
std::optional<Samples> limit_of(const model::Playlist& playlist, const Clip& target) {
    // Clips of every kind limit the growth, not just MIDI ones. A clip starting together with the
    // target does not count, and no value means nothing starts later.
    std::optional<Samples> limit;
    for (const Clip& c : playlist.clips)
        if (c.id != target.id && c.start > target.start)
            limit = limit ? std::min(*limit, c.start) : c.start;
    return limit;
}

} // namespace

// The playlist is looked up afresh for each clip, so a clip placed earlier in the same call can
// become the target of a later one. An error ends the call at once and leaves the earlier merges
// and placements in the session.
Result<MergeCount, EngineError> paste_merge_midi(Session& session, std::string_view command,
                                                 const std::vector<Id>& tracks,
                                                 const std::vector<std::vector<Clip>>& lists, Samples at) {
    MergeCount count;
    // Also guards the modulo below against a zero divisor.
    if (lists.empty())
        return count;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const Id track = tracks[i];
        for (const Clip& copied : lists[i % lists.size()]) {
            const Samples position = arith::sat_add(at, copied.start);
            const model::Track* view = std::as_const(session).find_track(track);
            const model::Playlist* playlist = view == nullptr ? nullptr : view->active();
            const auto* notes = std::get_if<model::MidiContent>(&copied.content);
            // Only MIDI clips look for a target; other content goes straight to placement.
            const std::optional<std::size_t> target =
                notes != nullptr && playlist != nullptr ? target_at(*playlist, position) : std::nullopt;
            if (!target) {
                auto id = session.allocate_id();
                if (!id)
                    return err(EngineError::bad_params(command, model::session_error_text(id.error())));
                // An unknown track is passed over without an error and is not counted.
                if (view == nullptr)
                    continue;
                Clip placed = copied;
                placed.id = *id;
                placed.start = position;
                // add_clip clears the span the clip lands on, so a placed clip replaces what was
                // there, unlike a merged one.
                if (auto added = editing::add_clip(session, track, std::move(placed)); !added)
                    return err(EngineError::bad_params(command, editing::edit_error_text(added.error())));
                ++count.placed;
                continue;
            }
            // The limit is read through the const view before the session is opened for writing on
            // the next line.
            const std::optional<Samples> limit = limit_of(*playlist, playlist->clips[*target]);
            Clip& into = session.find_track(track)->active()->clips[*target];
            // Events count ticks from their own clip's start, so the shift is the tick distance
            // between the two starts. If the target starts at tick 960 and the paste lands at
            // 1920, a note at 120 becomes 1080.
            const model::Ticks offset =
                arith::sat_sub(session.tempo.sample_to_tick(position, session.sample_rate),
                               session.tempo.sample_to_tick(into.start, session.sample_rate));
            model::Sequence& seq = std::get<model::MidiContent>(into.content).sequence;
            for (model::Note note : notes->sequence.notes) {
                note.start = arith::sat_add(note.start, offset);
                seq.notes.push_back(note);
            }
            for (model::CtrlEvent event : notes->sequence.ctrls) {
                event.tick = arith::sat_add(event.tick, offset);
                seq.ctrls.push_back(event);
            }
            // The pasted events were appended behind the target's own, so the order has to be
            // restored.
            sort_sequence(seq);
            // The target grows to hold the merged clip, up to the next clip,
            // but never loses any of its own length.
            const Samples merged_end = arith::sat_add(position, copied.length);
            // With a target at 0 to 1000 and a clip of length 500 landing at 800, the merged end
            // is 1300. A next clip at 1100 bounds it to 1100; one at 900 gives 900, which is below
            // the current end, so the target stays as it is.
            const Samples bounded = limit ? std::min(*limit, merged_end) : merged_end;
            if (bounded > into.end())
                into.set_end(bounded);
            ++count.merged;
        }
    }
    return count;
}

} // namespace velmora::engine::editing
