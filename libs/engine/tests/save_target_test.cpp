// A save or export whose target cannot take the file is refused before any
// of its other files (media, backups, the group's audio folder) is written;
// a save's reply names the file it wrote.

#include "fixtures.h"
#include "render_support.h"

#include <fmt/format.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

namespace fs = std::filesystem;
using testing::J;
using testing::Scratch;

// A session whose one track holds a generated clip: audio not saved yet.
Engine with_unsaved_audio() {
    Engine e(Session::named("s", 48000));
    EXPECT_TRUE(e.execute("track.new", J(R"({"kind":"audio","format":"stereo"})")).ok());
    auto made = e.execute("offline.process", J(R"({"process":"signal_generator","start":0,"end":4800})"));
    EXPECT_TRUE(made.ok()) << made.error().display();
    EXPECT_FALSE(e.session->sources.empty());
    return e;
}

// Every entry below a folder with its kind and bytes.
std::map<std::string, std::string> listing(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        std::string& v = out[fs::relative(e.path(), folder).string()];
        if (e.is_symlink())
            v = "link";
        else if (e.is_regular_file())
            v = "file " + std::to_string(e.file_size());
        else if (e.is_directory())
            v = "folder";
        else
            v = "special";
    }
    return out;
}

void make_socket(const fs::path& p) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(p.string().size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, p.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
}

TEST(SaveTarget, ARefusedSaveOrExportLeavesTheFolderAsItWas) {
    struct Target {
        const char* kind;
        std::function<void(const fs::path&)> make;
        std::string error; // the end of the refusal
    };
    const Target targets[] = {
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, ": not a regular file"},
        {"socket", make_socket, ": not a regular file"},
        {"folder", [](const fs::path& p) { fs::create_directories(p); }, ": not a regular file"},
        {"link to a FIFO",
         [](const fs::path& p) {
             ASSERT_EQ(::mkfifo((p.parent_path() / "pipe").c_str(), 0600), 0);
             fs::create_symlink("pipe", p);
         },
         ": not a regular file"},
    };
    struct Command {
        const char* id;
        const char* file; // the target's name
        const char* extra;
    };
    const Command commands[] = {
        {"session.save", "s.vmra", R"(,"replace":true)"},
        {"session.save_as", "s.vmra", R"(,"replace":true)"},
        {"session.save_copy", "s.vmra", R"(,"replace":true)"},
        {"file.export_selected_tracks_as_session", "s.vmra", R"(,"replace":true,"tracks":[1])"},
        {"file.export_clip_groups", "g.vmgrp", ""},
    };
    for (const auto& t : targets) {
        for (const auto& c : commands) {
            SCOPED_TRACE(fmt::format("{} at the target of {}", t.kind, c.id));
            Scratch dir;
            Engine e = with_unsaved_audio();
            const fs::path target = dir / c.file;
            t.make(target);
            const auto before = listing(dir.path());
            auto r = e.execute(c.id, J(fmt::format(R"({{"path":"{}"{}}})", target.string(), c.extra)));
            ASSERT_FALSE(r.ok());
            EXPECT_TRUE(r.error().display().ends_with(t.error)) << r.error().display();
            EXPECT_EQ(listing(dir.path()), before);
        }
    }
}

TEST(SaveTarget, TheReplyNamesTheFileWritten) {
    const char* commands[] = {"session.save", "session.save_as", "session.save_copy",
                              "file.export_selected_tracks_as_session"};
    for (const char* id : commands) {
        SCOPED_TRACE(id);
        Scratch dir;
        Engine e = with_unsaved_audio();
        const fs::path given = dir / "songs" / "mix";
        auto r = e.execute(id, J(fmt::format(R"({{"path":"{}","tracks":[1]}})", given.string())));
        ASSERT_TRUE(r.ok()) << r.error().display();
        EXPECT_EQ((*r)["path"], given.string() + ".vmra");
        EXPECT_TRUE(fs::is_regular_file(given.string() + ".vmra"));
        EXPECT_FALSE(fs::exists(given));
    }
}

} // namespace
} // namespace velmora::engine
