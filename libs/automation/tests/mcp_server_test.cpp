/*
 * Drives the MCP server at three depths: handle_message takes one parsed message, handle_line one
 * line of text, and serve a whole input stream. The tests within this process use a FakeBackend,
 * which records the calls it gets, so they can check what was run as well as what was written. The
 * memory test starts this same program again as a server process and measures its output and peak
 * size from outside. How much of a line is held in memory, and where its temporary file goes, is
 * steered through environment variables.
 */
#include <velmora/automation/mcp.h>

#include <velmora/platform/files/atomic_file.h>

#include "fake_backend.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this. serve_in_process copies it to build the
// environment of the child.
extern char** environ;

namespace velmora::automation::mcp {
namespace {

using testing::FakeBackend;

// Turns a missing reply into a marker text, so that the tables can state silence as an expected
// result like any other.
std::string handle(AutomationBackend& backend, std::string_view line) {
    auto reply = handle_line(backend, line);
    return reply ? *reply : std::string("<nothing>");
}

// Gives `depth` opening brackets and as many closing ones: nested(2) is `[[]]`. The depth must not
// be negative, as the cast would make it a huge length.
std::string nested(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}

TEST(McpLine, FramingAndEnvelope) {
    struct Case {
        std::string line;
        std::string reply; // "<nothing>" when nothing is written; a trailing '*' matches any rest
    };
    const std::string invalid =
        R"({"error":{"code":-32600,"message":"invalid request"},"id":null,"jsonrpc":"2.0"})";
    // Silence and errors follow from the id. An object without one gets no reply, even when it
    // names a tool or no method at all, while an id of null is still an id and is answered. Values
    // that are no objects are invalid requests with a null id. In a batch the silent elements
    // leave no gap, and a batch of nothing else writes no brackets either. Columns count bytes
    // from 1: the first ping object takes 24 bytes and a space follows, so the trailing text
    // starts at column 26.
    const Case cases[] = {
        {"", "<nothing>"},
        {" \t ", "<nothing>"},
        {"\r", "<nothing>"},
        {"\u00a0\u3000", "<nothing>"},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        {R"({"method":"ping"})", "<nothing>"},
        {R"({"method":"tools/call","params":{"name":"execute","arguments":{"command":"x"}}})", "<nothing>"},
        {"{}", "<nothing>"},
        {R"({"id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":"a","method":"nope/x"})",
         R"({"error":{"code":-32601,"message":"method not found: nope/x"},"id":"a","jsonrpc":"2.0"})"},
        {R"({"id":1,"method":"Ping"})",
         R"({"error":{"code":-32601,"message":"method not found: Ping"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1})", R"({"error":{"code":-32600,"message":"invalid request"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":2,"result":{}})",
         R"({"error":{"code":-32600,"message":"invalid request"},"id":2,"jsonrpc":"2.0"})"},
        {R"({"id":3,"method":5})",
         R"({"error":{"code":-32600,"message":"invalid request"},"id":3,"jsonrpc":"2.0"})"},
        {R"({"id":4,"method":""})",
         R"({"error":{"code":-32600,"message":"invalid request"},"id":4,"jsonrpc":"2.0"})"},
        {"5", invalid},
        {R"("ping")", invalid},
        {"null", invalid},
        {"true", invalid},
        {"[]",
         R"({"error":{"code":-32600,"message":"invalid request: empty batch"},"id":null,"jsonrpc":"2.0"})"},
        {R"([{"id":1,"method":"ping"},{"id":2,"method":"ping"}])",
         R"([{"id":1,"jsonrpc":"2.0","result":{}},{"id":2,"jsonrpc":"2.0","result":{}}])"},
        {R"([{"method":"ping"},{"method":"x"}])", "<nothing>"},
        {R"([{"method":"ping"},{"id":7,"method":"ping"}])", R"([{"id":7,"jsonrpc":"2.0","result":{}}])"},
        {"[[]]", "[" + invalid + "]"},
        {R"({"id":1,"method":"ping"} {"id":2,"method":"ping"})",
         R"({"error":{"code":-32700,"message":"parse error: trailing characters at line 1 column 26"},"id":null,"jsonrpc":"2.0"})"},
        {"hello", R"({"error":{"code":-32700,"message":"parse error: *)"},
        {"\u00a0{\"id\":1,\"method\":\"ping\"}", R"({"error":{"code":-32700,"message":"parse error: *)"},
        {"\xff",
         R"({"error":{"code":-32700,"message":"parse error: stream did not contain valid UTF-8 at line 1 column 1"},"id":null,"jsonrpc":"2.0"})"},
        {"{\"id\":1,\"method\":\"ping\",\"x\":\"\xc3\x28\"}",
         R"({"error":{"code":-32700,"message":"parse error: stream did not contain valid UTF-8 at line 1 column 30"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"id":)" + nested(100000) + R"(,"method":"ping"})",
         R"({"error":{"code":-32700,"message":"parse error: recursion limit exceeded*)"},
        // Ids come back whole, whatever their type.
        {R"({"id":"x y","method":"ping"})", R"({"id":"x y","jsonrpc":"2.0","result":{}})"},
        {R"({"id":18446744073709551615,"method":"ping"})",
         R"({"id":18446744073709551615,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":-9223372036854775808,"method":"ping"})",
         R"({"id":-9223372036854775808,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":false,"method":"ping"})", R"({"id":false,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":{"b":[1,{"a":2}]},"method":"ping"})",
         R"({"id":{"b":[1,{"a":2}]},"jsonrpc":"2.0","result":{}})"},
        {R"({"id":1.5,"method":"ping"})", R"({"id":1.5,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":)" + nested(100) + R"(,"method":"ping"})",
         R"({"id":)" + nested(100) + R"(,"jsonrpc":"2.0","result":{}})"},
    };
    FakeBackend backend;
    for (const Case& c : cases) {
        // Cut short because one of the lines holds 200000 brackets.
        SCOPED_TRACE(c.line.substr(0, 80));
        std::string got = handle(backend, c.line);
        // The star itself is dropped from both lengths, so only the text before it has to match.
        // The check for an empty reply guards back(), which needs at least one character.
        if (!c.reply.empty() && c.reply.back() == '*')
            EXPECT_EQ(got.substr(0, c.reply.size() - 1), c.reply.substr(0, c.reply.size() - 1)) << got;
        else
            EXPECT_EQ(got, c.reply);
    }
    // The table includes a tools/call without an id, so this also shows that such a message does
    // not run its tool.
    EXPECT_TRUE(backend.calls.empty());
}

