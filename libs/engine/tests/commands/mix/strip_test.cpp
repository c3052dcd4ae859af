// Mixer strip commands (volume, pan, trim, automation mode, the switches and
// solo), driven through Engine::execute: each case runs optional setup
// commands, then one command, and compares the reply (or the error text) and
// one probed field of the tracks afterwards.

#include "strip_fixture.h"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

using testing::J;
using testing::run_cases;
using testing::run_setup;
using namespace testing::strip_fixture;

// The `volume` probe lists the seven tracks in session order, separated by bars, so each row also
// shows which other tracks moved. Absolute and relative changes both end in a clamped level for
// the track named, and the difference from its old level is what an active group that links volume
// passes on to its other members.
TEST(MixerStrip, VolumeClampsAndFollowsActiveMixGroups) {
    // The six tracks after the first, all expected to stay at 0 dB. It only fits rows where track
    // 1 alone moves.
    const std::string rest = "|0|0|0|0|0|0";
    // The order counts: track 1 is set to -4 before the group exists, so track 2 stays at 0 and
    // the members start 4 dB apart. That offset tells a shared step from a shared level: moving
    // track 1 to -10 is a step of -6, which puts track 2 at -6 and not at -10.
    const char* vol_group = "mix.volume {\"track\":1,\"db\":-4}\ntrack.group {\"tracks\":[1,2]}";
    // `db` wins when `delta_db` is given too. A level of 1e39 does not fit a float and leaves the
    // volume at -1 while the reply still reports success; a string counts as missing and is
    // refused. For the step after clamping, 10 dB plus 5 stops at 12, so the other member rises by
    // 2 and not 5. Each member is clamped in its own right: -140 less 20 stops at -144. Switching
    // the group off, or making it with `"mix":false`, leaves track 2 alone.
    run_cases(
        strip_session, probe,
        {
            {"", "mix.volume", R"({"track":1,"db":20})", R"({"tracks":1})", "volume", ("12" + rest).c_str()},
            {"", "mix.volume", R"({"track":1,"db":-200})", R"({"tracks":1})", "volume",
             ("-144" + rest).c_str()},
            {"", "mix.volume", R"({"track":1,"db":-6,"delta_db":3})", R"({"tracks":1})", "volume",
             ("-6" + rest).c_str()},
            {"mix.volume {\"track\":1,\"db\":-1}", "mix.volume", R"({"track":1,"delta_db":-3})",
             R"({"tracks":1})", "volume", ("-4" + rest).c_str()},
            {"mix.volume {\"track\":1,\"db\":-1}", "mix.volume", R"({"track":1,"db":1e39})",
             R"({"tracks":1})", "volume", ("-1" + rest).c_str()},
            {"", "mix.volume", R"({"track":1,"db":"6"})",
             "bad parameters for `mix.volume`: `db` or `delta_db` required", "volume", ("0" + rest).c_str()},
            // Members move by the leader's step, which is taken after clamping.
            {vol_group, "mix.volume", R"({"track":1,"db":-10})", R"({"tracks":1})", "volume",
             "-10|-6|0|0|0|0|0"},
            {"mix.volume {\"track\":1,\"db\":10}\ntrack.group {\"tracks\":[1,2]}", "mix.volume",
             R"({"track":1,"delta_db":5})", R"({"tracks":1})", "volume", "12|2|0|0|0|0|0"},
            {"mix.volume {\"track\":2,\"db\":-140}\ntrack.group {\"tracks\":[1,2]}", "mix.volume",
             R"({"track":1,"db":-20})", R"({"tracks":1})", "volume", "-20|-144|0|0|0|0|0"},
            // Listing every member moves the group once, by the first one's step.
            {vol_group, "mix.volume", R"({"tracks":[1,2],"db":-10})", R"({"tracks":2})", "volume",
             "-10|-6|0|0|0|0|0"},
            {(std::string(vol_group) + "\ntrack.group_toggle {\"group\":10}").c_str(), "mix.volume",
             R"({"track":1,"db":-10})", R"({"tracks":1})", "volume", "-10|0|0|0|0|0|0"},
            {"track.group {\"tracks\":[1,2],\"mix\":false}", "mix.volume", R"({"track":1,"db":-10})",
             R"({"tracks":1})", "volume", "-10|0|0|0|0|0|0"},
            // A mix group links mute too.
            {"track.group {\"tracks\":[1,2]}", "mix.mute", R"({"track":1,"value":true})", R"({"value":true})",
             "switches", "m-----|m-----|------|------|------|------|------"},
        });
    // A group that does not link volume: attributes come from the session file.
    Session s = strip_session();
    // The group is written straight into the session, since its attribute list is what matters
    // here: with only `mute` in it, tracks 1 and 2 are grouped but their volumes are not linked.
    // It must be added before the session moves into the engine.
    s.groups.push_back(
        model::Group{.id = 50, .name = "G", .letter = "a", .members = {1, 2}, .attributes = {"mute"}});
    Engine e(std::move(s));
    EXPECT_EQ(run(e, "mix.volume", J(R"({"track":1,"db":-3})")), R"({"tracks":1})");
    // Track 2 stays at 0 although it is a member of the same group.
    EXPECT_EQ(probe(*e.session, "volume"), "-3|0|0|0|0|0|0");
    // Every selected track moves by the step, once, and one undo takes it all back.
    run_setup(e, "track.move {\"track\":2,\"to\":0}\nedit.select_all");
    // With neither `track` nor `tracks` given, the command works on the selection, here all seven
    // tracks.
    EXPECT_EQ(run(e, "mix.volume", J(R"({"delta_db":-1})")), R"({"tracks":7})");
    // Track 1, now second, goes from -3 to -4 and the others from 0 to -1. A step applied twice to
    // a grouped track would show as an extra dB here.
    EXPECT_EQ(probe(*e.session, "volume"), "-1|-4|-1|-1|-1|-1|-1");
    ASSERT_TRUE(e.undo());
    // Only the volume change is undone: -3 is still in second place, so the earlier track move
    // stands as its own undo step.
    EXPECT_EQ(probe(*e.session, "volume"), "0|-3|0|0|0|0|0");
}

