/*
 * Finds the note sequences of MIDI clips and edits their notes and controller events in place. A
 * clip id is first turned into a track and clip index through const access, and only after that is
 * a mutable pointer taken. The editing functions work on a bare Sequence and end in sort_sequence,
 * because a changed start, pitch, length or velocity can break the order of the notes. Tick
 * arithmetic saturates, and results are held to a length of at least 1, a pitch of 0 to 127 and a
 * velocity of 1 to 127.
 */
#include <velmora/engine/events.h>

#include <velmora/model/arith.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>
#include <utility>

namespace velmora::engine::events {
namespace {

using model::CtrlEvent;

std::uint8_t clamp_byte(std::int64_t v, std::int64_t lo, std::int64_t hi) {
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, lo, hi));
}

// The track index and clip index of the clip the lookup finds.
std::optional<std::pair<std::size_t, std::size_t>> locate_clip(const Session& session, Id clip) {
    const auto& tracks = session.tracks;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        // Only the active playlist is searched, so a clip that sits on another playlist of the
        // track counts as not found.
        const model::Playlist* p = tracks[t].active();
        if (p == nullptr)
            continue;
        for (std::size_t c = 0; c < p->clips.size(); ++c)
            if (p->clips[c].id == clip)
                return std::pair{t, c};
    }
    return std::nullopt;
}

} // namespace

std::string_view clip_lookup_text(ClipLookupError e) {
    return e == ClipLookupError::NoSuchClip ? "no such clip" : "not a MIDI clip";
}

void sort_sequence(Sequence& sequence) {
    // Release velocity is not part of the key, so notes that differ only there keep their relative
    // order through the stable sort.
    std::stable_sort(sequence.notes.begin(), sequence.notes.end(), [](const Note& a, const Note& b) {
        return std::tie(a.start, a.pitch, a.channel, a.length, a.velocity) <
               std::tie(b.start, b.pitch, b.channel, b.length, b.velocity);
    });
    // Controller events compare by tick alone; several at one tick stay in the order they had.
    std::stable_sort(sequence.ctrls.begin(), sequence.ctrls.end(),
                     [](const CtrlEvent& a, const CtrlEvent& b) { return a.tick < b.tick; });
}

// Null means either a missing clip or one without MIDI content; midi_sequence_mut tells the two
// apart.
const Sequence* find_midi_sequence(const Session& session, Id clip) {
    const model::Clip* found = session.find_clip(clip);
    if (found == nullptr)
        return nullptr;
    const auto* midi = std::get_if<model::MidiContent>(&found->content);
    return midi == nullptr ? nullptr : &midi->sequence;
}

model::Clip* find_clip_mut(Session& session, Id clip) {
    const auto at = locate_clip(std::as_const(session), clip);
    if (!at)
        return nullptr;
    // locate_clip returns only tracks with an active playlist, so active() needs no null check
    // here. The pointer leads into the playlist's clips: do not keep it across an edit that adds,
    // removes or reorders them.
    return &session.tracks[at->first].active()->clips[at->second];
}

Result<Sequence*, ClipLookupError> midi_sequence_mut(Session& session, Id clip) {
    const auto at = locate_clip(std::as_const(session), clip);
    if (!at)
        return err(ClipLookupError::NoSuchClip);
    // The content type is checked through const access, so a call that fails never asks for a
    // mutable clip.
    const model::Clip& view = std::as_const(session).tracks[at->first].active()->clips[at->second];
    if (!std::holds_alternative<model::MidiContent>(view.content))
        return err(ClipLookupError::NotMidi);
    model::Clip& writable = session.tracks[at->first].active()->clips[at->second];
    return &std::get<model::MidiContent>(writable.content).sequence;
}

std::optional<std::size_t> index_of(const Sequence& sequence, const Note& note) {
    // Whole notes are compared, and of equal notes the first index is returned.
    auto it = std::find(sequence.notes.begin(), sequence.notes.end(), note);
    if (it == sequence.notes.end())
        return std::nullopt;
    return static_cast<std::size_t>(it - sequence.notes.begin());
}

