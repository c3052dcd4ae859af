/*
 * Checks the Standard MIDI File reader and writer against bytes laid out by hand. Small builders
 * assemble headers, chunks and tracks; reading tests compare the parsed structure or the exact
 * error text, and writing tests compare raw bytes or read the result back. Ticks in the parsed
 * structure count 960 to the quarter, whatever division the file has. The last group sends one
 * varied file through write and read, then through a Python script using mido that runs as a
 * separate process and reports as JSON, so a mistake shared by reader and writer could still show.
 */
#include <velmora/midi/smf.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

namespace velmora::midi {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------
// Byte builders

void put32(Bytes& b, std::uint32_t v) {
    // Highest byte first, as MIDI files store numbers. The shift has to be signed, since the loop
    // ends when it drops to -8.
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The 6 is the length of the three 16-bit fields that follow, in the order format, track count,
// division, which differs from the parameter order. The result is 14 bytes long, so a first chunk
// starts at byte 14.
Bytes header(std::uint16_t format, std::uint16_t division, std::uint16_t ntracks = 1) {
    Bytes b = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    b.push_back(static_cast<std::uint8_t>(format >> 8));
    b.push_back(static_cast<std::uint8_t>(format));
    b.push_back(static_cast<std::uint8_t>(ntracks >> 8));
    b.push_back(static_cast<std::uint8_t>(ntracks));
    b.push_back(static_cast<std::uint8_t>(division >> 8));
    b.push_back(static_cast<std::uint8_t>(division));
    return b;
}

// The id must have at least four characters; exactly four are copied, so the string's terminator
// stays out. The length field is taken from the body, so tests that want a false length write the
// chunk bytes themselves.
void add_chunk(Bytes& file, const char* id, const Bytes& body) {
    file.insert(file.end(), id, id + 4);
    put32(file, static_cast<std::uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
}

// A file of track chunks with the given bodies (the end-of-track event is up to the body).
Bytes smf(std::uint16_t format, std::uint16_t division, const std::vector<Bytes>& tracks) {
    Bytes file = header(format, division, static_cast<std::uint16_t>(tracks.size()));
    for (const Bytes& t : tracks)
        add_chunk(file, "MTrk", t);
    return file;
}

// Works on a copy of the left side, so shared fragments can be joined again and again without
// changing.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Delta time 0, then the meta event FF 2F with length 0.
const Bytes kEnd = {0x00, 0xFF, 0x2F, 0x00};

// Offset of the first track's data in a file made by smf().
constexpr std::uint64_t kTrackData = 14 + 8;

// Records a failure and returns an empty file on error, as the ASSERT macros cannot be used in a
// function that returns a value.
SmfFile read_ok(const Bytes& bytes) {
    auto r = smf::read(bytes);
    if (!r)
        ADD_FAILURE() << r.error().message();
    return r ? *r : SmfFile{};
}

// A read that succeeds yields a text of its own, so a case that should have failed shows up as a
// text mismatch.
std::string read_error(const Bytes& bytes) {
    auto r = smf::read(bytes);
    return r ? std::string("(no error)") : r.error().message();
}

// The default release of 64 is what the reader gives a note that has no release velocity of its
// own, because a note-on with velocity 0 or the end of the track closed it.
Note note(std::int64_t start, std::int64_t length, std::uint8_t pitch, std::uint8_t velocity = 100,
          std::uint8_t release = 64, std::uint8_t channel = 0) {
    Note n;
    n.start = start;
    n.length = length;
    n.pitch = pitch;
    n.velocity = velocity;
    n.release_velocity = release;
    n.channel = channel;
    return n;
}

// Values are stored without clamping, which lets the writing tests pass in numbers outside the
// MIDI ranges.
CtrlEvent ctrl(std::int64_t tick, std::uint8_t channel, CtrlKind kind, std::int32_t value) {
    CtrlEvent c;
    c.tick = tick;
    c.channel = channel;
    c.kind = kind;
    c.value = value;
    return c;
}

// ---------------------------------------------------------------------------
// Reading

TEST(SmfRead, HeaderAndChunkErrors) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::string error;
    };
    // A complete header that announces no tracks. Cases append a damaged chunk to it, which then
    // has its id at byte 14 and its length at byte 18.
    Bytes no_tracks = header(1, 96, 0);
    Bytes bad_format = header(3, 96);
    Bytes huge_header = {'M', 'T', 'h', 'd', 0xFF, 0xFF, 0xFF, 0xF8, 0, 1, 0, 1, 0, 96};
    // A division with its top bit set is SMPTE time: the high byte is the negative frame rate, the
    // low byte the ticks per frame. 0xE9 is 233 - 256 = -23, which is no SMPTE rate; 0xE7 is -25,
    // a valid rate, but here with 0 ticks per frame. An overlong header is reported at its length
    // field, byte 4, an overlong later chunk at its id, byte 14.
    const Case cases[] = {
        {"empty", {}, "not a Standard MIDI File (missing MThd header)"},
        {"wrong magic", {'R', 'I', 'F', 'F', 0, 0, 0, 6}, "not a Standard MIDI File (missing MThd header)"},
        {"magic only", {'M', 'T', 'h', 'd', 0, 0}, "unexpected end of data at byte 4"},
        {"short header",
         {'M', 'T', 'h', 'd', 0, 0, 0, 5, 0, 1, 0, 1, 0},
         "invalid MIDI data at byte 4: header chunk shorter than 6 bytes"},
        {"header past end",
         {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1},
         "chunk length 6 at byte 4 exceeds the remaining data"},
        // 8 + length wraps to 0 in 32 bits.
        {"header length near 4 GiB", huge_header,
         "chunk length 4294967288 at byte 4 exceeds the remaining data"},
        {"format 3", bad_format, "unsupported MIDI file: SMF format greater than 2"},
        {"division 0", header(1, 0), "invalid MIDI data at byte 12: division of 0 ticks per quarter note"},
        {"23 fps", header(1, 0xE928), "invalid MIDI data at byte 12: invalid SMPTE division"},
        {"0 ticks per frame", header(1, 0xE700), "invalid MIDI data at byte 12: invalid SMPTE division"},
        {"chunk id cut", no_tracks + Bytes{'M', 'T', 'r'}, "unexpected end of data at byte 14"},
        {"chunk length cut", no_tracks + Bytes{'M', 'T', 'r', 'k', 0, 0},
         "unexpected end of data at byte 18"},
        {"chunk past end", no_tracks + Bytes{'M', 'T', 'r', 'k', 0, 0, 0, 5, 0, 0xFF, 0x2F, 0},
         "chunk length 5 at byte 14 exceeds the remaining data"},
        {"chunk length near 4 GiB", no_tracks + Bytes{'X', 'X', 'X', 'X', 0xFF, 0xFF, 0xFF, 0xFF, 0},
         "chunk length 4294967295 at byte 14 exceeds the remaining data"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_error(c.bytes), c.error) << c.what;
}

// Running status ends at a meta or system-exclusive event. In both such cases the event after it
// starts with a data byte at index 9 of the body and is refused at byte 22 + 9 = 31.
TEST(SmfRead, TrackErrors) {
    struct Case {
        const char* what;
        Bytes body;
        std::string error;
    };
    const std::uint64_t b = kTrackData;
    // Offset just past the track body, which is also the end of the file. A body cut where another
    // byte is needed is reported there.
    auto end_of = [&](const Bytes& body) { return std::to_string(b + body.size()); };
    const Bytes cut_note = {0x00, 0x90, 60};
    // 0x81 has its continuation bit set, so the delta needs at least one more byte.
    const Bytes cut_delta = {0x00, 0x90, 60, 100, 0x81};
    const Bytes cut_meta_type = {0x00, 0xFF};
    const Bytes cut_meta_length = {0x00, 0xFF, 0x01, 0x85};
    const Bytes no_status = {0x10};
    // Offsets are 22 plus the index in the body. A status byte in place of data is reported at the
    // start of its event: the stray 0x80 stands at index 3, but the error names index 1, byte 23.
    // An overlong quantity is reported at its first byte, and meta or sysex data running past the
    // end at the point where that data starts.
    const Case cases[] = {
        {"five-byte delta",
         {0x81, 0x80, 0x80, 0x80, 0x00, 0x90, 60, 1},
         "variable-length quantity longer than 4 bytes at byte 22"},
        {"data byte first",
         {0x00, 0x3C, 0x40},
         "invalid MIDI data at byte 23: data byte without running status"},
        {"running status after meta",
         {0x00, 0x90, 60, 100, 0x00, 0xFF, 0x01, 0x00, 0x00, 60, 0},
         "invalid MIDI data at byte 31: data byte without running status"},
        {"running status after sysex",
         {0x00, 0xB0, 7, 100, 0x00, 0xF0, 0x01, 0xF7, 0x00, 7, 0},
         "invalid MIDI data at byte 31: data byte without running status"},
        {"status in place of data",
         {0x00, 0x90, 60, 0x80, 0},
         "invalid MIDI data at byte 23: status byte where a data byte was expected"},
        {"status in place of data, running",
         {0x00, 0x90, 60, 100, 0x00, 61, 0x90},
         "invalid MIDI data at byte 27: status byte where a data byte was expected"},
        {"system common",
         {0x00, 0xF2, 0, 0},
         "invalid MIDI data at byte 23: system real-time/common status in a track"},
        {"real-time",
         {0x00, 0x90, 60, 100, 0x00, 0xF8},
         "invalid MIDI data at byte 27: system real-time/common status in a track"},
        {"data byte cut", cut_note, "unexpected end of data at byte " + end_of(cut_note)},
        {"delta cut", cut_delta, "unexpected end of data at byte " + end_of(cut_delta)},
        {"status missing", no_status, "unexpected end of data at byte " + end_of(no_status)},
        {"meta type missing", cut_meta_type, "unexpected end of data at byte " + end_of(cut_meta_type)},
        {"meta length cut", cut_meta_length, "unexpected end of data at byte " + end_of(cut_meta_length)},
        {"meta data past end", {0x00, 0xFF, 0x01, 0x05, 'a', 'b'}, "unexpected end of data at byte 26"},
        {"sysex data past end", {0x00, 0xF0, 0x03, 0x7E}, "unexpected end of data at byte 25"},
        {"meta length too long",
         {0x00, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},
         "variable-length quantity longer than 4 bytes at byte 25"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_error(smf(1, 960, {c.body})), c.error) << c.what;
}

TEST(SmfRead, NotesPairFirstInFirstOutAndEndWithTheTrack) {
    // The ons at 0 and 96 meet offs at 192 and 288. The first off closes the first on, so both
    // notes last 192 file ticks. 0x81 0x48 is 1 * 128 + 72 = 200, which puts the end of track at
    // 488 and gives the two held notes 200 file ticks each.
    const Bytes body = {
        0x00, 0x90, 60,   100,        // 0: on A (vel 100)
        0x60, 60,   90,               // 96: on B, running status (vel 90)
        0x60, 0x80, 60,   30,         // 192: off -> A
        0x60, 0x90, 60,   0,          // 288: on vel 0 -> B, release 64
        0x00, 0x80, 61,   10,         // off without on: nothing
        0x00, 0x91, 64,   80,         // 288: channel 1, never released
        0x00, 0x90, 64,   70,         // 288: channel 0, never released
        0x81, 0x48, 0xFF, 0x2F, 0x00, // 488: end of track (200 after)
        0x00, 0x90, 70,   1,          // after the end: ignored
    };
    const SmfFile f = read_ok(smf(0, 96, {body}));
    ASSERT_EQ(f.tracks.size(), 1u);
    // 96 ticks per quarter: every file tick is ten ticks here.
    const std::vector<Note> want = {
        note(0, 1920, 60, 100, 30),
        note(960, 1920, 60, 90, 64),
        note(2880, 2000, 64, 70, 64, 0),
        note(2880, 2000, 64, 80, 64, 1),
    };
    // The two held notes start together on pitch 64 and come back with channel 0 first, although
    // the file starts channel 1 first: the result is sorted, not in file order.
    EXPECT_EQ(f.tracks[0].notes, want);
    EXPECT_EQ(f.format, 0);
}

TEST(SmfRead, HangingNoteEndsAtTheEndOfTrackTick) {
    // On at 100 and end of track at 500 (960 ticks per quarter: no scaling).
    const SmfFile f = read_ok(smf(0, 960, {{0x64, 0x90, 50, 99, 0x83, 0x10, 0xFF, 0x2F, 0x00}}));
    ASSERT_EQ(f.tracks.size(), 1u);
    EXPECT_EQ(f.tracks[0].notes, (std::vector<Note>{note(100, 400, 50, 99, 64)}));

    // Without an end-of-track event the last event read closes it; a note ending
    // where it starts still lasts one tick.
    const SmfFile g = read_ok(smf(0, 960, {{0x10, 0x92, 50, 99, 0x00, 0xB2, 7, 1}}));
    EXPECT_EQ(g.tracks[0].notes, (std::vector<Note>{note(16, 1, 50, 99, 64, 2)}));
}

TEST(SmfRead, ChannelMessagesBecomeControllerEvents) {
    // Pitch bend arrives as two 7-bit halves, low one first, centred on 8192: 7F 7F is 16383 and
    // becomes 8191, 00 40 is 64 * 128 = 8192 and becomes 0. The 0x0A before the first bend is the
    // one delta that is not 0, so what follows stays at tick 10. Channel pressure and program
    // change carry one data byte, the other messages here two.
    const Bytes body = {
        0x00, 0xB3, 7,    100,  // cc 7 on channel 3
        0x00, 10,   20,         // running status: cc 10
        0x0A, 0xE0, 0,    0,    // pitch bend minimum
        0x00, 0x7F, 0x7F,       // running status: maximum
        0x00, 0xE1, 0,    0x40, // centre
        0x00, 0xD2, 55,         // channel pressure
        0x00, 0xAF, 60,   33,   // poly pressure on note 60, channel 15
        0x00, 0xC4, 12,         // program
        0x00, 13,               // running status program
    };
    const SmfFile f = read_ok(smf(2, 960, {body + kEnd}));
    ASSERT_EQ(f.tracks.size(), 1u);
    const std::vector<CtrlEvent> want = {
        ctrl(0, 3, CtrlKind::cc(7), 100),
        ctrl(0, 3, CtrlKind::cc(10), 20),
        ctrl(10, 0, CtrlKind::pitch_bend(), -8192),
        ctrl(10, 0, CtrlKind::pitch_bend(), 8191),
        ctrl(10, 1, CtrlKind::pitch_bend(), 0),
        ctrl(10, 2, CtrlKind::channel_pressure(), 55),
        ctrl(10, 15, CtrlKind::poly_pressure(60), 33),
        ctrl(10, 4, CtrlKind::program(), 12),
        ctrl(10, 4, CtrlKind::program(), 13),
    };
    EXPECT_EQ(f.tracks[0].ctrls, want);
    EXPECT_TRUE(f.tracks[0].notes.empty());
}

TEST(SmfRead, DivisionsScaleTicks) {
    struct Case {
        std::uint16_t division;
        Bytes delta; // file ticks to a controller event
        std::int64_t tick;
    };
    // Ticks are scaled by 960 / division and rounded. SMPTE files have no quarters, so one second
    // counts as 1920 ticks, two quarters at 120 bpm. In 0xE728 the high byte is -25 and the low
    // byte 40, so 1000 file ticks make a second. The rate coded as 29 (0xE3) stands for about
    // 29.97: 1120 * 1920 / (29.97 * 80) is about 896.9, which rounds to 897.
    const Case cases[] = {
        {96, {48}, 480},
        {480, {0x83, 0x73}, 998},     // 499 doubles
        {1000, {0x01}, 1},            // (960 + 500) / 1000
        {1000, {0x8F, 0x50}, 1920},   // 2000
        {0xE728, {0x87, 0x68}, 1920}, // 25 fps, 40 per frame: 1000 file ticks are one second
        {0xE828, {0x86, 0x20}, 1600}, // 24 fps, 40 per frame: 800 file ticks are 5/6 s
        {0xE250, {0x02}, 2},          // 30 fps, 80 per frame: 3840 / 2400 rounds to 2
        {0xE350, {0x88, 0x60}, 897},  // 29.97 fps, 80 per frame: 1120 (896 at 30 fps)
    };
    for (const Case& c : cases) {
        // The first program change stands at tick 0 and the second after the delta under test, so
        // ctrls[1] carries the scaled tick.
        const Bytes body = Bytes{0x00, 0xC0, 1} + c.delta + Bytes{0xC0, 2} + kEnd;
        const SmfFile f = read_ok(smf(0, c.division, {body}));
        ASSERT_EQ(f.tracks.size(), 1u);
        ASSERT_EQ(f.tracks[0].ctrls.size(), 2u);
        EXPECT_EQ(f.tracks[0].ctrls[1].tick, c.tick) << "division " << std::hex << c.division;
    }
}

TEST(SmfRead, ConductorTrackRule) {
    const Bytes tempo = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}; // 500000 us: 120 bpm
    const Bytes meter = {0x00, 0xFF, 0x58, 0x04, 3, 2, 24, 8};
    const Bytes name = {0x00, 0xFF, 0x03, 0x04, 'L', 'e', 'a', 'd'};
    const Bytes notes = {0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0};
    struct Case {
        const char* what;
        std::uint16_t format;
        std::vector<Bytes> tracks;
        std::vector<std::string> names; // of the tracks kept
    };
    // In these cases format 1 drops its first track if that has no notes and another track
    // follows, named or not. A lone track goes only when it has a tempo and no name; a name, or
    // the lack of a tempo, keeps it. Formats 0 and 2 keep their tracks as they are. An empty
    // string in the list is a track that was kept but has no name.
    const Case cases[] = {
        {"conductor then notes", 1, {tempo + meter + kEnd, name + notes + kEnd}, {"Lead"}},
        {"named conductor then notes", 1, {name + tempo + kEnd, notes + kEnd}, {""}},
        {"one named tempo track", 1, {name + tempo + kEnd}, {"Lead"}},
        {"one unnamed tempo track", 1, {tempo + kEnd}, {}},
        {"one empty track, no tempo", 1, {kEnd}, {""}},
        {"two empty tracks", 1, {kEnd, kEnd}, {""}},
        {"first track has notes", 1, {tempo + notes + kEnd, kEnd}, {"", ""}},
        {"format 0 tempo track", 0, {tempo + kEnd}, {""}},
        {"format 2 keeps all", 2, {tempo + kEnd, notes + kEnd}, {"", ""}},
    };
    for (const Case& c : cases) {
        const SmfFile f = read_ok(smf(c.format, 960, c.tracks));
        std::vector<std::string> names;
        for (const SmfTrack& t : f.tracks)
            names.push_back(t.name);
        EXPECT_EQ(names, c.names) << c.what;
        EXPECT_EQ(f.format, c.format) << c.what;
    }

    // Dropping the track does not lose its events, because tempo and meter are stored on the file
    // and not on a track. 0x07A120 is 500,000 microseconds per quarter, and 60,000,000 / 500,000 =
    // 120 bpm. The 2 in the meter event is a power of two, which gives 3/4.
    const SmfFile f = read_ok(smf(1, 960, {tempo + meter + kEnd, notes + kEnd}));
    EXPECT_EQ(f.tempos, (std::vector<SmfTempo>{{0, 120.0}}));
    EXPECT_EQ(f.meters, (std::vector<SmfMeter>{{0, 3, 4}}));

    // A header without any chunk is a valid file, and its format is still taken over.
    const SmfFile bare = read_ok(header(2, 960, 0));
    EXPECT_EQ(bare, (SmfFile{{}, {}, {}, {}, {}, 2}));
}

TEST(SmfRead, MetaEvents) {
    // At 96 ticks per quarter the delta 0x60 lands on 960. Events marked as ignored leave no entry
    // and cause no error. 0x0F4240 is 1,000,000 microseconds, so 60 bpm, and 0xFD read as a signed
    // byte is -3.
    const Bytes track1 = {
        0x00, 0xFF, 0x51, 0x03, 0x00, 0x00, 0x00,       // 0 us: ignored
        0x00, 0xFF, 0x51, 0x04, 0x00, 0x07, 0xA1, 0x20, // four bytes: ignored
        0x00, 0xFF, 0x58, 0x02, 0,    2,                // numerator 0: ignored
        0x00, 0xFF, 0x58, 0x02, 6,    8,                // 2^8: ignored
        0x00, 0xFF, 0x58, 0x01, 6,                      // too short: ignored
        0x00, 0xFF, 0x59, 0x02, 0xF8, 0,                // -8: ignored
        0x00, 0xFF, 0x59, 0x01, 0,                      // too short: ignored
        0x00, 0xFF, 0x03, 0x03, 'A',  0xC3, 0x28,       // bad UTF-8 second byte
        0x00, 0xFF, 0x03, 0x01, 'B',                    // later name: ignored
        0x60, 0xFF, 0x06, 0x02, 'm',  '2',              // marker at 960
        0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,       // 60 bpm at 960
        0x00, 0xFF, 0x58, 0x02, 7,    7,                // 7/128
        0x00, 0xFF, 0x59, 0x02, 0xFD, 1,                // three flats, minor
        0x00, 0xFF, 0x7F, 0x02, 1,    2,                // sequencer-specific: ignored
        0x00, 0xF0, 0x02, 0x43, 0xF7,                   // sysex: skipped
        0x00, 0xF7, 0x01, 0x43,                         // escape: skipped
    };
    const Bytes track2 = {
        0x00, 0xFF, 0x06, 0x03, 0xE2, 0x82, 0xAC,            // "€" at 0
        0x60, 0xFF, 0x06, 0x02, 'm',  '3',                   // second marker at 960, after m2
        0x00, 0xFF, 0x06, 0x05, 0xF0, 0x9F, 0x8E, 'x', 0xFF, // cut 4-byte sequence, stray byte
        0x00, 0xFF, 0x59, 0x02, 7,    0,                     // seven sharps, major
        0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,            // 120 bpm at 960, after 60
    };
    // Format 2 keeps both tracks, while their tempos, meters, keys and markers are merged into
    // lists of the whole file, ordered by tick and, at equal ticks, by track.
    const SmfFile f = read_ok(smf(2, 96, {track1 + kEnd, track2 + kEnd}));
    ASSERT_EQ(f.tracks.size(), 2u);
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte. So 0xC3 alone
    // becomes U+FFFD, and 0x28 stays as an opening bracket.
    EXPECT_EQ(f.tracks[0].name, "A\xEF\xBF\xBD(");
    EXPECT_EQ(f.tracks[1].name, "");
    // Entries at one tick stand side by side; the later one does not replace the earlier.
    EXPECT_EQ(f.tempos, (std::vector<SmfTempo>{{960, 60.0}, {960, 120.0}}));
    EXPECT_EQ(f.meters, (std::vector<SmfMeter>{{960, 7, 128}}));
    EXPECT_EQ(f.keys, (std::vector<SmfKey>{{960, -3, true}, {960, 7, false}}));
    // The marker at 0 comes from the second track, so the list cannot be in reading order. The cut
    // sequence F0 9F 8E gives one replacement character for its three bytes, and the stray FF
    // gives one more.
    const std::vector<SmfMarker> markers = {
        {0, "\xE2\x82\xAC"}, {960, "m2"}, {960, "m3"}, {960, "\xEF\xBF\xBDx\xEF\xBF\xBD"}};
    EXPECT_EQ(f.markers, markers);
}

TEST(SmfRead, UnknownChunksAreSkippedAndTrackCountIsNotConsulted) {
    // The header announces 7 tracks, but the two MTrk chunks present decide the count. The empty
    // one counts too, though it has no end-of-track event.
    Bytes file = header(2, 960, 7);
    add_chunk(file, "XFIH", {1, 2, 3});
    add_chunk(file, "MTrk", Bytes{0x00, 0xC0, 5} + kEnd);
    add_chunk(file, "MTrk", {});
    const SmfFile f = read_ok(file);
    ASSERT_EQ(f.tracks.size(), 2u);
    EXPECT_EQ(f.tracks[0].ctrls.size(), 1u);
}

TEST(SmfRead, TrackLimit) {
    Bytes file = header(2, 960, 0);
    // Empty bodies keep the file small, at 8 bytes per track.
    for (std::size_t i = 0; i < kMaxTracks; ++i)
        add_chunk(file, "MTrk", {});
    EXPECT_EQ(read_ok(file).tracks.size(), kMaxTracks);
    // Taken before the extra chunk is added, so it is the offset where that chunk starts, which
    // the error has to carry.
    const std::uint64_t extra_at = file.size();
    add_chunk(file, "MTrk", {});
    const auto r = smf::read(file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "too many tracks (limit 4096)");
    EXPECT_EQ(r.error().offset, extra_at);
}

TEST(SmfRead, EventLimitIsSharedByAllTracks) {
    // Empty system-exclusive events: three bytes each, nothing kept.
    auto sysex_track = [](std::size_t events) {
        Bytes body;
        body.reserve(events * 3);
        for (std::size_t i = 0; i < events; ++i)
            body.insert(body.end(), {0x00, 0xF0, 0x00});
        return body;
    };
    // Neither part reaches the limit alone, so a count kept per track would let the larger files
    // pass. Subtracting the half keeps the sum exact even for an odd limit.
    const Bytes first = sysex_track(kMaxEvents / 2);
    const Bytes second = sysex_track(kMaxEvents - kMaxEvents / 2);
    // Exactly the limit is accepted; the next check adds a single program change in a third track.
    EXPECT_TRUE(smf::read(smf(1, 960, {first, second})));
    EXPECT_EQ(read_error(smf(1, 960, {first, second, {0x00, 0xC0, 0x00}})),
              "too many events (limit 5000000)");
    // The end-of-track event counts too.
    EXPECT_EQ(read_error(smf(1, 960, {first, second + kEnd})), "too many events (limit 5000000)");
}

// ---------------------------------------------------------------------------
// Writing

TEST(SmfWrite, EmptyFileIsAHeaderOnly) {
    // Without content no conductor track is written either, so the header gives 0 tracks.
    const auto bytes = smf::write(SmfFile{});
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, header(1, 960, 0));
    EXPECT_EQ(read_ok(*bytes), SmfFile{});
}

TEST(SmfWrite, ExactBytesWithOrderAtOneTickAndRunningStatus) {
    SmfFile f;
    f.tempos = {{0, 120.0}};
    f.meters = {{0, 6, 8}};
    f.keys = {{0, 9, false}}; // clamped to 7
    f.markers = {{-5, "Go"}}; // clamped to tick 0
    SmfTrack t;
    t.name = "Bass";
    // Velocity 0 has to become 1, because a note-on with velocity 0 means note-off. The second
    // note starts at tick 10, where the first ends and two controllers fall as well, which makes
    // that tick the test of ordering.
    t.notes = {note(0, 10, 40, 0, 200), note(10, 10, 200, 100, 5)};
    // Channel 17 keeps its low four bits: 17 - 16 = 1. Both events are then on channel 1 and can
    // share a status byte. The bend of 9000 becomes 9000 + 8192 = 17192, above the 14-bit maximum
    // of 16383.
    t.ctrls = {ctrl(10, 17, CtrlKind::cc(200), 300), ctrl(10, 1, CtrlKind::cc(1), -4),
               ctrl(20, 0, CtrlKind::pitch_bend(), 9000), ctrl(20, 0, CtrlKind::program(), 3)};
    f.tracks = {t};
    const auto bytes = smf::write(f);
    ASSERT_TRUE(bytes) << bytes.error().message();

    // One track goes in and two come out: tempo, meter, key and marker go into a conductor track
    // placed before the others.
    Bytes want = header(1, 960, 2);
    // The meter event stores its denominator as an exponent: 8 is 2 to the power 3, hence the 3.
    add_chunk(want, "MTrk", {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,    // tempo
                             0x00, 0xFF, 0x58, 0x04, 6,    3,    24,   8, // meter
                             0x00, 0xFF, 0x59, 0x02, 7,    0,             // key
                             0x00, 0xFF, 0x06, 0x02, 'G',  'o',           // marker
                             0x00, 0xFF, 0x2F, 0x00});
    // At a shared tick note-offs come first, then controllers in their given order, then note-ons.
    // With the off before the on, a key can be struck again at the very tick it is released.
    add_chunk(want, "MTrk", {0x00, 0xFF, 0x03, 0x04, 'B', 'a', 's', 's', // name
                             0x00, 0x90, 40,   1,                        // velocity 0 written as 1
                             0x0A, 0x80, 40,   127,                      // note-off first at tick 10
                             0x00, 0xB1, 127,  127,  // channel 17 -> 1, controller and value clamped
                             0x00, 1,    0,          // running status, value clamped to 0
                             0x00, 0x90, 127,  100,  // note-on last, pitch capped
                             0x0A, 0x80, 127,  5,    // note-off
                             0x00, 0xE0, 0x7F, 0x7F, // bend clamped to 16383
                             0x00, 0xC0, 3,          // program
                             0x00, 0xFF, 0x2F, 0x00});
    EXPECT_EQ(*bytes, want);
}

TEST(SmfWrite, OverlappingNotesOfOneKeyAreResolved) {
    struct Case {
        const char* what;
        std::vector<Note> in;
        std::vector<Note> out; // as read back
    };
    // A note-off names just channel and key, so two notes sounding on one key could not be told
    // apart in the file. A later start therefore ends the earlier note: 0 to 1000 with a note at
    // 100 becomes 0 to 100, and the outer note does not resume at 110. Times before 0 move to 0:
    // start -50 with length 100 ends at 50 and so lasts 50, while length 10 ends before 0 and gets
    // the one-tick minimum.
    const Case cases[] = {
        {"overlap cuts the first",
         {note(0, 100, 60), note(50, 100, 60)},
         {note(0, 50, 60), note(50, 100, 60)}},
        {"same start keeps the longer", {note(0, 10, 60, 90), note(0, 30, 60, 80)}, {note(0, 30, 60, 80)}},
        {"same start and end keeps the first",
         {note(0, 10, 60, 90), note(0, 10, 60, 80)},
         {note(0, 10, 60, 90)}},
        {"other channel untouched",
         {note(0, 100, 60, 100, 64, 0), note(50, 100, 60, 100, 64, 1)},
         {note(0, 100, 60, 100, 64, 0), note(50, 100, 60, 100, 64, 1)}},
        {"channels compared by low bits",
         {note(0, 100, 60, 100, 64, 0), note(50, 100, 60, 100, 64, 16)},
         {note(0, 50, 60), note(50, 100, 60)}},
        {"contained note cuts the outer one",
         {note(0, 1000, 60), note(100, 10, 60)},
         {note(0, 100, 60), note(100, 10, 60)}},
        {"zero length lasts a tick", {note(5, 0, 60)}, {note(5, 1, 60)}},
        {"negative start clamped", {note(-50, 100, 60)}, {note(0, 50, 60)}},
        {"entirely before zero", {note(-50, 10, 60)}, {note(0, 1, 60)}},
        {"length saturates", {note(1, std::numeric_limits<std::int64_t>::max(), 60)}, {}},
    };
    for (const Case& c : cases) {
        SmfFile f;
        f.tracks.push_back({"t", c.in, {}});
        const auto bytes = smf::write(f);
        // An empty list marks the case that must fail. Its end, 1 plus the largest 64-bit value,
        // is held at 9223372036854775807, and the delta from tick 1 is one less, the number in the
        // message.
        if (c.out.empty()) {
            ASSERT_FALSE(bytes) << c.what;
            EXPECT_EQ(bytes.error().message(),
                      "cannot write MIDI file: value 9223372036854775806 does not fit in "
                      "a MIDI variable-length quantity")
                << c.what;
            continue;
        }
        ASSERT_TRUE(bytes) << c.what;
        // The conductor track is dropped again on reading, which leaves the one track that was put
        // in.
        const SmfFile back = read_ok(*bytes);
        ASSERT_EQ(back.tracks.size(), 1u) << c.what;
        EXPECT_EQ(back.tracks[0].notes, c.out) << c.what;
    }
}

TEST(SmfWrite, Failures) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<SmfTempo> tempos;
        std::vector<SmfMeter> meters;
        std::string error;
    };
    // A tempo must be finite and above 0, and a denominator a power of two, since the file stores
    // only its exponent. The large negative tempo checks that the message prints the number in
    // full and not in exponent form.
    const Case cases[] = {
        {{{0, 0.0}}, {}, "cannot write MIDI file: invalid tempo 0 bpm"},
        {{{0, -90.5}}, {}, "cannot write MIDI file: invalid tempo -90.5 bpm"},
        {{{0, nan}}, {}, "cannot write MIDI file: invalid tempo NaN bpm"},
        {{{0, inf}}, {}, "cannot write MIDI file: invalid tempo inf bpm"},
        {{{0, 120.0}, {960, 1e20 * -1}},
         {},
         "cannot write MIDI file: invalid tempo -100000000000000000000 bpm"},
        {{}, {{0, 4, 3}}, "cannot write MIDI file: meter denominator 3 is not a power of two"},
        {{}, {{0, 4, 0}}, "cannot write MIDI file: meter denominator 0 is not a power of two"},
    };
    for (const Case& c : cases) {
        SmfFile f;
        f.tempos = c.tempos;
        f.meters = c.meters;
        const auto r = smf::write(f);
        ASSERT_FALSE(r) << c.error;
        EXPECT_EQ(r.error().message(), c.error);
    }

    SmfFile far;
    // A variable-length quantity has at most four bytes of 7 bits, so 2 to the power 28, minus 1,
    // is the farthest a single delta can reach.
    far.markers = {{268435455, "ok"}};
    EXPECT_TRUE(smf::write(far));
    far.markers = {{268435456, "too far"}};
    EXPECT_EQ(smf::write(far).error().message(),
              "cannot write MIDI file: value 268435456 does not fit in a MIDI variable-length quantity");

    SmfFile crowded;
    // The conductor track counts too: 65535 + 1 no longer fits the header's 16-bit track count,
    // while 65534 + 1 just does.
    crowded.tracks.resize(65535);
    EXPECT_EQ(smf::write(crowded).error().message(), "cannot write MIDI file: more than 65535 tracks");
    crowded.tracks.resize(65534);
    EXPECT_TRUE(smf::write(crowded));
}

