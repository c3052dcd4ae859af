#include <velmora/platform/files/atomic_file.h>
#include <velmora/platform/files/exit_cleanup.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

// Every case runs with unnamed temporary files and with named ones, as on a
// file system that refuses unnamed files.
class AtomicFileTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        named = GetParam();
        detail::use_named_temporaries(named);
        std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(test.begin(), test.end(), '/', '-');
        dir = fs::temp_directory_path() / ("velmora-atomic-" + std::to_string(::getpid()) + "-" + test);
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        detail::use_named_temporaries(false);
        fs::remove_all(dir);
    }

    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void put(const fs::path& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    }
    // Every entry of a folder whose name is a temporary file of this writer.
    static std::vector<std::string> temporaries(const fs::path& folder) {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().ends_with(".tmp"))
                found.push_back(e.path().filename().string());
        return found;
    }

    // The bytes of an open file, read at its offsets.
    static std::string read_fd(int fd) {
        std::string out;
        char buf[4096];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(fd, buf, sizeof buf, at);
            if (n <= 0)
                return out;
            out.append(buf, static_cast<std::size_t>(n));
            at += n;
        }
    }

    fs::path dir;
    bool named = false;
};

INSTANTIATE_TEST_SUITE_P(Temporaries, AtomicFileTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Named" : "Unnamed"; });

TEST_P(AtomicFileTest, WholeAndStreamedWritesReplaceTheTargetAndKeepItsPermissions) {
    const fs::path target = dir / "song.vmra";
    ASSERT_TRUE(write_file_atomic(target, std::string_view("first")).ok());
    EXPECT_EQ(slurp(target), "first");
    ::chmod(target.c_str(), 0600);

    auto file = AtomicFile::create(target);
    ASSERT_TRUE(file.ok());
    if (named) {
        EXPECT_EQ(file->temporary_path().parent_path(), dir);
        EXPECT_TRUE(is_atomic_temporary(file->temporary_name(), "song.vmra"));
    } else {
        EXPECT_TRUE(file->temporary_path().empty());
        EXPECT_TRUE(temporaries(dir).empty());
    }
    ASSERT_TRUE(file->write(std::string_view("sec")).ok());
    ASSERT_TRUE(file->write(std::string_view("ond")).ok());
    EXPECT_EQ(slurp(target), "first"); // nothing reaches the target before commit
    ASSERT_TRUE(file->commit().ok());
    EXPECT_EQ(file->fd(), -1);
    EXPECT_EQ(slurp(target), "second");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(temporaries(dir).empty());

    // Abandoned, discarded or moved-from writes leave the target and no temporary file.
    {
        auto abandoned = AtomicFile::create(target);
        ASSERT_TRUE(abandoned.ok());
        ASSERT_TRUE(abandoned->write(std::string_view("lost")).ok());
        EXPECT_EQ(temporaries(dir).size(), named ? 1u : 0u);
        AtomicFile moved = std::move(*abandoned);
        auto other = AtomicFile::create(dir / "other");
        ASSERT_TRUE(other.ok());
        other->discard();
    }
    EXPECT_EQ(slurp(target), "second");
    EXPECT_TRUE(temporaries(dir).empty());
    EXPECT_FALSE(fs::exists(dir / "other"));

    // Relative to an open folder.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dfd, 0);
    const std::string bytes = "at";
    ASSERT_TRUE(write_file_atomic_at(dfd, "rel.txt",
                                     std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), 2))
                    .ok());
    ::close(dfd);
    EXPECT_EQ(slurp(dir / "rel.txt"), "at");
}

