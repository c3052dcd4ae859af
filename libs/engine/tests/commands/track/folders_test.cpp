// Routing folder commands and track routes, driven through Engine::execute:
// moving tracks into new and existing folders and out, converting aux inputs
// and routing into folders.

#include "commands/track/track_list_fixture.h"

#include <string>

namespace velmora::engine {
namespace {

using model::ChannelFormat;
using model::Route;
using model::TrackKind;
using testing::J;
using testing::reply_of;
using testing::run_cases;
using testing::run_setup;
using testing::view;
using testing::view_at;
using namespace testing::track_list;

// Checks how folders, parent links, busses and track order change together when tracks are moved,
// converted or routed. Each row starts from a fresh session, runs its newline-separated setup
// commands, then the command under test, and compares the reply or error text and one part of the
// session view. In the order strings `/5` is the parent folder, `<b6` the bus that feeds a track,
// and `>b6` or `>h:` its output; a track on the main output shows none. Refused commands are also
// checked to leave the order as it was.
TEST(Folders, MoveIntoNewAndExistingFoldersAndOut) {
    // The rows hold plain pointers into strings built from this prefix; those temporaries live
    // until the `run_cases` call that uses them has finished.
    const std::string mf = "bad parameters for `track.move_to_folder`: ";
    // The new folder takes the place of the first moved track, and the members follow in session
    // order even when given as [4,2]. The folder's id is taken before its bus's, hence 5 and 6
    // after four tracks. A member on the main output is sent to the folder's bus, but track 4 in
    // the second row keeps the hardware output it was given beforehand.
    run_cases(
        plain_session, view_at,
        {
            {"", "track.move_to_new_folder", R"({"tracks":[2,4]})", R"({"bus":6,"folder":5})", "/order",
             R"(["1:Audio 1","5:Folder 1<b6","2:Audio 2/5>b6","4:Audio 4/5>b6","3:Audio 3"])"},
            {"track.output {\"track\":4,\"output\":\"Out 3-4\",\"create_bus\":false}",
             "track.move_to_new_folder", R"({"tracks":[4,2],"name":"Drums"})", R"({"bus":6,"folder":5})",
             "/order", R"(["1:Audio 1","5:Drums<b6","2:Audio 2/5>b6","4:Audio 4/5>h:Out 3-4","3:Audio 3"])"},
        });
    // Moving [6,4,1] into folder 1 counts two tracks, because a folder cannot go into itself; Bass
    // leaves the main output for bus 9 while Lead keeps bus 10. Moving [1,2] counts one, since
    // Kick travels inside Drums and keeps its own parent and bus. Removal climbs one level: Kick
    // lands behind the Drums block, on Band's bus 13, or on the main output when Drums has no
    // parent. A selected track outside any folder is passed over, so removing [2,4] replies 1 and
    // removing 4 alone succeeds with 0.
    run_cases(
        folder_session, view_at,
        {
            // A bus whose name differs only in case is another folder's: the new one is numbered.
            {"mix.new_bus {\"name\":\"drums bus\"}", "track.move_to_new_folder",
             R"({"track":4,"name":"Drums"})", R"({"bus":13,"folder":12})", "/busses",
             R"(["9:Drums Bus:Stereo","10:FX:Stereo","13:Drums 1 Bus:Stereo"])"},
            {"", "track.move_to_new_folder", R"({"track":4,"name":"Keys"})", R"({"bus":13,"folder":12})",
             "/busses", R"(["9:Drums Bus:Stereo","10:FX:Stereo","13:Keys Bus:Stereo"])"},
            {"mix.new_bus {\"name\":\"keys BUS\"}", "track.move_to_new_folder",
             R"({"track":4,"name":"Keys"})", R"({"bus":14,"folder":13})", "/busses",
             R"(["9:Drums Bus:Stereo","10:FX:Stereo","12:keys BUS:Stereo","14:Keys Bus 2:Stereo"])"},
            // Into an existing folder: outputs on the main output follow, the block moves under it.
            {"", "track.move_to_folder", R"({"tracks":[6,4,1],"folder":"Drums"})",
             R"({"folder":1,"moved":2})", "/order",
             R"(["1:Drums<b9","2:Kick/1>b9","3:Snare/1>b9","4:Bass/1>b9","6:Lead/1>b10","5:Verb<b10","7:VCA 1","8:Main"])"},
            {"", "track.move_to_folder", R"({"tracks":[1],"folder":1})",
             (mf + "nothing to move into that folder").c_str(), "/order", kOrder},
            {"", "track.move_to_folder", R"({"tracks":[4],"folder":5})",
             (mf + "`folder` is not a folder track").c_str(), "/order", kOrder},
            {"", "track.move_to_folder", R"({"tracks":[4]})", (mf + "`folder` required").c_str(), "/order",
             kOrder},
            {"", "track.move_to_folder", R"({"tracks":[4],"folder":"Nope"})",
             (mf + "no track named `Nope`").c_str(), "/order", kOrder},
            // A folder moved with its members: one moved track, links kept, the whole block below the target.
            {"track.move_to_new_folder {\"track\":4,\"name\":\"Band\"}", "track.move_to_folder",
             R"({"tracks":[1,2],"folder":"Band"})", R"({"folder":12,"moved":1})", "/order",
             R"(["12:Band<b13","4:Bass/12>b13","1:Drums/12>b13<b9","2:Kick/1>b9","3:Snare/1>b9","5:Verb<b10","6:Lead>b10","7:VCA 1","8:Main"])"},
            // Out of a nested folder to the parent's bus, then out of the top one to the main output.
            {"track.move_to_new_folder {\"track\":4,\"name\":\"Band\"}\ntrack.move_to_folder "
             "{\"tracks\":[1],\"folder\":\"Band\"}",
             "track.remove_from_folder", R"({"tracks":[2]})", R"({"removed":1})", "/order",
             R"(["12:Band<b13","4:Bass/12>b13","1:Drums/12>b13<b9","3:Snare/1>b9","2:Kick/12>b13","5:Verb<b10","6:Lead>b10","7:VCA 1","8:Main"])"},
            {"", "track.remove_from_folder", R"({"tracks":[2,4]})", R"({"removed":1})", "/order",
             R"(["1:Drums<b9","3:Snare/1>b9","2:Kick","4:Bass","5:Verb<b10","6:Lead>b10","7:VCA 1","8:Main"])"},
            {"", "track.remove_from_folder", R"({"track":4})", R"({"removed":0})", "/order", kOrder},

            {"", "track.folder_toggle", R"({"track":1})", R"({"open":false})", "/order", kOrder},
            {"", "track.folder_toggle", R"({"track":4,"open":false})", R"({"open":false})", "/order", kOrder},
            {"", "track.folder_toggle", "{}", "bad parameters for `track.folder_toggle`: `track` required",
             "/order", kOrder},
        });
}

// Conversion finds members by their routing, so tracks that output to the aux input's bus become
// its children without changing places in the list. Routes are resolved from names, and the same
// lookup decides whether a new bus has to be made.
TEST(Folders, ConvertAuxAndRoute) {
    // Converting [5,4] passes over Bass as a source because it is no aux input, yet Bass becomes a
    // member through its output to bus 10. Route names ignore case: `OUT 1-2` and `Master` both
    // give the main output, and `fx` finds bus 10. An unknown name makes a bus, one shared by all
    // the given tracks, and a 5.1 track gets a 5.1 bus; with `create_bus` false the name is kept
    // as a hardware route. Without an explicit value, `track.object` flips each track by itself,
    // so 4 goes off while 6 goes on.
    run_cases(
        folder_session, view_at,
        {
            {"track.output {\"track\":4,\"output\":\"fx\"}", "track.convert_aux_to_folder",
             R"({"tracks":[5,4]})", R"({"converted":[{"members":2,"track":5}]})", "/order",
             R"(["1:Drums<b9","2:Kick/1>b9","3:Snare/1>b9","4:Bass/5>b10","5:Verb<b10","6:Lead/5>b10","7:VCA 1","8:Main"])"},
            {"", "track.convert_aux_to_folder", R"({"tracks":[4,6]})",
             "bad parameters for `track.convert_aux_to_folder`: select one or more aux input tracks",
             "/order", kOrder},
            // A folder that holds the aux and feeds its bus is not made its member.
            {"track.move_to_folder {\"tracks\":[5],\"folder\":1}\ntrack.output "
             "{\"track\":1,\"output\":\"FX\"}",
             "track.convert_aux_to_folder", R"({"track":5})", R"({"converted":[{"members":1,"track":5}]})",
             "/order",
             R"(["1:Drums>b10<b9","2:Kick/1>b9","3:Snare/1>b9","5:Verb/1>b9<b10","4:Bass","6:Lead/5>b10","7:VCA 1","8:Main"])"},
            {"", "track.input", R"({"track":4,"input":"No Input"})", R"({"input":"None"})", "/order", kOrder},
            {"", "track.output", R"({"track":6,"output":"Master"})", R"({"output":"Main"})", "/order/5",
             R"("6:Lead")"},
            {"", "track.output", R"({"track":4,"output":"OUT 1-2"})", R"({"output":"Main"})", "/order/3",
             R"("4:Bass")"},
            {"", "track.output", R"({"track":4,"output":"fx"})", R"({"output":{"Bus":10}})", "/order/3",
             R"("4:Bass>b10")"},
            {"", "track.output", R"({"tracks":[4,6],"output":"Reverb"})", R"({"output":{"Bus":12}})",
             "/busses", R"(["9:Drums Bus:Stereo","10:FX:Stereo","12:Reverb:Stereo"])"},
            {"", "track.output", R"({"track":4,"output":"Reverb","create_bus":false})",
             R"({"output":{"Hardware":"Reverb"}})", "/busses", R"(["9:Drums Bus:Stereo","10:FX:Stereo"])"},
            {"", "track.input", R"({"track":4,"input":"In 3-4"})", R"({"input":{"Hardware":"In 3-4"}})",
             "/busses", R"(["9:Drums Bus:Stereo","10:FX:Stereo"])"},
            {"track.change_width {\"track\":5,\"format\":\"5.1\"}", "track.input",
             R"({"track":5,"input":"Surround"})", R"({"input":{"Bus":12}})", "/busses",
             R"(["9:Drums Bus:Stereo","10:FX:Stereo","12:Surround:5.1"])"},
            {"", "track.output", R"({"track":4})", "bad parameters for `track.route`: `output` required",
             "/order", kOrder},
            {"", "track.input", R"({"tracks":[],"input":"x"})",
             "bad parameters for `track.route`: no tracks: pass `track`/`tracks` or select tracks", "/order",
             kOrder},

            {"track.object {\"track\":4}", "track.object", R"({"tracks":[4,6]})",
             R"({"tracks":[{"object":false,"track":4},{"object":true,"track":6}]})", "/flags/0",
             R"("object.6")"},
            {"", "track.object", R"({"tracks":[4,6],"object":true})",
             R"({"tracks":[{"object":true,"track":4},{"object":true,"track":6}]})", "/flags/1",
             R"("object.6")"},
        });
}

} // namespace
} // namespace velmora::engine
