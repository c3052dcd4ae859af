// Standard MIDI Files in and out of the session: each track of a file becomes
// an instrument track with one MIDI clip; the MIDI clips of the session's
// MIDI and instrument tracks become the tracks of a file.

#include <velmora/engine/file_ops.h>

#include <velmora/engine/editing.h>
#include <velmora/midi/smf.h>
#include <velmora/model/arith.h>
#include <velmora/model/text.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace velmora::engine::file_ops {
namespace {

using arith::sat_add;
using arith::sat_sub;

// Converts between the session's MIDI clips and the bytes of a Standard MIDI File. Notes and
// controllers keep their tick values inside a clip, so placing one means converting sample
// positions to ticks through the session's tempo map. The import parses the bytes and checks its
// count limits before it begins the change, then merges tempo and meter, and then builds a track,
// an instrument and a clip for each file track with content. The export flattens a track's clips
// onto one timeline, trims them to the clip ends and sorts the result.
EngineError session_error(model::SessionError e) {
    return EngineError::message(std::string(model::session_error_text(e)));
}

// The fields are filled by position, so the order here must follow the declarations of both note
// types. Ticks pass through unscaled.
model::Note to_model(const midi::Note& n) {
    return model::Note{n.pitch, n.velocity, n.release_velocity, n.channel, n.start, n.length};
}

midi::Note to_file(const model::Note& n) {
    return midi::Note{n.pitch, n.velocity, n.release_velocity, n.channel, n.start, n.length};
}

// The number is carried over for controllers and poly pressure, where it names the controller or
// the key. Whatever is not one of the four listed types becomes a program change.
model::CtrlKind to_model(const midi::CtrlKind& k) {
    switch (k.type) {
    case midi::CtrlKind::Type::Cc:
        return model::CtrlKind::cc(k.number);
    case midi::CtrlKind::Type::PitchBend:
        return model::CtrlKind::pitch_bend();
    case midi::CtrlKind::Type::ChannelPressure:
        return model::CtrlKind::channel_pressure();
    case midi::CtrlKind::Type::PolyPressure:
        return model::CtrlKind::poly_pressure(k.number);
    default:
        return model::CtrlKind::program();
    }
}

// Mirror of the mapping above; a kind added to one needs its case in the other, or it falls
// through to program change.
midi::CtrlKind to_file(const model::CtrlKind& k) {
    switch (k.kind()) {
    case model::CtrlKind::Kind::Cc:
        return midi::CtrlKind::cc(k.number());
    case model::CtrlKind::Kind::PitchBend:
        return midi::CtrlKind::pitch_bend();
    case model::CtrlKind::Kind::ChannelPressure:
        return midi::CtrlKind::channel_pressure();
    case model::CtrlKind::Kind::PolyPressure:
        return midi::CtrlKind::poly_pressure(k.number());
    default:
        return midi::CtrlKind::program();
    }
}

// The tempo in force at a tick: the first event's before the first event, 120 without events.
double tempo_at(const model::TempoMap& map, model::Ticks tick) {
    if (map.tempos.empty())
        return 120.0;
    double bpm = map.tempos.front().bpm;
    // Relies on the events being in tick order, as it stops at the first later one. With 120 at
    // tick 0 and 90 at tick 960, tick 959 gives 120 and tick 960 gives 90.
    for (const auto& t : map.tempos) {
        if (t.tick > tick)
            break;
        bpm = t.bpm;
    }
    return bpm;
}

bool is_sustain(const model::CtrlEvent& e) {
    // Controller 64 is the sustain pedal in the MIDI standard.
    return e.kind.kind() == model::CtrlKind::Kind::Cc && e.kind.number() == 64;
}

} // namespace