// A batch is checked whole before any element runs: a fault anywhere in the
// line is the one parse error that json::parse finds there, and nothing runs.
TEST(McpLine, AFaultAnywhereInABatchRunsNoElement) {
    const std::string call = R"({"id":1,"method":"tools/call","params":{"name":"parity"}})";
    // In each line a complete, runnable call comes before the fault. A server that ran elements as
    // it parsed them would have called the backend before it reached the error.
    const std::string lines[] = {
        "[" + call + ",]",          "[" + call + "," + call, "[" + call + "] x",
        "[" + call + "][]",         "[" + call + ",tru]",    "[" + call + "," + nested(127) + "]",
        "[" + call + ",{\"a\" 1}]", " [" + call + "]\u00a0", "[" + call + ",\"\\x\"]",
        "[" + call + ",1e999]",     "[" + call + ",\"\t\"]",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        FakeBackend backend;
        // The expected wording comes from parsing the same line with json::parse, so the test
        // holds the server to the parser's message and position without spelling them out.
        auto expected = json::parse(line);
        ASSERT_FALSE(expected.ok());
        auto reply = json::parse(handle(backend, line));
        ASSERT_TRUE(reply.ok());
        EXPECT_EQ((*reply)["error"],
                  (json::Value{{"code", -32700}, {"message", "parse error: " + expected.error().message()}}));
        EXPECT_TRUE(backend.calls.empty());
    }
    FakeBackend backend;
    // The batch's own bracket counts as a level: 126 nested arrays make 127 levels and are
    // accepted, while the 127 in the list above make 128 and are refused. Accepted, the nested
    // array is merely no request, so it gets an error in its own place and the elements around it
    // are answered.
    EXPECT_EQ(
        handle(backend, "[" + call + "," + nested(126) + ",{\"id\":2,\"method\":\"ping\"}]"),
        R"([{"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"method\": \"engine.parity\",\n  )"
        R"(\"params\": {}\n}","type":"text"}],"isError":false}},{"error":{"code":-32600,"message":"invalid )"
        R"(request"},"id":null,"jsonrpc":"2.0"},{"id":2,"jsonrpc":"2.0","result":{}}])");
}

