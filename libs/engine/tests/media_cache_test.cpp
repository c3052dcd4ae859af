// The decode cache's folders are this user's own, made afresh: what another
// user planted in their place (a link, a folder, a file) is never followed
// or used, at the level of the cache's folder and of the process's folder.

#include "render_support.h"

#include "session_io/media_cache.h"

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace velmora::engine {
namespace {

namespace fs = std::filesystem;
using testing::Scratch;

constexpr uid_t kOther = 65534; // nobody

// Where a child process's cached audio ends up: "memory", or the folder of
// the unnamed file that holds it.
std::string cache_in_child(const std::function<void(pid_t)>& plant, pid_t& child) {
    // `go` holds the child back until the parent has planted, and `report` carries its answer. The
    // fork must come first because the process folder is named after the child's pid, which the
    // plant needs.
    int go[2], report[2];
    if (::pipe(go) != 0 || ::pipe(report) != 0)
        return "no pipe";
    child = ::fork();
    if (child == 0) {
        char c = 0;
        (void)::read(go[0], &c, 1);
        // `kept` has to stay alive during the search below: an unnamed file can be found only
        // while it is open.
        const auto kept = io::keep_decoded({std::vector<float>(4800, 0.25f)}, 48000, "origin.mp3");
        std::string where = "memory";
        if (kept->blocks) {
            for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
                std::error_code ec;
                const std::string target = fs::read_symlink(e.path(), ec).string();
                // Linux shows an unnamed file's descriptor as a link such as
                // "/home/velmora/123/#456 (deleted)", whose parent path is the folder it was made
                // in.
                if (!ec && target.ends_with(" (deleted)") && target.find("/#") != std::string::npos)
                    where = fs::path(target).parent_path().string();
            }
        }
        (void)::write(report[1], where.data(), where.size());
        ::_exit(0);
    }
    // Must finish before the byte is written to `go`, or the child could cache before anything
    // stands in its way.
    plant(child);
    (void)::write(go[1], "g", 1);
    ::close(go[1]);
    ::close(report[1]);
    std::string where;
    char buf[4096];
    // Reads until end of file, which comes only once every write end is closed: the parent's just
    // above, the child's when it exits. A child that dies early yields an empty string, which
    // matches no expected result.
    for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;)
        where.append(buf, static_cast<std::size_t>(n));
    ::close(go[0]);
    ::close(report[0]);
    ::waitpid(child, nullptr, 0);
    return where;
}

TEST(MediaCache, PlantedLinksFoldersAndFilesAreNeverFollowed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make files of another user";
    struct Case {
        const char* name;
        // Plants into the cache home before the child caches; `base` is
        // "<home>/velmora", `pid` the child's.
        std::function<void(const fs::path& base, const fs::path& elsewhere, pid_t pid)> plant;
        bool on_disk; // the cache is used, in a fresh folder of ours
    };
    // Mode 0777 lets everyone write here, so permissions alone would not keep the cache out.
    auto other_folder = [](const fs::path& p) {
        fs::create_directories(p);
        ::chown(p.c_str(), kOther, kOther);
        ::chmod(p.c_str(), 0777);
    };
    // `lchown` changes the owner of the link itself; `chown` would follow it to the target.
    auto other_link = [](const fs::path& to, const fs::path& at) {
        fs::create_symlink(to, at);
        ::lchown(at.c_str(), kOther, kOther);
    };
    // The cache's own folder left open to every user.
    auto open_base = [](const fs::path& base) {
        fs::create_directories(base);
        ::chmod(base.c_str(), 0777);
    };
    // When the cache folder itself belongs to someone else, audio stays in memory. When just the
    // process folder is planted, the cache replaces it and still works on disk.
    const Case cases[] = {
        {"cache folder is a link to another user's folder",
         [&](const fs::path& base, const fs::path& elsewhere, pid_t) { other_link(elsewhere, base); }, false},
        {"cache folder is another user's",
         [&](const fs::path& base, const fs::path&, pid_t) { other_folder(base); }, false},
        {"process folder is a link to another user's folder",
         [&](const fs::path& base, const fs::path& elsewhere, pid_t pid) {
             open_base(base);
             other_link(elsewhere, base / std::to_string(pid));
         },
         true},
        {"process folder is a dangling link",
         [&](const fs::path& base, const fs::path& elsewhere, pid_t pid) {
             // The target does not exist, so a cache that created its folder through the link
             // would leave "none" in `elsewhere`.
             open_base(base);
             other_link(elsewhere / "none", base / std::to_string(pid));
         },
         true},
        {"process folder is another user's",
         [&](const fs::path& base, const fs::path&, pid_t pid) {
             open_base(base);
             other_folder(base / std::to_string(pid));
             std::ofstream(base / std::to_string(pid) / "theirs") << "x";
         },
         true},
        {"process folder is a file",
         [&](const fs::path& base, const fs::path&, pid_t pid) {
             open_base(base);
             std::ofstream(base / std::to_string(pid)) << "x";
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch dir;
        const fs::path home = dir / "home";
        const fs::path base = home / "velmora";
        const fs::path elsewhere = dir / "elsewhere";
        // Only the home is made here; what stands at `base` is up to each plant.
        fs::create_directories(home);
        other_folder(elsewhere);
        ::setenv("XDG_CACHE_HOME", home.c_str(), 1);
        pid_t child = 0;
        // The child inherits XDG_CACHE_HOME at the fork, so it is set before this call and can be
        // unset right after.
        const std::string where = cache_in_child([&](pid_t pid) { c.plant(base, elsewhere, pid); }, child);
        ::unsetenv("XDG_CACHE_HOME");
        // Holds for all six cases: nothing may be written through a link.
        EXPECT_TRUE(fs::is_empty(elsewhere));
        if (!c.on_disk) {
            EXPECT_EQ(where, "memory");
            // `exists` follows links, so with a linked cache folder this also looks inside
            // `elsewhere`.
            EXPECT_FALSE(fs::exists(base / std::to_string(child)));
            continue;
        }
        const fs::path mine = base / std::to_string(child);
        EXPECT_EQ(where, mine.string());
        struct stat st {};
        // `lstat` does not follow a link, so one left in place would show up as such. The mode was
        // 0777 after the plant, so 0700 proves the cache closed the folder.
        ASSERT_EQ(::lstat(base.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        ASSERT_EQ(::lstat(mine.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, ::getuid());
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        // The cached file has no name and leaves no entry; a reused folder would still hold
        // "theirs".
        EXPECT_TRUE(fs::is_empty(mine));
    }
}

} // namespace
} // namespace velmora::engine
