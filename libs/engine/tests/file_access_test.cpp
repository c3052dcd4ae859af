// File confinement: roots, the resolution every checked path goes through,
// each way out of a root, and the checked operations.

#include <gtest/gtest.h>

#include <velmora/engine/file_access.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace velmora::engine {
namespace {

namespace fs = std::filesystem;
using file_access::ScopedThreadPolicy;

// Each object makes a temp folder of its own under the system temp directory and removes the whole
// tree when it goes out of scope, so no test sees another's files.
class Scratch {
public:
    Scratch() {
        std::string tmpl = (fs::temp_directory_path() / "velmora-access-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, so it needs the writable buffer, and
        // afterwards `tmpl` holds the name of the folder it made.
        if (::mkdtemp(tmpl.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        // Expected messages below are built from this path by plain string joining. Resolving
        // links in the temp directory's own path first keeps one spelling of it throughout.
        path_ = fs::canonical(tmpl);
    }
    ~Scratch() {
        // The error_code overload doesn't throw; an exception leaving a destructor would end the
        // process. remove_all deletes links themselves and doesn't follow them.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Writes with the plain standard library, past file_access and whatever policy is in force, so
// tests can also use it to play another program. An existing file is truncated. The stream closes
// at the end of the statement, so the text is there for the next line.
void touch(const fs::path& p, const std::string& text = "x") {
    std::ofstream(p) << text;
}

// Returns null when creation fails. EXPECT is used because ASSERT needs a function that returns
// void; the failure is still recorded against the test that called.
PolicyRef make_policy(std::vector<fs::path> read, std::vector<fs::path> write) {
    auto p = FileAccessPolicy::create(read, write);
    EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error().display());
    return p.ok() ? *p : nullptr;
}

// root/ is the read and write root; outside/ lies beside it.
class Confined : public testing::Test {
protected:
    // gtest builds a new fixture object for each test, so each starts from this same tree.
    void SetUp() override {
        fs::create_directories(dir / "root/sub");
        fs::create_directories(dir / "outside/deep");
        touch(dir / "root/file.wav");
        touch(dir / "outside/secret.wav");
        // The link leads to outside/deep and not to outside itself, so that ".." after it lands in
        // outside, right where secret.wav lies.
        fs::create_directory_symlink(dir / "outside/deep", dir / "root/link_out");
        fs::create_symlink(dir / "root/nowhere", dir / "root/dangling");
        root = dir / "root";
        policy = make_policy({root}, {root});
    }
    // Declared first and therefore destroyed last: the policy goes before the tree it refers to is
    // removed.
    Scratch dir;
    fs::path root;
    PolicyRef policy;
};

TEST_F(Confined, EachWayOutIsRefusedAndEachWayInAdmitted) {
    struct Case {
        std::string path;
        AccessKind kind;
        std::string refusal; // "" for admitted
    };
    const std::string r = root.string();
    const std::string outside_read = "automation path rejected: outside the read root " + r + ": ";
    const std::string outside_write = "automation path rejected: outside the write root " + r + ": ";
    // The links show why resolution can't be done on the text alone. In
    // root/link_out/../secret.wav, cancelling "link_out/.." would give root/secret.wav, which
    // looks admitted; following the link gives outside/deep, then outside, then
    // outside/secret.wav, which is refused. With "../../root/file.wav" the walk goes outside/deep,
    // outside, the scratch folder, root, and ends on a file inside, so it is admitted. Folders
    // that don't exist yet are no obstacle to a write, as long as no ".." comes after them.
    const Case cases[] = {
        {r + "/file.wav", AccessKind::Read, ""},
        {r, AccessKind::Read, ""},
        {r + "/sub/new.wav", AccessKind::Write, ""},
        {r + "/new/deeper/x.wav", AccessKind::Write, ""},
        {r + "/sub/../file.wav", AccessKind::Read, ""},
        {r + "/./sub/./", AccessKind::Write, ""},
        {dir.path().string() + "/outside/secret.wav", AccessKind::Read, outside_read},
        {r + "/../outside/secret.wav", AccessKind::Read, outside_read},
        // Through a link inside the root to a folder outside it.
        {r + "/link_out/x.wav", AccessKind::Write, outside_write},
        // ".." after a link is the link target's parent, not the root.
        {r + "/link_out/../secret.wav", AccessKind::Read, outside_read},
        {r + "/link_out/../../root/file.wav", AccessKind::Read, ""},
        {r + "/missing/../file.wav", AccessKind::Read,
         "automation path rejected: parent traversal below a folder that doesn't exist: "},
        {r + "/dangling", AccessKind::Read, "automation path rejected: a link that leads nowhere: "},
        {r + "/dangling/x.wav", AccessKind::Write, "automation path rejected: a link that leads nowhere: "},
        // Letter case names another folder on this file system.
        {dir.path().string() + "/ROOT/file.wav", AccessKind::Read, outside_read},
        {r + "/con.txt", AccessKind::Write,
         "automation path rejected: reserved device names are not allowed: "},
        {r + "/Nul .wav", AccessKind::Write,
         "automation path rejected: reserved device names are not allowed: "},
        {r + "/aux/x.wav", AccessKind::Write,
         "automation path rejected: reserved device names are not allowed: "},
        {r + "/com0.wav", AccessKind::Write, ""},
        {r + "/console", AccessKind::Write, ""},
        {r + "/file.wav/x", AccessKind::Write, "automation path rejected: cannot resolve "},
        {"", AccessKind::Read, "automation path rejected: path is empty"},
    };
    for (const auto& c : cases) {
        // Adds the path to any failure reported in this iteration, since every case fails on the
        // same few lines.
        SCOPED_TRACE(c.path);
        auto result = file_access::check(*policy, c.path, c.kind);
        if (c.refusal.empty()) {
            EXPECT_TRUE(result.ok()) << result.error().message();
        } else {
            // error() is only meaningful on a failed result, so the test stops here if the path
            // was admitted.
            ASSERT_FALSE(result.ok());
            // Compares only the beginning, because a "cannot resolve" message goes on with text
            // the table doesn't spell out.
            EXPECT_EQ(result.error().message().substr(0, c.refusal.size()), c.refusal);
            // Elsewhere the message must end with the path exactly as the caller wrote it, for
            // example with its "/../" still in place, and not with the resolved form.
            if (!c.path.empty() && c.refusal.find("cannot resolve") == std::string::npos) {
                EXPECT_EQ(result.error().message(), c.refusal + c.path);
            }
        }
    }
}

TEST_F(Confined, RelativePathsResolveAgainstTheCurrentFolder) {
    // The current folder belongs to the whole process, so it is put back at the end. The checks in
    // between are EXPECT, which carries on after a failure and so still reaches the restoring
    // line.
    const fs::path before = fs::current_path();
    fs::current_path(root / "sub");
    // From root/sub, "../file.wav" is root/file.wav, while "../../outside/secret.wav" climbs one
    // folder further and leaves the root.
    EXPECT_TRUE(file_access::check(*policy, "../file.wav", AccessKind::Read).ok());
    EXPECT_FALSE(file_access::check(*policy, "../../outside/secret.wav", AccessKind::Read).ok());
    fs::current_path(before);
}

TEST(FileAccessPolicy, RootsAndDisplay) {
    Scratch dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    touch(dir / "file");
    fs::create_directory_symlink(dir / "a", dir / "a_link");

    // Asking for no roots at all succeeds and gives a null policy, which is how "no confinement"
    // is expressed in the rest of these tests.
    auto none = FileAccessPolicy::create({}, {});
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, nullptr);

    // Four spellings of two folders: a_link leads to a, and "a/." is a. The duplicates are dropped
    // and the first order kept, giving a, b.
    const std::vector<fs::path> reads = {dir / "a", dir / "b", dir / "a_link", dir / "a/."};
    auto p = FileAccessPolicy::create(reads, {});
    ASSERT_TRUE(p.ok());
    ASSERT_EQ((*p)->read().size(), 2u);
    const std::string a = (dir / "a").string(), b = (dir / "b").string();
    EXPECT_EQ((*p)->display(), "read " + a + ", " + b + "; write none");
    // With two roots the message says "roots" and lists both; the single-root tests above expect
    // "root".
    auto outside = file_access::check(**p, dir / "file", AccessKind::Read);
    ASSERT_FALSE(outside.ok());
    EXPECT_EQ(outside.error().message(), "automation path rejected: outside the read roots " + a + ", " + b +
                                             ": " + (dir / "file").string());
    // a/x lies inside a read root, but read authority doesn't extend to writing. With no write
    // root the refusal speaks of missing authority, not of being outside a root.
    auto no_write = file_access::check(**p, dir / "a/x", AccessKind::Write);
    ASSERT_FALSE(no_write.ok());
    EXPECT_EQ(no_write.error().message(),
              "automation filesystem access is not granted: write authority is absent: " +
                  (dir / "a/x").string());

    auto write_only = FileAccessPolicy::create({}, std::vector<fs::path>{dir / "a"});
    ASSERT_TRUE(write_only.ok());
    EXPECT_EQ((*write_only)->display(), "read none; write " + a);
    // The path is empty too, yet the answer is about authority: that is settled before the path is
    // looked at. The message ends in ": " because the empty path is appended.
    auto read_refused = file_access::check(**write_only, "", AccessKind::Read);
    ASSERT_FALSE(read_refused.ok());
    EXPECT_EQ(read_refused.error().message(),
              "automation filesystem access is not granted: read authority is absent: ");

    struct Bad {
        std::vector<fs::path> read, write;
        std::string text;
    };
    // The second case has a valid read root, so the error must come from the write list and name
    // that root. A regular file can't serve as a root.
    const Bad bad[] = {
        {{dir / "missing"},
         {},
         "cannot open the automation read root `" + (dir / "missing").string() +
             "`: No such file or directory"},
        {{dir / "a"},
         {dir / "file"},
         "cannot open the automation write root `" + (dir / "file").string() + "`: Not a directory"},
    };
    for (const auto& c : bad) {
        auto r = FileAccessPolicy::create(c.read, c.write);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().display(), c.text);
    }
}

TEST_F(Confined, CheckedOperationsReadOnlyRegularFiles) {
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = (root / "sock").string();
    // Strictly less, so that the terminating zero written by strcpy also fits in the fixed-size
    // sun_path.
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sock_path.c_str());
    // Binding is what creates the socket entry in the folder.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    ScopedThreadPolicy scope(policy);
    // A FIFO without a writer would block a plain open forever.
    for (const fs::path& p : {root / "fifo", root / "sock", root / "sub"}) {
        auto r = file_access::read(p);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().display(), p.string() + ": not a regular file");
        EXPECT_FALSE(file_access::is_file(p));
        EXPECT_FALSE(file_access::write_text(p, "x").ok());
    }
    ::close(sock);
    {
        // Lifts confinement for this block to show that the regular-file rule doesn't depend on a
        // policy. /dev/zero never reaches an end, so reading it whole would not finish.
        ScopedThreadPolicy unconfined(nullptr);
        auto dev = file_access::read("/dev/zero");
        ASSERT_FALSE(dev.ok());
        EXPECT_EQ(dev.error().display(), "/dev/zero: not a regular file");
    }