// What the server run as a process (this test program serves MCP on its
// standard streams when VELMORA_TEST_MCP_SERVER is set) wrote and its peak
// resident size.
struct ServedProcess {
    // The raw status from waitpid, where 0 means a normal exit with code 0. It stays -1 when the
    // process was not started or not waited for, so checking it first catches both.
    int status = -1;
    // Read from the file the child writes about itself; 0 when that file gives no number.
    long peak_kib = 0;
    std::uint64_t invalid_requests = 0;
    std::uint64_t bytes = 0;
    // At most the first and the last 64 bytes of the output, so that several megabytes of replies
    // need not be kept to check both ends.
    std::string head, tail;
};

// `held`, when given, is the most bytes of a line the server holds in memory.
ServedProcess serve_in_process(const std::filesystem::path& input, const char* held = nullptr) {
    ServedProcess out;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return out;
    // The child gets this environment without its VELMORA_TEST_MCP_ entries, so settings left from
    // elsewhere cannot change what is measured; the ones wanted here are added below.
    std::vector<std::string> env;
    std::string asan = "quarantine_size_mb=0";
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // Inherited options are kept and ours is put behind them, where it wins over an earlier
        // setting of the same option: `ASAN_OPTIONS=a=1` becomes `a=1:quarantine_size_mb=0`. The
        // 13 is the length of the name with its equals sign.
        if (entry.rfind("ASAN_OPTIONS=", 0) == 0)
            asan = entry.substr(13) + ":" + asan;
        else if (entry.rfind("VELMORA_TEST_MCP_", 0) != 0)
            env.push_back(entry);
    }
    // Freed blocks go back at once, so that the peak is what the server holds.
    env.push_back("ASAN_OPTIONS=" + asan);
    env.push_back("VELMORA_TEST_MCP_SERVER=1");
    const std::filesystem::path peak = input.string() + ".peak";
    env.push_back("VELMORA_TEST_MCP_PEAK_FILE=" + peak.string());
    if (held != nullptr)
        env.push_back(std::string("VELMORA_TEST_MCP_HELD_LINE=") + held);
    // These pointers lead into the strings of `env`, so they are taken only after its last
    // push_back; growing the vector later would leave them dangling.
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    char* argv[] = {self.data(), nullptr};
    // In the child, descriptor 0 becomes the input file and 1 the pipe, while stderr stays that of
    // the test. Both pipe ends close on exec, but the copy that dup2 makes does not carry that
    // flag and survives.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    pid_t pid = 0;
    // Once the child is started, the parent has to close its own write end as well: while it stays
    // open, the loop below would never see the end of the output.
    const int spawned = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return out;
    }
    const std::string needle = R"("code":-32600)";
    std::string carry;
    std::vector<char> buf(1 << 16);
    for (;;) {
        const ssize_t n = ::read(fds[0], buf.data(), buf.size());
        // A read broken off by a signal is tried again. End of file, or another error, ends the
        // loop.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        const std::string_view got(buf.data(), static_cast<std::size_t>(n));
        out.bytes += got.size();
        // Filled over several reads if need be, since the first one may bring fewer than 64 bytes.
        if (out.head.size() < 64)
            out.head = (out.head + std::string(got)).substr(0, 64);
        out.tail += got;
        if (out.tail.size() > 64)
            out.tail.erase(0, out.tail.size() - 64);
        // The carried bytes are too few to hold the needle: nothing is counted twice.
        const std::string chunk = carry + std::string(got);
        for (auto at = chunk.find(needle); at != std::string::npos; at = chunk.find(needle, at + 1))
            ++out.invalid_requests;
        // The needle has 13 bytes, so up to 12 are carried over. A match cut by a read is found
        // that way: `"code":-32` at the end of one piece and `600` at the start of the next join
        // up in the following chunk.
        carry = chunk.substr(chunk.size() - std::min(chunk.size(), needle.size() - 1));
    }
    ::close(fds[0]);
    // The child writes its peak before it exits, so the file is complete only once waitpid has
    // returned.
    if (::waitpid(pid, &out.status, 0) == pid)
        std::ifstream(peak) >> out.peak_kib;
    return out;
}