TEST(SmfWrite, ExtremeTemposAreClamped) {
    SmfFile f;
    // A tempo is stored as microseconds per quarter in three bytes, so 16777215 is the slowest,
    // about 3.58 bpm, and 1 microsecond the fastest.
    f.tempos = {{0, 1e-9}, {1, 1e9}, {2, 0.5}};
    const auto bytes = smf::write(f);
    ASSERT_TRUE(bytes);
    const SmfFile back = read_ok(*bytes);
    ASSERT_EQ(back.tempos.size(), 3u);
    EXPECT_DOUBLE_EQ(back.tempos[0].bpm, 60'000'000.0 / 16777215);
    EXPECT_DOUBLE_EQ(back.tempos[1].bpm, 60'000'000.0);
    EXPECT_DOUBLE_EQ(back.tempos[2].bpm, 60'000'000.0 / 16777215); // 120,000,000 us is beyond 24 bits
}

// A file with something of everything, as the reader returns it (sorted notes,
// non-overlapping per key, values inside the MIDI ranges).
SmfFile rich_file() {
    SmfFile f;
    f.tempos = {{0, 120.0}, {3840, 96.0}, {7680, 150.0}};
    f.meters = {{0, 4, 4}, {3840, 7, 8}, {7680, 3, 2}};
    f.markers = {{0, "Intro"}, {3840, "Verse \xC3\xA9t\xC3\xA9"}};
    // Two keys at tick 7680 check that the order within a tick survives.
    f.keys = {{0, 0, false}, {3840, -3, true}, {7680, 4, false}, {7680, 2, true}};
    SmfTrack piano;
    piano.name = "Piano \xE2\x99\xAA";
    // Pitch 60 sounds on channels 0 and 9 at once, and the note at 480 starts exactly where the
    // one on channel 0 ends. The list must stay in order of start, then pitch, then channel,
    // because it is compared element by element with the sorted list from the reader.
    piano.notes = {note(0, 480, 60, 100, 64),  note(0, 960, 60, 80, 10, 9),
                   note(0, 480, 64, 90, 0, 0), note(480, 480, 60, 127, 127),
                   note(960, 1, 0, 1, 64),     note(1000, 200000, 127, 64, 3, 15)};
    // Covers both ends of the bend range and a tick of 200000000, whose delta is still below the
    // limit of 268435455.
    piano.ctrls = {ctrl(0, 0, CtrlKind::program(), 0),
                   ctrl(0, 0, CtrlKind::cc(64), 127),
                   ctrl(480, 0, CtrlKind::pitch_bend(), -8192),
                   ctrl(480, 0, CtrlKind::pitch_bend(), 8191),
                   ctrl(481, 2, CtrlKind::channel_pressure(), 5),
                   ctrl(481, 3, CtrlKind::poly_pressure(61), 77),
                   ctrl(5000, 15, CtrlKind::cc(0), 0),
                   ctrl(200000000, 0, CtrlKind::cc(7), 100)};
    SmfTrack drums; // no name
    // Starts are 240 apart and lengths 120, so no two of these notes overlap and the writer has
    // nothing to cut.
    for (int i = 0; i < 64; ++i)
        drums.notes.push_back(note(i * 240, 120, 36 + i % 3, 100, 64, 9));
    // A track with a name but no events has to come back as well.
    SmfTrack empty;
    empty.name = "Empty";
    f.tracks = {piano, drums, empty};
    return f;
}