Ticks grid_target(Ticks position, Ticks grid, float swing) {
    using namespace arith;
    // A grid of 0 or less becomes 1, which keeps the division below defined.
    const Ticks g = std::max<Ticks>(grid, 1);
    // Swing delays the odd lines by up to a third of a step: grid 240 with swing 1 gives 80 ticks.
    const Ticks delay = round_i64(static_cast<double>(g) * static_cast<double>(swing) / 3.0);
    const std::int64_t n = floor_div(sat_add(position, g / 2), g);
    Ticks best = 0;
    std::uint64_t best_distance = 0;
    bool first = true;
    for (std::int64_t index : {sat_sub(n, 1), n, sat_add(n, 1)}) {
        Ticks line = sat_mul(index, g);
        // The remainder of a negative odd index is -1, so the test is against 0 and not for 1.
        if (index % 2 != 0)
            line = sat_add(line, delay);
        // The distance in unsigned arithmetic is exact for every pair.
        const std::uint64_t distance =
            line >= position ? static_cast<std::uint64_t>(line) - static_cast<std::uint64_t>(position)
                             : static_cast<std::uint64_t>(position) - static_cast<std::uint64_t>(line);
        // The strict comparison keeps the earlier line on a tie: with grid 240 and no swing,
        // position 120 goes to 0 and not to 240.
        if (first || distance < best_distance) {
            best = line;
            best_distance = distance;
            first = false;
        }
    }
    return best;
}

void quantize(Sequence& sequence, const QuantizeSettings& settings) {
    using namespace arith;
    const double strength = static_cast<double>(settings.strength);
    for (Note& note : sequence.notes) {
        const Ticks target = grid_target(note.start, settings.grid, settings.swing);
        // Strength is the share of the way to the line: a start of 300 with target 240 and
        // strength 0.5 moves by -30 to 270. The length is kept, so the end of the note moves
        // along.
        const double moved = static_cast<double>(sat_sub(target, note.start)) * strength;
        note.start = sat_add(note.start, round_i64(moved));
        note.length = std::max<Ticks>(note.length, 1);
    }
    sort_sequence(sequence);
}

void transpose(Sequence& sequence, std::int64_t semitones) {
    // Pitches beyond the range pile up at its edge: 120 and 125 raised by 12 both become 127, so
    // transposing back does not restore them.
    for (Note& note : sequence.notes)
        note.pitch = clamp_byte(arith::sat_add(note.pitch, semitones), 0, 127);
    sort_sequence(sequence);
}

void change_velocity(Sequence& sequence, const VelocityChange& change) {
    for (Note& note : sequence.notes) {
        // The change is worked out in 64 bits and narrowed to a byte only after the clamp, so
        // large amounts cannot wrap around.
        std::int64_t v = note.velocity;
        if (const auto* set = std::get_if<VelocitySet>(&change)) {
            v = set->value;
        } else if (const auto* add = std::get_if<VelocityAdd>(&change)) {
            v = arith::sat_add(v, add->amount);
        } else if (const auto* scale = std::get_if<VelocityScale>(&change)) {
            v = arith::round_i64(static_cast<double>(v) * static_cast<double>(scale->factor));
        } else if (const auto* limit = std::get_if<VelocityLimit>(&change)) {
            // The limits may come in either order; std::clamp is undefined when the lower bound
            // exceeds the upper one.
            v = std::clamp(v, std::min(limit->min, limit->max), std::max(limit->min, limit->max));
        }
        // The floor is 1 because a MIDI note-on with velocity 0 means note-off.
        note.velocity = clamp_byte(v, 1, 127);
    }
    sort_sequence(sequence);
}

