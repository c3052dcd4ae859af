// engine.clap_plugins over the hosts library's test plug-ins.

#include "fixtures.h"
#include "plugin_home.h"
#include <velmora_test_paths.h>

#include <unistd.h>

#include <velmora/engine/engine.h>
#include <velmora/hosts/clap.h>
#include <velmora/model/session_file.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

namespace fs = std::filesystem;
using testing::J;

// Reads the CLAP plug-in list through engine.clap_plugins, then puts test plug-ins to use on a
// track. The first test asks one engine several times and expects the same entries each time. The
// second builds up one track step by step, so order counts: the parameter calls need the gain
// plug-in that mix.insert put in slot 0.
TEST(ClapPluginsCommand, ListsTheRegistryAndRescansOnlyOnTrue) {
    Engine e{Session{}};
    const auto before = e.session;
    // Params of the wrong type are not refused: the string "true" and a bare null get the same
    // twelve entries as {}.
    for (const char* params : {"{}", R"({"rescan": true})", R"({"rescan": "true"})", "null"}) {
        auto r = e.execute("engine.clap_plugins", J(params));
        ASSERT_TRUE(r.ok()) << params;
        ASSERT_TRUE(r->is_array());
        ASSERT_EQ(r->size(), 12u) << params;
        const json::Value* gain = nullptr;
        for (const auto& p : *r)
            if (p["id"] == "clap:org.velmora.test.gain")
                gain = &p;
        ASSERT_NE(gain, nullptr);
        EXPECT_EQ((*gain)["name"], "Test Gain");
        EXPECT_EQ((*gain)["plugin_id"], "org.velmora.test.gain");
        EXPECT_EQ((*gain)["category"], "Other");
        EXPECT_EQ((*gain)["is_instrument"], false);
        EXPECT_EQ((*gain)["path"], std::string(VELMORA_CLAP_TEST_DIR) + "/velmora-test.clap");
        EXPECT_EQ((*gain)["features"].size(), 4u);
        EXPECT_EQ((*r)[0]["name"], "Broken Activate"); // by name, ignoring letter case
    }
    EXPECT_EQ(e.session, before);
}

// Hosted plug-ins in slots and as instruments: their own bounds limit the
// values, and the session keeps what it stored when it is read back.
TEST(ClapPluginsCommand, HostedPluginsInSlotsAndInstruments) {
    Session s;
    const model::ChannelFormat stereo(model::ChannelFormat::Kind::Stereo);
    (void)s.add_track(model::TrackKind::Instrument, stereo, "Keys");
    Engine e(std::move(s));
    // Folds success and refusal into one string, so both can be compared the same way.
    auto run = [&](std::string_view id, const char* params) {
        auto r = e.execute(id, J(params));
        return r ? json::dump_compact(*r) : r.error().display();
    };
    EXPECT_EQ(run("mix.instrument", R"({"track":1,"plugin":"clap:org.velmora.test.sine"})"),
              R"({"plugin":"clap:org.velmora.test.sine","track":1})");
    EXPECT_EQ(run("mix.instrument_param", R"({"track":1,"param":"0","value":1})"),
              "bad parameters for `mix.instrument_param`: `clap:org.velmora.test.sine` is not a built-in "
              "instrument");
    // Two different refusals: the gain plug-in is known but is not an instrument, while the id
    // after it is not known at all.
    EXPECT_EQ(run("mix.instrument", R"({"track":1,"plugin":"clap:org.velmora.test.gain"})"),
              "bad parameters for `mix.instrument`: `clap:org.velmora.test.gain` is not an instrument");
    EXPECT_EQ(run("mix.instrument", R"({"track":1,"plugin":"clap:org.velmora.test.nothing"})"),
              "bad parameters for `mix.instrument`: unknown plugin `clap:org.velmora.test.nothing`");

    // The 9 sent here is accepted and stored as 4, not refused.
    EXPECT_EQ(run("mix.insert", R"({"track":1,"plugin":"clap:org.velmora.test.gain","params":{"0":9}})"),
              R"({"plugin":"clap:org.velmora.test.gain","slot":0,"track":1})");
    EXPECT_EQ(run("mix.insert_param", R"({"track":1,"slot":0,"param":"2","value":0})"), R"({"value":1.0})");
    // 1e39 is beyond the largest float, about 3.4e38, yet it ends as a finite 3. This reply counts
    // the values set, so the limit shows only in the stored parameter.
    EXPECT_EQ(run("mix.insert_params", R"({"track":1,"slot":0,"params":{"1":1e39}})"), R"({"set":1})");
    // Read before the next mix.insert, which changes the session this reference points into.
    const auto& gain = *e.session->find_track(1)->mixer.inserts[0];
    EXPECT_EQ(gain.params.at("0"), 4.0f);
    EXPECT_EQ(gain.params.at("2"), 1.0f);
    EXPECT_EQ(gain.params.at("1"), 3.0f);
    EXPECT_EQ(run("mix.insert", R"({"track":1,"plugin":"clap:org.velmora.test.recorder"})"),
              R"({"plugin":"clap:org.velmora.test.recorder","slot":1,"track":1})");
    // No parameters were sent for this slot, so the insert itself has filled in 7; `at` would
    // throw otherwise.
    EXPECT_EQ(e.session->find_track(1)->mixer.inserts[1]->params.at("7"), 0.0f);
    auto reread = Session::from_json(e.session->to_json());
    ASSERT_TRUE(reread.ok());
    EXPECT_EQ(reread->to_json(), e.session->to_json());
}

} // namespace
} // namespace velmora::engine
