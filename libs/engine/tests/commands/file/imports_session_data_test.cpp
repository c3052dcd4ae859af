// Importing tracks from another session file, made here by the command line
// (`run --demo --save`): fresh ids for everything that arrives and for every
// id it refers to, positions converted with the audio when the rates differ,
// and refusals that leave the session as it was.

#include "commands/modules.h"
#include "fixtures.h"
#include "render_support.h"

#include <velmora/engine/file_access.h>
#include <velmora/model/session_file.h>
#include <velmora_test_paths.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

namespace fs = std::filesystem;
using testing::J;
using testing::Scratch;

// Binary mode keeps the bytes as they are on each platform. A file that cannot be opened gives an
// empty string, which callers then meet as a parse failure.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The demo session saved by the command line, once per test run.
const fs::path& demo_file() {
    // The folder is static like the path, and is declared first so that it is built before the
    // file is written into it and destroyed after the path.
    static Scratch dir;
    static const fs::path file = [] {
        const fs::path f = dir / "demo.vmra";
        const auto r = testing::tool(std::string(VELMORA_CLI_PATH) + " run --demo --save " + testing::q(f));
        // This check records a failure but does not stop, since an assertion would need a function
        // returning void. The path is returned either way and kept for the later tests.
        EXPECT_EQ(r.status, 0) << r.out;
        return f;
    }();
    return file;
}

// A copy of the demo file beside it, changed by `edit`.
fs::path edited_demo(const std::string& name, const std::function<void(json::Value&)>& edit) {
    // The edit works on the JSON document rather than on a loaded session, so a test can write ids
    // and paths that the session's own calls would not hand out.
    auto doc = json::parse(slurp(demo_file()));
    EXPECT_TRUE(doc.ok());
    edit(*doc);
    // Staying in the demo's folder matters because relative source paths are resolved against the
    // folder of the session file. All the tests share that folder, so each needs a name of its
    // own.
    const fs::path out = demo_file().parent_path() / name;
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before its path is returned.
    std::ofstream(out, std::ios::binary) << doc->dump();
    return out;
}

// The result refers into `doc`, so assigning through it changes the document. With no match the
// failure is recorded and the document itself is returned, as a reference has to refer to
// something.
json::Value& track_named(json::Value& doc, std::string_view name) {
    for (auto& t : doc["tracks"])
        if (t["name"] == name)
            return t;
    ADD_FAILURE() << "no track " << name;
    return doc;
}

const model::Track& find(const Session& s, std::string_view name) {
    const model::Track* t = s.find_track_by_name(name);
    EXPECT_NE(t, nullptr) << name;
    return *t;
}

// The import function is called directly instead of through `execute`, so this helper has to do
// the restoring that `execute` would do after a failure.
CommandResult import(Engine& e, const json::Value& params) {
    const SessionRef before = e.session;
    auto r = cmd::file::imports::import_session_data(e, params);
    if (!r)
        e.session = before; // as the engine's command path puts it back
    return r;
}