// A batch is answered element by element into the stream: the batch is never
// held as values nor its reply as one text, so a long batch of elements that
// are no requests (one error reply each) costs hardly more than one of them.
// So it does when the line itself goes to a file as it is read; a fault at its
// end is then still the one parse error, and no element is answered.
TEST(McpServe, ALongBatchIsAnsweredWithoutBeingHeldWhole) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("velmora-mcp-batch-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    constexpr std::size_t kElements = 100000;
    {
        // The three files are closed at the end of this block, which writes out their buffers
        // before a child reads them.
        std::ofstream one(dir / "one.jsonl");
        // A batch of one element gives the baseline: its peak is what the process needs anyway,
        // and is taken off the peak of the long batch below.
        one << "[1]\n";
        std::ofstream many(dir / "many.jsonl");
        many << '[';
        for (std::size_t k = 0; k < kElements; ++k)
            many << (k == 0 ? "1" : ",1");
        many << "]\n";
        // Ten thousand valid pings, each followed by a comma, so the only fault is the last byte
        // but one of the file. If elements were answered before the whole line was checked, the
        // output would hold ping replies.
        std::ofstream faulty(dir / "faulty.jsonl");
        faulty << '[';
        for (std::size_t k = 0; k < kElements / 10; ++k)
            faulty << R"({"id":1,"method":"ping"},)";
        faulty << "]\n";
    }
    const ServedProcess one = serve_in_process(dir / "one.jsonl");
    const ServedProcess many = serve_in_process(dir / "many.jsonl");
    // The line is about 200000 bytes long, well above the 65536 allowed here, so it goes to a
    // file.
    const ServedProcess many_in_file = serve_in_process(dir / "many.jsonl", "65536");
    const ServedProcess faulty = serve_in_process(dir / "faulty.jsonl", "65536");
    // Removed before the assertions, which may leave the test early. The peak files lie in the
    // same folder and have been read by now.
    std::filesystem::remove_all(dir);
    const std::string invalid =
        R"({"error":{"code":-32600,"message":"invalid request"},"id":null,"jsonrpc":"2.0"})";
    ASSERT_EQ(one.status, 0);
    EXPECT_EQ(one.invalid_requests, 1u);
    for (const ServedProcess* served : {&many, &many_in_file}) {
        SCOPED_TRACE(served == &many ? "held" : "in a file");
        ASSERT_EQ(served->status, 0);
        EXPECT_EQ(served->invalid_requests, kElements);
        // Each of n replies comes with one more byte: n - 1 commas and the closing bracket. The
        // opening bracket and the line feed make the 2. With replies of 79 bytes that is 100000 *
        // 80 + 2 = 8000002.
        EXPECT_EQ(served->bytes, kElements * (invalid.size() + 1) + 2);
        EXPECT_EQ(served->head, ("[" + invalid + "," + invalid).substr(0, 64));
        // The text built here is 3 bytes longer than one reply, for the comma, the bracket and the
        // line feed; the offset leaves exactly its last 64 bytes.
        EXPECT_EQ(served->tail, ("," + invalid + "]\n").substr(invalid.size() + 3 - 64));
        // Held whole, the values and replies of this batch take about 100 MB.
        EXPECT_LT(served->peak_kib - one.peak_kib, 16 * 1024)
            << served->peak_kib << " KiB against " << one.peak_kib;
    }
    ASSERT_EQ(faulty.status, 0);
    // Each ping with its comma takes 25 bytes. The opening bracket is column 1 and the elements
    // fill columns 2 to 250001, so the closing bracket that the error points at is column 10000 *
    // 25 + 2 = 250002.
    const std::string fault = fmt::format(
        R"({{"error":{{"code":-32700,"message":"parse error: trailing comma at line 1 column {}"}},)"
        R"("id":null,"jsonrpc":"2.0"}})"
        "\n",
        kElements / 10 * 25 + 2);
    // The output is exactly as long as the one error line, so no ping was answered besides it.
    EXPECT_EQ(faulty.bytes, fault.size());
    EXPECT_EQ(faulty.head, fault.substr(0, 64));
    EXPECT_EQ(faulty.tail, fault.substr(fault.size() - 64));
}