TEST_P(AtomicFileTest, FailuresNameTheStepAndTheSystemReason) {
    put(dir / "plain", "x");
    fs::create_directories(dir / "folder");
    struct Case {
        fs::path target;
        AtomicFileErrorKind kind;
        int system_error;
        std::string message;
    };
    const Case cases[] = {
        {dir / "no" / "such.wav", AtomicFileErrorKind::CreateTemporary, ENOENT,
         "cannot create a temporary file beside the file: No such file or directory"},
        {dir / "plain" / "x.wav", AtomicFileErrorKind::CreateTemporary, ENOTDIR,
         "cannot create a temporary file beside the file: Not a directory"},
        {dir / "folder", AtomicFileErrorKind::Replace, EISDIR,
         "cannot put the new file in place: Is a directory"},
        // A path that names a folder is refused as such before anything is looked up.
        {dir / "..", AtomicFileErrorKind::FolderName, 0, "the path names a folder, not a file"},
        {dir / "folder" / ".", AtomicFileErrorKind::FolderName, 0, "the path names a folder, not a file"},
        {fs::path(dir.string() + "/new/"), AtomicFileErrorKind::FolderName, 0,
         "the path names a folder, not a file"},
        {fs::path(), AtomicFileErrorKind::FolderName, 0, "the path names a folder, not a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target.string());
        auto r = write_file_atomic(c.target, std::string_view("data"));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, c.kind);
        EXPECT_EQ(r.error().system_error, c.system_error);
        EXPECT_EQ(r.error().message(), c.message);
    }
    EXPECT_TRUE(temporaries(dir).empty());
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_FALSE(fs::exists(dir / "new"));
    EXPECT_EQ(slurp(dir / "plain"), "x");
    for (const char* name : {"", "a/", "/", ".", "..", "a/.", "a/..", "./", "a//"})
        EXPECT_TRUE(names_folder(name)) << name;
    for (const char* name : {"a", "a/b", ".a", "..a", "a.", "a/...", " "})
        EXPECT_FALSE(names_folder(name)) << name;
}

// What the final link or rename would refuse at the name is refused when the
// file is made, with the error the commit would give, and nothing is made;
// the commit asks the same question again.
TEST_P(AtomicFileTest, WhatTheCommitWouldRefuseIsRefusedBeforeAnyByteIsWritten) {
    const std::string longest(255, 'n');
    const std::string too_long(256, 'n');
    const AtomicFileError name_error{AtomicFileErrorKind::Replace, ENAMETOOLONG};
    auto by_path = AtomicFile::create(dir / too_long);
    ASSERT_FALSE(by_path.ok());
    EXPECT_EQ(by_path.error(), name_error);
    EXPECT_EQ(by_path.error().message(), "cannot put the new file in place: File name too long");
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto at = AtomicFile::create_at(fd, too_long);
    ASSERT_FALSE(at.ok());
    EXPECT_EQ(at.error(), name_error);
    EXPECT_EQ(check_entry(fd, too_long).error(), name_error);
    EXPECT_EQ(check_name(fd, too_long).error(), name_error);
    EXPECT_TRUE(check_entry(fd, longest).ok());
    EXPECT_TRUE(fs::is_empty(dir));

    ASSERT_TRUE(write_file_atomic(dir / longest, std::string_view("x")).ok());
    EXPECT_EQ(slurp(dir / longest), "x");

    // A folder that takes the name after the file was made: the commit refuses
    // it with the early check's error and leaves it.
    auto file = AtomicFile::create(dir / "later");
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(file->write(std::string_view("data")).ok());
    fs::create_directories(dir / "later");
    const AtomicFileError folder_error{AtomicFileErrorKind::Replace, EISDIR};
    EXPECT_EQ(file->check_target().error(), folder_error);
    EXPECT_EQ(check_entry(fd, "later").error(), folder_error);
    EXPECT_TRUE(check_name(fd, "later").ok()); // the name alone is fine
    EXPECT_EQ(file->commit().error(), folder_error);
    EXPECT_TRUE(fs::is_directory(dir / "later"));
    EXPECT_TRUE(temporaries(dir).empty());
    ::close(fd);
}

