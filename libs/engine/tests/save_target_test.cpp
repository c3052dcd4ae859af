// A save or export whose target cannot take the file is refused before any
// of its other files (media, backups, the group's audio folder) is written;
// a save's reply names the file it wrote.

#include "fixtures.h"
#include "render_support.h"

#include <velmora/engine/demo.h>
#include <velmora/platform/files/atomic_file.h>

#include <fmt/format.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sys/inotify.h>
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

// What happens in a folder (not below it) while it is watched, one line per
// event ("made NAME", "written NAME"): temporary files included, which a
// listing after the fact cannot show.
class FolderWatch {
public:
    explicit FolderWatch(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_MODIFY), 0);
    }
    ~FolderWatch() { ::close(fd_); }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    std::vector<std::string> events() {
        std::vector<std::string> out;
        alignas(inotify_event) char buf[1 << 16];
        for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
            for (char* p = buf; p < buf + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                out.push_back(std::string((e->mask & IN_MODIFY) != 0 ? "written " : "made ") +
                              (e->len > 0 ? e->name : ""));
                p += sizeof(inotify_event) + e->len;
            }
        }
        return out;
    }

private:
    int fd_ = -1;
};

// Every refusal of the final write is made before anything is written: no
// media, no backup, no group audio, and for a bounce no temporary file, which
// is what the render writes into, so nothing was rendered either. Temporary
// files are named ones here, so that making one shows in the folder.
TEST(SaveTarget, ARefusedSaveOrExportLeavesTheFolderAsItWas) {
    platform::detail::use_named_temporaries(true);
    struct Target {
        const char* kind;
        std::function<void(const fs::path&)> make;
        std::string error;           // the end of the refusal
        std::size_t name_length = 0; // a name of this many characters in place of the command's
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
        {"name of 300 characters", [](const fs::path&) {}, ": File name too long", 300},
        {"name of 120000 characters", [](const fs::path&) {}, ": File name too long", 120000},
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
        {"file.bounce_mix", "b.wav", ""},
    };
    for (const auto& t : targets) {
        for (const auto& c : commands) {
            SCOPED_TRACE(fmt::format("{} at the target of {}", t.kind, c.id));
            Scratch dir;
            Engine e = with_unsaved_audio();
            const std::string file = c.file;
            const fs::path target = dir / (t.name_length == 0 ? file
                                                              : std::string(t.name_length - 4, 'n') +
                                                                    file.substr(file.find('.')));
            t.make(target);
            const auto before = listing(dir.path());
            FolderWatch watch(dir.path());
            auto r = e.execute(c.id, J(fmt::format(R"({{"path":"{}"{}}})", target.string(), c.extra)));
            ASSERT_FALSE(r.ok());
            EXPECT_TRUE(r.error().display().ends_with(t.error)) << r.error().display().substr(0, 200);
            EXPECT_EQ(listing(dir.path()), before);
            EXPECT_EQ(watch.events(), std::vector<std::string>{});
        }
    }
    platform::detail::use_named_temporaries(false);
}

