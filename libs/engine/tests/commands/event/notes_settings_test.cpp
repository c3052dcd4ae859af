// The MIDI operation settings (input quantize, track offsets, real-time
// properties) and what the operations windows report.

#include "event_fixture.h"

namespace velmora::engine {
namespace {

using testing::CommandCase;
using testing::joined;
using testing::run_command_cases;

// "Keys" (MIDI, id 1), "Gtr" (audio, id 2), "Synth" (instrument, id 3); Keys is selected.
Session three_kinds() {
    Session s;
    const model::ChannelFormat mono(model::ChannelFormat::Kind::Mono);
    (void)s.add_track(model::TrackKind::Midi, mono, "Keys");
    (void)s.add_track(model::TrackKind::Audio, mono, "Gtr");
    (void)s.add_track(model::TrackKind::Instrument, mono, "Synth");
    // Commands that name no track act on this one: the `event.midi_rtp` calls without `tracks`
    // store under `rtp.1.`.
    s.edit.selected_tracks = {1};
    return s;
}

// The stored MIDI settings: the input quantize flag and every value of the groups here.
std::string stored(const Engine& e) {
    const auto& edit = e.session->edit;
    std::vector<std::string> out;
    if (edit.has_flag("midi.input_quantize"))
        out.push_back("on");
    // Expected strings list the keys in the order this container yields them. Whole numbers print
    // without a decimal part here, so the `160.0` of a JSON reply reads `160`.
    for (const auto& [key, value] : edit.values)
        if (key.starts_with("midi.") || key.starts_with("rtp."))
            out.push_back(fmt::format("{}={}", key, value));
    return joined(out);
}

// A reply gives all four settings and fills in defaults, while the session holds just what a call
// stored: `{}` answers with grid 240, strength 100 and swing 0 and stores nothing.
TEST(EventInputQuantize, StoresWhatCountsAndReportsTheState) {
    const char* off = R"({"enabled":false,"grid_ticks":240.0,"strength":100.0,"swing":0.0})";
    auto grid = [](const char* ticks) {
        return fmt::format(R"({{"enabled":false,"grid_ticks":{},"strength":100.0,"swing":0.0}})", ticks);
    };
    // The rows take `c_str()` of these strings, so they are named locals that live until the table
    // has run.
    const std::string g160 = grid("160.0"), g240 = grid("240.0"), g480 = grid("480.0"), g1 = grid("1.0"),
                      g61440 = grid("61440.0");
    // A row holds a setup command (empty for none), the command, its parameters, the expected
    // reply or error and the expected state, on a fresh session. `1/16t` is two thirds of 240, so
    // 160. Whole numbers are clamped to 1 to 61440. Unusable grids (`1/3`, 120.5, null) are stored
    // as 240, whereas a missing grid stores nothing. A string for `enabled` or `strength` changes
    // nothing.
    run_command_cases(
        three_kinds, stored,
        {
            {"", "event.input_quantize", "{}", off, ""},
            {"", "event.input_quantize", R"({"grid":"1/16t"})", g160.c_str(),
             "midi.input_quantize.grid_ticks=160"},
            {"", "event.input_quantize", R"({"grid":"1/3"})", g240.c_str(),
             "midi.input_quantize.grid_ticks=240"},
            {"", "event.input_quantize", R"({"grid":" 1/8 "})", g480.c_str(),
             "midi.input_quantize.grid_ticks=480"},
            {"", "event.input_quantize", R"({"grid":0})", g1.c_str(), "midi.input_quantize.grid_ticks=1"},
            {"", "event.input_quantize", R"({"grid":100000})", g61440.c_str(),
             "midi.input_quantize.grid_ticks=61440"},
            {"", "event.input_quantize", R"({"grid":120.5})", g240.c_str(),
             "midi.input_quantize.grid_ticks=240"},
            {"", "event.input_quantize", R"({"grid":null})", g240.c_str(),
             "midi.input_quantize.grid_ticks=240"},
            {"", "event.input_quantize", R"({"enabled":true,"strength":150,"swing":-5})",
             R"({"enabled":true,"grid_ticks":240.0,"strength":100.0,"swing":0.0})",
             "on midi.input_quantize.strength=100 midi.input_quantize.swing=0"},
            {"event.input_quantize {\"enabled\":true}", "event.input_quantize",
             R"({"enabled":"no","strength":"50"})",
             R"({"enabled":true,"grid_ticks":240.0,"strength":100.0,"swing":0.0})", "on"},
            {"event.input_quantize {\"enabled\":true}", "event.input_quantize", R"({"enabled":false})", off,
             ""},
        });
}

TEST(EventMidiTrackOffsets, StoresWithBothAndListsMidiTracks) {
    // The list without stored offsets: MIDI and instrument tracks show 0.0, and the audio track
    // `Gtr` is left out.
    const char* zero =
        R"({"offsets":[{"name":"Keys","offset":0.0,"track":1},{"name":"Synth","offset":0.0,"track":3}]})";
    // Offsets are in samples and go no higher than 480000, ten seconds at 48 kHz: 600 seconds
    // would be 28800000 and is stored as 480000. Fractions are rounded, so -1000.4 becomes -1000.
    // A wrong type for `track` or `offset` is refused and stores nothing.
    run_command_cases(
        three_kinds, stored,
        {
            {"", "event.midi_track_offsets", R"({"offset":1000})", zero, ""},
            {"", "event.midi_track_offsets", R"({"track":"Keys","offset":{"seconds":600}})",
             R"({"offsets":[{"name":"Keys","offset":480000.0,"track":1},{"name":"Synth","offset":0.0,"track":3}]})",
             "midi.offset.1=480000"},
            {"", "event.midi_track_offsets", R"({"track":3,"offset":-1000.4})",
             R"({"offsets":[{"name":"Keys","offset":0.0,"track":1},{"name":"Synth","offset":-1000.0,"track":3}]})",
             "midi.offset.3=-1000"},
            // Stored for an audio track, but not listed.
            {"", "event.midi_track_offsets", R"({"track":"Gtr","offset":5})", zero, "midi.offset.2=5"},
            {"", "event.midi_track_offsets", R"({"track":true})",
             "bad parameters for `event.midi_track_offsets`: `track` must be a track id or name", ""},
            {"", "event.midi_track_offsets", R"({"track":"Keys","offset":[5]})",
             "bad parameters for `event.midi_track_offsets`: `offset` must be samples, {seconds}, or a time "
             "string",
             ""},
        });
}

TEST(EventMidiRtp, ClampsSetsAndClearsPerTrack) {
    // Gives track 3 two values beforehand, so the rows show that writing to track 1 leaves them
    // alone and that `clear` removes both.
    const char* setup = "event.midi_rtp {\"tracks\":[3],\"velocity\":10,\"delay\":5}";
    // Velocity 200 is held to 127, duration 0 is raised to 1 and delay -20000000 to -10000000,
    // while a string for `transpose` is ignored. `clear` wins over a `velocity` in the same call.
    // An empty `tracks` list means no track and does not fall back to the selected one, so nothing
    // new is stored.
    run_command_cases(
        three_kinds, stored,
        {
            {"", "event.midi_rtp", R"({"velocity":200,"duration":0,"transpose":"3"})",
             R"({"rtp":{"1.duration":1.0,"1.velocity":127.0}})", "rtp.1.duration=1 rtp.1.velocity=127"},
            // Keys come out in the byte order of the stored keys.
            {setup, "event.midi_rtp", R"({"tracks":["Keys"],"delay":-20000000,"transpose":-4.5})",
             R"({"rtp":{"1.delay":-10000000.0,"1.transpose":-4.5,"3.delay":5.0,"3.velocity":10.0}})",
             "rtp.1.delay=-10000000 rtp.1.transpose=-4.5 rtp.3.delay=5 rtp.3.velocity=10"},
            {setup, "event.midi_rtp", R"({"track":3,"clear":true,"velocity":10})", R"({"rtp":{}})", ""},
            {setup, "event.midi_rtp", R"({"tracks":[],"velocity":1})",
             R"({"rtp":{"3.delay":5.0,"3.velocity":10.0}})", "rtp.3.delay=5 rtp.3.velocity=10"},
            {"", "event.midi_rtp", R"({"tracks":["Nope"]})",
             "bad parameters for `event.midi_rtp`: unknown track \"Nope\"", ""},
        });
}

TEST(EventOperationsWindows, ReportTheMapAndTheSettings) {
    Engine e(three_kinds());
    for (const char* id : {"event.time_ops_window", "event.tempo_ops_window"}) {
        auto r = e.execute(id, json::Value::object());
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(json::dump_compact(*r),
                  R"({"meter":[{"denominator":4,"numerator":4,"tick":0}],"sample_rate":48000,)"
                  R"("selection":{"end":0,"start":0},"song_start":0.0,"tempo":[{"bpm":120.0,"tick":0}]})");
    }
    ASSERT_TRUE(e.execute("event.midi_rtp", testing::J(R"({"velocity":-3})")).ok());
    ASSERT_TRUE(e.execute("event.input_quantize", testing::J(R"({"enabled":true,"grid":"1/8"})")).ok());
    auto r = e.execute("event.midi_ops_window", json::Value::object());
    ASSERT_TRUE(r.ok());
    // The window repeats what the two commands stored: 1/8 is 480 ticks, and strength and swing,
    // not set here, show their defaults.
    EXPECT_EQ(json::dump_compact(*r),
              R"({"input_quantize":{"enabled":true,"grid_ticks":480.0,"strength":100.0,"swing":0.0},)"
              R"("performances":0,"rtp":{"1.velocity":-3.0}})");
    // The setting rows change the session without an undo step; the windows are not journaled.
    EXPECT_TRUE(e.dirty);
    EXPECT_TRUE(e.undo_stack.empty());
    // Five commands have run, three window reports and two settings, and just the two settings
    // count.
    EXPECT_EQ(e.journal.size(), 2u);
}

} // namespace
} // namespace velmora::engine