TEST(SessionData, TracksArriveWithFreshIdsAndTheirTimesFollowTheSampleRate) {
    // Ids 1 and 2 are taken here; the other file's clips name them as group and loop.
    const fs::path other = edited_demo("ids.vmra", [](json::Value& doc) {
        auto& clip = track_named(doc, "Snare")["playlists"][0]["clips"][0];
        clip["group"] = 1;
        clip["loop_id"] = 2;
    });
    auto saved = Session::from_json(slurp(other));
    ASSERT_TRUE(saved.ok());
    const Session& theirs = *saved;

    Session here = Session::named("Here", 96000);
    (void)here.add_track(model::TrackKind::Audio, model::ChannelFormat(), "Snare");
    // The demo's snare sends to a bus that this session already has by name. The import must join
    // the two: the bus count stays at 1 and the send points at this id.
    const Id verb = *here.find_or_add_bus("VERB", model::ChannelFormat(model::ChannelFormat::Kind::Stereo));
    // Ids at or above this mark were handed out by the import. It has to be read before the
    // session is moved into the engine.
    const Id first_fresh = here.next_id;
    Engine e(std::move(here));

    // The list mixes names with the number 7, and the checks below expect two tracks, so the
    // number adds no third one.
    auto reply = import(e, J(R"({"path": ")" + other.string() + R"(", "tracks": ["Snare", "Pad", 7]})"));
    ASSERT_TRUE(reply.ok()) << reply.error().display();
    EXPECT_EQ((*reply)["missing"], J("[]"));
    EXPECT_EQ((*reply)["sources"], 2);
    const Session& s = *e.session;
    // `Snare` is taken in this session, so the arriving track becomes `Snare 1`, while `Pad` is
    // free and keeps its name.
    const model::Track& snare = find(s, "Snare 1");
    const model::Track& pad = find(s, "Pad");
    EXPECT_EQ(s.edit.selected_tracks, (std::vector<Id>{snare.id, pad.id}));
    EXPECT_EQ((*reply)["tracks"], J("[" + std::to_string(snare.id) + "," + std::to_string(pad.id) + "]"));
    EXPECT_EQ(s.busses.size(), 1u);
    EXPECT_EQ(snare.mixer.sends[0]->target, model::Route::bus(verb));

    // Every imported record and every reference in it is new here.
    const model::Clip& clip = snare.playlists.at(0).clips.at(0);
    for (Id id : {snare.id, pad.id, clip.id, *clip.group, *clip.loop_id})
        EXPECT_GE(id, first_fresh);
    // The group and loop ids were 1 and 2 in the file. They are renumbered separately and must not
    // fall together.
    EXPECT_NE(*clip.group, *clip.loop_id);
    const auto& content = std::get<model::AudioContent>(clip.content);
    EXPECT_GE(content.source, first_fresh);
    ASSERT_EQ(s.audio.count(content.source), 1u);

    // 48 kHz into 96 kHz: the audio is resampled and the times doubled with it.
    const model::Track& their_snare = find(theirs, "Snare");
    const model::Clip& their_clip = their_snare.playlists.at(0).clips.at(0);
    EXPECT_EQ(clip.start, 2 * their_clip.start);
    EXPECT_EQ(clip.length, 2 * their_clip.length);
    const auto source = std::find_if(s.sources.begin(), s.sources.end(),
                                     [&](const model::Source& src) { return src.id == content.source; });
    // The resampled source is marked unsaved and carries the receiving session's rate instead of
    // the one it was read at.
    EXPECT_TRUE(source->unsaved);
    EXPECT_EQ(source->sample_rate, 96000u);
    const Id their_source = std::get<model::AudioContent>(their_clip.content).source;
    const auto their_record = std::find_if(theirs.sources.begin(), theirs.sources.end(),
                                           [&](const model::Source& src) { return src.id == their_source; });
    // The resampled length may be off by up to 64 frames: a source of 48000 frames may arrive with
    // 95936 to 96064.
    EXPECT_NEAR(static_cast<double>(s.audio.at(content.source)->frames()),
                2.0 * static_cast<double>(their_record->frames), 64.0);
    const auto& their_lane = find(theirs, "Pad").automation[0].points;
    const auto& lane = pad.automation[0].points;
    // Equal sizes are asserted first because the loop uses one index for both lanes.
    ASSERT_EQ(lane.size(), their_lane.size());
    for (std::size_t k = 0; k < lane.size(); ++k)
        EXPECT_EQ(lane[k].at, 2 * their_lane[k].at);
}

