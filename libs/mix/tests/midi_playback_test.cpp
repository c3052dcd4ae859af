/*
 * Checks how a track's MIDI clips turn into timed calls on its instrument. `schedule_midi` is run
 * block by block and sends the notes and controller events that fall inside each block, with
 * offsets counted from the block's start, while `held` carries the sounding pitches from one block
 * to the next. `chase_midi` brings the controllers up to date for a start in the middle of the
 * timeline. The session's `midi.offset` and `rtp` values shift and reshape the events, and a spy
 * plug-in records the calls as text for comparison.
 */
#include "velmora/mix/midi_playback.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "alloc_guard.h"
#include "spy_plugin.h"

namespace {

using namespace velmora;
using model::CtrlEvent;
using model::CtrlKind;
using model::Note;
using model::Samples;

// At the default 120 beats per minute and 48 kHz one tick is 25 samples: the
// expected offsets below count in those.

model::Clip midi_clip(model::Id id, Samples start, Samples length, model::Sequence seq) {
    model::Clip c;
    c.id = id;
    c.start = start;
    c.length = length;
    c.content = model::MidiContent{std::move(seq)};
    return c;
}

Note note(std::uint8_t pitch, model::Ticks start, model::Ticks length, std::uint8_t velocity = 100) {
    Note n;
    n.pitch = pitch;
    n.velocity = velocity;
    n.start = start;
    n.length = length;
    return n;
}

CtrlEvent ctrl(model::Ticks tick, CtrlKind kind, std::int32_t value) {
    CtrlEvent e;
    e.tick = tick;
    e.kind = kind;
    e.value = value;
    return e;
}

// A session with one stereo instrument track, to which the tests add clips and settings. The
// settings are keyed by text that contains the track's id, as the session stores them.
struct Fixture {
    model::Session session;
    model::Id track = 0;

    Fixture() {
        track = session
                    .add_track(model::TrackKind::Instrument,
                               model::ChannelFormat(model::ChannelFormat::Kind::Stereo))
                    .value();
    }
    model::ClipList& clips() { return session.find_track(track)->active()->clips; }
    void value(const std::string& key, double v) { session.edit.values[key] = v; }
    void rtp(const std::string& name, double v) { value(fmt::format("rtp.{}.{}", track, name), v); }

