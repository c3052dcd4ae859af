// Retrospective recording: captured notes become a MIDI clip from the bar
// line before the first note, with the notes as played kept as the clip's
// original performance (48 kHz, 120 bpm, 4/4: 25 samples a tick).

#include "event_fixture.h"

namespace velmora::engine {
namespace {

using testing::CommandCase;
using testing::joined;
using testing::notes_of;
using testing::run_command_cases;

// "Gtr" (audio, id 1) and "Keys" (MIDI, id 2), no clips; the next id is 3.
Session empty_tracks() {
    Session s;
    const model::ChannelFormat mono(model::ChannelFormat::Kind::Mono);
    (void)s.add_track(model::TrackKind::Audio, mono, "Gtr");
    (void)s.add_track(model::TrackKind::Midi, mono, "Keys");
    return s;
}

// Sets the selected tracks and, when asked, the input quantize flag, which is left out of the set
// otherwise.
Session selected(std::vector<Id> tracks, bool quantize) {
    Session s = empty_tracks();
    s.edit.selected_tracks = std::move(tracks);
    if (quantize)
        s.edit.flags.insert("midi.input_quantize");
    return s;
}

// Walks the clips of the active playlists. The played part appears just when an original
// performance is stored for the clip id, so its absence would show in the text. Starts and lengths
// of notes are in ticks, those of clips in samples.
std::string recorded(const Engine& e) {
    const Session& s = *e.session;
    std::vector<std::string> out;
    for (const auto& t : s.tracks)
        for (const auto& c : t.active()->clips) {
            std::string text = fmt::format("{} {}:{}@{}+{} [{}]", t.name, c.id, c.name, c.start, c.length,
                                           notes_of(s, c.id));
            if (auto it = s.midi_originals->find(c.id); it != s.midi_originals->end()) {
                std::vector<std::string> played;
                for (const auto& n : it->second.notes)
                    played.push_back(fmt::format("{}/{}", n.start, n.length));
                text += fmt::format(" played[{}]", joined(played));
            }
            out.push_back(text);
        }
    return joined(out, ", ");
}

TEST(EventRetrospectiveRecord, MakesAClipFromTheBarBeforeTheFirstNote) {
    const auto keys_selected = [] { return selected({2}, false); };
    // Selects the audio track as well, and the clip still lands on Keys. The note at 4000 lies 160
    // ticks into its bar and is moved to 240, but the clip ends with the note as played: (160 +
    // 240) * 25 = 10000 samples.
    const auto quantizing = [] { return selected({1, 2}, true); };
    const auto audio_only = [] { return selected({1}, false); };
    const char* needs_start =
        "bad parameters for `event.retrospective_record`: each note needs `start` or `start_ticks`";
    // Left-out fields become length 240, pitch 60, velocity 100 and channel 0. Notes at 5000 and
    // 4000 are sorted, and the clip starts at the bar line, tick 3840 or sample 96000, with the
    // notes at 160 and 1160; it lasts (1160 + 240) * 25 = 35000 samples. Values out of range are
    // pulled in: start -5 to 0, velocity 0 to 1, channel 16 to 15, length 0 to 1 and 2000000 to
    // 983040. One bad entry refuses the whole take, and a missing or empty list records nothing
    // without an error.
    run_command_cases(
        keys_selected, recorded,
        {
            {"", "event.retrospective_record", R"({"notes":[{"start_ticks":1000,"pitch":64}]})",
             R"({"clip":3,"quantized":false,"recorded":1})",
             "Keys 3:Keys@0+31000 [1000/240/64/100/0] played[1000/240]"},
            {"", "event.retrospective_record",
             R"({"notes":[{"start_ticks":5000},{"start_ticks":4000,"velocity":0}]})",
             R"({"clip":3,"quantized":false,"recorded":2})",
             "Keys 3:Keys@96000+35000 [160/240/60/1/0 1160/240/60/100/0] played[160/240 1160/240]"},
            {"", "event.retrospective_record",
             R"({"notes":[{"start_ticks":-5,"length_ticks":2000000,"channel":16},{"start_ticks":10,"length_ticks":0}]})",
             R"({"clip":3,"quantized":false,"recorded":2})",
             "Keys 3:Keys@0+24576000 [0/983040/60/100/15 10/1/60/100/0] played[0/983040 10/1]"},
            // A float `start_ticks` does not count; `start` (samples) is used instead.
            {"", "event.retrospective_record", R"({"notes":[{"start_ticks":12.5,"start":48000}]})",
             R"({"clip":3,"quantized":false,"recorded":1})",
             "Keys 3:Keys@0+54000 [1920/240/60/100/0] played[1920/240]"},
            {"", "event.retrospective_record", R"({"notes":[{"start_ticks":12.5}]})", needs_start, ""},
            {"", "event.retrospective_record", R"({"notes":[{"start_ticks":0},5]})", needs_start, ""},
            {"", "event.retrospective_record", R"({"notes":[{"start":"never"}]})",
             "bad parameters for `event.retrospective_record`: cannot parse position `never`", ""},
            {"", "event.retrospective_record", R"({"track":"Gtr","notes":[{"start_ticks":0}]})",
             "bad parameters for `event.retrospective_record`: `track` is not a MIDI or instrument track",
             ""},
            {"", "event.retrospective_record", R"({"notes":[]})", R"({"recorded":0})", ""},
            {"", "event.retrospective_record", "{}", R"({"recorded":0})", ""},
        });
    // Input quantize counts the grid from the clip start; the notes as played are kept.
    run_command_cases(quantizing, recorded,
                      {
                          {"", "event.retrospective_record", R"({"notes":[{"start_ticks":4000}]})",
                           R"({"clip":3,"quantized":true,"recorded":1})",
                           "Keys 3:Keys@96000+10000 [240/240/60/100/0] played[160/240]"},
                      });
    // With no MIDI track selected, real notes are refused. Notes that are not a list count as
    // none, and that answer comes before the track is looked for, so the second row is no error.
    run_command_cases(
        audio_only, recorded,
        {
            {"", "event.retrospective_record", R"({"notes":[{"start_ticks":0}]})",
             "bad parameters for `event.retrospective_record`: select a MIDI or instrument track", ""},
            {"", "event.retrospective_record", R"({"notes":"none"})", R"({"recorded":0})", ""},
        });
}

TEST(EventRetrospectiveRecord, ReadsAtMostOneHundredThousandNotes) {
    Engine e(selected({2}, false));
    json::Value notes = json::Value::array();
    // One note more than the limit. The surplus is dropped and the rest recorded, instead of the
    // whole take being refused.
    for (int i = 0; i < 100001; ++i)
        notes.push_back(json::Value{{"start_ticks", i}});
    auto r = e.execute("event.retrospective_record", json::Value{{"notes", notes}});
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ((*r)["recorded"], 100000);
    // The whole take is one undo step, however many notes it has.
    ASSERT_EQ(e.undo_stack.size(), 1u);
    EXPECT_EQ(e.undo_stack.back().label, "Retrospective Record");
}

} // namespace
} // namespace velmora::engine