TEST(SmfRoundTrip, WrittenFileReadsBackTheSame) {
    const SmfFile f = rich_file();
    const auto bytes = smf::write(f);
    ASSERT_TRUE(bytes) << bytes.error().message();
    SmfFile back = read_ok(*bytes);
    EXPECT_EQ(back.format, 1);
    back.format = f.format;
    // Equality covers the conductor data too: it was written as a track of its own and has to
    // return to the file's lists, leaving the three tracks put in.
    EXPECT_EQ(back, f);

    // A tempo that is no whole number of microseconds per quarter comes back to that precision.
    SmfFile odd;
    // 60,000,000 / 133 is about 451127.82 microseconds, which is stored as 451128.
    odd.tempos = {{0, 133.0}};
    const SmfFile odd_back = read_ok(*smf::write(odd));
    ASSERT_EQ(odd_back.tempos.size(), 1u);
    EXPECT_DOUBLE_EQ(odd_back.tempos[0].bpm, 60'000'000.0 / 451128);
}

// ---------------------------------------------------------------------------
// An independent reader judges what we write.

std::string python_with_mido() {
    // The interpreter at the fixed path is tried before the one found through PATH.
    for (const char* p : {"/usr/bin/python3", "python3"}) {
        const std::string cmd = std::string(p) + " -c 'import mido' >/dev/null 2>&1";
        // The result is 0 only if the interpreter ran and the import worked, so a missing Python
        // and a missing mido look the same here and the next candidate is tried.
        if (std::system(cmd.c_str()) == 0)
            return p;
    }
    return {};
}

