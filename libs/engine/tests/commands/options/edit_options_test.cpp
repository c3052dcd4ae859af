// The options kept in fields of the edit state, driven through Engine::execute.

#include "commands/options/option_cases.h"

#include <velmora/engine/catalog.h>
#include <velmora/engine/values.h>
#include <velmora/engine/view_state.h>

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

// Drives option commands by id through the engine and checks the reply, the field it leaves in the
// edit state and the bookkeeping. The on/off options are walked through a fixed series of
// parameters in which the state left by one step is the starting point of the next. Options with
// modes, a focus or a length go through a table instead, where a case can run one command first to
// set up its starting state. A refused command has to name its reason and leave the field as it
// was.
TEST(Options, BooleanOptionsSetOrFlipTheirField) {
    const std::pair<const char*, bool> rows[] = {
        {"loop_record", false},
        {"instant_punch", false},
        {"pre_post_roll", false},
        {"loop_playback", false},
        {"link_timeline_edit", true},
        {"link_track_edit", false},
        {"insertion_follows_playback", false},
        {"tab_to_transient", false},
        {"mirrored_midi", false},
        {"automation_follows_edit", true},
        {"markers_follow_edit", false},
        {"layered_editing", false},
        {"click", false},
        {"countoff", false},
        {"midi_merge", false},
        {"pre_fader_metering", false},
        {"delay_compensation", true},
    };
    for (auto [field, initially] : rows) {
        const std::string id = fmt::format("options.{}", field);
        SCOPED_TRACE(id);
        // Built anew for each row, so the default value and the journal count below belong to this
        // option alone.
        Engine e{Session{}};
        EXPECT_EQ(edit_field(*e.session, field), initially ? "true" : "false");
        // A missing or non-boolean value flips the field, so the order of the steps matters. For a
        // field that starts true: {} gives false, "x" flips it back to true, and 1 flips it to
        // false, which shows that 1 is not read as true. The real booleans then set the field, and
        // the repeated true shows that setting is not flipping.
        const std::pair<const char*, bool> steps[] = {
            {"{}", !initially},          {R"({"value":"x"})", initially}, {R"({"value":1})", !initially},
            {R"({"value":true})", true}, {R"({"value":true})", true},     {R"({"value":false})", false},
        };
        for (auto [params, on] : steps) {
            EXPECT_EQ(run(e, id, J(params)), fmt::format(R"({{"value":{}}})", on)) << params;
            EXPECT_EQ(edit_field(*e.session, field), on ? "true" : "false") << params;
        }
        // Six steps make six entries: setting true a second time is journaled although it changes
        // nothing.
        EXPECT_EQ(e.journal.size(), std::size(steps));
        // Options are journaled but not undoable, so no step may push an undo entry.
        EXPECT_TRUE(e.undo_stack.empty());
    }
}

// Each row gives a command to run first (or none), the command under test, its parameters, the
// expected reply or error, and the field to read back with its value. Bare {} toggles selective
// punch and the keyboard focus, returns solo mode to sip and sets the pre-roll to 0. Scrolling
// refuses an unknown mode, while solo mode stores any text it gets. A length of -5 is clamped to
// 0, one second becomes 48000 samples, and a refused length leaves the default of 96000.
TEST(Options, ModesFocusAndRolls) {
    // Shared by the wrongly capitalised mode and the missing one. It is a named local because the
    // table keeps only its c_str() pointer, which has to stay valid for the whole run.
    const std::string um = "bad parameters for `options.scrolling`: unknown mode";
    run_cases({
        {"", "options.selective_punch", "{}", R"({"record_mode":"selective_punch"})", "record_mode",
         R"("selective_punch")"},
        {"options.selective_punch {}", "options.selective_punch", "{}", R"({"record_mode":"normal"})",
         "record_mode", R"("normal")"},
        {"options.selective_punch {}", "options.destructive_record", "{}", R"({"record_mode":"destructive"})",
         "record_mode", R"("destructive")"},
        {"options.selective_punch {}", "options.destructive_record", R"({"value":false})",
         R"({"record_mode":"normal"})", "record_mode", R"("normal")"},
        {"", "options.destructive_record", R"({"value":true})", R"({"record_mode":"destructive"})",
         "record_mode", R"("destructive")"},
        {"", "options.scrolling", R"({"mode":"center"})", R"({"mode":"center"})", "scrolling", R"("center")"},
        {"", "options.scrolling", R"({"mode":"after_playback"})", R"({"mode":"after_playback"})", "scrolling",
         R"("after_playback")"},
        {"", "options.scrolling", R"({"mode":"Page"})", um.c_str(), "scrolling", R"("page")"},
        {"", "options.scrolling", "{}", um.c_str(), "scrolling", R"("page")"},
        {"", "options.solo_mode", R"({"mode":"afl","xor":true,"latch":true})", R"({"mode":"afl+xor"})",
         "solo_mode", R"("afl+xor")"},
        {"options.solo_mode {\"mode\":\"pfl\"}", "options.solo_mode", "{}", R"({"mode":"sip"})", "solo_mode",
         R"("sip")"},
        {"", "options.solo_mode", R"({"mode":"Solo In Front","xor":"yes"})", R"({"mode":"Solo In Front"})",
         "solo_mode", R"("Solo In Front")"},
        {"", "options.keyboard_focus", "{}", R"({"focus":"none"})", "keyboard_focus", R"("none")"},
        {"options.keyboard_focus {}", "options.keyboard_focus", "{}", R"({"focus":"commands"})",
         "keyboard_focus", R"("commands")"},
        {"", "options.keyboard_focus", R"({"focus":"groups"})", R"({"focus":"groups"})", "keyboard_focus",
         R"("groups")"},
        {"", "options.keyboard_focus", R"({"focus":"Clips"})",
         "bad parameters for `options.keyboard_focus`: unknown focus `Clips`", "keyboard_focus",
         R"("commands")"},
        {"", "options.pre_roll", "{}", R"({"pre_roll":0})", "pre_roll", "0"},
        {"", "options.pre_roll", R"({"length":-5})", R"({"pre_roll":0})", "pre_roll", "0"},
        {"", "options.pre_roll", R"({"length":{"seconds":1}})", R"({"pre_roll":48000})", "pre_roll", "48000"},
        {"", "options.post_roll", R"({"length":"samples:1000"})", R"({"post_roll":1000})", "post_roll",
         "1000"},
        {"", "options.post_roll", R"({"length":"never"})",
         "bad parameters for `options.post_roll`: cannot parse position `never`", "post_roll", "96000"},
        {"", "options.pre_roll", R"({"length":[1]})",
         "bad parameters for `options.pre_roll`: `length` must be samples, {seconds}, or a time string",
         "pre_roll", "96000"},
    });
}

} // namespace
} // namespace velmora::engine
