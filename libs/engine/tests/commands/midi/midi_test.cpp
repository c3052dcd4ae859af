// The MIDI note commands: note lists read and edited by index, always left in
// canonical order, and new empty MIDI clips.

#include "event_fixture.h"

#include <velmora/engine/events.h>

namespace velmora::engine {
namespace {

using model::Note;
using testing::CommandCase;
using testing::joined;
using testing::note;
using testing::notes_of;
using testing::run_command_cases;

// The starting point for the command tables here. It is passed to them as a function, not as a
// ready session.
Session keys_session() {
    // The arguments are start, length, pitch and velocity, with times in ticks. The three starts
    // differ, so the list index of each note is plain before a command runs.
    return testing::keys_session({note(0, 480, 60, 100), note(480, 480, 64, 90), note(960, 240, 67, 80)});
}

// Writes each note of clip 3 as start/length/pitch/velocity/channel in stored order. Comparing
// this text therefore checks the order of the notes as well as their values.
std::string clip3_notes(const Engine& e) {
    return notes_of(*e.session, 3);
}

// A row holds setup commands, the command, its parameters, the expected reply or error, and the
// notes expected afterwards. An unknown clip gets the same answer here as an audio clip, and `3.0`
// is refused because an id must be an integer.
TEST(MidiNotes, ListsTheNotesOfMidiClipsOnly) {
    run_command_cases(
        keys_session, clip3_notes,
        {
            {"", "midi.notes", R"({"clip":3})",
             R"({"notes":[{"channel":0,"length":480,"pitch":60,"release_velocity":64,"start":0,"velocity":100},)"
             R"({"channel":0,"length":480,"pitch":64,"release_velocity":64,"start":480,"velocity":90},)"
             R"({"channel":0,"length":240,"pitch":67,"release_velocity":64,"start":960,"velocity":80}]})",
             "0/480/60/100/0 480/480/64/90/0 960/240/67/80/0"},
            {"", "midi.notes", R"({"clip":4})", "bad parameters for `midi.notes`: not a MIDI clip",
             "0/480/60/100/0 480/480/64/90/0 960/240/67/80/0"},
            {"", "midi.notes", R"({"clip":99})", "bad parameters for `midi.notes`: not a MIDI clip",
             "0/480/60/100/0 480/480/64/90/0 960/240/67/80/0"},
            {"", "midi.notes", R"({"clip":3.0})", "bad parameters for `midi.notes`: `clip` id required",
             "0/480/60/100/0 480/480/64/90/0 960/240/67/80/0"},
            {"", "midi.notes", "null", "bad parameters for `midi.notes`: `clip` id required",
             "0/480/60/100/0 480/480/64/90/0 960/240/67/80/0"},
        });
}

// The commands differ in how they treat odd input. Adding falls back to defaults (length 480,
// pitch 60, velocity 100, channel 0) and rounds floats, while editing ignores whatever is not an
// integer. Editing also checks the index before the clip: clip 99 without an index is answered
// with `index` required. A move limits its shift once for the whole selection, so spacing is kept:
// starts 480 and 960 moved by -1000 shift by -480. Pitch is limited note by note, so 124 and 125
// raised by 5 both end at 127.
TEST(MidiNotes, AddEditDeleteAndMoveKeepTheCanonicalOrder) {
    // The untouched notes, expected wherever a command is refused and also where a delete without
    // `indices` succeeds with nothing to do.
    const char* kStart = "0/480/60/100/0 480/480/64/90/0 960/240/67/80/0";
    // The first column runs before the command under test, one command per line. Indices in
    // replies refer to the list after sorting: with notes added at 5000 and 10, one added at 700
    // follows those at 0, 10 and 480 and so gets index 3.
    run_command_cases(
        keys_session, clip3_notes,
        {
            // Floats round, halves away from zero; the new note lands at its sorted place.
            {"", "midi.note_add", R"({"clip":3,"pitch":61.5,"start_ticks":240})", R"({"index":1,"notes":4})",
             "0/480/60/100/0 240/480/62/100/0 480/480/64/90/0 960/240/67/80/0"},
            // Every value clamped; a numeric string is the default.
            {"", "midi.note_add",
             R"({"clip":3,"pitch":"70","velocity":0,"length_ticks":0,"channel":20,"start_ticks":-5})",
             R"({"index":1,"notes":4})", "0/480/60/100/0 0/1/60/1/15 480/480/64/90/0 960/240/67/80/0"},
            // An identical note answers the index of the first of them.
            {"", "midi.note_add", R"({"clip":3,"pitch":60,"start_ticks":0})", R"({"index":0,"notes":4})",
             "0/480/60/100/0 0/480/60/100/0 480/480/64/90/0 960/240/67/80/0"},
            {"midi.note_add {\"clip\":3,\"start_ticks\":5000}\nmidi.note_add {\"clip\":3,\"start_ticks\":10}",
             "midi.note_add", R"({"clip":3,"start_ticks":700})", R"({"index":3,"notes":6})",
             "0/480/60/100/0 10/480/60/100/0 480/480/64/90/0 700/480/60/100/0 960/240/67/80/0 "
             "5000/480/60/100/0"},
            {"", "midi.note_add", R"({"clip":4})", "bad parameters for `midi.note_add`: not a MIDI clip",
             kStart},
            {"", "midi.note_add", R"({"clip":99})", "bad parameters for `midi.note_add`: no such clip",
             kStart},
            {"", "midi.note_add", R"({"pitch":60})", "bad parameters for `midi.note_add`: `clip` id required",
             kStart},

            // Editing the first note past the others answers its new, last index.
            {"", "midi.note_edit", R"({"clip":3,"index":0,"start_ticks":2000})",
             R"({"index":2,"note":{"channel":0,"length":480,"pitch":60,"release_velocity":64,"start":2000,"velocity":100}})",
             "480/480/64/90/0 960/240/67/80/0 2000/480/60/100/0"},
            // Only integers count here: a float leaves the pitch.
            {"", "midi.note_edit", R"({"clip":3,"index":1,"pitch":61.5,"velocity":70})",
             R"({"index":1,"note":{"channel":0,"length":480,"pitch":64,"release_velocity":64,"start":480,"velocity":70}})",
             "0/480/60/100/0 480/480/64/70/0 960/240/67/80/0"},
            {"", "midi.note_edit",
             R"({"clip":3,"index":2,"pitch":200,"velocity":0,"length_ticks":-3,"start_ticks":-9})",
             R"({"index":1,"note":{"channel":0,"length":1,"pitch":127,"release_velocity":64,"start":0,"velocity":1}})",
             "0/480/60/100/0 0/1/127/1/0 480/480/64/90/0"},
            {"", "midi.note_edit", R"({"clip":3,"index":3})",
             "bad parameters for `midi.note_edit`: index out of range", kStart},
            {"", "midi.note_edit", R"({"clip":3,"index":-1})",
             "bad parameters for `midi.note_edit`: `index` required", kStart},
            {"", "midi.note_edit", R"({"clip":99})", "bad parameters for `midi.note_edit`: `index` required",
             kStart},
            {"", "midi.note_edit", R"({"clip":4,"index":0})",
             "bad parameters for `midi.note_edit`: not a MIDI clip", kStart},

            // Repeats and indices past the end remove nothing more; other entries are skipped.
            {"", "midi.note_delete", R"({"clip":3,"indices":[2,2,99]})", R"({"deleted":1})",
             "0/480/60/100/0 480/480/64/90/0"},
            {"", "midi.note_delete", R"({"clip":3,"indices":["1",1.0,-1,0]})", R"({"deleted":1})",
             "480/480/64/90/0 960/240/67/80/0"},
            {"", "midi.note_delete", R"({"clip":3})", R"({"deleted":0})", kStart},
            {"", "midi.note_delete", R"({"clip":99,"indices":[0]})",
             "bad parameters for `midi.note_delete`: no such clip", kStart},

            // The shift stops at the clip start for the earliest selected note.
            {"", "midi.notes_move", R"({"clip":3,"indices":[1,2],"ticks":-1000})",
             R"({"indices":[1,2],"moved":2})", "0/480/60/100/0 0/480/64/90/0 480/240/67/80/0"},
            // A selected note at 0 cannot move earlier; the transposition still applies.
            {"", "midi.notes_move", R"({"clip":3,"indices":[0,2],"ticks":-10,"semitones":2})",
             R"({"indices":[0,2],"moved":2})", "0/480/62/100/0 480/480/64/90/0 960/240/69/80/0"},
            {"midi.note_edit {\"clip\":3,\"index\":1,\"pitch\":124}\nmidi.note_edit "
             "{\"clip\":3,\"index\":2,\"pitch\":125}",
             "midi.notes_move", R"({"clip":3,"indices":[1,2],"semitones":5})",
             R"({"indices":[1,2],"moved":2})", "0/480/60/100/0 480/480/127/90/0 960/240/127/80/0"},
            // Counted as given, moved once.
            {"", "midi.notes_move", R"({"clip":3,"indices":[0,0,7],"ticks":2000})",
             R"({"indices":[2],"moved":3})", "480/480/64/90/0 960/240/67/80/0 2000/480/60/100/0"},
            // Moving onto an identical note: each copy takes its own index.
            {"midi.note_add {\"clip\":3,\"start_ticks\":480,\"pitch\":64,\"velocity\":90}", "midi.notes_move",
             R"({"clip":3,"indices":[1,2],"semitones":0})", R"({"indices":[1,2],"moved":2})",
             "0/480/60/100/0 480/480/64/90/0 480/480/64/90/0 960/240/67/80/0"},
            {"", "midi.notes_move", R"({"clip":4,"indices":[0]})",
             "bad parameters for `midi.notes_move`: not a MIDI clip", kStart},
        });
}

// Keys plus an empty edit selection in the middle of bar 3.
Session mid_bar_three() {
    Session s = keys_session();
    // Start equals end, so the selection marks a position without a length. The expected bar runs
    // from 192000 to 288000, so 200000 lies inside it and not on its edge; a clip that began at
    // the cursor instead of the bar line would fail.
    s.edit.selection = {200000, 200000};
    return s;
}

// Lists track 1's active playlist as id:name@start+length in samples, so a row shows both the new
// clip and what became of the old one.
std::string keys_clips(const Engine& e) {
    std::vector<std::string> out;
    // Clips without MIDI content get an `(audio)` mark, so a new clip of the wrong kind cannot
    // pass for the expected one.
    for (const auto& c : e.session->find_track(1)->active()->clips)
        out.push_back(fmt::format("{}:{}@{}+{}{}", c.id, c.name, c.start, c.length,
                                  std::holds_alternative<model::MidiContent>(c.content) ? "" : "(audio)"));
    return joined(out);
}

// An explicit start goes with either `length` or `end`: 300000 plus 1000 gives 301000. Without a
// range, the bar around the selection is used. A range over an existing clip trims it: clip 3 ends
// at 192000, and a new clip from 100000 to 200000 leaves it 100000 samples long. The refused rows
// must leave that clip alone, even where `Keys` is named next to an unsuitable track.
TEST(MidiNewClip, SpansTheRangeOrOneBar) {
    run_command_cases(
        mid_bar_three, keys_clips,
        {
            {"", "midi.new_clip", R"({"track":"Keys"})", R"({"clip":5,"end":288000,"start":192000})",
             "3:Keys@0+192000 5:Keys@192000+96000"},
            {"", "midi.new_clip", R"({"track":1,"start":300000,"length":1000})",
             R"({"clip":5,"end":301000,"start":300000})", "3:Keys@0+192000 5:Keys@300000+1000"},
            // The new clip clears what it covers.
            {"", "midi.new_clip", R"({"track":1,"start":100000,"end":200000})",
             R"({"clip":5,"end":200000,"start":100000})", "3:Keys@0+100000 5:Keys@100000+100000"},
            {"", "midi.new_clip", R"({"tracks":["Gtr","Keys"]})",
             "bad parameters for `midi.new_clip`: not a MIDI or instrument track", "3:Keys@0+192000"},
            {"", "midi.new_clip", "{}",
             "bad parameters for `midi.new_clip`: no tracks: pass `track`/`tracks` or select tracks",
             "3:Keys@0+192000"},
            {"", "midi.new_clip", R"({"track":"Keys","start":"nowhere"})",
             "bad parameters for `midi.new_clip`: cannot parse position `nowhere`", "3:Keys@0+192000"},
        });
}

// With no tracks in the session, the command is turned down before its parameters matter. The same
// empty parameters in a session that has tracks give the `no tracks` parameter error of the table
// above.
TEST(MidiNewClip, IsAvailableOnlyWithTracks) {
    Engine e{Session{}};
    auto r = e.execute("midi.new_clip", json::Value::object());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "`midi.new_clip` is not available: the session has no tracks");
}

// Reading and editing go through the same `execute`, so this checks that only the edit leaves a
// trace in the engine's state.
TEST(MidiNotes, ChangesAreUndoneUnderTheirLabelsAndListingChangesNothing) {
    Engine e(keys_session());
    // Taken before the listing, since the test needs the number to stay the same, not to have a
    // certain value.
    const std::uint64_t revision = e.revision;
    ASSERT_TRUE(e.execute("midi.notes", testing::J(R"({"clip":3})")).ok());
    EXPECT_EQ(e.revision, revision);
    EXPECT_FALSE(e.dirty);
    EXPECT_TRUE(e.undo_stack.empty());

    // One delete command must make exactly one undo step, carrying the label checked below.
    ASSERT_TRUE(e.execute("midi.note_delete", testing::J(R"({"clip":3,"indices":[0]})")).ok());
    ASSERT_EQ(e.undo_stack.size(), 1u);
    EXPECT_EQ(e.undo_stack.back().label, "Delete Notes");
    EXPECT_TRUE(e.undo());
    // Undo has to bring the deleted note back at its old index with all its values; a count of
    // three notes would not show that.
    EXPECT_EQ(notes_of(*e.session, 3), "0/480/60/100/0 480/480/64/90/0 960/240/67/80/0");
}

} // namespace
} // namespace velmora::engine
