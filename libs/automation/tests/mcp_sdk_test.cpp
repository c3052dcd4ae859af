// The official MCP TypeScript SDK client, run by node, judges the server over
// stdio. This test binary doubles as the server it spawns: started with
// VELMORA_TEST_MCP_SERVER set, it serves MCP on its standard streams and
// exits before any test runs.

#include <velmora/automation/frontend.h>
#include <velmora_test_paths.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace velmora::automation {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSdkPackage = "@modelcontextprotocol/sdk@1.32.2";

// Initialised before main, and so before gtest starts. In a normal run the lambda returns false
// and the tests follow; in a child it serves until its input ends and leaves through _Exit, so it
// never returns there. Including <iostream> above makes sure that the standard streams are built
// by then.
const bool kServedAsChild = [] {
    const char* flag = std::getenv("VELMORA_TEST_MCP_SERVER");
    if (flag == nullptr || *flag == '\0')
        return false;
    McpOptions options;
    if (const char* root = std::getenv("VELMORA_TEST_MCP_ROOT")) {
        options.automation_read_root.emplace_back(root);
        options.automation_write_root.emplace_back(root);
    }
    // Has to come before the first use of the streams; it lets them buffer on their own instead of
    // going through stdio.
    std::ios::sync_with_stdio(false);
    auto served = run_mcp(options, std::cin, std::cout, std::cerr);
    std::cout.flush();
    // This server's own peak resident size, for a test that asks: what the
    // system counts for the process also holds its starter's size before exec.
    if (const char* peak = std::getenv("VELMORA_TEST_MCP_PEAK_FILE")) {
        // The line looks like `VmHWM:   5120 kB`. Cutting six characters drops the label; the
        // reader's >> into a number then skips the blanks and stops before the unit.
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0)
                std::ofstream(peak) << line.substr(6);
    }
    if (!served)
        std::cerr << "error: " << served.error().message() << '\n';
    std::cerr.flush();
    // _Exit runs no destructors and flushes no streams, hence the flushes above. The status tells
    // the starter whether run_mcp succeeded.
    std::_Exit(served ? 0 : 1);
}();

// Makes all its requests in one session and gathers the answers in one object, printed as a single
// JSON line that the test below picks apart. It listens to stderr before connect launches the
// server and stores the text after close, so early output is kept. A null for the unknown resource
// would mean that the read did not fail.
const char* kClientScript = R"JS(
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [server, root] = process.argv.slice(2);
const transport = new StdioClientTransport({
  command: server,
  args: [],
  env: { ...process.env, VELMORA_TEST_MCP_SERVER: "1", VELMORA_TEST_MCP_ROOT: root },
  stderr: "pipe",
});
let serverErr = "";
transport.stderr.on("data", (d) => { serverErr += d; });
const client = new Client({ name: "velmora-judge", version: "1.0.0" });
await client.connect(transport);
const out = {};
out.server = client.getServerVersion();
out.capabilities = client.getServerCapabilities();
out.instructions = client.getInstructions();
out.tools = (await client.listTools()).tools;
out.execute = await client.callTool({ name: "execute", arguments: { command: "no.such.command" } });
out.batch = await client.callTool({
  name: "batch",
  arguments: { calls: [{ command: " no.such " }, { command: "  " }], keep_going: true },
});
out.emptyBatch = await client.callTool({ name: "batch", arguments: { calls: [] } });
out.appOnly = await client.callTool({ name: "ui_inspect", arguments: {} });
out.resources = (await client.listResources()).resources;
out.session = await client.readResource({ uri: "velmora://session" });
try {
  await client.readResource({ uri: "velmora://nothing" });
  out.unknown = null;
} catch (e) {
  out.unknown = { code: e.code, message: e.message };
}
out.ping = await client.ping();
await client.close();
out.serverErr = serverErr;
console.log(JSON.stringify(out));
)JS";

