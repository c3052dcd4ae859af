// Deleting, duplicating, splitting and moving tracks, driven through
// Engine::execute.
// After the commands that rebuild the track list the session must still read
// back: ids unique, and every folder link, send, route and group member
// pointing at something that exists.

#include "commands/track/track_list_fixture.h"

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
using namespace testing::track_list;

// Drives the commands that rebuild the track list and checks replies, order, busses, groups,
// playlists and sources afterwards. Most cases are table rows, each of which builds its session
// anew, runs setup commands and one command, then reads a single place in a JSON view. The other
// cases keep one engine through several commands and end in a consistency check of the whole
// session. Expected ids are written out as numbers and follow from the order in which the session
// hands them out, so an extra allocation in a fixture or command shifts them.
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
    // Bus 9 was used by the folder's input and the outputs of Kick and Snare. The delete takes
    // away all three uses, so nothing keeps the bus.
    run_setup(e, "track.delete {\"track\":1}");
    EXPECT_EQ(reply_of(e, "mix.send", J(R"({"track":4,"bus":"Drums Bus"})")),
              "bad parameters for `mix.send`: no bus named \"Drums Bus\"");
    expect_consistent(*e.session);
}

// The fixture uses ids 1 to 11, so copies start at 12, numbered in the order asked for: for [4,1],
// Bass gets 12 and Drums 13. Each copy stands right after its original, so Drums.dup comes before
// Kick, and it does not join the original's groups. A `sends` value that is not a boolean keeps
// the sends, while false leaves the slot empty. For moves, -7 goes to the front and 1000 to the
// end, and a fraction or a string leaves the track in place.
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
    // The second playlist has to exist before the next clip is added, since that clip goes to
    // playlist index 1.
    s.find_track(4)->playlists.push_back(model::Playlist{"Alt", {}});
    testing::add_clip(s, 4, 50, 10, 1);
    Engine e(std::move(s));
    // Naming a track twice makes one copy. The two clips added above took ids 12 and 13, so the
    // copy is 14 and its clips are 15 and 16.
    EXPECT_EQ(reply_of(e, "track.duplicate", J(R"({"tracks":[4,4]})")), R"({"tracks":[14]})");
    EXPECT_EQ(json::dump_compact(view(*e.session)["tracks"][4]["playlists"]),
              R"([{"clips":["15:0+100"],"name":"Bass"},{"clips":["16:50+10"],"name":"Alt"}])");
    // With `playlists` false the copy keeps both playlists by name but without clips. It is read
    // at index 4 again, because the newest copy goes directly after Bass and pushes track 14 down.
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
    // The four tracks hold ids 1 to 4, so this source is 5, the mono one 6 and the clips 7 to 9.
    // The two channels carry opposite values, which lets a test tell left from right by a single
    // sample.
    auto stereo =
        io::add_source_audio(s, "take.wav", {std::vector<float>(10, 0.5f), std::vector<float>(10, -0.5f)},
                             s.sample_rate, std::nullopt, model::FileFormat::Wav);
    auto mono = io::add_source_audio(s, "mono.wav", {std::vector<float>(10, 0.25f)}, s.sample_rate,
                                     std::nullopt, model::FileFormat::Wav);
    // A time reference other than zero is set so that the split can be seen to carry it over to
    // the sources it makes.
    s.sources.update_if([&](const model::Source& x) { return x.id == *stereo; },
                        [](model::Source& x) { x.time_reference = 48000; });
    // add_clip is not told about a source, so each new clip is pointed at its own one afterwards.
    // The name carries the clip's id, which makes the clip traceable in split names and in error
    // text.
    for (auto [track, source] : {std::pair{gtr, *stereo}, std::pair{gtr2, *stereo}, std::pair{wide, *mono}}) {
        const Id clip = testing::add_clip(s, track, 0, 10);
        s.find_track(track)->playlists[0].clips[0].content = model::AudioContent{source, 0};
        s.find_track(track)->playlists[0].clips[0].name = fmt::format("c{}", clip);
    }
    return s;
}

