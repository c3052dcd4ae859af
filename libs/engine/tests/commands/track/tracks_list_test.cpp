// Routing folders, track routes, deleting, duplicating, splitting and moving
// tracks, VCA masters and MIDI extraction, driven through Engine::execute.
// After the commands that rebuild the track list the session must still read
// back: ids unique, and every folder link, send, route and group member
// pointing at something that exists.

#include "command_cases.h"

#include <velmora/engine/session_io.h>
#include <velmora/engine/track_ops.h>

#include <unistd.h>

#include <filesystem>
#include <set>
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

const ChannelFormat kMono(ChannelFormat::Kind::Mono);
const ChannelFormat kStereo(ChannelFormat::Kind::Stereo);

// 1 Drums (folder fed by bus 9 "Drums Bus") holding 2 Kick and 3 Snare, both
// out to bus 9; 4 Bass; 5 Verb (aux fed by bus 10 "FX"); 6 Lead out to bus
// 10; 7 VCA 1; 8 Main (master). Group 11 holds Kick and Bass; Kick is selected.
Session folder_session() {
    Session s;
    const Id drums = *s.add_track(TrackKind::Folder, kStereo, "Drums");
    const Id kick = *s.add_track(TrackKind::Audio, kMono, "Kick");
    const Id snare = *s.add_track(TrackKind::Audio, kMono, "Snare");
    const Id bass = *s.add_track(TrackKind::Audio, kMono, "Bass");
    const Id verb = *s.add_track(TrackKind::Aux, kStereo, "Verb");
    const Id lead = *s.add_track(TrackKind::Audio, kMono, "Lead");
    (void)s.add_track(TrackKind::Vca, kMono, "VCA 1");
    (void)s.add_track(TrackKind::Master, kStereo, "Main");
    const Id drum_bus = *s.find_or_add_bus("Drums Bus", kStereo);
    const Id fx = *s.find_or_add_bus("FX", kStereo);
    s.find_track(drums)->mixer.input = Route::bus(drum_bus);
    for (Id member : {kick, snare}) {
        s.find_track(member)->folder = drums;
        s.find_track(member)->mixer.output = Route::bus(drum_bus);
    }
    s.find_track(verb)->mixer.input = Route::bus(fx);
    s.find_track(lead)->mixer.output = Route::bus(fx);
    model::Group g;
    g.id = *s.allocate_id();
    g.name = "Rhythm";
    g.letter = "a";
    g.members = {kick, bass};
    s.groups.push_back(g);
    s.edit.selected_tracks = {kick};
    return s;
}

// Four mono audio tracks 1..4.
Session plain_session() {
    Session s;
    for (int i = 0; i < 4; ++i)
        (void)s.add_track(TrackKind::Audio, kMono);
    return s;
}

const char* kOrder =
    R"(["1:Drums<b9","2:Kick/1>b9","3:Snare/1>b9","4:Bass","5:Verb<b10","6:Lead>b10","7:VCA 1","8:Main"])";

