#pragma once

// Sessions and note helpers for the event, marker and MIDI command tables.

#include "command_table.h"

#include <velmora/engine/engine.h>
#include <velmora/engine/events.h>
#include <velmora/model/json_text.h>
#include <velmora/model/session.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::engine::testing {

// The name these tables' calls are laid out for.
inline void run_command_cases(const MakeSession& make, const Probe& probe,
                              std::initializer_list<CommandCase> cases) {
    run_cases(make, probe, cases);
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
