// Splitting notes by pitch onto new MIDI tracks, and storing and restoring
// the performances of MIDI clips.

#include "event_fixture.h"

namespace velmora::engine {
namespace {

using testing::CommandCase;
using testing::joined;
using testing::note;
using testing::notes_of;
using testing::run_command_cases;

model::Clip midi_clip(Id id, Samples start, std::vector<int> pitches) {
    model::Clip c;
    c.id = id;
    c.name = fmt::format("m{}", id);
    c.start = start;
    c.length = 48000;
    // A gain other than zero lets the tables show that clips on a new split track keep the gain of
    // their source.
    c.gain_db = -3.0f;
    model::Sequence seq;
    // Notes lie end to end, 240 ticks each, in the order of `pitches`, so an index given to
    // `midi.note_delete` counts along that list.
    for (std::size_t i = 0; i < pitches.size(); ++i)
        seq.notes.push_back(note(static_cast<model::Ticks>(i) * 240, 240, pitches[i], 100));
    // A single controller event, which the performance test alters to make a clip differ from its
    // stored copy while the notes stay equal.
    seq.ctrls.push_back({0, 0, model::CtrlKind::cc(1), 64});
    c.content = model::MidiContent{std::move(seq)};
    return c;
}

// "Drums" (MIDI, id 1): clips 10 (pitches 36 38 42 60 72) and 13 (36) at
// 100000; "Keys" (MIDI, id 2): clip 11 (40 70); "Gtr" (audio, id 3): audio
// clip 12; "Keys Split" (MIDI, id 4) already exists. Fresh ids start at 20.
Session kit() {
    Session s;
    const model::ChannelFormat mono(model::ChannelFormat::Kind::Mono);
    const Id drums = *s.add_track(model::TrackKind::Midi, mono, "Drums");
    const Id keys = *s.add_track(model::TrackKind::Midi, mono, "Keys");
    const Id gtr = *s.add_track(model::TrackKind::Audio, mono, "Gtr");
    (void)s.add_track(model::TrackKind::Midi, mono, "Keys Split");
    s.find_track(drums)->playlists[0].clips = {midi_clip(10, 0, {36, 38, 42, 60, 72}),
                                               midi_clip(13, 100000, {36})};
    s.find_track(keys)->playlists[0].clips = {midi_clip(11, 0, {40, 70})};
    model::Clip audio;
    audio.id = 12;
    audio.length = 1000;
    audio.content = model::AudioContent{};
    s.find_track(gtr)->playlists[0].clips = {audio};
    // Hand-set clip ids end at 13, so counting from 20 avoids clashes and makes the ids in the
    // expected results predictable.
    s.next_id = 20;
    return s;
}

// The sequence is used without a check, so `clip` must be a MIDI clip in the session.
std::string pitches_of(const Session& s, Id clip) {
    std::vector<std::string> out;
    for (const auto& n : events::find_midi_sequence(s, clip)->notes)
        out.push_back(std::to_string(n.pitch));
    return joined(out, ",");
}

std::string tracks(const Engine& e) {
    const Session& s = *e.session;
    std::vector<std::string> out;
    for (const auto& t : s.tracks) {
        // Audio tracks have to be left out, because `pitches_of` needs a MIDI sequence.
        if (t.kind != model::TrackKind::Midi)
            continue;
        std::vector<std::string> clips;
        for (const auto& c : t.active()->clips)
            clips.push_back(
                fmt::format("{}:{}@{}/{}dB[{}]", c.id, c.name, c.start, c.gain_db, pitches_of(s, c.id)));
        out.push_back(fmt::format("{}#{}({})", t.name, t.id, joined(clips)));
    }
    return joined(out);
}

// The untouched kit, expected wherever a row just counts, matches nothing or is refused.
const char* kKit =
    "Drums#1(10:m10@0/-3dB[36,38,42,60,72] 13:m13@100000/-3dB[36]) Keys#2(11:m11@0/-3dB[40,70]) "
    "Keys Split#4()";

TEST(EventSelectSplitNotes, CountsOrMovesTheNotesInTheRange) {
    // Bounds are inclusive and swapped when reversed: 60 to 36 matches 36, 38, 42 and 60.
    // Out-of-range bounds such as 200 and -4 cover all five notes, and 59.5 starts at 60, so it
    // matches 60 and 72. With clips 11 and 10 the `Keys` notes get track 20 first, yet the reply
    // is 22, 20 because `Drums` comes first in the session. A clip emptied by the split stays, as
    // clip 13 does with `[]`.
    run_command_cases(
        kit, tracks,
        {
            {"", "event.select_split_notes", R"({"clip":10,"pitch_from":60,"pitch_to":36})",
             R"({"matched":4,"split":false,"tracks":[]})", kKit},
            {"", "event.select_split_notes", R"({"clip":10,"pitch_from":60,"pitch_to":36,"action":"split"})",
             R"({"matched":4,"split":true,"tracks":[20]})",
             "Drums#1(10:m10@0/-3dB[72] 13:m13@100000/-3dB[36]) Keys#2(11:m11@0/-3dB[40,70]) Keys Split#4() "
             "Drums Split#20(21:m10@0/-3dB[36,38,42,60])"},
            // Tracks come out in the order of their sources; a taken name is made unique.
            {"", "event.select_split_notes", R"({"clips":[11,10],"pitch_to":60,"action":"split"})",
             R"({"matched":5,"split":true,"tracks":[22,20]})",
             "Drums#1(10:m10@0/-3dB[72] 13:m13@100000/-3dB[36]) Keys#2(11:m11@0/-3dB[70]) Keys Split#4() "
             "Keys Split 1#20(21:m11@0/-3dB[40]) Drums Split#22(23:m10@0/-3dB[36,38,42,60])"},
            // Two clips of one track share one new track.
            {"", "event.select_split_notes", R"({"clips":[10,13],"pitch_to":36,"action":"split"})",
             R"({"matched":2,"split":true,"tracks":[20]})",
             "Drums#1(10:m10@0/-3dB[38,42,60,72] 13:m13@100000/-3dB[]) Keys#2(11:m11@0/-3dB[40,70]) Keys "
             "Split#4() "
             "Drums Split#20(21:m10@0/-3dB[36] 22:m13@100000/-3dB[36])"},
            {"", "event.select_split_notes",
             R"({"clip":10,"pitch_from":100,"pitch_to":110,"action":"split"})",
             R"({"matched":0,"split":true,"tracks":[]})", kKit},
            {"", "event.select_split_notes", R"({"clip":10,"pitch_from":200,"pitch_to":-4,"action":1})",
             R"({"matched":5,"split":false,"tracks":[]})", kKit},
            {"", "event.select_split_notes", R"({"clip":10,"pitch_from":59.5,"pitch_to":"x"})",
             R"({"matched":2,"split":false,"tracks":[]})", kKit},
            {"", "event.select_split_notes", R"({"clip":10,"action":"Split"})",
             "bad parameters for `event.select_split_notes`: unknown action `Split`", kKit},
            {"", "event.select_split_notes", R"({"clips":[12]})",
             "bad parameters for `event.select_split_notes`: select MIDI clips", kKit},
            {"", "event.select_split_notes", R"({"clips":[10,99]})",
             "bad parameters for `event.select_split_notes`: unknown clip 99", kKit},
            {"", "event.select_split_notes", "{}",
             "`event.select_split_notes` is not available: nothing is selected", kKit},
        });
}

TEST(EventPerformance, FlattenStoresAndRestoreBringsBack) {
    Engine e(kit());
    // Errors come back as their text, so a failed command shows up in the comparison instead of
    // being dereferenced.
    auto run = [&](const char* id, const char* params) {
        auto r = e.execute(id, testing::J(params));
        return r ? json::dump_compact(*r) : r.error().display();
    };
    EXPECT_EQ(run("event.restore_performance", R"({"clip":10})"), R"({"clips":0})"); // never stored
    // Clip 12 is audio and is passed over, so the count is 1.
    EXPECT_EQ(run("event.flatten_performance", R"({"clips":[10,12]})"), R"({"clips":1})");
    // Takes out pitches 36 and 38, so the restore has something to bring back.
    EXPECT_EQ(run("midi.note_delete", R"({"clip":10,"indices":[0,1]})"), R"({"deleted":2})");
    EXPECT_EQ(run("event.restore_performance", R"({"clip":10})"), R"({"clips":1})");
    EXPECT_EQ(pitches_of(*e.session, 10), "36,38,42,60,72");
    EXPECT_EQ(run("event.restore_performance", R"({"clip":10})"), R"({"clips":0})"); // already equal

    // A second flatten replaces the stored copy.
    EXPECT_EQ(run("midi.note_delete", R"({"clip":10,"indices":[4]})"), R"({"deleted":1})");
    EXPECT_EQ(run("event.flatten_performance", R"({"clip":10})"), R"({"clips":1})");
    // The stored copy now equals the shortened clip, so nothing changes. Had the first copy been
    // kept, pitch 72 would return and the count would be 1.
    EXPECT_EQ(run("event.restore_performance", R"({"clip":10})"), R"({"clips":0})");
    // Five notes less pitch 72, deleted at index 4.
    EXPECT_EQ(e.session->midi_originals->at(10).notes.size(), 4u);

    // A controller number alone makes a difference.
    auto& ctrls =
        std::get<model::MidiContent>(events::find_clip_mut(e.session_mut(), 10)->content).sequence.ctrls;
    // Written straight into the session, past the commands, so the restore has to find the change
    // by comparing contents.
    ctrls[0].kind = model::CtrlKind::cc(2);
    EXPECT_EQ(run("event.restore_performance", R"({"clip":10})"), R"({"clips":1})");
    EXPECT_EQ(events::find_midi_sequence(*e.session, 10)->ctrls[0].kind, model::CtrlKind::cc(1));

    // An empty target list is no error, and still a change.
    const auto revision = e.revision;
    EXPECT_EQ(run("event.flatten_performance", R"({"clips":[]})"), R"({"clips":0})");
    // The count of 0 above does not keep the command from raising the revision and leaving an undo
    // step.
    EXPECT_GT(e.revision, revision);
    EXPECT_EQ(e.undo_stack.back().label, "Flatten Performance...");
}

} // namespace
} // namespace velmora::engine
