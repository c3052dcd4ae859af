// Surround pans of tracks and sends, driven through Engine::execute.

#include "command_cases.h"
#include "mixer_fixture.h"

#include <velmora/engine/track_ops.h>

#include <cmath>
#include <limits>
#include <string>

namespace velmora::engine {
namespace {

using model::ChannelFormat;
using model::TrackKind;
using testing::J;
using testing::reply_of;
using testing::run_cases;
using testing::run_setup;
using testing::view;
using testing::view_at;
using namespace testing::mixer_cmds;

// A surround pan is null until a command first writes to it. That first write fills in defaults
// and then applies the fields given, while later writes change only the given fields. Each row
// therefore expects the complete pan in the reply and probes a single field, or the null, in the
// session.
TEST(Surround, TrackAndSendPans) {
    // Only the send command needs these prefixes, because no `mix.surround_pan` row is refused:
    // track 5 cannot take a surround pan and is left out of the reply, which gives an empty list
    // when it is the only track.
    const std::string e = "bad parameters for `mix.send_surround_pan`: ";
    // Shared by the rows where the slot cannot be read at all. A slot that can be read but holds
    // no send gets a different message.
    const std::string bad_slot = e + "`slot` must be 0..9 or a..j";
    // Numbers are clamped, as with x from 2 to 1 and center from -4 to 0. Wrong types, null and
    // 1e39 leave a field as it was. `clear` works only as a true boolean and then overrides the
    // other fields. A send's first surround pan can start from its track's: with the track at x
    // 0.75, slot 0 starts at 0.75 and takes only z from the command. Only the first track listed
    // is used for sends. Slot text is trimmed and may be a letter, so ` A ` is 0 and `+3` is 3,
    // but the number 2.0 is refused.
    run_cases(
        mixer_session, view_at,
        {
            {"", "mix.surround_pan", R"({"track":1,"x":2,"y":-5,"z":0.5,"lfe_db":20})",
             R"({"tracks":[{"surround":{"center":100.0,"divergence":0.0,"lfe_db":12.0,"x":1.0,"y":-1.0,"z":0.5},"track":1}]})",
             "/tracks/0/mixer/surround/x", "1.0"},
            {"", "mix.surround_pan", R"({"tracks":[2,3,5]})",
             R"({"tracks":[{"surround":{"center":100.0,"divergence":0.0,"lfe_db":-144.0,"x":-0.5,"y":1.0,"z":0.0},"track":2},{"surround":{"center":100.0,"divergence":0.0,"lfe_db":-144.0,"x":0.0,"y":1.0,"z":0.0},"track":3}]})",
             "/tracks/4/mixer/surround", "null"},
            {"mix.surround_pan {\"track\":1,\"x\":0.25}", "mix.surround_pan",
             R"({"track":1,"z":1,"x":"a","y":null})",
             R"({"tracks":[{"surround":{"center":100.0,"divergence":0.0,"lfe_db":-144.0,"x":0.25,"y":1.0,"z":1.0},"track":1}]})",
             "/tracks/0/mixer/surround/z", "1.0"},
            {"", "mix.surround_pan", R"({"track":1,"x":1e39,"center":-4})",
             R"({"tracks":[{"surround":{"center":0.0,"divergence":0.0,"lfe_db":-144.0,"x":0.0,"y":1.0,"z":0.0},"track":1}]})",
             "/tracks/0/mixer/surround/x", "0.0"},
            {"mix.surround_pan {\"track\":1}", "mix.surround_pan", R"({"track":1,"clear":true,"x":1})",
             R"({"tracks":[{"surround":null,"track":1}]})", "/tracks/0/mixer/surround", "null"},
            {"mix.surround_pan {\"track\":1}", "mix.surround_pan", R"({"track":1,"clear":"yes"})",
             R"({"tracks":[{"surround":{"center":100.0,"divergence":0.0,"lfe_db":-144.0,"x":0.0,"y":1.0,"z":0.0},"track":1}]})",
             "/tracks/0/mixer/surround/y", "1.0"},
            {"", "mix.surround_pan", R"({"track":5})", R"({"tracks":[]})", "/tracks/4/mixer/surround",
             "null"},

            {"", "mix.send_surround_pan", R"({"tracks":[2,1],"slot":" A "})",
             R"({"slot":0,"surround":{"center":100.0,"divergence":0.0,"lfe_db":-144.0,"x":-0.5,"y":1.0,"z":0.0},"track":2})",
             "/tracks/0/mixer/sends/0", "null"},
            {"", "mix.send_surround_pan", R"({"track":2,"slot":"i"})",
             R"({"slot":8,"surround":{"center":100.0,"divergence":0.0,"lfe_db":-144.0,"x":0.25,"y":1.0,"z":0.0},"track":2})",
             "/tracks/1/mixer/sends/8/surround/x", "0.25"},
            {"mix.surround_pan {\"track\":2,\"x\":0.75}", "mix.send_surround_pan",
             R"({"track":2,"slot":0,"z":0.5})",
             R"({"slot":0,"surround":{"center":100.0,"divergence":0.0,"lfe_db":-144.0,"x":0.75,"y":1.0,"z":0.5},"track":2})",
             "/tracks/1/mixer/sends/0/surround/z", "0.5"},
            {"mix.send_surround_pan {\"track\":2,\"slot\":0}", "mix.send_surround_pan",
             R"({"track":2,"slot":0,"clear":true})", R"({"slot":0,"surround":null,"track":2})",
             "/tracks/1/mixer/sends/0/surround", "null"},
            {"", "mix.send_surround_pan", R"({"track":2,"slot":"+3"})", (e + "empty send slot").c_str(),
             "/tracks/1/mixer/sends/3", "null"},
            {"", "mix.send_surround_pan", R"({"track":2,"slot":"10"})", bad_slot.c_str(),
             "/tracks/1/mixer/sends/0/surround", "null"},
            {"", "mix.send_surround_pan", R"({"track":2,"slot":"-1"})", bad_slot.c_str(),
             "/tracks/1/mixer/sends/0/surround", "null"},
            {"", "mix.send_surround_pan", R"({"track":2,"slot":2.0})", bad_slot.c_str(),
             "/tracks/1/mixer/sends/0/surround", "null"},
            {"", "mix.send_surround_pan", R"({"track":2})", bad_slot.c_str(),
             "/tracks/1/mixer/sends/0/surround", "null"},
        });
}

} // namespace
} // namespace velmora::engine
