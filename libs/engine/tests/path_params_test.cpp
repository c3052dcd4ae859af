// The path parameters of every command: a path the system would cut short is
// refused before anything is read or made, and a command that fails takes
// back the folders it made.

#include "fixtures.h"

#include <velmora/engine/catalog.h>
#include <velmora/engine/demo.h>
#include <velmora/engine/file_access.h>

#include <fstream>
#include <map>
#include <set>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

namespace fs = std::filesystem;

// Every entry below `folder`: a folder as "/", a file with its bytes.
std::map<std::string, std::string> listing(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string name = e.path().lexically_relative(folder).string();
        if (e.is_directory()) {
            out[name] = "/";
            continue;
        }
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        out[name] = bytes.str();
    }
    return out;
}

// The process works in a fresh folder of its own while a test runs.
class PathParams : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "velmora-path-params-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        here = fs::canonical(tmpl);
        previous = fs::current_path();
        fs::current_path(here);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::current_path(previous, ignored);
        fs::remove_all(here, ignored);
    }

    // No confinement, and the scratch folder as the one read and write root.
    std::vector<PolicyRef> policies() const {
        auto confined = FileAccessPolicy::create(std::vector<fs::path>{here}, std::vector<fs::path>{here});
        EXPECT_TRUE(confined.ok());
        return {nullptr, confined.ok() ? *confined : nullptr};
    }

    fs::path here, previous;
};

// The path keys each catalogue row names in the braces its summary opens with.
std::vector<std::pair<std::string, std::string>> path_parameters() {
    const std::set<std::string> path_keys = {"path", "paths", "dir"};
    std::vector<std::pair<std::string, std::string>> out;
    for (const CommandSpec& row : catalog::all()) {
        const std::string_view summary = row.params;
        if (!summary.starts_with("{"))
            continue;
        const std::string_view braces = summary.substr(0, summary.find('}'));
        std::string word;
        for (std::size_t i = 0; i <= braces.size(); ++i) {
            const char c = i < braces.size() ? braces[i] : ' ';
            if ((c >= 'a' && c <= 'z') || c == '_') {
                word += c;
                continue;
            }
            if (path_keys.count(word) != 0)
                out.emplace_back(row.id, word);
            word.clear();
        }
    }
    return out;
}

constexpr std::string_view kHoldsNul = "a path cannot hold a NUL character";

TEST_F(PathParams, NulInAnyPathIsRefusedBeforeAnythingIsReadOrMade) {
    const auto parameters = path_parameters();
    // Saves, imports, exports, bounces, presets, the sampler and the record folder.
    ASSERT_GE(parameters.size(), 24u);
    // Cut at the NUL, these would name a folder and a file that exist.
    fs::create_directories(here / "abc");
    std::ofstream(here / "made") << "a file";
    const Session start = demo::build_session();
    const std::string values[] = {std::string("abc\0def", 7), std::string("made\0/x.wav", 11),
                                  std::string("fresh/abc\0/x", 12)};
    // What the two commands that need more than the path need to get as far as the path.
    const std::map<std::string, json::Value> extra = {
        {"file.export_clips", json::Value{{"clips", json::Value::array({4u})}}},
        {"mix.sampler_load", json::Value{{"track", "Keys"}}},
    };
    const auto before = listing(here);
    for (const PolicyRef& policy : policies()) {
        const file_access::ScopedThreadPolicy confined(policy);
        for (const auto& [id, key] : parameters) {
            for (const std::string& value : values) {
                SCOPED_TRACE(fmt::format("{} {} {}{}", id, key, model::shown_name(value),
                                         policy ? " under a policy" : ""));
                Engine e{Session(start)};
                const std::string saved = e.session->to_json();
                json::Value params = extra.count(id) != 0 ? extra.at(id) : json::Value::object();
                params[key] = key == "paths" ? json::Value::array({value}) : json::Value(value);
                const auto r = e.execute(id, params);
                ASSERT_FALSE(r.ok()) << json::dump_compact(*r);
                EXPECT_NE(r.error().display().find(kHoldsNul), std::string::npos) << r.error().display();
                EXPECT_NE(r.error().display().find("\\x00"), std::string::npos) << r.error().display();
                EXPECT_EQ(e.session->to_json(), saved);
                EXPECT_EQ(listing(here), before);
            }
        }
    }
}