TEST(McpServe, ServesLineByLineUntilTheInputEnds) {
    FakeBackend backend;
    // Six lines of which four are answered: the empty one and the message without an id write
    // nothing. The first ends in CR LF and the last has no line feed at all; both still count as
    // whole lines.
    std::istringstream in("{\"id\":1,\"method\":\"ping\"}\r\n"
                          "\n"
                          "not json\n"
                          "\xfe\xff\n"
                          "{\"method\":\"ping\"}\n"
                          "{\"id\":2,\"method\":\"ping\"}");
    std::ostringstream out;
    auto r = serve(backend, in, out);
    ASSERT_TRUE(r.ok()) << r.error().message();
    std::istringstream lines(out.str());
    std::vector<std::string> got;
    for (std::string l; std::getline(lines, l);)
        got.push_back(l);
    ASSERT_EQ(got.size(), 4u) << out.str();
    EXPECT_EQ(got[0], R"({"id":1,"jsonrpc":"2.0","result":{}})");
    // Neither the text that is no JSON nor the bytes that are no UTF-8 end the run; each gets its
    // own error, in the order of the input.
    EXPECT_NE(got[1].find("-32700"), std::string::npos);
    EXPECT_NE(got[2].find("valid UTF-8"), std::string::npos);
    EXPECT_EQ(got[3], R"({"id":2,"jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(out.str().back(), '\n');
}

// The descriptors this process holds open on entries of `folder`.
std::vector<std::string> open_in(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        // An entry whose link cannot be read, for instance because it has gone since it was
        // listed, is passed over instead of throwing.
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        // The slash keeps out the folder itself and any other whose name merely begins the same
        // way. For a file that has lost its name, the link still gives the old path, followed by `
        // (deleted)`.
        if (!ec && target.rfind(folder.string() + "/", 0) == 0)
            out.push_back(target);
    }
    return out;
}

