/*
 * Gives whole command lines to call() and compares the exit code, standard output and standard
 * error that come back. Sessions and scripts pass from one call to the next as files in a folder
 * the fixture makes before each test and removes after it. The steps within a test therefore
 * depend on their order: a session is saved before it is reopened, and its text is read before a
 * later save writes over it.
 */
#include "cli.h"
#include "run_cli.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace velmora::cli {
namespace {

using testing::call;

class EngineRuns : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time apart. Tests within one
        // process share the name, so what an earlier run left is removed before the folder is
        // made.
        dir = fs::temp_directory_path() / ("velmora-cli-runs-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string file(const std::string& name, const std::string& text) {
        // The stream is a temporary, so the file is flushed and closed before the path is returned
        // and a command can read it at once. Binary mode keeps the bytes as given, which the CR LF
        // and byte order mark scripts rely on.
        std::ofstream(dir / name, std::ios::binary) << text;
        return (dir / name).string();
    }
    fs::path dir;
};

TEST_F(EngineRuns, FailingCommandStopsBeforeLaterCommandsAndTheSave) {
    const std::string save = (dir / "s.vmra").string();
    // The unknown command comes first, so empty output shows that the valid one after it gave no
    // reply.
    auto o = call({"run", "--cmd", "no.such", "--cmd", "session.audio_health", "--save", save});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "error: no.such: unknown command `no.such`\n");
    EXPECT_FALSE(fs::exists(save));
}

// A bare name where the parameters object belongs is refused on both roads,
// never read as no parameters (which would delete every selected track).
TEST_F(EngineRuns, ParametersThatAreNoObjectAreRefused) {
    const std::string save = (dir / "s.vmra").string();
    auto o =
        call({"run", "--cmd", R"(track.new={"count":3})", "--cmd", R"(track.delete="Lead")", "--save", save});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err,
              "error: track.delete: parameters of `track.delete` must be a JSON object, not a string\n");
    EXPECT_FALSE(fs::exists(save));

    const std::string script = file("d.txt", "track.new {\"count\": 3}\ntrack.delete \"Lead\"\n"
                                             "track.delete [1]\ntrack.delete null\n");
    auto k = call({"script", script, "--keep-going"});
    EXPECT_EQ(k.code, 1);
    EXPECT_EQ(k.err,
              script +
                  ":2: track.delete: parameters of `track.delete` must be a JSON object, not a string\n" +
                  script +
                  ":3: track.delete: parameters of `track.delete` must be a JSON object, not an array\n"
                  "error: script finished with command errors\n");
    // Null is no parameters: the last line deletes the three selected tracks, all still there.
    EXPECT_EQ(k.out, "track.new: {\"tracks\":[1,2,3]}\ntrack.delete: {\"deleted\":3}\n");
}

TEST_F(EngineRuns, DemoSavesWithItsAudioAndReopensWithMissingMediaWarnings) {
    // The folder "proj" does not exist yet, so the save has to make it. The stem of the file,
    // "song", becomes the session's name, checked below.
    const fs::path song = dir / "proj" / "song.vmra";
    auto demo = call({"run", "--demo", "--save", song.string()});
    ASSERT_EQ(demo.code, 0) << demo.err;
    EXPECT_EQ(demo.out, "{\"audio_files_written\":5,\"path\":\"" + song.string() + "\"}\n");
    EXPECT_TRUE(fs::exists(dir / "proj" / "Audio Files" / "Kick.wav"));
    std::ifstream in(song);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("\"name\": \"song\""), std::string::npos);
    EXPECT_NE(text.str().find("\"path\": \"Audio Files/Kick.wav\""), std::string::npos);

    // Input and output are the same file here. The media already lie beside it, so the reply
    // counts 0 audio files written, against 5 for the first save.
    auto again = call({"run", "--in", song.string(), "--save", song.string(), "--in-place"});
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(again.out, "{\"audio_files_written\":0,\"path\":\"" + song.string() + "\"}\n");
    std::ifstream in2(song);
    std::stringstream text2;
    text2 << in2.rdbuf();
    // The first text was read before the second save, so equal texts mean that loading and saving
    // again changed no byte.
    EXPECT_EQ(text2.str(), text.str());

    fs::remove(dir / "proj" / "Audio Files" / "Hats.wav");
    auto info = call({"info", song.string()});
    // A missing media file is only a warning: the command still succeeds.
    EXPECT_EQ(info.code, 0);
    EXPECT_EQ(info.err, "warning: missing media: " + (dir / "proj" / "Audio Files" / "Hats.wav").string() +
                            ": No such file or directory\n");
}