// A path key of another type is refused, naming the key, before anything is
// read or written: read as absent, `session.save` would save over the open
// session's own file, and the others would write elsewhere or import less.
TEST_F(PathParams, AnyOtherTypeIsRefusedWithTheKeyNamed) {
    const auto parameters = path_parameters();
    ASSERT_GE(parameters.size(), 24u);
    // Selected tracks of the kinds the commands look for (the stems, the sampler):
    // no availability rule stands before the handlers.
    Session start = Session::named("Song", 48000);
    for (const auto kind : {model::TrackKind::Audio, model::TrackKind::Instrument}) {
        auto track = start.add_track(kind, model::ChannelFormat(model::ChannelFormat::Kind::Stereo), "T");
        ASSERT_TRUE(track.ok());
        start.edit.selected_tracks.push_back(*track);
    }
    {
        Engine saved{Session(start)};
        ASSERT_TRUE(saved.execute("session.save_as", json::Value{{"path", "own.vmra"}}).ok());
    }
    const json::Value others[] = {7, true, json::Value::object(), json::Value::array({1}), 2.5};
    const json::Value other_lists[] = {7, "own.vmra", json::Value::object(), json::Value::array({1}),
                                       json::Value::array({"own.vmra", nullptr})};
    const auto before = listing(here);
    for (const auto& [id, key] : parameters) {
        const std::string wanted = fmt::format("bad parameters for `{}`: `{}` must be {}", id, key,
                                               key == "paths" ? "an array of texts" : "text");
        for (const json::Value& value : key == "paths" ? std::span(other_lists) : std::span(others)) {
            SCOPED_TRACE(fmt::format("{} {} {}", id, key, json::dump_compact(value)));
            Engine e{Session(start)};
            ASSERT_TRUE(e.execute("session.open", json::Value{{"path", "own.vmra"}}).ok());
            const std::string held = e.session->to_json();
            const auto r = e.execute(id, json::Value{{key, value}});
            ASSERT_FALSE(r.ok()) << json::dump_compact(*r);
            EXPECT_EQ(r.error().display(), wanted);
            EXPECT_EQ(e.session->to_json(), held);
            EXPECT_FALSE(e.dirty);
            EXPECT_EQ(listing(here), before);
        }
    }
    // Null is no path: the save goes to the session's own file, as without the key.
    Engine e{Session(start)};
    ASSERT_TRUE(e.execute("session.open", json::Value{{"path", "own.vmra"}}).ok());
    const auto r = e.execute("session.save", json::Value{{"path", nullptr}});
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ((*r)["path"], "own.vmra");
}

// The name is made as given, every byte of it; one the system cannot take is
// refused with its characters escaped, and leaves nothing behind.
TEST_F(PathParams, ControlCharactersAreNamedAsGivenOrRefusedWithNothingLeft) {
    const Session start = demo::build_session();
    const std::string unit = "take\x1b[31m\r\n\t\x7f\xc2\x9b/";
    std::string huge;
    while (huge.size() < 100000)
        huge += unit;
    for (const PolicyRef& policy : policies()) {
        const file_access::ScopedThreadPolicy confined(policy);
        SCOPED_TRACE(policy ? "under a policy" : "unconfined");
        const std::string dir = policy ? "ctl\x1b\r\n\x7f" : "ctl\x1b\r\n\x7f unconfined";
        Engine e{Session(start)};
        const auto made =
            e.execute("file.export_clips", json::Value{{"dir", dir}, {"clips", json::Value::array({4u})}});
        ASSERT_TRUE(made.ok()) << made.error().display();
        EXPECT_EQ((*made)["dir"], dir);
        EXPECT_TRUE(fs::is_directory(here / dir));
        EXPECT_EQ(std::distance(fs::directory_iterator(here / dir), fs::directory_iterator()), 1);

        const auto before = listing(here);
        for (const char* id : {"file.export_clips", "file.bounce_stems"}) {
            SCOPED_TRACE(id);
            const auto r = e.execute(id, json::Value{{"dir", huge}, {"clips", json::Value::array({4u})}});
            ASSERT_FALSE(r.ok());
            const std::string text = r.error().display();
            EXPECT_LT(text.size(), 2048u);
            EXPECT_EQ(text.find_first_of("\x1b\r\n\x7f"), std::string::npos) << text.substr(0, 300);
            EXPECT_EQ(listing(here), before);
        }
    }
}

// A name no folder takes: 100 characters of three bytes each, with ".wav" 304 bytes.
const std::string kLongName = [] {
    std::string name;
    for (int i = 0; i < 100; ++i)
        name += "\xe6\xbc\xa2";
    return name;
}();