    ASSERT_TRUE(file_access::create_dir_all(root / "made/deeper").ok());
    ASSERT_TRUE(file_access::write_text(root / "made/deeper/t.txt", "caf\xC3\xA9").ok());
    auto text = file_access::read_to_string(root / "made/deeper/t.txt");
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, "caf\xC3\xA9");
    EXPECT_TRUE(file_access::is_file(root / "made/deeper/t.txt"));

    // 0xC3 opens a two-byte UTF-8 sequence and must be followed by a byte from 0x80 to 0xBF; 0x28
    // is not one. The reported position is that of the opening byte, counted from zero: 'o' is 0,
    // 'k' is 1, 0xC3 is 2.
    const std::uint8_t bad[] = {'o', 'k', 0xC3, 0x28};
    ASSERT_TRUE(file_access::write(root / "bad.txt", bad).ok());
    auto bad_text = file_access::read_to_string(root / "bad.txt");
    ASSERT_FALSE(bad_text.ok());
    EXPECT_EQ(bad_text.error().display(), (root / "bad.txt").string() + ": invalid UTF-8 sequence at byte 2");

    // The file holds four bytes, one over the limit. The call fails instead of returning the first
    // three.
    auto capped = file_access::read_within(root / "bad.txt", 3);
    ASSERT_FALSE(capped.ok());
    EXPECT_EQ(capped.error().display(),
              (root / "bad.txt").string() + " is larger than the 3 bytes Velmora reads");