// Puts all new clips at the same sample, `at`, and returns the ids of the created tracks rather
// than of the clips. The file's tempos and meters are taken over only when `tempo_map` is set.
Result<std::vector<Id>, EngineError> import_midi(Engine& engine, std::span<const std::uint8_t> bytes,
                                                 Samples at, bool tempo_map) {
    auto file = midi::smf::read(bytes);
    if (!file)
        return err(EngineError::io(file.error().message()));
    // These limits matter only when the map is taken over; otherwise the file's changes are
    // ignored, however many there are.
    if (tempo_map) {
        if (file->meters.size() > kMidiMeterLimit)
            return err(
                EngineError::io(fmt::format("MIDI file: more than {} meter changes", kMidiMeterLimit)));
        if (file->tempos.size() > kMidiTempoLimit)
            return err(
                EngineError::io(fmt::format("MIDI file: more than {} tempo changes", kMidiTempoLimit)));
    }
    // Tracks without notes and controllers create nothing below, so they do not use up the limit.
    const auto with_content = std::count_if(file->tracks.begin(), file->tracks.end(), [](const auto& t) {
        return !t.notes.empty() || !t.ctrls.empty();
    });
    if (static_cast<std::size_t>(with_content) > kMidiTrackLimit)
        return err(EngineError::io(fmt::format("MIDI file: more than {} tracks", kMidiTrackLimit)));

    Session& s = engine.begin_change();
    const std::uint32_t rate = s.sample_rate;
    // The clip's place in the music is where `at` lies before the file's map
    // comes in; the file's changes then follow from there, so that the
    // session's tempo before the clip stays as it was.
    const model::Ticks start_tick = s.tempo.sample_to_tick(at, rate);
    if (tempo_map) {
        for (const auto& t : file->tempos) {
            const model::Ticks tick = sat_add(start_tick, t.tick);
            // The lookup reads the map as it is being changed, so tempos added a moment ago count.
            // If 120 is in force at the clip, a file that starts at 120 and goes to 90 at tick 960
            // adds just the second event.
            if (tempo_at(s.tempo, tick) != t.bpm)
                (void)s.tempo.set_tempo(tick, t.bpm);
        }
        for (const auto& m : file->meters)
            (void)s.tempo.set_meter(sat_add(start_tick, m.tick), m.numerator, m.denominator);
    }
    // 24 hours in samples. At 48000 this is 4147200000, more than 32 bits hold, so it is kept as a
    // 64-bit count.
    const Samples day = arith::round_i64(static_cast<double>(rate) * 86400.0);

    std::vector<Id> created;
    // Counts from 1 over all tracks, empty ones included, so an unnamed track is called after its
    // place in the file: the third becomes "MIDI 3" even if the first was skipped.
    for (std::size_t k = 1; k <= file->tracks.size(); ++k) {
        const midi::SmfTrack& track = file->tracks[k - 1];
        if (track.notes.empty() && track.ctrls.empty())
            continue;
        std::string name = track.name.empty() ? fmt::format("MIDI {}", k) : track.name;
        model::text::truncate_chars(name, 256);
        auto track_id = s.add_track(model::TrackKind::Instrument,
                                    model::ChannelFormat(model::ChannelFormat::Kind::Stereo), name);
        if (!track_id)
            return err(session_error(track_id.error()));
        // Channels count from 0, so 9 is channel 10, the General MIDI percussion channel. A single
        // note elsewhere makes the track melodic. The test for notes is needed because all_of is
        // true for an empty list.
        const bool drums = !track.notes.empty() && std::all_of(track.notes.begin(), track.notes.end(),
                                                               [](const auto& n) { return n.channel == 9; });
        s.find_track(*track_id)->instrument =
            model::Insert::create(drums ? "drum_synth" : "subtractive_synth");

        // Length of the music in ticks, at least 1. A controller needs one tick past its own
        // position, since the export drops events at the clip's end: a note from 0 to 480 and a
        // controller at 960 give 961.
        model::Ticks content = 1;
        for (const auto& n : track.notes)
            content = std::max(content, sat_add(n.start, n.length));
        for (const auto& c : track.ctrls)
            content = std::max(content, sat_add(c.tick, 1));
        // The end is looked up after the file's tempos have gone in, and as a position rather than
        // a duration, so tempo changes inside the clip count towards its length.
        const Samples end = s.tempo.tick_to_sample(sat_add(start_tick, content), rate);
        const Samples length = sat_sub(end, at);
        if (length > day)
            return err(EngineError::io(fmt::format("MIDI track {}: longer than 24 hours", k)));

        auto clip_id = s.allocate_id();
        if (!clip_id)
            return err(session_error(clip_id.error()));
        model::Clip clip;
        clip.id = *clip_id;
        clip.name = name;
        clip.start = at;
        // Very short content can come to 0 samples after conversion, and the clip needs at least
        // one.
        clip.length = std::max<Samples>(length, 1);
        model::MidiContent midi;
        for (const auto& n : track.notes)
            midi.sequence.notes.push_back(to_model(n));
        // Event ticks stay relative to the clip's start; the export adds the start back.
        for (const auto& c : track.ctrls)
            midi.sequence.ctrls.push_back(model::CtrlEvent{c.tick, c.channel, to_model(c.kind), c.value});
        clip.content = std::move(midi);
        if (auto placed = editing::add_clip(s, *track_id, std::move(clip)); !placed)
            return err(EngineError::message(std::string(editing::edit_error_text(placed.error()))));
        created.push_back(*track_id);
    }
    return created;
}

