// Every subcommand under a limit of address space, from the smallest limit
// at which the program starts to the first at which the subcommand does what
// it is asked: it either succeeds or refuses with a message and status 1,
// never aborts, and a refusal leaves every file as it was and nothing it made.
// The sanitizers reserve address space beyond any such limit, so the limits
// are tried on the Release program (./run.sh builds it in build/release, as
// CI does before the tests).

#include <velmora_test_paths.h>

#include <velmora/model/session.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::cli {
namespace {

namespace fs = std::filesystem;

const fs::path kRelease = fs::path(VELMORA_SOURCE_DIR) / "build/release/apps/velmora-cli/velmora-cli";

std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::error_code ec;
    std::string text(static_cast<std::size_t>(fs::file_size(p, ec)), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    return text;
}

struct Ended {
    int status = -1; // the exit status, or 128 plus the signal that ended it
    std::string out, err;
};

// The Release program run in `dir` on `args`, its address space limited to
// `limit` bytes (none: 0), standard input read from `input` when given.
Ended run_limited(const fs::path& dir, const std::vector<std::string>& args, rlim_t limit,
                  const fs::path& input = {}) {
    const fs::path out = dir.parent_path() / (dir.filename().string() + ".out");
    const fs::path err = dir.parent_path() / (dir.filename().string() + ".err");
    std::vector<std::string> argv{kRelease.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> c_args;
    for (auto& a : argv)
        c_args.push_back(a.data());
    c_args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0)
            ::_exit(120);
        const int in_fd = ::open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
        const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in_fd < 0 || out_fd < 0 || err_fd < 0)
            ::_exit(121);
        ::dup2(in_fd, 0);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        if (limit != 0) {
            const struct rlimit lim = {limit, limit};
            ::setrlimit(RLIMIT_AS, &lim);
        }
        ::execv(c_args[0], c_args.data());
        ::_exit(122);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    Ended e;
    e.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    e.out = file_text(out);
    e.err = file_text(err);
    return e;
}

// Every entry below `dir`, each file known by its inode, size and time of
// change: the inputs are links to one set of files, so a file replaced or
// written into shows as another.
std::map<std::string, std::string> contents(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        struct stat st {};
        std::string known = "<folder>";
        if (!e.is_directory() && ::lstat(e.path().c_str(), &st) == 0)
            known = fmt::format("{}:{}:{}.{}", st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        files[fs::relative(e.path(), dir).string()] = known;
    }
    return files;
}

// A session of `tracks` tracks, each one playlist of `clips` clips, as the
// reader's shapes have it.
std::string playlists_session(int tracks, int clips) {
    std::string list;
    int id = 100;
    for (int t = 0; t < tracks; ++t) {
        std::string body;
        for (int k = 0; k < clips; ++k)
            body += fmt::format(
                R"({}{{"id": {}, "name": "", "start": {}, "length": 1, "content": {{"Audio": {{"source": 1, "offset": 0}}}}}})",
                k ? ", " : "", id++, k);
        list += fmt::format(
            R"({}{{"id": {}, "name": "T", "kind": "Audio", "format": "Mono", "color": [1, 2, 3], "height": "Medium",
"playlists": [{{"name": "p", "clips": [{}]}}], "active_playlist": 0, "automation": [], "view": "waveform",
"mixer": {{"volume_db": 0, "pan": [0], "mute": false, "solo": false, "input": "None", "output": "Main",
"inserts": [], "sends": [], "automation_mode": "Read"}}}})",
            t ? ", " : "", t + 1, body);
    }
    std::string text = model::Session::named("s", 48000).to_json();
    return text.replace(text.find("\"tracks\": []"), 12, "\"tracks\": [" + list + "]");
}

// A session of `count` movies, none of them on disk: each is a warning when it opens.
std::string videos_session(int count) {
    std::string list;
    for (int k = 0; k < count; ++k)
        list += fmt::format(R"({}{{"id": {}, "name": "v", "path": "gone/v{}.mp4", "width": 1, "height": 1, )"
                            R"("frame_rate": 25.0, "duration": 1.0, "codec": "h264"}})",
                            k ? ", " : "", k + 1, k);
    std::string text = model::Session::named("s", 48000).to_json();
    return text.replace(text.find("\"videos\": []"), 12, "\"videos\": [" + list + "]");
}

struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string input;                // standard input, for `mcp`
    std::vector<std::string> outputs; // files a success writes
};

