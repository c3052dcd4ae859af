// MIDI track commands, driven through Engine::execute: extracting MIDI clips
// to a new track and writing the real-time properties into the notes. The
// session must still read back afterwards.

#include "commands/track/track_list_fixture.h"

#include <string>
#include <variant>

namespace velmora::engine {
namespace {

using model::ChannelFormat;
using model::Route;
using model::TrackKind;
using testing::J;
using testing::reply_of;
using testing::run_cases;
using testing::run_setup;
using testing::view;
using testing::view_at;
using namespace testing::track_list;

// 1 Keys (instrument: MIDI clips 3 and 5, audio clip 4), 2 Bass (audio),
// 6 Main (master) with 7 After (MIDI) behind it.
Session midi_session() {
    Session s;
    const Id keys = *s.add_track(TrackKind::Instrument, kStereo, "Keys");
    (void)s.add_track(TrackKind::Audio, kMono, "Bass");
    // Clip ids come from the same counter as track ids, so the clips take 3, 4 and 5 here, and the
    // order of these calls fixes the numbers the tests expect.
    const Id midi1 = testing::add_clip(s, keys, 0, 100);
    const Id audio = testing::add_clip(s, keys, 100, 100);
    const Id midi2 = testing::add_clip(s, keys, 200, 100);
    (void)audio;
    auto& clips = s.find_track(keys)->playlists[0].clips;
    for (auto& c : clips) {
        // The audio clip keeps its content, so extraction has something to leave behind.
        if (c.id == midi1 || c.id == midi2) {
            model::Sequence seq;
            // The later note, at 500, is stored before the one at 10, which lets the tests see the
            // notes sorted by start. Pitch 120 and velocity 1 sit close to the limits, so small
            // changes reach them.
            seq.notes = {model::Note{60, 100, 64, 0, 500, 40}, model::Note{120, 1, 64, 0, 10, 3}};
            seq.ctrls = {model::CtrlEvent{-5, 0, model::CtrlKind::cc(7), 1},
                         model::CtrlEvent{100, 0, model::CtrlKind::cc(7), 2}};
            c.content = model::MidiContent{seq};
        }
    }
    s.find_track(keys)->color = {1, 2, 3};
    (void)s.add_track(TrackKind::Master, kStereo, "Main");
    // Pushed straight onto the list so that it ends up behind the master, with id 7.
    s.tracks.push_back(model::Track::create(*s.allocate_id(), "After", TrackKind::Midi, kMono, {9, 9, 9}));
    return s;
}

TEST(Midi, ExtractAndWriteRealTimeProperties) {
    // Given [2,1], the audio track is passed over and the two MIDI clips of track 1 are copied
    // under new ids at their old positions. The new track goes right behind its source, even past
    // the master. A MIDI track without clips still gets an empty partner, whereas an audio track
    // alone is refused.
    run_cases(
        midi_session, view_at,
        {
            {"", "track.extract_midi", R"({"tracks":[2,1]})",
             R"({"tracks":[{"clips":2,"from":1,"track":8}]})", "/tracks/1/playlists/0/clips",
             R"(["9:0+100","10:200+100"])"},
            {"", "track.extract_midi", R"({"tracks":[7]})", R"({"tracks":[{"clips":0,"from":7,"track":8}]})",
             "/order", R"(["1:Keys","2:Bass","6:Main","7:After","8:After MIDI"])"},
            {"", "track.extract_midi", R"({"tracks":[1]})", R"({"tracks":[{"clips":2,"from":1,"track":8}]})",
             "/order", R"(["1:Keys","8:Keys MIDI","2:Bass","6:Main","7:After"])"},
            {"", "track.extract_midi", R"({"tracks":[2]})",
             "bad parameters for `track.extract_midi`: select a MIDI or instrument track", "/order",
             R"(["1:Keys","2:Bass","6:Main","7:After"])"},
        });
    {
        // The new track takes its source's colour but not its kind: an instrument track yields a
        // plain MIDI track on a tick timebase.
        Engine e(midi_session());
        ASSERT_TRUE(e.execute("track.extract_midi", J(R"({"track":1})")).ok());
        const model::Track& made = *e.session->find_track(8);
        EXPECT_EQ(made.color, (model::Color{1, 2, 3}));
        EXPECT_TRUE(made.ticks_timebase);
        EXPECT_EQ(made.kind, TrackKind::Midi);
        expect_consistent(*e.session);
    }

    // Velocity and transpose are added, duration is a percentage. In the first row 60 + 12.9 is
    // cut to 72, 120 stops at 127, lengths 40 and 3 become 20 and 2, and both starts stop at 0. In
    // the second, velocity 1 - 50 stops at 1, and a duration of 0 leaves length 1. A velocity that
    // is not a number changes nothing.
    const struct {
        double velocity, transpose, duration, delay;
        const char* notes; // "start+length p pitch v velocity" per note of the first clip, in order
    } rows[] = {
        {200, 12.9, 50, -1000, "0+20 p72 v127|0+2 p127 v127"},
        {-50, 0, 0, 0, "10+1 p120 v1|500+1 p60 v50"},
        {std::nan(""), 0, 100, 0, "10+3 p120 v1|500+40 p60 v100"},
    };
    for (const auto& r : rows) {
        Session s = midi_session();
        s.edit.values["rtp.1.velocity"] = r.velocity;
        s.edit.values["rtp.1.transpose"] = r.transpose;
        s.edit.values["rtp.1.duration"] = r.duration;
        s.edit.values["rtp.1.delay"] = r.delay;
        // Writing removes every value under `rtp.1.`, this unrecognised one included, while track
        // 2's stays.
        s.edit.values["rtp.1.other"] = 1;
        s.edit.values["rtp.2.velocity"] = 5;
        Engine e(std::move(s));
        // Both MIDI clips are written, two notes each, though the check below reads the first
        // clip.
        EXPECT_EQ(reply_of(e, "track.write_midi_rtp", J(R"({"track":1})")), R"({"notes":4})");
        const auto& seq =
            std::get<model::MidiContent>(e.session->find_track(1)->playlists[0].clips[0].content).sequence;
        std::vector<std::string> notes;
        for (const auto& n : seq.notes)
            notes.push_back(fmt::format("{}+{} p{} v{}", n.start, n.length, n.pitch, n.velocity));
        EXPECT_EQ(fmt::format("{}", fmt::join(notes, "|")), r.notes) << r.velocity;
        EXPECT_EQ(json::dump_compact(view(*e.session)["values"]), R"({"rtp.2.velocity":5.0})");
    }
}

// Notes moved or stretched past the limits a session keeps on reading stop at
// them, so a save and an open give back the same notes.
TEST(Midi, RealTimePropertiesStayWithinStoredLimits) {
    // Shifting a `Ticks` value rather than a plain int matters, as 2^40 does not fit in 32 bits.
    constexpr model::Ticks kLimit = model::Ticks{1} << 40;
    Session s = midi_session();
    auto& seq = std::get<model::MidiContent>(s.find_track(1)->playlists[0].clips[0].content).sequence;
    // The start is 5 ticks short of the limit, so the delay carries it past; half the limit at
    // 1000 percent would be five times the limit. Both must stop at it.
    seq.notes = {model::Note{60, 100, 64, 0, kLimit - 5, kLimit / 2}};
    s.edit.values["rtp.1.delay"] = 1000;
    s.edit.values["rtp.1.duration"] = 1000;
    Engine e(std::move(s));
    // Three notes: the single one set here and the two in the other MIDI clip.
    EXPECT_EQ(reply_of(e, "track.write_midi_rtp", J(R"({"track":1})")), R"({"notes":3})");
    // Looked up again through the engine, because the session that `seq` pointed into has been
    // moved from.
    const auto& note = std::get<model::MidiContent>(e.session->find_track(1)->playlists[0].clips[0].content)
                           .sequence.notes.at(0);
    EXPECT_EQ(note.start, kLimit);
    EXPECT_EQ(note.length, kLimit);
    expect_consistent(*e.session);
}

} // namespace
} // namespace velmora::engine
