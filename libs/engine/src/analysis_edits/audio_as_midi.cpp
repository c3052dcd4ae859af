// Monophonic pitch tracking of a track's audio into a MIDI clip on the clipboard.

#include <velmora/dsp/pitch_track.h>
#include <velmora/engine/analysis_edits.h>
#include <velmora/mix/clip_render.h>
#include <velmora/model/arith.h>

#include <algorithm>
#include <tuple>

namespace velmora::engine::analysis {

// Clamps the selection with analysis_range, mixes the rendered channels down to mono, passes that
// to the note detector and turns the detected sample offsets into ticks. The session is only read:
// the notes come back as a single MIDI clip on the returned clipboard, and an empty selection or a
// track that is not audio gives an error.
Result<AudioAsMidi, EngineError> audio_as_midi(const Session& session, std::string_view id, Id track,
                                               Samples start, Samples end) {
    if (start >= end)
        return err(EngineError::bad_params(id, "select some audio first"));
    const model::Track* t = session.find_track(track);
    if (t == nullptr || t->kind != model::TrackKind::Audio)
        return err(EngineError::bad_params(id, "select audio on an audio track"));
    // The end is cut to one second past the track's last clip, so an oversized selection does not
    // render endless empty time. A selection that starts beyond that point becomes an empty range.
    const Range r = analysis_range(session, track, start, end);
    const auto audio = mix::render_track_region(session, track, r.start, r.end);

    const std::size_t n = audio.empty() ? 0 : audio[0].size();
    // At least 1, so that a render without channels cannot divide by zero. A channel that is
    // shorter than the first adds nothing past its end, but still counts in the divisor.
    const float divisor = static_cast<float>(std::max<std::size_t>(audio.size(), 1));
    std::vector<float> mono(n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        float sum = 0.0f;
        for (const auto& ch : audio)
            if (i < ch.size())
                sum += ch[i];
        mono[i] = sum / divisor;
    }
    const auto detected = dsp::offline::audio_to_notes(mono, static_cast<float>(session.sample_rate));

    const std::uint32_t rate = session.sample_rate;
    const auto tick_at = [&](Samples at) { return session.tempo.sample_to_tick(at, rate); };
    const model::Ticks t0 = tick_at(r.start);
    model::Sequence sequence;
    sequence.notes.reserve(detected.size());
    for (const auto& d : detected) {
        const auto offset = [&](std::uint64_t o) {
            // Detector offsets are unsigned and count from the range start. They are capped before
            // the cast, because a larger value would turn negative as a signed sample position.
            return arith::sat_add(r.start, static_cast<Samples>(std::min<std::uint64_t>(o, arith::kI64Max)));
        };
        const model::Ticks ts = tick_at(offset(d.start));
        const model::Ticks te = tick_at(offset(d.end));
        model::Note note;
        note.pitch = d.pitch;
        note.velocity = d.velocity;
        note.release_velocity = 64;
        note.channel = 0;
        // Both ends are converted at their absolute session positions and only then subtracted, so
        // the tempo in force at each place is respected. Starts are relative to the range start,
        // and a note whose ends fall on the same tick still gets length 1.
        note.start = std::max<model::Ticks>(arith::sat_sub(ts, t0), 0);
        note.length = std::max<model::Ticks>(arith::sat_sub(te, ts), 1);
        sequence.notes.push_back(note);
    }
    std::stable_sort(sequence.notes.begin(), sequence.notes.end(),
                     [](const model::Note& a, const model::Note& b) {
                         return std::tie(a.start, a.pitch, a.channel, a.length, a.velocity) <
                                std::tie(b.start, b.pitch, b.channel, b.length, b.velocity);
                     });

    AudioAsMidi out;
    out.length = arith::sat_sub(r.end, r.start);
    // Counted here because the sequence is moved into the clip below.
    out.notes = sequence.notes.size();
    model::Clip clip;
    clip.id = 0; // a placeholder: pasted copies take fresh ids
    clip.name = "Audio as MIDI";
    clip.start = 0;
    // An empty range still yields a clip of one sample, while the clipboard's own length stays 0.
    clip.length = std::max<Samples>(out.length, 1);
    clip.content = model::MidiContent{std::move(sequence)};
    Clipboard& board = out.clipboard;
    board.length = out.length;
    const Samples line = session.edit.grid.snap_back(r.start, rate, session.tempo, session.frame_rate);
    // Keeps the distance from the position that snap_back gives for the range start, so the
    // clipboard remembers how the material sat against the grid.
    board.grid_offset = arith::sat_sub(r.start, line);
    board.clips = {{std::move(clip)}};
    board.automation = {{}};
    return out;
}

} // namespace velmora::engine::analysis
