// The MCP stream holds replies alone, whatever a hosted module prints: the
// program is driven over its standard streams with a CLAP module that writes
// to standard output when it is loaded and when it makes a plug-in.

#include <velmora_test_paths.h>

#include "run_cli.h"
#include <velmora/model/json_text.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using velmora::cli::testing::file_bytes;
using velmora::cli::testing::shell;

// Six requests go into a file that becomes the server's standard input, so the input ends after
// the last one and the server can exit by itself. Standard output is captured and standard error
// goes to a separate file. The test first looks for the module's own messages in the error text,
// which shows that it really printed, and then parses each output line as a reply.
TEST(McpStream, EveryLineIsAReplyWhileAModulePrints) {
    const fs::path dir = fs::temp_directory_path() / ("velmora-cli-mcp-stream-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "home");
    const std::string loud = (fs::path(VELMORA_CLAP_TEST_DIR).parent_path() / "clap-loud").string();
    const std::string bounce = (dir / "mix.wav").string();
    // The order matters: the insert names track 1, which the request before it creates, and the
    // bounce then renders the mix holding that plug-in. The ids run from 1 to 6 in sending order,
    // which the final comparison relies on.
    const std::vector<std::string> requests = {
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})",
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"execute","arguments":{"command":"engine.clap_plugins","params":{"rescan":true}}}})",
        R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"execute","arguments":{"command":"track.new","params":{"format":"stereo"}}}})",
        R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"execute","arguments":{"command":"mix.insert","params":{"track":1,"plugin":"clap:org.velmora.test.gain"}}}})",
        R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"bounce_mix","arguments":{"path":")" +
            bounce + R"(","start":0,"end":4800}}})",
        R"({"jsonrpc":"2.0","id":6,"method":"ping"})",
    };
    {
        // The inner scope closes the stream, so its buffer has reached the file before the shell
        // opens it as input.
        std::ofstream in(dir / "in.jsonl");
        for (const std::string& r : requests)
            in << r << '\n';
    }
    const auto run =
        shell("HOME='" + (dir / "home").string() + "' CLAP_PATH='" + loud + "' " + VELMORA_CLI_PATH +
              " mcp < '" + (dir / "in.jsonl").string() + "' 2> '" + (dir / "err.txt").string() + "'");
    const std::string err = file_bytes(dir / "err.txt");
    EXPECT_EQ(run.code, 0) << err;
    // The module did print, on standard error now.
    EXPECT_NE(err.find("loud module: init"), std::string::npos) << err;
    EXPECT_NE(err.find("loud module: org.velmora.test.gain"), std::string::npos) << err;

    std::istringstream lines(run.out);
    std::string line;
    std::vector<std::uint64_t> ids;
    while (std::getline(lines, line)) {
        auto reply = velmora::json::parse(line);
        // This must be an ASSERT, since the checks below dereference the parsed value.
        ASSERT_TRUE(reply.ok()) << "not JSON: " << line.substr(0, 200);
        ASSERT_TRUE(reply->is_object()) << line;
        EXPECT_EQ(reply->value("jsonrpc", ""), "2.0") << line;
        EXPECT_FALSE(reply->contains("error")) << line;
        // A message without an id, or with a null one, stops the test here, before the conversion
        // below.
        ASSERT_TRUE(reply->contains("id") && (*reply)["id"].is_number_unsigned()) << line;
        ids.push_back((*reply)["id"].get<std::uint64_t>());
        // Every tool call succeeded, the plug-in's bounce included.
        if (reply->contains("result") && (*reply)["result"].contains("isError"))
            EXPECT_EQ((*reply)["result"]["isError"], false) << line;
    }
    // Comparing the whole list also catches a missing, repeated or reordered reply.
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6})) << run.out;
    fs::remove_all(dir);
}

} // namespace
