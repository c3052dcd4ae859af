// Automation lanes, driven through Engine::execute. Each case runs setup
// commands, then one command, and compares the reply (or the error text) and
// one part of a JSON view of the session; a refused command must leave the
// session as it was.

#include "automation_fixture.h"

#include <velmora/engine/automation_ops.h>
#include <velmora/engine/track_ops.h>

#include <limits>

namespace velmora::engine {
namespace {

using testing::J;
using testing::reply_of;
using testing::run_cases;
using testing::run_setup;
using testing::view_at;
using namespace testing::automation_cmds;

// Four volume points whose values follow their times, so the result shows which of them survived
// an edit. With `from` 1000 and `at` 5000 the points at 2000 and 3000 go and 5000 is overwritten,
// while the point at `from` itself stays. With `from` 6000 only 5000 lies in the stretch, so the
// other three remain.
constexpr const char* kFourPoints = "automation.set_point {\"at\":1000,\"value\":-1}\n"
                                    "automation.set_point {\"at\":2000,\"value\":-2}\n"
                                    "automation.set_point {\"at\":3000,\"value\":-3}\n"
                                    "automation.set_point {\"at\":5000,\"value\":-5}";

// A row holds the setup commands, the command id, its parameters, the expected reply or error, a
// path into the view and the value expected there. The reply echoes the value as asked while the
// lane holds it to the parameter's range: a pan of 3 answers 3.0 but stores 1, and a volume of
// -200 at -500 stores -144 at 0. Guards take their value from an existing curve if there is one:
// -20 from the point at 150, not the fader's -6. Clearing is half-open, so 0 to 9 leaves the point
// at 9.
TEST(AutomationCommands, PointsRangesAndClearing) {
    run_cases(
        automation_session, view_at,
        {
            {"", "automation.set_point", R"({"param":" PAN2 ","value":3})", R"({"at":500,"value":3.0})",
             "/tracks/0/automation", R"([{"param":"pan 2","points":["500=1"]}])"},
            {"", "automation.set_point", R"({"at":-500,"value":-200})", R"({"at":0,"value":-200.0})",
             "/tracks/0/automation/0/points", R"(["0=-144"])"},
            {"", "automation.set_point", R"({"param":"plugin:a:Cutoff","at":7,"value":1e300})",
             R"({"at":7,"value":null})", "/tracks/0/automation/0/param", R"("insert A Cutoff")"},
            {kFourPoints, "automation.set_point", R"({"from":1000,"at":5000,"value":1})",
             R"({"at":5000,"value":1.0})", "/tracks/0/automation/0/points", R"(["1000=-1","5000=1"])"},
            {kFourPoints, "automation.set_point", R"({"from":6000,"at":5000,"value":1})",
             R"({"at":5000,"value":1.0})", "/tracks/0/automation/0/points",
             R"(["1000=-1","2000=-2","3000=-3","5000=1"])"},
            {kFourPoints, "automation.set_point", R"({"at":5})",
             "bad parameters for `automation.set_point`: `value` required", "/tracks/0/automation/0/points",
             R"(["1000=-1","2000=-2","3000=-3","5000=-5"])"},
            {"", "automation.set_point", R"({"value":"1"})",
             "bad parameters for `automation.set_point`: `value` required", "/tracks/0/automation", "[]"},
            {"", "automation.set_point", R"({"param":"volumes","value":1})",
             "bad parameters for `automation.set_point`: unknown automation param `volumes`",
             "/tracks/0/automation", "[]"},
            {"", "automation.set_point", R"({"track":9,"value":1})",
             "bad parameters for `automation.set_point`: no track with id 9", "/tracks/0/automation", "[]"},
            // Guards keep the strip's level on both sides of the written range.
            {"", "automation.write_range", R"({"start":100,"end":200,"value":0})", "{}",
             "/tracks/0/automation/0/points", R"(["99=-6","100=0","200=0","201=-6"])"},
            {"", "automation.write_range", R"({"start":0,"end":200,"value":0})", "{}",
             "/tracks/0/automation/0/points", R"(["0=0","200=0","201=-6"])"},
            {"automation.set_point {\"at\":150,\"value\":-20}", "automation.write_range",
             R"({"start":100,"end":200,"value":0})", "{}", "/tracks/0/automation/0/points",
             R"(["99=-20","100=0","200=0","201=-20"])"},
            {"", "automation.write_range", R"({"param":"mute","start":100,"end":200})",
             "bad parameters for `automation.write_range`: `value` required", "/tracks/0/automation", "[]"},
            // An empty range clears whole lanes; no `param` means every lane, a `param`
            // that is no text is refused.
            {"automation.set_point {\"at\":1,\"value\":1}\nautomation.set_point {\"at\":9,\"value\":1}\n"
             "automation.set_point {\"param\":\"pan\",\"at\":5,\"value\":1}",
             "automation.clear", R"({"param":null,"start":0,"end":0})", R"({"removed":3})",
             "/tracks/0/automation", R"([{"param":"volume","points":[]},{"param":"pan","points":[]}])"},
            {"automation.set_point {\"at\":1,\"value\":1}\nautomation.set_point "
             "{\"param\":\"pan\",\"at\":5,\"value\":1}",
             "automation.clear", R"({"param":5,"start":0,"end":0})",
             "bad parameters for `automation.clear`: `param` must be text", "/tracks/0/automation",
             R"([{"param":"volume","points":["1=1"]},{"param":"pan","points":["5=1"]}])"},
            {"", "automation.set_point", R"({"param":["pan"],"at":5,"value":1})",
             "bad parameters for `automation.set_point`: `param` must be text", "/tracks/0/automation", "[]"},
            {"automation.set_point {\"at\":1,\"value\":1}\nautomation.set_point {\"at\":9,\"value\":1}\n"
             "automation.set_point {\"param\":\"pan\",\"at\":5,\"value\":1}",
             "automation.clear", R"({"param":"vol","start":0,"end":9})", R"({"removed":1})",
             "/tracks/0/automation",
             R"([{"param":"volume","points":["9=1"]},{"param":"pan","points":["5=1"]}])"},
            {"automation.set_point {\"at\":1,\"value\":1}", "automation.clear", R"({"param":"pan9"})",
             "bad parameters for `automation.clear`: unknown automation param `pan9`",
             "/tracks/0/automation/0/points", R"(["1=1"])"},
        });
}

// The writing commands are given no value and use what the control stands at, so volume gets the
// fader's -6 and pan gets 0. Copying to a send merges by time: volume 5=3 joins an existing 9=-1,
// and neither replaces the other.
TEST(AutomationCommands, ThinningWritingStaticValuesAndSends) {
    // The slope is 1 per 100 up to 200 and 3 after it. The point at 100 lies exactly between 0=0
    // and 200=2 and can go at tolerance 0; the one at 200 cannot, as a line from 100=1 to 300=5
    // would pass 3 there.
    const char* ramp = "automation.set_point {\"at\":0,\"value\":0}\n"
                       "automation.set_point {\"at\":100,\"value\":1}\n"
                       "automation.set_point {\"at\":200,\"value\":2}\n"
                       "automation.set_point {\"at\":300,\"value\":5}";
    // The same ramp for track 2, which is index 1 in the view. With a ramp on two tracks, a count
    // of 2 from `thin_all` shows that both were thinned.
    const std::string ramp_on_keys = [&] {
        std::string text = ramp;
        // The search resumes one past the brace just handled, otherwise it would find that brace
        // again forever. The inserted text has no brace of its own, so each command gets the key
        // once.
        for (std::size_t at = text.find("{"); at != std::string::npos; at = text.find("{", at + 1))
            text.insert(at + 1, "\"track\":2,");
        return text;
    }();
    // The middle point stands 150 above the line between its neighbours. A tolerance of 1000 taken
    // as given would remove it, so its survival shows the limit of 100 at work.
    const char* peak = "automation.set_point {\"param\":\"plugin:a:x\",\"at\":0,\"value\":0}\n"
                       "automation.set_point {\"param\":\"plugin:a:x\",\"at\":100,\"value\":150}\n"
                       "automation.set_point {\"param\":\"plugin:a:x\",\"at\":200,\"value\":0}";
    // Three equal points lie on one level line, yet the row that uses them expects all three to
    // stay at a tolerance of 50.
    const char* mutes = "automation.set_point {\"param\":\"mute\",\"at\":0,\"value\":0}\n"
                        "automation.set_point {\"param\":\"mute\",\"at\":100,\"value\":0}\n"
                        "automation.set_point {\"param\":\"mute\",\"at\":200,\"value\":0}";
    // In `write_to_all` an empty range, 100 to 100, still creates the volume, pan and mute lanes
    // but puts no points in them. A lane that exists already is written too: send B mute gets 0
    // from 0 to 10, and its guard at 11 brings back the old value of 1.
    run_cases(
        automation_session, view_at,
        {
            // Only the point lying on the line to its successor goes.
            {ramp, "automation.thin", R"({"tolerance":0})", R"({"removed":1})",
             "/tracks/0/automation/0/points", R"(["0=0","200=2","300=5"])"},
            // A tolerance of 1000 is held at 100, which does not reach the peak.
            {peak, "automation.thin", R"({"tolerance":1000})", R"({"removed":0})",
             "/tracks/0/automation/0/points", R"(["0=0","100=150","200=0"])"},
            {peak, "automation.thin", R"({"tolerance":"wide"})", R"({"removed":0})",
             "/tracks/0/automation/0/points", R"(["0=0","100=150","200=0"])"},
            {mutes, "automation.thin", R"({"tolerance":50})", R"({"removed":0})",
             "/tracks/0/automation/0/points", R"(["0=0","100=0","200=0"])"},
            {std::string(ramp).append("\n").append(ramp_on_keys).c_str(), "automation.thin_all",
             R"({"tolerance":0})", R"({"removed":2})", "/tracks/1/automation/0/points",
             R"(["0=0","200=2","300=5"])"},
            {"automation.set_point {\"at\":0,\"value\":0}\nautomation.set_point {\"at\":9,\"value\":3}",
             "automation.thin_all", "{}", R"({"removed":0})", "/tracks/0/automation/0/points",
             R"(["0=0","9=3"])"},
            // The lane a view names, else volume.
            {"", "automation.write_to_current", R"({"start":100,"end":200})", "{}", "/tracks/0/automation",
             R"([{"param":"volume","points":["99=-6","100=-6","200=-6","201=-6"]}])"},
            {"", "automation.write_to_current", R"({"track":4,"start":100,"end":200})", "{}",
             "/tracks/3/automation", R"([{"param":"send C pan","points":["99=0","100=0","200=0","201=0"]}])"},
            {"", "automation.write_to_all", R"({"track":4,"start":100,"end":100})", "{}",
             "/tracks/3/automation",
             R"([{"param":"volume","points":[]},{"param":"pan","points":[]},{"param":"mute","points":[]}])"},
            {"automation.set_point {\"param\":\"send_b_mute\",\"at\":0,\"value\":1}",
             "automation.write_to_all", R"({"start":0,"end":10})", "{}", "/tracks/0/automation",
             R"([{"param":"send B mute","points":["0=0","10=0","11=1"]},)"
             R"({"param":"volume","points":["0=-6","10=-6","11=-6"]},)"
             R"({"param":"pan","points":["0=0","10=0","11=0"]},)"
             R"({"param":"mute","points":["0=0","10=0","11=0"]}])"},
            {"", "automation.write_to_all", R"({"tracks":[]})",
             "bad parameters for `automation.write_to_current`: no tracks: pass `track`/`tracks` or select "
             "tracks",
             "/tracks/0/automation", "[]"},
            // Volume points, or the fader level alone, go to a send's level lane.
            {"", "automation.copy_to_send", "{}", "{}", "/tracks/0/automation",
             R"([{"param":"send A level","points":["0=-6"]}])"},
            {"automation.set_point {\"at\":5,\"value\":3}\nautomation.set_point "
             "{\"param\":\"send_c_level\",\"at\":"
             "9,\"value\":-1}",
             "automation.copy_to_send", R"({"send":"c"})", "{}", "/tracks/0/automation/1/points",
             R"(["5=3","9=-1"])"},
            {"", "automation.copy_to_send", R"({"send":"k"})",
             "bad parameters for `automation.copy_to_send`: `send` must be 0..9 or a..j",
             "/tracks/0/automation", "[]"},
        });
}

// Renders the gain followed by the envelope as one string, such as "0 0=6 999=-6", so a single
// comparison covers both. A clip without envelope points gives the gain alone. The fixture must
// provide a first track, playlist and clip, as the indexes are not checked.
std::string clip_gain(const Engine& e) {
    const model::Clip& c = e.session->tracks[0].playlists[0].clips[0];
    std::string text = fmt::format("{}", c.gain_db);
    // Envelope positions count from the start of the clip, not of the session, so a volume point
    // at 1000 appears here as 0.
    for (const auto& p : c.gain_env)
        text += fmt::format(" {}={}", p.at, p.db);
    return text;
}

// Tells a missing lane, "none", from a lane that exists without points, which gives an empty
// string. The conversion cases rely on that difference.
std::string lane_points(const Engine& e, const model::AutoParam& param) {
    const model::AutomationLane* lane = model::find_lane(e.session->tracks[0].automation, param);
    if (lane == nullptr)
        return "none";
    std::string text;
    // A space follows every point, the last one included, so the expected texts end in a space as
    // well.
    for (const auto& p : lane->points)
        text += fmt::format("{}={} ", p.at, p.value);
    return text;
}

// Clip gain and volume add up, so a conversion must leave their sum as it was. With the fader at
// -6, a volume point of 0 becomes 6 on the clip, and 6 plus -6 is 0 again.
TEST(AutomationCommands, VolumeAndClipGainConversions) {
    struct Conversion {
        const char* setup;
        const char* id;
        const char* params;
        const char* gain;   // clip 5 afterwards: gain, then envelope points
        const char* volume; // the volume lane afterwards
    };
    // Clip 5 covers 1000 to 1999, so the range 1500 to 1600 is 500 to 599 inside it, with guards
    // at 499 and 600. In the row with gain 10 and fader 6 the sum would be 16, but the lane holds
    // 12. The last row reaches no clip and still leaves an empty lane behind.
    const Conversion cases[] = {
        // Without volume automation nothing moves.
        {"", "automation.volume_to_clip_gain", R"({"start":0,"end":5000})", "0", "none"},
        // Clip and every point inside: the clip carries the difference, the lane empties.
        {"automation.set_point {\"at\":1000,\"value\":0}\nautomation.set_point {\"at\":1999,\"value\":-12}",
         "automation.volume_to_clip_gain", R"({"start":0,"end":5000})", "0 0=6 999=-6", ""},
        // Part of the clip: guards on the envelope and the lane held at the fader over the range.
        {"automation.set_point {\"at\":0,\"value\":0}", "automation.volume_to_clip_gain",
         R"({"start":1500,"end":1600})", "0 499=0 500=6 599=6 600=0", "0=0 1499=0 1500=-6 1599=-6 1600=0 "},
        // No clip under the range: the lane stays, since nothing would carry its difference.
        {"automation.set_point {\"at\":0,\"value\":0}", "automation.volume_to_clip_gain",
         R"({"start":3000,"end":4000})", "0", "0=0 "},
        // The whole clip moves even when only part of it is in the range.
        {"clip.gain {\"clips\":[5],\"db\":6}", "automation.clip_gain_to_volume",
         R"({"start":1500,"end":1600})", "0", "999=-6 1000=0 1999=0 2000=-6 "},
        {"clip.gain {\"clips\":[5],\"db\":10}\nmix.volume {\"track\":1,\"db\":6}",
         "automation.clip_gain_to_volume", R"({"start":0,"end":5000})", "0", "999=6 1000=12 1999=12 2000=6 "},
        {"", "automation.clip_gain_to_volume", R"({"start":3000,"end":4000})", "0", ""},
    };
    // A new engine for each row keeps the gain and lanes of one conversion out of the next.
    for (const Conversion& c : cases) {
        SCOPED_TRACE(fmt::format("{} | {} {}", c.setup, c.id, c.params));
        Engine e(automation_session());
        run_setup(e, c.setup);
        // Rows in which nothing moves also answer "{}", so the reply cannot show whether a
        // conversion took place; the two checks after it do.
        EXPECT_EQ(reply_of(e, c.id, J(c.params)), "{}");
        EXPECT_EQ(clip_gain(e), c.gain);
        EXPECT_EQ(lane_points(e, model::AutoParam::volume()), c.volume);
    }
}

} // namespace
} // namespace velmora::engine