class AddressSpace : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kRelease))
            GTEST_SKIP() << "the Release program is not built (./run.sh builds it)";
        root = fs::temp_directory_path() / ("velmora-address-space-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "inputs");
        const Ended demo = run_limited(root / "inputs", {"run", "--demo", "--save", "demo/demo.vmra"}, 0);
        ASSERT_EQ(demo.status, 0) << demo.err;
        std::ofstream(root / "inputs/tracks.vmra") << playlists_session(30, 9000);
        std::ofstream(root / "inputs/videos.vmra") << videos_session(30000);
        std::ofstream(root / "inputs/commands.txt") << "# a track and the whole selection\n"
                                                       "track.new {\"kind\": \"Audio\"}\nedit.select_all {}\n";
        std::ofstream(root / "inputs/requests.jsonl")
            << R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
               "\n"
            << R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"open_session","arguments":{"path":"demo/demo.vmra"}}})"
               "\n"
            << R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"execute","arguments":{"command":"track.new","params":{"kind":"Audio"}}}})"
               "\n"
            << R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"inspect_session","arguments":{}}})"
               "\n"
            << R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"bounce_mix","arguments":{"path":"mix.wav","end":{"seconds":2}}}})"
               "\n";
        const Ended flac = run_limited(root / "inputs", {"convert", "demo/Audio Files/Pad.wav", "pad.flac"}, 0);
        ASSERT_EQ(flac.status, 0) << flac.err;
        inputs = contents(root / "inputs");
    }
    void TearDown() override {
        if (!root.empty())
            fs::remove_all(root);
    }

    // A fresh folder of the inputs to run a case in, linked to them: the
    // program replaces a file it writes, never writes into one.
    fs::path fresh(const std::string& name) {
        const fs::path dir = root / name;
        fs::remove_all(dir);
        fs::copy(root / "inputs", dir, fs::copy_options::recursive | fs::copy_options::create_hard_links);
        return dir;
    }

    // Runs `c` under `limit`: true when it succeeded; every other end must be
    // a refusal as the program promises, checked here.
    bool succeeds_under(const Case& c, rlim_t limit) {
        const fs::path dir = fresh(c.name);
        const Ended e = run_limited(dir, c.args, limit, c.input.empty() ? fs::path() : dir / c.input);
        const std::string where = fmt::format("{} under {} KiB: status {}\n{}", c.name, limit >> 10, e.status, e.err);
        EXPECT_TRUE(e.status == 0 || e.status == 1) << where;
        EXPECT_EQ(e.err.find("panic"), std::string::npos) << where;
        EXPECT_EQ(e.out.find("panic"), std::string::npos) << where;
        bool refused = e.status != 0;
        if (e.status == 1) {
            EXPECT_TRUE(e.err.starts_with("error: ") || e.err.find("\nerror: ") != std::string::npos) << where;
        } else if (!c.input.empty()) {
            // The server answers each request or says why it could not.
            const auto answers = std::count(e.out.begin(), e.out.end(), '\n');
            const bool failed = e.out.find("\"isError\":true") != std::string::npos ||
                                e.out.find("\"error\":") != std::string::npos;
            EXPECT_EQ(answers, 5) << where << e.out.substr(0, 2000);
            if (failed)
                EXPECT_NE(e.out.find("Cannot allocate memory"), std::string::npos) << where << e.out.substr(0, 2000);
            refused = failed;
        }
        auto now = contents(dir);
        if (!refused || !c.input.empty()) {
            // What a success writes (or, for the server, what its requests that were answered wrote).
            for (const auto& o : c.outputs) {
                if (!refused)
                    EXPECT_TRUE(now.count(o)) << where << o;
                std::erase_if(now, [&](const auto& entry) {
                    return entry.first == o || entry.first.starts_with(o + "/");
                });
            }
        }
        if (refused)
            EXPECT_EQ(now, inputs) << where << "files changed or left";
        return !refused && e.status == 0;
    }

    fs::path root;
    std::map<std::string, std::string> inputs;
};

TEST_F(AddressSpace, EverySubcommandSucceedsOrRefusesUnderALimit) {
    // The smallest limit at which the program starts at all.
    rlim_t low = rlim_t{1} << 20;
    rlim_t high = rlim_t{256} << 20;
    ASSERT_EQ(run_limited(root / "inputs", {"--version"}, high).status, 0);
    while (high - low > (rlim_t{1} << 20)) {
        const rlim_t mid = low + (high - low) / 2;
        (run_limited(root / "inputs", {"--version"}, mid).status == 0 ? high : low) = mid;
    }
    const rlim_t starts = high;
    const Case cases[] = {
        {"info-session", {"info", "tracks.vmra"}, "", {}},
        {"info-audio", {"info", "pad.flac"}, "", {}},
        {"info-demo", {"info", "demo/demo.vmra"}, "", {}},
        {"run-warnings", {"run", "--in", "videos.vmra", "--cmd", "edit.select_all={}"}, "", {}},
        {"run-bounce",
         {"run", "--in", "demo/demo.vmra", "--cmd", R"(track.new={"kind":"Audio"})", "--bounce", "bounce.wav",
          "--end", "2"},
         "",
         {"bounce.wav"}},
        {"convert",
         {"convert", "demo/Audio Files/Pad.wav", "out.flac", "--rate", "44100", "--normalize"},
         "",
         {"out.flac"}},
        {"script",
         {"script", "commands.txt", "--in", "demo/demo.vmra", "--save", "saved.vmra"},
         "",
         {"saved.vmra", "Audio Files"}},
        {"mcp", {"mcp"}, "requests.jsonl", {"mix.wav"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first limit that succeeds, found by halving; each limit tried
        // on the way, and a few spread from the start to it, must succeed or
        // be refused as promised.
        rlim_t fails = starts;
        rlim_t works = rlim_t{1} << 30;
        ASSERT_TRUE(succeeds_under(c, works)) << "the case does not succeed under 1 GiB";
        if (succeeds_under(c, fails))
            continue;
        while (works - fails > (rlim_t{4} << 20)) {
            const rlim_t mid = fails + (works - fails) / 2;
            (succeeds_under(c, mid) ? works : fails) = mid;
        }
        for (int k = 1; k < 3; ++k)
            succeeds_under(c, starts + (works - starts) * static_cast<rlim_t>(k) / 3);
        if (::testing::Test::HasFailure())
            return;
    }
}

} // namespace
} // namespace velmora::cli
