/*
 * Checks how command lines become typed arguments, and which of them are refused with what text
 * and exit code. Most tests go through two helpers around try_parse: one expects a parsed Cli, the
 * other an ArgFailure whose message it returns. Tests of exit codes and output streams use call
 * instead, which returns the code and both streams. The last part makes real files and a symlink
 * in a temporary folder, since conflicts between input and output paths depend on what is on disk.
 */
#include "cli.h"
#include "run_cli.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace velmora::cli {
namespace {

using testing::call;

// A refusal is recorded as a failure but does not stop the test: the caller gets a default Cli. A
// std::get for a command that this default does not hold then throws, which also fails the test.
Cli parsed(const std::vector<std::string>& args) {
    auto r = try_parse(args);
    if (auto* f = std::get_if<ArgFailure>(&r))
        ADD_FAILURE() << f->text;
    return std::holds_alternative<Cli>(r) ? std::get<Cli>(r) : Cli{};
}

// Calling this without using its result is already a check, since an accepted command line is
// recorded as a failure. The empty string returned then makes a caller's search for a message fail
// as well. A failure marked display does not count as a refusal.
std::string refusal(const std::vector<std::string>& args) {
    auto r = try_parse(args);
    if (auto* f = std::get_if<ArgFailure>(&r)) {
        EXPECT_FALSE(f->display);
        return f->text;
    }
    ADD_FAILURE() << "accepted";
    return {};
}

TEST(CliArgs, ExitCodesAndStreams) {
    struct Case {
        std::vector<std::string> args;
        int code;
        bool on_stdout; // the text goes to standard output
    };
    // Help wins over an unknown flag beside it, but after `--` the word --help is an ordinary
    // operand and the line is an argument error.
    const Case cases[] = {
        {{}, 2, false},
        {{"--version"}, 0, true},
        {{"-V"}, 0, true},
        {{"--help"}, 0, true},
        {{"help", "run"}, 0, true},
        {{"run", "--bogus", "--help"}, 0, true},
        {{"run", "--", "--help"}, 2, false},
        {{"bogus"}, 2, false},
        {{"plugins", "--nope"}, 2, false},
    };
    // Exactly one stream may carry text: standard output with code 0, standard error with code 2.
    for (const auto& c : cases) {
        auto o = call(c.args);
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        EXPECT_EQ(o.code, c.code) << joined;
        EXPECT_EQ(!o.out.empty(), c.on_stdout) << joined;
        EXPECT_EQ(!o.err.empty(), !c.on_stdout) << joined;
    }
    EXPECT_EQ(call({"--version"}).out, "velmora-cli 0.17.1 (linux x86_64)\n");
    EXPECT_NE(call({"run", "--bogus", "--help"}).out.find("--cmd"), std::string::npos);
}

TEST(CliArgs, CommandValues) {
    auto run = std::get<RunArgs>(
        parsed({"run", "--cmd", "track.new", "--cmd", "track.new={\"kind\":\"audio\"}"}).command);
    ASSERT_EQ(run.cmd.size(), 2u);
    EXPECT_EQ(run.cmd[0].id, "track.new");
    EXPECT_EQ(run.cmd[0].params, Json::object());
    EXPECT_EQ(run.cmd[1].params["kind"], "audio");
    EXPECT_TRUE(std::get<RunArgs>(parsed({"run"}).command).cmd.empty());

    const std::string json_error = "bad JSON: ";
    const std::string empty_id = "expected a command id, optionally followed by `=` and JSON parameters";
    // The value is split at its first `=`, so a=1=2 has the id a and the text 1=2, which is not
    // JSON.
    EXPECT_NE(refusal({"run", "--cmd", "a=1=2"}).find(json_error), std::string::npos);
    // An empty id with bad JSON reports the JSON; the id error shows only when the JSON is good,
    // as in ={}, or when there is no `=` at all.
    EXPECT_NE(refusal({"run", "--cmd", "="}).find(json_error), std::string::npos);
    EXPECT_NE(refusal({"run", "--cmd", "=nonsense"}).find(json_error), std::string::npos);
    EXPECT_NE(refusal({"run", "--cmd", ""}).find(empty_id), std::string::npos);
    EXPECT_NE(refusal({"run", "--cmd", "={}"}).find(empty_id), std::string::npos);
}

TEST(CliArgs, TimeValuesAndRelations) {
    auto a =
        std::get<RunArgs>(parsed({"run", "--bounce", "x.wav", "--start", "12.5", "--end", "-2"}).command);
    // A plain number is turned into seconds while parsing, and a negative one is taken as the
    // flag's value, not as another flag. Any other form, such as 0:12.500, is kept as text.
    EXPECT_EQ(a.engine.start->kind, TimeArg::Kind::Seconds);
    EXPECT_EQ(a.engine.start->seconds, 12.5);
    EXPECT_EQ(a.engine.end->seconds, -2.0);
    auto t = std::get<RunArgs>(parsed({"run", "--bounce", "x.wav", "--start", "0:12.500"}).command);
    EXPECT_EQ(t.engine.start->kind, TimeArg::Kind::Text);
    EXPECT_EQ(t.engine.start->text, "0:12.500");

    EXPECT_NE(
        refusal({"run", "--bounce", "x.wav", "--start", "inf"}).find("expected a finite number of seconds"),
        std::string::npos);
    EXPECT_NE(
        refusal({"run", "--bounce", "x.wav", "--start", "NaN"}).find("expected a finite number of seconds"),
        std::string::npos);
    EXPECT_NE(refusal({"run", "--bounce", "x.wav", "--start", ""}).find("not an empty value"),
              std::string::npos);
    // These combinations are checked for refusal only, not for their wording. --start needs a
    // bounce, --in-place needs an input session, and a session cannot come both from --in and from
    // the demo.
    refusal({"run", "--start", "1"});
    refusal({"run", "--compact"});
    refusal({"script", "s.txt", "--compact"});
    refusal({"run", "--in-place"});
    refusal({"run", "--in", "a.vmra", "--demo"});
    refusal({"run", "--sample", "--in", "a.vmra"});
    // --sample sets the same field as --demo, which is why it clashes with --in too.
    EXPECT_TRUE(std::get<RunArgs>(parsed({"run", "--sample"}).command).engine.demo);
}

// Every numeric flag refuses a value it cannot hold, naming the flag and the
// value, as an argument error (exit code 2) before anything runs; the values
// at its bounds pass.
TEST(CliArgs, NumericFlagsRefuseValuesTheyCannotHold) {
    struct Case {
        std::vector<std::string> args;
        std::string error; // the first line; empty when the value passes
    };
    const std::string rate = "expected a sample rate of 8000 to 768000 Hz";
    const std::string finite = "expected a finite number of seconds";
    const std::string port = "expected a port, 0-65535, or host:port";
    // The values sit on both sides of each bound: 7999 is refused and 8000 passes, 768000 passes
    // and 768001 is refused. 4294967295 still fits 32 bits and so gets the range message, while
    // the twenty-digit rate fails earlier, as a number too large for its type.
    const Case cases[] = {
        {{"run", "--bounce", "x.wav", "--start", "1e400"}, "invalid value '1e400' for '--start': " + finite},
        {{"run", "--bounce", "x.wav", "--end", "-1e400"}, "invalid value '-1e400' for '--end': " + finite},
        {{"script", "s.txt", "--bounce", "x.wav", "--end", "1e309"},
         "invalid value '1e309' for '--end': " + finite},
        {{"run", "--bounce", "x.wav", "--start", "1.7e308", "--end", "1e-400"}, ""},
        {{"convert", "a.wav", "b.wav", "--rate", "0"}, "invalid value '0' for '--rate': " + rate},
        {{"convert", "a.wav", "b.wav", "--rate", "7999"}, "invalid value '7999' for '--rate': " + rate},
        {{"convert", "a.wav", "b.wav", "--rate", "768001"}, "invalid value '768001' for '--rate': " + rate},
        {{"convert", "a.wav", "b.wav", "--rate", "4294967295"},
         "invalid value '4294967295' for '--rate': " + rate},
        {{"convert", "a.wav", "b.wav", "--rate", "99999999999999999999"},
         "invalid value '99999999999999999999' for '--rate': number too large to fit in target type"},
        {{"convert", "a.wav", "b.wav", "--rate", "8000"}, ""},
        {{"convert", "a.wav", "b.wav", "--rate", "768000"}, ""},
        {{"app", "--port", "65536", "x.y"}, "invalid value '65536' for '--port <P>': " + port},
        {{"app", "--port", "99999999999999999999", "x.y"},
         "invalid value '99999999999999999999' for '--port <P>': " + port},
        {{"mcp", "--connect", "h:65536"}, "invalid value 'h:65536' for '--connect': " + port},
        {{"app", "--port", "65535", "x.y"}, ""},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        // The helpers record failures without knowing the case, so the trace adds its arguments to
        // each of them.
        SCOPED_TRACE(joined);
        if (c.error.empty()) {
            parsed(c.args);
            continue;
        }
        const std::string text = refusal(c.args);
        // Only the first line is compared; whatever follows it in the message is free to change.
        EXPECT_EQ(text.substr(0, text.find('\n')), "error: " + c.error);
        EXPECT_EQ(call(c.args).code, 2);
    }
    // 1.7e308 is just under the largest double, about 1.797e308, and must come through unchanged.
    // 1e-400 is too small for a double and becomes 0 instead of being refused, unlike 1e400, which
    // is too large.
    const auto start =
        std::get<RunArgs>(
            parsed({"run", "--bounce", "x.wav", "--start", "1.7e308", "--end", "1e-400"}).command)
            .engine;
    EXPECT_EQ(start.start->seconds, 1.7e308);
    EXPECT_EQ(start.end->seconds, 0.0);
}

TEST(CliArgs, ConvertValues) {
    auto c = std::get<ConvertArgs>(parsed({"convert", "a.wav", "b.flac"}).command);
    EXPECT_EQ(c.bit_depth, BitDepthArg::Bits24);
    EXPECT_EQ(
        std::get<ConvertArgs>(parsed({"convert", "a.wav", "b.wav", "--bit-depth", "32"}).command).bit_depth,
        BitDepthArg::Float32);
    // A leading plus sign is accepted in a rate.
    EXPECT_EQ(*std::get<ConvertArgs>(parsed({"convert", "a.wav", "b.wav", "--rate", "+44100"}).command).rate,
              44100u);
    refusal({"convert", "a.wav", "b.wav", "--bit-depth", "8"});
    refusal({"convert", "a.wav", "b.wav", "--bit-depth", "32F"});
    // 4294967296 is 2^32, the first value that an unsigned 32-bit rate cannot hold.
    EXPECT_NE(refusal({"convert", "a.wav", "b.wav", "--rate", "4294967296"}).find("number too large"),
              std::string::npos);
    EXPECT_NE(refusal({"convert", "a.wav", "b.wav", "--rate", "44.1k"}).find("invalid digit"),
              std::string::npos);
    refusal({"convert", "a.wav", "b.wav", "--dither", "--no-dither"});
    // This test creates no a.wav, so the same name given twice is enough for the refusal.
    EXPECT_NE(refusal({"convert", "a.wav", "a.wav"})
                  .find("<OUT> a.wav is the <IN> file, which it would replace: choose another file, or pass "
                        "--in-place"),
              std::string::npos);
    EXPECT_TRUE(std::get<ConvertArgs>(parsed({"convert", "a.wav", "a.wav", "--in-place"}).command).in_place);
}

TEST(CliArgs, AutomationValues) {
    // --connect cannot be combined with the demo or with a read root.
    refusal({"mcp", "--connect", "7979", "--demo"});
    refusal({"mcp", "--connect", "7979", "--automation-read-root", "."});
    auto m = std::get<McpArgs>(
        parsed({"mcp", "--automation-read-root", "a", "--automation-read-root", "b"}).command);
    ASSERT_EQ(m.automation_read_root.size(), 2u);
    EXPECT_EQ(m.automation_read_root[1], "b");
    // An empty name is refused, whereas leaving out the filter of commands is allowed and stays
    // distinguishable from a given one.
    refusal({"describe", ""});
    refusal({"commands", ""});
    EXPECT_FALSE(std::get<CommandsArgs>(parsed({"commands"}).command).filter);
    EXPECT_FALSE(std::get<AppArgs>(parsed({"app", "session.inspect"}).command).json);
    EXPECT_NE(refusal({"app", "m", "{nope"}).find("bad JSON"), std::string::npos);

    EXPECT_EQ(std::get<McpArgs>(parsed({"mcp", "--connect", "example.org:80"}).command).connect->address(),
              "example.org:80");
    EXPECT_NE(refusal({"mcp", "--connect", "65536"}).find("expected a port, 0-65535, or host:port"),
              std::string::npos);

    // The help states how long a call may wait, and which calls are repeated.
    const std::string help = call({"app", "--help"}).out;
    EXPECT_NE(help.find("waits at most 120 s in all for the reply"), std::string::npos) << help;
    EXPECT_NE(help.find("a read-only method is sent once more within those 120 s; any other method is not "
                        "repeated."),
              std::string::npos)
        << help;

    // The variable supplies the port only when --port is absent: a bad value is an error for the
    // first call, yet is ignored once 7000 is given. It must be unset at the end, because later
    // tests in this process would otherwise parse app with it.
    setenv("VELMORA_CONTROL_PORT", "nonsense", 1);
    EXPECT_NE(refusal({"app", "m"}).find("VELMORA_CONTROL_PORT"), std::string::npos);
    EXPECT_EQ(std::get<AppArgs>(parsed({"app", "--port", "7000", "m"}).command).port.port, 7000);
    unsetenv("VELMORA_CONTROL_PORT");
}

// Gives each test a fresh folder holding a session, a script and a symlink to the session. The
// contents are minimal because the tests only parse arguments and compare paths; the files just
// have to exist.
class OutputPaths : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("velmora-cli-paths-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::ofstream(dir / "s.vmra") << "{}";
        std::ofstream(dir / "script.txt") << "";
        fs::create_symlink(dir / "s.vmra", dir / "link.vmra");
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(OutputPaths, Conflicts) {
    const std::string d = dir.string() + "/";
    // Neither output exists yet, so this clash has to be found from the names.
    EXPECT_NE(refusal({"run", "--bounce", d + "new.wav", "--save", d + "new.wav"})
                  .find("--bounce and --save both name " + d + "new.wav"),
              std::string::npos);
    // Names that differ only in case are different files here.
    parsed({"run", "--bounce", d + "New.wav", "--save", d + "new.wav"});
    EXPECT_NE(refusal({"run", "--in", d + "s.vmra", "--save", d + "s.vmra"}).find("is the --in session"),
              std::string::npos);
    parsed({"run", "--in", d + "s.vmra", "--save", d + "s.vmra", "--in-place"});
    // --in-place permits saving over the input session, as in the line before, but never putting a
    // bounce there.
    EXPECT_NE(refusal({"run", "--in", d + "s.vmra", "--bounce", d + "s.vmra", "--in-place"})
                  .find("which it would replace with audio"),
              std::string::npos);
    EXPECT_NE(refusal({"script", d + "script.txt", "--save", d + "script.txt"})
                  .find("--save " + d + "script.txt is the script file"),
              std::string::npos);
    // With three names for one file, the message must still report the bounce's clash with the
    // script.
    EXPECT_NE(refusal({"script", d + "script.txt", "--bounce", d + "script.txt", "--save", d + "script.txt"})
                  .find("--bounce " + d + "script.txt is the script file"),
              std::string::npos);
    EXPECT_FALSE(same_file(dir, dir)); // folders never count
    EXPECT_TRUE(same_file(dir / "link.vmra", dir / "s.vmra"));
    // With the first argument true, a link to the input session resolves to the real file, so the
    // save goes there and not over the link. The expected path is canonical too, since the
    // temporary folder may itself lie behind a link. With false, the target is returned as given.
    EXPECT_EQ(save_target(true, dir / "s.vmra", dir / "link.vmra"), fs::canonical(dir / "s.vmra"));
    EXPECT_EQ(save_target(false, dir / "s.vmra", dir / "link.vmra"), dir / "link.vmra");
}

} // namespace
} // namespace velmora::cli