// Returns what the command prints on standard output, or an empty string if the pipe cannot be
// opened. The exit status is not passed on; the caller notices a failed script because the text
// does not parse as JSON.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe)
        return out;
    char buf[4096];
    std::size_t n;
    // Appends by the count that fread returns, so a short last block adds no stale bytes from the
    // buffer.
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    pclose(pipe);
    return out;
}

// Pairs note-ons and note-offs itself (first in, first out per channel and key)
// and reports every track, with absolute ticks, as JSON.
constexpr const char* kMidoDump = R"(
import json, sys, mido
mid = mido.MidiFile(sys.argv[1])
out = {"type": mid.type, "ticks_per_beat": mid.ticks_per_beat, "tracks": []}
def text(s):
    return s.encode("latin-1").decode("utf-8")
for track in mid.tracks:
    t = {"name": "", "notes": [], "ctrls": [], "tempos": [], "meters": [], "keys": [], "markers": [], "end": 0}
    tick, pending = 0, {}
    for msg in track:
        tick += msg.time
        if msg.type == "note_on" and msg.velocity > 0:
            pending.setdefault((msg.channel, msg.note), []).append((tick, msg.velocity))
        elif msg.type in ("note_off", "note_on"):
            start, vel = pending[(msg.channel, msg.note)].pop(0)
            rel = msg.velocity if msg.type == "note_off" else 64
            t["notes"].append([start, tick - start, msg.note, vel, rel, msg.channel])
        elif msg.type == "control_change":
            t["ctrls"].append([tick, msg.channel, "cc", msg.control, msg.value])
        elif msg.type == "pitchwheel":
            t["ctrls"].append([tick, msg.channel, "bend", 0, msg.pitch])
        elif msg.type == "aftertouch":
            t["ctrls"].append([tick, msg.channel, "pressure", 0, msg.value])
        elif msg.type == "polytouch":
            t["ctrls"].append([tick, msg.channel, "poly", msg.note, msg.value])
        elif msg.type == "program_change":
            t["ctrls"].append([tick, msg.channel, "program", 0, msg.program])
        elif msg.type == "track_name":
            t["name"] = text(msg.name)
        elif msg.type == "set_tempo":
            t["tempos"].append([tick, msg.tempo])
        elif msg.type == "time_signature":
            t["meters"].append([tick, msg.numerator, msg.denominator, msg.clocks_per_click,
                                msg.notated_32nd_notes_per_beat])
        elif msg.type == "key_signature":
            t["keys"].append([tick, msg.key])
        elif msg.type == "marker":
            t["markers"].append([tick, text(msg.text)])
        elif msg.type == "end_of_track":
            t["end"] = tick
    assert not any(pending.values())
    out["tracks"].append(t)
