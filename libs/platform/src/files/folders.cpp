#include <velmora/platform/files/durable.h>
#include <velmora/platform/files/folders.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmora::platform::folders {

namespace fs = std::filesystem;

namespace detail {
namespace {
std::atomic<bool> g_force_walk{false};
} // namespace
void force_component_walk(bool on) {
    g_force_walk.store(on, std::memory_order_relaxed);
}
} // namespace detail

namespace {

std::atomic<bool> g_no_openat2{false};

// A descriptor closed when it goes.
class Held {
public:
    explicit Held(int fd = -1) : fd_(fd) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Held& operator=(Held&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0)
                ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Held() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// -errno of a failed openat of `name` in the open folder `base` without
// following links: -EXDEV where a link is in the way. A link opened for its
// path as a folder fails with ENOTDIR rather than ELOOP.
int walk_failure(int base, const std::string& name) {
    const int e = errno;
    struct stat st {};
    if (e == ELOOP ||
        (e == ENOTDIR && ::fstatat(base, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)))
        return -EXDEV;
    return -e;
}

// Opens `rel` below the root folder by walking one component at a time, no
// link followed: the fallback where the kernel has no openat2. A link in the
// way is reported as a way out (-EXDEV). The folders on the way are opened for
// lookups alone, so one the process may pass through but not list is no bar.
int walk_beneath(int root_fd, const fs::path& rel, int flags) {
    std::vector<std::string> parts;
    for (const auto& part : rel) {
        std::string name = part.string();
        if (name.empty() || name == ".")
            continue;
        if (name == "..")
            return -EXDEV;
        parts.push_back(std::move(name));
    }
    if (parts.empty())
        parts.emplace_back(".");
    Held cur;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const int base = cur.get() >= 0 ? cur.get() : root_fd;
        const int next = ::openat(base, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            return walk_failure(base, parts[i]);
        cur = Held(next);
    }
    const int base = cur.get() >= 0 ? cur.get() : root_fd;
    const int fd = ::openat(base, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return walk_failure(base, parts.back());
    return fd;
}

} // namespace

int open_folder(const char* path) {
    return ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

int open_folder_at(int dir_fd, const std::string& name) {
    const int fd = ::openat(dir_fd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
}

int open_entry(int dir_fd, const std::string& name, int flags) {
    return ::openat(dir_fd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
}

int open_for_reading(int dir_fd) {
    return ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int open_beneath(int root_fd, const fs::path& rel, int flags) {
    const fs::path where = rel.empty() ? fs::path(".") : rel;
#ifdef SYS_openat2
    if (!detail::g_force_walk.load(std::memory_order_relaxed) &&
        !g_no_openat2.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        for (int attempt = 0; attempt < 16; ++attempt) {
            const long fd = ::syscall(SYS_openat2, root_fd, where.c_str(), &how, sizeof how);
            if (fd >= 0)
                return static_cast<int>(fd);
            // EAGAIN: a rename raced the lookup; the kernel asks for a retry.
            if (errno == EINTR || errno == EAGAIN)
                continue;
            if (errno == ENOSYS || errno == EPERM) {
                g_no_openat2.store(true, std::memory_order_relaxed);
                break;
            }
            return -errno;
        }
        if (!g_no_openat2.load(std::memory_order_relaxed))
            return -EAGAIN;
    }
#endif
    return walk_beneath(root_fd, where, flags);
}

int open_folder_beneath(int root_fd, const fs::path& rel) {
    return open_beneath(root_fd, rel, O_PATH | O_DIRECTORY);
}

std::optional<struct stat> entry(int dir_fd, const std::string& name) {
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return st;
}

int open_own_folder(int dir_fd, const char* name) {
    const int fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int make_folder(int dir_fd, const std::string& name, mode_t mode) {
    return ::mkdirat(dir_fd, name.c_str(), mode) == 0 ? 0 : errno;
}

int remove_file(int dir_fd, const std::string& name) {
    return ::unlinkat(dir_fd, name.c_str(), 0) == 0 ? 0 : errno;
}

int remove_folder(int dir_fd, const std::string& name) {
    return ::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

int list(int dir_fd, const std::function<void(const char* name)>& each) {
    const int fd = open_for_reading(dir_fd);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        const int e = errno;
        if (fd >= 0)
            ::close(fd);
        return e;
    }
    int failed = 0;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (e == nullptr) {
            failed = errno;
            break;
        }
        const std::string_view name = e->d_name;
        if (name != "." && name != "..")
            each(e->d_name);
    }
    ::closedir(dir);
    return failed;
}

} // namespace velmora::platform::folders

namespace velmora::platform {

int flush_data(int fd) {
    return ::fdatasync(fd) == 0 ? 0 : errno;
}

int flush_file(int fd) {
    return ::fsync(fd) == 0 ? 0 : errno;
}

void start_write_back(int fd) {
    (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

} // namespace velmora::platform
