// The imports: MIDI files (export and import judged by mido) and movies.

#include "commands/file/file_commands.h"
#include "fixtures.h"
#include "render_support.h"

#include <velmora/engine/catalog.h>
#include <velmora/engine/file_ops.h>
#include <velmora/engine/inspect.h>
#include <velmora/midi/smf.h>
#include <velmora/model/group_file.h>
#include <velmora/model/session_file.h>

#include <fstream>
#include <sstream>
#include <tuple>

#include <fmt/format.h>

#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

namespace fs = std::filesystem;
using testing::J;
using testing::Scratch;
using testing::ToneSession;
using testing::tool;
using namespace testing::file_commands;

// ---------------------------------------------------------------- MIDI files

std::string mido_dump(const fs::path& file) {
    // A message's time is a delta from the one before it, so `t` sums them into absolute ticks and
    // starts again at 0 for each track. A note_on with velocity 0 counts as a note end, as MIDI
    // allows, so either way of ending a note prints the same `off` line.
    const std::string script = R"(
import sys, mido
mid = mido.MidiFile(sys.argv[1])
for ti, tr in enumerate(mid.tracks):
    t = 0
    for m in tr:
        t += m.time
        if m.type == 'note_on' and m.velocity > 0:
            print(ti, t, 'on', m.channel, m.note, m.velocity)
        elif m.type == 'note_off' or (m.type == 'note_on' and m.velocity == 0):
            print(ti, t, 'off', m.channel, m.note)
        elif m.type == 'set_tempo':
            print(ti, t, 'tempo', m.tempo)
        elif m.type == 'time_signature':
            print(ti, t, 'meter', m.numerator, m.denominator)
        elif m.type == 'marker':
            print(ti, t, 'marker', m.text)
        elif m.type == 'key_signature':
            print(ti, t, 'key', m.key)
        elif m.type == 'track_name':
            print(ti, t, 'name', m.name)
print('ppq', mid.ticks_per_beat)
)";
    // The script travels inside double quotes on the command line, so it may hold only single
    // quotes itself; a double quote in it would end the argument early. The file arrives as
    // `sys.argv[1]`, because with `-c` Python keeps index 0 for itself.
    return tool("/usr/bin/python3 -c \"" + script + "\" " + testing::q(file)).out;
}

// Checks the export twice: mido reads the file as an independent judge, then the importer brings
// it back into a fresh session. A mistake shared by the project's own writer and reader would pass
// the second check but not the first.
TEST(MidiFiles, ExportReadsInMidoAndImportsBackToTheSameNotes) {
    if (tool("/usr/bin/python3 -c 'import mido'").status != 0)
        GTEST_SKIP() << "python3-mido is not installed";
    Scratch dir;
    MidiSession m;
    Engine e(m.s);
    const fs::path file = dir / "song.mid";
    const auto reply = run_ok(e, "file.export_midi", J(R"({"path": ")" + file.string() + R"("})"));
    EXPECT_EQ(reply["bytes"].get<std::uint64_t>(), fs::file_size(file));

    // Each expected line is searched with its newline, so a value with extra digits, such as `ppq
    // 9600`, cannot match. The tempo is in microseconds per quarter: 60000000 / 100 bpm = 600000.
    // One 4/4 bar is 4 * 960 = 3840 ticks, where the 3/4 meter begins.
    const std::string dump = mido_dump(file);
    // Conductor track: tempo 100 bpm, 4/4 then 3/4 at bar 2, the marker one second in (100 bpm: 1600 ticks).
    for (const char* line : {"0 0 tempo 600000", "0 0 meter 4 4", "0 3840 meter 3 4", "0 1600 marker Verse",
                             "1 0 name Keys", "1 960 on 0 60 100", "1 1440 off 0 60", "1 1920 on 0 64 90",
                             "1 2880 off 0 64", "1 2880 on 1 67 80", "1 3360 off 1 67", "ppq 960"})
        EXPECT_NE(dump.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << dump;
    EXPECT_EQ(dump.find(" key "), std::string::npos) << "no key signatures";

    Engine back(Session::named("Other", 48000));
    const auto imported = run_ok(back, "file.import_midi", J(R"({"path": ")" + file.string() + R"("})"));
    // The file has two tracks, but the conductor track holds no notes, so only `Keys` becomes a
    // session track.
    ASSERT_EQ(imported["tracks"].size(), 1u);
    const model::Track* t = back.session->find_track(imported["tracks"][0].get<Id>());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->name, "Keys");
    EXPECT_EQ(t->kind, model::TrackKind::Instrument);
    EXPECT_EQ(t->instrument->plugin, "subtractive_synth");
    const auto& clip = t->playlists.at(0).clips.at(0);
    const auto& notes = std::get<model::MidiContent>(clip.content).sequence.notes;
    // The file's notes start at the clip's tick; imported at 0 they keep their file ticks.
    const auto& orig = std::get<model::MidiContent>(m.s.find_clip(m.clip)->content).sequence.notes;
    // This must stop the test on a mismatch, since the loop uses one index for both lists.
    ASSERT_EQ(notes.size(), orig.size());
    for (std::size_t k = 0; k < notes.size(); ++k) {
        EXPECT_EQ(notes[k].pitch, orig[k].pitch);
        EXPECT_EQ(notes[k].velocity, orig[k].velocity);
        EXPECT_EQ(notes[k].channel, orig[k].channel);
        // The exported clip starts one quarter in, at tick 960, and its notes count from the clip.
        // The new clip starts at 0 instead, so the lead-in moves into the notes: a note at 0 comes
        // back at 960, one at 960 at 1920.
        EXPECT_EQ(notes[k].start, orig[k].start + 960);
        EXPECT_EQ(notes[k].length, orig[k].length);
    }
    EXPECT_EQ(back.session->tempo.tempos.front().bpm, 100.0);
}

