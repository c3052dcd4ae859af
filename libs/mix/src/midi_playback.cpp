/*
 * Turns the MIDI clips of a track's active playlist into timed calls on an instrument.
 * schedule_midi serves one block: it shifts the block by the track's offset, applies the realtime
 * properties to notes and controllers, and sends what falls inside, with frames counted from the
 * block's start. `held` gains a pitch at its note-on and loses it at its note-off, across calls.
 * chase_midi serves a start in the middle of the timeline: it resets the controllers, then sends
 * the latest earlier value of each kind it tracks.
 */
#include "velmora/mix/midi_playback.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>
#include <variant>

#include "velmora/model/arith.h"

namespace velmora::mix {

namespace {

using model::Samples;
using model::Ticks;

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// "<head><id>." written into `buffer` without allocating.
std::string_view track_prefix(char (&buffer)[48], std::string_view head, model::Id id) {
    char* p = std::copy(head.begin(), head.end(), buffer);
    // The end given to to_chars leaves one byte free for the dot; "rtp.", 20 digits and the dot
    // need 25 of the 48 bytes.
    p = std::to_chars(p, buffer + sizeof buffer - 1, id).ptr;
    *p++ = '.';
    return {buffer, static_cast<std::size_t>(p - buffer)};
}

std::uint32_t clamp7(std::int64_t v) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, 127));
}

// The status goes in the lowest byte: pack(0xB0, 121, 0) is 0x79B0. Nothing is masked here, so
// callers must bring the data within 0..127 first.
std::uint32_t pack(std::uint32_t status, std::uint32_t data1, std::uint32_t data2) {
    return status | data1 << 8 | data2 << 16;
}

// Index of an event's kind in the chase table: controllers 0..127, then
// pitch bend, channel pressure and program.
constexpr std::size_t kChaseEntries = 131;
// Poly pressure gets kChaseEntries, one past the table's last index, which chase_midi takes as the
// sign to skip the event.
std::size_t chase_index(const model::CtrlKind& kind) {
    using K = model::CtrlKind::Kind;
    switch (kind.kind()) {
    case K::Cc:
        return kind.number() & 0x7F;
    case K::PitchBend:
        return 128;
    case K::ChannelPressure:
        return 129;
    case K::Program:
        return 130;
    case K::PolyPressure:
        break;
    }
    return kChaseEntries;
}

// A pitch is listed once, however many notes share it, and a full list takes no new ones, so it
// doesn't grow past kMaxHeld.
void hold(std::vector<std::uint8_t>& held, std::uint8_t pitch) {
    if (held.size() < kMaxHeld && std::find(held.begin(), held.end(), pitch) == held.end())
        held.push_back(pitch);
}

void release(std::vector<std::uint8_t>& held, std::uint8_t pitch) {
    held.erase(std::remove(held.begin(), held.end(), pitch), held.end());
}

} // namespace

// The id is compared as a number, so "midi.offset.+7" and "midi.offset.07" both belong to track 7,
// and the first match in key order decides. No match, or a value that isn't finite, gives 0.
std::int64_t midi_offset(const std::map<std::string, double>& values, model::Id track) {
    constexpr std::string_view prefix = "midi.offset.";
    for (const auto& [key, value] : values) {
        if (!starts_with(key, prefix))
            continue;
        std::string_view rest = std::string_view(key).substr(prefix.size());
        if (!rest.empty() && rest.front() == '+')
            rest.remove_prefix(1);
        model::Id id = 0;
        const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), id);
        // The number must reach the key's end: a suffix such as "7x" is not track 7.
        if (ec != std::errc() || end != rest.data() + rest.size() || rest.empty() || id != track)
            continue;
        return std::isfinite(value) ? arith::trunc_i64(value) : 0;
    }
    return 0;
}