    // A link inside the root is written through to the file it names, beside which
    // the temporary file was made; the link stays.
    touch(root / "sub/real.txt", "old");
    // A relative link target is resolved from the folder holding the link, here root.
    fs::create_symlink("sub/real.txt", root / "alias.txt");
    ASSERT_TRUE(file_access::write_text(root / "alias.txt", "new").ok());
    EXPECT_TRUE(fs::is_symlink(root / "alias.txt"));
    EXPECT_EQ(*file_access::read_to_string(root / "sub/real.txt"), "new");
    for (const auto& e : fs::directory_iterator(root / "sub"))
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();

    auto missing = file_access::read(root / "missing.wav");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().display(), (root / "missing.wav").string() + ": No such file or directory");

    const fs::path escape = dir / "outside/new.txt";
    auto refused = file_access::write_text(escape, "x");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, EngineError::Kind::Io);
    EXPECT_EQ(refused.error().display(),
              "automation path rejected: outside the write root " + root.string() + ": " + escape.string());
    // The refusal must come before anything is created, not after.
    EXPECT_FALSE(fs::exists(escape));
    // secret.wav exists and is a regular file, so the false answer comes from the policy. is_file
    // doesn't reveal what lies outside the root.
    EXPECT_FALSE(file_access::is_file(dir / "outside/secret.wav"));
}

