// Reading and editing the notes of one MIDI clip by their index in its note
// list, and creating empty MIDI clips.

#include "commands/modules.h"

#include <velmora/engine/editing.h>
#include <velmora/engine/events.h>
#include <velmora/engine/resolve.h>
#include <velmora/engine/values.h>
#include <velmora/model/arith.h>

#include <algorithm>
#include <set>

namespace velmora::engine::cmd::midi {
namespace {

using model::Note;
using model::Sequence;
using model::Ticks;

// The note-number rule: any number, rounded, then clamped; otherwise the default.
std::int64_t note_number(const json::Value& params, std::string_view key, std::int64_t fallback,
                         std::int64_t min, std::int64_t max) {
    // For a pitch with default 60 and range 0 to 127, a missing value gives 60 and 200 gives 127.
    return args::clamped_integer(params, key, fallback, min, max);
}

// Only reads the id. Whether it belongs to a MIDI clip is found out later, when the handler looks
// up the sequence.
Result<Id, EngineError> clip_id(std::string_view id, const json::Value& params) {
    if (auto clip = args::index_at(params, "clip"))
        return *clip;
    return err(EngineError::bad_params(id, "`clip` id required"));
}

// Used by the four note-editing handlers, so that a failed clip lookup reads like any other bad
// parameter of the command.
EngineError lookup_error(std::string_view id, events::ClipLookupError e) {
    return EngineError::bad_params(id, events::clip_lookup_text(e));
}

// The order of this list matters: a note's position in it is the index that the edit, delete and
// move commands take.
json::Value notes_to_value(const Sequence& sequence) {
    json::Value list = json::Value::array();
    for (const Note& n : sequence.notes)
        list.push_back(values::to_value(n));
    return list;
}

// The entries of `indices` that are non-negative integers, in array order.
std::vector<std::uint64_t> read_indices(const json::Value& params) {
    // A missing list or one of another type gives an empty result, so delete and move then affect
    // no note. Repeats are kept: [3, 3, -1, "x"] gives 3, 3, and the callers remove them with a
    // set.
    std::vector<std::uint64_t> out;
    const json::Value* list = args::get(params, "indices");
    if (list == nullptr || !list->is_array())
        return out;
    for (const auto& entry : *list)
        if (auto i = args::non_negative(entry))
            out.push_back(*i);
    return out;
}

// Looks up the sequence without begin_change, because listing must not count as an edit.
CommandResult notes(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "midi.notes";
    auto clip = clip_id(id, params);
    if (!clip)
        return err(std::move(clip).error());
    const Sequence* sequence = events::find_midi_sequence(*engine.session, *clip);
    if (sequence == nullptr)
        return err(EngineError::bad_params(id, "not a MIDI clip"));
    return json::Value{{"notes", notes_to_value(*sequence)}};
}

CommandResult new_clip(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "midi.new_clip";
    auto tracks = args::tracks(engine, id, params);
    if (!tracks)
        return err(std::move(tracks).error());
    // Only the first track is used. Both front() and the unchecked find_track rely on args::tracks
    // returning at least one existing track whenever it succeeds.
    const Id track = tracks->front();
    const model::TrackKind kind = engine.session->find_track(track)->kind;
    if (kind != model::TrackKind::Midi && kind != model::TrackKind::Instrument)
        return err(EngineError::bad_params(id, "not a MIDI or instrument track"));
    auto range = args::range(engine, id, params);
    if (!range)
        return err(std::move(range).error());
    Samples start = range->start;
    Samples end = range->end;
    // An empty or reversed range becomes the whole bar around its start. In 4/4 at 120 beats per
    // minute and 48000 Hz a bar is 96000 samples, so a start of 100000 gives a clip from 96000 to
    // 192000.
    if (end <= start) {
        const Session& s = *engine.session;
        const auto bar = model::GridValue::note(model::NoteValue::Bar);
        const Samples line = bar.snap_back(start, s.sample_rate, s.tempo, s.frame_rate);
        const Samples next = bar.next_line(line, s.sample_rate, s.tempo, s.frame_rate);
        // Taking the lower and the higher line keeps start at or before end, whichever order the
        // grid returns them in.
        start = std::min(line, next);
        end = std::max(line, next);
    }

    // The change begins only after the track kind and range have been accepted. The length is a
    // saturating difference, so extreme positions cannot overflow, and the clip starts with no
    // notes.
    auto fresh = events::add_midi_clip(engine.begin_change(), track, start, arith::sat_sub(end, start), {});
    if (!fresh)
        return err(EngineError::message(std::string(editing::edit_error_text(fresh.error()))));
    return json::Value{{"clip", *fresh}, {"start", start}, {"end", end}};
}

CommandResult note_add(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "midi.note_add";
    auto clip = clip_id(id, params);
    if (!clip)
        return err(std::move(clip).error());
    // Each field is brought into range before it is narrowed to eight bits, so the casts cannot
    // wrap. Velocity starts at 1 because MIDI treats a note-on with velocity 0 as a note-off, and
    // length at 1 so that no note is empty.
    Note note;
    note.pitch = static_cast<std::uint8_t>(note_number(params, "pitch", 60, 0, 127));
    note.velocity = static_cast<std::uint8_t>(note_number(params, "velocity", 100, 1, 127));
    note.channel = static_cast<std::uint8_t>(note_number(params, "channel", 0, 0, 15));
    note.start = note_number(params, "start_ticks", 0, 0, arith::kI64Max);
    note.length = note_number(params, "length_ticks", 480, 1, arith::kI64Max);
    // The caller cannot set this; 64 is the usual MIDI value when no release velocity is known.
    note.release_velocity = 64;

    auto sequence = events::midi_sequence_mut(engine.begin_change(), *clip);
    if (!sequence)
        return err(lookup_error(id, sequence.error()));
    (*sequence)->notes.push_back(note);
    // The new note was added at the end, so the list must be sorted before its index is looked up;
    // otherwise the reported index would not match later calls.
    events::sort_sequence(**sequence);
    // The note is found by value. It was just inserted, so the lookup has a match and can be
    // dereferenced.
    return json::Value{{"index", *events::index_of(**sequence, note)}, {"notes", (*sequence)->notes.size()}};
}

// Changes only the fields given; unlike note_add there are no defaults, so a missing or unsuitable
// value leaves the note's own. Values out of range are clamped rather than refused.
CommandResult note_edit(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "midi.note_edit";
    auto clip = clip_id(id, params);
    if (!clip)
        return err(std::move(clip).error());
    const std::optional<std::uint64_t> index = args::index_at(params, "index");
    if (!index)
        return err(EngineError::bad_params(id, "`index` required"));

    auto sequence = events::midi_sequence_mut(engine.begin_change(), *clip);
    if (!sequence)
        return err(lookup_error(id, sequence.error()));
    auto& list = (*sequence)->notes;
    // With five notes, indices 0 to 4 pass. This must come before the cast and the element access
    // below.
    if (*index >= list.size())
        return err(EngineError::bad_params(id, "index out of range"));
    Note& note = list[static_cast<std::size_t>(*index)];
    // A pitch of 140 is stored as 127 and -3 as 0.
    if (auto v = args::exact_integer(params, "pitch"))
        note.pitch = static_cast<std::uint8_t>(std::clamp<std::int64_t>(*v, 0, 127));
    if (auto v = args::exact_integer(params, "start_ticks"))
        note.start = std::max<std::int64_t>(*v, 0);
    // A length of 0 or less becomes one tick, the same minimum as in note_add.
    if (auto v = args::exact_integer(params, "length_ticks"))
        note.length = std::max<std::int64_t>(*v, 1);
    if (auto v = args::exact_integer(params, "velocity"))
        note.velocity = static_cast<std::uint8_t>(std::clamp<std::int64_t>(*v, 1, 127));
    // Copied before sorting, because `note` refers to a slot in the list and that slot may hold a
    // different note afterwards. The copy is what the index lookup and the reply use.
    const Note edited = note;
    events::sort_sequence(**sequence);
    return json::Value{{"index", *events::index_of(**sequence, edited)}, {"note", values::to_value(edited)}};
}

CommandResult note_delete(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "midi.note_delete";
    auto clip = clip_id(id, params);
    if (!clip)
        return err(std::move(clip).error());
    const auto entries = read_indices(params);

    auto sequence = events::midi_sequence_mut(engine.begin_change(), *clip);
    if (!sequence)
        return err(lookup_error(id, sequence.error()));
    // The set drops repeated indices, and those past the end of the list simply match nothing.
    const std::set<std::uint64_t> doomed(entries.begin(), entries.end());
    auto& list = (*sequence)->notes;
    std::vector<Note> kept;
    kept.reserve(list.size());
    // Every index is tested against the list as it was, so removing one note does not shift the
    // meaning of the others. The kept notes stay in order, which is why no sort follows.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (doomed.count(i) == 0)
            kept.push_back(list[i]);
    // Counts the notes really removed: for five notes and indices [1, 1, 9] the result is 1.
    const std::size_t deleted = list.size() - kept.size();
    list = std::move(kept);
    return json::Value{{"deleted", deleted}};
}

// Moves the chosen notes as a group in time and by semitones in pitch, then sorts the list and
// works out where the moved notes ended up, since their old indices may no longer hold.
CommandResult notes_move(Engine& engine, const json::Value& params) {
    constexpr std::string_view id = "midi.notes_move";
    auto clip = clip_id(id, params);
    if (!clip)
        return err(std::move(clip).error());
    const auto entries = read_indices(params);
    const std::int64_t ticks = note_number(params, "ticks", 0, arith::kI64Min, arith::kI64Max);
    const std::int64_t semitones = note_number(params, "semitones", 0, arith::kI64Min, arith::kI64Max);

    auto sequence = events::midi_sequence_mut(engine.begin_change(), *clip);
    if (!sequence)
        return err(lookup_error(id, sequence.error()));
    auto& list = (*sequence)->notes;
    std::vector<std::size_t> selected; // ascending, each once
    {
        // Walking the list instead of the request gives ascending indices without repeats, so no
        // note is moved twice, and drops those past the end.
        std::set<std::uint64_t> wanted(entries.begin(), entries.end());
        for (std::size_t i = 0; i < list.size(); ++i)
            if (wanted.count(i) != 0)
                selected.push_back(i);
    }
    std::int64_t shift = ticks;
    if (!selected.empty()) {
        // The selected notes' earliest start limits how far the group may go left.
        Ticks earliest = list[selected.front()].start;
        for (std::size_t i : selected)
            earliest = std::min(earliest, list[i].start);
        // One shift is used for the whole group, so that the spacing survives at the start of the
        // clip. Starts 100 and 480 with ticks -240 use a shift of -100 and land on 0 and 380. If
        // the earliest note is already at 0, a move to the left becomes no move.
        shift = std::max(ticks, earliest >= 1 ? arith::sat_neg(earliest) : std::int64_t{0});
    }
    std::vector<Note> copies;
    copies.reserve(selected.size());
    for (std::size_t i : selected) {
        Note& n = list[i];
        // The saturating sum keeps a huge positive shift from overflowing; the result then stays
        // at the largest tick value.
        n.start = std::max<Ticks>(arith::sat_add(n.start, shift), 0);
        // Pitch is limited note by note, unlike the time shift, so intervals can shrink at the
        // edges: 120 and 125 raised by 5 become 125 and 127.
        n.pitch =
            static_cast<std::uint8_t>(std::clamp<std::int64_t>(arith::sat_add(n.pitch, semitones), 0, 127));
        // Taken after the edit and before the sort, so the copy equals the note to be searched for
        // afterwards.
        copies.push_back(n);
    }
    events::sort_sequence(**sequence);

    // Marks positions already matched. Without it, two identical moved notes would both report the
    // first match, and one index would be missing from the reply.
    std::vector<bool> taken(list.size(), false);
    std::vector<std::size_t> positions;
    for (const Note& copy : copies) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (!taken[i] && list[i] == copy) {
                taken[i] = true;
                positions.push_back(i);
                break;
            }
        }
    }
    // The matches were found in the order of the old indices, so they are sorted to give the
    // caller an ascending list.
    std::sort(positions.begin(), positions.end());
    return json::Value{{"indices", positions}, {"moved", entries.size()}};
}

} // namespace

