#pragma once

// The session the automation, trim, track preset and sampler command tests
// start from, and the parameters naming a file.

#include "command_cases.h"

#include <velmora/engine/track_ops.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

namespace velmora::engine::testing::automation_cmds {

// 1 Vox (mono audio at -6 dB, clip 5 at 1000+1000), 2 Keys (stereo instrument:
// subtractive_synth, eq_7band in slot a), 3 Notes (MIDI), 4 FX (stereo aux,
// view send_c_pan); edit selection 500..600 on Vox.
inline Session automation_session() {
    Session s;
    const model::ChannelFormat mono(model::ChannelFormat::Kind::Mono);
    const model::ChannelFormat stereo(model::ChannelFormat::Kind::Stereo);
    const Id vox = *s.add_track(model::TrackKind::Audio, mono, "Vox");
    const Id keys = *s.add_track(model::TrackKind::Instrument, stereo, "Keys");
    (void)s.add_track(model::TrackKind::Midi, mono, "Notes");
    const Id fx = *s.add_track(model::TrackKind::Aux, stereo, "FX");
    testing::add_clip(s, vox, 1000, 1000);
    s.find_track(vox)->mixer.volume_db = -6.0f;
    s.find_track(keys)->instrument = model::Insert::create("subtractive_synth");
    s.find_track(keys)->mixer.inserts[0] = model::Insert::create("eq_7band");
    s.find_track(fx)->view = "send_c_pan";
    s.edit.selection = {500, 600};
    s.edit.selected_tracks = {vox};
    return s;
}

inline std::string path_params(const std::filesystem::path& p, const char* more = "") {
    return fmt::format(R"({{"path":{}{}}})", json::quote(p.string()), more);
}

} // namespace velmora::engine::testing::automation_cmds