// Stems and clip files: every file's name is checked before the first is
// rendered, so a name the folder cannot take writes none of them.
TEST(SaveTarget, StemsAndClipFilesCheckEveryNameBeforeTheFirstRender) {
    platform::detail::use_named_temporaries(true);
    Scratch dir;
    // Three-byte letters: a session name of 60 and a track name of 30 make a
    // stem's file name longer than the folder takes, while the first track's
    // stem, "Audio 1", would fit; a clip name of 100 does the same alone.
    const auto wide = [](int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += "\u3042";
        return out;
    };
    Engine e(Session::named(wide(60), 48000));
    ASSERT_TRUE(e.execute("track.new", J(R"({"kind":"audio","format":"stereo"})")).ok());
    ASSERT_TRUE(
        e.execute("offline.process", J(R"({"process":"signal_generator","start":0,"end":4800})")).ok());
    ASSERT_TRUE(e.execute("track.new", J(R"({"kind":"audio","format":"stereo"})")).ok());
    ASSERT_TRUE(e.execute("track.rename",
                          J(fmt::format(R"({{"track":{},"name":"{}"}})", e.session->tracks[1].id, wide(30))))
                    .ok());
    const auto clip = e.session->tracks[0].playlists[0].clips[0].id;
    ASSERT_TRUE(
        e.execute("clip.rename", J(fmt::format(R"({{"clip":{},"name":"{}"}})", clip, wide(100)))).ok());
    FolderWatch watch(dir.path());
    auto stems = e.execute("file.bounce_stems", J(fmt::format(R"({{"dir":"{}"}})", dir.path().string())));
    ASSERT_FALSE(stems.ok());
    EXPECT_TRUE(stems.error().display().ends_with(": File name too long")) << stems.error().display();
    auto clips = e.execute("file.export_clips",
                           J(fmt::format(R"({{"dir":"{}","clips":[{}]}})", dir.path().string(), clip)));
    ASSERT_FALSE(clips.ok());
    EXPECT_TRUE(clips.error().display().ends_with(": File name too long")) << clips.error().display();
    EXPECT_TRUE(dir.entries().empty());
    // The check of the first stem's name makes a temporary file and drops it;
    // nothing is written to it and no other file is made.
    for (const std::string& event : watch.events())
        EXPECT_TRUE(event.starts_with("made .") && event.ends_with(".tmp")) << event;
    platform::detail::use_named_temporaries(false);
}

// A target whose last part names a folder is refused by every writer with
// one message, before anything is read or made: no media first, and no
// hidden file named after the extension alone ("./.vmgrp", "..vmra").
TEST(SaveTarget, ATargetThatNamesAFolderIsRefusedByEveryWriter) {
    platform::detail::use_named_temporaries(true);
    Scratch dir;
    // The commands run in "work", so ".." stays in the scratch folder.
    fs::create_directories(dir / "work/x");
    const fs::path previous = fs::current_path();
    fs::current_path(dir / "work");
    Engine e(demo::build_session());
    ASSERT_FALSE(e.session->sources.empty());
    const Id track = e.session->tracks.front().id;
    Id clip = 0;
    for (const auto& t : e.session->tracks)
        for (const auto& c : t.playlists.front().clips)
            if (clip == 0 && std::holds_alternative<model::AudioContent>(c.content))
                clip = c.id;
    ASSERT_NE(clip, 0u);
    struct Command {
        const char* id;
        std::string extra;
    };
    const Command commands[] = {
        {"session.save", R"(,"replace":true)"},
        {"session.save_as", R"(,"replace":true)"},
        {"session.save_copy", R"(,"replace":true)"},
        {"session.save_template", R"(,"replace":true)"},
        {"file.export_selected_tracks_as_session", fmt::format(R"(,"replace":true,"tracks":[{}])", track)},
        {"file.export_session_text", R"(,"replace":true)"},
        {"file.export_clip_groups", fmt::format(R"(,"clips":[{}])", clip)},
        {"file.bounce_mix", ""},
        {"file.export_midi", ""},
        {"file.export_notation", ""},
        {"file.send_to_notation", ""},
        {"file.print_score", ""},
        {"track.save_preset", fmt::format(R"(,"track":{})", track)},
    };
    // An empty path is refused as one (PathParams).
    const std::string targets[] = {"./", "nd/", ".", "..", "x/.", "x/..", (dir / "work/x/").string()};
    for (const auto& target : targets) {
        for (const auto& c : commands) {
            SCOPED_TRACE(fmt::format("{} to {}", c.id, target));
            const auto before = listing(dir.path());
            FolderWatch outer(dir.path()), work(dir / "work"), inner(dir / "work/x");
            auto r = e.execute(c.id, J(fmt::format(R"({{"path":"{}"{}}})", target, c.extra)));
            ASSERT_FALSE(r.ok());
            EXPECT_TRUE(r.error().display().ends_with(fmt::format("{}: {}", target, platform::kFolderNameText)))
                << r.error().display();
            EXPECT_EQ(listing(dir.path()), before);
            for (auto* watch : {&outer, &work, &inner})
                EXPECT_EQ(watch->events(), std::vector<std::string>{});
        }
    }
    fs::current_path(previous);
    platform::detail::use_named_temporaries(false);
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
