// The note transforms of the Event menu on tables of notes: quantize,
// transpose, velocity, duration, duplicates and single added notes.

#include "event_fixture.h"

namespace velmora::engine {
namespace {

using model::CtrlEvent;
using model::CtrlKind;
using testing::CommandCase;
using testing::joined;
using testing::note;
using testing::notes_of;
using testing::run_command_cases;

testing::MakeSession with(std::vector<model::Note> notes, std::vector<CtrlEvent> ctrls = {}) {
    return [=] { return testing::keys_session(notes, ctrls); };
}

// A note reads start/length/pitch/velocity/channel with times in ticks, so `0/100/62/90/1` would
// be pitch 62 at velocity 90 on channel 1.
std::string clip3(const Engine& e) {
    return notes_of(*e.session, 3);
}

TEST(EventQuantize, MovesStartsToTheGridWithStrengthAndSwing) {
    // Pitches tell the notes apart once they share a start.
    const auto four = with(
        {note(0, 100, 60, 100), note(130, 100, 61, 100), note(340, 100, 62, 100), note(1000, 100, 63, 100)});
    // On a 240-tick grid 130 lies nearer 240 than 0, 340 goes down to 240 and 1000 to 960; lengths
    // stay. Grid 480.0 gives the same result, because a number with a decimal part is not taken as
    // ticks and the default 240 applies.
    const char* k16th = "0/100/60/100/0 240/100/61/100/0 240/100/62/100/0 960/100/63/100/0";
    // Notes that stay put: at strength 0, on grid 0, which makes each tick a line of its own, and
    // where the command finds no MIDI clip or is refused.
    const char* kStill = "0/100/60/100/0 130/100/61/100/0 340/100/62/100/0 1000/100/63/100/0";
    run_command_cases(four, clip3,
                      {
                          {"", "event.quantize", R"({"clips":[3]})", R"({"notes":4})", k16th},
                          {"", "event.quantize", R"({"clip":3,"grid":"1/16"})", R"({"notes":4})", k16th},
                          {"", "event.quantize", R"({"clip":3,"grid":480.0})", R"({"notes":4})", k16th},
                          {"", "event.quantize", R"({"clip":3,"strength":150})", R"({"notes":4})", k16th},
                          {"", "event.quantize", R"({"clip":3,"strength":50})", R"({"notes":4})",
                           "0/100/60/100/0 185/100/61/100/0 290/100/62/100/0 980/100/63/100/0"},
                          {"", "event.quantize", R"({"clip":3,"strength":0})", R"({"notes":4})", kStill},
                          // Odd lines of an eighth grid come 160 ticks late at full swing.
                          {"", "event.quantize", R"({"clip":3,"grid":"1/8","swing":100})", R"({"notes":4})",
                           "0/100/60/100/0 0/100/61/100/0 640/100/62/100/0 960/100/63/100/0"},
                          {"", "event.quantize", R"({"clip":3,"grid":" 1/2 "})", R"({"notes":4})",
                           "0/100/60/100/0 0/100/61/100/0 0/100/62/100/0 1920/100/63/100/0"},
                          {"", "event.quantize", R"({"clip":3,"grid":0})", R"({"notes":4})", kStill},
                          {"", "event.quantize", R"({"clip":3,"grid":20000})", R"({"notes":4})",
                           "0/100/60/100/0 0/100/61/100/0 0/100/62/100/0 0/100/63/100/0"},
                          // Audio clips are passed over; clips the session does not hold are refused.
                          {"", "event.quantize", R"({"clips":[4]})", R"({"notes":0})", kStill},
                          {"", "event.quantize", R"({"clips":[3,99]})",
                           "bad parameters for `event.quantize`: unknown clip 99", kStill},
                      });
}

TEST(EventQuantize, GridTargetsTieToTheEarlierLine) {
    struct Row {
        model::Ticks position, grid;
        // A fraction here, whereas the command takes a percentage: 1.0 matches `swing` 100.
        float swing;
        model::Ticks target;
    };
    // 120 is midway between 0 and 240 and goes to 0, while -130 goes down to -240, so negative
    // positions use the same grid. With full swing the line at 480 moves to 640; the midpoint is
    // then 320, which puts 300 at 0 and 500 at 640.
    const Row rows[] = {
        {120, 240, 0.0f, 0},
        {121, 240, 0.0f, 240},
        {-130, 240, 0.0f, -240},
        {300, 480, 1.0f, 0},
        {500, 480, 1.0f, 640},
        {1000, 480, 1.0f, 960},
        {7, 1, 0.0f, 7},
        // The line after the last one saturates, and lies nearest.
        {INT64_MAX, 240, 0.0f, INT64_MAX},
    };
    for (const Row& r : rows)
        EXPECT_EQ(events::grid_target(r.position, r.grid, r.swing), r.target)
            << r.position << " on " << r.grid;
}

TEST(EventTranspose, ClampsTheAmountThenEachPitch) {
    const auto two = with({note(0, 100, 10, 100), note(480, 100, 120, 100)});
    // Both ends of the pitch range are met: sums above 127 stay at 127 and those below 0 at 0. An
    // amount of -5.5 rounds to -6, giving 4 and 114. A string counts as no transposition, yet the
    // notes are still reported.
    run_command_cases(two, clip3,
                      {
                          {"", "event.transpose", R"({"clip":3,"semitones":200})", R"({"notes":2})",
                           "0/100/127/100/0 480/100/127/100/0"},
                          {"", "event.transpose", R"({"clip":3,"semitones":-5.5})", R"({"notes":2})",
                           "0/100/4/100/0 480/100/114/100/0"},
                          {"", "event.transpose", R"({"clip":3,"semitones":-300})", R"({"notes":2})",
                           "0/100/0/100/0 480/100/0/100/0"},
                          {"", "event.transpose", R"({"clip":3,"semitones":"3"})", R"({"notes":2})",
                           "0/100/10/100/0 480/100/120/100/0"},
                      });
}

TEST(EventChangeVelocity, TakesTheFirstKeyThatCounts) {
    const auto three = with({note(0, 100, 60, 101), note(480, 100, 60, 50), note(960, 100, 60, 127)});
    // Results stay within 1 to 127; the floor matters because MIDI treats a note-on with velocity
    // 0 as a note-off. Scale 0.5 gives 50.5, 25 and 63.5, so 51, 25 and 64. Swapped limits of 40
    // and 100 bring 101 and 127 down to 100 and leave 50. With no key that counts, the velocities
    // stay but all three notes are reported.
    run_command_cases(three, clip3,
                      {
                          {"", "event.change_velocity", R"({"clip":3,"set":0})", R"({"notes":3})",
                           "0/100/60/1/0 480/100/60/1/0 960/100/60/1/0"},
                          {"", "event.change_velocity", R"({"clip":3,"set":200})", R"({"notes":3})",
                           "0/100/60/127/0 480/100/60/127/0 960/100/60/127/0"},
                          {"", "event.change_velocity", R"({"clip":3,"add":-300})", R"({"notes":3})",
                           "0/100/60/1/0 480/100/60/1/0 960/100/60/1/0"},
                          // 50.5 and 63.5 round up.
                          {"", "event.change_velocity", R"({"clip":3,"scale":0.5})", R"({"notes":3})",
                           "0/100/60/51/0 480/100/60/25/0 960/100/60/64/0"},
                          {"", "event.change_velocity", R"({"clip":3,"scale":20})", R"({"notes":3})",
                           "0/100/60/127/0 480/100/60/127/0 960/100/60/127/0"},
                          // A minimum above the maximum is swapped.
                          {"", "event.change_velocity", R"({"clip":3,"min":100,"max":40})", R"({"notes":3})",
                           "0/100/60/100/0 480/100/60/50/0 960/100/60/100/0"},
                          // A negative `set` does not count: `add` decides.
                          {"", "event.change_velocity", R"({"clip":3,"set":-5,"add":10})", R"({"notes":3})",
                           "0/100/60/111/0 480/100/60/60/0 960/100/60/127/0"},
                          {"", "event.change_velocity", R"({"clip":3})", R"({"notes":3})",
                           "0/100/60/101/0 480/100/60/50/0 960/100/60/127/0"},
                      });
}

TEST(EventChangeDuration, SetAddScaleAndLegato) {
    const auto chord = with({note(0, 100, 60, 100), note(0, 100, 64, 100), note(480, 100, 67, 100)});
    // Without a usable key each note is extended to the next later start. The two chord notes do
    // not cut each other off and reach 480; the last note has nothing after it and keeps 100.
    const char* kLegato = "0/480/60/100/0 0/480/64/100/0 480/100/67/100/0";
    // `legato` is a gap before the next start: 480 - 100 leaves 380, and a gap of 1000 leaves the
    // least length, 1 tick. `add` comes before `scale`: with -50 and 3 the length is 50, and the
    // scale is not applied. Here too the floor is 1 tick: 100 - 500 and 100 * 0.001 both give 1.
    run_command_cases(
        chord, clip3,
        {
            {"", "event.change_duration", R"({"clip":3})", R"({"notes":3})", kLegato},
            // A `set` that is not an integer does not count.
            {"", "event.change_duration", R"({"clip":3,"set":480.5})", R"({"notes":3})", kLegato},
            {"", "event.change_duration", R"({"clip":3,"legato":100})", R"({"notes":3})",
             "0/380/60/100/0 0/380/64/100/0 480/100/67/100/0"},
            {"", "event.change_duration", R"({"clip":3,"legato":1000})", R"({"notes":3})",
             "0/1/60/100/0 0/1/64/100/0 480/100/67/100/0"},
            {"", "event.change_duration", R"({"clip":3,"set":0})", R"({"notes":3})",
             "0/1/60/100/0 0/1/64/100/0 480/1/67/100/0"},
            {"", "event.change_duration", R"({"clip":3,"add":-500})", R"({"notes":3})",
             "0/1/60/100/0 0/1/64/100/0 480/1/67/100/0"},
            {"", "event.change_duration", R"({"clip":3,"add":-50,"scale":3})", R"({"notes":3})",
             "0/50/60/100/0 0/50/64/100/0 480/50/67/100/0"},
            {"", "event.change_duration", R"({"clip":3,"scale":2.5})", R"({"notes":3})",
             "0/250/60/100/0 0/250/64/100/0 480/250/67/100/0"},
            {"", "event.change_duration", R"({"clip":3,"scale":0.001})", R"({"notes":3})",
             "0/1/60/100/0 0/1/64/100/0 480/1/67/100/0"},
        });
}

std::string notes_and_events(const Engine& e) {
    std::vector<std::string> out{notes_of(*e.session, 3), "|"};
    // An event reads tick:channel:kind:number=value. The kind is the number of its enumerator, 0
    // for a controller and 1 for pitch bend, so reordering that enum breaks the expected string.
    for (const CtrlEvent& c : events::find_midi_sequence(*e.session, 3)->ctrls)
        out.push_back(fmt::format("{}:ch{}:k{}:n{}={}", c.tick, c.channel, static_cast<int>(c.kind.kind()),
                                  c.kind.number(), c.value));
    return joined(out);
}

TEST(EventRemoveDuplicateNotes, KeepsTheLongestNoteAndTheLastValue) {
    // The channel is cast because an int variable may not narrow to `std::uint8_t` inside braces.
    auto cc = [](model::Ticks tick, int channel, CtrlKind kind, int value) {
        return CtrlEvent{tick, static_cast<std::uint8_t>(channel), kind, value};
    };
    const auto doubled =
        with({note(0, 240, 60, 30), note(0, 960, 60, 90), note(0, 240, 60, 50, 1), note(480, 100, 62, 100)},
             {cc(0, 0, CtrlKind::cc(7), 10), cc(0, 0, CtrlKind::cc(10), 64), cc(0, 0, CtrlKind::cc(7), 90),
              cc(0, 1, CtrlKind::cc(7), 5), cc(10, 0, CtrlKind::pitch_bend(), 100),
              cc(0, 0, CtrlKind::pitch_bend(), -100)});
    // Notes are doubles when start, channel and pitch agree, so the channel 1 note stays, and the
    // 960-tick note wins with its own velocity 90. Events must agree in tick, channel, kind and
    // number. One note and one event go, hence 2. Events also come out in tick order: the bend at
    // 0 was given after the one at 10.
    run_command_cases(doubled, notes_and_events,
                      {
                          // The later CC 7 value takes the earlier event's place.
                          {"", "event.remove_duplicate_notes", R"({"clip":3})", R"({"removed":2})",
                           "0/960/60/90/0 0/240/60/50/1 480/100/62/100/0 | 0:ch0:k0:n7=90 0:ch0:k0:n10=64 "
                           "0:ch1:k0:n7=5 0:ch0:k1:n0=-100 10:ch0:k1:n0=100"},
                      });
}

TEST(EventMidiNote, AddsOneNoteToTheFirstClip) {
    const auto one = with({note(480, 100, 62, 100)});
    // The first clip decides: `[3,4]` writes to clip 3 and `[4,3]` is refused, since the audio
    // clip is not skipped as it is by quantize. Start -3 becomes 0, length 10.5 rounds to 11, and
    // a missing length is 960. An empty `clips` list and no clip at all give different errors.
    // `notes` is the clip's total after adding.
    run_command_cases(
        one, clip3,
        {
            {"", "event.midi_note", R"({"clips":[3,4],"pitch":200,"start_ticks":-3,"channel":3})",
             R"({"notes":2})", "0/960/127/100/3 480/100/62/100/0"},
            {"", "event.midi_note", R"({"clip":3,"length_ticks":10.5,"velocity":0})", R"({"notes":2})",
             "0/11/60/1/0 480/100/62/100/0"},
            {"", "event.midi_note", R"({"clips":[]})",
             "bad parameters for `event.midi_note`: `clip` required", "480/100/62/100/0"},
            {"", "event.midi_note", R"({"clips":[4,3]})",
             "bad parameters for `event.midi_note`: not a MIDI clip", "480/100/62/100/0"},
            {"", "event.midi_note", "{}", "`event.midi_note` is not available: nothing is selected",
             "480/100/62/100/0"},
        });
}

// Clip 3 is found through the selected track and the edit selection.
TEST(EventNotes, SelectedTracksNameTheClipsUnderTheSelection) {
    const auto select = [] {
        Session s = testing::keys_session({note(0, 100, 60, 100)});
        s.edit.selected_tracks = {1, 2};
        // With no `clip` or `clips` in the parameters, this range on the selected tracks is what
        // picks the clip.
        s.edit.selection = {1000, 2000};
        return s;
    };
    // The second row starts from pitch 60 again, as each row gets its own session. The added note
    // takes the defaults: length 960, pitch 60 and velocity 100.
    run_command_cases(select, clip3,
                      {
                          {"", "event.transpose", R"({"semitones":1})", R"({"notes":1})", "0/100/61/100/0"},
                          {"", "event.midi_note", R"({"start_ticks":10})", R"({"notes":2})",
                           "0/100/60/100/0 10/960/60/100/0"},
                      });
    Engine e(select());
    ASSERT_TRUE(e.execute("event.quantize", json::Value::object()).ok());
    ASSERT_EQ(e.undo_stack.size(), 1u);
    EXPECT_EQ(e.undo_stack.back().label, "Quantize...");
}

} // namespace
} // namespace velmora::engine