void change_duration(Sequence& sequence, const DurationChange& change) {
    std::vector<Ticks> starts;
    // Legato finds the next start by binary search, which needs the starts in ascending order
    // whatever order the notes arrive in.
    if (std::holds_alternative<DurationLegato>(change)) {
        starts.reserve(sequence.notes.size());
        for (const Note& note : sequence.notes)
            starts.push_back(note.start);
        std::sort(starts.begin(), starts.end());
        starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    }
    for (Note& note : sequence.notes) {
        Ticks length = note.length;
        if (const auto* set = std::get_if<DurationSet>(&change)) {
            length = set->ticks;
        } else if (const auto* add = std::get_if<DurationAdd>(&change)) {
            length = arith::sat_add(length, add->ticks);
        } else if (const auto* scale = std::get_if<DurationScale>(&change)) {
            length = arith::round_i64(static_cast<double>(length) * static_cast<double>(scale->factor));
        } else if (const auto* legato = std::get_if<DurationLegato>(&change)) {
            // upper_bound passes over equal starts, so the notes of a chord all reach to the next
            // later start. Starts 0, 0 and 480 with a gap of 10 give the first two a length of
            // 470; the last note has no later start and keeps its length.
            auto next = std::upper_bound(starts.begin(), starts.end(), note.start);
            if (next != starts.end())
                length = arith::sat_sub(arith::sat_sub(*next, legato->gap), note.start);
        }
        // A legato gap wider than the distance to the next start would give a length of 0 or less,
        // which becomes 1.
        note.length = std::max<Ticks>(length, 1);
    }
    sort_sequence(sequence);
}

std::size_t remove_duplicates(Sequence& sequence) {
    const std::size_t before = sequence.notes.size() + sequence.ctrls.size();

    auto& notes = sequence.notes;
    std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) {
        if (a.start != b.start)
            return a.start < b.start;
        if (a.pitch != b.pitch)
            return a.pitch < b.pitch;
        if (a.channel != b.channel)
            return a.channel < b.channel;
        // The longest note comes first among those with the same start, pitch and channel, so the
        // scan below keeps it. Velocity is not compared: at equal lengths the earlier note stays.
        return a.length > b.length;
    });
    std::vector<Note> kept_notes;
    kept_notes.reserve(notes.size());
    for (const Note& note : notes) {
        if (!kept_notes.empty()) {
            // Duplicates are neighbours after the sort, so a look at the last kept note is enough.
            const Note& last = kept_notes.back();
            if (last.start == note.start && last.pitch == note.pitch && last.channel == note.channel)
                continue;
        }
        kept_notes.push_back(note);
    }
    notes = std::move(kept_notes);

    auto& ctrls = sequence.ctrls;
    std::stable_sort(ctrls.begin(), ctrls.end(),
                     [](const CtrlEvent& a, const CtrlEvent& b) { return a.tick < b.tick; });
    using Key = std::tuple<std::uint8_t, std::uint8_t, std::uint8_t>;
    // Maps channel, kind and number to the tick of the last kept event and its index in
    // kept_ctrls.
    std::map<Key, std::pair<Ticks, std::size_t>> last_kept;
    std::vector<CtrlEvent> kept_ctrls;
    kept_ctrls.reserve(ctrls.size());
    for (const CtrlEvent& e : ctrls) {
        const Key key{e.channel, static_cast<std::uint8_t>(e.kind.kind()), e.kind.number()};
        auto it = last_kept.find(key);
        if (it != last_kept.end() && it->second.first == e.tick) {
            // A later event at the same tick overwrites the kept one in its slot: the last value
            // wins, but it takes the earlier event's place among the others at that tick.
            kept_ctrls[it->second.second] = e;
            continue;
        }
        last_kept[key] = {e.tick, kept_ctrls.size()};
        kept_ctrls.push_back(e);
    }
    ctrls = std::move(kept_ctrls);

    sort_sequence(sequence);
    return before - (sequence.notes.size() + sequence.ctrls.size());
}

} // namespace velmora::engine::events
