#pragma once

// MIDI clips into an instrument: the note-ons, note-offs and controller
// events that fall into a block, at sample offsets within it, after the
// track's real-time properties and MIDI offset; and the controller chase
// after a jump. Neither operation allocates or locks, as long as the held
// list has room for kMaxHeld pitches reserved.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "velmora/dsp/plugin.h"
#include "velmora/model/session.h"

namespace velmora::mix {

// The most pitches the held list keeps.
inline constexpr std::size_t kMaxHeld = 128;

// A track's real-time properties, from "rtp.<track id>.<name>".
struct RealtimeProperties {
    int velocity = 0;       // added to every velocity, -127..127
    int transpose = 0;      // semitones, -127..127
    double duration = 100;  // note length in percent, 1..1000
    std::int64_t delay = 0; // ticks, -10000000..10000000
};

// The MIDI offset of a track in samples, from "midi.offset.<track id>" (a
// "+" before the id is allowed; the first matching key wins); 0 without one.
std::int64_t midi_offset(const std::map<std::string, double>& values, model::Id track);
RealtimeProperties realtime_properties(const std::map<std::string, double>& values, model::Id track);

// A controller event as a message on MIDI channel 1: status | data1 << 8 | data2 << 16.
std::uint32_t ctrl_message(const model::CtrlEvent& event, int transpose);

// Hands the instrument the events of the track's MIDI clips in the block
// [position, position + frames), clip by clip and note by note; `held`
// follows the pitches the instrument holds.
void schedule_midi(const model::Session& session, const model::Track& track, model::Samples position,
                   std::size_t frames, dsp::Plugin& instrument, std::vector<std::uint8_t>& held);

// Resets all controllers, then re-sends the last controller, pitch-bend,
// pressure and program values that lie before `position`. Notes are not chased.
void chase_midi(const model::Session& session, const model::Track& track, model::Samples position,
                dsp::Plugin& instrument);

} // namespace velmora::mix