TEST(Folders, MoveIntoNewAndExistingFoldersAndOut) {
    const std::string mf = "bad parameters for `track.move_to_folder`: ";
    run_cases(
        plain_session, view_at,
        {
            {"", "track.move_to_new_folder", R"({"tracks":[2,4]})", R"({"bus":6,"folder":5})", "/order",
             R"(["1:Audio 1","5:Folder 1<b6","2:Audio 2/5>b6","4:Audio 4/5>b6","3:Audio 3"])"},
            {"track.output {\"track\":4,\"output\":\"Out 3-4\",\"create_bus\":false}",
             "track.move_to_new_folder", R"({"tracks":[4,2],"name":"Drums"})", R"({"bus":6,"folder":5})",
             "/order", R"(["1:Audio 1","5:Drums<b6","2:Audio 2/5>b6","4:Audio 4/5>h:Out 3-4","3:Audio 3"])"},
        });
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

TEST(Folders, ConvertAuxAndRoute) {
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

// Folder links name folders that exist, busses and groups name what exists,
// and the session reads back as it was written.
void expect_consistent(const Session& s) {
    std::set<Id> tracks;
    std::set<Id> busses;
    for (const auto& t : s.tracks)
        tracks.insert(t.id);
    for (const auto& b : s.busses)
        busses.insert(b.id);
    auto bus_ok = [&](const Route& r) {
        return r.kind() != Route::Kind::Bus || busses.count(r.bus_id()) != 0;
    };
    for (const auto& t : s.tracks) {
        if (t.folder) {
            const model::Track* f = s.find_track(*t.folder);
            ASSERT_NE(f, nullptr) << t.name;
            EXPECT_EQ(f->kind, TrackKind::Folder) << t.name;
            EXPECT_FALSE(track_ops::lies_inside(s, *t.folder, t.id)) << t.name << " holds its own folder";
        }
        EXPECT_TRUE(bus_ok(t.mixer.input) && bus_ok(t.mixer.output)) << t.name;
        for (const auto& send : t.mixer.sends)
            EXPECT_TRUE(!send || bus_ok(send->target)) << t.name;
    }
    for (const auto& g : s.groups)
        for (Id m : g.members)
            EXPECT_EQ(tracks.count(m), 1u) << g.name;
    for (Id sel : s.edit.selected_tracks)
        EXPECT_EQ(tracks.count(sel), 1u);
    auto reread = Session::from_json(s.to_json());
    ASSERT_TRUE(reread.ok()) << reread.error().message();
    EXPECT_EQ(reread->to_json(), s.to_json());
}

TEST(TrackList, DeleteRepairsFoldersGroupsAndBusses) {
    run_cases(
        folder_session, view_at,
        {
            // Members of a deleted folder go to the top level and to the main output; its bus goes.
            {"", "track.delete", R"({"tracks":[1,1]})", R"({"deleted":1})", "/order",
             R"(["2:Kick","3:Snare","4:Bass","5:Verb<b10","6:Lead>b10","7:VCA 1","8:Main"])"},
            {"", "track.delete", R"({"tracks":[1]})", R"({"deleted":1})", "/busses", R"(["10:FX:Stereo"])"},
            // A send that stays keeps the bus, and so does an aux fed by it.
            {"mix.send {\"track\":4,\"bus\":\"Drums Bus\"}", "track.delete", R"({"tracks":[1]})",
             R"({"deleted":1})", "/busses", R"(["9:Drums Bus:Stereo","10:FX:Stereo"])"},
            {"track.input {\"track\":5,\"input\":\"Drums Bus\"}", "track.delete", R"({"tracks":[1]})",
             R"({"deleted":1})", "/order",
             R"(["2:Kick","3:Snare","4:Bass","5:Verb<b9","6:Lead>b10","7:VCA 1","8:Main"])"},
            // Deleted with the folder above: members go to the nearest surviving folder and its bus.
            {"track.move_to_new_folder {\"track\":4,\"name\":\"Band\"}\ntrack.move_to_folder "
             "{\"tracks\":[1],\"folder\":\"Band\"}\ntrack.move_to_new_folder "
             "{\"tracks\":[1],\"name\":\"Mid\"}\n"
             "track.move_to_folder {\"tracks\":[14],\"folder\":\"Band\"}",
             "track.delete", R"({"tracks":[1,14]})", R"({"deleted":2})", "/order",
             R"(["12:Band<b13","4:Bass/12>b13","2:Kick/12>b13","3:Snare/12>b13","5:Verb<b10","6:Lead>b10","7:VCA 1","8:Main"])"},
            {"", "track.delete", R"({"tracks":[2,6]})", R"({"deleted":2})", "/groups", "[[4]]"},
            {"", "track.delete", R"({"tracks":[2,4]})", R"({"deleted":2})", "/groups", "[[]]"},
            {"", "track.delete", R"({"tracks":[2]})", R"({"deleted":1})", "/selection", "[]"},
            {"", "track.delete", R"({"tracks":[]})",
             "bad parameters for `track.delete`: no tracks: pass `track`/`tracks` or select tracks", "/order",
             kOrder},
        });
    // An orphaned folder bus is gone: a send to it is refused afterwards.
    Engine e(folder_session());
    run_setup(e, "track.delete {\"track\":1}");
    EXPECT_EQ(reply_of(e, "mix.send", J(R"({"track":4,"bus":"Drums Bus"})")),
              "bad parameters for `mix.send`: no bus named \"Drums Bus\"");
    expect_consistent(*e.session);
}

TEST(TrackList, DuplicateMoveAndWidth) {
    run_cases(
        folder_session, view_at,
        {
            {"", "track.duplicate", R"({"tracks":[4,1]})", R"({"tracks":[12,13]})", "/order",
             R"(["1:Drums<b9","13:Drums.dup<b9","2:Kick/1>b9","3:Snare/1>b9","4:Bass","12:Bass.dup","5:Verb<b10","6:Lead>b10","7:VCA 1","8:Main"])"},
            {"", "track.duplicate", R"({"tracks":[4,1]})", R"({"tracks":[12,13]})", "/selection", "[12,13]"},
            {"track.duplicate {\"track\":4}", "track.duplicate", R"({"track":4})", R"({"tracks":[13]})",
             "/order/4", R"("13:Bass.dup 1")"},
            {"mix.send {\"track\":4,\"bus\":\"FX\"}", "track.duplicate", R"({"track":4,"sends":"no"})",
             R"({"tracks":[12]})", "/tracks/4/mixer/sends/0/target", R"({"Bus":10})"},
            {"mix.send {\"track\":4,\"bus\":\"FX\"}", "track.duplicate", R"({"track":4,"sends":false})",
             R"({"tracks":[12]})", "/tracks/4/mixer/sends/0", "null"},
            {"", "track.duplicate", R"({"track":4})", R"({"tracks":[12]})", "/groups", "[[2,4]]"},

            {"", "track.move", R"({"track":"Bass","to":2.5})", "{}", "/order/3", R"("4:Bass")"},
            {"", "track.move", R"({"track":"Main","to":-7})", "{}", "/order/0", R"("8:Main")"},
            {"", "track.move", R"({"track":1,"to":"5"})", "{}", "/order/0", R"("1:Drums<b9")"},
            {"", "track.move", R"({"track":1,"to":1000})", "{}", "/order/7", R"("1:Drums<b9")"},
            {"", "track.move", R"({"to":1})", "bad parameters for `track.move`: `track` required", "/order",
             kOrder},

            {"", "track.change_width", R"({"track":4,"format":"5.1"})", R"({"format":"Surround51"})",
             "/tracks/3/mixer/pan", "[]"},
            {"", "track.change_width", R"({"track":5,"format":"mono"})", R"({"format":"Mono"})",
             "/tracks/4/mixer/pan", "[0.0]"},
            {"", "track.change_width", R"({"track":4,"format":"9.9"})",
             "bad parameters for `track.change_width`: `format` required", "/tracks/3/format", R"("Mono")"},
        });
    // Duplicating with clips gives the copies fresh ids on every playlist.
    Session s = folder_session();
    testing::add_clip(s, 4, 0, 100);
    s.find_track(4)->playlists.push_back(model::Playlist{"Alt", {}});
    testing::add_clip(s, 4, 50, 10, 1);
    Engine e(std::move(s));
    EXPECT_EQ(reply_of(e, "track.duplicate", J(R"({"tracks":[4,4]})")), R"({"tracks":[14]})");
    EXPECT_EQ(json::dump_compact(view(*e.session)["tracks"][4]["playlists"]),
              R"([{"clips":["15:0+100"],"name":"Bass"},{"clips":["16:50+10"],"name":"Alt"}])");
    EXPECT_EQ(reply_of(e, "track.duplicate", J(R"({"track":4,"playlists":false})")), R"({"tracks":[17]})");
    EXPECT_EQ(json::dump_compact(view(*e.session)["tracks"][4]["playlists"]),
              R"([{"clips":[],"name":"Bass"},{"clips":[],"name":"Alt"}])");
    expect_consistent(*e.session);
}

// A stereo track Gtr whose clip plays a stereo source, a second stereo
// track playing the same source, and a 5.1 track playing a mono source.
Session split_session() {
    Session s;
    const Id gtr = *s.add_track(TrackKind::Audio, kStereo, "Gtr");
    const Id gtr2 = *s.add_track(TrackKind::Audio, kStereo, "Gtr2");
    const Id wide = *s.add_track(TrackKind::Audio, *ChannelFormat::parse("5.1"), "Wide");
    (void)s.add_track(TrackKind::Master, kStereo, "Main");
    auto stereo =
        io::add_source_audio(s, "take.wav", {std::vector<float>(10, 0.5f), std::vector<float>(10, -0.5f)},
                             s.sample_rate, std::nullopt, model::FileFormat::Wav);
    auto mono = io::add_source_audio(s, "mono.wav", {std::vector<float>(10, 0.25f)}, s.sample_rate,
                                     std::nullopt, model::FileFormat::Wav);
    s.sources.update_if([&](const model::Source& x) { return x.id == *stereo; },
                        [](model::Source& x) { x.time_reference = 48000; });
    for (auto [track, source] : {std::pair{gtr, *stereo}, std::pair{gtr2, *stereo}, std::pair{wide, *mono}}) {
        const Id clip = testing::add_clip(s, track, 0, 10);
        s.find_track(track)->playlists[0].clips[0].content = model::AudioContent{source, 0};
        s.find_track(track)->playlists[0].clips[0].name = fmt::format("c{}", clip);
    }
    return s;
}

TEST(TrackList, SplitIntoMonoCopiesEachChannelOnce) {
    Engine e(split_session());
    EXPECT_EQ(reply_of(e, "track.split_into_mono", J(R"({"tracks":[1,2,3,4]})")),
              R"({"tracks":[10,13,16,18,20,22,24,26,28,30]})");
    const json::Value v = view(*e.session);
    EXPECT_EQ(
        json::dump_compact(v["order"]),
        R"(["1:Gtr","2:Gtr2","3:Wide","10:Gtr.L","13:Gtr.R","16:Gtr2.L","18:Gtr2.R","20:Wide.1","22:Wide.2",)"
        R"("24:Wide.3","26:Wide.4","28:Wide.5","30:Wide.6","4:Main"])");
    const Session& s = *e.session;
    auto clip_of = [&](Id t) { return s.find_track(t)->playlists[0].clips.at(0); };
    EXPECT_EQ(clip_of(10).name, "c7.L");
    EXPECT_EQ(std::get<model::AudioContent>(clip_of(10).content).source, 12u);
    EXPECT_EQ(std::get<model::AudioContent>(clip_of(13).content).source, 15u);
    // The second track shares the sources made for the first.
    EXPECT_EQ(std::get<model::AudioContent>(clip_of(16).content).source, 12u);
    EXPECT_EQ(std::get<model::AudioContent>(clip_of(18).content).source, 15u);
    // A mono source is played as it is by every channel.
    EXPECT_EQ(std::get<model::AudioContent>(clip_of(30).content).source, 6u);
    EXPECT_EQ(s.find_track(10)->mixer.pan, std::vector<float>{-1.0f});
    EXPECT_EQ(s.find_track(28)->mixer.pan, std::vector<float>{1.0f});
    const model::Source* right = nullptr;
    for (const auto& src : s.sources)
        if (src.id == 15)
            right = &src;
    ASSERT_NE(right, nullptr);
    EXPECT_EQ(right->name, "take.R");
    EXPECT_EQ(right->time_reference, 48000u);
    EXPECT_EQ(s.audio.at(15)->channels.at(0), std::vector<float>(10, -0.5f));
    EXPECT_EQ(s.sources.size(), 4u);
    expect_consistent(s);

    run_cases(split_session, view_at,
              {{"", "track.split_into_mono", R"({"tracks":[4]})", R"({"tracks":[]})", "/order",
                R"(["1:Gtr","2:Gtr2","3:Wide","4:Main"])"}});
    // Audio that is not loaded cannot be split; nothing of the split remains.
    Session missing = split_session();
    missing.audio.clear();
    Engine m(std::move(missing));
    const std::string before = m.session->to_json();
    EXPECT_EQ(reply_of(m, "track.split_into_mono", J(R"({"track":1})")),
              "bad parameters for `track.split_into_mono`: audio unavailable for clip `c7`");
    EXPECT_EQ(m.session->to_json(), before);
}

TEST(Vca, AssignAndCoalesce) {
    const std::string v = "bad parameters for `track.vca`: ";
    run_cases(folder_session, view_at,
              {
                  {"", "track.vca", R"({"tracks":[2,4],"vca":"VCA 1"})", R"({"vca":7})",
                   "/tracks/3/mixer/vca", "7"},
                  {"track.vca {\"tracks\":[2,4],\"vca\":7}", "track.vca", R"({"tracks":[4],"vca":null})",
                   R"({"vca":null})", "/tracks/3/mixer/vca", "null"},
                  {"track.vca {\"tracks\":[2,4],\"vca\":7}", "track.vca", R"({"tracks":[2]})",
                   R"({"vca":null})", "/tracks/1/mixer/vca", "null"},
                  {"", "track.vca", R"({"tracks":[2],"vca":"Bass"})",
                   (v + "`vca` must be a VCA Master track").c_str(), "/tracks/1/mixer/vca", "null"},
                  {"", "track.vca", R"({"tracks":[2],"vca":99})", (v + "no track with id 99").c_str(),
                   "/tracks/1/mixer/vca", "null"},

                  // -6 dB over -3 dB gives -9 dB on the member's fader; the master returns to 0 dB.
                  {"track.vca {\"tracks\":[2,4],\"vca\":7}\nmix.volume {\"track\":7,\"db\":-6}\nmix.volume "
                   "{\"track\":4,\"db\":-3}",
                   "track.coalesce_vca", R"({"tracks":[]})", R"({"coalesced":[{"members":[2,4],"vca":7}]})",
                   "/tracks/3/mixer/volume_db", "-9.0"},
                  {"track.vca {\"tracks\":[4],\"vca\":7}\nmix.volume {\"track\":7,\"db\":-6}",
                   "track.coalesce_vca", R"({"track":7})", R"({"coalesced":[{"members":[4],"vca":7}]})",
                   "/tracks/6/mixer/volume_db", "0.0"},
                  {"track.vca {\"tracks\":[4],\"vca\":7}\nmix.volume {\"track\":7,\"db\":6}\nmix.volume "
                   "{\"track\":4,\"db\":10}",
                   "track.coalesce_vca", R"({"track":7})", R"({"coalesced":[{"members":[4],"vca":7}]})",
                   "/tracks/3/mixer/volume_db", "12.0"},
                  {"", "track.coalesce_vca", R"({"tracks":[4]})",
                   "bad parameters for `track.coalesce_vca`: select a VCA master",
                   "/tracks/6/mixer/volume_db", "0.0"},
                  {"", "track.coalesce_vca", R"({"tracks":[7]})", R"({"coalesced":[{"members":[],"vca":7}]})",
                   "/tracks/6/mixer/volume_db", "0.0"},
              });
    // Automation: the master's lane and the member's own points are summed at every position.
    Session s = folder_session();
    s.find_track(4)->mixer.vca = 7;
    s.find_track(4)->mixer.volume_db = -6.0f;
    auto& master_lane = s.find_track(7)->lane_mut(model::AutoParam::volume());
    master_lane.set_point(0, -10.0f);
    master_lane.set_point(48000, 0.0f);
    s.find_track(7)->automation.push_back(
        model::AutomationLane{model::AutoParam::volume(), {{0, -50.0f}}, true});
    // Nothing given and nothing selected: every VCA master of the session.
    s.edit.selected_tracks.clear();
    Session with_own = s;
    Engine e(std::move(s));
    ASSERT_TRUE(e.execute("track.coalesce_vca", J("{}")).ok());
    EXPECT_EQ(json::dump_compact(testing::automation_of(*e.session->find_track(4))),
              R"([{"param":"volume","points":["0=-16","48000=-6"]}])");
    EXPECT_EQ(e.session->find_track(4)->mixer.volume_db, -6.0f);
    EXPECT_TRUE(e.session->find_track(7)->automation.empty()) << "both volume lanes of the master go";

    with_own.find_track(4)->lane_mut(model::AutoParam::volume()).set_point(24000, -2.0f);
    Engine o(std::move(with_own));
    ASSERT_TRUE(o.execute("track.coalesce_vca", J("{}")).ok());
    EXPECT_EQ(json::dump_compact(testing::automation_of(*o.session->find_track(4))),
              R"([{"param":"volume","points":["0=-12","24000=-7","48000=-2"]}])");
}

// 1 Keys (instrument: MIDI clips 3 and 5, audio clip 4), 2 Bass (audio),
// 6 Main (master) with 7 After (MIDI) behind it.
Session midi_session() {
    Session s;
    const Id keys = *s.add_track(TrackKind::Instrument, kStereo, "Keys");
    (void)s.add_track(TrackKind::Audio, kMono, "Bass");
    const Id midi1 = testing::add_clip(s, keys, 0, 100);
    const Id audio = testing::add_clip(s, keys, 100, 100);
    const Id midi2 = testing::add_clip(s, keys, 200, 100);
    (void)audio;
    auto& clips = s.find_track(keys)->playlists[0].clips;
    for (auto& c : clips) {
        if (c.id == midi1 || c.id == midi2) {
            model::Sequence seq;
            seq.notes = {model::Note{60, 100, 64, 0, 500, 40}, model::Note{120, 1, 64, 0, 10, 3}};
            seq.ctrls = {model::CtrlEvent{-5, 0, model::CtrlKind::cc(7), 1},
                         model::CtrlEvent{100, 0, model::CtrlKind::cc(7), 2}};
            c.content = model::MidiContent{seq};
        }
    }
    s.find_track(keys)->color = {1, 2, 3};
    (void)s.add_track(TrackKind::Master, kStereo, "Main");
    s.tracks.push_back(model::Track::create(*s.allocate_id(), "After", TrackKind::Midi, kMono, {9, 9, 9}));
    return s;
}

TEST(Midi, ExtractAndWriteRealTimeProperties) {
    run_cases(
        midi_session, view_at,
        {
            {"", "track.extract_midi", R"({"tracks":[2,1]})",
             R"({"tracks":[{"clips":2,"from":1,"track":8}]})", "/tracks/1/playlists/0/clips",
             R"(["9:0+100","10:200+100"])"},
            {"", "track.extract_midi", R"({"tracks":[7]})", R"({"tracks":[{"clips":0,"from":7,"track":8}]})",
             "/order", R"(["1:Keys","2:Bass","6:Main","7:After","8:After MIDI"])"},
            {"", "track.extract_midi", R"({"tracks":[1]})", R"({"tracks":[{"clips":2,"from":1,"track":8}]})",
             "/order", R"(["1:Keys","8:Keys MIDI","2:Bass","6:Main","7:After"])"},
            {"", "track.extract_midi", R"({"tracks":[2]})",
             "bad parameters for `track.extract_midi`: select a MIDI or instrument track", "/order",
             R"(["1:Keys","2:Bass","6:Main","7:After"])"},
        });
    {
        Engine e(midi_session());
        ASSERT_TRUE(e.execute("track.extract_midi", J(R"({"track":1})")).ok());
        const model::Track& made = *e.session->find_track(8);
        EXPECT_EQ(made.color, (model::Color{1, 2, 3}));
        EXPECT_TRUE(made.ticks_timebase);
        EXPECT_EQ(made.kind, TrackKind::Midi);
        expect_consistent(*e.session);
    }

    const struct {
        double velocity, transpose, duration, delay;
        const char* notes; // "start+length p pitch v velocity" per note of the first clip, in order
    } rows[] = {
        {200, 12.9, 50, -1000, "0+20 p72 v127|0+2 p127 v127"},
        {-50, 0, 0, 0, "10+1 p120 v1|500+1 p60 v50"},
        {std::nan(""), 0, 100, 0, "10+3 p120 v1|500+40 p60 v100"},
    };
    for (const auto& r : rows) {
        Session s = midi_session();
        s.edit.values["rtp.1.velocity"] = r.velocity;
        s.edit.values["rtp.1.transpose"] = r.transpose;
        s.edit.values["rtp.1.duration"] = r.duration;
        s.edit.values["rtp.1.delay"] = r.delay;
        s.edit.values["rtp.1.other"] = 1;
        s.edit.values["rtp.2.velocity"] = 5;
        Engine e(std::move(s));
        EXPECT_EQ(reply_of(e, "track.write_midi_rtp", J(R"({"track":1})")), R"({"notes":4})");
        const auto& seq =
            std::get<model::MidiContent>(e.session->find_track(1)->playlists[0].clips[0].content).sequence;
        std::vector<std::string> notes;
        for (const auto& n : seq.notes)
            notes.push_back(fmt::format("{}+{} p{} v{}", n.start, n.length, n.pitch, n.velocity));
        EXPECT_EQ(fmt::format("{}", fmt::join(notes, "|")), r.notes) << r.velocity;
        EXPECT_EQ(json::dump_compact(view(*e.session)["values"]), R"({"rtp.2.velocity":5.0})");
    }
}

// Notes moved or stretched past the limits a session keeps on reading stop at
// them, so a save and an open give back the same notes.
TEST(Midi, RealTimePropertiesStayWithinStoredLimits) {
    constexpr model::Ticks kLimit = model::Ticks{1} << 40;
    Session s = midi_session();
    auto& seq = std::get<model::MidiContent>(s.find_track(1)->playlists[0].clips[0].content).sequence;
    seq.notes = {model::Note{60, 100, 64, 0, kLimit - 5, kLimit / 2}};
    s.edit.values["rtp.1.delay"] = 1000;
    s.edit.values["rtp.1.duration"] = 1000;
    Engine e(std::move(s));
    EXPECT_EQ(reply_of(e, "track.write_midi_rtp", J(R"({"track":1})")), R"({"notes":3})");
    const auto& note = std::get<model::MidiContent>(e.session->find_track(1)->playlists[0].clips[0].content)
                           .sequence.notes.at(0);
    EXPECT_EQ(note.start, kLimit);
    EXPECT_EQ(note.length, kLimit);
    expect_consistent(*e.session);
}

// A long run of folder, duplicate, split, route and delete commands leaves a
// session that reads back as it was written.
TEST(TrackList, SequencesKeepTheSessionConsistent) {
    Session start = folder_session();
    auto take =
        io::add_source_audio(start, "take.wav", {std::vector<float>(64, 0.5f), std::vector<float>(64, -0.5f)},
                             start.sample_rate, std::nullopt, model::FileFormat::Wav);
    ASSERT_TRUE(take.ok());
    const Id clip = testing::add_clip(start, 2, 0, 64);
    (void)clip;
    start.find_track(2)->playlists[0].clips[0].content = model::AudioContent{*take, 0};
    Engine e(std::move(start));
    run_setup(e, "track.move_to_new_folder {\"tracks\":[4,6],\"name\":\"Band\"}\n"
                 "track.duplicate {\"tracks\":[1,14,4]}\n"
                 "track.move_to_folder {\"tracks\":[1],\"folder\":14}\n"
                 "mix.send {\"track\":2,\"bus\":\"Band Bus\"}\n"
                 "track.convert_aux_to_folder {\"track\":5}\n"
                 "track.change_width {\"track\":2,\"format\":\"stereo\"}\n"
                 "track.split_into_mono {\"tracks\":[2]}\n"
                 "track.remove_from_folder {\"tracks\":[2,3]}\n"
                 "track.group {\"tracks\":[2,3,4],\"name\":\"G\"}\n"
                 "track.delete {\"tracks\":[14,1]}\n"
                 "track.duplicate {\"tracks\":[2,5]}\n"
                 "track.delete {\"tracks\":[5]}");
    expect_consistent(*e.session);

    // Saved and opened again, the session is the one that was saved.
    const auto dir =
        std::filesystem::temp_directory_path() / ("velmora-track-list-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    const std::string path = (dir / "seq.vmra").string();
    ASSERT_TRUE(e.execute("session.save", json::Value{{"path", path}}).ok());
    const json::Value before = view(*e.session);
    auto opened = e.execute("session.open", json::Value{{"path", path}});
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    EXPECT_EQ(view(*e.session), before);
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace velmora::engine
