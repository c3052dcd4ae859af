// What a hosted module prints never lands among the program's results: with
// a CLAP module that writes to standard output when it is loaded, when it
// makes a plug-in and while it processes, `run` and `script` print the same
// bytes on standard output as with a silent copy of the module, and the
// module's text shows on standard error.

#include <velmora_test_paths.h>

#include "run_cli.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace {

namespace fs = std::filesystem;
using velmora::cli::testing::file_bytes;
using velmora::cli::testing::shell;

TEST(ResultsStream, AModuleThatPrintsLeavesTheResultsAsTheyAre) {
    const fs::path dir =
        fs::temp_directory_path() / ("velmora-cli-results-stream-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "modules");
    const fs::path loud = fs::path(VELMORA_CLAP_TEST_DIR).parent_path() / "clap-loud" / "loud.clap";
    const fs::path silent = fs::path(VELMORA_CLAP_TEST_DIR) / "velmora-test.clap";
    const std::string commands[][2] = {
        {"track.new", R"({"kind":"audio","format":"stereo"})"},
        {"offline.process", R"({"process":"signal_generator","start":0,"end":9600})"},
        {"mix.insert", R"({"track":1,"plugin":"clap:org.velmora.test.gain","params":{"0":0.5}})"},
        {"engine.clap_plugins", "{}"},
    };
    std::string run_args;
    {
        std::ofstream script(dir / "steps.txt");
        for (const auto& [id, params] : commands) {
            run_args += " --cmd '" + id + "=" + params + "'";
            script << id << ' ' << params << '\n';
        }
    }
    const std::string tail = " --bounce '" + (dir / "mix.wav").string() + "' --end 0.2";
    const std::string subcommands[] = {"run" + run_args + tail,
                                       "script '" + (dir / "steps.txt").string() + "'" + tail};
    for (const std::string& subcommand : subcommands) {
        SCOPED_TRACE(subcommand);
        std::string outputs[2];
        std::string errors[2];
        for (int printing = 0; printing < 2; ++printing) {
            // The same path in both runs, so the listing names the same file.
            fs::copy_file(printing ? loud : silent, dir / "modules" / "test.clap",
                          fs::copy_options::overwrite_existing);
            const auto r = shell("HOME='" + (dir / "home").string() + "' CLAP_PATH='" +
                                 (dir / "modules").string() + "' " + VELMORA_CLI_PATH + " " + subcommand +
                                 " 2> '" + (dir / "err.txt").string() + "'");
            errors[printing] = file_bytes(dir / "err.txt");
            EXPECT_EQ(r.code, 0) << errors[printing];
            outputs[printing] = r.out;
        }
        EXPECT_EQ(outputs[1], outputs[0]);
        EXPECT_NE(outputs[0].find("mix.insert: "), std::string::npos) << outputs[0];
        EXPECT_NE(outputs[0].find("\"peak_db\":"), std::string::npos) << outputs[0];
        EXPECT_EQ(errors[0], "");
        for (const char* said :
             {"loud module: init", "loud module: org.velmora.test.gain", "loud module: process"})
            EXPECT_NE(errors[1].find(said), std::string::npos) << said << "\n" << errors[1];
    }
    fs::remove_all(dir);
}

// Results that cannot be written end every subcommand with the system's
// error and exit status 1, on a full device and with standard output closed,
// in the words `mcp` uses.
TEST(ResultsStream, AResultsWriteThatFailsIsAnError) {
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    const fs::path dir =
        fs::temp_directory_path() / ("velmora-cli-results-lost-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string cli = std::string("cd '") + dir.string() + "' && " + VELMORA_CLI_PATH + " ";
    ASSERT_EQ(shell(cli + "run --demo --save song.vmra --bounce mix.wav --end 0.2 >/dev/null 2>&1").code, 0);
    std::ofstream(dir / "steps.txt") << "transport.stop {}\n";
    const std::string subcommands[] = {
        "run --demo --cmd transport.stop --inspect",
        "script steps.txt",
        "info song.vmra",
        "info mix.wav",
        "convert mix.wav out.wav",
        "describe transport.stop",
        "commands",
        "parity",
        "plugins",
        "--help",
        "mcp </dev/null",
        "mcp <<< '{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}'",
    };
    const std::pair<std::string, std::string> outputs[] = {
        {">/dev/full", "error: No space left on device (os error 28)\n"},
        {">&-", "error: Bad file descriptor (os error 9)\n"},
    };
    for (const std::string& subcommand : subcommands) {
        for (const auto& [redirect, said] : outputs) {
            SCOPED_TRACE(subcommand + " " + redirect);
            fs::remove(dir / "out.wav");
            const auto r = shell("bash -c \"" + cli + subcommand + " " + redirect + " 2>err.txt\"");
            const std::string errors = file_bytes(dir / "err.txt");
            if (subcommand == "mcp </dev/null") {
                // Nothing to answer, nothing lost.
                EXPECT_EQ(r.code, 0) << errors;
                continue;
            }
            EXPECT_EQ(r.code, 1) << errors;
            EXPECT_TRUE(errors.ends_with(said)) << errors;
        }
    }
    fs::remove_all(dir);
}

} // namespace