TEST_P(AtomicFileTest, ALinkIsWrittenThroughToTheFileItNames) {
    fs::create_directories(dir / "real");
    fs::create_directories(dir / "links");
    put(dir / "real" / "take.wav", "old");
    fs::create_symlink("../real/take.wav", dir / "links" / "hop");
    fs::create_symlink("hop", dir / "links" / "take.wav"); // a chain of two links

    auto file = AtomicFile::create(dir / "links" / "take.wav");
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(file->target_name(), "take.wav");
    if (named) {
        EXPECT_EQ(fs::canonical(file->temporary_path().parent_path()), fs::canonical(dir / "real"));
    }
    ASSERT_TRUE(file->write(std::string_view("new")).ok());
    ASSERT_TRUE(file->commit().ok());
    EXPECT_TRUE(fs::is_symlink(dir / "links" / "take.wav"));
    EXPECT_EQ(slurp(dir / "real" / "take.wav"), "new");
    EXPECT_TRUE(temporaries(dir / "real").empty());
    EXPECT_TRUE(temporaries(dir / "links").empty());

    // A link to a file not there yet makes that file.
    fs::create_symlink("real/made.wav", dir / "dangling");
    ASSERT_TRUE(write_file_atomic(dir / "dangling", std::string_view("m")).ok());
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
    EXPECT_EQ(slurp(dir / "real" / "made.wav"), "m");

    // A loop of links is refused and changes nothing.
    fs::create_symlink("loop-b", dir / "loop-a");
    fs::create_symlink("loop-a", dir / "loop-b");
    auto loop = write_file_atomic(dir / "loop-a", std::string_view("x"));
    ASSERT_FALSE(loop.ok());
    EXPECT_EQ(loop.error().kind, AtomicFileErrorKind::FollowLink);
    EXPECT_EQ(loop.error().system_error, ELOOP);
    EXPECT_TRUE(fs::is_symlink(dir / "loop-a"));

    // Relative to an open folder the link itself is replaced: confined callers
    // resolve links before they come here.
    const int dfd = ::open((dir / "links").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dfd, 0);
    const std::uint8_t z[] = {'z'};
    ASSERT_TRUE(write_file_atomic_at(dfd, "hop", z).ok());
    ::close(dfd);
    EXPECT_FALSE(fs::is_symlink(dir / "links" / "hop"));
    EXPECT_EQ(slurp(dir / "real" / "take.wav"), "new");
}

// A FIFO (as a device or socket) is never replaced, whether it is there from
// the start, reached through a link, or made while the write runs.
TEST_P(AtomicFileTest, SpecialFilesAreRefusedAndLeftAsTheyWere) {
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_symlink("pipe", dir / "to-pipe");
    for (const fs::path& target : {dir / "pipe", dir / "to-pipe"}) {
        SCOPED_TRACE(target.string());
        auto r = write_file_atomic(target, std::string_view("data"));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, AtomicFileErrorKind::NotRegular);
        EXPECT_EQ(r.error().message(), "not a regular file");
        EXPECT_EQ(r.error().system_text(), "not a regular file");
    }
    EXPECT_TRUE(fs::is_fifo(dir / "pipe"));

    auto late = AtomicFile::create(dir / "late");
    ASSERT_TRUE(late.ok());
    ASSERT_TRUE(late->write(std::string_view("data")).ok());
    ASSERT_EQ(::mkfifo((dir / "late").c_str(), 0600), 0);
    auto committed = late->commit();
    ASSERT_FALSE(committed.ok());
    EXPECT_EQ(committed.error().kind, AtomicFileErrorKind::NotRegular);
    EXPECT_TRUE(fs::is_fifo(dir / "late"));
    EXPECT_TRUE(temporaries(dir).empty());
}