// Gives the command's exit code, or -1 when a signal ended it or std::system itself failed, as
// WIFEXITED(-1) is false.
int shell(const std::string& command) {
    int rc = std::system(command.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Gives an empty string for a file that cannot be opened, so failure messages can use it without a
// check.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(McpSdkClient, DrivesTheServerOverStdio) {
    if (shell("command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "node and npm are needed for the MCP SDK client";
    fs::path dir = fs::path(VELMORA_BINARY_DIR) / "mcp-sdk-client";
    fs::create_directories(dir);
    if (!fs::exists(dir / "node_modules/@modelcontextprotocol/sdk/package.json")) {
        // The redirection applies after cd, so the log lands in the client folder, where the skip
        // message reads it. The timeout ends an install that hangs.
        std::string install = "cd '" + dir.string() +
                              "' && timeout 300 npm install --no-audit --no-fund --silent " + kSdkPackage +
                              " > npm-install.log 2>&1";
        if (shell(install) != 0)
            GTEST_SKIP() << "could not install " << kSdkPackage << ": " << read_file(dir / "npm-install.log");
    }
    {
        std::ofstream script(dir / "judge.mjs");
        script << kClientScript;
    }
    fs::path root = fs::temp_directory_path() / ("velmora-mcp-root-" + std::to_string(::getpid()));
    fs::create_directories(root);
    // Resolved here, since /proc/self/exe read by the shell or by node would name those programs
    // instead.
    fs::path self = fs::read_symlink("/proc/self/exe");
    std::string run = "cd '" + dir.string() + "' && timeout 120 node judge.mjs '" + self.string() + "' '" +
                      root.string() + "' > judge.out 2> judge.err";
    int rc = shell(run);
    // Comes before the assertions, since a failed ASSERT leaves the test at once and would leave
    // the folder behind.
    fs::remove_all(root);
    ASSERT_EQ(rc, 0) << read_file(dir / "judge.err");
    auto parsed = json::parse(read_file(dir / "judge.out"));
    ASSERT_TRUE(parsed.ok()) << read_file(dir / "judge.out");
    const json::Value& out = *parsed;

    EXPECT_EQ(out["server"], (json::Value{{"name", "velmora"}, {"version", "0.17.1"}}));
    EXPECT_EQ(out["capabilities"],
              (json::Value{{"resources", json::Value::object()}, {"tools", json::Value::object()}}));
    std::string instructions = out["instructions"];
    // Only the part from the first line feed on is compared, so the wording before it may change
    // freely.
    EXPECT_EQ(instructions.substr(instructions.find('\n')),
              "\nBackend: headless engine, session `Untitled`.");

    std::vector<std::string> names;
    for (const json::Value& t : out["tools"])
        names.push_back(t["name"]);
    // The order counts too: index 2 below relies on it to reach batch.
    EXPECT_EQ(names, (std::vector<std::string>{"list_commands", "execute", "batch", "inspect_session",
                                               "new_session", "open_session", "save_session", "import_audio",
                                               "bounce_mix", "parity", "screenshot", "ui_inspect", "ui_set",
                                               "menu_invoke", "click", "drag", "key"}));
    EXPECT_EQ(out["tools"][2]["inputSchema"]["properties"]["calls"]["maxItems"], 1000);

    auto text_item = [](std::string text) {
        return json::Value::array({{{"type", "text"}, {"text", text}}});
    };
    // A tool that fails is still an answered request: the error is text in a result marked
    // isError, so the client does not throw.
    EXPECT_EQ(out["execute"]["isError"], true);
    EXPECT_EQ(out["execute"]["content"], text_item("unknown command `no.such.command`"));
    EXPECT_EQ(out["batch"]["isError"], true);
    // keep_going lets the second call be tried after the first has failed. Commands are trimmed: `
    // no.such ` is reported as `no.such`, and two spaces become an empty command, which counts as
    // missing.
    EXPECT_EQ(out["batch"]["content"],
              text_item(R"([{"command":"no.such","error":"unknown command `no.such`","ok":false},)"
                        R"({"command":"","error":"`command` required","ok":false}])"));
    EXPECT_EQ(out["emptyBatch"]["isError"], false);
    EXPECT_EQ(out["emptyBatch"]["content"], text_item("[]"));
    EXPECT_EQ(out["appOnly"]["isError"], true);
    EXPECT_EQ(out["appOnly"]["content"][0]["text"].get<std::string>().rfind(
                  "`ui.inspect` needs the desktop app", 0),
              0u);

    ASSERT_EQ(out["resources"].size(), 2u);
    EXPECT_EQ(out["resources"][1]["uri"], "velmora://commands");
    ASSERT_EQ(out["session"]["contents"].size(), 1u);
    const json::Value& content = out["session"]["contents"][0];
    EXPECT_EQ(content["uri"], "velmora://session");
    EXPECT_EQ(content["mimeType"], "application/json");
    auto report = json::parse(content["text"].get<std::string>());
    ASSERT_TRUE(report.ok());
    // Dumping the parsed report must give the same text again, which shows that the resource is
    // sent in compact form.
    EXPECT_EQ(json::dump_compact(*report), content["text"]);
    EXPECT_EQ(out["unknown"]["code"], -32002);
    // Searched for and not compared whole, because the SDK's error puts text of its own before the
    // server's message.
    EXPECT_NE(out["unknown"]["message"].get<std::string>().find("unknown resource velmora://nothing"),
              std::string::npos);
    EXPECT_EQ(out["ping"], json::Value::object());
    std::string confined = out["serverErr"];
    EXPECT_EQ(confined.rfind("velmora-cli: files confined: read ", 0), 0u) << confined;
    EXPECT_NE(confined.find("; write "), std::string::npos) << confined;
}

} // namespace
} // namespace velmora::automation