// A line longer than what the server holds in memory waits in a temporary
// file without a name while it is answered; what it writes and what runs are
// those of the same line held whole, whatever the line holds and wherever the
// pieces it is read in cut it.
TEST(McpServe, ALineHeldInAFileIsAnsweredAsTheSameLineHeldWhole) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("velmora-mcp-lines-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto repeat = [](std::string_view text, std::size_t n) {
        std::string out;
        for (std::size_t k = 0; k < n; ++k)
            out += text;
        return out;
    };
    // Builds a batch of n parity calls with ids from 0 up, then a message without an id and a
    // string that is no request. The closing bracket is left to `tail`, which lets a caller end
    // the batch well or put a fault behind thousands of good elements.
    auto calls = [&](std::size_t n, std::string_view tail) {
        std::string batch = "[";
        for (std::size_t k = 0; k < n; ++k)
            batch += fmt::format(R"({{"id":{},"method":"tools/call","params":{{"name":"parity"}}}},)", k);
        return batch + R"({"method":"ping"},"x")" + std::string(tail);
    };
    // One call whose params hold numbers at the edges of what a double or a 64-bit integer can
    // hold, very long digit runs, a key given twice, and 400000 bytes of escapes with surrogate
    // pairs. If reading it in pieces changed any of this, the params the backend records would
    // differ.
    const std::string execute =
        R"({"id":[1,{"b":2}],"method":"tools/call","params":{"name":"execute","arguments":{"command":"c",)"
        R"("params":{"n":[0,-0,1.5,-2.25e-3,1e308,4.9e-324,1e-400,18446744073709551615,)"
        R"(-9223372036854775808,18446744073709551616,)" +
        repeat("1", 300) + "," + repeat("0.", 1) + repeat("0", 3000) + R"(1],"a":1,"a":2,"s":")" +
        repeat("\\u00e9\\ud83d\\ude00\\n", 20000) + R"("}}}})";
    // Odd and even offsets before the long runs of two-, three- and
    // four-byte characters, so that the pieces cut them everywhere.
    const std::string lines[] = {
        "",
        " \t ",
        "\r",
        R"({"id":1,"method":"ping"})",
        R"({"method":"ping"})",
        R"({"id":"a","method":"nope/x"})",
        "5",
        "[]",
        "[[]]",
        R"([{"method":"ping"},{"method":"x"}])",
        R"({"id":1,"method":"ping"} {"id":2,"method":"ping"})",
        "hello",
        "\xff",
        "{\"id\":1,\"method\":\"ping\",\"x\":\"\xc3\x28\"}",
        calls(3000, "]"),
        calls(3000, ",]"),
        calls(3000, "] 1"),
        calls(3000, ",\"\\q\"]"),
        calls(3000, ",1e999]"),
        calls(3000, "]\u00a0"),
        calls(3000, ""),
        "[" + repeat("[", 127) + "1" + repeat("]", 127) + "," + calls(3000, "]]"),
        execute,
        execute + "\r",
        repeat("\u00a0\u3000 ", 30000),
        repeat("\u00a0\u3000 ", 30000) + "\u2028x",
        repeat("\u00a0\u3000 ", 30000) + "\xe3\x80",
        R"({"id":")" + repeat("\u00e9", 50000) + R"(","method":"ping"})",
        R"({"id":"x)" + repeat("\u20ac", 50000) + "\xe2\x82\x28" + R"(","method":"ping"})",
        R"({"id":"xy)" + repeat("\U0001F600", 40000) + "\xf0\x9f\x98" + R"(","method":"ping"})",
        R"({"id":")" + repeat("\U0001F600", 40000) + R"(","method":"ping"} )" + repeat("\u00e9", 40000),
        calls(2000, "]") + "\r",
    };
    std::string input;
    for (const std::string& line : lines)
        input += line + "\n";
    // Ended without a line feed, after a carriage return that stays.
    input += calls(2000, "]\r");

    struct Run {
        std::string out;
        std::vector<std::string> calls;
        std::size_t seen_open = 0; // calls that found the line's file open
    };
    // Serves the whole input once and returns what was written and called. A null `held` leaves
    // the server's usual limit, `named` switches how the temporary file is made, and `tmp` is
    // where it goes. All three settings are process-wide, so they are undone before returning;
    // otherwise later runs and tests would inherit them.
    auto run = [&](const char* held, bool named, const std::filesystem::path& tmp) {
        ::setenv("TMPDIR", tmp.c_str(), 1);
        if (held != nullptr)
            ::setenv("VELMORA_TEST_MCP_HELD_LINE", held, 1);
        platform::detail::use_named_temporaries(named);
        Run r;
        FakeBackend backend([&](const std::string& method, const json::Value& params) -> BackendResult {
            r.calls.push_back(method + " " + json::dump_compact(params));
            const auto open = open_in(folder);
            // Looked at from inside a backend call, that is, while the line is being answered:
            // there must be exactly one open file, and it must already be without a name.
            r.seen_open += open.size() == 1 && open[0].ends_with(" (deleted)") ? 1 : 0;
            return json::Value{{"method", method}, {"params", params}};
        });
        std::istringstream in(input);
        std::ostringstream out;
        EXPECT_TRUE(serve(backend, in, out).ok());
        platform::detail::use_named_temporaries(false);
        ::unsetenv("VELMORA_TEST_MCP_HELD_LINE");
        ::unsetenv("TMPDIR");
        // After the run no descriptor is left open and no file is left in the folder, named
        // temporaries included.
        EXPECT_TRUE(open_in(folder).empty());
        EXPECT_TRUE(std::filesystem::is_empty(folder));
        r.out = std::move(out).str();
        return r;
    };
    const Run whole = run(nullptr, false, folder);
    // Of the 32 lines in the table six get no reply: three blank ones, the message without an id,
    // the batch of two such messages, and the long run of spaces. The other 26 and the line added
    // at the end make 27.
    ASSERT_EQ(std::count(whole.out.begin(), whole.out.end(), '\n'), 27) << whole.out.substr(0, 2000);
    // Only the well-formed batches and the two execute lines reach the backend. The batches that
    // end in a fault add nothing, though each holds 3000 good calls.
    ASSERT_EQ(whole.calls.size(), 3000u + 2u + 2000u + 2000u);
    EXPECT_EQ(whole.seen_open, 0u);
    for (const char* held : {"0", "70000"}) {
        for (bool named : {false, true}) {
            SCOPED_TRACE(fmt::format("{} bytes held, named {}", held, named));
            const Run file = run(held, named, folder);
            // Compared inside EXPECT_TRUE, so a mismatch does not print two very long outputs.
            EXPECT_TRUE(file.out == whole.out);
            EXPECT_TRUE(file.calls == whole.calls);
            // Holds for 70000 too, because each line that runs something is longer than that: a
            // parity call takes at least 58 bytes, so even 2000 of them come to 116000.
            EXPECT_EQ(file.seen_open, whole.calls.size());
        }
    }
    // Where no file can be made, the line is held whole after all.
    const Run no_folder = run("0", false, folder / "absent");
    EXPECT_TRUE(no_folder.out == whole.out);
    EXPECT_TRUE(no_folder.calls == whole.calls);
    std::filesystem::remove_all(folder);
}

TEST(McpServe, EmptyInputEndsAtOnceAndAFailedWriteStopsTheRun) {
    FakeBackend backend;
    std::istringstream empty("");
    std::ostringstream out;
    EXPECT_TRUE(serve(backend, empty, out).ok());
    EXPECT_EQ(out.str(), "");

    std::istringstream in("{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"ping\"}\n");
    // A stream without a buffer is in a failed state from the start, so the first reply cannot be
    // written and serve has to report it.
    std::ostream broken(nullptr);
    EXPECT_FALSE(serve(backend, in, broken).ok());
}

