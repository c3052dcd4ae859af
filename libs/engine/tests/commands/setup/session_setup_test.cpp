// The session's setup, the preferences and resetting the edit settings, driven
// through Engine::execute.

#include "commands/options/option_cases.h"

#include <velmora/engine/catalog.h>
#include <velmora/engine/values.h>
#include <velmora/engine/view_state.h>
#include <velmora/model/session_file.h>

#include <velmora_test_paths.h>

#include <cmath>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

using testing::add_clip;
using testing::J;
using Kind = TransportRequestKind;
using namespace testing::option_cases;

// Runs the preferences, edit reset and session setup commands on an engine and checks both the
// reply and what is left in the session. The first test fills the edit state with unusual values,
// reads it through the preferences and then resets it, so the order of its steps matters. The
// second runs a table of good and bad parameters, each row comparing the reply and a short summary
// of the setup. Revision, dirty flag and undo stack are checked where a command must not, or must,
// count as an edit.
TEST(Options, PreferencesAndReset) {
    Session s;
    // These fields are set away from their defaults, so that a field the reset forgets shows up in
    // the comparison below.
    s.edit.selection = {100, 200};
    s.edit.selected_tracks = {7};
    s.edit.selected_clips = {9};
    s.edit.playhead = 150;
    s.edit.flags = {"edit_view.io"};
    s.edit.values = {{"click.volume_db", -6.0}, {"feet_frames.start", 16.0}};
    s.edit.grid_lines = false;
    Engine e(std::move(s));

    // Numbers read back from the stored values are floats, as stored.
    auto prefs = e.execute("setup.preferences", J("{}"));
    ASSERT_TRUE(prefs.ok());
    EXPECT_EQ(json::dump_compact((*prefs)["edit"]["values"]),
              R"({"click.volume_db":-6.0,"feet_frames.start":16.0})");
    // The edit state whole, as its table writes it.
    EXPECT_EQ((*prefs)["edit"], model::to_json(e.session->edit));
    // Reading is no edit: the revision stays at the 1 a new engine starts with.
    EXPECT_EQ(e.revision, 1u);
    EXPECT_FALSE(e.dirty);

    EXPECT_EQ(run(e, "setup.reset_edit_state", J("{}")), "{}");
    const model::EditState& edit = e.session->edit;
    // The rest of `expected` stays at its defaults. The reset therefore keeps the time selection
    // and the selected tracks, but drops the selected clips, the playhead at 150, the stored
    // values and the hidden grid lines.
    model::EditState expected;
    expected.selection = {100, 200};
    expected.selected_tracks = {7};
    EXPECT_EQ(edit, expected);
    // The default state has five flags, so the reset puts a set back instead of just clearing the
    // one flag given above.
    EXPECT_EQ(edit.flags.size(), 5u);
    // The reset changes the session without leaving an undo step.
    EXPECT_TRUE(e.undo_stack.empty());
}

