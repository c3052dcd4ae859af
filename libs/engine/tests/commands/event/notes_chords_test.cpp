// Chord names for the bars of a range, and the markers at each change.

#include "event_fixture.h"

namespace velmora::engine {
namespace {

using testing::joined;
using testing::note;

// At 120 bpm in 4/4 and 48000 Hz a bar is 3840 ticks, 96000 samples.
constexpr model::Ticks kBar = 3840;
// At 120 bpm a beat is half a second, 24000 samples, and a bar has four. 96000 samples over 3840
// ticks makes 25 samples a tick.
constexpr Samples kBarSamples = 96000;

// Pitches that sound together. Start and length are in ticks, while the ranges passed to the
// command are in samples.
struct Held {
    model::Ticks start;
    model::Ticks length;
    std::vector<int> pitches;
};

// One MIDI track "Keys" with a clip of eight bars from 0, and an audio track.
Session keys(const std::vector<Held>& held) {
    Session s;
    const model::ChannelFormat mono(model::ChannelFormat::Kind::Mono);
    const Id track = *s.add_track(model::TrackKind::Midi, mono, "Keys");
    (void)s.add_track(model::TrackKind::Audio, mono, "Gtr");
    model::Clip c;
    c.id = 50;
    // The clip is measured in samples although its notes are in ticks.
    c.length = 8 * kBarSamples;
    model::Sequence seq;
    for (const Held& h : held)
        for (int p : h.pitches)
            seq.notes.push_back(note(h.start, h.length, p, 100));
    c.content = model::MidiContent{std::move(seq)};
    s.find_track(track)->playlists[0].clips = {c};
    // The clip was given id 50 by hand, so the counter is moved past it to keep later ids, such as
    // those of markers, from clashing.
    s.next_id = 100;
    return s;
}

std::string markers(const Session& s) {
    std::vector<std::string> out;
    for (const auto& m : s.markers)
        out.push_back(fmt::format("{}@{}r{}", m.name, m.start, m.ruler));
    return joined(out);
}

TEST(ExtractChords, NamesEachBarAndMarksEveryChange) {
    struct Case {
        const char* what;
        std::vector<Held> held;
        Samples start, end;
        std::string chords;
        std::string marks;
    };
    // The same four notes A, C, E and G give Am7 with A lowest and C6 with C lowest. With E lowest
    // neither root is in the bass, and the tie goes to C, written C6/E. Pitches 60 and 72 are one
    // class, so with 67 there are two, too few for a name. C after an empty bar is listed again
    // but gets no second marker, as the chord has not changed. A range from the middle of bar 1
    // reports its own start, 48000, still as bar 1.
    const std::vector<Case> cases = {
        {"a C triad",
         {{0, kBar, {60, 64, 67}}},
         0,
         kBarSamples,
         R"([{"at":0,"bar":1,"chord":"C"}])",
         "C@0r2"},
        {"E in the bass",
         {{0, kBar, {52, 60, 67}}},
         0,
         kBarSamples,
         R"([{"at":0,"bar":1,"chord":"C/E"}])",
         "C/E@0r2"},
        {"A lowest",
         {{0, kBar, {57, 60, 64, 67}}},
         0,
         kBarSamples,
         R"([{"at":0,"bar":1,"chord":"Am7"}])",
         "Am7@0r2"},
        {"C lowest",
         {{0, kBar, {60, 64, 67, 69}}},
         0,
         kBarSamples,
         R"([{"at":0,"bar":1,"chord":"C6"}])",
         "C6@0r2"},
        {"E lowest ties to the earlier root",
         {{0, kBar, {52, 57, 60, 67}}},
         0,
         kBarSamples,
         R"([{"at":0,"bar":1,"chord":"C6/E"}])",
         "C6/E@0r2"},
        {"two classes name nothing", {{0, kBar, {60, 67, 72}}}, 0, kBarSamples, "[]", ""},
        {"C, an empty bar, C",
         {{0, kBar, {60, 64, 67}}, {2 * kBar, kBar, {60, 64, 67}}},
         0,
         3 * kBarSamples,
         R"([{"at":0,"bar":1,"chord":"C"},{"at":192000,"bar":3,"chord":"C"}])",
         "C@0r2"},
        {"from the middle of a bar",
         {{0, kBar, {60, 64, 67}}},
         kBarSamples / 2,
         kBarSamples,
         R"([{"at":48000,"bar":1,"chord":"C"}])",
         "C@48000r2"},
    };
    // A fresh engine for each case, so the markers of one case are not seen by the next.
    for (const Case& c : cases) {
        Engine e(keys(c.held));
        auto r = e.execute("event.extract_chords", json::Value{{"start", c.start}, {"end", c.end}});
        ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().display();
        EXPECT_EQ((*r)["chords"].dump(), c.chords) << c.what;
        EXPECT_EQ(markers(*e.session), c.marks) << c.what;
    }
}

TEST(ExtractChords, FourBarsOfCThenGAndTheRefusals) {
    Engine e(keys({{0, 4 * kBar, {60, 64, 67}}, {4 * kBar, 4 * kBar, {55, 59, 62}}}));
    // Given only the audio track, the MIDI tracks' notes are used.
    auto r = e.execute("event.extract_chords",
                       json::Value{{"start", 0}, {"end", 8 * kBarSamples}, {"track", "Gtr"}});
    ASSERT_TRUE(r.ok()) << r.error().display();
    // The answer has a row for each of the eight bars, but just two markers, where the chord
    // changes: C at 0 and G at 4 * 96000 = 384000.
    EXPECT_EQ((*r)["chords"].size(), 8u);
    EXPECT_EQ((*r)["markers"], 2);
    EXPECT_EQ(markers(*e.session), "C@0r2 G@384000r2");

    const auto before = e.session;
    // Equal start and end make an empty range, which is refused. The comparison of the sessions
    // shows that the two markers made before stay and none is added.
    auto refused = e.execute("event.extract_chords", json::Value{{"start", 96000}, {"end", 96000}});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().display(),
              "bad parameters for `event.extract_chords`: select a range on the timeline");
    EXPECT_EQ(e.session->to_json(), before->to_json());
}

} // namespace
} // namespace velmora::engine
