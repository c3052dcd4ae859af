// Commands that write a control's current value into automation read a hosted
// plug-in's parameter as the plug-in holds it: from the slot's stored state
// where the slot stores no value of its own. The lane they write starts at the
// value that plays, so a command that keeps the sound keeps the bounce.

#include "fixtures.h"
#include "plugin_home.h"
#include "render_support.h"

#include <velmora/engine/engine.h>
#include <velmora/model/base64.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using model::AutoParam;

using testing::clap_gain_state;
using testing::vst3_gain_state;

void run(Engine& e, std::string_view id, const json::Value& params) {
    auto r = e.execute(id, params);
    ASSERT_TRUE(r.ok()) << id << ": " << r.error().display();
}

std::string bounce(Engine& e, const fs::path& wav, double* peak_db = nullptr) {
    auto r = e.execute("file.bounce_mix",
                       json::Value{{"path", wav.string()}, {"bit_depth", "32f"}, {"dither", false}});
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
    if (r.ok() && peak_db != nullptr)
        *peak_db = (*r)["peak_db"].get<double>();
    std::ifstream in(wav, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Hosted {
    const char* name;
    const char* plugin;
    Bytes (*state)(double gain);
};

// The stored state says 1.5, the value set is 0.5 and the plug-ins' default is 1.
enum class Setting { StateOnly, StateThenValue, ValueOnly, ClearedState, RefusedState };

struct SettingCase {
    Setting setting;
    const char* name;
    float plays; // the gain the slot plays
};

struct CommandCase {
    const char* id;
    const char* params;
};

TEST(AutomationHostedValues, LanesStartAtWhatThePlugInPlays) {
    const Hosted plugins[] = {
        {"clap", "clap:org.velmora.test.gain", clap_gain_state},
        {"vst3", "vst3:564D544761696E000000000000000001", vst3_gain_state},
    };
    const SettingCase settings[] = {
        {Setting::StateOnly, "state only", 1.5f},
        {Setting::StateThenValue, "state, then the value", 0.5f},
        {Setting::ValueOnly, "value only", 0.5f},
        {Setting::ClearedState, "state, then cleared", 1.0f},
        {Setting::RefusedState, "a state the plug-in refuses", 1.0f},
    };
    // Each keeps the sound: the written range lies past the tone's end, or the
    // values written are the ones that play.
    const CommandCase commands[] = {
        {"automation.write_to_all", R"({"start":1000,"end":2000})"},
        {"automation.write_to_current", R"({"start":1000,"end":2000})"},
        {"automation.write_range", R"({"param":"plugin:a:0","start":10000,"end":10100,"value":3})"},
        {"edit.automation_trim_to_all", R"({"start":1000,"end":2000})"},
        {"edit.automation_glide_to_all", R"({"start":1000,"end":2000})"},
    };
    const AutoParam gain = AutoParam::plugin(0, "0");

    for (const Hosted& p : plugins) {
        for (const SettingCase& s : settings) {
            SCOPED_TRACE(std::string(p.name) + ", " + s.name);
            testing::ToneSession tone(4800, 0.5f);
            const Id track = tone.track;
            // An empty lane of the gain, which the commands over enabled lanes
            // take up, and the lane the track shows.
            model::Track& t = *tone.session.find_track(track);
            t.lane_mut(gain);
            t.view = "plugin:a:0";
            Engine e(tone.session);
            run(e, "mix.insert", json::Value{{"track", track}, {"slot", 0}, {"plugin", p.plugin}});
            const json::Value value{{"track", track}, {"slot", 0}, {"param", "0"}, {"value", 0.5}};
            const Bytes refused = {1, 2, 3};
            const Bytes& state = s.setting == Setting::RefusedState ? refused : p.state(1.5);
            if (s.setting != Setting::ValueOnly)
                run(e, "mix.insert_state",
                    json::Value{{"track", track}, {"slot", 0}, {"state", model::base64_encode(state)}});
            if (s.setting == Setting::StateThenValue || s.setting == Setting::ValueOnly)
                run(e, "mix.insert_param", value);
            if (s.setting == Setting::ClearedState)
                run(e, "mix.insert_state", json::Value{{"track", track}, {"slot", 0}, {"state", nullptr}});

            testing::Scratch dir;
            double peak = 0;
            const std::string before = bounce(e, dir / "before.wav", &peak);
            ASSERT_FALSE(before.empty());
            EXPECT_NEAR(peak, 20.0 * std::log10(0.5 * s.plays), 0.02);

            // The full description names the value that plays.
            auto inspected = e.execute("track.inspect", json::Value{{"track", track}});
            ASSERT_TRUE(inspected.ok());
            const json::Value& params = (*inspected)["inserts"][0]["params"];
            if (params.contains("0"))
                EXPECT_EQ(params["0"].get<double>(), static_cast<double>(s.plays));
            else
                ADD_FAILURE() << "no value of the gain in " << params.dump();

            for (const CommandCase& c : commands) {
                SCOPED_TRACE(c.id);
                Engine after_command(*e.session);
                json::Value params = testing::J(c.params);
                params["track"] = track;
                run(after_command, c.id, params);
                const model::AutomationLane* lane =
                    model::find_lane(after_command.session->find_track(track)->automation, gain);
                ASSERT_TRUE(lane != nullptr && !lane->points.empty());
                EXPECT_EQ(lane->points.front().value, s.plays);
                const std::string after = bounce(after_command, dir / "after.wav");
                EXPECT_TRUE(before == after) << "the bounce changed";
            }
        }
    }
}

// Without the plug-in no instance can be made and nothing describes the
// parameter: the value is 0, as for a value that nothing holds.
TEST(AutomationHostedValues, AMissingPlugInGivesZero) {
    testing::ToneSession tone(480, 0.5f);
    model::Track& t = *tone.session.find_track(tone.track);
    model::Insert gone = model::Insert::create("clap:org.velmora.test.gone");
    gone.set_state(clap_gain_state(1.5));
    t.mixer.inserts[0] = gone;
    const AutoParam gain = AutoParam::plugin(0, "0");
    t.lane_mut(gain);
    Engine e(tone.session);
    run(e, "automation.write_to_all", json::Value{{"track", tone.track}, {"start", 100}, {"end", 200}});
    const model::AutomationLane* lane = model::find_lane(e.session->find_track(tone.track)->automation, gain);
    ASSERT_TRUE(lane != nullptr && !lane->points.empty());
    EXPECT_EQ(lane->points.front().value, 0.0f);
}

} // namespace
} // namespace velmora::engine