TEST_P(AtomicFileTest, ANewNameOfASetIsTakenOnlyWhileFreeAndNeverThroughALink) {
    put(dir / "take.wav", "mine");
    fs::create_directories(dir / "real");
    fs::create_symlink("real/linked.wav", dir / "take_01.wav"); // dangling: following it would make a file
    const int folder = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    for (const char* name : {"take.wav", "take_01.wav", "take_02.wav"}) {
        SCOPED_TRACE(name);
        auto file = AtomicFile::create_at(folder, "take.wav");
        ASSERT_TRUE(file.ok());
        ASSERT_TRUE(file->write(std::string_view("new")).ok());
        auto pending = file->pend(folder);
        ASSERT_TRUE(pending.ok());
        EXPECT_TRUE(is_atomic_temporary(pending->temporary_name, "take.wav"));
        pending->target_name = name;
        pending->new_name = true;
        auto done = commit_set(std::span(&*pending, 1));
        EXPECT_EQ(done.ok(), std::string_view(name) == "take_02.wav");
        if (!done.ok()) {
            EXPECT_EQ(done.error().error.kind, AtomicFileErrorKind::Taken);
            EXPECT_EQ(done.error().error.system_text(), "File exists");
        }
        EXPECT_TRUE(temporaries(dir).empty());
    }
    EXPECT_EQ(slurp(dir / "take_02.wav"), "new");
    EXPECT_EQ(slurp(dir / "take.wav"), "mine");
    EXPECT_TRUE(fs::is_symlink(dir / "take_01.wav"));
    EXPECT_FALSE(fs::exists(dir / "real" / "linked.wav"));
    // A file that waits and is dropped leaves nothing.
    {
        auto lost = AtomicFile::create_at(folder, "lost.wav");
        ASSERT_TRUE(lost.ok());
        auto pending = lost->pend(folder);
        ASSERT_TRUE(pending.ok());
        EXPECT_EQ(temporaries(dir).size(), 1u);
    }
    EXPECT_TRUE(temporaries(dir).empty());
    ::close(folder);
}

// The files of a set go in place together: all of them, or, when one fails,
// none, each target keeping its old bytes and each free name given back; a
// target removed meanwhile is taken as a free name.
TEST_P(AtomicFileTest, ASetOfFilesGoesInPlaceWholeOrNotAtAll) {
    const int folder = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const std::vector<std::string> names{"a.txt", "free.txt", "b.txt", "c.txt"};
    const auto write_old = [&] {
        for (const auto& name : names)
            if (name != "free.txt")
                put(dir / name, "old " + name);
    };
    // Writes each name anew and leaves it waiting, in the order of the names.
    const auto pend_all = [&] {
        std::vector<PendingFile> set;
        for (const auto& name : names) {
            auto file = AtomicFile::create(dir / name);
            EXPECT_TRUE(file.ok());
            EXPECT_TRUE(file->write("new " + name).ok());
            auto p = file->pend(folder);
            EXPECT_TRUE(p.ok());
            if (p.ok())
                set.push_back(std::move(*p));
        }
        EXPECT_EQ(temporaries(dir).size(), names.size());
        return set;
    };
    const auto contents = [&] {
        std::string out;
        for (const auto& name : names)
            out += (fs::exists(dir / name) ? slurp(dir / name) : "-") + ";";
        return out;
    };

    // The last one cannot be put in place (its temporary file is gone): the
    // ones before it are put back and the free name is given back.
    write_old();
    auto set = pend_all();
    ASSERT_EQ(set.size(), names.size());
    EXPECT_EQ(contents(), "old a.txt;-;old b.txt;old c.txt;");
    ASSERT_EQ(::unlinkat(folder, set[3].temporary_name.c_str(), 0), 0);
    auto failed = commit_set(set);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().index, 3u);
    EXPECT_EQ(contents(), "old a.txt;-;old b.txt;old c.txt;");
    EXPECT_TRUE(temporaries(dir).empty());

    // A folder put at a target since is refused before any file goes in place.
    set = pend_all();
    fs::remove(dir / "b.txt");
    fs::create_directory(dir / "b.txt");
    failed = commit_set(set);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().index, 2u);
    EXPECT_EQ(slurp(dir / "a.txt"), "old a.txt");
    EXPECT_FALSE(fs::exists(dir / "free.txt"));
    EXPECT_TRUE(fs::is_directory(dir / "b.txt"));
    EXPECT_TRUE(temporaries(dir).empty());
    fs::remove(dir / "b.txt");

    // A target removed meanwhile takes its file as a free name; all go in place.
    write_old();
    set = pend_all();
    fs::remove(dir / "b.txt");
    ASSERT_TRUE(commit_set(set).ok());
    EXPECT_EQ(contents(), "new a.txt;new free.txt;new b.txt;new c.txt;");
    EXPECT_TRUE(temporaries(dir).empty());

    // Waiting files that are dropped leave the targets as they were.
    write_old();
    fs::remove(dir / "free.txt");
    set = pend_all();
    set.clear();
    EXPECT_EQ(contents(), "old a.txt;-;old b.txt;old c.txt;");
    EXPECT_TRUE(temporaries(dir).empty());
    ::close(folder);
}