// Each call makes folders, may write files into them, then meets a name the
// folder cannot take: it fails and takes back what it made, while a folder
// that was there before stays as it was.
TEST_F(PathParams, ACallThatFailsLeavesNoFolderItMadeBehind) {
    Session start = demo::build_session();
    // The first clip of the first track plays as it is; the next one gets the long name.
    model::Track& drums = start.tracks.front();
    ASSERT_GE(drums.playlists[0].clips.size(), 2u);
    const Id first = drums.playlists[0].clips[0].id;
    model::Clip& second = drums.playlists[0].clips[1];
    second.name = kLongName;
    const Id refused = second.id;
    Session long_track = demo::build_session();
    long_track.tracks.back().name = kLongName;
    for (auto& t : long_track.tracks)
        if (t.kind == model::TrackKind::Audio)
            t.name = kLongName;
    Session long_source = demo::build_session();
    ASSERT_GE(long_source.sources.size(), 2u);
    long_source.sources[1].name = kLongName;

    struct Case {
        const char* what;
        const Session* session;
        const char* id;
        json::Value params;
    };
    const Case cases[] = {
        {"clips into new folders", &start, "file.export_clips",
         json::Value{{"dir", "out/a/b"}, {"clips", json::Value::array({first, refused})}}},
        {"clips into a new folder in one there before", &start, "file.export_clips",
         json::Value{{"dir", "keep/new"}, {"clips", json::Value::array({first, refused})}}},
        {"stems", &long_track, "file.bounce_stems", json::Value{{"dir", "stems/all"}}},
        {"a save with its media", &long_source, "session.save_as", json::Value{{"path", "proj/deep/song"}}},
        {"a save into a folder there before", &long_source, "session.save_as",
         json::Value{{"path", "keep/song"}}},
    };
    for (const PolicyRef& policy : policies()) {
        const file_access::ScopedThreadPolicy confined(policy);
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{}{}", c.what, policy ? " under a policy" : ""));
            fs::create_directories(here / "keep");
            std::ofstream(here / "keep" / "kept.txt") << "stays";
            const auto before = listing(here);
            Engine e{Session(*c.session)};
            const auto r = e.execute(c.id, c.params);
            ASSERT_FALSE(r.ok()) << json::dump_compact(*r);
            EXPECT_NE(r.error().display().find("File name too long"), std::string::npos)
                << r.error().display();
            EXPECT_EQ(listing(here), before);
        }
    }
}

// An empty path given to a writer says so, unconfined and under the write
// root alike, before anything is read or written: it is not taken for the
// working folder an empty path would name.
TEST_F(PathParams, AnEmptyPathToAnyWriterIsRefusedAsEmpty) {
    const std::set<std::string> writers = {
        "session.save",
        "session.save_as",
        "session.save_copy",
        "session.save_template",
        "file.bounce_mix",
        "file.bounce_stems",
        "file.export_midi",
        "file.export_session_text",
        "file.export_clips",
        "file.export_notation",
        "file.send_to_notation",
        "file.print_score",
        "file.export_clip_groups",
        "file.export_selected_tracks_as_session",
        "track.save_preset",
    };
    std::set<std::string> found;
    for (const auto& [id, key] : path_parameters())
        if (writers.count(id) != 0)
            found.insert(id);
    ASSERT_EQ(found, writers);
    const Session start = demo::build_session();
    const auto before = listing(here);
    for (const PolicyRef& policy : policies()) {
        const file_access::ScopedThreadPolicy confined(policy);
        const std::string wanted = policy ? "automation path rejected: path is empty" : "the path is empty";
        for (const std::string& id : writers) {
            SCOPED_TRACE(fmt::format("{}{}", id, policy ? " under a policy" : ""));
            const std::string key = id == "file.bounce_stems" || id == "file.export_clips" ? "dir" : "path";
            Engine e{Session(start)};
            const std::string saved = e.session->to_json();
            json::Value params{{key, ""}};
            if (id == "file.export_clips")
                params["clips"] = json::Value::array({4u});
            const auto r = e.execute(id, params);
            ASSERT_FALSE(r.ok()) << json::dump_compact(*r);
            EXPECT_EQ(r.error().display(), wanted);
            EXPECT_EQ(e.session->to_json(), saved);
            EXPECT_EQ(listing(here), before);
        }
    }
}

} // namespace
} // namespace velmora::engine
