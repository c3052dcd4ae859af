// The program's --bounce: one JSON line with the bounce's figures, and the
// same file whatever number of cores the renderer may use.

#include <velmora_test_paths.h>

#include "run_cli.h"
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

velmora::cli::testing::ShellRun shell(const std::string& cmd) {
    return velmora::cli::testing::shell(cmd + " 2>&1");
}

class BounceCli : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("velmora-cli-bounce-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// Six generated stereo tracks: more than three track jobs per block, so the
// renderer may spread them over the worker pool.
std::string six_tracks(const fs::path& bounce) {
    return std::string(VELMORA_CLI_PATH) +
           R"( run --cmd 'track.new={"kind":"audio","count":6,"format":"stereo"}')"
           R"( --cmd 'offline.process={"process":"signal_generator","start":0,"end":48000}')"
           " --bounce '" + bounce.string() + "'";
}

TEST_F(BounceCli, OneCoreAndAllCoresWriteTheSameFile) {
    auto all = shell(six_tracks(dir / "all.wav"));
    ASSERT_EQ(all.code, 0) << all.out;
    auto one = shell("taskset -c 0 " + six_tracks(dir / "one.wav"));
    ASSERT_EQ(one.code, 0) << one.out;
    const auto a = velmora::cli::testing::file_bytes(dir / "all.wav");
    EXPECT_GT(a.size(), 48000u * 6);
    EXPECT_EQ(a, velmora::cli::testing::file_bytes(dir / "one.wav"));
    // The last line is the bounce's reply.
    const auto last = all.out.substr(all.out.rfind('{'));
    EXPECT_NE(last.find("\"bytes\":" + std::to_string(a.size())), std::string::npos) << last;
    EXPECT_NE(last.find("\"seconds\":1.0"), std::string::npos) << last;
}

TEST_F(BounceCli, EmptySessionBouncesOneFrame) {
    auto r = shell(std::string(VELMORA_CLI_PATH) + " run --bounce '" + (dir / "e.wav").string() + "'");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("\"peak_db\":-144.0"), std::string::npos) << r.out;
    EXPECT_EQ(shell("ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 '" + (dir / "e.wav").string() + "'").out,
              "1\n");
}

// --start and --end bound the bounce; one not given is the session's edge,
// whatever the edit selection holds. The session is 2 s long; its selection
// is either an insertion point at 1.5 s or the range 0.5 s to 1.5 s.
TEST_F(BounceCli, StartAndEndAloneBoundTheBounceByTheSessionsEdges) {
    struct Case {
        std::vector<std::string> flags;
        const char* seconds;
    };
    const Case cases[] = {
        {{}, "2.0"},
        {{"--start", "0.25"}, "1.75"},
        {{"--end", "1"}, "1.0"},
        {{"--start", "0.25", "--end", "1"}, "0.75"},
    };
    const char* selections[] = {
        R"(edit.select={"start":{"seconds":1.5},"end":{"seconds":1.5}})",
        R"(edit.select={"start":{"seconds":0.5},"end":{"seconds":1.5}})",
    };
    for (const char* selection : selections) {
        for (const Case& c : cases) {
            std::vector<std::string> args = {
                "run",
                "--cmd",
                R"(track.new={"kind":"audio","format":"stereo"})",
                "--cmd",
                R"(offline.process={"process":"signal_generator","start":0,"end":96000})",
                "--cmd",
                selection,
                "--bounce",
                (dir / "x.wav").string()};
            args.insert(args.end(), c.flags.begin(), c.flags.end());
            const auto o = velmora::cli::testing::call(args);
            std::string label = selection;
            for (const auto& f : c.flags)
                label += " " + f;
            ASSERT_EQ(o.code, 0) << label << "\n" << o.err;
            const std::string reply = o.out.substr(o.out.rfind('{'));
            EXPECT_NE(reply.find(std::string("\"seconds\":") + c.seconds + ","), std::string::npos)
                << label << "\n"
                << reply;
        }
    }
}