// Export writes what the clip lets sound, not all that its content stores. Notes and a held pedal
// must both finish at the clip's end, or they would ring on in whatever plays the file.
TEST(MidiFiles, ExportCutsAtTheClipEndAndReleasesTheSustainPedal) {
    MidiSession m;
    auto& clip = m.s.find_track(m.track)->playlists.at(0).clips.at(0);
    // A quarter at 100 bpm is 28800 samples, so the clip lasts 43200 samples or 1440 ticks, and
    // from its start at 960 ends at tick 2400. The second note, at 960 in the clip, keeps 1440 -
    // 960 = 480 ticks; the third, at 1920, lies past the end.
    clip.length = 28800 * 3 / 2; // 1.5 beats: the second note is cut, the third dropped
    // The sustain pedal goes down at clip tick 100 and the content never lifts it. The second
    // controller event found in the file is therefore one the export adds: value 0 at tick 2400.
    std::get<model::MidiContent>(clip.content).sequence.ctrls = {{100, 0, model::CtrlKind::cc(64), 127}};
    Engine e(m.s);
    auto bytes = file_ops::export_midi(e, std::nullopt);
    ASSERT_TRUE(bytes.ok());
    auto file = midi::smf::read(*bytes);
    ASSERT_TRUE(file.ok());
    ASSERT_EQ(file->tracks.size(), 1u);
    const auto& notes = file->tracks[0].notes;
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1].start, 960 + 960);
    EXPECT_EQ(notes[1].length, 480); // ends at the clip's end tick 2400
    ASSERT_EQ(file->tracks[0].ctrls.size(), 2u);
    EXPECT_EQ(file->tracks[0].ctrls[1].tick, 2400);
    EXPECT_EQ(file->tracks[0].ctrls[1].value, 0);

    const Id audio = *m.s.add_track(model::TrackKind::Audio, model::ChannelFormat(), "Gtr");
    // The session still holds its MIDI track; the request names just the audio one. The error is
    // about the requested tracks, not the whole session.
    Engine only_audio(m.s);
    EXPECT_EQ(error_of(only_audio, "file.export_midi",
                       J(R"({"path": "/tmp/x.mid", "tracks": [)" + std::to_string(audio) + "]}")),
              "bad parameters for `file.export_midi`: none of the requested tracks hold MIDI");
}