RealtimeProperties realtime_properties(const std::map<std::string, double>& values, model::Id track) {
    RealtimeProperties props;
    char buffer[48];
    const std::string_view prefix = track_prefix(buffer, "rtp.", track);
    for (const auto& [key, value] : values) {
        // The prefix ends in a dot, so track 1 doesn't pick up the keys of track 12.
        if (!starts_with(key, prefix) || !std::isfinite(value))
            continue;
        const std::string_view name = std::string_view(key).substr(prefix.size());
        if (name == "velocity")
            props.velocity = static_cast<int>(std::clamp(value, -127.0, 127.0));
        else if (name == "transpose")
            props.transpose = static_cast<int>(std::clamp(value, -127.0, 127.0));
        else if (name == "duration")
            props.duration = std::clamp(value, 1.0, 1000.0);
        else if (name == "delay")
            props.delay = static_cast<std::int64_t>(std::clamp(value, -10000000.0, 10000000.0));
    }
    return props;
}

// Only poly pressure follows `transpose`: its number is a pitch and must match the transposed note
// it belongs to.
std::uint32_t ctrl_message(const model::CtrlEvent& event, int transpose) {
    using K = model::CtrlKind::Kind;
    const std::int64_t value = event.value;
    switch (event.kind.kind()) {
    case K::Cc:
        return pack(0xB0, event.kind.number() & 0x7Fu, clamp7(value));
    case K::PitchBend: {
        // Bend values are centred on 0: 0 becomes 8192, sent as low bits 0 and high bits 64.
        const auto v = static_cast<std::uint32_t>(std::clamp<std::int64_t>(value + 8192, 0, 16383));
        return pack(0xE0, v & 0x7F, (v >> 7) & 0x7F);
    }
    case K::ChannelPressure:
        return pack(0xD0, clamp7(value), 0);
    case K::PolyPressure:
        return pack(0xA0, clamp7(static_cast<std::int64_t>(event.kind.number()) + transpose), clamp7(value));
    case K::Program:
        return pack(0xC0, clamp7(value), 0);
    }
    return 0;
}

void schedule_midi(const model::Session& session, const model::Track& track, Samples position,
                   std::size_t frames, dsp::Plugin& instrument, std::vector<std::uint8_t>& held) {
    const model::Playlist* playlist = track.active();
    if (!playlist)
        return;
    const auto& values = session.edit.values;
    const std::uint32_t rate = session.sample_rate;
    const model::TempoMap& tempo = session.tempo;
    // A positive offset plays later: at offset 100, a block of 512 frames at 1000 takes the events
    // from 900 up to 1412 (exclusive).
    const Samples s = arith::sat_sub(position, midi_offset(values, track.id));
    const Samples e = arith::sat_add(
        s, static_cast<Samples>(std::min<std::size_t>(frames, static_cast<std::size_t>(arith::kI64Max))));
    for (const model::Clip& clip : playlist->clips) {
        const auto* midi = std::get_if<model::MidiContent>(&clip.content);
        const Samples clip_end = arith::sat_add(clip.start, clip.length);
        if (clip.muted || !midi || clip.start >= e || clip_end <= s)
            continue;
        const RealtimeProperties props = realtime_properties(values, track.id);
        const Ticks ct = tempo.sample_to_tick(clip.start, rate);
        // Tick conversions round, so the window is a tick wider on either side. It only spares far
        // events the work below; the sample tests decide.
        const Ticks w0 = arith::sat_sub(arith::sat_sub(tempo.sample_to_tick(s, rate), ct), 1);
        const Ticks w1 = arith::sat_add(arith::sat_sub(tempo.sample_to_tick(e, rate), ct), 1);

        for (const model::Note& note : midi->sequence.notes) {
            // A negative delay can pull a note back to the clip's start at the earliest.
            const Ticks a = std::max<Ticks>(arith::sat_add(note.start, props.delay), 0);
            // Duration is a percentage: 480 ticks at 50 become 240, and the result is at least one
            // tick.
            const Ticks l = std::max<Ticks>(
                arith::trunc_i64(static_cast<double>(note.length) * props.duration / 100.0), 1);
            if (a > w1 || arith::sat_add(a, l) < w0)
                continue;
            const auto pitch = static_cast<std::uint8_t>(std::clamp(note.pitch + props.transpose, 0, 127));
            // The floor is 1 because a MIDI note-on with velocity 0 means note-off.
            const auto velocity =
                static_cast<std::uint8_t>(std::clamp(note.velocity + props.velocity, 1, 127));
            const Samples on = tempo.tick_to_sample(arith::sat_add(ct, a), rate);
            const Samples off =
                std::min(tempo.tick_to_sample(arith::sat_add(arith::sat_add(ct, a), l), rate), clip_end);
            if (on >= clip_end)
                continue;
            // Half-open, so a note at `e` waits for the block that starts there and isn't struck
            // twice.
            if (s <= on && on < e) {
                instrument.note_on(static_cast<std::uint32_t>(on - s), pitch, velocity);
                hold(held, pitch);
            }
            // Tested apart from the note-on, which may lie in an earlier block.
            if (s <= off && off < e) {
                instrument.note_off(static_cast<std::uint32_t>(off - s), pitch);
                release(held, pitch);
            }
        }
        for (const model::CtrlEvent& event : midi->sequence.ctrls) {
            if (event.tick < 0)
                continue;
            const Ticks at = std::max<Ticks>(arith::sat_add(event.tick, props.delay), 0);
            if (at < w0 || at > w1)
                continue;
            const Samples sample = tempo.tick_to_sample(arith::sat_add(ct, at), rate);
            if (s <= sample && sample < e && sample < clip_end)
                instrument.midi_event(static_cast<std::uint32_t>(sample - s),
                                      ctrl_message(event, props.transpose));
        }
    }
}

