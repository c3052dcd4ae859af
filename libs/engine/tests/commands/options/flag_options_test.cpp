// The options kept as named flags of the edit state, and preparing tracks for
// destructive punch, driven through Engine::execute.

#include "burst_fixture.h"
#include "command_cases.h"

#include <string>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::engine::testing {
namespace {

using namespace bursts;

// Checks options that are stored as named flags rather than as fields, and the command that
// prepares tracks for destructive punch. The flag options run in sequence on one engine, each
// being switched on and then off again. The preparation is first refused for want of a usable
// track or of material, then run on an armed track and undone. Unlike the flag options, it makes
// an undoable change to the session.
TEST(FlagOptions, EachRowSetsOrClearsItsFlag) {
    Engine e{Session{}};
    // Command id, then the flag it controls. The two usually match, but the marker target and the
    // keyboard lock store their flag under a longer name, so the reply must be checked against the
    // second column.
    const std::pair<const char*, const char*> options[] = {
        {"options.destructive_punch", "options.destructive_punch"},
        {"options.transport_online", "options.transport_online"},
        {"options.dynamic_transport", "options.dynamic_transport"},
        {"options.marker_target_follows_selection", "options.marker_target_follows_first_selected_track"},
        {"options.midi_thru", "options.midi_thru"},
        {"options.auto_spot_clips", "options.auto_spot_clips"},
        {"options.keyboard_lock", "options.edit_tool_mode_keyboard_lock"},
        {"options.calibration_mode", "options.calibration_mode"},
        {"options.midi_live_mode", "options.midi_live_mode"},
        {"options.low_latency_monitoring", "options.low_latency_monitoring"},
    };
    for (auto [id, flag] : options) {
        EXPECT_EQ(json::dump_compact(*e.execute(id, J("{}"))),
                  fmt::format(R"({{"flag":"{}","value":true}})", flag));
        // Relies on the flag having been switched on just above; the text "no" is not a boolean,
        // yet the flag must end up off.
        EXPECT_EQ(json::dump_compact(*e.execute(id, J(R"({"value":"no"})"))),
                  fmt::format(R"({{"flag":"{}","value":false}})", flag));
    }
    EXPECT_TRUE(e.undo_stack.empty());
}

// Destructive-punch preparation consolidates each chosen audio track from the
// session start to the end of its material (a second later, cut at the session end).
TEST(Consolidate, PrepareDpeTracksMakesOneClipPerChosenAudioTrack) {
    BurstSession b;
    // A MIDI track to pass explicitly, since preparation accepts audio tracks only.
    const Id midi =
        *b.s.add_track(model::TrackKind::Midi, model::ChannelFormat(model::ChannelFormat::Kind::Mono), "M");
    Engine e(b.s);
    const std::string prefix = "bad parameters for `options.prepare_dpe_tracks`: ";
    // Nothing is armed yet and no track is passed, so the choice of tracks is empty.
    expect_refused(e, "options.prepare_dpe_tracks", J("{}"),
                   prefix + "record-enable (or pass) the audio tracks to prepare");
    // Passing only the MIDI track comes to the same empty choice, and so to the same message.
    expect_refused(e, "options.prepare_dpe_tracks", json::Value{{"tracks", json::Value::array({midi})}},
                   prefix + "record-enable (or pass) the audio tracks to prepare");

    // An audio track without clips is a valid choice but has nothing to consolidate, which gives a
    // different error.
    Session empty = Session::named("Empty", static_cast<std::uint32_t>(kRate));
    const Id a = *empty.add_track(model::TrackKind::Audio,
                                  model::ChannelFormat(model::ChannelFormat::Kind::Mono), "A");
    Engine quiet(empty);
    expect_refused(quiet, "options.prepare_dpe_tracks", json::Value{{"track", a}},
                   prefix + "there is no audio to prepare");

    // With no tracks in the parameters, the command falls back on the record-armed ones, so arming
    // this track is what selects it.
    e.begin_change().find_track(b.track)->mixer.record_arm = true;
    EXPECT_EQ(text(e.execute("options.prepare_dpe_tracks", J("{}"))), R"({"prepared":1})");
    EXPECT_EQ(layout(e, b.track), "A_consolidated:0-" + std::to_string(b.signal.size()));
    EXPECT_TRUE(e.session->edit.has_flag("options.dpe_prepared"));
    // One undo must bring back the original clip, so the consolidation has to be a single undo
    // step.
    ASSERT_TRUE(e.undo());
    EXPECT_EQ(layout(e, b.track), "clip:0-" + std::to_string(b.signal.size()));
}

} // namespace
} // namespace velmora::engine::testing
