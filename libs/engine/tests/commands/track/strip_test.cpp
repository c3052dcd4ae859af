// Track strip commands (insert bypass by slot range and plug-in category),
// driven through Engine::execute: each case runs optional setup commands,
// then one command, and compares the reply (or the error text) and the
// tracks' inserts afterwards.

#include "strip_fixture.h"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

using testing::J;
using testing::run_cases;
using testing::run_setup;
using namespace testing::strip_fixture;

// Checks which inserts each bypass command reaches and which state it picks. Every row starts from
// a new session, and the probe prints ten slots per track, `o` for active and `B` for bypassed.
// Without a usable `bypass` value the command toggles, so a repeat restores the inserts and the
// text "x" acts as if left out. The slot range commands split track 2: one reaches slot 7 but not
// slot 3, the other slot 3 but not slot 7. Where nothing matches, the reply is bypass false; an
// empty track list is an error.
TEST(MixerStrip, InsertBypassBySlotRangeAndCategory) {
    run_cases(
        strip_session, probe,
        {
            {"", "track.bypass_inserts", R"({"tracks":[1,2]})", R"({"bypass":true})", "inserts",
             "BBB.......|...B...B..|..........|..........|..........|..........|.........."},
            {"track.bypass_inserts {\"tracks\":[1,2]}", "track.bypass_inserts", R"({"tracks":[1,2]})",
             R"({"bypass":false})", "inserts",
             "ooo.......|...o...o..|..........|..........|..........|..........|.........."},
            {"", "track.bypass_inserts", R"({"track":3})", R"({"bypass":false})", "inserts",
             "ooo.......|...o...o..|..........|..........|..........|..........|.........."},
            {"", "track.bypass_eq", R"({"track":1})", R"({"bypass":true,"inserts":1})", "inserts",
             "Boo.......|...o...o..|..........|..........|..........|..........|.........."},
            {"track.bypass_eq {\"track\":1}", "track.bypass_eq", R"({"track":1})",
             R"({"bypass":false,"inserts":1})", "inserts",
             "ooo.......|...o...o..|..........|..........|..........|..........|.........."},
            {"", "track.bypass_dynamics", R"({"tracks":[1,2],"bypass":true})",
             R"({"bypass":true,"inserts":1})", "inserts",
             "oBo.......|...o...o..|..........|..........|..........|..........|.........."},
            {"", "track.bypass_modulation", R"({"tracks":[1,2]})", R"({"bypass":true,"inserts":1})",
             "inserts", "ooo.......|...B...o..|..........|..........|..........|..........|.........."},
            {"", "track.bypass_delay", R"({"tracks":[1,2]})", R"({"bypass":true,"inserts":1})", "inserts",
             "ooo.......|...o...B..|..........|..........|..........|..........|.........."},
            {"", "track.bypass_reverb", R"({"tracks":[1,2]})", R"({"bypass":false,"inserts":0})", "inserts",
             "ooo.......|...o...o..|..........|..........|..........|..........|.........."},
            {"", "track.bypass_inserts_fj", R"({"track":2,"bypass":true})", R"({"bypass":true,"inserts":1})",
             "inserts", "ooo.......|...o...B..|..........|..........|..........|..........|.........."},
            {"", "track.bypass_inserts_ae", R"({"tracks":[1,2],"bypass":"x"})",
             R"({"bypass":true,"inserts":4})", "inserts",
             "BBB.......|...B...o..|..........|..........|..........|..........|.........."},
            {"", "track.bypass_reverb", R"({"tracks":[]})",
             "bad parameters for `track.bypass_inserts`: no tracks: pass `track`/`tracks` or select tracks",
             "inserts", "ooo.......|...o...o..|..........|..........|..........|..........|.........."},
        });
}

} // namespace
} // namespace velmora::engine