TEST(SessionData, AMissingSourceKeepsAPathInTheOtherSessionsFolder) {
    const fs::path other = edited_demo("missing.vmra", [](json::Value& doc) {
        // The id is copied out of the clip first, and then the source record with that id is given
        // a path where no file exists.
        const Id source =
            track_named(doc, "Hats")["playlists"][0]["clips"][0]["content"]["Audio"]["source"].get<Id>();
        for (auto& src : doc["sources"])
            if (src["id"] == source)
                src["path"] = "Audio Files/gone.wav";
    });
    Engine e(Session::named("Here", 48000));
    auto reply = import(e, J(R"({"path": ")" + other.string() + R"(", "tracks": ["Hats"]})"));
    // A missing audio file does not fail the import; it is listed in the reply's `missing`
    // instead.
    ASSERT_TRUE(reply.ok()) << reply.error().display();
    const std::string expected = (other.parent_path() / "Audio Files/gone.wav").string();
    EXPECT_EQ((*reply)["missing"], J(R"([")" + expected + R"("])"));
    ASSERT_EQ(e.session->sources.size(), 1u);
    // The relative path is joined to the other session's folder. Left as `Audio Files/gone.wav`,
    // it would no longer say which session's folder it belongs to.
    EXPECT_EQ(e.session->sources[0].path, expected);
    // No samples were loaded for this source, so unlike the resampled one above it has nothing
    // waiting to be saved.
    EXPECT_FALSE(e.session->sources[0].unsaved);
    EXPECT_EQ(find(*e.session, "Hats").playlists.at(0).clips.size(), 1u);
}

TEST(SessionData, RefusalsLeaveTheSessionUnchanged) {
    Scratch dir;
    const fs::path damaged = dir / "damaged.vmra";
    // The first 200 bytes break off inside the document, so the file does not parse. The next file
    // is well-formed JSON and is refused for what it says.
    std::ofstream(damaged) << slurp(demo_file()).substr(0, 200);
    const fs::path hostile = dir / "hostile.vmra";
    std::ofstream(hostile) << R"({"format": "velmora.session", "version": 99999})";
    Engine e(testing::TwoTracks().session);
    const SessionRef before = e.session;

    // `starts` holds just the beginning of the message, because what follows the file name is
    // worded by the session reader.
    struct Case {
        json::Value params;
        std::string starts;
    };
    // A path of blanks counts as no path, one unknown name refuses the whole import, and an empty
    // `tracks` list means nothing to import, not every track.
    const Case cases[] = {
        {J(R"({"path": "  "})"), "bad parameters for `file.import_session_data`: `path` required"},
        {J(R"({"path": ")" + damaged.string() + R"("})"), damaged.string() + ": "},
        {J(R"({"path": ")" + hostile.string() + R"("})"), hostile.string() + ": "},
        {J(R"({"path": ")" + demo_file().string() + R"(", "tracks": ["Nobody"]})"),
         "bad parameters for `file.import_session_data`: `" + demo_file().string() +
             "` has no track named `Nobody`"},
        {J(R"({"path": ")" + demo_file().string() + R"(", "tracks": []})"),
         "bad parameters for `file.import_session_data`: nothing to import"},
    };
    for (const auto& c : cases) {
        auto r = import(e, c.params);
        ASSERT_FALSE(r.ok()) << c.params.dump();
        // `substr` shortens the count when the message is shorter than the prefix, so a short
        // message fails the comparison instead of throwing.
        EXPECT_EQ(r.error().display().substr(0, c.starts.size()), c.starts) << r.error().display();
        EXPECT_EQ(e.session, before);
    }

    // Confined to another read root, the file is refused before it is read.
    auto policy = FileAccessPolicy::create(std::vector<fs::path>{dir.path()}, {});
    ASSERT_TRUE(policy.ok());
    // The policy holds until the end of the test, so it has to come after the loop, whose cases
    // read the demo file from a folder outside this read root.
    file_access::ScopedThreadPolicy confined(*policy);
    auto refused = import(e, J(R"({"path": ")" + demo_file().string() + R"("})"));
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().display().find("outside"), std::string::npos) << refused.error().display();
    EXPECT_EQ(e.session, before);
}

} // namespace
} // namespace velmora::engine