TEST(MidiFiles, ImportNamesTracksPicksInstrumentsAndFailsWhole) {
    midi::SmfFile f;
    f.tempos = {{0, 120.0}};
    f.tracks.resize(3);
    // Both notes are on channel 9 counted from 0, the General MIDI drum channel, and the track has
    // no name. That channel leads to `drum_synth` below, and the missing name to a numbered one.
    f.tracks[1].notes = {{36, 100, 0, 9, 0, 240}, {38, 100, 0, 9, 960, 240}};
    f.tracks[2].name = "Bass";
    f.tracks[2].notes = {{40, 100, 0, 0, 0, 4 * 3840}};
    const auto bytes = *midi::smf::write(f);
    Engine e(Session::named("S", 48000));
    auto ids = file_ops::import_midi(e, bytes, 0, true);
    ASSERT_TRUE(ids.ok());
    // Three tracks in the file give two ids, because a track without notes makes no session track.
    // The ids follow the file's order.
    ASSERT_EQ(ids->size(), 2u);
    const model::Track* drums = e.session->find_track((*ids)[0]);
    const model::Track* bass = e.session->find_track((*ids)[1]);
    EXPECT_EQ(drums->name, "MIDI 2"); // the empty first track keeps its number
    EXPECT_EQ(drums->instrument->plugin, "drum_synth");
    EXPECT_EQ(bass->name, "Bass");
    EXPECT_EQ(bass->instrument->plugin, "subtractive_synth");
    EXPECT_EQ(bass->playlists.at(0).clips.at(0).length, 384000); // four bars of 4/4 at 120 bpm

    // Kept across the failing imports below. The comparison near the end shows that none of them
    // left a changed session behind.
    const SessionRef before = e.session;
    // Only the first 19 characters are compared, the path and its colon, so the reason that
    // follows may be worded freely.
    EXPECT_EQ(error_of(e, "file.import_midi", J(R"({"path": "/nonexistent/x.mid"})")).substr(0, 19),
              "/nonexistent/x.mid:");
    Scratch dir;
    // The text opens with the chunk name of a real MIDI file but no valid header follows, so the
    // failure has to come from reading the contents, not from a missing file.
    spill(dir / "bad.mid", "MThd nonsense");
    EXPECT_NE(error_of(e, "file.import_midi", J(R"({"path": ")" + (dir / "bad.mid").string() + R"("})")),
              "ok");
    EXPECT_EQ(e.session, before);
    EXPECT_EQ(error_of(e, "file.import_midi", J("{}")),
              "bad parameters for `file.import_midi`: `path` required");
}

// A file with a tempo change imported at a position plays as it does at 0,
// only later: its tempo map follows the clip's start, and the session's tempo
// before the clip stays. The session runs at 100 bpm with a 3/4 bar 2, so bar
// 3 begins 4.2 s in and 4 s lies inside bar 2.
TEST(MidiFiles, ImportAtAPositionKeepsTheFilesTimingFromThere) {
    Scratch dir;
    midi::SmfFile f;
    f.tempos = {{0, 90.0}, {1920, 150.0}};
    f.meters = {{0, 6, 8}};
    f.tracks.resize(1);
    f.tracks[0].notes = {{60, 100, 0, 0, 0, 240},
                         {62, 100, 0, 0, 960, 480},
                         {64, 100, 0, 0, 2400, 240},
                         {65, 100, 0, 0, 4000, 960}};
    const auto bytes = *midi::smf::write(f);
    spill(dir / "turn.mid", std::string(bytes.begin(), bytes.end()));

    struct Played {
        Samples at = 0;
        Samples length = 0;
        std::vector<Samples> notes; // each note's sample minus the clip's start
    };
    // `at` is pasted into the parameters as raw JSON, so a caller can pass a number, an object or
    // a quoted string. Every call builds its own session; otherwise the tempo map left by one
    // import would move the positions of the next.
    auto import_at = [&](const char* at, Samples expected_at, model::Ticks expected_tick) {
        MidiSession m;
        Engine e(m.s);
        const auto reply =
            run_ok(e, "file.import_midi",
                   J(fmt::format(R"({{"path": "{}", "at": {}}})", (dir / "turn.mid").string(), at)));
        Played p;
        // A plain check with an early return, because gtest's ASSERT macros return no value and so
        // cannot be used in a lambda that returns `Played`.
        if (!reply["tracks"].is_array() || reply["tracks"].size() != 1) {
            ADD_FAILURE() << at << ": " << reply.dump();
            return p;
        }
        const Session& s = *e.session;
        const model::Clip& clip = s.find_track(reply["tracks"][0].get<Id>())->playlists.at(0).clips.at(0);
        p.at = clip.start;
        p.length = clip.length;
        EXPECT_EQ(p.at, expected_at) << at;
        const model::Ticks start = s.tempo.sample_to_tick(clip.start, s.sample_rate);
        EXPECT_EQ(start, expected_tick) << at;
        // Note starts are ticks from the clip's start. Each is made absolute, turned into samples
        // by the session's tempo map and measured from the clip again, so a tempo change put at
        // the wrong tick shows up as a different offset.
        for (const auto& n : std::get<model::MidiContent>(clip.content).sequence.notes)
            p.notes.push_back(s.tempo.tick_to_sample(start + n.start, s.sample_rate) - clip.start);
        // The file's meter begins with the clip's bar.
        EXPECT_EQ(s.tempo.meter_at(start).numerator, 6u) << at;
        // Left out for an import at 0, where the file's own 90 bpm takes the place of the
        // session's first tempo.
        if (start > 0)
            EXPECT_EQ(s.tempo.tempos.front().bpm, 100.0) << at << ": the session's tempo before the clip";
        return p;
    };
    // The reference for the later positions. At 90 bpm the change at tick 1920 comes 64000 samples
    // in; from there a tick lasts 20 samples at 150 bpm, so the note at 2400 falls at 64000 + 480
    // * 20 = 73600.
    const Played zero = import_at("0", 0, 0);
    // At 0 the file's map replaces the session's from the start.
    ASSERT_EQ(zero.notes.size(), 4u);
    EXPECT_EQ(zero.notes[1], 32000); // one quarter at 90 bpm
    // Each row holds the position as JSON, then the expected clip start in samples and in ticks.
    // At 100 bpm a second is 1600 ticks, so 4 s is tick 6400. Bar 3 comes after 3840 + 2880 = 6720
    // ticks, which is 4.2 s or 201600 samples.
    for (const auto& [at, sample, tick] :
         {std::tuple<const char*, Samples, model::Ticks>{R"({"seconds": 4})", 192000, 6400},
          {R"("3|1|000")", 201600, 6720}}) {
        const Played p = import_at(at, sample, tick);
        EXPECT_EQ(p.notes, zero.notes) << at;
        EXPECT_EQ(p.length, zero.length) << at;
    }
}

