#pragma once

// The session the score tests start from: MIDI clips of notes at 120 bpm and
// 48000 Hz, on MIDI, instrument and audio tracks.

#include "fixtures.h"

#include <utility>
#include <vector>

namespace velmora::engine::testing {

// At 120 bpm and 48000 Hz a tick lasts 25 samples.
constexpr Samples kSamplesPerTick = 25;
constexpr model::Ticks kSixteenth = 240;

inline Id add_midi_clip(Session& s, Id track, Samples start, Samples length, std::vector<model::Note> notes,
                        bool muted = false) {
    const Id id = add_clip(s, track, start, length);
    for (auto& c : s.find_track(track)->playlists.at(0).clips)
        if (c.id == id) {
            c.content = model::MidiContent{model::Sequence{std::move(notes), {}}};
            c.muted = muted;
        }
    return id;
}

inline model::Note nt(std::uint8_t pitch, model::Ticks start, model::Ticks length) {
    model::Note n;
    n.pitch = pitch;
    n.velocity = 100;
    n.start = start;
    n.length = length;
    return n;
}

struct ScoreSession {
    Session s;
    Id drums = 0, lead = 0, keys = 0, empty = 0;

    ScoreSession() {
        s.name = "Tune";
        const model::ChannelFormat stereo(model::ChannelFormat::Kind::Stereo);
        drums = *s.add_track(model::TrackKind::Audio, stereo, "Drums");
        lead = *s.add_track(model::TrackKind::Midi, stereo, "Lead");
        keys = *s.add_track(model::TrackKind::Instrument, stereo, "Keys");
        empty = *s.add_track(model::TrackKind::Midi, stereo, "Empty");
        // Two bars: a quarter, notes outside the clip, and a note cut at the clip end.
        add_midi_clip(
            s, lead, 0, 2 * 3840 * kSamplesPerTick,
            {nt(72, 0, 960), nt(71, -240, 480), nt(70, 7680, 240), nt(69, 960, 0), nt(74, 7440, 960)});
        // A muted clip adds nothing; a later one is placed by its own start.
        add_midi_clip(s, lead, 0, 3840 * kSamplesPerTick, {nt(50, 480, 480)}, true);
        add_midi_clip(s, lead, 2 * 3840 * kSamplesPerTick, 3840 * kSamplesPerTick, {nt(76, 240, 240)});
        add_midi_clip(s, keys, 0, 3840 * kSamplesPerTick, {nt(40, 0, 3840), nt(43, 0, 3840)});
    }
};

} // namespace velmora::engine::testing