TEST_P(AtomicFileTest, TheNamingPatternIsRecognisedExactly) {
    struct Case {
        std::string entry;
        bool ours;
        long pid;
    };
    const Case cases[] = {
        {".a.wav.123.0badf00d.tmp", true, 123},
        {".a.wav.4194304.ffffffff.tmp", true, 4194304},
        {".a.wav.123.0BADF00D.tmp", false, 0}, // upper-case hex is not ours
        {".a.wav.123.0badf00.tmp", false, 0},  // seven digits
        {".a.wav.x23.0badf00d.tmp", false, 0},
        {".a.wav..0badf00d.tmp", false, 0},
        {".a.wav.123.0badf00d", false, 0},
        {"a.wav.123.0badf00d.tmp", false, 0},
        {".b.wav.123.0badf00d.tmp", false, 0},
        {".a.wav.1.2.0badf00d.tmp", false, 0},
        {".a.wav.part", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        long pid = 0;
        EXPECT_EQ(is_atomic_temporary(c.entry, "a.wav", &pid), c.ours);
        if (c.ours) {
            EXPECT_EQ(pid, c.pid);
        }
    }
    // A name too long to carry the suffix is shortened in its temporary files.
    const std::string long_name(250, 'n');
    put(dir / long_name, "old");
    auto file = AtomicFile::create(dir / long_name);
    ASSERT_TRUE(file.ok()) << file.error().message();
    if (named) {
        EXPECT_LE(file->temporary_name().size(), 255u);
        EXPECT_TRUE(is_atomic_temporary(file->temporary_name(), long_name));
    }
    ASSERT_TRUE(file->write(std::string_view("new")).ok());
    ASSERT_TRUE(file->commit().ok());
    EXPECT_EQ(slurp(dir / long_name), "new");
    EXPECT_TRUE(temporaries(dir).empty());
}

// A process of ours that has ended, for the pid of a killed write.
long ended_pid() {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

TEST_P(AtomicFileTest, ASuccessfulWriteRemovesLeftoversOfKilledWritesOfTheSameTarget) {
    const long dead = ended_pid();
    const std::string stale = ".mix.wav." + std::to_string(dead) + ".0badf00d.tmp";
    const std::string live = ".mix.wav.1.0badf00d.tmp";                               // pid 1 still runs
    const std::string other = ".other.wav." + std::to_string(dead) + ".0badf00d.tmp"; // another target
    for (const auto& name : {stale, live, other})
        put(dir / name, "left");
    ASSERT_TRUE(write_file_atomic(dir / "mix.wav", std::string_view("ok")).ok());
    EXPECT_FALSE(fs::exists(dir / stale));
    EXPECT_TRUE(fs::exists(dir / live));
    EXPECT_TRUE(fs::exists(dir / other));
}

TEST_P(AtomicFileTest, StaleTemporariesOfEveryTargetAreRemovedFromAFolder) {
    const std::string dead = std::to_string(ended_pid());
    const std::string self = std::to_string(::getpid());
    struct Case {
        std::string entry;
        bool removed;
    };
    const Case cases[] = {
        {".Kick.wav." + dead + ".0badf00d.tmp", true},
        {".Pad.v2.wav." + dead + ".ffffffff.tmp", true}, // dots in the target's name
        {".s backup 3.vmra." + dead + ".00000000.tmp", true},
        {".Kick.wav.1.0badf00d.tmp", false},            // pid 1 still runs
        {".Kick.wav." + self + ".0badf00d.tmp", false}, // a write of this process
        {".Kick.wav." + dead + ".0BADF00D.tmp", false}, // not our pattern
        {"Kick.wav." + dead + ".0badf00d.tmp", false},
        {"." + dead + ".0badf00d.tmp", false}, // no target name
        {"Kick.wav", false},
    };
    for (const auto& c : cases)
        put(dir / c.entry, "left");
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dfd, 0);
    remove_stale_temporaries(dfd);
    ::close(dfd);
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(dir / c.entry), !c.removed) << c.entry;
}

