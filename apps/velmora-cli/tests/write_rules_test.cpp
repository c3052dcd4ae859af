// One rule for what already has an output's name, held by every writer: a
// link (dangling, or a chain of them) is written through and stays; a FIFO is
// refused as "not a regular file" and stays a FIFO.

#include <velmora_test_paths.h>

#include "cli.h"
#include "run_cli.h"

#include <velmora/audio_io/write.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace velmora::cli {
namespace {

using testing::call;
using testing::shell;

class WriteRules : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("velmora-cli-write-rules-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        auto image = audio_io::write({std::vector<float>(480, 0.5f)}, 48000, audio_io::WriteSpec{});
        ASSERT_TRUE(image.ok());
        std::ofstream(dir / "in.wav", std::ios::binary)
            .write(reinterpret_cast<const char*>(image->data()), static_cast<std::streamsize>(image->size()));
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(WriteRules, LinksAreWrittenThroughAndSpecialFilesRefusedByEveryWriter) {
    struct Writer {
        std::string name;
        std::string ext;
        std::function<std::vector<std::string>(const std::string& out)> args;
    };
    const std::string in = (dir / "in.wav").string();
    auto command = [](const char* id, const std::string& out) {
        return std::vector<std::string>{"run", "--cmd", "track.new", "--cmd",
                                        fmt::format(R"({}={{"path": "{}", "replace": true}})", id, out)};
    };
    const Writer writers[] = {
        {"convert", "wav",
         [&](const std::string& out) {
             return std::vector<std::string>{"convert", in, out};
         }},
        {"run --save", "vmra",
         [](const std::string& out) {
             return std::vector<std::string>{"run", "--save", out};
         }},
        {"run --bounce", "wav",
         [](const std::string& out) {
             return std::vector<std::string>{"run", "--bounce", out};
         }},
        {"parity --write", "md",
         [](const std::string& out) {
             return std::vector<std::string>{"parity", "--write", out};
         }},
        {"session.save", "vmra", [&](const std::string& out) { return command("session.save", out); }},
        {"session.save_as", "vmra", [&](const std::string& out) { return command("session.save_as", out); }},
        {"session.save_copy", "vmra",
         [&](const std::string& out) { return command("session.save_copy", out); }},
        {"session.save_template", "vmra",
         [&](const std::string& out) { return command("session.save_template", out); }},
        {"file.export_selected_tracks_as_session", "vmra",
         [&](const std::string& out) { return command("file.export_selected_tracks_as_session", out); }},
        {"file.export_session_text", "txt",
         [&](const std::string& out) { return command("file.export_session_text", out); }},
    };
    enum class Kind { Link, Dangling, Chain, Fifo };
    const std::pair<Kind, const char*> kinds[] = {{Kind::Link, "link"},
                                                  {Kind::Dangling, "dangling link"},
                                                  {Kind::Chain, "link chain"},
                                                  {Kind::Fifo, "FIFO"}};
    int n = 0;
    for (const auto& w : writers) {
        for (const auto& [kind, kind_name] : kinds) {
            SCOPED_TRACE(w.name + ", " + kind_name);
            const fs::path here = dir / std::to_string(n++);
            fs::create_directories(here / "real");
            const fs::path out = here / ("out." + w.ext);
            const fs::path real = here / "real" / ("target." + w.ext);
            switch (kind) {
            case Kind::Link:
                std::ofstream(real) << "old";
                fs::create_symlink(real, out);
                break;
            case Kind::Dangling:
                fs::create_symlink(real, out);
                break;
            case Kind::Chain:
                std::ofstream(real) << "old";
                fs::create_symlink("real/target." + w.ext, here / "hop");
                fs::create_symlink("hop", out);
                break;
            case Kind::Fifo:
                ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);
                break;
            }
            auto o = call(w.args(out.string()));
            if (kind == Kind::Fifo) {
                EXPECT_EQ(o.code, 1);
                EXPECT_TRUE(o.err.ends_with(out.string() + ": not a regular file\n")) << o.err;
                EXPECT_TRUE(fs::is_fifo(fs::symlink_status(out)));
                continue;
            }
            ASSERT_EQ(o.code, 0) << o.err;
            EXPECT_TRUE(fs::is_symlink(out));
            if (kind == Kind::Chain)
                EXPECT_TRUE(fs::is_symlink(here / "hop"));
            const std::string written = testing::file_bytes(real);
            EXPECT_NE(written, "old");
            EXPECT_FALSE(written.empty());
            // A session's backup goes beside the file written, at the link's end.
            for (const auto& e : fs::directory_iterator(here / "real"))
                if (!(w.ext == "vmra" && e.path().filename() == "Backups"))
                    EXPECT_EQ(e.path(), real) << "left beside the target";
            EXPECT_FALSE(fs::exists(here / "Backups"));
        }
    }
}

// An output whose last part names a folder is refused by every writer of the
// command line with one message before anything is written: a save before its
// media, a conversion before its input is read.
TEST_F(WriteRules, OutputsThatNameAFolderAreRefusedBeforeAnythingIsWritten) {
    const std::string in = (dir / "in.wav").string();
    fs::create_directories(dir / "work/x");
    const fs::path previous = fs::current_path();
    fs::current_path(dir / "work");
    const std::function<std::vector<std::string>(const std::string&)> writers[] = {
        [&](const std::string& out) {
            return std::vector<std::string>{"convert", in, out};
        },
        [](const std::string& out) {
            return std::vector<std::string>{"run", "--demo", "--save", out};
        },
        [](const std::string& out) {
            return std::vector<std::string>{"run", "--demo", "--bounce", out};
        },
        [](const std::string& out) {
            return std::vector<std::string>{"run", "--demo", "--bounce", "b.wav", "--save", out};
        },
        [](const std::string& out) {
            return std::vector<std::string>{"parity", "--write", out};
        },
        [](const std::string& out) {
            return std::vector<std::string>{"run", "--demo", "--cmd",
                                            fmt::format(R"(file.export_clip_groups={{"path":"{}"}})", out)};
        },
    };
    const auto entries = [&] {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            out.push_back(e.path().string());
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto before = entries();
    for (const std::string target : {"", "./", "nd/", ".", "..", "x/.", "x/.."}) {
        // An empty path is said to be one, with no name before it.
        const std::string wanted =
            target.empty() ? ": the path is empty\n" : target + ": the path names a folder, not a file\n";
        for (const auto& args : writers) {
            const auto line = args(target);
            SCOPED_TRACE(fmt::format("{}", fmt::join(line, " ")));
            auto o = call(line);
            EXPECT_EQ(o.code, 1);
            EXPECT_TRUE(o.err.find(wanted) != std::string::npos) << o.err;
            if (target.empty())
                EXPECT_EQ(o.err.find(": : "), std::string::npos) << o.err;
            EXPECT_EQ(entries(), before);
        }
    }
    fs::current_path(previous);
}

// An empty path given to a reader is refused in the words a writer uses, not
// taken for the working folder it would name: every input of the command
// line, every reading command, and the MCP tools that read, without roots
// and under `mcp`'s read roots, where the refusal is the automation's.
TEST_F(WriteRules, AnEmptyPathToAnyReaderIsRefusedAsEmpty) {
    fs::create_directories(dir / "work");
    std::ofstream(dir / "work" / "steps.txt") << "transport.stop {}\n";
    const fs::path previous = fs::current_path();
    fs::current_path(dir / "work");
    const auto entries = [&] {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            out.push_back(e.path().string());
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto before = entries();
    const std::vector<std::string> inputs[] = {
        {"info", ""},
        {"run", "--in", ""},
        {"convert", "", "out.wav"},
        {"script", ""},
        {"script", "steps.txt", "--in", ""},
    };
    for (const auto& line : inputs) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(line, " ")));
        const auto o = call(line);
        EXPECT_EQ(o.code, 1);
        EXPECT_TRUE(o.err.ends_with("error: the path is empty\n")) << o.err;
    }
    // Each reading command, with what it needs besides its path.
    const std::pair<std::string, std::string> commands[] = {
        {"session.open", R"({"path":""})"},
        {"file.import_audio", R"({"path":""})"},
        {"file.import_audio", R"({"paths":[""]})"},
        {"file.import_midi", R"({"path":""})"},
        {"file.import_video", R"({"path":""})"},
        {"file.import_clip_groups", R"({"path":""})"},
        {"file.import_session_data", R"({"path":""})"},
        {"track.load_preset", R"({"path":""})"},
        {"mix.sampler_load", R"({"path":"","track":"Keys"})"},
    };
    for (const auto& [id, params] : commands) {
        SCOPED_TRACE(id + " " + params);
        const auto o = call({"run", "--demo", "--cmd", id + "=" + params});
        EXPECT_EQ(o.code, 1);
        EXPECT_EQ(o.err, "error: " + id + ": the path is empty\n");
    }
    // The same over MCP: the reading tools, and each command through `execute`.
    std::string requests;
    int calls = 0;
    const auto add = [&](const std::string& tool, const std::string& arguments) {
        requests += fmt::format(
            R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"{}","arguments":{}}}}})",
            ++calls, tool, arguments);
        requests += '\n';
    };
    add("open_session", R"({"path":""})");
    add("import_audio", R"({"path":""})");
    add("import_audio", R"({"paths":[""]})");
    for (const auto& [id, params] : commands)
        add("execute", fmt::format(R"({{"command":"{}","params":{}}})", id, params));
    std::ofstream(dir / "requests.txt") << requests;
    const std::string root = (dir / "work").string();
    const std::pair<std::string, std::string> servers[] = {
        {"mcp --demo", "the path is empty"},
        {"mcp --demo --automation-read-root '" + root + "' --automation-write-root '" + root + "'",
         "automation path rejected: path is empty"},
    };
    for (const auto& [server, wanted] : servers) {
        SCOPED_TRACE(server);
        const auto r = shell(std::string(VELMORA_CLI_PATH) + " " + server + " <'" +
                             (dir / "requests.txt").string() + "' 2>/dev/null");
        EXPECT_EQ(r.code, 0);
        std::istringstream replies(r.out);
        std::string reply;
        int answered = 0;
        while (std::getline(replies, reply)) {
            ++answered;
            EXPECT_NE(reply.find(R"("text":")" + wanted + R"(")"), std::string::npos) << reply;
            EXPECT_NE(reply.find(R"("isError":true)"), std::string::npos) << reply;
        }
        EXPECT_EQ(answered, calls);
    }
    fs::remove(dir / "requests.txt");
    EXPECT_EQ(entries(), before);
    fs::current_path(previous);
}

