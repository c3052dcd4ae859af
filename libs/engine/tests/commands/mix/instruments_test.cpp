// A track's instrument driven through Engine::execute: setting it and changing
// its parameters.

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

// Each row of the table gives setup commands, a command with its JSON parameters, the expected
// reply, then a JSON path and the value expected there afterwards. Commands name a track by id
// while paths count from 0, so track 3 is read at `/tracks/2`. Rows do not build on each other:
// parameters set in one are gone in the next, which is why refused calls can expect the starting
// `subtractive_synth` or an empty `params`.
TEST(Instruments, SetAndChangeParameters) {
    // A refusal's text begins with the id of the command, so the two commands need a prefix each;
    // the rows append only the reason.
    const std::string e = "bad parameters for `mix.instrument`: ";
    const std::string p = "bad parameters for `mix.instrument_param`: ";
    // Values are fitted to the parameter: a cutoff of 50000 becomes 20000, 0.1 becomes 20, and a
    // wave of 1.6 rounds to 2. Setting an instrument fills the parameters that were not given with
    // defaults and drops earlier edits, so a cutoff of 100 returns to 2000 even when the plugin
    // stays the same. A refused call leaves the old plugin in place. The plugin is checked before
    // the track, since track 99 with an unknown plugin reports the plugin. Values are stored in
    // single precision, so 0.1 reads back as 0.10000000149011612.
    run_cases(
        mixer_session, view_at,
        {
            {"", "mix.instrument", R"({"track":3,"plugin":"subtractive_synth","params":{"cutoff":50000}})",
             R"({"plugin":"subtractive_synth","track":3})", "/tracks/2/instrument/params/cutoff", "20000.0"},
            {"", "mix.instrument", R"({"track":3,"plugin":"subtractive_synth","params":{"cutoff":50000}})",
             R"({"plugin":"subtractive_synth","track":3})", "/tracks/2/instrument/params/level", "-6.0"},
            {"", "mix.instrument", R"({"track":3,"plugin":"subtractive_synth","params":{"osc1_wave":1.6}})",
             R"({"plugin":"subtractive_synth","track":3})", "/tracks/2/instrument/params/osc1_wave", "2.0"},
            {"mix.instrument_param {\"track\":3,\"param\":\"cutoff\",\"value\":100}", "mix.instrument",
             R"({"track":3,"plugin":"subtractive_synth"})", R"({"plugin":"subtractive_synth","track":3})",
             "/tracks/2/instrument/params/cutoff", "2000.0"},
            {"", "mix.instrument", R"({"track":3,"plugin":"drum_synth","gain":1})",
             (e + "unknown field `gain`: an instrument's parameters go in `params` ({id: value}), or one at "
                  "a time in "
                  "mix.instrument_param")
                 .c_str(),
             "/tracks/2/instrument/plugin", R"("subtractive_synth")"},
            {"", "mix.instrument", R"({"track":3,"plugin":"eq_7band"})",
             (e + "`eq_7band` is not an instrument").c_str(), "/tracks/2/instrument/plugin",
             R"("subtractive_synth")"},
            {"", "mix.instrument", R"({"track":99,"plugin":"au:aumu:abcd:efgh"})",
             (e + "unknown plugin `au:aumu:abcd:efgh`").c_str(), "/tracks/2/instrument/plugin",
             R"("subtractive_synth")"},
            {"", "mix.instrument", R"({"track":1,"plugin":"drum_synth"})",
             (e + "only instrument tracks have an instrument").c_str(), "/tracks/0/instrument", "null"},
            {"", "mix.instrument", R"({"track":3})", (e + "`plugin` required").c_str(),
             "/tracks/2/instrument/plugin", R"("subtractive_synth")"},
            {"", "mix.instrument", R"({"track":3,"plugin":"drum_synth","params":{"level":"x"}})",
             (e + "`level` must be a number").c_str(), "/tracks/2/instrument/plugin",
             R"("subtractive_synth")"},
            {"", "mix.instrument", R"({"track":3,"plugin":"drum_synth","params":{"zz":1}})",
             (e + "`drum_synth` has no parameter `zz`").c_str(), "/tracks/2/instrument/plugin",
             R"("subtractive_synth")"},
            {"", "mix.instrument", R"({"track":3,"plugin":"drum_synth","params":null})",
             (e + "`params` must be an object").c_str(), "/tracks/2/instrument/plugin",
             R"("subtractive_synth")"},

            {"mix.instrument {\"track\":3,\"plugin\":\"drum_synth\"}", "mix.instrument_param",
             R"({"track":3,"param":"level","value":100})", R"({"param":"level","track":3,"value":6.0})",
             "/tracks/2/instrument/params/level", "6.0"},
            {"", "mix.instrument_param", R"({"track":3,"param":"cutoff","value":0.1})",
             R"({"param":"cutoff","track":3,"value":20.0})", "/tracks/2/instrument/params/cutoff", "20.0"},
            {"", "mix.instrument_param", R"({"track":3,"param":"level","value":0.1})",
             R"({"param":"level","track":3,"value":0.10000000149011612})",
             "/tracks/2/instrument/params/level", "0.10000000149011612"},
            {"", "mix.instrument_param", R"({"track":1,"param":"level","value":1})",
             (p + "the track has no instrument").c_str(), "/tracks/0/instrument", "null"},
            {"", "mix.instrument_param", R"({"track":3,"param":"zz","value":1})",
             (p + "`subtractive_synth` has no parameter `zz`").c_str(), "/tracks/2/instrument/params", "{}"},
            {"", "mix.instrument_param", R"({"track":3,"value":1})", (p + "`param` required").c_str(),
             "/tracks/2/instrument/params", "{}"},
            {"", "mix.instrument_param", R"({"track":3,"param":"level","value":"1"})",
             (p + "`value` must be a number").c_str(), "/tracks/2/instrument/params", "{}"},
        });
    // The hosted case is built by hand because `mix.instrument` only takes plugins it knows: the
    // table shows it refusing an `au:` id as unknown.
    Session s = mixer_session();
    // The lookup is by track id, not position. The insert has to be put in place before the
    // session is moved into the engine below, after which `s` must not be used.
    s.find_track(3)->instrument = model::Insert::create("clap:org.example.synth");
    Engine hosted(std::move(s));
    // The same parameter and value are accepted for the built-in synths above, so the plugin's id
    // is the only thing left to refuse.
    EXPECT_EQ(reply_of(hosted, "mix.instrument_param", J(R"({"track":3,"param":"level","value":1})")),
              p + "`clap:org.example.synth` is not a built-in instrument");
}

} // namespace
} // namespace velmora::engine