    // Every call the instrument receives over blocks of 1024 frames, each
    // prefixed with its block's position; `held` as it stands afterwards.
    std::vector<std::string> play(Samples from, Samples to, std::vector<std::uint8_t>* held_out = nullptr) {
        // Spy and `held` are new for each `play`, so a second call starts with no note sounding.
        // `to` should be a multiple of 1024 after `from`, since the last block is always a whole
        // one.
        mix::test::SpyPlugin spy;
        std::vector<std::uint8_t> held;
        held.reserve(mix::kMaxHeld);
        std::vector<std::string> out;
        for (Samples at = from; at < to; at += 1024) {
            // Emptied for each block so that a call is listed once, under the block that made it.
            spy.calls.clear();
            mix::schedule_midi(session, *session.find_track(track), at, 1024, spy, held);
            for (const std::string& call : spy.calls)
                out.push_back(fmt::format("{} {}", at, call));
        }
        if (held_out)
            *held_out = held;
        return out;
    }
};

using Calls = std::vector<std::string>;

// An expected line reads block position, kind, offset in the block, then the data: `11264 off 736
// 60` releases pitch 60 at sample 12000. A `midi` line gives the status byte in hexadecimal and
// the two data bytes in decimal.
struct Case {
    std::string name;
    std::function<void(Fixture&)> setup;
    Calls expected; // over the blocks from 0 to 16384
};

TEST(MidiPlayback, EventsIntoTheInstrument) {
    // Captures by value, because the returned function runs long after the arguments are gone. A
    // 480-tick note lasts 12000 samples, so its release falls in the twelfth block; with a clip of
    // 6000 samples it comes at 5120 + 880 instead.
    const auto one_note = [](Note n, Samples clip_length = 48000) {
        return [=](Fixture& f) { f.clips().push_back(midi_clip(1, 0, clip_length, {{n}, {}})); };
    };
    const std::vector<Case> cases = {
        {"a note across blocks", one_note(note(60, 0, 480)), {"0 on 0 60 100", "11264 off 736 60"}},
        {"a note longer than its clip ends with it",
         one_note(note(60, 0, 480), 6000),
         {"0 on 0 60 100", "5120 off 880 60"}},
        {"duration 50 halves the note",
         [&](Fixture& f) {
             one_note(note(60, 0, 480))(f);
             // Half of 480 ticks is 240, or 6000 samples: 5120 + 880.
             f.rtp("duration", 50);
         },
         {"0 on 0 60 100", "5120 off 880 60"}},
        {"duration 0 counts as 1 percent",
         [&](Fixture& f) {
             one_note(note(60, 0, 480))(f);
             // One percent of 480 ticks is 4.8, cut to 4 whole ticks, so the release comes at
             // sample 100 and not at 120.
             f.rtp("duration", 0);
         },
         {"0 on 0 60 100", "0 off 100 60"}},
        {"a note of length 0 lasts one tick", one_note(note(60, 0, 0)), {"0 on 0 60 100", "0 off 25 60"}},
        {"velocity offset -127 still sends 1",
         [&](Fixture& f) {
             one_note(note(60, 0, 1))(f);
             // 100 - 127 is -27, raised to 1: in MIDI a note-on of velocity 0 means a release, so
             // the note would be lost.
             f.rtp("velocity", -127);
         },
         {"0 on 0 60 1", "0 off 25 60"}},
        {"transpose past 127 sends 127",
         [&](Fixture& f) {
             one_note(note(60, 0, 1))(f);
             // 60 + 100 is limited to 127, and the release has to name the same limited pitch or
             // the note would hang.
             f.rtp("transpose", 100);
         },
         {"0 on 0 127 100", "0 off 25 127"}},
        {"not-finite properties take their defaults",
         [&](Fixture& f) {
             one_note(note(60, 0, 1))(f);
             f.rtp("transpose", NAN);
             f.rtp("velocity", INFINITY);
         },
         {"0 on 0 60 100", "0 off 25 60"}},
        {"a midi offset of 4800 samples sounds 100 ms later",
         [&](Fixture& f) {
             one_note(note(60, 0, 1))(f);
             // The fraction is cut off: 4800 is 4096 + 704, and the release follows one tick, 25
             // samples, later. The key also shows that an id written with a plus sign is matched.
             f.value(fmt::format("midi.offset.+{}", f.track), 4800.9);
         },
         {"4096 on 704 60 100", "4096 off 729 60"}},
        {"delay in ticks",
         [&](Fixture& f) {
             one_note(note(60, 0, 1))(f);
             // Unlike the MIDI offset, the delay counts in ticks: 480 × 25 = 12000 samples, which
             // is 11264 + 736.
             f.rtp("delay", 480);
         },
         {"11264 on 736 60 100", "11264 off 761 60"}},
        {"muted clips send nothing",
         [&](Fixture& f) {
             one_note(note(60, 0, 1))(f);
             f.clips().back().muted = true;
         },
         {}},
        {"clip by clip and note by note, not sorted by offset",
         [](Fixture& f) {
             // Within a clip the notes go out in their stored order, each release right behind its
             // own start, and the controllers after all notes. The calls of one block can
             // therefore go back in time, here from 300 to 50.
             f.clips().push_back(
                 midi_clip(1, 0, 48000, {{note(62, 10, 2), note(61, 2, 2)}, {ctrl(0, CtrlKind::cc(7), 90)}}));
             f.clips().push_back(midi_clip(2, 0, 48000, {{note(40, 0, 1)}, {}}));
         },
         {"0 on 250 62 100", "0 off 300 62", "0 on 50 61 100", "0 off 100 61", "0 midi 0 B0 7 90",
          "0 on 0 40 100", "0 off 25 40"}},
        {"a clip that starts later counts from its own start",
         [](Fixture& f) {
             // 2000 + 4 × 25 = 2100, which is 52 samples into the block at 2048.
             f.clips().push_back(midi_clip(1, 2000, 48000, {{note(60, 4, 1)}, {}}));
         },
         {"2048 on 52 60 100", "2048 off 77 60"}},
        {"controller events after the clip's end are dropped",
         [](Fixture& f) {
             // Tick 30 is sample 750, inside the clip's 1000 samples; tick 50 is 1250, past its
             // end.
             f.clips().push_back(midi_clip(
                 1, 0, 1000, {{}, {ctrl(30, CtrlKind::program(), 3), ctrl(50, CtrlKind::program(), 4)}}));
         },
         {"0 midi 750 C0 3 0"}},
    };
    for (const Case& tc : cases) {
        // A new session for each case, so that settings and clips do not carry over.
        Fixture f;
        tc.setup(f);
        EXPECT_EQ(f.play(0, 16384), tc.expected) << tc.name;
    }
}

// `held` lists the pitches that have started but not yet been released. Pitch 64 ends at sample
// 250 and is gone after the first block; pitch 60 stays until sample 12000, which the twelfth
// block, up to 12288, reaches.
TEST(MidiPlayback, HeldPitches) {
    Fixture f;
    f.clips().push_back(midi_clip(1, 0, 48000, {{note(60, 0, 480), note(64, 0, 10)}, {}}));
    std::vector<std::uint8_t> held;
    f.play(0, 1024, &held);
    EXPECT_EQ(held, (std::vector<std::uint8_t>{60}));
    f.play(0, 12288, &held);
    EXPECT_TRUE(held.empty());
}

TEST(MidiPlayback, ControllerMessages) {
    // Each case gives an event, the transposition and the packed message: status in the lowest
    // byte, then the two data bytes. Values are limited to their range, while controller 200 keeps
    // its low seven bits, 72. Pitch bend is moved up by 8192 and split into seven-bit halves, so 0
    // becomes 0 and 64, and 9000 stops at the top, 127 and 127. Transposition moves the key of
    // poly pressure, 60 + 12 = 72, with 120 + 12 limited to 127.
    const std::vector<std::tuple<CtrlEvent, int, std::uint32_t>> cases = {
        {ctrl(0, CtrlKind::cc(7), 100), 0, 0xB0 | 7 << 8 | 100 << 16},
        {ctrl(0, CtrlKind::cc(200), 300), 0, 0xB0 | (200 & 0x7F) << 8 | 127 << 16},
        {ctrl(0, CtrlKind::pitch_bend(), -8192), 0, 0xE0},
        {ctrl(0, CtrlKind::pitch_bend(), 0), 0, 0xE0 | 64 << 16},
        {ctrl(0, CtrlKind::pitch_bend(), 9000), 0, 0xE0 | 0x7F << 8 | 0x7F << 16},
        {ctrl(0, CtrlKind::channel_pressure(), -4), 0, 0xD0},
        {ctrl(0, CtrlKind::poly_pressure(60), 50), 12, 0xA0 | 72 << 8 | 50 << 16},
        {ctrl(0, CtrlKind::poly_pressure(120), 50), 12, 0xA0 | 127 << 8 | 50 << 16},
        {ctrl(0, CtrlKind::program(), 5), 0, 0xC0 | 5 << 8},
    };
    for (const auto& [event, transpose, message] : cases)
        EXPECT_EQ(mix::ctrl_message(event, transpose), message);
}

TEST(MidiPlayback, OffsetAndProperties) {
    std::map<std::string, double> v = {
        {"midi.offset.7", 10.0},    {"midi.offset.+7", 20.0}, {"midi.offset.07", 30.0},
        {"midi.offset.8", -5.5},    {"midi.offset.9", NAN},   {"rtp.7.delay", 2e7},
        {"rtp.7.duration", 5000.0}, {"rtp.70.velocity", 9.0}, {"rtp.7.velocity", -3.7}};
    // Several keys can name the same track; the first in the map's order wins.
    EXPECT_EQ(mix::midi_offset(v, 7), 20); // "+7" sorts before "07" and "7"
    // Cut towards zero: -5.5 gives -5, not -6. A value that is not finite, or no entry at all,
    // gives 0.
    EXPECT_EQ(mix::midi_offset(v, 8), -5);
    EXPECT_EQ(mix::midi_offset(v, 9), 0);
    EXPECT_EQ(mix::midi_offset(v, 10), 0);
    // Delay and duration stop at their upper limits, -3.7 is cut to -3, and the entry of track 70
    // must not be taken for one of track 7.
    const mix::RealtimeProperties p = mix::realtime_properties(v, 7);
    EXPECT_EQ(p.delay, 10000000);
    EXPECT_EQ(p.duration, 1000.0);
    EXPECT_EQ(p.velocity, -3);
    EXPECT_EQ(p.transpose, 0);
}

TEST(MidiPlayback, ChaseResendsTheLastValuesBeforeThePosition) {
    Fixture f;
    f.clips().push_back(midi_clip(
        1, 0, 48000,
        {{note(60, 0, 960)},
         {ctrl(0, CtrlKind::cc(7), 100), ctrl(480, CtrlKind::cc(7), 50), ctrl(240, CtrlKind::program(), 5),
          ctrl(100, CtrlKind::pitch_bend(), -8192), ctrl(200, CtrlKind::poly_pressure(60), 9),
          ctrl(2000, CtrlKind::cc(10), 1), ctrl(300, CtrlKind::cc(1), 11), ctrl(300, CtrlKind::cc(1), 12)}}));
    f.clips().push_back(midi_clip(2, 0, 48000, {{}, {ctrl(10, CtrlKind::cc(2), 3)}}));
    f.clips().back().muted = true;
    f.clips().push_back(midi_clip(3, 0, 4000, {{}, {ctrl(200, CtrlKind::channel_pressure(), 70)}}));
    mix::test::SpyPlugin spy;
    // Position 24000 is tick 960. Of controller 7 the later value, 50, is sent; of two events on
    // the same tick the later in the list, 12. Left out are the poly pressure, controller 10 at
    // tick 2000, the muted clip, and the channel pressure at sample 5000 of a clip that ends at
    // 4000.
    mix::chase_midi(f.session, *f.session.find_track(f.track), 24000, spy);
    // A reset of all controllers (121) comes first, as it would undo values sent before it; then
    // the controllers by rising number, pitch bend and program.
    EXPECT_EQ(spy.calls, (Calls{"midi 0 B0 121 0", "midi 0 B0 1 12", "midi 0 B0 7 50", "midi 0 E0 0 0",
                                "midi 0 C0 5 0"}));

    // With a MIDI offset the chase looks earlier.
    f.value(fmt::format("midi.offset.{}", f.track), 12000.0);
    spy.calls.clear();
    // The offset moves events 12000 samples later, so only those before tick 480 count. Controller
    // 7's value of 50 now lands exactly on the position, which is not before it, and 100 is sent.
    mix::chase_midi(f.session, *f.session.find_track(f.track), 24000, spy);
    EXPECT_EQ(spy.calls, (Calls{"midi 0 B0 121 0", "midi 0 B0 1 12", "midi 0 B0 7 100", "midi 0 E0 0 0",
                                "midi 0 C0 5 0"}));
}

// Counts what it receives without allocating.
class CountingPlugin : public mix::test::SpyPlugin {
public:
    // Overriding the recording calls keeps the spy's growing list of strings out of the guard's
    // count.
    std::size_t events = 0;
    void note_on(std::uint32_t, std::uint8_t, std::uint8_t) override { ++events; }
    void note_off(std::uint32_t, std::uint8_t) override { ++events; }
    void midi_event(std::uint32_t, std::uint32_t) override { ++events; }
};

TEST(MidiPlayback, NeitherAllocatesNorLocks) {
    Fixture f;
    model::Sequence seq;
    for (int i = 0; i < 200; ++i) {
        seq.notes.push_back(note(static_cast<std::uint8_t>(i % 128), i * 10, 30));
        seq.ctrls.push_back(ctrl(i * 7, CtrlKind::cc(static_cast<std::uint8_t>(i % 128)), i));
    }
    f.clips().push_back(midi_clip(1, 0, 96000, seq));
    f.rtp("transpose", 3);
    f.value(fmt::format("midi.offset.{}", f.track), 100.0);
    CountingPlugin plugin;
    std::vector<std::uint8_t> held;
    // Reserved ahead, so that noting a held pitch need not grow the vector under the guard.
    held.reserve(mix::kMaxHeld);
    const model::Track& track = *f.session.find_track(f.track);
    // Made after the session, the plug-in and `held` exist, so that only the chase and the
    // scheduling are counted.
    velmora::test::AllocGuard guard;
    mix::chase_midi(f.session, track, 30000, plugin);
    for (Samples at = 0; at < 96000; at += 1024)
        mix::schedule_midi(f.session, track, at, 1024, plugin, held);
    EXPECT_EQ(guard.allocations(), 0u);
    EXPECT_EQ(guard.locks(), 0u);
    // The last note ends before sample 96000, so 200 notes alone give 400 starts and releases;
    // more than that shows that controllers were sent too.
    EXPECT_GT(plugin.events, 400u);
}

} // namespace