TEST(TrackList, SplitIntoMonoCopiesEachChannelOnce) {
    Engine e(split_session());
    // Gtr and Gtr2 give two tracks each and Wide gives six, ten in all; the master gives none. The
    // first split takes three ids per channel, for track, clip and source (10, 11, 12), and the
    // later ones only two, because no new source is made.
    EXPECT_EQ(reply_of(e, "track.split_into_mono", J(R"({"tracks":[1,2,3,4]})")),
              R"({"tracks":[10,13,16,18,20,22,24,26,28,30]})");
    const json::Value v = view(*e.session);
    // The originals stay in the list, and the new tracks stand together after Wide, not each
    // beside its own original.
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
    // Channels keep their place through the pan: Gtr.L goes hard left, and track 28, which is
    // Wide.5, goes hard right.
    EXPECT_EQ(s.find_track(10)->mixer.pan, std::vector<float>{-1.0f});
    EXPECT_EQ(s.find_track(28)->mixer.pan, std::vector<float>{1.0f});
    // Stays null if the split made no source 15, and the assertion below then stops the test
    // before the pointer is used.
    const model::Source* right = nullptr;
    for (const auto& src : s.sources)
        if (src.id == 15)
            right = &src;
    ASSERT_NE(right, nullptr);
    EXPECT_EQ(right->name, "take.R");
    EXPECT_EQ(right->time_reference, 48000u);
    // The right channel's samples are copied unchanged; -0.5 shows that it was not the left one.
    EXPECT_EQ(s.audio.at(15)->channels.at(0), std::vector<float>(10, -0.5f));
    // Two sources from the fixture and two made for the stereo take. Gtr2 and the six channels of
    // Wide add none.
    EXPECT_EQ(s.sources.size(), 4u);
    expect_consistent(s);

    // A selection with only the master is no error: the reply is an empty list and the order does
    // not change.
    run_cases(split_session, view_at,
              {{"", "track.split_into_mono", R"({"tracks":[4]})", R"({"tracks":[]})", "/order",
                R"(["1:Gtr","2:Gtr2","3:Wide","4:Main"])"}});
    // Audio that is not loaded cannot be split; nothing of the split remains.
    Session missing = split_session();
    // Only the samples are dropped. The source records stay, so the clip still names a source that
    // exists but cannot be read.
    missing.audio.clear();
    Engine m(std::move(missing));
    const std::string before = m.session->to_json();
    EXPECT_EQ(reply_of(m, "track.split_into_mono", J(R"({"track":1})")),
              "bad parameters for `track.split_into_mono`: audio unavailable for clip `c7`");
    // Comparing the full text shows that the failed split left behind no track, clip or source.
    EXPECT_EQ(m.session->to_json(), before);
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
    // Kick is still mono here although its clip plays a stereo take. The sequence widens it to
    // stereo before splitting it, so the split has two channels to work on.
    start.find_track(2)->playlists[0].clips[0].content = model::AudioContent{*take, 0};
    Engine e(std::move(start));
    // The take and its clip hold ids 12 and 13, so the new folder Band gets 14, the number used in
    // the later commands. The order matters: the folder must exist before Drums is moved into it
    // and before a send can name its bus, and Verb becomes a folder before it is copied and
    // deleted.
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
    // Checked once after the whole run, so links broken by one command and left unrepaired by the
    // later ones show up here.
    expect_consistent(*e.session);

    // Saved and opened again, the session is the one that was saved.
    const auto dir =
        std::filesystem::temp_directory_path() / ("velmora-track-list-" + std::to_string(::getpid()));
    // The process id in the name keeps runs at the same time apart, and this clears what an
    // earlier process with the same id may have left. The folder is not made again here, so the
    // save has to create it.
    std::filesystem::remove_all(dir);
    const std::string path = (dir / "seq.vmra").string();
    ASSERT_TRUE(e.execute("session.save", json::Value{{"path", path}}).ok());
    // Taken before the open, which replaces the session in the same engine; afterwards there would
    // be nothing left to compare with.
    const json::Value before = view(*e.session);
    auto opened = e.execute("session.open", json::Value{{"path", path}});
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    EXPECT_EQ(view(*e.session), before);
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace velmora::engine