// A request stream made on the fly: a line of `pad` bytes, then a ping, so the
// test holds no more of the long line than the server does.
class GeneratedInput : public std::streambuf {
public:
    explicit GeneratedInput(std::size_t pad) : left_(pad) {}

protected:
    // Called when the current piece is used up. For a pad of 70000 it hands out 65536 bytes, then
    // 4464, then the tail, then end of file. The same chunk is shown again each time, so the
    // memory used does not grow with the pad.
    int_type underflow() override {
        if (left_ > 0) {
            const std::size_t n = std::min(left_, chunk_.size());
            left_ -= n;
            setg(chunk_.data(), chunk_.data(), chunk_.data() + n);
        } else if (!tail_done_) {
            tail_done_ = true;
            setg(tail_.data(), tail_.data(), tail_.data() + tail_.size());
        } else {
            return traits_type::eof();
        }
        // Gives the next character without consuming it, as underflow must. to_int_type keeps a
        // byte above 0x7f from being taken for end of file.
        return traits_type::to_int_type(*gptr());
    }

private:
    // Bytes of the long line still to be handed out; the tail follows once it reaches 0.
    std::size_t left_;
    bool tail_done_ = false;
    std::string chunk_ = std::string(1 << 16, 'x');
    // Opens with the line feed that ends the long line, so the ping stands on a line of its own.
    std::string tail_ = "\n{\"id\":2,\"method\":\"ping\"}\n";
};