TEST_F(EngineRuns, SavedSessionReopensAndSavesIdentically) {
    const std::string a = (dir / "a.vmra").string();
    const std::string b = (dir / "copy" / "a.vmra").string(); // the file's stem names the session
    ASSERT_EQ(call({"run", "--save", a}).code, 0);
    auto o = call({"run", "--in", a, "--save", b});
    ASSERT_EQ(o.code, 0) << o.err;
    std::ifstream fa(a), fb(b);
    std::stringstream sa, sb;
    sa << fa.rdbuf();
    sb << fb.rdbuf();
    EXPECT_EQ(sa.str(), sb.str());
    // Searching backwards from position 0 can match only at the start, so this checks a prefix:
    // the format version must be the first key.
    EXPECT_EQ(sa.str().rfind("{\n  \"format_version\": 1,\n", 0), 0u);
    // Not a session: the file's name and the loader's message.
    std::string bad = file("bad.vmra", "[1]");
    auto refused = call({"run", "--in", bad});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err, "error: " + bad + ": not a Velmora session: missing format_version\n");
}

TEST_F(EngineRuns, ScriptLinesAreNumberedAcrossBlankCommentAndCrLfLines) {
    std::string script = file("s.txt", "\r\n# comment\r\nno.such {}\r\nno.other   {\"a\": 1}\r\n");
    auto o = call({"script", script});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "error: " + script + ":3: no.such: unknown command `no.such`\n");

    auto k = call({"script", script, "--keep-going"});
    EXPECT_EQ(k.code, 1);
    // Every line ran: the failure of line 4 is reported too.
    EXPECT_EQ(k.err,
              script + ":3: no.such: unknown command `no.such`\n" + script +
                  ":4: no.other: unknown command `no.other`\nerror: script finished with command errors\n");

    std::string broken = file("b.txt", "session.audio_health {nope\nsession.audio_health\n");
    auto j = call({"script", broken, "--keep-going"});
    EXPECT_EQ(j.code, 1);
    EXPECT_NE(j.err.find(broken + ":1: bad JSON: "), std::string::npos);
    EXPECT_EQ(j.out, "");

    std::string bom = file("bom.txt", "\xef\xbb\xbfsession.audio_health\n");
    // The byte order mark is not skipped: the command at the start of the file is reported as
    // unknown.
    EXPECT_NE(call({"script", bom}).err.find("unknown command"), std::string::npos);
}

TEST_F(EngineRuns, Listings) {
    auto all = call({"commands"});
    EXPECT_EQ(all.code, 0);
    EXPECT_EQ(call({"commands", "zzzz-no-match"}).out, "");
    auto d = call({"describe", "session.audio_health", "--compact"});
    EXPECT_EQ(d.code, 0);
    EXPECT_EQ(d.out.rfind("{\"id\":\"session.audio_health\",\"label\":", 0), 0u);
    // Command ids are matched with their case, so the id described just above is unknown in
    // capitals.
    EXPECT_EQ(call({"describe", "SESSION.AUDIO_HEALTH"}).err,
              "error: unknown command `SESSION.AUDIO_HEALTH`\n");
    auto p = call({"plugins"});
    // Counts the lines of the listing, so a listing that grows or shrinks needs a new number here.
    EXPECT_EQ(std::count(p.out.begin(), p.out.end(), '\n'), 30);
    EXPECT_EQ(p.out.rfind("eq_1band             EQ 1-Band              Eq\n", 0), 0u);
}

} // namespace
} // namespace velmora::cli