// Listing keeps nothing because it only reads; every other row can be undone. Only new_clip needs
// a track to be enabled, while the note commands are always enabled and refuse an unsuitable
// `clip` when they run.
std::vector<CommandSpec> commands() {
    return {
        CommandSpec{.id = "midi.notes",
                    .label = "List MIDI Notes",
                    .params = "{clip}",
                    .enabled = enabled::always,
                    .handler = notes,
                    .keeps = Keeps::nothing},
        CommandSpec{.id = "midi.new_clip",
                    .label = "New MIDI Clip",
                    .menu = {"Clip"},
                    .params = "{track, start?, end?|length?} (default: the edit selection, or 1 bar)",
                    .enabled = enabled::has_tracks,
                    .handler = new_clip,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "midi.note_add",
                    .label = "Add Note",
                    .params = "{clip, pitch, start_ticks, length_ticks?: 480, velocity?: 100, channel?: 0}",
                    .enabled = enabled::always,
                    .handler = note_add,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "midi.note_edit",
                    .label = "Edit Note",
                    .params = "{clip, index, pitch?, start_ticks?, length_ticks?, velocity?}",
                    .enabled = enabled::always,
                    .handler = note_edit,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "midi.note_delete",
                    .label = "Delete Notes",
                    .params = "{clip, indices: [n]}",
                    .enabled = enabled::always,
                    .handler = note_delete,
                    .keeps = Keeps::undo_and_journal},
        CommandSpec{.id = "midi.notes_move",
                    .label = "Move Notes",
                    .params = "{clip, indices: [n], ticks?: 0, semitones?: 0}",
                    .enabled = enabled::always,
                    .handler = notes_move,
                    .keeps = Keeps::undo_and_journal},
    };
}

} // namespace velmora::engine::cmd::midi
