#pragma once

// The session the mixer command tests start from, and the refusal of a command
// given no tracks.

#include "command_cases.h"

#include <velmora/engine/track_ops.h>

#include <string>

namespace velmora::engine::testing::mixer_cmds {

using model::ChannelFormat;
using model::TrackKind;

// 1 Bass (mono audio: eq_7band in a, compressor in b, an Audio Unit in c,
// clips 8 at 0+100 and 9 at 200+100), 2 Vox (mono audio panned -0.5, sends:
// a to fx at -10 dB, g muted and i unmuted to Verb, i not following the main
// pan and panned 0.25), 3 Keys (stereo instrument: subtractive_synth),
// 4 Wide (5.1 audio), 5 Main (master); busses 6 fx, 7 Verb.
inline Session mixer_session() {
    Session s;
    const ChannelFormat mono(ChannelFormat::Kind::Mono);
    const ChannelFormat stereo(ChannelFormat::Kind::Stereo);
    const Id bass = *s.add_track(TrackKind::Audio, mono, "Bass");
    const Id vox = *s.add_track(TrackKind::Audio, mono, "Vox");
    const Id keys = *s.add_track(TrackKind::Instrument, stereo, "Keys");
    (void)s.add_track(TrackKind::Audio, *ChannelFormat::parse("5.1"), "Wide");
    (void)s.add_track(TrackKind::Master, stereo, "Main");
    const Id fx = *s.find_or_add_bus("fx", stereo);
    const Id verb = *s.find_or_add_bus("Verb", stereo);
    testing::add_clip(s, bass, 0, 100);
    testing::add_clip(s, bass, 200, 100);
    auto& b = s.find_track(bass)->mixer;
    b.inserts[0] = model::Insert::create("eq_7band");
    b.inserts[1] = model::Insert::create("compressor");
    b.inserts[2] = model::Insert::create("au:aufx:dely:appl");
    auto& v = s.find_track(vox)->mixer;
    v.pan = {-0.5f};
    v.sends[0] = track_ops::new_send(fx);
    v.sends[0]->level_db = -10.0f;
    v.sends[6] = track_ops::new_send(verb);
    v.sends[6]->mute = true;
    v.sends[8] = track_ops::new_send(verb);
    v.sends[8]->follow_main_pan = false;
    v.sends[8]->pan = 0.25f;
    s.find_track(keys)->instrument = model::Insert::create("subtractive_synth");
    return s;
}

inline const std::string kNoTracks = "no tracks: pass `track`/`tracks` or select tracks";

} // namespace velmora::engine::testing::mixer_cmds
