/*
 * Turns captured notes into a new MIDI clip. record_clip chooses the clip start, makes the note
 * starts relative to it, quantizes them if asked and passes the sequence to add_midi_clip, which
 * takes an id and places the clip. The notes as played are stored in session.midi_originals under
 * that id, where restore_performances looks them up.
 */
#include <velmora/engine/events.h>

#include <velmora/model/arith.h>

#include <algorithm>
#include <cmath>

namespace velmora::engine::events {
namespace {

constexpr Ticks kLongestNote = 983040; // 1024 quarter notes

// A stored setting, or the fallback when it is missing or not finite.
double setting(const model::EditState& edit, const char* key, double fallback) {
    auto it = edit.values.find(key);
    if (it == edit.values.end() || !std::isfinite(it->second))
        return fallback;
    return it->second;
}

} // namespace

editing::EditResult<Id> add_midi_clip(Session& session, Id track, Samples start, Samples length,
                                      Sequence sequence) {
    auto ids = editing::take_ids(session, 1);
    if (!ids)
        return err(ids.error());
    model::Clip clip;
    clip.id = ids->front();
    if (const model::Track* t = std::as_const(session).find_track(track))
        clip.name = t->name;
    clip.start = start;
    // Even an empty or negative length gives a clip of one sample.
    clip.length = std::max<Samples>(length, 1);
    clip.content = model::MidiContent{std::move(sequence)};
    if (auto placed = editing::add_clip(session, track, std::move(clip)); !placed)
        return err(placed.error());
    return ids->front();
}

Ticks latest_record_start(const model::TempoMap& map, std::uint32_t rate) {
    const Ticks limit = map.sample_to_tick(model::kPositionLimit, rate);
    // Leaves room for a note of kLongestNote ticks before the position limit, and never goes below
    // tick 0.
    return std::max<Ticks>(arith::sat_sub(limit, kLongestNote), 0);
}

std::optional<QuantizeSettings> input_quantize(const model::EditState& edit) {
    if (!edit.has_flag("midi.input_quantize"))
        return std::nullopt;
    QuantizeSettings q;
    const double grid = setting(edit, "midi.input_quantize.grid_ticks", 240.0);
    // The fraction is cut off before the clamp: 240.9 gives 240, and 0.5 gives 0, which is raised
    // to 1.
    q.grid = std::clamp<Ticks>(arith::trunc_i64(grid), 1, 15360);
    // Strength and swing are stored as percentages: 50 becomes 0.5, and 150 is held at 1.
    q.strength = static_cast<float>(
        std::clamp(setting(edit, "midi.input_quantize.strength", 100.0) / 100.0, 0.0, 1.0));
    q.swing =
        static_cast<float>(std::clamp(setting(edit, "midi.input_quantize.swing", 0.0) / 100.0, 0.0, 1.0));
    return q;
}

editing::EditResult<Recording> record_clip(Session& session, Id track, const std::vector<CapturedNote>& notes,
                                           const std::optional<QuantizeSettings>& quantize) {
    const model::TempoMap& map = session.tempo;
    // `notes` must not be empty, since its first element is read without a check. The captured
    // notes may come in any order.
    Ticks earliest = notes.front().start;
    Ticks last_end = arith::sat_add(notes.front().start, notes.front().length);
    for (const CapturedNote& n : notes) {
        earliest = std::min(earliest, n.start);
        last_end = std::max(last_end, arith::sat_add(n.start, n.length));
    }
    const Ticks bar_start = map.bar_start_tick(map.tick_to_bbt(earliest).bar);
    // The clip starts at the bar line before the first note, but not before tick 0. Taking the
    // smaller of the two ticks keeps the bar start from ever lying behind that note.
    const Ticks clip_start = std::max<Ticks>(std::min(bar_start, earliest), 0);

    Sequence played;
    played.notes.reserve(notes.size());
    for (const CapturedNote& n : notes) {
        model::Note note;
        note.start = arith::sat_sub(n.start, clip_start);
        note.length = n.length;
        note.pitch = n.pitch;
        note.velocity = n.velocity;
        note.channel = n.channel;
        note.release_velocity = 64;
        played.notes.push_back(note);
    }
    sort_sequence(played);
    // Quantizing changes only this copy; `played` keeps the original timing.
    Sequence content = played;
    if (quantize)
        events::quantize(content, *quantize);

    const Samples start = map.tick_to_sample(clip_start, session.sample_rate);
    // The clip end follows the captured notes and not the quantized ones, and stops at the
    // position limit.
    const Samples end = std::min(map.tick_to_sample(last_end, session.sample_rate), model::kPositionLimit);
    // Read now, because `content` is moved away in the next call.
    const std::size_t count = content.notes.size();
    auto clip = add_midi_clip(session, track, start, arith::sat_sub(end, start), std::move(content));
    if (!clip)
        return err(clip.error());
    // Stored only once the clip exists, as its id is the key.
    session.midi_originals.mut()[*clip] = std::move(played);
    return Recording{*clip, count, quantize.has_value()};
}

} // namespace velmora::engine::events