// A target that names one of the caller's descriptors (/dev/stdout,
// /dev/stderr, /dev/fd/N, /proc/self/fd/N) means the file the caller opened
// there, though the program moves its own standard output as it starts: a
// regular file is written as the same output to its path is, and the results
// go where they always go; a pipe is refused as not a regular file, and so is
// nothing the caller did not open.
TEST_F(WriteRules, ATargetNamingACallersDescriptorMeansTheFileOpenThere) {
    const std::string at = "cd '" + dir.string() + "' && ";
    const std::string cli = std::string(VELMORA_CLI_PATH) + " ";
    struct Writer {
        std::string name;
        std::function<std::string(const std::string& out)> line;
    };
    const Writer writers[] = {
        {"convert", [](const std::string& out) { return "convert in.wav " + out; }},
        {"run --bounce", [](const std::string& out) { return "run --demo --end 0.5 --bounce " + out; }},
        {"file.export_midi",
         [](const std::string& out) {
             return R"(run --demo --cmd 'file.export_midi={\"path\":\")" + out + R"(\"}')";
         }},
        {"run --save", [](const std::string& out) { return "run --demo --save " + out; }},
    };
    struct Name {
        std::string target;
        std::string redirect; // what opens the caller's descriptor on `out`
    };
    const Name names[] = {
        {"/dev/stdout", ">out"},           {"/dev/fd/1", ">out"},
        {"/proc/self/fd/1", ">out"},       {"/dev/stderr", "2>out >/dev/null"},
        {"/dev/fd/5", "5>out >/dev/null"},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        // The same output to the file's own path, made as the shell makes it.
        const auto fresh = [&] {
            for (const char* made : {"out", "Audio Files", "Backups"})
                fs::remove_all(dir / made);
        };
        fresh();
        std::ofstream(dir / "out").flush();
        ASSERT_EQ(shell("bash -c \"" + at + cli + w.line("out") + " 2>/dev/null >/dev/null\"").code, 0);
        const std::string reference = testing::file_bytes(dir / "out");
        ASSERT_FALSE(reference.empty());
        for (const Name& n : names) {
            SCOPED_TRACE(n.target);
            fresh();
            const auto r = shell("bash -c \"" + at + cli + w.line(n.target) + " " + n.redirect + "\" 2>&1");
            EXPECT_EQ(r.code, 0) << r.out;
            EXPECT_TRUE(testing::file_bytes(dir / "out") == reference) << "differs";
        }
        // A pipe, and a descriptor the caller did not open, are no file to write.
        for (const auto& [target, said] :
             {std::pair<std::string, std::string>{"/dev/stdout", "not a regular file"},
              {"/dev/fd/1", "not a regular file"},
              {"/dev/fd/7", "Bad file descriptor"}}) {
            SCOPED_TRACE(target);
            const auto r = shell("bash -c \"" + at + cli + w.line(target) + " 2>err.txt | cat\"");
            EXPECT_EQ(r.out, "");
            const std::string errors = testing::file_bytes(dir / "err.txt");
            EXPECT_NE(errors.find(" " + target + ": "), std::string::npos) << errors;
            EXPECT_TRUE(errors.ends_with(said + "\n")) << errors;
        }
    }
    for (const char* left : {"/dev/stdout.vmra", "/dev/Audio Files"})
        EXPECT_FALSE(fs::exists(left)) << left;
}

} // namespace
} // namespace velmora::cli
