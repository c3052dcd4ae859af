// The timecode setup: the timecode and feet+frames starts and the sync offsets.

#include "commands/setup/setup_cases.h"

#include <velmora/engine/catalog.h>
#include <velmora/engine/values.h>

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

using testing::J;
using namespace testing::setup_cases;

// Checks the commands that set the timecode start, the feet+frames start and the two sync offsets.
// Each table row gives a function that prepares the session, commands to run beforehand, the
// command under test, its parameters and the expected reply or error text. The small functions set
// the selection or frame rate a row depends on, because the replies are computed from both. A
// second part drives one engine directly to look at the stored value and the undo stack.
void selection_at_one_second(Session& s) {
    s.edit.selection = {48000, 96000};
}

// A start below zero counts as position 0, so `00:00:01:00` gives the full 48000 with nothing
// subtracted.
void selection_before_zero(Session& s) {
    s.edit.selection = {-500, 0};
}

// The selection starts 24 film frames in, so `12+08`, which is 12 * 16 + 8 = 200, gives a start of
// 200 - 24 = 176.
void film_rate_one_second_in(Session& s) {
    s.frame_rate = model::FrameRate::Fps24;
    s.edit.selection = {48000, 48000};
}

// At 48000 samples a second one frame is 1920 samples here, so 2.5 frames come back as 4800.
void pal(Session& s) {
    s.frame_rate = model::FrameRate::Fps25;
}

TEST(SetupTimecode, StartsAndOffsets) {
    const std::string ff = "bad parameters for `setup.current_feet_frames`: ";
    const std::string tc = "bad parameters for `setup.current_timecode`: ";
    // Starts are the parsed value minus the selection start, and a huge timecode stops at 2^40.
    // Feet+frames text splits at its first plus: `12++08` leaves `+08`, which reads as 8, while
    // `+12+08` leaves empty feet and is refused. For the offsets a numeric `frames` wins over
    // `samples` and stops at 10000; a `frames` of another type is passed over, and `samples` is
    // rounded, -0.5 to -1. Samples stop at 172800000, one hour. Empty parameters report the offset
    // already held.
    run_cases({
        {selection_at_one_second, "", "setup.current_timecode", R"({"timecode":"01:00:00:00"})",
         fmt::format(R"({{"at":48000,"timecode_start":{}}})", 3600 * 48000 - 48000)},
        {selection_before_zero, "", "setup.current_timecode", R"({"timecode":"00:00:01:00"})",
         R"({"at":0,"timecode_start":48000})"},
        {nothing, "", "setup.current_timecode", R"({"timecode":"9999999:00:00:00"})",
         R"({"at":0,"timecode_start":1099511627776})"},
        {nothing, "", "setup.current_timecode", R"({"timecode":1})",
         tc + "`timecode` required (HH:MM:SS:FF)"},
        {nothing, "", "setup.current_timecode", R"({"timecode":"soon"})",
         tc + "cannot parse `soon` as a Timecode value"},

        {nothing, "", "setup.current_feet_frames", R"({"feet_frames":"12+08"})",
         R"({"feet_frames_start":200})"},
        {film_rate_one_second_in, "", "setup.current_feet_frames", R"({"feet_frames":" 12 + 08 "})",
         R"({"feet_frames_start":176})"},
        {selection_before_zero, "", "setup.current_feet_frames", R"({"feet_frames":"12++08"})",
         R"({"feet_frames_start":200})"},
        {nothing, "", "setup.current_feet_frames", R"({"feet_frames":"+12+08"})", ff + "bad feet"},
        {nothing, "", "setup.current_feet_frames", R"({"feet_frames":"12"})", ff + "use F+FF, e.g. 12+08"},
        {nothing, "", "setup.current_feet_frames", R"({"feet_frames":"12+16"})",
         ff + "feet must be 0.. and frames 0..15"},
        {nothing, "", "setup.current_feet_frames", R"({"feet_frames":"-1+0"})",
         ff + "feet must be 0.. and frames 0..15"},
        {nothing, "", "setup.current_feet_frames", R"({"feet_frames":"12+x"})", ff + "bad frames"},
        {nothing, "", "setup.current_feet_frames", R"({"feet_frames":"99999999999999999999+0"})",
         ff + "bad feet"},
        {nothing, "", "setup.current_feet_frames", "{}", ff + "`feet_frames` required (F+FF)"},

        {pal, "", "setup.external_timecode_offset", R"({"frames":2.5,"samples":7})",
         R"({"frames":2.5,"samples":4800.0})"},
        {pal, "", "setup.video_sync_offset", R"({"frames":20000})",
         R"({"frames":10000.0,"samples":19200000.0})"},
        {pal, "", "setup.video_sync_offset", R"({"frames":"2","samples":-0.5})",
         R"({"frames":-0.0005208333333333333,"samples":-1.0})"},
        {nothing, "", "setup.external_timecode_offset", R"({"samples":1e12})",
         R"({"frames":108000.0,"samples":172800000.0})"},
        {nothing, "setup.external_timecode_offset {\"samples\":1600}", "setup.external_timecode_offset", "{}",
         R"({"frames":1.0,"samples":1600.0})"},
        {nothing, "", "setup.video_sync_offset", "{}", R"({"frames":0.0,"samples":0.0})"},
    });
    // The feet+frames start is kept among the numeric values.
    Engine e{Session{}};
    ASSERT_TRUE(e.execute("setup.current_feet_frames", J(R"({"feet_frames":"1+0"})")).ok());
    EXPECT_EQ(e.session->edit.values.at("feet_frames.start"), 16.0);
    // Setting the feet+frames start leaves no undo step, while the timecode start below adds one.
    EXPECT_TRUE(e.undo_stack.empty());
    ASSERT_TRUE(e.execute("setup.current_timecode", J(R"({"timecode":"00:00:00:01"})")).ok());
    EXPECT_EQ(e.undo_stack.size(), 1u);
}

} // namespace
} // namespace velmora::engine