print(json.dumps(out))
)";

// The sharps must lie between -7 and 7. Adding 7 turns them into the index, so 0 is C or Am, and
// -3 in minor is entry 4, Cm. The names have to match mido's spelling, since they are compared as
// text.
std::string mido_key(const SmfKey& k) {
    static const char* major[] = {"Cb", "Gb", "Db", "Ab", "Eb", "Bb", "F", "C",
                                  "G",  "D",  "A",  "E",  "B",  "F#", "C#"};
    static const char* minor[] = {"Abm", "Ebm", "Bbm", "Fm",  "Cm",  "Gm",  "Dm", "Am",
                                  "Em",  "Bm",  "F#m", "C#m", "G#m", "D#m", "A#m"};
    return (k.minor ? minor : major)[k.sharps + 7];
}

TEST(SmfRoundTrip, IndependentReaderAgrees) {
    const std::string python = python_with_mido();
    // Fails instead of skipping, so a machine without mido cannot pass this test.
    ASSERT_FALSE(python.empty()) << "python3 with mido is needed to judge written MIDI files";

    const SmfFile f = rich_file();
    const auto bytes = smf::write(f);
    ASSERT_TRUE(bytes);
    // The process id keeps test processes that run side by side out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("velmora_smf_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto midi_path = dir / "rich.mid";
    const auto script_path = dir / "dump.py";
    // The stream is a temporary that is closed at the end of the statement, so the file is
    // complete before Python opens it. The script below is written in the same way.
    std::ofstream(midi_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    std::ofstream(script_path) << kMidoDump;
    // Standard error is joined in so that a Python traceback ends up in the output, which the
    // parse check below prints.
    const std::string out = run(python + " " + script_path.string() + " " + midi_path.string() + " 2>&1");
    // Done before the checks that can end the test early; the output is already in memory.
    std::filesystem::remove_all(dir);

    nlohmann::json got;
    ASSERT_NO_THROW(got = nlohmann::json::parse(out)) << out;
    EXPECT_EQ(got["type"], 1);
    EXPECT_EQ(got["ticks_per_beat"], 960);
    // One more than was put in: the conductor track comes first, so input track i is entry i + 1
    // of the dump.
    ASSERT_EQ(got["tracks"].size(), f.tracks.size() + 1);

    nlohmann::json conductor = got["tracks"][0];
    nlohmann::json tempos = nlohmann::json::array(), meters = nlohmann::json::array(),
                   keys = nlohmann::json::array(), markers = nlohmann::json::array();
    // mido reports whole microseconds per quarter, so the expected value is rounded too: 96 bpm
    // gives 625000.
    for (const auto& t : f.tempos)
        tempos.push_back({t.tick, std::lround(60'000'000.0 / t.bpm)});
    // The 24 and 8 are the last two bytes the writer puts into a meter event, as in the
    // exact-bytes test.
    for (const auto& m : f.meters)
        meters.push_back({m.tick, m.numerator, m.denominator, 24, 8});
    for (const auto& k : f.keys)
        keys.push_back({k.tick, mido_key(k)});
    for (const auto& m : f.markers)
        markers.push_back({m.tick, m.text});
    EXPECT_EQ(conductor["tempos"], tempos);
    EXPECT_EQ(conductor["meters"], meters);
    EXPECT_EQ(conductor["keys"], keys);
    EXPECT_EQ(conductor["markers"], markers);
    EXPECT_TRUE(conductor["notes"].empty());

    for (std::size_t i = 0; i < f.tracks.size(); ++i) {
        const SmfTrack& track = f.tracks[i];
        const nlohmann::json& t = got["tracks"][i + 1];
        // The script encodes mido's text as Latin-1 to regain the raw bytes and decodes those as
        // UTF-8, so names with symbols compare directly.
        EXPECT_EQ(t["name"], track.name);
        // mido lists notes in order of their ends; compare as sets.
        auto notes = t["notes"];
        // JSON arrays compare field by field, start first. Both sides are sorted this way, and
        // their fields must stand in the same order as in the script.
        std::sort(notes.begin(), notes.end());
        nlohmann::json want_notes = nlohmann::json::array();
        for (const Note& n : track.notes)
            want_notes.push_back({n.start, n.length, n.pitch, n.velocity, n.release_velocity, n.channel});
        std::sort(want_notes.begin(), want_notes.end());
        EXPECT_EQ(notes, want_notes) << "track " << i;

        nlohmann::json want_ctrls = nlohmann::json::array();
        for (const CtrlEvent& c : track.ctrls) {
            // Indexed by the numeric value of the kind's type, so the entries must follow the
            // order of that enum.
            static const char* kinds[] = {"cc", "bend", "pressure", "poly", "program"};
            // The script reports 0 as the number of bend, pressure and program events, so the
            // kinds made for these must hold 0 there too.
            want_ctrls.push_back(
                {c.tick, c.channel, kinds[static_cast<int>(c.kind.type)], c.kind.number, c.value});
        }
        // Compared without sorting, unlike the notes, so controllers at one tick must keep their
        // order.
        EXPECT_EQ(t["ctrls"], want_ctrls) << "track " << i;
    }
}

} // namespace
} // namespace velmora::midi
