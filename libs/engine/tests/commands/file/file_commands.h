#pragma once

// What the file command tests share: running a command for its reply or its
// error text, writing and reading back whole files, and a small MIDI session.

#include <velmora/engine/engine.h>
#include <velmora/model/session.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

namespace velmora::engine::testing::file_commands {

// The error's display text, or "ok" where the command succeeds.
inline std::string error_of(Engine& e, std::string_view id, const json::Value& params) {
    auto r = e.execute(id, params);
    return r ? std::string("ok") : r.error().display();
}

// The reply of a command that must succeed.
inline json::Value run_ok(Engine& e, std::string_view id, const json::Value& params) {
    auto r = e.execute(id, params);
    EXPECT_TRUE(r.ok()) << id << ": " << (r ? "" : r.error().display());
    return r ? *r : json::Value();
}

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void spill(const std::filesystem::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// A session at 48 kHz with 100 bpm, a 3/4 bar from bar 2, one marker and an
// instrument track holding one MIDI clip of three notes.
struct MidiSession {
    Session s = Session::named("Song", 48000);
    Id track = 0;
    Id clip = 0;

    MidiSession() {
        (void)s.tempo.set_tempo(0, 100.0);
        (void)s.tempo.set_meter(3840, 3, 4);
        (void)s.add_marker("Verse", model::MarkerKind::Marker, 48000, 48000);
        track = *s.add_track(model::TrackKind::Instrument,
                             model::ChannelFormat(model::ChannelFormat::Kind::Stereo), "Keys");
        model::Clip c;
        c.id = clip = *s.allocate_id();
        c.name = "riff";
        c.start = 28800; // one beat at 100 bpm
        c.length = 4 * 28800;
        model::MidiContent m;
        m.sequence.notes = {{60, 100, 0, 0, 0, 480}, {64, 90, 0, 0, 960, 960}, {67, 80, 0, 1, 1920, 480}};
        c.content = std::move(m);
        s.find_track(track)->playlists.at(0).clips.push_back(c);
    }
};

} // namespace velmora::engine::testing::file_commands