// Another thread keeps exchanging a folder inside the root with a link to a
// folder outside it while files are written and read there: whatever the
// timing, nothing is made outside and nothing outside is read. Both the
// kernel's beneath-the-root lookup and the component walk are raced.
TEST_F(Confined, ASwapBetweenCheckAndUseLeadsNowhereOutside) {
    const fs::path outside = dir / "outside/swapped";
    for (bool walk : {false, true}) {
        SCOPED_TRACE(walk ? "component walk" : "openat2");
        file_access::detail::force_component_walk(walk);
        // After an earlier pass either name may hold the real folder, depending on how many
        // exchanges ran. remove_all takes a link away without entering it, so both names and the
        // outside folder are rebuilt from nothing.
        fs::remove_all(outside);
        fs::create_directories(outside);
        touch(outside / "secret.txt", "outside");
        fs::remove_all(root / "swap");
        fs::remove_all(root / "swap_link");
        fs::create_directories(root / "swap");
        // The same file name exists on both sides with different text, so what a read returns
        // tells which folder it came from.
        touch(root / "swap/secret.txt", "inside");
        fs::create_directory_symlink(outside, root / "swap_link");

        std::atomic<bool> stop{false};
        // From here to join() nothing may return early: destroying a thread that is still joinable
        // ends the process. That is why no ASSERT stands in between.
        std::thread swapper([&] {
            // RENAME_EXCHANGE swaps the two names in one atomic step, so "swap" is at every moment
            // either the real folder or the link, and never absent.
            while (!stop)
                ::renameat2(AT_FDCWD, (root / "swap").c_str(), AT_FDCWD, (root / "swap_link").c_str(),
                            RENAME_EXCHANGE);
        });
        int read_outside = 0, written = 0, read_inside = 0;
        {
            ScopedThreadPolicy scope(policy);
            for (int i = 0; i < 1500; ++i) {
                // A single write may succeed or be refused, depending on when the exchange falls;
                // both are acceptable. Only where the data ended up is judged, after the loop.
                if (file_access::write_text(root / "swap" / ("w" + std::to_string(i) + ".txt"), "x").ok())
                    ++written;
                if (auto r = file_access::read_to_string(root / "swap/secret.txt"); r.ok())
                    (*r == "outside" ? read_outside : read_inside) += 1;
            }
            // Results are dropped on purpose: a folder made in the wrong place shows up in the
            // listing of the outside folder below.
            for (int i = 0; i < 100; ++i)
                (void)file_access::create_dir_all(root / "swap" / ("made" + std::to_string(i)) / "deeper");
        }
        // The swapper is stopped and joined before anything is listed, so the names no longer move
        // under the checks.
        stop = true;
        swapper.join();
        std::vector<std::string> made_outside;
        for (const auto& e : fs::directory_iterator(outside))
            if (e.path().filename() != "secret.txt")
                made_outside.push_back(e.path().filename().string());
        // The streamed text is evaluated only when the expectation fails, so front() is never
        // called on an empty vector.
        EXPECT_TRUE(made_outside.empty())
            << made_outside.size() << " entries, first " << made_outside.front();
        EXPECT_EQ(read_outside, 0);
        EXPECT_GT(written + read_inside, 0); // the race let some work through inside
    }
    // Turns the forced walk off again so that later tests use the default lookup.
    file_access::detail::force_component_walk(false);
}