// With one bound given, a range that holds none of the session is refused,
// naming the bound and the session's edge, and nothing is written. Both bounds
// given keep their order rule: a reversed range is bounced in order.
TEST_F(BounceCli, OneBoundOutsideTheSessionIsRefused) {
    struct Case {
        std::vector<std::string> flags;
        const char* seconds; // of the bounce, or nothing when refused
        const char* error;
    };
    const Case cases[] = {
        {{"--start", "100"}, nullptr, "error: the start 100 s is at or past the session's end at 2 s\n"},
        {{"--start", "2"}, nullptr, "error: the start 2 s is at or past the session's end at 2 s\n"},
        {{"--start", "0:02.500"}, nullptr, "error: the start 2.5 s is at or past the session's end at 2 s\n"},
        {{"--end", "-1"}, nullptr, "error: the end -1 s is at or before the session's start at 0 s\n"},
        {{"--end", "0"}, nullptr, "error: the end 0 s is at or before the session's start at 0 s\n"},
        {{"--start", "1.999"}, "0.001", ""},
        {{"--start", "-1"}, "3.0", ""},
        {{"--end", "0.001"}, "0.001", ""},
        {{"--end", "5"}, "5.0", ""},
        {{"--start", "3", "--end", "1"}, "2.0", ""},
        {{"--start", "-1", "--end", "-3"}, "2.0", ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {
            "run",
            "--cmd",
            R"(track.new={"kind":"audio","format":"stereo"})",
            "--cmd",
            R"(offline.process={"process":"signal_generator","start":0,"end":96000})",
            "--bounce",
            (dir / "x.wav").string()};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        std::string label;
        for (const auto& f : c.flags)
            label += " " + f;
        const auto o = velmora::cli::testing::call(args);
        EXPECT_EQ(o.err, c.error) << label;
        if (c.seconds == nullptr) {
            EXPECT_EQ(o.code, 1) << label;
            EXPECT_TRUE(fs::is_empty(dir)) << label;
            continue;
        }
        ASSERT_EQ(o.code, 0) << label << "\n" << o.err;
        const std::string reply = o.out.substr(o.out.rfind('{'));
        EXPECT_NE(reply.find(std::string("\"seconds\":") + c.seconds + ","), std::string::npos)
            << label << "\n"
            << reply;
        fs::remove(dir / "x.wav");
    }
    // The demo session ends at 55.884 s.
    const auto demo = velmora::cli::testing::call(
        {"run", "--demo", "--start", "100", "--bounce", (dir / "demo.wav").string()});
    EXPECT_EQ(demo.code, 1);
    EXPECT_EQ(demo.err, "error: the start 100 s is at or past the session's end at 55.884 s\n");
    EXPECT_TRUE(fs::is_empty(dir));
}

// A save or bounce whose file the folder cannot take is refused before the
// bounce is rendered or any media is written: the folder stays empty.
TEST_F(BounceCli, AnUnwritableTargetIsRefusedBeforeAnythingIsWritten) {
    const std::string long_name(300, 'n');
    struct Case {
        std::vector<std::string> flags;
        std::string error_end;
    };
    const Case cases[] = {
        {{"--save", (dir / (long_name + ".vmra")).string()}, ".vmra: File name too long\n"},
        {{"--bounce", (dir / "ok.wav").string(), "--save", (dir / long_name).string()},
         ".vmra: File name too long\n"},
        {{"--bounce", (dir / std::string(120000, 'b')).string(), "--save", (dir / "ok.vmra").string()},
         ": audio write failed: File name too long\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"run", "--demo"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        const auto o = velmora::cli::testing::call(args);
        EXPECT_EQ(o.code, 1);
        EXPECT_TRUE(o.err.starts_with("error: ")) << o.err.substr(0, 100);
        EXPECT_TRUE(o.err.ends_with(c.error_end)) << o.err.substr(0, 100);
        EXPECT_TRUE(fs::is_empty(dir));
    }
}

} // namespace

namespace {

// The program's main job: the demo session bounced to a file, and the same
// bytes again from the session saved with its audio and opened back.
TEST_F(BounceCli, DemoBouncesAndSurvivesASaveAndOpen) {
    const std::string cli(VELMORA_CLI_PATH);
    const fs::path session = dir / "proj" / "demo.vmra";
    auto first = shell(cli + " run --demo --bounce '" + (dir / "a.wav").string() + "' --save '" +
                       session.string() + "'");
    ASSERT_EQ(first.code, 0) << first.out;
    EXPECT_NE(first.out.find("\"lufs\":"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("\"true_peak_db\":"), std::string::npos) << first.out;
    const auto a = velmora::cli::testing::file_bytes(dir / "a.wav");
    // Tens of seconds of 24-bit stereo at 48 kHz.
    EXPECT_GT(a.size(), 10u * 48000 * 6);

    auto again = shell(cli + " run --in '" + session.string() + "' --bounce '" + (dir / "b.wav").string() + "'");
    ASSERT_EQ(again.code, 0) << again.out;
    EXPECT_EQ(again.out.find("warning:"), std::string::npos) << again.out;
    EXPECT_EQ(a, velmora::cli::testing::file_bytes(dir / "b.wav"));
}

} // namespace

namespace {

// The routing example of the README, as it stands there: its commands on the
// demo, then a bounce of seconds where the hi-hats play. The aux it makes is
// heard: the mix differs from the demo's by more than -40 dBFS (sox judges),
// and with the aux muted it is the demo's mix again, byte for byte.
TEST_F(BounceCli, TheReadmesRoutingExampleMakesItsAuxHeard) {
    using velmora::cli::testing::file_bytes;
    const std::string readme = file_bytes(VELMORA_SOURCE_DIR "/README.md");
    const std::size_t part = readme.find("\n## Routing and bouncing\n");
    ASSERT_NE(part, std::string::npos);
    const std::size_t open = readme.find("```sh\n", part);
    ASSERT_NE(open, std::string::npos);
    const std::size_t close = readme.find("```", open + 6);
    ASSERT_NE(close, std::string::npos);
    const std::string example = readme.substr(open + 6, close - open - 6);
    ASSERT_NE(example.find("./run.sh run --demo"), std::string::npos) << example;
    ASSERT_NE(example.find(R"("kind":"aux","name":"FX")"), std::string::npos) << example;
    std::string commands;
    int count = 0;
    for (std::size_t at = example.find("--cmd '"); at != std::string::npos;
         at = example.find("--cmd '", at + 1)) {
        const std::size_t quote = example.find('\'', at + 7);
        ASSERT_NE(quote, std::string::npos);
        commands += " " + example.substr(at, quote + 1 - at);
        ++count;
    }
    ASSERT_EQ(count, 3) << example;

    const auto bounce = [&](const std::string& with, const char* name) {
        const auto r = shell(std::string(VELMORA_CLI_PATH) + " run --demo" + with + " --bounce '" +
                             (dir / name).string() + "' --start 10 --end 14");
        EXPECT_EQ(r.code, 0) << r.out;
        return (dir / name).string();
    };
    const std::string demo = bounce("", "demo.wav");
    const std::string routed = bounce(commands, "routed.wav");
    const std::string muted =
        bounce(commands + R"( --cmd 'mix.mute={"tracks":["FX"],"value":true}')", "muted.wav");
    EXPECT_EQ(file_bytes(muted), file_bytes(demo));
    const auto stat = shell("sox -m '" + routed + "' -v -1 '" + demo + "' -n stat");
    const std::size_t at = stat.out.find("Maximum amplitude:");
    ASSERT_NE(at, std::string::npos) << stat.out;
    EXPECT_GT(std::stod(stat.out.substr(at + 18)), 0.01) << stat.out;
}

} // namespace