// Everything goes out at frame 0. Only controller events are looked up; notes already sounding at
// `position` are not struck.
void chase_midi(const model::Session& session, const model::Track& track, Samples position,
                dsp::Plugin& instrument) {
    // Controller 121 resets all controllers. It goes out first, even without a playlist, so that
    // it can't wipe the values chased below.
    instrument.midi_event(0, pack(0xB0, 121, 0));
    const model::Playlist* playlist = track.active();
    if (!playlist)
        return;
    const std::uint32_t rate = session.sample_rate;
    const model::TempoMap& tempo = session.tempo;
    const Samples p = arith::sat_sub(position, midi_offset(session.edit.values, track.id));

    struct Entry {
        bool filled = false;
        Samples sample = 0;
        const model::CtrlEvent* event = nullptr;
    };
    std::array<Entry, kChaseEntries> table{};
    for (const model::Clip& clip : playlist->clips) {
        const auto* midi = std::get_if<model::MidiContent>(&clip.content);
        if (clip.muted || !midi || clip.start >= p)
            continue;
        const Ticks ct = tempo.sample_to_tick(clip.start, rate);
        // The limit is exclusive: an event at `p` itself, or from the clip's end on, isn't chased.
        const Samples limit = std::min(arith::sat_add(clip.start, clip.length), p);
        for (const model::CtrlEvent& event : midi->sequence.ctrls) {
            const std::size_t index = chase_index(event.kind);
            if (event.tick < 0 || index >= kChaseEntries)
                continue;
            const Samples sample = tempo.tick_to_sample(arith::sat_add(ct, event.tick), rate);
            Entry& entry = table[index];
            // The latest sample wins whichever clip holds it, so the clips needn't be in order; on
            // a tie the event read last wins.
            if (sample < limit && (!entry.filled || sample >= entry.sample))
                entry = {true, sample, &event};
        }
    }
    // Table order sends the program after bank select (controllers 0 and 32), since a program
    // change picks from the bank set before it. Transpose can be 0 because poly pressure isn't in
    // the table.
    for (const Entry& entry : table)
        if (entry.filled)
            instrument.midi_event(0, ctrl_message(*entry.event, 0));
}

} // namespace velmora::mix
