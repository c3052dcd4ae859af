// Step input: one chord or rest per call at the edit cursor, written into the
// MIDI clip there (48 kHz, 120 bpm: an eighth note is 480 ticks, 12000 samples).

#include "event_fixture.h"

namespace velmora::engine {
namespace {

using testing::CommandCase;
using testing::joined;
using testing::notes_of;
using testing::run_command_cases;

model::Clip midi_clip(Id id, Samples start, Samples length) {
    model::Clip c;
    c.id = id;
    c.name = "Keys";
    c.start = start;
    c.length = length;
    c.content = model::MidiContent{};
    return c;
}

// "Gtr" (audio, id 1) and "Keys" (MIDI, id 2, selected) with the given clips;
// the cursor at `cursor`. Fresh ids start at 10.
testing::MakeSession keys(std::vector<model::Clip> clips, Samples cursor = 0, bool slow_second_beat = false) {
    // Captured by value, since the returned maker runs after `keys` has returned; each call builds
    // a new session from the same clips.
    return [=] {
        Session s;
        const model::ChannelFormat mono(model::ChannelFormat::Kind::Mono);
        (void)s.add_track(model::TrackKind::Audio, mono, "Gtr");
        const Id k = *s.add_track(model::TrackKind::Midi, mono, "Keys");
        s.find_track(k)->playlists[0].clips = clips;
        s.edit.selected_tracks = {k};
        // The 500-sample selection makes the cursor move visible: a step that advances collapses
        // it, as in `sel 12000-12000`, and otherwise it stays `sel 0-500`.
        s.edit.selection = {cursor, cursor + 500};
        // The tempo change falls at tick 240, halfway through a default step of 480 ticks.
        if (slow_second_beat)
            (void)s.tempo.set_tempo(240, 60.0);
        // Above the ids of the tracks (1, 2) and the given clips (3, 4), so a new clip is 10.
        s.next_id = 10;
        return s;
    };
}

std::string keys_track(const Engine& e) {
    const Session& s = *e.session;
    std::vector<std::string> out;
    // Track 2 is `Keys`, the second one added. With no clips the result is just the selection,
    // which is how a refused step reads in the tables.
    for (const auto& c : s.find_track(2)->active()->clips)
        out.push_back(fmt::format("{}@{}+{} [{}]", c.id, c.start, c.length, notes_of(s, c.id)));
    out.push_back(fmt::format("sel {}-{}", s.edit.selection.start, s.edit.selection.end));
    return joined(out);
}

TEST(EventStepInput, WritesChordsAndRestsAndAdvances) {
    // As a setup it leaves clip 10 over 0 to 12000 and the cursor at its end, where the next step
    // goes on.
    const char* one_step = "event.step_input {}";
    // One tick is 25 samples, so 480 ticks reach 12000. Pitches are written in ascending order; a
    // string and 64.5 are dropped, -3 becomes 0 and 200 becomes 127, and `pitch` is ignored beside
    // `pitches`. A rest or an empty list still lengthens the clip. Velocity is held to 1 to 127.
    // `next` is reported even when `advance` is false, and a string there does not switch
    // advancing off.
    run_command_cases(
        keys({}), keys_track,
        {
            {"", "event.step_input", "{}", R"({"clip":10,"next":12000,"notes":1})",
             "10@0+12000 [0/480/60/100/0] sel 12000-12000"},
            // The clip ending at the cursor goes on.
            {one_step, "event.step_input", "{}", R"({"clip":10,"next":24000,"notes":1})",
             "10@0+24000 [0/480/60/100/0 480/480/60/100/0] sel 24000-24000"},
            {one_step, "event.step_input", R"({"rest":true,"pitch":70})",
             R"({"clip":10,"next":24000,"notes":0})", "10@0+24000 [0/480/60/100/0] sel 24000-24000"},
            {"", "event.step_input", R"({"pitches":[67,60,64],"duration":"1/4"})",
             R"({"clip":10,"next":24000,"notes":3})",
             "10@0+24000 [0/960/60/100/0 0/960/64/100/0 0/960/67/100/0] sel 24000-24000"},
            {"", "event.step_input", R"({"pitches":[60,"x",64.5,-3,200],"pitch":50})",
             R"({"clip":10,"next":12000,"notes":3})",
             "10@0+12000 [0/480/0/100/0 0/480/60/100/0 0/480/127/100/0] sel 12000-12000"},
            {"", "event.step_input", R"({"pitches":[]})", R"({"clip":10,"next":12000,"notes":0})",
             "10@0+12000 [] sel 12000-12000"},
            {"", "event.step_input", R"({"velocity":0,"pitch":-5})", R"({"clip":10,"next":12000,"notes":1})",
             "10@0+12000 [0/480/0/1/0] sel 12000-12000"},
            {"", "event.step_input", R"({"velocity":99.5,"duration":240})",
             R"({"clip":10,"next":6000,"notes":1})", "10@0+6000 [0/240/60/100/0] sel 6000-6000"},
            {"", "event.step_input", R"({"velocity":300,"advance":false})",
             R"({"clip":10,"next":12000,"notes":1})", "10@0+12000 [0/480/60/127/0] sel 0-500"},
            {"", "event.step_input", R"({"advance":"no"})", R"({"clip":10,"next":12000,"notes":1})",
             "10@0+12000 [0/480/60/100/0] sel 12000-12000"},
            {"", "event.step_input", R"({"track":"Gtr"})",
             "bad parameters for `event.step_input`: `track` is not a MIDI or instrument track", "sel 0-500"},
            {"", "event.step_input", R"({"track":"Nope"})",
             "bad parameters for `event.step_input`: no track named `Nope`", "sel 0-500"},
        });
}

TEST(EventStepInput, WritesIntoTheClipAtTheCursorUpToTheNextClip) {
    // Clip 3 over 0-6000, clip 4 from 13000 to 20000.
    const std::vector<model::Clip> two = {midi_clip(3, 0, 6000), midi_clip(4, 13000, 7000)};
    // The cursor sits at the end of clip 3, and 6000 samples are tick 240. The step ends at 18000,
    // but the clip grows just to 13000, the start of clip 4, while `next` keeps the full step.
    run_command_cases(keys(two, 6000), keys_track,
                      {
                          // The note keeps its length; the clip stops where the next one begins.
                          {"", "event.step_input", "{}", R"({"clip":3,"next":18000,"notes":1})",
                           "3@0+13000 [240/480/60/100/0] 4@13000+7000 [] sel 18000-18000"},
                      });
    run_command_cases(keys(two, 3000), keys_track,
                      {
                          {"", "event.step_input", "{}", R"({"clip":3,"next":15000,"notes":1})",
                           "3@0+13000 [120/480/60/100/0] 4@13000+7000 [] sel 15000-15000"},
                      });
    // Note starts count from the start of the clip: 20000 - 13000 = 7000 samples, or tick 280. No
    // clip follows, so clip 4 reaches 32000, a length of 19000.
    run_command_cases(keys(two, 20000), keys_track,
                      {
                          {"", "event.step_input", "{}", R"({"clip":4,"next":32000,"notes":1})",
                           "3@0+6000 [] 4@13000+19000 [280/480/60/100/0] sel 32000-32000"},
                      });
    // 240 ticks at 120 bpm, then 240 at 60: the step ends at 6000 + 12000 samples.
    run_command_cases(keys({}, 0, true), keys_track,
                      {
                          {"", "event.step_input", "{}", R"({"clip":10,"next":18000,"notes":1})",
                           "10@0+18000 [0/480/60/100/0] sel 18000-18000"},
                      });
    run_command_cases(
        [] {
            // The first call makes the maker, the second the session, where the audio track is
            // then selected in place of `Keys`.
            Session s = keys({})();
            s.edit.selected_tracks = {1};
            return s;
        },
        keys_track,
        {
            {"", "event.step_input", "{}",
             "bad parameters for `event.step_input`: select a MIDI or instrument track", "sel 0-500"},
        });
}

TEST(EventStepInput, WritesAtMostSixteenPitches) {
    Engine e(keys({})());
    json::Value pitches = json::Value::array();
    // Twenty pitches, 40 to 59, four more than a step takes.
    for (int p = 40; p < 60; ++p)
        pitches.push_back(p);
    auto r = e.execute("event.step_input", json::Value{{"pitches", pitches}});
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ((*r)["notes"], 16);
    // Sixteen pitches from 40 end at 55, so the surplus is dropped from the top.
    EXPECT_EQ(events::find_midi_sequence(*e.session, 10)->notes.back().pitch, 55);
    EXPECT_EQ(e.undo_stack.back().label, "Step Input...");
}

} // namespace
} // namespace velmora::engine