TEST_F(Confined, ThreadOverridesNestAndRestoreOnEveryExit) {
    const fs::path secret = dir / "outside/secret.wav";
    EXPECT_TRUE(file_access::check_read(secret).ok()); // nothing in force
    {
        ScopedThreadPolicy outer(policy);
        EXPECT_FALSE(file_access::check_read(secret).ok());
        {
            ScopedThreadPolicy inner(nullptr); // an override of no confinement
            EXPECT_TRUE(file_access::check_read(secret).ok());
        }
        EXPECT_FALSE(file_access::check_read(secret).ok());
        // The throw unwinds `failing`, whose destructor must put the outer policy back; the check
        // after the handler is refused only if it did.
        try {
            ScopedThreadPolicy failing(nullptr);
            throw std::runtime_error("handler failed");
        } catch (const std::runtime_error&) {
        }
        EXPECT_FALSE(file_access::check_read(secret).ok());
        // Other threads do not see this thread's override.
        bool other_allowed = false;
        // The temporary thread is joined within the statement, so other_allowed is settled before
        // it is read. With no override of its own, that thread is unconfined here.
        std::thread([&] { other_allowed = file_access::check_read(secret).ok(); }).join();
        EXPECT_TRUE(other_allowed);
    }
    EXPECT_TRUE(file_access::check_read(secret).ok());
    // The value returned is the override that was in place. Empty means there was none at all,
    // which differs from an override holding a null policy, as `inner` did.
    EXPECT_FALSE(file_access::swap_thread_policy(std::nullopt).has_value());
}

TEST(FileAccessPolicy, ProcessPolicyIsSetOnce) {
    // Setting "no policy" first keeps the rest of this binary unconfined.
    EXPECT_TRUE(file_access::set_process_policy(nullptr));
    Scratch dir;
    // Null counted as a setting, so even a real policy is turned down afterwards and the first
    // choice stands.
    EXPECT_FALSE(file_access::set_process_policy(make_policy({dir.path()}, {})));
    EXPECT_EQ(file_access::process_policy(), nullptr);
    EXPECT_EQ(file_access::policy_in_force(), nullptr);
}

