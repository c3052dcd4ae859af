// The main output's channel format, driven through Engine::execute.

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

// The master fader in stereo panned hard left and right; Bass outputs to the
// hardware port named like the first output.
Session output_session() {
    // The tests address this session in two ways: `find_track` takes an id, while the view paths
    // take an index. Track id 1 is `/tracks/0`, id 2 is `/tracks/1`, and the master fader is
    // `/tracks/4`.
    Session s = mixer_session();
    s.find_track(1)->mixer.output = model::Route::hardware("Out 1-2");
    // The control track: its port differs from the output's name, so a format change must leave
    // this route alone.
    s.find_track(2)->mixer.output = model::Route::hardware("Out 3-4");
    return s;
}

// A row gives a command to run first, the command, its parameters, the reply, a path into the
// session and the JSON expected there. The same 5.1 change appears four times because a row can
// look at one path.
TEST(Surround, MainOutputFormat) {
    // Refusals share this prefix. Their rows also read the session afterwards, to show that the
    // format or output name is still the old one.
    const std::string bad = "bad parameters for `setup.main_format`: ";
    // Going from 2 to 6 channels renames `Out 1-2` to `Out 1-6`, takes the route of that name
    // along and empties the master's pan. The quad row first widens the output, so the return to
    // stereo has to rebuild the pan as -1 and 1. Third order ambisonics has (3+1)*(3+1) = 16
    // channels and just fits; fourth order has 25 and does not. Format names are matched without
    // outer blanks or case, yet an error quotes the text as sent.
    run_cases(
        output_session, view_at,
        {
            {"", "setup.main_format", R"({"format":"5.1"})",
             R"({"channels":6,"format":"5.1","output":"Out 1-6"})", "/outputs",
             R"([{"first_channel":0,"format":"Surround51","name":"Out 1-6"}])"},
            {"", "setup.main_format", R"({"format":"5.1"})",
             R"({"channels":6,"format":"5.1","output":"Out 1-6"})", "/tracks/0/mixer/output",
             R"({"Hardware":"Out 1-6"})"},
            {"", "setup.main_format", R"({"format":"5.1"})",
             R"({"channels":6,"format":"5.1","output":"Out 1-6"})", "/tracks/1/mixer/output",
             R"({"Hardware":"Out 3-4"})"},
            {"", "setup.main_format", R"({"format":"5.1"})",
             R"({"channels":6,"format":"5.1","output":"Out 1-6"})", "/tracks/4/mixer/pan", "[]"},
            {"setup.main_format {\"format\":\"quad\"}", "setup.main_format", R"({"format":"  stereo "})",
             R"({"channels":2,"format":"Stereo","output":"Out 1-2"})", "/tracks/4/mixer/pan", "[-1.0,1.0]"},
            {"", "setup.main_format", R"({"format":"3rd order ambisonics"})",
             R"({"channels":16,"format":"3rd Order Ambisonics","output":"Out 1-16"})", "/tracks/4/format",
             R"("3rd Order Ambisonics")"},
            {"", "setup.main_format", R"({"format":"Mono"})",
             (bad + "the main output must have 2 to 16 channels (`Mono` has 1)").c_str(), "/tracks/4/format",
             R"("Stereo")"},
            {"", "setup.main_format", R"({"format":"4th Order Ambisonics"})",
             (bad + "the main output must have 2 to 16 channels (`4th Order Ambisonics` has 25)").c_str(),
             "/tracks/4/format", R"("Stereo")"},
            {"", "setup.main_format", R"({"format":"Bogus "})", (bad + "unknown format `Bogus `").c_str(),
             "/outputs/0/name", R"("Out 1-2")"},
            {"", "setup.main_format", R"({"format":6})", (bad + "`format` required").c_str(),
             "/outputs/0/name", R"("Out 1-2")"},
        });
    // A path named by hand keeps its name; a session without paths gets one.
    Session named = output_session();
    named.outputs[0].name = "Main Mix";
    Engine a(std::move(named));
    EXPECT_EQ(reply_of(a, "setup.main_format", J(R"({"format":"7.1"})")),
              R"({"channels":8,"format":"7.1","output":"Main Mix"})");
    // No output was renamed, so the route that says `Out 1-2` has nothing to follow and stays.
    EXPECT_EQ(a.session->find_track(1)->mixer.output, model::Route::hardware("Out 1-2"));
    Session bare = output_session();
    // With no output to change, the command has to create one, starting at channel 0 and named
    // after its three channels.
    bare.outputs.clear();
    Engine b(std::move(bare));
    EXPECT_EQ(reply_of(b, "setup.main_format", J(R"({"format":"LCR"})")),
              R"({"channels":3,"format":"LCR","output":"Out 1-3"})");
    // The stored format is spelled `Lcr`, the reply's `LCR`: the session view and the command use
    // different names for one format.
    EXPECT_EQ(json::dump_compact(view(*b.session)["outputs"]),
              R"([{"first_channel":0,"format":"Lcr","name":"Out 1-3"}])");
}

} // namespace
} // namespace velmora::engine