// A child writing a large file is killed at many points of the write: the
// target is always the old file or the new one, whole.
TEST_P(AtomicFileTest, AKilledWriteLeavesTheOldFileOrTheNewOneWhole) {
    const fs::path target = dir / "big.bin";
    const std::string old_image(3 << 20, 'A');
    const std::string new_image((5 << 20) + 7, 'B');
    ASSERT_TRUE(write_file_atomic(target, old_image).ok());
    int saw_old = 0, saw_new = 0;
    for (int i = 0; i < 40; ++i) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto file = AtomicFile::create(target);
            if (!file)
                ::_exit(2);
            for (std::size_t at = 0; at < new_image.size(); at += 65536) {
                const std::size_t n = std::min<std::size_t>(65536, new_image.size() - at);
                if (!file->write(std::string_view(new_image).substr(at, n)))
                    ::_exit(3);
            }
            ::_exit(file->commit() ? 0 : 4);
        }
        // From at once to well after a typical write ends.
        std::this_thread::sleep_for(std::chrono::microseconds(i * i * 40));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
        const std::string now = slurp(target);
        if (now == new_image) {
            ++saw_new;
            ASSERT_TRUE(write_file_atomic(target, old_image).ok());
        } else {
            ASSERT_EQ(now.size(), old_image.size()) << "a part of a file after kill " << i;
            ASSERT_TRUE(now == old_image) << "a mixed file after kill " << i;
            ++saw_old;
        }
    }
    EXPECT_GT(saw_old, 0);
    // The next successful write clears what the killed ones left.
    ASSERT_TRUE(write_file_atomic(target, std::string_view("end")).ok());
    EXPECT_TRUE(temporaries(dir).empty());
    EXPECT_EQ(slurp(target), "end");
    RecordProperty("kills_before_rename", saw_old);
    RecordProperty("kills_after_rename", saw_new);
}

