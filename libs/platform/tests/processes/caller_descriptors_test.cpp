// The names of this process's own descriptors, and the file a write target
// that names one of them means.

#include <velmora/platform/processes/caller_descriptors.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace velmora::platform {
namespace {

namespace fs = std::filesystem;

// Each row pairs a path with the descriptor number expected from it, or nullopt where the path
// names none of this process's descriptors. The spellings differ on purpose: direct names, the
// numeric pid, dot-dot segments, and links at the end or in the middle of a path.
TEST(CallerDescriptors, NamesOfThisProcesssDescriptorsAreKnownHoweverReached) {
    const std::string own = "/proc/" + std::to_string(::getpid());
    const fs::path dir = fs::temp_directory_path() / ("velmora-caller-fds-" + std::to_string(::getpid()));
    // Clears what an earlier run with the same pid may have left, since create_symlink throws if
    // the link already exists.
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::create_symlink("/dev/stdout", dir / "out");
    fs::create_directory_symlink("/proc/self/fd", dir / "fds");
    // A regular file whose name is just digits: a numeric last component must not be enough, so
    // "12" here gives nullopt, not 12.
    std::fclose(std::fopen((dir / "12").c_str(), "w"));
    // Nothing here opens descriptor 9, yet "/dev/fd/9" must still give 9: the number comes from
    // the name.
    const std::pair<std::string, std::optional<int>> cases[] = {
        {"/dev/stdin", 0},
        {"/dev/stdout", 1},
        {"/dev/stderr", 2},
        {"/dev/fd/1", 1},
        {"/dev/fd/9", 9},
        {"/proc/self/fd/2", 2},
        {"/proc/thread-self/fd/1", 1},
        {own + "/fd/1", 1},
        {"/dev/../dev/fd/1", 1},
        {(dir / "out").string(), 1},   // a link to one
        {(dir / "fds/1").string(), 1}, // through a linked folder
        {(dir / "12").string(), std::nullopt},
        {"/dev/null", std::nullopt},
        {"/proc/1/fd/1", std::nullopt}, // another process's
        {"/dev/fd/x", std::nullopt},
        {"1", std::nullopt},
    };
    for (const auto& [path, fd] : cases)
        EXPECT_EQ(caller_descriptors::named(path), fd) << path;
    fs::remove_all(dir);
}

TEST(CallerDescriptors, ATargetNamingADescriptorIsTheRegularFileOpenThere) {
    const fs::path dir = fs::temp_directory_path() / ("velmora-caller-target-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Stays open to the end, because the last case needs a live descriptor whose file name has
    // gone.
    const int file = ::open((dir / "f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const auto at = [](int fd) { return "/dev/fd/" + std::to_string(fd); };
    auto regular = caller_descriptors::target(at(file));
    ASSERT_TRUE(regular.ok());
    // Compared in canonical form, as the temporary directory may itself be reached through a link.
    EXPECT_EQ(*regular, fs::canonical(dir / "f"));
    auto piped = caller_descriptors::target(at(ends[1]));
    ASSERT_FALSE(piped.ok());
    EXPECT_EQ(piped.error().kind, AtomicFileErrorKind::NotRegular);
    // A path that names no descriptor is itself.
    auto plain = caller_descriptors::target(dir / "g.wav");
    // g.wav is never created, so a plain path must come back unchanged even when nothing exists
    // there.
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(*plain, dir / "g.wav");
    // Removed since it was opened: not the file at that name any more.
    fs::remove(dir / "f");
    // Unlinking leaves the descriptor open on a regular file, so the expected error is FollowLink,
    // not the pipe's NotRegular.
    auto gone = caller_descriptors::target(at(file));
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().kind, AtomicFileErrorKind::FollowLink);
    ::close(file);
    ::close(ends[0]);
    ::close(ends[1]);
    fs::remove_all(dir);
}

} // namespace
} // namespace velmora::platform
