/*
 * Writes a file under a temporary name and gives it its final name only once its data is synced
 * and closed, so a failed write leaves the target as it was. A NewFile owns both the descriptor
 * and the temporary name: create, then write_all, then either replace, which overwrites the
 * target, or place_new, which refuses a taken name. Until one of these succeeds, the destructor
 * removes the temporary file. Failures come back as the system's error text.
 */
#include "session_io/file_write.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::engine::io::detail {
namespace {

std::string errno_text(int code) {
    return std::strerror(code);
}

// A bare file name has an empty parent path, which cannot be opened, so "." stands for the current
// folder.
fs::path folder_of(const fs::path& p) {
    return p.parent_path().empty() ? fs::path(".") : p.parent_path();
}

} // namespace

Result<NewFile, std::string> NewFile::create(fs::path temporary) {
    for (int attempt = 0;; ++attempt) {
        // O_EXCL makes the open fail on an existing name, so a descriptor returned here belongs to
        // a file this call created. The loop runs at most twice: a second failure is returned.
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0)
            return NewFile(std::move(temporary), fd);
        // Saved at once because lstat and unlink below may overwrite errno; the error reported is
        // the one from open.
        const int e = errno;
        struct stat st {};
        // Only a leftover file or link is cleared; a folder of that name is an error.
        if (e != EEXIST || attempt > 0 || ::lstat(temporary.c_str(), &st) != 0 ||
            !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) || ::unlink(temporary.c_str()) != 0)
            return err(errno_text(e));
    }
}

// The source is left with no descriptor and not live, so its destructor neither closes nor unlinks
// what the new object now owns.
NewFile::NewFile(NewFile&& other) noexcept
    : temp_(std::move(other.temp_)), fd_(std::exchange(other.fd_, -1)),
      live_(std::exchange(other.live_, false)) {}

NewFile::~NewFile() {
    if (fd_ >= 0)
        ::close(fd_);
    if (live_)
        ::unlink(temp_.c_str());
}

// The caller must close the descriptor from here on. The temporary name stays with this object,
// and finish() then has nothing left to sync or close.
int NewFile::release_fd() {
    return std::exchange(fd_, -1);
}

Result<void, std::string> NewFile::write_all(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the data: if 4 of 10 bytes go out, the next call starts at
        // offset 4 with 6 left.
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return err(errno_text(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Result<void, std::string> NewFile::finish() {
    if (fd_ < 0)
        return {};
    // Synced before the rename or link, so that after a crash the final name does not lead to data
    // that never reached the disk.
    if (::fsync(fd_) != 0)
        return err(errno_text(errno));
    // Close reports delayed write failures (a full disk on NFS, say).
    if (::close(std::exchange(fd_, -1)) != 0)
        return err(errno_text(errno));
    return {};
}

Result<void, std::string> NewFile::replace(const fs::path& target) {
    if (auto done = finish(); !done)
        return done;
    if (::rename(temp_.c_str(), target.c_str()) != 0)
        return err(errno_text(errno));
    // The temporary name no longer belongs to this object; the destructor must not unlink a file
    // that someone else may create there.
    live_ = false;
    sync_folder(folder_of(target));
    return {};
}

// Gives true when placed and false when the target's name is taken; other failures are errors.
// Unless it was placed, the temporary file stays live and goes with the object.
Result<bool, std::string> NewFile::place_new(const fs::path& target) {
    if (auto done = finish(); !done)
        return err(std::move(done).error());
    // A hard link is created only when the name is free; where the file
    // system has no hard links, the rename that refuses to replace serves.
    if (::link(temp_.c_str(), target.c_str()) == 0) {
        ::unlink(temp_.c_str());
        live_ = false;
        return true;
    }
    int e = errno;
    if (e == EEXIST)
        return false;
    if (e == EPERM || e == ENOTSUP || e == EOPNOTSUPP || e == EMLINK || e == EXDEV) {
        if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            live_ = false;
            return true;
        }
        e = errno;
        if (e == EEXIST)
            return false;
    }
    return err(errno_text(e));
}

// Makes a rename in the folder durable. Failures are ignored, since the rename itself has already
// taken place.
void sync_folder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

bool same_content(const fs::path& a, const fs::path& b) {
    // O_NONBLOCK keeps the open from hanging on a pipe; the flag is cleared once both are known to
    // be regular files.
    const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fa < 0)
        return false;
    const int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fb < 0) {
        ::close(fa);
        return false;
    }
    bool same = false;
    struct stat sa {};
    struct stat sb {};
    if (::fstat(fa, &sa) == 0 && ::fstat(fb, &sb) == 0 && S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode) &&
        sa.st_size == sb.st_size) {
        ::fcntl(fa, F_SETFL, ::fcntl(fa, F_GETFL) & ~O_NONBLOCK);
        ::fcntl(fb, F_SETFL, ::fcntl(fb, F_GETFL) & ~O_NONBLOCK);
        std::vector<std::uint8_t> ba(1 << 20), bb(1 << 20);
        same = true;
        for (;;) {
            const ssize_t na = ::read(fa, ba.data(), ba.size());
            if (na < 0 && errno == EINTR)
                continue;
            if (na <= 0) {
                // End of file means that every block matched; a read error counts as different.
                same = na == 0;
                break;
            }
            std::size_t got = 0;
            // Reads may come up short, so the second file is read until it has filled the first
            // one's block or ends.
            while (got < static_cast<std::size_t>(na)) {
                const ssize_t nb = ::read(fb, bb.data() + got, static_cast<std::size_t>(na) - got);
                if (nb < 0 && errno == EINTR)
                    continue;
                if (nb <= 0)
                    break;
                got += static_cast<std::size_t>(nb);
            }
            if (got != static_cast<std::size_t>(na) || std::memcmp(ba.data(), bb.data(), got) != 0) {
                same = false;
                break;
            }
        }
    }
    ::close(fa);
    ::close(fb);
    return same;
}

Result<void, std::string> write_replacing(const fs::path& temporary, const fs::path& target,
                                          std::span<const std::uint8_t> bytes) {
    // The temporary must be on the target's file system, because rename cannot cross to another.
    auto file = NewFile::create(temporary);
    if (!file)
        return err(std::move(file).error());
    if (auto written = file->write_all(bytes); !written)
        return written;
    return file->replace(target);
}

} // namespace velmora::engine::io::detail