// The `pan` probe prints a list for each track, since a track can have one pan, two or none, and
// `strip` prints trim and automation mode as a pair. Commands that are refused must leave all of
// these at their starting values.
TEST(MixerStrip, PanTrimAndAutomationMode) {
    // `index` picks which pan of a track to set. It is rounded and held to 0 or 1, so 0.4 gives
    // the first, 0.5 and 5 the second and -3 the first, and a string counts as the default 0. A
    // track without that pan is skipped while the reply still echoes the value, as when index 1 is
    // sent to track 1. Trim differs from volume on oversized input: 1e39 is clamped to 24 dB and
    // not ignored. The mode `Touch/Latch` is accepted with its slash but reported as `TouchLatch`.
    run_cases(strip_session, probe,
              {
                  {"", "mix.pan", R"({"track":1,"pan":0.3})", R"({"pan":0.30000001192092896})", "pan",
                   "[0.3]|[0]|[-1,1]|[0]|[-1,1]|[]|[-1,1]"},
                  {"", "mix.pan", R"({"track":1,"pan":-7})", R"({"pan":-1.0})", "pan",
                   "[-1]|[0]|[-1,1]|[0]|[-1,1]|[]|[-1,1]"},
                  {"", "mix.pan", R"({"tracks":[3,8],"pan":0.5,"index":1})", R"({"pan":0.5})", "pan",
                   "[0]|[0]|[-1,0.5]|[0]|[-1,1]|[]|[-1,1]"},
                  {"", "mix.pan", R"({"track":3,"pan":0.5,"index":0.4})", R"({"pan":0.5})", "pan",
                   "[0]|[0]|[0.5,1]|[0]|[-1,1]|[]|[-1,1]"},
                  {"", "mix.pan", R"({"track":3,"pan":0.5,"index":0.5})", R"({"pan":0.5})", "pan",
                   "[0]|[0]|[-1,0.5]|[0]|[-1,1]|[]|[-1,1]"},
                  {"", "mix.pan", R"({"track":3,"pan":0.5,"index":5})", R"({"pan":0.5})", "pan",
                   "[0]|[0]|[-1,0.5]|[0]|[-1,1]|[]|[-1,1]"},
                  {"", "mix.pan", R"({"track":3,"pan":0.5,"index":-3})", R"({"pan":0.5})", "pan",
                   "[0]|[0]|[0.5,1]|[0]|[-1,1]|[]|[-1,1]"},
                  {"", "mix.pan", R"({"track":3,"pan":0.5,"index":"1"})", R"({"pan":0.5})", "pan",
                   "[0]|[0]|[0.5,1]|[0]|[-1,1]|[]|[-1,1]"},
                  {"", "mix.pan", R"({"track":1,"pan":0.5,"index":1})", R"({"pan":0.5})", "pan",
                   "[0]|[0]|[-1,1]|[0]|[-1,1]|[]|[-1,1]"},
                  {"", "mix.pan", R"({"track":1,"pan":"0.5"})",
                   "bad parameters for `mix.pan`: `pan` (number) required", "pan",
                   "[0]|[0]|[-1,1]|[0]|[-1,1]|[]|[-1,1]"},

                  {"", "mix.trim", R"({"track":1,"db":1e39})", R"({"db":24.0})", "strip",
                   "24/Read|0/Read|0/Read|0/Read|0/Read|0/Read|0/Read"},
                  {"", "mix.trim", R"({"track":1,"db":-200})", R"({"db":-144.0})", "strip",
                   "-144/Read|0/Read|0/Read|0/Read|0/Read|0/Read|0/Read"},
                  {"", "mix.trim", R"({"track":1})", "bad parameters for `mix.trim`: `db` (number) required",
                   "strip", "0/Read|0/Read|0/Read|0/Read|0/Read|0/Read|0/Read"},
                  {"", "mix.automation_mode", R"({"tracks":[1,2],"mode":"Touch/Latch"})",
                   R"({"mode":"TouchLatch"})", "strip",
                   "0/TouchLatch|0/TouchLatch|0/Read|0/Read|0/Read|0/Read|0/Read"},
                  {"", "mix.automation_mode", R"({"track":1,"mode":"auto"})",
                   "bad parameters for `mix.automation_mode`: unknown mode", "strip",
                   "0/Read|0/Read|0/Read|0/Read|0/Read|0/Read|0/Read"},
              });
}

