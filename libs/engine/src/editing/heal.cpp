// Joining clips back into one: healing separations and consolidating MIDI.

#include "common.h"

#include <velmora/engine/editing.h>

#include <cmath>
#include <tuple>
#include <utility>

namespace velmora::engine::editing {

using namespace detail;

namespace {

// The envelope's dB at a position: 0 without points, the end points' values
// outside them, linear in between.
float envelope_at(const std::vector<model::GainPoint>& env, Samples position) {
    // Lends the points to a throwaway clip so that a list not yet owned by a clip is evaluated by
    // the same function join_into uses on the real clips.
    Clip probe;
    probe.gain_env = env;
    return probe.envelope_db_at(position);
}

// The list must already be sorted by position. A point at an occupied position goes in after the
// ones already there.
void insert_point(std::vector<model::GainPoint>& env, model::GainPoint point) {
    auto at =
        std::upper_bound(env.begin(), env.end(), point,
                         [](const model::GainPoint& a, const model::GainPoint& b) { return a.at < b.at; });
    env.insert(at, point);
}

// Tells whether clip can be absorbed by prev: same audio source, same mute, stretch and gain
// within a tiny tolerance, a seam inside the range, and source material that runs on without a
// jump. Clips without audio content are refused.
bool continues(const Clip& prev, const Clip& clip, Samples start, Samples end) {
    const auto* a = std::get_if<model::AudioContent>(&prev.content);
    const auto* b = std::get_if<model::AudioContent>(&clip.content);
    if (!a || !b || a->source != b->source)
        return false;
    if (prev.muted != clip.muted)
        return false;
    // Written as a negated less-than so that a NaN difference refuses the join; a plain
    // greater-or-equal test would let it through.
    if (!(std::abs(prev.stretch - clip.stretch) < 1e-9))
        return false;
    if (!(std::abs(prev.gain_db - clip.gain_db) < 1e-6f))
        return false;
    const Samples prev_end = prev.end();
    // Overlapping clips are refused, but a gap is accepted. With prev at 0 to 100 and source
    // offset 0, a clip starting at 150 with offset 150 still joins, and the joined clip then plays
    // the source across the gap.
    if (!(clip.start >= prev_end && clip.start <= end && prev_end >= start))
        return false;
    // A joined clip must still be a valid clip.
    if (arith::sat_sub(clip.end(), prev.start) > model::kPositionLimit)
        return false;
    // The distance between the starts is in timeline samples, while offsets count source samples.
    // At stretch 2.0, a clip 1000 samples later must therefore begin 500 source samples further
    // on.
    Samples d = arith::sat_sub(clip.start, prev.start);
    if (std::isfinite(prev.stretch) && prev.stretch > 0.0 && std::abs(prev.stretch - 1.0) >= 1e-9)
        d = arith::round_i64(static_cast<double>(d) / prev.stretch);
    return b->offset == arith::sat_add(a->offset, d);
}

void join_into(Clip& prev, const Clip& clip) {
    if (!prev.gain_env.empty() || !clip.gain_env.empty()) {
        // The levels on both sides of the seam are read before the lists are combined, because
        // interpolation between the combined points can change them.
        const Samples last = prev.length - 1;
        const float pv = prev.envelope_db_at(last);
        const float q = clip.envelope_db_at(0);
        const Samples seam = arith::sat_sub(clip.start, prev.start);
        std::vector<model::GainPoint> env;
        for (const model::GainPoint& pt : prev.gain_env)
            if (pt.at < prev.length)
                env.push_back(pt);
        for (const model::GainPoint& pt : clip.gain_env)
            if (pt.at >= 0)
                env.push_back({arith::sat_add(pt.at, seam), pt.db});
        // Pins the level at the seam, then at prev's last sample, where the combined curve is off.
        // With prev holding 0 dB at 0, and clip at seam 1000 holding -6 dB at its own 100, the
        // plain list would slope from 0 to 1100. The points (1000, -6) and (999, 0) keep the step.
        // The second check has to see the first insertion.
        if (std::abs(envelope_at(env, seam) - q) > 1e-4f)
            insert_point(env, {seam, q});
        if (std::abs(envelope_at(env, last) - pv) > 1e-4f)
            insert_point(env, {last, pv});
        prev.gain_env = std::move(env);
    }
    // Measured to the clip's end rather than by adding lengths, so a gap between the two is
    // covered as well.
    prev.length = arith::sat_sub(clip.end(), prev.start);
    prev.fade_out = clip.fade_out;
}

} // namespace

// Walks the clips once in playlist order and folds each into the last rebuilt one where it
// continues it. That last one may itself be a join, so three matching pieces become one clip and
// count as two joins.
std::size_t heal(Session& session, Id track, Samples start, Samples end) {
    const Playlist* view = active_playlist(session, track);
    if (!view)
        return 0;
    std::vector<Clip> sorted = view->clips.to_vector();
    std::stable_sort(sorted.begin(), sorted.end(), in_playlist_order);
    std::vector<Clip> rebuilt;
    rebuilt.reserve(sorted.size());
    std::size_t joins = 0;
    for (Clip& c : sorted) {
        if (!rebuilt.empty() && continues(rebuilt.back(), c, start, end)) {
            join_into(rebuilt.back(), c);
            ++joins;
        } else {
            rebuilt.push_back(std::move(c));
        }
    }
    // A changed order alone is also written back; otherwise the playlist is not opened for
    // writing.
    if (joins > 0 || rebuilt != view->clips)
        writable_playlist(session, track)->clips = std::move(rebuilt);
    return joins;
}

// Gathers the notes and controller events of the unmuted MIDI pieces in the range into one
// sequence and lays it down as a single clip. False means the track is missing or is neither MIDI
// nor instrument.
EditResult<bool> consolidate_midi(Session& session, Id track, Samples start, Samples end) {
    const model::Track* t = std::as_const(session).find_track(track);
    if (!t || (t->kind != model::TrackKind::Midi && t->kind != model::TrackKind::Instrument))
        return false;
    const std::string name = t->name;
    const model::TempoMap& tempo = session.tempo;
    const std::uint32_t rate = session.sample_rate;
    auto tick = [&](Samples s) { return tempo.sample_to_tick(s, rate); };
    const model::Ticks t0 = tick(start);

    model::Sequence merged;
    for (const Clip& piece : copy_range(session, track, start, end)) {
        const auto* midi = std::get_if<model::MidiContent>(&piece.content);
        if (piece.muted || !midi)
            continue;
        // Piece positions are relative to the range start. Both ends are converted as absolute
        // positions and then subtracted, since the ticks in a stretch of samples depend on where
        // it lies in the tempo map.
        const model::Ticks x = arith::sat_sub(tick(arith::sat_add(start, piece.start)), t0);
        const model::Ticks len =
            arith::sat_sub(arith::sat_sub(tick(arith::sat_add(start, piece.end())), t0), x);
        for (const model::Note& n : midi->sequence.notes) {
            if (n.start < 0 || n.start >= len)
                continue;
            model::Note out = n;
            out.start = arith::sat_add(x, n.start);
            // Cuts a note at its piece's end: in a piece of 480 ticks, a note at 400 with length
            // 200 keeps 80.
            out.length = std::min(arith::sat_sub(len, n.start), n.length);
            merged.notes.push_back(out);
        }
        for (const model::CtrlEvent& e : midi->sequence.ctrls) {
            if (e.tick < 0 || e.tick >= len)
                continue;
            model::CtrlEvent out = e;
            out.tick = arith::sat_add(x, e.tick);
            merged.ctrls.push_back(out);
        }
    }
    sort_sequence(merged);

    auto id = take_ids(session, 1);
    if (!id)
        return err(id.error());
    Clip clip;
    clip.id = id->front();
    clip.name = name;
    clip.start = clamp_position(start);
    clip.length = arith::clamp<Samples>(arith::sat_sub(end, start), 1, model::kPositionLimit);
    clip.content = model::MidiContent{std::move(merged)};
    // add_clip clears the span first, which is what makes the new clip replace the pieces it was
    // gathered from.
    if (auto added = add_clip(session, track, std::move(clip)); !added)
        return err(added.error());
    return true;
}

} // namespace velmora::engine::editing