TEST(McpServe, AnOversizeLineIsAParseErrorAndTheNextLineIsServed) {
    FakeBackend backend;
    // One byte more than the limit named in the expected message. The filler would be a parse
    // error at any length, so it is the wording that shows the line was refused for its size.
    GeneratedInput source(90527065);
    std::istream in(&source);
    std::ostringstream out;
    ASSERT_TRUE(serve(backend, in, out).ok());
    EXPECT_EQ(out.str(),
              "{\"error\":{\"code\":-32700,\"message\":\"parse error: request longer than 90527064 "
              "bytes\"},\"id\":null,\"jsonrpc\":\"2.0\"}\n"
              "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

// Sends one message with id 1 and returns the whole reply. Null params mean that the key is left
// out, so this helper cannot send an explicit null. As there is an id, a missing reply fails the
// test, and the caller then gets a null value.
json::Value request(AutomationBackend& backend, std::string_view method, json::Value params = nullptr) {
    json::Value message = {{"id", 1}, {"method", std::string(method)}};
    if (!params.is_null())
        message["params"] = std::move(params);
    auto reply = handle_message(backend, message);
    EXPECT_TRUE(reply.has_value());
    return reply ? *reply : json::Value();
}

TEST(McpMethods, InitializeChoosesAVersionAndNamesTheBackend) {
    FakeBackend backend;
    // The three versions the server knows are echoed back. An unknown one, a number, or none at
    // all gets 2025-06-18; null in this table stands for leaving the key out.
    const std::pair<json::Value, std::string> versions[] = {
        {"2025-03-26", "2025-03-26"}, {"2024-11-05", "2024-11-05"}, {"2025-06-18", "2025-06-18"},
        {"2026-01-01", "2025-06-18"}, {20250326, "2025-06-18"},     {nullptr, "2025-06-18"},
    };
    for (const auto& [asked, answered] : versions) {
        json::Value params = json::Value::object();
        if (!asked.is_null())
            params["protocolVersion"] = asked;
        EXPECT_EQ(request(backend, "initialize", params)["result"]["protocolVersion"], answered) << asked;
    }
    // Sent without params altogether, which initialize accepts as well.
    json::Value result = request(backend, "initialize")["result"];
    std::string text = json::dump_compact(result);
    EXPECT_EQ(text.rfind(R"({"capabilities":{"resources":{},"tools":{}},"instructions":")", 0), 0u) << text;
    EXPECT_EQ(result["serverInfo"], (json::Value{{"name", "velmora"}, {"version", "0.17.1"}}));
    std::string instructions = result["instructions"];
    // One line feed in all, so the backend line is the second and the last.
    EXPECT_EQ(std::count(instructions.begin(), instructions.end(), '\n'), 1);
    EXPECT_NE(instructions.find("\nBackend: fake backend."), std::string::npos);
    // The name is read anew for each initialize, so a change shows up in the next answer.
    backend.name = "renamed";
    std::string again = request(backend, "initialize")["result"]["instructions"];
    EXPECT_EQ(again.substr(again.find('\n')), "\nBackend: renamed.");
}

TEST(McpMethods, PingListsAndTemplatesIgnoreTheirParams) {
    FakeBackend backend;
    // An array, an unknown key and a plain string: none of them is an error, and the answer does
    // not depend on them.
    for (json::Value params : {json::Value::array({1, 2}), json::Value{{"cursor", "x"}}, json::Value("s")}) {
        EXPECT_EQ(request(backend, "ping", params)["result"], json::Value::object());
        EXPECT_EQ(request(backend, "tools/list", params)["result"], (json::Value{{"tools", tools()}}));
        EXPECT_EQ(request(backend, "resources/templates/list", params)["result"],
                  (json::Value{{"resourceTemplates", json::Value::array()}}));
    }
    EXPECT_EQ(json::dump_compact(request(backend, "resources/list")["result"]),
              R"({"resources":[{"description":"The open session as JSON","mimeType":"application/json",)"
              R"("name":"Session","uri":"velmora://session"},{"description":"All commands",)"
              R"("mimeType":"application/json","name":"Commands","uri":"velmora://commands"}]})");
    // The lists come from the server itself and need no working backend.
    EXPECT_TRUE(backend.calls.empty());
}

TEST(McpMethods, ResourcesReadThroughTheBackend) {
    // Echoes the params under `asked`, so the expected text below also proves that the session is
    // asked for in full detail.
    FakeBackend backend([](const std::string& method, const json::Value& params) -> BackendResult {
        if (method == "session.inspect")
            return json::Value{{"tracks", json::Value::array({1, 2})}, {"asked", params}};
        return json::Value::array({"track.new"});
    });
    json::Value session = request(backend, "resources/read", {{"uri", "velmora://session"}})["result"];
    // The backend's answer travels as a string inside the reply, hence the escaped quotes. Its
    // keys come out sorted: `asked` stands before `tracks`, although it was put in second.
    EXPECT_EQ(json::dump_compact(session),
              R"({"contents":[{"mimeType":"application/json","text":"{\"asked\":{\"detail\":\"full\"},)"
              R"(\"tracks\":[1,2]}","uri":"velmora://session"}]})");
    json::Value commands = request(backend, "resources/read", {{"uri", "velmora://commands"}})["result"];
    EXPECT_EQ(commands["contents"][0]["text"], R"(["track.new"])");
    ASSERT_EQ(backend.calls.size(), 2u);
    EXPECT_EQ(backend.calls[1].method, "engine.commands");
    EXPECT_EQ(backend.calls[1].params, json::Value::object());

    // URIs are matched exactly: another case, a slash or a space at the end makes them unknown. A
    // uri that is no string, or params that are missing, leave the name in the message empty.
    const std::pair<json::Value, std::string> unknown[] = {
        {json::Value{{"uri", "Velmora://session"}}, "unknown resource Velmora://session"},
        {json::Value{{"uri", "velmora://session/"}}, "unknown resource velmora://session/"},
        {json::Value{{"uri", "velmora://session "}}, "unknown resource velmora://session "},
        {json::Value{{"uri", 5}}, "unknown resource "},
        {json::Value(), "unknown resource "},
    };
    for (const auto& [params, message] : unknown) {
        json::Value reply = request(backend, "resources/read", params);
        EXPECT_EQ(reply["error"], (json::Value{{"code", -32002}, {"message", message}})) << params;
        EXPECT_EQ(reply["id"], 1);
    }
    // Still the two calls from above: an unknown URI is turned down without asking the backend.
    EXPECT_EQ(backend.calls.size(), 2u);
}

TEST(McpMethods, ResourceBackendErrorIsAResourceError) {
    FakeBackend backend([](const std::string&, const json::Value&) -> BackendResult {
        return err(BackendError::control(
            "cannot reach Velmora at 127.0.0.1:7979: Connection refused (os error 111)"));
    });
    json::Value reply = request(backend, "resources/read", {{"uri", "velmora://session"}});
    EXPECT_EQ(reply["error"]["code"], -32002);
    // The backend's message is passed on word for word, under the same code as an unknown
    // resource.
    EXPECT_EQ(reply["error"]["message"],
              "cannot reach Velmora at 127.0.0.1:7979: Connection refused (os error 111)");
    // The failed read does not end the service; the next request on the same backend is answered
    // as usual.
    EXPECT_EQ(handle(backend, R"({"id":2,"method":"ping"})"), R"({"id":2,"jsonrpc":"2.0","result":{}})");
}

} // namespace
} // namespace velmora::automation::mcp
