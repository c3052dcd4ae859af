// The session's report commands: the inspection's detail levels and formatting
// a position.

#include "fixtures.h"

#include <velmora/dsp/catalogue.h>
#include <velmora/engine/catalog.h>
#include <velmora/engine/command_info.h>
#include <velmora/engine/parity.h>
#include <velmora/model/text.h>

#include <algorithm>
#include <map>
#include <set>

namespace velmora::engine {
namespace {

using testing::J;
using testing::TwoTracks;

// Checks two read-only session commands through the engine, looking at how they treat parameters
// they do not recognise. An unknown detail level or time format is not an error: the command falls
// back to its default and still succeeds. Only a position of the wrong shape is refused.
// Inspecting must leave both the undo stack and the journal empty.
TEST(QueryCommands, SessionInspectDetailIsCaseSensitive) {
    TwoTracks f;
    f.session.find_track(f.bass)->mixer.inserts[0] = model::Insert::create("gain");
    Engine engine(std::move(f.session));
    auto full = engine.execute("session.inspect", J(R"({"detail":"full"})"));
    auto caps = engine.execute("session.inspect", J(R"({"detail":"FULL"})"));
    ASSERT_TRUE(full.ok() && caps.ok());
    EXPECT_TRUE((*full)["tracks"][0]["inserts"][0]["params"].is_object());
    // "FULL" is accepted but is not the full level, so the insert is listed without its
    // parameters.
    EXPECT_TRUE((*caps)["tracks"][0]["inserts"][0]["params"].is_null());
    EXPECT_TRUE(engine.undo_stack.empty());
    EXPECT_TRUE(engine.journal.empty());
}

TEST(QueryCommands, FormatTime) {
    Session s = Session::named("x", 48000);
    // Sets the format used when none is given or the one given is unknown, which makes the
    // expected text the plain sample count.
    s.edit.main_counter = model::TimeFormat::Samples;
    Engine engine(std::move(s));
    struct Case {
        const char* params;
        const char* text;
    };
    // Without "at" the position is 0. A null text stands for the one case whose expected value is
    // computed in the loop, from the session's own formatter.
    const Case cases[] = {
        {"{}", "0"},
        {R"({"at":96000})", "96000"},
        {R"({"at":96000,"format":"no such"})", "96000"},
        {R"({"at":96000,"format":7})", "96000"},
        {R"({"at":96000,"format":"min_secs"})", nullptr},
    };
    for (const auto& c : cases) {
        auto r = engine.execute("session.format_time", J(c.params));
        ASSERT_TRUE(r.ok()) << c.params;
        const std::string want =
            c.text ? c.text : engine.session->format_position(96000, model::TimeFormat::MinSecs);
        EXPECT_EQ((*r)["text"], want) << c.params;
    }
    EXPECT_FALSE(engine.execute("session.format_time", J(R"({"at":[1]})")).ok());
}

} // namespace
} // namespace velmora::engine
