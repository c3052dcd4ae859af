#pragma once

// Tables of command lines for the event, marker and MIDI commands: each case
// runs its setup lines, then one command, and compares the reply (or the
// error text) and a text view of one part of the session. A refused command
// must leave the session exactly as it was, dirty flag included.

#include "fixtures.h"

#include <velmora/engine/engine.h>
#include <velmora/engine/events.h>
#include <velmora/model/json_text.h>
#include <velmora/model/session.h>

#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::engine::testing {

struct CommandCase {
    const char* setup; // "id {params}" lines run first; each must succeed
    const char* id;
    const char* params;
    const char* reply; // compact JSON, or the error's display text
    const char* state; // what the probe shows afterwards
};

using MakeSession = std::function<Session()>;
using Probe = std::function<std::string(const Engine&)>;

inline void run_lines(Engine& e, std::string_view script) {
    std::istringstream lines{std::string(script)};
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty())
            continue;
        const auto space = line.find(' ');
        const std::string id = line.substr(0, space);
        const json::Value params =
            space == std::string::npos ? json::Value::object() : J(line.substr(space + 1));
        auto r = e.execute(id, params);
        ASSERT_TRUE(r.ok()) << line << ": " << r.error().display();
    }
}

inline void run_command_cases(const MakeSession& make, const Probe& probe,
                              std::initializer_list<CommandCase> cases) {
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(fmt::format("{} | {} {}", c.setup, c.id, c.params));
        Engine e(make());
        run_lines(e, c.setup);
        const std::string before = e.session->to_json();
        const bool dirty = e.dirty;
        auto r = e.execute(c.id, J(c.params));
        EXPECT_EQ(r ? json::dump_compact(*r) : r.error().display(), c.reply);
        EXPECT_EQ(probe(e), c.state);
        if (!r) {
            EXPECT_EQ(e.session->to_json(), before) << "a refused command changed the session";
            EXPECT_EQ(e.dirty, dirty);
        }
    }
}

inline std::string joined(const std::vector<std::string>& parts, std::string_view sep = " ") {
    return fmt::format("{}", fmt::join(parts, sep));
}

inline model::Note note(model::Ticks start, model::Ticks length, int pitch, int velocity, int channel = 0) {
    model::Note n;
    n.start = start;
    n.length = length;
    n.pitch = static_cast<std::uint8_t>(pitch);
    n.velocity = static_cast<std::uint8_t>(velocity);
    n.channel = static_cast<std::uint8_t>(channel);
    n.release_velocity = 64;
    return n;
}

// "Keys" (MIDI, id 1) holds MIDI clip 3 over the first two bars (192000
// samples at 48 kHz and 120 bpm) with the given notes and events, as given;
// "Gtr" (audio, id 2) holds audio clip 4 over the first second. The next id is 5.
inline Session keys_session(std::vector<model::Note> notes, std::vector<model::CtrlEvent> ctrls = {}) {
    Session s;
    const model::ChannelFormat mono(model::ChannelFormat::Kind::Mono);
    const Id keys = *s.add_track(model::TrackKind::Midi, mono, "Keys");
    const Id gtr = *s.add_track(model::TrackKind::Audio, mono, "Gtr");
    model::Clip midi;
    midi.id = *s.allocate_id();
    midi.name = "Keys";
    midi.length = 192000;
    midi.content = model::MidiContent{model::Sequence{std::move(notes), std::move(ctrls)}};
    s.find_track(keys)->playlists[0].clips.push_back(midi);
    add_clip(s, gtr, 0, 48000);
    return s;
}

// "start/length/pitch/velocity/channel" of each note of the clip, in stored order.
inline std::string notes_of(const Session& s, Id clip) {
    const model::Sequence* seq = events::find_midi_sequence(s, clip);
    if (seq == nullptr)
        return "-";
    std::vector<std::string> out;
    for (const model::Note& n : seq->notes)
        out.push_back(fmt::format("{}/{}/{}/{}/{}", n.start, n.length, n.pitch, n.velocity, n.channel));
    return joined(out);
}

} // namespace velmora::engine::testing
