// What a hosted module prints never lands among the program's results: with
// a CLAP module that writes to standard output when it is loaded, when it
// makes a plug-in and while it processes, `run` and `script` print the same
// bytes on standard output as with a silent copy of the module, and the
// module's text shows on standard error.

#include <velmora_test_paths.h>

#include "fake_control_server.h"
#include "run_cli.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using velmora::automation::testing::FakeControlServer;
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

// Results that cannot be written end every subcommand with exit status 1 and
// a message that names standard output, on a full device and with standard
// output closed. Nothing meant for standard output lands anywhere else: what
// a subcommand writes to a file is the same as with standard output open,
// and the app receives only the request.
TEST(ResultsStream, AResultsWriteThatFailsIsAnError) {
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    const fs::path dir =
        fs::temp_directory_path() / ("velmora-cli-results-lost-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    FakeControlServer app(velmora::automation::testing::echo_handler);
    const std::string cli = std::string("cd '") + dir.string() + "' && " + VELMORA_CLI_PATH + " ";
    ASSERT_EQ(shell(cli + "run --demo --save song.vmra --bounce mix.wav --end 0.2 >/dev/null 2>&1").code, 0);
    std::ofstream(dir / "steps.txt") << "transport.stop {}\n";
    struct Case {
        std::string subcommand;
        std::string written; // a file the subcommand writes besides its results
    };
    const Case cases[] = {
        {"run --demo --cmd transport.stop --inspect", ""},
        {"run --demo --cmd transport.stop --bounce b.wav --end 0.1", "b.wav"},
        {"script steps.txt", ""},
        {"script steps.txt --demo --bounce b.wav --end 0.1", "b.wav"},
        {"info song.vmra", ""},
        {"info mix.wav", ""},
        {"convert mix.wav out.wav", "out.wav"},
        {"describe transport.stop", ""},
        {"commands", ""},
        {"parity", ""},
        {"parity --write report.md", "report.md"},
        {"plugins", ""},
        {"app --port " + std::to_string(app.port()) + " session.inspect", ""},
        {"--help", ""},
        {"mcp </dev/null", ""},
        {"mcp <<< '{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}'", ""},
    };
    const std::pair<std::string, std::string> outputs[] = {
        {">/dev/full",
         "error: writing the results to standard output: No space left on device (os error 28)\n"},
        {">&-", "error: writing the results to standard output: Bad file descriptor (os error 9)\n"},
    };
    for (const auto& [subcommand, written] : cases) {
        std::string expected;
        if (!written.empty()) {
            fs::remove(dir / written);
            ASSERT_EQ(shell("bash -c \"" + cli + subcommand + " >/dev/null 2>&1\"").code, 0) << subcommand;
            expected = file_bytes(dir / written);
            ASSERT_FALSE(expected.empty()) << subcommand;
        }
        for (const auto& [redirect, said] : outputs) {
            SCOPED_TRACE(subcommand + " " + redirect);
            if (!written.empty())
                fs::remove(dir / written);
            const auto r = shell("bash -c \"" + cli + subcommand + " " + redirect + " 2>err.txt\"");
            const std::string errors = file_bytes(dir / "err.txt");
            if (subcommand == "mcp </dev/null") {
                // Nothing to answer, nothing lost.
                EXPECT_EQ(r.code, 0) << errors;
                continue;
            }
            EXPECT_EQ(r.code, 1) << errors;
            // The protocol stream's failure keeps the system's own words.
            if (subcommand.starts_with("mcp "))
                EXPECT_TRUE(errors.ends_with(said.substr(said.find(": ", 7) + 2))) << errors;
            else
                EXPECT_TRUE(errors.ends_with(said)) << errors;
            if (!written.empty())
                EXPECT_TRUE(file_bytes(dir / written) == expected) << written << " differs";
        }
    }
    // One request for each run of `app`, each a whole JSON line.
    const auto requests = app.requests();
    EXPECT_EQ(requests.size(), std::size(outputs));
    for (const auto& request : requests)
        EXPECT_EQ(request.value.value("method", ""), "session.inspect") << request.line;
    fs::remove_all(dir);
}

// A reader that goes away before the results are written (`| head -c 1`, or
// `| true`, which reads nothing) ends the program quietly with the status of
// one ended by SIGPIPE, as the shell's own tools end: nothing on standard
// error. The results here are larger than a pipe holds, so the program is
// still writing when it goes.
TEST(ResultsStream, AReaderThatGoesAwayEndsTheProgramQuietly) {
    const fs::path dir =
        fs::temp_directory_path() / ("velmora-cli-reader-gone-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string listings;
    for (int i = 0; i < 4; ++i)
        listings += " --cmd engine.plugins";
    std::ofstream(dir / "steps.txt")
        << "engine.plugins {}\nengine.plugins {}\nengine.plugins {}\nengine.plugins {}\n";
    {
        std::ofstream requests(dir / "requests.txt");
        for (int i = 1; i <= 40; ++i)
            requests << "{\"jsonrpc\":\"2.0\",\"id\":" << i << ",\"method\":\"tools/list\"}\n";
    }
    const std::string at = std::string("cd '") + dir.string() + "' && ";
    const std::string cli = std::string(VELMORA_CLI_PATH) + " ";
    for (const std::string& subcommand : {"run --demo" + listings, std::string("script steps.txt --demo"),
                                          std::string("mcp <requests.txt")}) {
        ASSERT_GE(shell("bash -c \"" + at + cli + subcommand + " 2>/dev/null\"").out.size(), 120000u)
            << subcommand;
        for (const std::string reader : {"head -c 1", "true"}) {
            SCOPED_TRACE(subcommand + " | " + reader);
            const auto r = shell("bash -c \"" + at + "{ " + cli + subcommand +
                                 " 2>err.txt; echo \\$? >status.txt; } | " + reader + "\"");
            EXPECT_EQ(r.out.size(), reader == "true" ? 0u : 1u);
            EXPECT_EQ(file_bytes(dir / "status.txt"), "141\n");
            EXPECT_EQ(file_bytes(dir / "err.txt"), "");
        }
    }
    fs::remove_all(dir);
}

// The program started with standard descriptors closed: a closed one keeps
// its number while the program runs, so the app's connection takes none of
// them, and the results reach an open standard output as they would with
// every descriptor open.
TEST(ResultsStream, AClosedStandardDescriptorIsNotTaken) {
    const fs::path dir =
        fs::temp_directory_path() / ("velmora-cli-closed-streams-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::atomic<pid_t> client{0};
    std::mutex mutex;
    std::vector<std::string> seen; // what descriptors 0, 1 and 2 of the client were, while it waited
    FakeControlServer app([&](FakeControlServer::Peer& peer, const FakeControlServer::Request& r) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (client == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::lock_guard lock(mutex);
        seen.clear();
        // The working process's descriptors, below the pid started.
        const pid_t program = velmora::cli::testing::working_process(client);
        for (int fd = 0; fd <= 2; ++fd) {
            std::error_code ec;
            const fs::path target =
                fs::read_symlink("/proc/" + std::to_string(program) + "/fd/" + std::to_string(fd), ec);
            seen.push_back(ec ? "closed" : target.string());
        }
        velmora::automation::testing::echo_handler(peer, r);
    });
    const std::string out = (dir / "out.txt").string();
    const std::string errs = (dir / "err.txt").string();
    const std::set<int> closings[] = {{0}, {1}, {2}, {0, 1, 2}};
    std::string results;
    for (const std::set<int>& closed : closings) {
        std::string shown;
        for (int fd : closed)
            shown += std::to_string(fd) + " ";
        SCOPED_TRACE("closed: " + shown);
        std::vector<std::string> argv_text{VELMORA_CLI_PATH, "app", "--port", std::to_string(app.port()),
                                           "session.inspect"};
        std::vector<char*> argv;
        for (auto& a : argv_text)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (int fd = 0; fd <= 2; ++fd) {
            if (closed.contains(fd))
                posix_spawn_file_actions_addclose(&actions, fd);
            else if (fd == 0)
                posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
            else
                posix_spawn_file_actions_addopen(&actions, fd, fd == 1 ? out.c_str() : errs.c_str(),
                                                 O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        client = 0;
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(rc, 0);
        client = pid;
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        std::lock_guard lock(mutex);
        ASSERT_EQ(seen.size(), 3u);
        // Descriptor 1 points at standard error while the results go to a copy of it.
        EXPECT_EQ(seen[1], seen[2]);
        for (int fd = 0; fd <= 2; ++fd) {
            EXPECT_EQ(seen[static_cast<std::size_t>(fd)].find("socket:"), std::string::npos) << fd;
            if (closed.contains(fd) && fd != 1)
                EXPECT_EQ(seen[static_cast<std::size_t>(fd)], "/dev/null") << fd;
        }
        if (closed.contains(1)) {
            EXPECT_EQ(WEXITSTATUS(status), 1);
            if (!closed.contains(2))
                EXPECT_EQ(
                    file_bytes(errs),
                    "error: writing the results to standard output: Bad file descriptor (os error 9)\n");
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(status), 0) << file_bytes(errs);
        if (results.empty())
            results = file_bytes(out);
        EXPECT_EQ(file_bytes(out), results);
        EXPECT_NE(results.find("\"echo\": \"session.inspect\""), std::string::npos) << results;
    }
    for (const auto& request : app.requests())
        EXPECT_EQ(request.value.value("method", ""), "session.inspect") << request.line;
    fs::remove_all(dir);
}

} // namespace
