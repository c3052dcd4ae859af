// A clip's attributes driven through Engine::execute: each case runs optional
// setup commands, then one command, and compares the reply (or the error text)
// and one probed view of the session afterwards. A refused command must leave
// the session exactly as it was.

#include "clip_fixture.h"
#include "command_table.h"

#include <velmora/engine/catalog.h>
#include <velmora/engine/clip_ops.h>
#include <velmora/model/arith.h>

#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

using model::ChannelFormat;
using model::Clip;
using model::TrackKind;
using testing::J;
using testing::run_cases;
using testing::run_setup;
using namespace testing::clip_cmds;

// Without a boolean `value` the lock commands toggle the selection as a whole: one open clip among
// those named means lock, so 20 locked and 21 open gives true for both, while both locked gives
// false. In the [20,24] row the open clip 24 makes the answer true, yet only 20 is counted. An
// empty list succeeds with false, but one unknown id refuses the whole command and 20 keeps the
// lock from the setup. The order view runs from back to front, so sending 21 and 23 to the back
// puts each first on its own track.
TEST(ClipCommands, LocksOrderRatingNamesAndColour) {
    // Ratings are rounded and then held to 0..5: 2.5 gives 3, 2.4 gives 2, 9 gives 5, and the
    // string "3" counts as 0. Rename trims the name, including the wide space U+3000, and refuses
    // a blank one even when the clip list is empty; capture stores its name untrimmed, accepts ""
    // and falls back to `Captured` when none is given. Colour components are clamped to 0..255,
    // missing ones become 0 and extras are dropped. A component has to be a JSON integer, so 12.0
    // and "1" both read as 0. A colour that isn't an array removes the clip's colour.
    run_cases(
        clip_session, probe,
        {
            {"clip.edit_lock {\"clip\":20}", "clip.edit_lock", R"({"clips":[20,21]})",
             R"({"clips":2,"value":true})", "locks", "A: 20=E- 21=E- | B: 22=-- 23=-- [24=--] | M: 25=--"},
            {"clip.edit_lock {\"clips\":[20,21]}", "clip.edit_lock", R"({"clips":[20,21]})",
             R"({"clips":2,"value":false})", "locks", "A: 20=-- 21=-- | B: 22=-- 23=-- [24=--] | M: 25=--"},
            {"clip.edit_lock {\"clip\":20}", "clip.edit_lock", R"({"clips":[20,999]})",
             "bad parameters for `clip.edit_lock`: unknown clip 999", "locks",
             "A: 20=E- 21=-- | B: 22=-- 23=-- [24=--] | M: 25=--"},
            // A clip of an inactive playlist is the session's, but no lock changes on it.
            {"clip.edit_lock {\"clip\":20}", "clip.edit_lock", R"({"clips":[20,24]})",
             R"({"clips":1,"value":true})", "locks", "A: 20=E- 21=-- | B: 22=-- 23=-- [24=--] | M: 25=--"},
            {"clip.time_lock {\"clips\":[20,21]}", "clip.time_lock", R"({"clips":[20,22],"value":false})",
             R"({"clips":2,"value":false})", "locks", "A: 20=-- 21=-T | B: 22=-- 23=-- [24=--] | M: 25=--"},
            {"", "clip.time_lock", R"({"clips":[20],"value":1})", R"({"clips":1,"value":true})", "locks",
             "A: 20=-T 21=-- | B: 22=-- 23=-- [24=--] | M: 25=--"},
            {"", "clip.edit_lock", R"({"clips":[]})", R"({"clips":0,"value":false})", "locks",
             "A: 20=-- 21=-- | B: 22=-- 23=-- [24=--] | M: 25=--"},
            {"", "clip.send_to_back", R"({"clips":[21,23]})", "{}", "order",
             "A: 21 20 | B: 23 22 [24] | M: 25"},
            {"clip.send_to_back {\"clips\":[21,23]}", "clip.bring_to_front", R"({"clips":[21]})", "{}",
             "order", "A: 20 21 | B: 23 22 [24] | M: 25"},
            {"", "clip.rating", R"({"clip":20,"rating":2.5})", R"({"rating":3})", "rating",
             "A: 20=3 21=0 | B: 22=0 23=0 [24=0] | M: 25=0"},
            {"", "clip.rating", R"({"clip":20,"rating":2.4})", R"({"rating":2})", "rating",
             "A: 20=2 21=0 | B: 22=0 23=0 [24=0] | M: 25=0"},
            {"clip.rating {\"clip\":20,\"rating\":4}", "clip.rating", R"({"clip":20,"rating":-0.4})",
             R"({"rating":0})", "rating", "A: 20=0 21=0 | B: 22=0 23=0 [24=0] | M: 25=0"},
            {"", "clip.rating", R"({"clip":20,"rating":9})", R"({"rating":5})", "rating",
             "A: 20=5 21=0 | B: 22=0 23=0 [24=0] | M: 25=0"},
            {"clip.rating {\"clip\":20,\"rating\":4}", "clip.rating", R"({"clip":20,"rating":"3"})",
             R"({"rating":0})", "rating", "A: 20=0 21=0 | B: 22=0 23=0 [24=0] | M: 25=0"},
            {"", "clip.rename", R"({"clip":20,"name":"\u3000 Lead \t"})", R"({"clips":1})", "name",
             "A: 20='Lead' 21='snare' | B: 22='tick' 23='pad' [24='old'] | M: 25='notes'"},
            {"", "clip.rename", R"({"clips":[],"name":"   "})",
             "bad parameters for `clip.rename`: `name` required", "name",
             "A: 20='kick' 21='snare' | B: 22='tick' 23='pad' [24='old'] | M: 25='notes'"},
            {"", "clip.rename", R"({"clip":20})", "bad parameters for `clip.rename`: `name` required", "name",
             "A: 20='kick' 21='snare' | B: 22='tick' 23='pad' [24='old'] | M: 25='notes'"},
            {"", "clip.capture", R"({"clips":[20,21]})", R"({"clips":2})", "name",
             "A: 20='Captured' 21='Captured' | B: 22='tick' 23='pad' [24='old'] | M: 25='notes'"},
            {"", "clip.capture", R"({"clip":20,"name":""})", R"({"clips":1})", "name",
             "A: 20='' 21='snare' | B: 22='tick' 23='pad' [24='old'] | M: 25='notes'"},
            {"", "clip.capture", R"({"clip":20,"name":" x "})", R"({"clips":1})", "name",
             "A: 20=' x ' 21='snare' | B: 22='tick' 23='pad' [24='old'] | M: 25='notes'"},
            {"", "clip.color", R"({"clip":20,"color":[300,-1]})", "{}", "color",
             "A: 20=255,0,0 21=none | B: 22=none 23=none [24=none] | M: 25=none"},
            {"", "clip.color", R"({"clip":20,"color":[]})", "{}", "color",
             "A: 20=0,0,0 21=none | B: 22=none 23=none [24=none] | M: 25=none"},
            {"", "clip.color", R"({"clip":20,"color":[10,20,30,40]})", "{}", "color",
             "A: 20=10,20,30 21=none | B: 22=none 23=none [24=none] | M: 25=none"},
            {"", "clip.color", R"({"clip":20,"color":[12.0,"1",7]})", "{}", "color",
             "A: 20=0,0,7 21=none | B: 22=none 23=none [24=none] | M: 25=none"},
            {"clip.color {\"clip\":20,\"color\":[1,2,3]}", "clip.color", R"({"clip":20,"color":"red"})", "{}",
             "color", "A: 20=none 21=none | B: 22=none 23=none [24=none] | M: 25=none"},
            {"clip.color {\"clip\":20,\"color\":[1,2,3]}", "clip.color", R"({"clip":20,"color":null})", "{}",
             "color", "A: 20=none 21=none | B: 22=none 23=none [24=none] | M: 25=none"},
        });
}

} // namespace
} // namespace velmora::engine