// What one call made is counted as it is made and taken back only while it
// is still that entry, and its files take their names only at the commit:
// inside the write root and outside it alike.
TEST(Transaction, CountsOnlyWhatTheCallMadeAndTakesBackOnlyThat) {
    for (const bool confined : {false, true}) {
        SCOPED_TRACE(confined ? "under a policy" : "unconfined");
        Scratch dir;
        const fs::path here = dir.path();
        ScopedThreadPolicy policy(confined ? make_policy({here}, {here}) : nullptr);
        fs::create_directories(here / "old/keep");
        fs::create_directories(here / "elsewhere");
        fs::create_directory_symlink(here / "elsewhere", here / "link");
        {
            // "new" is made, then ".." leads back to the folder above: "old" and
            // "old/keep" are not made by this call, "fresh" below them is.
            file_access::Transaction made;
            // Under a policy the "new/.." form would be refused, since ".." may not follow a
            // folder that doesn't exist. The confined pass therefore names the folder directly.
            const fs::path through = confined ? here / "old/keep/fresh" : here / "new/../old/keep/fresh";
            ASSERT_TRUE(made.make(through).ok());
            ASSERT_TRUE(made.make(here / "link/inner").ok()); // the link is followed, not counted
            ASSERT_TRUE(file_access::write_text(here / "old/keep/fresh/a.txt", "a", &made).ok());
            ASSERT_TRUE(file_access::write_text(here / "old/keep/b.txt", "b", &made).ok());
            // Appears after the transaction began but not through it, so it counts as someone
            // else's file.
            touch(here / "old/keep/user.txt", "the user's");
            // A file the call would replace waits for commit(), which a failed
            // call never reaches: the user's file stays.
            ASSERT_TRUE(file_access::write_text(here / "old/keep/user.txt", "replaced", &made).ok());
            EXPECT_FALSE(fs::exists(here / "old/keep/b.txt")) << "a file takes its name at the commit";
        }
        EXPECT_TRUE(fs::is_directory(here / "old/keep"));
        EXPECT_FALSE(fs::exists(here / "new"));
        EXPECT_FALSE(fs::exists(here / "old/keep/fresh"));
        EXPECT_FALSE(fs::exists(here / "old/keep/b.txt"));
        // `inner` was made through the link, in elsewhere, and is taken back there, while the link
        // and its target remain.
        EXPECT_FALSE(fs::exists(here / "elsewhere/inner"));
        EXPECT_TRUE(fs::is_symlink(here / "link"));
        // Reads the first line only, which is enough for these one-line files. A missing file
        // gives an empty string.
        const auto text_of = [](const fs::path& p) {
            std::ifstream in(p);
            std::string text;
            std::getline(in, text);
            return text;
        };
        EXPECT_EQ(text_of(here / "old/keep/user.txt"), "the user's");
        // Nothing held is left beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(here / "old/keep"), fs::directory_iterator{}), 1);
        {
            // A call that succeeds puts it in place, and what it made stays.
            file_access::Transaction made;
            ASSERT_TRUE(file_access::write_text(here / "old/keep/user.txt", "replaced", &made).ok());
            ASSERT_TRUE(file_access::write_text(here / "old/keep/new.txt", "new", &made).ok());
            // Until the commit, a reader still sees the old content under the final name.
            EXPECT_EQ(text_of(here / "old/keep/user.txt"), "the user's");
            ASSERT_TRUE(made.commit().ok());
        }
        EXPECT_EQ(text_of(here / "old/keep/user.txt"), "replaced");
        EXPECT_EQ(text_of(here / "old/keep/new.txt"), "new");
        fs::remove(here / "old/keep/new.txt");

        {
            // A made folder that holds someone else's file stays; a file that
            // another program put at the name of a waiting file stays; a made
            // folder swapped for a link is not followed.
            file_access::Transaction made;
            ASSERT_TRUE(made.make(here / "m1/m2").ok());
            ASSERT_TRUE(made.make(here / "s1").ok());
            ASSERT_TRUE(file_access::write_text(here / "m1/mine.txt", "mine", &made).ok());
            // Keeps m2 from being empty, and so m1 above it as well, although this call made both.
            touch(here / "m1/m2/theirs.txt", "theirs");
            touch(here / "m1/mine.txt", "another");
            touch(here / "m1/aside.txt", "aside");
            // The target has a folder of its own, so that following the swapped link during the
            // take-back would have something to damage.
            fs::create_directories(here / "target/s2");
            fs::rename(here / "s1", here / "s1-moved");
            fs::create_directory_symlink(here / "target", here / "s1");
        }
        EXPECT_TRUE(fs::exists(here / "m1/m2/theirs.txt"));
        EXPECT_TRUE(fs::exists(here / "m1/mine.txt"));
        EXPECT_TRUE(fs::exists(here / "m1/aside.txt"));
        EXPECT_TRUE(fs::is_symlink(here / "s1"));
        EXPECT_TRUE(fs::is_directory(here / "target/s2"));
        // The folder this call made now lives under another name. It is left alone, because the
        // entry at the recorded name is no longer the one that was made.
        EXPECT_TRUE(fs::is_directory(here / "s1-moved"));
    }
}

} // namespace
} // namespace velmora::engine