// ---------------------------------------------------------------- movies

TEST(MovieImport, PictureOnATopVideoTrackAndSoundOnItsOwnTrack) {
    Scratch dir;
    const fs::path mov = dir / "clip.mov";
    const fs::path mute = dir / "mute.mov";
    // Makes two one-second movies, one with a 440 Hz tone and one with no audio stream. If ffmpeg
    // is absent or fails on either, the test is skipped, not failed.
    if (tool("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=1 -f lavfi -i "
             "sine=frequency=440:duration=1:sample_rate=48000 -c:v mjpeg -c:a pcm_s16le " +
             testing::q(mov))
                .status != 0 ||
        tool("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v mjpeg " +
             testing::q(mute))
                .status != 0)
        GTEST_SKIP() << "ffmpeg cannot make the test movies";
    Engine e(testing::TwoTracks().session);
    const auto reply = run_ok(e, "file.import_video", J(R"({"path": ")" + mov.string() + R"("})"));
    const Session& s = *e.session;
    ASSERT_TRUE(reply["video"].is_object()) << reply.dump();
    ASSERT_TRUE(reply["audio"].is_object()) << reply.dump();
    EXPECT_EQ(s.tracks.front().kind, model::TrackKind::Video);
    EXPECT_EQ(s.tracks.front().name, "clip");
    EXPECT_EQ(reply["video"]["length"].get<Samples>(), 48000);
    const model::Track* sound = s.find_track(reply["audio"]["track"].get<Id>());
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->name, "clip audio");
    EXPECT_EQ(s.videos.back().name, "clip.mov");
    // One second at 48000 Hz is 48000 frames; the lower bound lets the decoded sound come out
    // slightly short.
    EXPECT_GT(reply["audio"]["frames"].get<std::uint64_t>(), 47000u);

    // A second movie after the first shares the Video track; one on top of it gets a new one.
    run_ok(e, "file.import_video", J(R"({"path": ")" + mute.string() + R"(", "at": 96000})"));
    // The first picture covers samples 0 to 48000 and the second starts at 96000, so they do not
    // overlap and fit on one track.
    EXPECT_EQ(e.session->tracks.front().playlists.at(0).clips.size(), 2u);
    const auto over = run_ok(e, "file.import_video", J(R"({"path": ")" + mute.string() + R"("})"));
    // A movie without sound still imports its picture. The reply then carries a null `audio` with
    // the reason in `audio_error`, and the user is told through a notice.
    EXPECT_TRUE(over["audio"].is_null());
    EXPECT_TRUE(over["audio_error"].is_string());
    EXPECT_EQ(e.session->tracks.front().name, "mute");
    EXPECT_NE(e.notices.back().find("mute: no usable audio stream"), std::string::npos);

    // Neither picture nor sound: an error and no change.
    spill(dir / "junk.mov", "not a movie at all");
    const SessionRef before = e.session;
    const std::string error =
        error_of(e, "file.import_video", J(R"({"path": ")" + (dir / "junk.mov").string() + R"("})"));
    EXPECT_NE(error.find("no usable audio stream"), std::string::npos) << error;
    EXPECT_EQ(e.session, before);
}

} // namespace
} // namespace velmora::engine