// Parameters are checked before any is applied: the row with the start `later` and the name `X`
// fails and the session is still called Untitled.
TEST(SetupSession, ChecksEverythingBeforeChangingAnything) {
    const std::string e = "bad parameters for `setup.session`: ";
    // The frame rate is checked first. With rate `2` and depth 8 both wrong, this is the error
    // that comes back.
    const std::string ufr = e + "unknown frame rate";
    const std::string ubd = e + "bit_depth must be 16, 24 or 32f";
    // Summary of an untouched setup: frame rate, bit depth, timecode start in samples, name.
    // Refused rows and rows whose parameters are ignored must end here.
    const char* d = R"(30/"Int24"/0/Untitled)";
    // The sample rate is fixed in the text because no row changes it. Doubled braces are literal
    // ones to fmt.
    auto reply = [](const char* rate, const char* depth) {
        return fmt::format(R"({{"bit_depth":"{}","frame_rate":"{}","sample_rate":48000}})", depth, rate);
    };
    // Wrong types are treated differently by field. A number as frame rate or name is ignored and
    // the command still succeeds, while a bit depth that is present but unreadable, null included,
    // is refused. An empty name is stored as it is, an empty frame rate is an error. In the
    // timecode row, 15 frames at 30 fps are half a second, 24000 samples at 48000 Hz; read at the
    // new 25 fps they would be 28800.
    run_cases({
        {"", "setup.session", "{}", reply("30", "Int24").c_str(), "setup", d},
        {"", "setup.session", R"({"frame_rate":"29.97 drop"})", reply("29.97 Drop", "Int24").c_str(), "setup",
         R"(29.97 Drop/"Int24"/0/Untitled)"},
        {"", "setup.session", R"({"frame_rate":"23.976","bit_depth":16})", reply("23.976", "Int16").c_str(),
         "setup", R"(23.976/"Int16"/0/Untitled)"},
        {"", "setup.session", R"({"frame_rate":25})", reply("30", "Int24").c_str(), "setup", d},
        {"", "setup.session", R"({"frame_rate":"29.97df"})", ufr.c_str(), "setup", d},
        {"", "setup.session", R"({"frame_rate":""})", ufr.c_str(), "setup", d},
        {"", "setup.session", R"({"frame_rate":"2","bit_depth":8})", ufr.c_str(), "setup", d},
        {"", "setup.session", R"({"bit_depth":"24"})", reply("30", "Int24").c_str(), "setup", d},
        {"", "setup.session", R"({"bit_depth":"32F"})", reply("30", "Float32").c_str(), "setup",
         R"(30/"Float32"/0/Untitled)"},
        {"", "setup.session", R"({"bit_depth":32})", reply("30", "Float32").c_str(), "setup",
         R"(30/"Float32"/0/Untitled)"},
        {"", "setup.session", R"({"bit_depth":"16"})", reply("30", "Int16").c_str(), "setup",
         R"(30/"Int16"/0/Untitled)"},
        // A bit depth is read exactly: neither "320" nor 32.5 is a 32-bit float.
        {"", "setup.session", R"({"bit_depth":"320"})", ubd.c_str(), "setup", d},
        {"", "setup.session", R"({"bit_depth":32.5})", ubd.c_str(), "setup", d},
        {"", "setup.session", R"({"bit_depth":"32bit"})", ubd.c_str(), "setup", d},
        {"", "setup.session", R"({"bit_depth":24.0})", ubd.c_str(), "setup", d},
        {"", "setup.session", R"({"bit_depth":null})", ubd.c_str(), "setup", d},
        {"", "setup.session", R"({"bit_depth":true})", ubd.c_str(), "setup", d},
        {"", "setup.session", R"({"bit_depth":""})", ubd.c_str(), "setup", d},
        {"", "setup.session", R"({"bit_depth":[24]})", ubd.c_str(), "setup", d},
        // The timecode is read at the frame rate the session had (30 fps).
        {"", "setup.session", R"({"frame_rate":"25","timecode_start":"timecode:00:00:00:15"})",
         reply("25", "Int24").c_str(), "setup", R"(25/"Int24"/24000/Untitled)"},
        {"", "setup.session", R"({"timecode_start":-480})", reply("30", "Int24").c_str(), "setup",
         R"(30/"Int24"/-480/Untitled)"},
        {"", "setup.session", R"({"timecode_start":"later","name":"X"})",
         (e + "cannot parse position `later`").c_str(), "setup", d},
        {"", "setup.session", R"({"name":""})", reply("30", "Int24").c_str(), "setup", R"(30/"Int24"/0/)"},
        {"", "setup.session", R"({"name":5})", reply("30", "Int24").c_str(), "setup", d},
        {"", "setup.session", "null", reply("30", "Int24").c_str(), "setup", d},
    });
    // Even without parameters the command is one undo step.
    Engine eng{Session{}};
    ASSERT_TRUE(eng.execute("setup.session", J("{}")).ok());
    // An undo step is pushed because the command succeeded, not because a value differs.
    EXPECT_EQ(eng.undo_stack.size(), 1u);
    EXPECT_EQ(eng.undo_stack.back().label, "Session");
}

} // namespace
} // namespace velmora::engine
