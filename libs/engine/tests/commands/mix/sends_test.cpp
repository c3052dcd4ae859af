// A track's sends driven through Engine::execute: assigning, levelling,
// removing and muting them.

#include "command_cases.h"
#include "mixer_fixture.h"

#include <velmora/engine/track_ops.h>

#include <cmath>
#include <limits>
#include <string>

namespace velmora::engine {
namespace {

using model::ChannelFormat;
using model::TrackKind;
using testing::J;
using testing::reply_of;
using testing::run_cases;
using testing::run_setup;
using testing::view;
using testing::view_at;
using namespace testing::mixer_cmds;

// The starting session matters to the expected slots: track 1 has no sends, and track 2 has them
// in slots 0, 6 and 8. A new send without a `slot` takes the lowest free one, so on track 2 it
// lands in slot 1. When several tracks are given, the reply describes the first one listed:
// `[2,1]` answers slot 1 for track 2, although track 1 gets its send in slot 0.
TEST(Sends, AssignLevelRemoveAndMute) {
    const std::string e = "bad parameters for `mix.send`: ";
    // Seven sends are exactly enough: ten slots less the three in use leaves 1, 2, 3, 4, 5, 7 and
    // 9. The seventh lands in slot 9, which the row using this setup probes, and the eighth
    // request is refused. If the starting session gains or loses a send, the number of commands
    // here must change with it.
    const std::string fill = "mix.send {\"track\":2,\"bus\":\"fx\"}\nmix.send {\"track\":2,\"bus\":\"fx\"}\n"
                             "mix.send {\"track\":2,\"bus\":\"fx\"}\nmix.send {\"track\":2,\"bus\":\"fx\"}\n"
                             "mix.send {\"track\":2,\"bus\":\"fx\"}\nmix.send {\"track\":2,\"bus\":\"fx\"}\n"
                             "mix.send {\"track\":2,\"bus\":\"fx\"}";
    // This is the untouched send in slot 0 of track 2, written out in full so that a row can show
    // that a refused command, or removing a different slot, changed none of its fields.
    const char* vox_a =
        R"({"follow_main_pan":true,"level_db":-10.0,"mute":false,"pan":0.0,"pre_fader":false,"surround":null,"target":{"Bus":6}})";
    // Bus names match without regard to case, but spaces count: `FX` finds `fx` while `fx ` does
    // not. Creating a bus whose name exists returns that bus and ignores the format, and an
    // unknown format falls back to stereo. Levels stay within -144 to 12 dB and pans stop at 1.
    // Optional fields of the wrong type are treated as absent, so `"mute":1` changes nothing and
    // `"mute":"yes"` toggles. `mute_sends_ae` reaches slots 0 to 4 and `mute_sends_fj` slots 5 to
    // 9, hence one and two sends on track 2.
    run_cases(
        mixer_session, view_at,
        {
            {"", "mix.send", R"({"track":1,"bus":"FX"})", R"({"bus":6,"slot":0})", "/tracks/0/mixer/sends/0",
             R"({"follow_main_pan":true,"level_db":-144.0,"mute":false,"pan":0.0,"pre_fader":false,"surround":null,"target":{"Bus":6}})"},
            {"", "mix.send", R"({"track":1,"bus":"fx "})", (e + "no bus named \"fx \"").c_str(),
             "/tracks/0/mixer/sends/0", "null"},
            {"", "mix.send", R"({"track":1})", (e + "`bus` required").c_str(), "/tracks/0/mixer/sends/0",
             "null"},
            {"", "mix.send", R"({"tracks":[2,1],"bus":"verb","level_db":30})", R"({"bus":7,"slot":1})",
             "/tracks/1/mixer/sends/1/level_db", "12.0"},
            {"", "mix.send", R"({"track":2,"bus":"verb","level_db":"x"})", R"({"bus":7,"slot":1})",
             "/tracks/1/mixer/sends/1/level_db", "-144.0"},
            // Re-targeting keeps the level and the other settings.
            {"", "mix.send", R"({"track":2,"bus":"Verb","slot":"a","pre_fader":true})",
             R"({"bus":7,"slot":0})", "/tracks/1/mixer/sends/0",
             R"({"follow_main_pan":true,"level_db":-10.0,"mute":false,"pan":0.0,"pre_fader":true,"surround":null,"target":{"Bus":7}})"},
            {fill.c_str(), "mix.send", R"({"track":2,"bus":"fx"})", (e + "all send slots are in use").c_str(),
             "/tracks/1/mixer/sends/9/target", R"({"Bus":6})"},
            {"", "mix.send", R"({"track":2,"bus":"fx","slot":"x"})",
             (e + "`slot` must be 0..9 or a..j").c_str(), "/tracks/1/mixer/sends/0", vox_a},

            {"", "mix.send_remove", R"({"track":2,"slot":3})", "{}", "/tracks/1/mixer/sends/0", vox_a},
            {"", "mix.send_remove", R"({"track":2,"slot":0})", "{}", "/tracks/1/mixer/sends/0", "null"},

            {"", "mix.send_level", R"({"track":2,"slot":0,"db":-200,"pan":3,"mute":1})",
             R"({"send":{"follow_main_pan":true,"level_db":-144.0,"mute":false,"pan":1.0,"pre_fader":false,"surround":null,"target":{"Bus":6}}})",
             "/tracks/1/mixer/sends/0/level_db", "-144.0"},
            {"", "mix.send_level", R"({"track":2,"slot":0,"pan":0.3,"mute":true,"pre_fader":true})",
             R"({"send":{"follow_main_pan":true,"level_db":-10.0,"mute":true,"pan":0.30000001192092896,"pre_fader":true,"surround":null,"target":{"Bus":6}}})",
             "/tracks/1/mixer/sends/0/pan", "0.30000001192092896"},
            {"", "mix.send_level", R"({"track":2,"slot":1,"db":0})",
             "bad parameters for `mix.send_level`: empty send slot", "/tracks/1/mixer/sends/1", "null"},

            {"", "mix.new_bus", R"({"name":"   "})", "bad parameters for `mix.new_bus`: `name` required",
             "/busses", R"(["6:fx:Stereo","7:Verb:Stereo"])"},
            {"", "mix.new_bus", R"({"name":"VERB","format":"5.1"})", R"({"bus":7})", "/busses",
             R"(["6:fx:Stereo","7:Verb:Stereo"])"},
            {"", "mix.new_bus", R"({"name":" Keys ","format":"nope"})", R"({"bus":10})", "/busses",
             R"(["6:fx:Stereo","7:Verb:Stereo","10: Keys :Stereo"])"},
            {"", "mix.new_bus", R"({"name":"Sub","format":"5.1"})", R"({"bus":10})", "/busses/2",
             R"("10:Sub:5.1")"},

            {"", "track.mute_sends", R"({"tracks":[1,2]})", R"({"mute":true})",
             "/tracks/1/mixer/sends/8/mute", "true"},
            {"", "track.mute_sends", R"({"track":2,"mute":false})", R"({"mute":false})",
             "/tracks/1/mixer/sends/6/mute", "false"},
            {"", "track.mute_sends_fj", R"({"track":1})", R"({"mute":false,"sends":0})",
             "/tracks/0/mixer/sends/6", "null"},
            {"", "track.mute_sends_fj", R"({"track":2})", R"({"mute":true,"sends":2})",
             "/tracks/1/mixer/sends/6/mute", "true"},
            {"track.mute_sends_fj {\"track\":2}", "track.mute_sends_fj", R"({"track":2})",
             R"({"mute":false,"sends":2})", "/tracks/1/mixer/sends/8/mute", "false"},
            {"", "track.mute_sends_ae", R"({"track":2,"mute":"yes"})", R"({"mute":true,"sends":1})",
             "/tracks/1/mixer/sends/0/mute", "true"},
            {"", "track.mute_sends_ae", R"({"tracks":[]})",
             ("bad parameters for `track.mute_sends`: " + kNoTracks).c_str(), "/tracks/1/mixer/sends/0/mute",
             "false"},
        });
}

} // namespace
} // namespace velmora::engine
