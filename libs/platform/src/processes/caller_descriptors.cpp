#include <velmora/platform/processes/caller_descriptors.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::platform::caller_descriptors {

namespace fs = std::filesystem;

namespace {

constexpr int kNotMoved = -2;
constexpr int kMaxLinkHops = 40;

// Standard output is the one descriptor the program moves; the others stay.
std::atomic<int> g_stdout_at{kNotMoved};

std::mutex g_mutex;
bool g_recorded = false;
std::vector<int> g_given; // ascending

std::optional<int> number(std::string_view text) {
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Whether `folder`, as realpath gives it, is this process's descriptor
// folder: /proc/PID/fd or /proc/PID/task/TID/fd.
bool descriptor_folder(const std::string& folder) {
    const std::string own = "/proc/" + std::to_string(::getpid());
    if (folder == own + "/fd")
        return true;
    const std::string task = own + "/task/";
    if (!folder.starts_with(task) || !folder.ends_with("/fd"))
        return false;
    return number(std::string_view(folder).substr(task.size(), folder.size() - task.size() - 3)).has_value();
}

bool given_by_caller(int fd) {
    std::lock_guard lock(g_mutex);
    if (!g_recorded)
        return true;
    for (int given : g_given)
        if (given == fd)
            return true;
    return false;
}

Err<AtomicFileError> fail(AtomicFileErrorKind kind, int code) {
    return err(AtomicFileError{kind, code});
}

// The descriptor `text` names itself, its links not followed: a number in
// this process's descriptor folder, however the folders above it are reached.
std::optional<int> named_here(const std::string& text) {
    const std::size_t slash = text.rfind('/');
    if (slash == std::string::npos)
        return std::nullopt;
    const auto fd = number(std::string_view(text).substr(slash + 1));
    if (!fd)
        return std::nullopt;
    // Only a name that is a number is looked at further: realpath walks the folders.
    char real[PATH_MAX];
    const std::string folder = slash == 0 ? std::string("/") : text.substr(0, slash);
    if (::realpath(folder.c_str(), real) == nullptr || !descriptor_folder(real))
        return std::nullopt;
    return fd;
}

} // namespace

void record() {
    std::vector<int> open;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(dir);
        while (const dirent* e = ::readdir(dir))
            if (auto fd = number(e->d_name); fd && *fd != own)
                open.push_back(*fd);
        ::closedir(dir);
    } else {
        // No /proc: the standard three as they are.
        for (int fd = 0; fd <= 2; ++fd)
            if (::fcntl(fd, F_GETFD) != -1)
                open.push_back(fd);
    }
    std::sort(open.begin(), open.end());
    std::lock_guard lock(g_mutex);
    g_given = std::move(open);
    g_recorded = true;
}

void moved(int caller_fd, int now_fd) {
    if (caller_fd == STDOUT_FILENO)
        g_stdout_at.store(now_fd, std::memory_order_release);
}

std::optional<int> named(const fs::path& path) {
    fs::path p = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        if (auto fd = named_here(p.native()))
            return fd;
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return std::nullopt;
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof buf)
            return std::nullopt;
        fs::path next(std::string(buf, static_cast<std::size_t>(n)));
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    return std::nullopt;
}

Result<fs::path, AtomicFileError> target(const fs::path& path) {
    const auto fd = named(path);
    if (!fd)
        return path;
    if (!given_by_caller(*fd))
        return fail(AtomicFileErrorKind::FollowLink, EBADF);
    int held = *fd;
    if (held == STDOUT_FILENO) {
        const int at = g_stdout_at.load(std::memory_order_acquire);
        if (at == -1)
            return fail(AtomicFileErrorKind::FollowLink, EBADF);
        if (at != kNotMoved)
            held = at;
    }
    struct stat st {};
    if (::fstat(held, &st) != 0)
        return fail(AtomicFileErrorKind::FollowLink, errno);
    if (!S_ISREG(st.st_mode))
        return fail(AtomicFileErrorKind::NotRegular, 0);
    // The name the file has now: written there as any other target is.
    const std::string link = "/proc/self/fd/" + std::to_string(held);
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    if (n < 0)
        return fail(AtomicFileErrorKind::FollowLink, errno);
    if (static_cast<std::size_t>(n) >= sizeof buf)
        return fail(AtomicFileErrorKind::FollowLink, ENAMETOOLONG);
    fs::path file(std::string(buf, static_cast<std::size_t>(n)));
    // A file removed since, or one whose name this process cannot see, is
    // not the one at that name.
    struct stat there {};
    if (!file.is_absolute() || ::stat(file.c_str(), &there) != 0 || there.st_dev != st.st_dev ||
        there.st_ino != st.st_ino)
        return fail(AtomicFileErrorKind::FollowLink, ENOENT);
    return file;
}

} // namespace velmora::platform::caller_descriptors
