#include <velmora/model/input_file.h>
#include <velmora/platform/files/atomic_file.h>
#include <velmora/platform/files/exit_cleanup.h>
#include <velmora/platform/files/folders.h>
#include <velmora/platform/processes/caller_descriptors.h>
#include <velmora/platform/processes/liveness.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::platform {

namespace fs = std::filesystem;

std::string_view AtomicFileError::text() const {
    switch (kind) {
    case AtomicFileErrorKind::FollowLink:
        return "cannot follow the link to the file";
    case AtomicFileErrorKind::CreateTemporary:
        return "cannot create a temporary file beside the file";
    case AtomicFileErrorKind::Write:
        return "cannot write the temporary file";
    case AtomicFileErrorKind::Flush:
        return "cannot flush the file to disk";
    case AtomicFileErrorKind::Replace:
        return "cannot put the new file in place";
    case AtomicFileErrorKind::Taken:
        return "the file name is already taken";
    case AtomicFileErrorKind::NotRegular:
        return "not a regular file";
    case AtomicFileErrorKind::FolderName:
        return kFolderNameText;
    }
    return "cannot write the file";
}

std::string AtomicFileError::system_text() const {
    if (kind == AtomicFileErrorKind::NotRegular || kind == AtomicFileErrorKind::FolderName)
        return std::string(text());
    return std::strerror(system_error);
}

std::string AtomicFileError::message() const {
    if (kind == AtomicFileErrorKind::NotRegular || kind == AtomicFileErrorKind::FolderName)
        return std::string(text());
    return fmt::format("{}: {}", text(), system_text());
}