namespace {

TEST(MidiPlayback, ExtremePositionsStaySafe) {
    Fixture f;
    const Samples max = std::numeric_limits<Samples>::max();
    // The note's length times 25 samples a tick leaves the range of `Ticks`, even before the
    // duration of 1000 percent multiplies it by ten.
    f.clips().push_back(
        midi_clip(1, 0, 1LL << 40,
                  {{note(60, 0, std::numeric_limits<model::Ticks>::max() / 2)},
                   {ctrl(std::numeric_limits<model::Ticks>::max() - 5, CtrlKind::cc(1), 1)}}));
    f.rtp("delay", 1e7);
    f.rtp("duration", 1000);
    // Far outside any 64-bit integer: C++ leaves a plain cast of such a double undefined, so it
    // has to be limited first.
    f.value(fmt::format("midi.offset.{}", f.track), -1e30);
    mix::test::SpyPlugin spy;
    std::vector<std::uint8_t> held;
    held.reserve(mix::kMaxHeld);
    const model::Track& track = *f.session.find_track(f.track);
    // A block of 1024 frames from `max - 100` would end past the largest position, and from the
    // lowest one any subtraction can wrap. The test fixes no exact calls, only that some arrive.
    for (Samples at : {Samples{0}, max - 100, std::numeric_limits<Samples>::min()})
        mix::schedule_midi(f.session, track, at, 1024, spy, held);
    mix::chase_midi(f.session, track, max, spy);
    EXPECT_FALSE(spy.calls.empty());
}

} // namespace