// In the `switches` probe every track has six places, in the order mute, solo, solo safe, record
// arm, input monitor and phase invert, with a dash for off. Without a boolean `value` the tracks
// are toggled as one: if any of them is off they all go on, and only when all are on do they go
// off. One muted track out of two therefore ends with both muted.
TEST(MixerStrip, SwitchesToggleTogetherAndFollowGroupsWhereLinked) {
    // Tracks 1, 3 and 4 are grouped and track 2 is left out between them, so a change that wrongly
    // ran over a range of tracks would show. Track 3 cannot be armed, which lets the same group
    // test that arming skips it.
    const char* group = "track.group {\"tracks\":[1,3,4]}";
    // The group carries mute and record arm to its members, while solo safe, input monitor and
    // phase invert stay on the track named. When arming is toggled for tracks 1 and 3, track 3
    // still counts as off although it cannot be armed, so the result is on and track 1 stays
    // armed. An unknown id refuses the whole command before track 1 is muted. For the selection of
    // 4 and 2, track 2 is muted directly, and 1 and 3 follow through the group of track 4.
    run_cases(strip_session, probe,
              {
                  {"mix.mute {\"track\":2}", "mix.mute", R"({"tracks":[1,2]})", R"({"value":true})",
                   "switches", "m-----|m-----|------|------|------|------|------"},
                  {"mix.mute {\"tracks\":[1,2]}", "mix.mute", R"({"tracks":[1,2],"value":"x"})",
                   R"({"value":false})", "switches", "------|------|------|------|------|------|------"},
                  {group, "mix.mute", R"({"track":1,"value":true})", R"({"value":true})", "switches",
                   "m-----|------|m-----|m-----|------|------|------"},
                  {group, "mix.solo_safe", R"({"track":1})", R"({"value":true})", "switches",
                   "--S---|------|------|------|------|------|------"},
                  {group, "mix.input_monitor", R"({"track":1})", R"({"value":true})", "switches",
                   "----i-|------|------|------|------|------|------"},
                  {group, "mix.phase_invert", R"({"track":1})", R"({"value":true})", "switches",
                   "-----p|------|------|------|------|------|------"},
                  // Only audio, MIDI, instrument and video tracks are armed.
                  {"", "mix.record_arm", R"({"track":3,"value":true})", R"({"value":true})", "switches",
                   "------|------|------|------|------|------|------"},
                  {group, "mix.record_arm", R"({"track":1,"value":true})", R"({"value":true})", "switches",
                   "---r--|------|------|---r--|------|------|------"},
                  {"mix.record_arm {\"track\":1}", "mix.record_arm", R"({"tracks":[1,3]})",
                   R"({"value":true})", "switches", "---r--|------|------|------|------|------|------"},
                  {"", "mix.mute", R"({"tracks":[1,99]})", "bad parameters for `mix.mute`: unknown track 99",
                   "switches", "------|------|------|------|------|------|------"},
                  // The selected tracks, whatever order they were selected in, and their groups.
                  {"edit.select {\"tracks\":[4,1]}", "mix.mute", "{}", R"({"value":true})", "switches",
                   "m-----|------|------|m-----|------|------|------"},
                  {"mix.mute {\"track\":4}\nedit.select {\"tracks\":[4,1]}", "mix.mute", "{}",
                   R"({"value":true})", "switches", "m-----|------|------|m-----|------|------|------"},
                  {(std::string(group) + "\nedit.select {\"tracks\":[4,2]}").c_str(), "mix.mute", "{}",
                   R"({"value":true})", "switches", "m-----|m-----|m-----|m-----|------|------|------"},
                  {"edit.select {\"tracks\":[3,2]}", "mix.record_arm", "{}", R"({"value":true})", "switches",
                   "------|---r--|------|------|------|------|------"},
              });
}