namespace {

constexpr int kMaxLinkHops = 40;
constexpr std::size_t kNameMax = 255;
// "." + stem + "." + pid (at most 10 digits) + "." + 8 hex digits + ".tmp"
constexpr std::size_t kTempOverhead = 1 + 1 + 10 + 1 + 8 + 4;

Err<AtomicFileError> fail(AtomicFileErrorKind kind, int code) {
    return err(AtomicFileError{kind, code});
}

// The target's name as it appears in its temporary files: whole unless the
// temporary name would pass the file system's limit on one component.
std::string_view temp_stem(std::string_view name) {
    return name.substr(0, std::min(name.size(), kNameMax - kTempOverhead));
}

std::uint32_t random_word() {
    std::uint32_t v = 0;
    if (::getrandom(&v, sizeof v, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof v))
        return v;
    static thread_local std::mt19937 gen{std::random_device{}()};
    return gen();
}

// The final file a chain of links at `p` ends in (p itself when it is no link
// or does not exist yet). Only the last component is followed: the folders
// above it are used as the system resolves them.
Result<fs::path, AtomicFileError> follow_final_links(fs::path p) {
    // A name of one of the caller's descriptors means the file it is open on.
    VELMORA_TRY(p, caller_descriptors::target(p));
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return p;
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
        if (n < 0)
            return fail(AtomicFileErrorKind::FollowLink, errno);
        if (static_cast<std::size_t>(n) >= sizeof buf)
            return fail(AtomicFileErrorKind::FollowLink, ENAMETOOLONG);
        fs::path next(std::string(buf, static_cast<std::size_t>(n)));
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    return fail(AtomicFileErrorKind::FollowLink, ELOOP);
}

// What no writer replaces: a folder is left to the rename to refuse.
bool special_file(mode_t mode) {
    return S_ISFIFO(mode) || S_ISCHR(mode) || S_ISBLK(mode) || S_ISSOCK(mode);
}

bool valid_component(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Set while the process makes named temporary files only: for tests of the
// file systems that refuse unnamed ones.
std::atomic<bool> g_named_only{std::getenv("VELMORA_TEST_NAMED_TEMPORARIES") != nullptr};

// A sentinel of link_unnamed: the system gives no way to name an unnamed file.
constexpr int kNoLink = -1;

// Removes the entries of the folder whose owner, as `owner` reads it from the
// name, is a process that no longer runs. This process's own files stay.
template <class Owner> void remove_dead_entries(int dir_fd, Owner owner) {
    // The folder may be open for lookups alone; it is listed through a
    // descriptor of its own, which a folder this process may pass through
    // but not read does not give: nothing is then removed.
    const long self = static_cast<long>(::getpid());
    folders::list(dir_fd, [&](const char* entry) {
        const std::optional<long> pid = owner(entry);
        if (pid && *pid != self && process_gone(*pid))
            ::unlinkat(dir_fd, entry, 0);
    });
}

// Removes temporary files of `name` whose writer no longer runs. A write of the
// same target by a live process keeps its file.
void remove_leftovers(int dir_fd, const std::string& name) {
    remove_dead_entries(dir_fd, [&](const char* entry) -> std::optional<long> {
        long pid = 0;
        return is_atomic_temporary(entry, name, &pid) ? std::optional<long>(pid) : std::nullopt;
    });
}

// The writer's process of any temporary file of this writer: ".<stem>.<pid>.<8 hex>.tmp".
std::optional<long> temporary_owner(std::string_view entry) {
    constexpr std::string_view kSuffix = ".tmp";
    if (entry.size() < 2 + kSuffix.size() || entry[0] != '.' || !entry.ends_with(kSuffix))
        return std::nullopt;
    std::string_view rest = entry.substr(1, entry.size() - 1 - kSuffix.size());
    const auto hex_dot = rest.rfind('.');
    if (hex_dot == std::string_view::npos)
        return std::nullopt;
    const auto pid_dot = rest.rfind('.', hex_dot == 0 ? 0 : hex_dot - 1);
    if (pid_dot == std::string_view::npos || pid_dot == 0)
        return std::nullopt;
    long pid = 0;
    return is_atomic_temporary(entry, rest.substr(0, pid_dot), &pid) ? std::optional<long>(pid)
                                                                     : std::nullopt;
}

// Flushes the folder's entries to disk. A descriptor opened for lookups alone
// cannot be flushed, so the folder is opened for reading for it; a folder this
// process may pass through but not read is left to the file system to write
// in its time, as a flush that fails has always been: the entries are made.
void sync_folder(int dir_fd) {
    if (const int flags = ::fcntl(dir_fd, F_GETFL); flags >= 0 && (flags & O_PATH) == 0) {
        ::fsync(dir_fd);
        return;
    }
    const int fd = folders::open_for_reading(dir_fd);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

bool same_identity(const struct stat& st, std::uint64_t device, std::uint64_t inode) {
    return static_cast<std::uint64_t>(st.st_dev) == device && static_cast<std::uint64_t>(st.st_ino) == inode;
}

// A rename that never replaces: 0 or an errno. Where the file system has no
// such rename, a hard link and the removal of the old name serve.
int rename_to_free_name(int dir_fd, const std::string& from, const std::string& to) {
    if (::renameat2(dir_fd, from.c_str(), dir_fd, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (::linkat(dir_fd, from.c_str(), dir_fd, to.c_str(), 0) != 0)
        return errno;
    ::unlinkat(dir_fd, from.c_str(), 0);
    return 0;
}

bool is_own_entry(int dir_fd, const char* name, std::uint64_t device, std::uint64_t inode) {
    struct stat st {};
    return ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           same_identity(st, device, inode);
}

// Gives the file under the temporary name `temp` a name of its own beside
// `target`, "<target>.old" or the first of "<target>.old.2" ... that is free,
// which no later write of the target removes (a target too long for that is
// shortened in it): the name, or "" where none could be given (the file then
// keeps its temporary name).
std::string keep_replaced(int dir_fd, const std::string& temp, const std::string& target) {
    const std::string_view base =
        std::string_view(target).substr(0, kNameMax - std::string_view(".old.99").size());
    for (int n = 1; n <= 99; ++n) {
        const std::string kept = n == 1 ? fmt::format("{}.old", base) : fmt::format("{}.old.{}", base, n);
        const int e = rename_to_free_name(dir_fd, temp, kept);
        if (e == 0)
            return kept;
        if (e != EEXIST)
            return {};
    }
    return {};
}

std::atomic<WarningSink> g_warning_sink{nullptr};

// A file another program put at `target` was moved aside to `temp` while this
// process took the name back, and the name was taken again before it could
// go back: it is kept under a name no later write removes, and said where.
// Whether it is left at `temp`, which the caller must then not remove.
bool keep_moved_aside(int dir_fd, const std::string& temp, const std::string& target) {
    std::string kept = keep_replaced(dir_fd, temp, target);
    const WarningSink sink = g_warning_sink.load(std::memory_order_relaxed);
    if (sink == nullptr)
        return kept.empty();
    const std::string folder = folder_prefix(dir_fd);
    const auto path = [&](const std::string& name) { return model::shown_name(folder + name); };
    if (!kept.empty())
        sink(fmt::format(
            "{}: the name was taken again while another program's file was moved aside from it, so "
            "that file is kept as {}",
            path(target), path(kept)));
    else
        sink(fmt::format(
            "{}: the name was taken again while another program's file was moved aside from it, and "
            "no name of its own could be given to that file: it is left as {}",
            path(target), path(temp)));
    return kept.empty();
}

// Takes the name `name` back from a file of this process (`device`, `inode`)
// that was given it, and leaves whatever else has it: the name is first moved
// to `temp`, which no other program knows, and looked at there. Without that
// rename, a look just before the removal is as near as the system allows.
// Whether `temp` is left holding another program's file.
bool take_back_name(int dir_fd, const std::string& name, const std::string& temp, std::uint64_t device,
                    std::uint64_t inode) {
    if (::renameat2(dir_fd, name.c_str(), dir_fd, temp.c_str(), RENAME_NOREPLACE) == 0) {
        if (is_own_entry(dir_fd, temp.c_str(), device, inode))
            ::unlinkat(dir_fd, temp.c_str(), 0);
        else if (::renameat2(dir_fd, temp.c_str(), dir_fd, name.c_str(), RENAME_NOREPLACE) != 0)
            return keep_moved_aside(dir_fd, temp, name);
        return false;
    }
    if (is_own_entry(dir_fd, name.c_str(), device, inode))
        ::unlinkat(dir_fd, name.c_str(), 0);
    return false;
}

} // namespace

void set_warning_sink(WarningSink sink) {
    g_warning_sink.store(sink, std::memory_order_relaxed);
}

std::string folder_prefix(int dir_fd) {
    char folder[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(dir_fd);
    const ssize_t n = ::readlink(link.c_str(), folder, sizeof folder);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof folder && folder[0] == '/')
        return std::string(folder, static_cast<std::size_t>(n)) + "/";
    return {};
}

Result<fs::path, AtomicFileError> final_link_target(const fs::path& target) {
    return follow_final_links(target);
}

bool names_folder(const fs::path& target) {
    // An empty path names the working folder.
    const std::string& text = target.native();
    if (text.empty())
        return true;
    const std::size_t slash = text.rfind('/');
    const std::string_view last =
        slash == std::string::npos ? std::string_view(text) : std::string_view(text).substr(slash + 1);
    return last.empty() || last == "." || last == "..";
}

void remove_stale_temporaries(int dir_fd) {
    remove_dead_entries(dir_fd, [](const char* entry) { return temporary_owner(entry); });
}

int scratch_file(int dir_fd, std::string_view stem) {
    if (!g_named_only.load(std::memory_order_relaxed)) {
        const int fd = ::openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
    }
    int fd = -1;
    int last = EEXIST;
    for (int attempt = 0; attempt < 16 && fd < 0 && last == EEXIST; ++attempt) {
        const std::string name = fmt::format(".{}.{}.{:08x}.tmp", temp_stem(stem), ::getpid(), random_word());
        auto entry = exit_cleanup::Entry::file(dir_fd, name);
        fd = ::openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        last = errno;
        if (fd >= 0)
            ::unlinkat(dir_fd, name.c_str(), 0);
    }
    errno = last;
    return fd;
}

int scratch_file(const fs::path& folder, std::string_view stem) {
    const int dir_fd = ::open(folder.c_str(), O_DIRECTORY | O_PATH | O_CLOEXEC);
    if (dir_fd < 0)
        return -1;
    const int fd = scratch_file(dir_fd, stem);
    const int saved = errno;
    ::close(dir_fd);
    errno = saved;
    return fd;
}

bool is_atomic_temporary(std::string_view entry, std::string_view target_name, long* pid) {
    const std::string_view stem = temp_stem(target_name);
    if (stem.empty() || entry.size() < stem.size() + 2 || entry[0] != '.' ||
        entry.substr(1, stem.size()) != stem || entry[stem.size() + 1] != '.')
        return false;
    std::string_view rest = entry.substr(stem.size() + 2);
    constexpr std::string_view kSuffix = ".tmp";
    if (rest.size() < kSuffix.size() || rest.substr(rest.size() - kSuffix.size()) != kSuffix)
        return false;
    rest.remove_suffix(kSuffix.size());
    const auto dot = rest.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot > 10 || rest.size() - dot - 1 != 8)
        return false;
    long value = 0;
    for (char c : rest.substr(0, dot)) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    for (char c : rest.substr(dot + 1))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    if (pid != nullptr)
        *pid = value;
    return true;
}

Result<AtomicFile, AtomicFileError> AtomicFile::create(const fs::path& target) {
    if (names_folder(target))
        return fail(AtomicFileErrorKind::FolderName, 0);
    auto real = follow_final_links(target);
    if (!real)
        return err(std::move(real).error());
    struct stat st {};
    if (::lstat(real->c_str(), &st) == 0 && special_file(st.st_mode))
        return fail(AtomicFileErrorKind::NotRegular, 0);
    return create_path(*real);
}

Result<AtomicFile, AtomicFileError> AtomicFile::create_path(const fs::path& target) {
    const fs::path folder = target.parent_path();
    const std::string name = target.filename().string();
    if (!valid_component(name))
        return fail(AtomicFileErrorKind::CreateTemporary, EISDIR);
    // Opened for lookups alone: a folder the process may write and pass
    // through but not list takes files too.
    const int dir_fd = ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0)
        return fail(AtomicFileErrorKind::CreateTemporary, errno);
    auto made = create_in(dir_fd, folder, name, true);
    ::close(dir_fd);
    return made;
}

Result<AtomicFile, AtomicFileError> AtomicFile::create_at(int dir_fd, std::string_view name) {
    if (!valid_component(name))
        return fail(AtomicFileErrorKind::CreateTemporary, EISDIR);
    return create_in(dir_fd, fs::path(), std::string(name), false);
}

Result<void, AtomicFileError> AtomicFile::check_target() const {
    if (dir_fd_ < 0)
        return fail(AtomicFileErrorKind::Write, EBADF);
    return check_entry(dir_fd_, target_name_);
}

namespace detail {
void use_named_temporaries(bool on) {
    g_named_only.store(on, std::memory_order_relaxed);
}
} // namespace detail

Result<void, AtomicFileError> check_name(int dir_fd, std::string_view name) {
    if (!valid_component(name))
        return fail(AtomicFileErrorKind::CreateTemporary, EISDIR);
    const long limit = ::fpathconf(dir_fd, _PC_NAME_MAX);
    if (name.size() > (limit > 0 ? static_cast<std::size_t>(limit) : kNameMax))
        return fail(AtomicFileErrorKind::Replace, ENAMETOOLONG);
    return {};
}

namespace {

// check_entry(), and in `taken` whether something has the name now.
Result<void, AtomicFileError> check_entry_taken(int dir_fd, std::string_view name, bool& taken) {
    taken = false;
    if (auto ok = check_name(dir_fd, name); !ok)
        return ok;
    const std::string entry(name);
    struct stat st {};
    if (::fstatat(dir_fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    taken = true;
    if (special_file(st.st_mode))
        return fail(AtomicFileErrorKind::NotRegular, 0);
    if (S_ISDIR(st.st_mode))
        return fail(AtomicFileErrorKind::Replace, EISDIR);
    struct stat folder {};
    const uid_t self = ::geteuid();
    if (self != 0 && ::fstat(dir_fd, &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 &&
        folder.st_uid != self && st.st_uid != self)
        return fail(AtomicFileErrorKind::Replace, EPERM);
    return {};
}

} // namespace

Result<void, AtomicFileError> check_entry(int dir_fd, std::string_view name) {
    bool taken = false;
    return check_entry_taken(dir_fd, name, taken);
}

Result<AtomicFile, AtomicFileError> AtomicFile::create_in(int dir_fd, fs::path folder, std::string name,
                                                          bool replacing) {
    // What the final link or rename would refuse is refused before any byte
    // is written: a name it cannot take, and for a file that replaces its
    // target, what is at the target.
    if (auto ok = replacing ? check_entry(dir_fd, name) : check_name(dir_fd, name); !ok)
        return err(std::move(ok).error());
    AtomicFile file;
    file.dir_fd_ = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (file.dir_fd_ < 0)
        return fail(AtomicFileErrorKind::CreateTemporary, errno);
    file.folder_ = std::move(folder);
    file.target_name_ = std::move(name);
    // A file without a name is gone with its last descriptor, however the
    // process ends. Where the file system refuses one, or any other failure
    // comes, a named file is made, which reports that failure in its words.
    if (!g_named_only.load(std::memory_order_relaxed)) {
        const int fd = ::openat(file.dir_fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd >= 0) {
            file.fd_ = fd;
            file.live_ = true;
            file.unnamed_ = true;
            file.note_identity();
        }
    }
    if (file.fd_ < 0) {
        if (auto made = file.make_named(); !made)
            return err(std::move(made).error());
    }
    // A replaced file keeps its permissions; a new one gets the usual ones.
    struct stat st {};
    if (::fstatat(file.dir_fd_, file.target_name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode))
        ::fchmod(file.fd_, st.st_mode & 07777);
    return file;
}

Result<void, AtomicFileError> AtomicFile::make_named() {
    const std::string_view stem = temp_stem(target_name_);
    int last = EEXIST;
    for (int attempt = 0; attempt < 16 && last == EEXIST; ++attempt) {
        std::string temp = fmt::format(".{}.{}.{:08x}.tmp", stem, ::getpid(), random_word());
        // Registered before it exists, so no moment passes in which a signal
        // would leave it behind.
        auto entry = exit_cleanup::Entry::file(dir_fd_, temp);
        const int fd =
            ::openat(dir_fd_, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            fd_ = fd;
            live_ = true;
            unnamed_ = false;
            temp_name_ = std::move(temp);
            cleanup_ = std::move(entry);
            note_identity();
            return {};
        }
        last = errno;
    }
    return fail(AtomicFileErrorKind::CreateTemporary, last);
}

void AtomicFile::note_identity() {
    struct stat st {};
    if (::fstat(fd_, &st) == 0) {
        device_ = static_cast<std::uint64_t>(st.st_dev);
        inode_ = static_cast<std::uint64_t>(st.st_ino);
    }
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : dir_fd_(std::exchange(other.dir_fd_, -1)), fd_(std::exchange(other.fd_, -1)),
      live_(std::exchange(other.live_, false)), unnamed_(std::exchange(other.unnamed_, false)),
      synced_(std::exchange(other.synced_, false)), device_(std::exchange(other.device_, 0)),
      inode_(std::exchange(other.inode_, 0)), folder_(std::move(other.folder_)),
      target_name_(std::move(other.target_name_)), temp_name_(std::move(other.temp_name_)),
      cleanup_(std::move(other.cleanup_)) {}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
    if (this != &other) {
        discard();
        dir_fd_ = std::exchange(other.dir_fd_, -1);
        fd_ = std::exchange(other.fd_, -1);
        live_ = std::exchange(other.live_, false);
        unnamed_ = std::exchange(other.unnamed_, false);
        synced_ = std::exchange(other.synced_, false);
        device_ = std::exchange(other.device_, 0);
        inode_ = std::exchange(other.inode_, 0);
        folder_ = std::move(other.folder_);
        target_name_ = std::move(other.target_name_);
        temp_name_ = std::move(other.temp_name_);
        cleanup_ = std::move(other.cleanup_);
    }
    return *this;
}

AtomicFile::~AtomicFile() {
    discard();
}

void AtomicFile::release() {
    // The handler may use the folder's descriptor until the entry is released.
    cleanup_.release();
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
    if (dir_fd_ >= 0)
        ::close(std::exchange(dir_fd_, -1));
    live_ = false;
}

void AtomicFile::discard() {
    if (live_ && dir_fd_ >= 0 && !temp_name_.empty())
        ::unlinkat(dir_fd_, temp_name_.c_str(), 0);
    release();
}

Result<void, AtomicFileError> AtomicFile::write(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0)
        return fail(AtomicFileErrorKind::Write, EBADF);
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(AtomicFileErrorKind::Write, errno);
        }
        if (n == 0)
            return fail(AtomicFileErrorKind::Write, EIO);
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

Result<void, AtomicFileError> AtomicFile::write(std::string_view text) {
    return write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Result<void, AtomicFileError> AtomicFile::sync() {
    if (synced_)
        return {};
    // Some file systems (pipes aside) cannot sync; that is no failure of the write.
    if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
        const int e = errno;
        discard();
        return fail(AtomicFileErrorKind::Flush, e);
    }
    synced_ = true;
    return {};
}

Result<void, AtomicFileError> AtomicFile::finish() {
    if (fd_ < 0)
        return {};
    if (auto synced = sync(); !synced)
        return synced;
    // close reports write failures the system delayed (a full disk on NFS).
    if (::close(std::exchange(fd_, -1)) != 0) {
        const int e = errno;
        discard();
        return fail(AtomicFileErrorKind::Write, e);
    }
    return {};
}

int AtomicFile::link_unnamed(const std::string& name) {
    // A process with the right to look files up by descriptor links it at once;
    // others go through the descriptor's entry under /proc.
    if (::linkat(fd_, "", dir_fd_, name.c_str(), AT_EMPTY_PATH) == 0)
        return 0;
    if (errno != ENOENT && errno != EPERM && errno != EINVAL)
        return errno;
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_);
    if (::linkat(AT_FDCWD, proc, dir_fd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return 0;
    const int e = errno;
    if (e == ENOENT && ::access(proc, F_OK) != 0)
        return kNoLink;
    return e;
}

Result<void, AtomicFileError> AtomicFile::close_named(const std::string& name) {
    if (::close(std::exchange(fd_, -1)) != 0) {
        const int e = errno;
        take_back_name(dir_fd_, name,
                       fmt::format(".{}.{}.{:08x}.tmp", temp_stem(target_name_), ::getpid(), random_word()),
                       device_, inode_);
        discard();
        return fail(AtomicFileErrorKind::Write, e);
    }
    return {};
}

Result<void, AtomicFileError> AtomicFile::name_unnamed() {
    const std::string_view stem = temp_stem(target_name_);
    int last = EEXIST;
    for (int attempt = 0; attempt < 16 && last == EEXIST; ++attempt) {
        std::string temp = fmt::format(".{}.{}.{:08x}.tmp", stem, ::getpid(), random_word());
        auto entry = exit_cleanup::Entry::file(dir_fd_, temp);
        last = link_unnamed(temp);
        if (last == 0) {
            temp_name_ = std::move(temp);
            cleanup_ = std::move(entry);
            unnamed_ = false;
            return finish();
        }
    }
    if (last == kNoLink)
        return copy_to_named();
    discard();
    return fail(AtomicFileErrorKind::Replace, last);
}

Result<void, AtomicFileError> AtomicFile::copy_to_named() {
    const int from = std::exchange(fd_, -1);
    synced_ = false;
    auto made = make_named();
    if (!made) {
        ::close(from);
        release();
        return made;
    }
    std::vector<std::uint8_t> block(1 << 20);
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(from, block.data(), block.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int e = errno;
            ::close(from);
            discard();
            return fail(AtomicFileErrorKind::Write, e);
        }
        if (n == 0)
            break;
        if (auto w = write(std::span(block.data(), static_cast<std::size_t>(n))); !w) {
            ::close(from);
            discard();
            return w;
        }
        at += n;
    }
    struct stat st {};
    if (::fstat(from, &st) == 0)
        ::fchmod(fd_, st.st_mode & 07777);
    ::close(from);
    return sync();
}

Result<void, AtomicFileError> AtomicFile::settle() {
    // The new name lasts once the folder is on disk; a folder that cannot be
    // synced does not undo a write that has taken place.
    sync_folder(dir_fd_);
    remove_leftovers(dir_fd_, target_name_);
    release();
    return {};
}

Result<void, AtomicFileError> AtomicFile::commit() {
    if (!live_)
        return fail(AtomicFileErrorKind::Write, EBADF);
    // Checked again at the last moment, by the rules of the early check: the
    // rename would put a file in place of a FIFO or device made since the
    // write began.
    if (auto ok = check_target(); !ok) {
        discard();
        return ok;
    }
    if (unnamed_) {
        if (auto synced = sync(); !synced)
            return synced;
        // A free name takes the file at once, so it never has another name.
        const int e = link_unnamed(target_name_);
        if (e == 0) {
            if (auto closed = close_named(target_name_); !closed)
                return closed;
            return settle();
        }
        if (e != EEXIST && e != kNoLink) {
            discard();
            return fail(AtomicFileErrorKind::Replace, e);
        }
    }
    // A set of one: the held folder is a descriptor of its own.
    const int folder = ::fcntl(dir_fd_, F_DUPFD_CLOEXEC, 0);
    if (folder < 0) {
        const int e = errno;
        discard();
        return fail(AtomicFileErrorKind::Replace, e);
    }
    Result<void, AtomicFileError> outcome;
    if (auto pending = pend(folder); !pending)
        outcome = err(std::move(pending).error());
    else if (auto done = commit_set(std::span(&*pending, 1)); !done)
        outcome = err(done.error().error);
    ::close(folder);
    return outcome;
}

Result<PendingFile, AtomicFileError> AtomicFile::pend(int held_dir_fd) {
    if (!live_)
        return fail(AtomicFileErrorKind::Write, EBADF);
    if (auto synced = sync(); !synced)
        return err(std::move(synced).error());
    if (unnamed_) {
        if (auto named = name_unnamed(); !named)
            return err(std::move(named).error());
    }
    if (auto done = finish(); !done)
        return err(std::move(done).error());
    PendingFile pending;
    pending.dir_fd = held_dir_fd;
    pending.temporary_name = temp_name_;
    pending.target_name = target_name_;
    pending.device = device_;
    pending.inode = inode_;
    // The holder's entry is registered before this one is released, so no
    // moment passes in which a signal would leave the file behind.
    pending.cleanup = exit_cleanup::Entry::file(held_dir_fd, temp_name_);
    release();
    return pending;
}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
    if (this != &other) {
        discard();
        dir_fd = std::exchange(other.dir_fd, -1);
        temporary_name = std::exchange(other.temporary_name, {});
        target_name = std::move(other.target_name);
        new_name = other.new_name;
        device = other.device;
        inode = other.inode;
        cleanup = std::move(other.cleanup);
    }
    return *this;
}

void PendingFile::discard() {
    // A removal that fails is tried once more: what stays has a temporary
    // name, for the next write of the target to remove.
    if (dir_fd >= 0 && !temporary_name.empty() && ::unlinkat(dir_fd, temporary_name.c_str(), 0) != 0 &&
        errno != ENOENT)
        ::unlinkat(dir_fd, temporary_name.c_str(), 0);
    cleanup.release();
    temporary_name.clear();
}

namespace {

// How a file of a set took its name, for putting it back.
enum class Placed : std::uint8_t {
    Exchanged, // the replaced file has the temporary name
    New,       // the name was free
    Renamed,   // renamed over the target without a way back
    Dropped,   // an optional file that could not take its name, gone
};

bool no_rename_flags(int e) {
    return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP;
}

bool is_own(int dir_fd, const std::string& name, const PendingFile& f) {
    return is_own_entry(dir_fd, name.c_str(), f.device, f.inode);
}

// `taken`: whether the target had a name when the set was checked, which
// decides the first way tried (an exchange, or a rename that never
// replaces); a name that comes or goes since is met by the other.
Result<Placed, AtomicFileError> place(PendingFile& f, bool last, bool taken) {
    const char* temp = f.temporary_name.c_str();
    const char* target = f.target_name.c_str();
    // Nothing after the last file can fail: it needs no way back, and a
    // plain rename replaces the old file in one step.
    if (last && !f.new_name) {
        if (::renameat(f.dir_fd, temp, f.dir_fd, target) != 0)
            return fail(AtomicFileErrorKind::Replace, errno);
        return Placed::Renamed;
    }
    // A name that comes or goes between two calls is tried again, a few times.
    int e = EEXIST;
    bool free_first = f.new_name || !taken;
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (free_first) {
            e = rename_to_free_name(f.dir_fd, f.temporary_name, f.target_name);
            if (e == 0)
                return Placed::New;
            if (e != EEXIST || f.new_name)
                break;
        }
        free_first = true;
        if (::renameat2(f.dir_fd, temp, f.dir_fd, target, RENAME_EXCHANGE) == 0) {
            // What had the target's name now has the temporary one: a
            // folder or a special file put there since the check goes back.
            struct stat st {};
            if (::fstatat(f.dir_fd, temp, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                (S_ISDIR(st.st_mode) || special_file(st.st_mode))) {
                ::renameat2(f.dir_fd, temp, f.dir_fd, target, RENAME_EXCHANGE);
                return S_ISDIR(st.st_mode) ? fail(AtomicFileErrorKind::Replace, EISDIR)
                                           : fail(AtomicFileErrorKind::NotRegular, 0);
            }
            return Placed::Exchanged;
        }
        e = errno;
        if (no_rename_flags(e)) {
            struct stat st {};
            if (::fstatat(f.dir_fd, target, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
                if (::renameat(f.dir_fd, temp, f.dir_fd, target) != 0)
                    return fail(AtomicFileErrorKind::Replace, errno);
                return Placed::Renamed;
            }
        } else if (e != ENOENT) {
            return fail(AtomicFileErrorKind::Replace, e);
        }
    }
    return fail(e == EEXIST && f.new_name ? AtomicFileErrorKind::Taken : AtomicFileErrorKind::Replace, e);
}

// Puts back what place() did; the set's file ends under its temporary name
// (or gone), and the temporary name is dropped when it holds another file.
// Returns the name that keeps a replaced file that could not be put back.
std::string unplace(PendingFile& f, Placed how) {
    const char* temp = f.temporary_name.c_str();
    const char* target = f.target_name.c_str();
    switch (how) {
    case Placed::Exchanged: {
        // The target still holds the set's file unless another program put
        // one there since: that one stays, and the replaced file, under the
        // temporary name now, takes a name of its own, which the next write
        // of the target does not remove.
        if (is_own(f.dir_fd, f.target_name, f) &&
            (::renameat2(f.dir_fd, temp, f.dir_fd, target, RENAME_EXCHANGE) == 0 ||
             ::renameat(f.dir_fd, temp, f.dir_fd, target) == 0))
            return {};
        std::string kept = keep_replaced(f.dir_fd, f.temporary_name, f.target_name);
        f.cleanup.release();
        f.temporary_name.clear();
        return kept;
    }
    case Placed::New:
        if (take_back_name(f.dir_fd, f.target_name, f.temporary_name, f.device, f.inode)) {
            f.cleanup.release();
            f.temporary_name.clear();
        }
        return {};
    case Placed::Renamed:
    case Placed::Dropped:
        return {};
    }
    return {};
}

} // namespace

Result<void, CommitFailure> commit_set(std::span<PendingFile> files) {
    const auto drop_all = [&] {
        for (PendingFile& f : files)
            f.discard();
    };
    std::vector<bool> taken(files.size(), false);
    for (std::size_t i = 0; i < files.size(); ++i) {
        bool has_name = false;
        if (auto ok = check_entry_taken(files[i].dir_fd, files[i].target_name, has_name); !ok) {
            if (files[i].optional) {
                files[i].dropped = ok.error();
                files[i].discard();
                continue;
            }
            drop_all();
            return err(CommitFailure{i, ok.error(), {}});
        }
        taken[i] = has_name;
    }
    // The last file that replaces another is renamed over it, since nothing
    // can fail after it.
    std::size_t last = files.size();
    while (last > 0 && (files[last - 1].dropped || files[last - 1].optional))
        --last;
    std::vector<Placed> placed;
    placed.reserve(files.size());
    std::optional<CommitFailure> failure;
    {
        // A signal ends the process before this step or after it, never inside.
        const exit_cleanup::HeldSignals held;
        for (std::size_t i = 0; i < files.size() && !failure; ++i) {
            PendingFile& f = files[i];
            if (f.dropped) {
                placed.push_back(Placed::Dropped);
                continue;
            }
            if (auto how = place(f, i + 1 == last, taken[i]); how) {
                placed.push_back(*how);
            } else if (f.optional) {
                f.dropped = how.error();
                placed.push_back(Placed::Dropped);
            } else {
                failure = CommitFailure{i, how.error(), {}};
            }
        }
        // Back in reverse order, so a target written twice gets its first
        // file back last.
        if (failure)
            for (std::size_t j = placed.size(); j-- > 0;)
                if (std::string kept = unplace(files[j], placed[j]); !kept.empty())
                    failure->kept.emplace_back(j, std::move(kept));
    }
    if (failure) {
        drop_all();
        return err(*failure);
    }
    // Every file is in place: the files they replaced go, then each folder is
    // flushed once and the leftovers of killed writes of each target removed.
    std::vector<int> synced;
    for (std::size_t i = 0; i < files.size(); ++i) {
        PendingFile& f = files[i];
        if (placed[i] == Placed::Exchanged || placed[i] == Placed::Dropped)
            f.discard();
        f.cleanup.release();
        f.temporary_name.clear();
        if (placed[i] != Placed::Dropped &&
            std::find(synced.begin(), synced.end(), f.dir_fd) == synced.end()) {
            sync_folder(f.dir_fd);
            synced.push_back(f.dir_fd);
        }
    }
    for (std::size_t i = 0; i < files.size(); ++i)
        if (placed[i] != Placed::Dropped)
            remove_leftovers(files[i].dir_fd, files[i].target_name);
    return {};
}

Result<void, AtomicFileError> write_file_atomic(const fs::path& target, std::span<const std::uint8_t> bytes) {
    auto file = AtomicFile::create(target);
    if (!file)
        return err(std::move(file).error());
    if (auto w = file->write(bytes); !w)
        return w;
    return file->commit();
}

Result<void, AtomicFileError> write_file_atomic(const fs::path& target, std::string_view text) {
    return write_file_atomic(target,
                             std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Result<void, AtomicFileError> write_file_atomic_at(int dir_fd, std::string_view name,
                                                   std::span<const std::uint8_t> bytes) {
    auto file = AtomicFile::create_at(dir_fd, name);
    if (!file)
        return err(std::move(file).error());
    if (auto w = file->write(bytes); !w)
        return w;
    return file->commit();
}

} // namespace velmora::platform