// A process ended by a signal while it writes, from two threads, to files
// that replace one and make another: SIGINT, SIGTERM and SIGHUP remove every
// temporary file and registered folder and end it with 128 plus the signal;
// SIGKILL leaves nothing only where the temporary files have no name.
TEST_P(AtomicFileTest, SignalsLeaveTheOldFilesAndNoTemporaryFile) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(sig);
        fs::remove_all(dir);
        fs::create_directories(dir / "cache" / "4242");
        put(dir / "old.bin", "old");
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            exit_cleanup::install_signal_handlers();
            const int cache = ::open((dir / "cache").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            auto folder = exit_cleanup::Entry::folder(cache, "4242");
            auto replacing = AtomicFile::create(dir / "old.bin");
            auto making = AtomicFile::create(dir / "new.bin");
            if (!replacing || !making || !folder.registered())
                ::_exit(2);
            const std::string block(65536, 'x');
            std::thread worker([&] {
                auto other = AtomicFile::create(dir / "worker.bin");
                (void)::write(ready[1], "w", 1);
                for (;;)
                    (void)::pwrite(other->fd(), block.data(), block.size(), 0);
            });
            (void)::write(ready[1], "r", 1);
            for (;;) {
                (void)::pwrite(replacing->fd(), block.data(), block.size(), 0);
                (void)::pwrite(making->fd(), block.data(), block.size(), 0);
            }
        }
        ::close(ready[1]);
        // Both threads have made their files: the main one and the worker.
        for (int n = 0; n < 2; ++n) {
            char c = 0;
            ASSERT_EQ(::read(ready[0], &c, 1), 1);
        }
        ::close(ready[0]);
        ASSERT_EQ(::kill(child, sig), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_EQ(slurp(dir / "old.bin"), "old");
        EXPECT_FALSE(fs::exists(dir / "new.bin"));
        EXPECT_FALSE(fs::exists(dir / "worker.bin"));
        if (sig == SIGKILL) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            EXPECT_EQ(temporaries(dir).size(), named ? 3u : 0u);
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
        EXPECT_TRUE(temporaries(dir).empty());
        EXPECT_FALSE(fs::exists(dir / "cache" / "4242"));
    }
}

// A failed allocation that nothing caught, on a worker thread, ends the
// process with its message and status 1, as a signal would end it: the
// files being written are gone and the old ones as they were.
TEST_P(AtomicFileTest, AnUncaughtFailedAllocationEndsWithItsMessageAndNoTemporaryFile) {
    put(dir / "old.bin", "old");
    fs::create_directories(dir / "cache" / "4242");
    const fs::path said = dir / "said.txt";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        exit_cleanup::install_signal_handlers();
        const int err = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(err, 2);
        const int cache = ::open((dir / "cache").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        auto folder = exit_cleanup::Entry::folder(cache, "4242");
        auto replacing = AtomicFile::create(dir / "old.bin");
        auto making = AtomicFile::create(dir / "new.bin");
        if (!replacing || !making || !folder.registered())
            ::_exit(2);
        (void)::write(making->fd(), "half", 4);
        std::set_terminate([] {
            if (auto e = std::current_exception()) {
                try {
                    std::rethrow_exception(e);
                } catch (const std::bad_alloc&) {
                    exit_cleanup::end_out_of_memory();
                } catch (...) {
                }
            }
            ::_exit(3);
        });
        std::thread([] { throw std::bad_alloc(); }).join();
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(slurp(said), "error: Cannot allocate memory\n");
    EXPECT_EQ(slurp(dir / "old.bin"), "old");
    EXPECT_FALSE(fs::exists(dir / "new.bin"));
    EXPECT_TRUE(temporaries(dir).empty());
    EXPECT_FALSE(fs::exists(dir / "cache" / "4242"));
}

// A process forked from the writer and signalled alone takes the default
// action and removes none of the writer's files.
TEST_P(AtomicFileTest, AForkedProcessLeavesTheWritersFilesAlone) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        exit_cleanup::install_signal_handlers();
        fs::create_directories(dir / "kept");
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        auto folder = exit_cleanup::Entry::folder(fd, "kept");
        auto file = AtomicFile::create(dir / "out.bin");
        const pid_t forked = ::fork();
        if (forked == 0) {
            for (;;)
                ::pause();
        }
        ::kill(forked, SIGTERM);
        int status = 0;
        ::waitpid(forked, &status, 0);
        const bool kept = fs::exists(dir / "kept") && temporaries(dir).size() == (named ? 1u : 0u);
        (void)::write(ready[1], kept && WIFSIGNALED(status) ? "y" : "n", 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::waitpid(writer, nullptr, 0);
    EXPECT_EQ(c, 'y');
}

} // namespace
} // namespace velmora::platform