// A solo can clear the others in two ways, by the `exclusive` flag of the command or by the solo
// mode stored in the session. The table covers the flag and the clearing commands, and the engine
// built after it covers the mode.
TEST(MixerStrip, SoloExclusivityAndClearing) {
    // `exclusive` acts only when a solo is turned on: switching track 2 off with it leaves track 1
    // soloed. A value that is not a boolean is ignored, so `"yes"` simply adds track 2 to the
    // solos. Groups link solo, as tracks 2 and 3 show. `mix.clear_solos` keeps solo safe and
    // mutes, `mix.clear_mutes` keeps solos, and an unknown field in the former is ignored.
    run_cases(strip_session, probe,
              {
                  {"mix.solo {\"track\":1}", "mix.solo", R"({"track":2,"value":true,"exclusive":true})",
                   R"({"value":true})", "switches", "------|-s----|------|------|------|------|------"},
                  {"mix.solo {\"tracks\":[1,2]}", "mix.solo", R"({"track":2,"value":false,"exclusive":true})",
                   R"({"value":false})", "switches", "-s----|------|------|------|------|------|------"},
                  {"mix.solo {\"track\":1}", "mix.solo", R"({"track":2,"exclusive":"yes"})",
                   R"({"value":true})", "switches", "-s----|-s----|------|------|------|------|------"},
                  // Solo safe does not shield a track from an exclusive solo.
                  {"mix.solo {\"track\":1}\nmix.solo_safe {\"track\":1}", "mix.solo",
                   R"({"track":2,"exclusive":true})", R"({"value":true})", "switches",
                   "--S---|-s----|------|------|------|------|------"},
                  {"track.group {\"tracks\":[2,3]}", "mix.solo", R"({"track":2})", R"({"value":true})",
                   "switches", "------|-s----|-s----|------|------|------|------"},
                  {"track.group {\"tracks\":[1,2]}\nmix.solo {\"track\":1}\nmix.solo_safe {\"track\":1}\n"
                   "mix.mute {\"track\":4}",
                   "mix.clear_solos", R"({"ignored":1})", "{}", "switches",
                   "--S---|------|------|m-----|------|------|------"},
                  {"mix.mute {\"tracks\":[1,4]}\nmix.solo {\"track\":2}", "mix.clear_mutes", "{}", "{}",
                   "switches", "------|-s----|------|------|------|------|------"},
              });
    // Without `exclusive`, the solo mode decides.
    Session s = strip_session();
    // The mode is part of the session's edit settings and is set before the engine takes the
    // session over. The table's starting session lets solos add up, as its `"yes"` row shows.
    s.edit.solo_mode = "sip+xor";
    Engine e(std::move(s));
    // Track 1 has to be soloed first, or there would be nothing for the second solo to replace.
    run_setup(e, "mix.solo {\"track\":1}");
    // No `exclusive` is sent, so if track 1 loses its solo, only the mode can be the cause.
    EXPECT_EQ(run(e, "mix.solo", J(R"({"track":2})")), R"({"value":true})");
    // Solo has moved from track 1 to track 2. Without the mode both would show an `s`.
    EXPECT_EQ(probe(*e.session, "switches"), "------|-s----|------|------|------|------|------");
}

} // namespace
} // namespace velmora::engine
