// The trim lane of a track: writing it over a range, clearing it and folding
// it into the volume automation, driven through Engine::execute. Each case
// runs setup commands, then one command, and compares the reply (or the error
// text) and one part of a JSON view of the session.

#include "automation_fixture.h"

namespace velmora::engine {
namespace {

using testing::run_cases;
using testing::view_at;
using namespace testing::automation_cmds;

TEST(TrimAutomation, WritesClearsAndCoalesces) {
    const char* flat_trim = "automation.set_point {\"param\":\"plugin:255:trim\",\"at\":0,\"value\":3}\n"
                            "automation.set_point {\"param\":\"plugin:255:trim\",\"at\":1000,\"value\":3}";
    run_cases(
        automation_session, view_at,
        {
            {"", "track.trim_automation_write", R"({"start":100,"end":200,"db":30})", R"({"db":24.0})",
             "/tracks/0/automation",
             R"([{"param":"insert Z trim","points":["99=0","100=24","200=24","201=0"]}])"},
            {"", "track.trim_automation_write", R"({"start":0,"end":200,"db":-200})", R"({"db":-144.0})",
             "/tracks/0/automation/0/points", R"(["0=-144","200=-144","201=0"])"},
            {"", "track.trim_automation_write", R"({"start":100,"end":100,"db":3})",
             "bad parameters for `track.trim_automation_write`: the selection is empty",
             "/tracks/0/automation", "[]"},
            {"", "track.trim_automation_write", R"({"start":100,"end":100})",
             "bad parameters for `track.trim_automation_write`: the selection is empty",
             "/tracks/0/automation", "[]"},
            {"", "track.trim_automation_write", R"({"start":100,"end":200,"db":"3"})",
             "bad parameters for `track.trim_automation_write`: `db` required", "/tracks/0/automation", "[]"},
            {"", "track.clear_trim_automation", R"({"tracks":[1,2]})", R"({"tracks":0})",
             "/tracks/0/automation", "[]"},
            {std::string(flat_trim).append("\nautomation.set_point {\"at\":0,\"value\":-1}").c_str(),
             "track.clear_trim_automation", R"({"tracks":[1,2]})", R"({"tracks":1})", "/tracks/0/automation",
             R"([{"param":"volume","points":["0=-1"]}])"},
            // +3 dB of trim on a fader at -6 dB: -3 dB of volume automation, fader kept.
            {flat_trim, "track.coalesce_trim", "{}", R"({"tracks":1})", "/tracks/0/automation",
             R"([{"param":"volume","points":["0=-3","1000=-3"]}])"},
            {flat_trim, "track.coalesce_trim", "{}", R"({"tracks":1})", "/tracks/0/mixer/volume_db", "-6.0"},
            {"track.trim_automation_write {\"start\":1,\"end\":2,\"db\":3}\n"
             "automation.clear {\"param\":\"plugin:255:trim\",\"start\":0,\"end\":0}",
             "track.coalesce_trim", "{}", R"({"tracks":0})", "/tracks/0/automation", "[]"},
        });
}

} // namespace
} // namespace velmora::engine
