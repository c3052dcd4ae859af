// Moving the song start: later tempo and meter events move by the musical
// distance, clips of tick-based tracks by the samples (48 kHz, 120 bpm:
// one second is 1920 ticks).

#include "event_fixture.h"

namespace velmora::engine {
namespace {

using testing::CommandCase;
using testing::joined;
using testing::run_command_cases;

// 100 bpm from tick 3840, 3/4 from tick 7680. Tick-based "Tick" (audio) and
// "Keys" (MIDI) hold clips at 1000 and 0; "Plain" (audio, samples) and "Bus"
// (aux, flagged as tick-based) hold clips at 1000.
testing::MakeSession timeline(double stored_start = -1.0) {
    return [=] {
        Session s;
        (void)s.tempo.set_tempo(3840, 100.0);
        (void)s.tempo.set_meter(7680, 3, 4);
        const model::ChannelFormat mono(model::ChannelFormat::Kind::Mono);
        for (auto [kind, name, ticks, start] : {std::tuple{model::TrackKind::Audio, "Tick", true, 1000},
                                                std::tuple{model::TrackKind::Midi, "Keys", true, 0},
                                                std::tuple{model::TrackKind::Audio, "Plain", false, 1000},
                                                std::tuple{model::TrackKind::Aux, "Bus", true, 1000}}) {
            const Id t = *s.add_track(kind, mono, name);
            s.find_track(t)->ticks_timebase = ticks;
            testing::add_clip(s, t, start, 500);
        }
        if (stored_start >= 0)
            s.edit.values["song.start"] = stored_start;
        return s;
    };
}

std::string layout(const Engine& e) {
    const Session& s = *e.session;
    std::vector<std::string> out;
    for (const auto& t : s.tempo.tempos)
        out.push_back(fmt::format("{}@{}", t.tick, t.bpm));
    for (const auto& m : s.tempo.meters)
        out.push_back(fmt::format("{}:{}/{}", m.tick, m.numerator, m.denominator));
    for (const auto& t : s.tracks)
        out.push_back(fmt::format("{}@{}", t.name, t.active()->clips.front().start));
    auto it = s.edit.values.find("song.start");
    out.push_back(it == s.edit.values.end() ? "song=-" : fmt::format("song={}", it->second));
    return joined(out);
}

const char* kStill = "0@120 3840@100 0:4/4 7680:3/4 Tick@1000 Keys@0 Plain@1000 Bus@1000 song=-";

TEST(EventMoveSongStart, MovesLaterEventsAndTickBasedClips) {
    run_command_cases(
        timeline(), layout,
        {
            // The meter lands on 9600, inside bar 3, so it stays at that bar's start.
            {"", "event.move_song_start", R"({"to":48000})", R"({"moved":2,"song_start":48000})",
             "0@120 5760@100 0:4/4 7680:3/4 Tick@49000 Keys@48000 Plain@1000 Bus@1000 song=48000"},
            {"", "event.move_song_start", R"({"to":{"seconds":4}})", R"({"moved":2,"song_start":192000})",
             "0@120 11520@100 0:4/4 15360:3/4 Tick@193000 Keys@192000 Plain@1000 Bus@1000 song=192000"},
            // Back again: the meter at 5760 lies in bar 2.
            {"event.move_song_start {\"to\":48000}", "event.move_song_start", R"({"to":0})",
             R"({"moved":2,"song_start":0})",
             "0@120 3840@100 0:4/4 3840:3/4 Tick@1000 Keys@0 Plain@1000 Bus@1000 song=0"},
            {"", "event.move_song_start", R"({"to":-5})", R"({"moved":0,"song_start":0})", kStill},
            {"", "event.move_song_start", "{}", "bad parameters for `event.move_song_start`: `to` required",
             kStill},
            {"", "event.move_song_start", R"({"to":"abc"})",
             "bad parameters for `event.move_song_start`: cannot parse position `abc`", kStill},
        });
    // A stored start of one second: moving earlier would pile the clip at 0
    // onto the session start, so it is refused with how far it can go.
    const char* kStored = "0@120 3840@100 0:4/4 7680:3/4 Tick@1000 Keys@0 Plain@1000 Bus@1000 song=48000";
    run_command_cases(
        timeline(48000.0), layout,
        {
            {"", "event.move_song_start", R"({"to":0})",
             "bad parameters for `event.move_song_start`: the song start can move back to 48000 at the "
             "earliest: further, tick-based clips would pile up at the session start or tempo and meter "
             "events "
             "at its first tick",
             kStored},
            {"", "event.move_song_start", R"({"to":48000})", R"({"moved":0,"song_start":48000})",
             "0@120 3840@100 0:4/4 7680:3/4 Tick@1000 Keys@0 Plain@1000 Bus@1000 song=48000"},
        });
}

// Events may come back to tick 1 but no further: 12 samples short of that
// is the first refused position.
TEST(EventMoveSongStart, TempoEventsStopTheMoveAtTheFirstTick) {
    Session s;
    (void)s.tempo.set_tempo(3840, 100.0);
    s.edit.values["song.start"] = 96000.0;
    Engine e(s);
    const auto before = e.session;
    auto refused = e.execute("event.move_song_start", testing::J(R"({"to":12})"));
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().display().find("can move back to 13 at the earliest"), std::string::npos)
        << refused.error().display();
    EXPECT_EQ(e.session, before);
    ASSERT_TRUE(e.execute("event.move_song_start", testing::J(R"({"to":13})")).ok());
    EXPECT_EQ(e.session->tempo.tempos.back().tick, 1);
    EXPECT_EQ(e.session->tempo.tempos.back().bpm, 100.0);
}

TEST(EventMoveSongStart, TheTimeWindowReportsIt) {
    Engine e(timeline()());
    ASSERT_TRUE(e.execute("event.move_song_start", testing::J(R"({"to":48000})")).ok());
    auto r = e.execute("event.time_ops_window", json::Value::object());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r)["song_start"], 48000.0);
    EXPECT_EQ(e.undo_stack.back().label, "Move Song Start...");
}

} // namespace
} // namespace velmora::engine