// Without a list, all MIDI and instrument tracks are written; with one, just those whose ids are
// in it. Clips come from the active playlists.
Result<std::vector<std::uint8_t>, EngineError> export_midi(const Engine& engine,
                                                           const std::optional<std::vector<Id>>& tracks) {
    const Session& s = *engine.session;
    const std::uint32_t rate = s.sample_rate;
    midi::SmfFile file;
    file.format = 1;
    for (const auto& t : s.tempo.tempos)
        file.tempos.push_back(midi::SmfTempo{t.tick, t.bpm});
    for (const auto& m : s.tempo.meters) {
        // A part that does not fit in a byte is written as 4 instead of being wrapped: 300 would
        // otherwise turn into 44.
        const auto byte = [](std::uint32_t v) { return static_cast<std::uint8_t>(v > 255 ? 4 : v); };
        file.meters.push_back(midi::SmfMeter{m.tick, byte(m.numerator), byte(m.denominator)});
    }
    // Markers lie at sample positions in the session and at ticks in the file.
    for (const auto& marker : s.markers)
        file.markers.push_back(midi::SmfMarker{s.tempo.sample_to_tick(marker.start, rate), marker.name});

    for (const auto& track : s.tracks) {
        if (track.kind != model::TrackKind::Midi && track.kind != model::TrackKind::Instrument)
            continue;
        if (tracks && std::find(tracks->begin(), tracks->end(), track.id) == tracks->end())
            continue;
        // Filled clip by clip and added to the file even if it stays empty, so a track without
        // MIDI clips keeps its name and place.
        midi::SmfTrack out;
        out.name = track.name;
        if (const model::Playlist* playlist = track.active()) {
            for (const auto& clip : playlist->clips) {
                const auto* content = std::get_if<model::MidiContent>(&clip.content);
                if (content == nullptr)
                    continue;
                const model::Ticks start = s.tempo.sample_to_tick(clip.start, rate);
                // The end is converted as a position of its own, because a tempo change within the
                // clip makes its length in ticks depend on where it lies.
                const model::Ticks end = s.tempo.sample_to_tick(sat_add(clip.start, clip.length), rate);
                for (const auto& n : content->sequence.notes) {
                    midi::Note moved = to_file(n);
                    moved.start = sat_add(n.start, start);
                    // Notes that start at or after the clip's end are hidden by its edge and left
                    // out.
                    if (moved.start >= end)
                        continue;
                    // Cuts the note at the clip's end. In a clip from tick 960 to 1920, a note at
                    // 480 with length 600 moves to 1440 and keeps 480 ticks. A length below 1 is
                    // raised to 1.
                    moved.length = std::max<model::Ticks>(std::min(n.length, sat_sub(end, moved.start)), 1);
                    out.notes.push_back(moved);
                }
                for (const auto& c : content->sequence.ctrls) {
                    const model::Ticks tick = sat_add(c.tick, start);
                    if (tick >= end)
                        continue;
                    out.ctrls.push_back(midi::CtrlEvent{tick, c.channel, to_file(c.kind), c.value});
                }
                // A pedal still down at the clip's end (the latest sustain
                // event of each channel; on equal ticks the later one) is released there.
                std::map<std::uint8_t, std::pair<model::Ticks, std::int32_t>> last;
                // Goes through the clip's own events again, because the output list already holds
                // those of earlier clips.
                for (const auto& c : content->sequence.ctrls) {
                    const model::Ticks tick = sat_add(c.tick, start);
                    if (tick >= end || !is_sustain(c))
                        continue;
                    auto it = last.find(c.channel);
                    if (it == last.end() || tick >= it->second.first)
                        last.insert_or_assign(c.channel, std::pair{tick, c.value});
                }
                for (const auto& [channel, event] : last)
                    if (event.second >= 64)
                        out.ctrls.push_back(midi::CtrlEvent{end, channel, midi::CtrlKind::cc(64), 0});
            }
        }
        // Clips were appended one after another, so overlapping clips leave their notes out of
        // order. The further keys give notes with the same start a fixed order.
        std::stable_sort(out.notes.begin(), out.notes.end(), [](const midi::Note& a, const midi::Note& b) {
            return std::tie(a.start, a.pitch, a.channel, a.length, a.velocity) <
                   std::tie(b.start, b.pitch, b.channel, b.length, b.velocity);
        });
        // Compares ticks alone, so events on the same tick keep the order they were added in. A
        // release at the end of one clip thus stays ahead of a pedal press from a clip that
        // follows it in the playlist and starts on that tick.
        std::stable_sort(out.ctrls.begin(), out.ctrls.end(),
                         [](const midi::CtrlEvent& a, const midi::CtrlEvent& b) { return a.tick < b.tick; });
        file.tracks.push_back(std::move(out));
    }
    // Applies when no listed id belongs to a MIDI or instrument track. Without a list, a session
    // that has no such tracks still yields a file with its tempos, meters and markers.
    if (tracks && file.tracks.empty())
        return err(EngineError::bad_params("file.export_midi", "none of the requested tracks hold MIDI"));
    auto bytes = midi::smf::write(file);
    if (!bytes)
        return err(EngineError::io(bytes.error().message()));
    return std::move(*bytes);
}

} // namespace velmora::engine::file_ops
