#include <velmora/engine/file_access.h>
#include <velmora/model/text.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::engine {

namespace fs = std::filesystem;

std::string_view access_kind_text(AccessKind kind) {
    return kind == AccessKind::Read ? "read" : "write";
}

std::string RootError::display() const {
    return fmt::format("cannot open the automation {} root `{}`: {}", access_kind_text(kind), root, error);
}

namespace file_access {

namespace {

std::string errno_text(int code) {
    return std::strerror(code);
}

// realpath(3): every link followed, ".." taken on the real folders.
std::optional<fs::path> canonical(const fs::path& p, int& error) {
    char buf[PATH_MAX];
    if (::realpath(p.c_str(), buf) == nullptr) {
        error = errno;
        return std::nullopt;
    }
    return fs::path(buf);
}

std::string shown(const fs::path& p) {
    return p.string();
}

// Windows reserves these names in every folder; a session that names them
// could not be opened there, so they are refused here too.
bool reserved_device_name(const std::string& component) {
    std::string t = component.substr(0, component.find('.'));
    while (!t.empty() && t.back() == ' ')
        t.pop_back();
    for (char& c : t)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    static const char* const kNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    for (const char* name : kNames)
        if (t == name)
            return true;
    return t.size() == 4 && (t.rfind("COM", 0) == 0 || t.rfind("LPT", 0) == 0) && t[3] >= '1' && t[3] <= '9';
}

} // namespace

std::string join_roots(const std::vector<AccessRoot>& roots) {
    if (roots.empty())
        return "none";
    std::string out;
    for (const auto& r : roots) {
        if (!out.empty())
            out += ", ";
        out += r.display;
    }
    return out;
}

Result<std::vector<AccessRoot>, RootError> resolve_roots(std::span<const fs::path> paths, AccessKind kind) {
    std::vector<AccessRoot> roots;
    for (const auto& p : paths) {
        int error = 0;
        auto canon = canonical(p, error);
        if (!canon)
            return err(RootError{kind, shown(p), errno_text(error)});
        struct stat st {};
        if (::stat(canon->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return err(RootError{kind, shown(p), errno_text(ENOTDIR)});
        const bool duplicate =
            std::any_of(roots.begin(), roots.end(), [&](const AccessRoot& r) { return r.path == *canon; });
        if (!duplicate)
            roots.push_back(AccessRoot{*canon, canon->string()});
    }
    return roots;
}

Result<fs::path, std::string> resolve(const fs::path& path) {
    const std::string given = shown(path);
    if (path.empty())
        return err(std::string("automation path rejected: path is empty"));
    for (const auto& part : path.relative_path()) {
        const std::string name = part.string();
        if (name != "." && name != ".." && !name.empty() && reserved_device_name(name))
            return err(
                fmt::format("automation path rejected: reserved device names are not allowed: {}", given));
    }
    // Absolute, but not folded as text: "link/.." must mean the link target's
    // parent, which only the file system knows.
    fs::path absolute = path;
    if (!path.is_absolute()) {
        std::error_code ec;
        const fs::path cwd = fs::current_path(ec);
        if (ec)
            return err(fmt::format("automation path rejected: cannot resolve {}: {}", given, ec.message()));
        absolute = cwd / path;
    }
    std::vector<std::string> parts;
    for (const auto& part : absolute.relative_path()) {
        const std::string name = part.string();
        if (!name.empty() && name != ".")
            parts.push_back(name);
    }
    std::deque<std::string> tail;
    for (;;) {
        fs::path current = "/";
        for (const auto& p : parts)
            current /= p;
        int error = 0;
        if (auto canon = canonical(current, error)) {
            fs::path out = *canon;
            for (const auto& name : tail)
                out /= name;
            return out;
        }
        struct stat st {};
        if (::lstat(current.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode))
                return err(fmt::format("automation path rejected: a link that leads nowhere: {}", given));
            return err(
                fmt::format("automation path rejected: cannot resolve {}: {}", given, errno_text(error)));
        }
        if (errno != ENOENT)
            return err(
                fmt::format("automation path rejected: cannot resolve {}: {}", given, errno_text(errno)));
        if (parts.empty())
            return err(fmt::format("automation path rejected: cannot resolve {}: entity not found", given));
        if (parts.back() == "..")
            return err(fmt::format(
                "automation path rejected: parent traversal below a folder that doesn't exist: {}", given));
        tail.push_front(parts.back());
        parts.pop_back();
    }
}

bool within_root(const fs::path& resolved, const fs::path& root) {
    auto p = resolved.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) // a trailing separator of the root
            continue;
        if (p == resolved.end())
            return false;
        if (*p != *r) // exact: names differing in letter case are different folders here
            return false;
    }
    return true;
}

Result<void, std::string> check(const FileAccessPolicy& policy, const fs::path& path, AccessKind kind) {
    const auto& roots = policy.roots(kind);
    const std::string given = shown(path);
    if (roots.empty())
        return err(fmt::format("automation filesystem access is not granted: {} authority is absent: {}",
                               access_kind_text(kind), given));
    auto resolved = resolve(path);
    if (!resolved)
        return err(std::move(resolved).error());
    for (const auto& root : roots)
        if (within_root(*resolved, root.path))
            return {};
    return err(fmt::format("automation path rejected: outside the {} root{} {}: {}", access_kind_text(kind),
                           roots.size() == 1 ? "" : "s", join_roots(roots), given));
}

// ------------------------------------------------------------ policy in force

namespace {

// Set once and never freed, so a reader needs no lock.
std::atomic<const PolicyRef*> g_process_policy{nullptr};
thread_local ThreadOverride t_override;

} // namespace

bool set_process_policy(PolicyRef policy) {
    auto* holder = new PolicyRef(std::move(policy));
    const PolicyRef* expected = nullptr;
    if (g_process_policy.compare_exchange_strong(expected, holder, std::memory_order_acq_rel))
        return true;
    delete holder;
    return false;
}

PolicyRef process_policy() {
    const PolicyRef* holder = g_process_policy.load(std::memory_order_acquire);
    return holder != nullptr ? *holder : nullptr;
}

PolicyRef policy_in_force() {
    if (t_override.has_value())
        return *t_override;
    return process_policy();
}

ThreadOverride swap_thread_policy(ThreadOverride override_policy) {
    ThreadOverride previous = std::move(t_override);
    t_override = std::move(override_policy);
    return previous;
}

void install_policy(ThreadOverride override_policy) {
    t_override = std::move(override_policy);
}

Result<void, std::string> check_read(const fs::path& path) {
    const PolicyRef policy = policy_in_force();
    return policy ? check(*policy, path, AccessKind::Read) : Result<void, std::string>{};
}

Result<void, std::string> check_write(const fs::path& path) {
    const PolicyRef policy = policy_in_force();
    return policy ? check(*policy, path, AccessKind::Write) : Result<void, std::string>{};
}

Result<void, std::string> check_write_path(const fs::path& path) {
    return check_write(path);
}

// ------------------------------------------------------------ checked operations

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

Err<EngineError> io_error(const fs::path& path, std::string_view reason) {
    return err(EngineError::io(fmt::format("{}: {}", shown(path), reason)));
}

// Opens without blocking, so a FIFO or device cannot stall the engine, and
// admits only a regular file.
Result<int, EngineError> open_regular(const fs::path& path, int flags) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return io_error(path, "not a regular file");
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return io_error(path, errno_text(errno));
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return io_error(path, "not a regular file");
    }
    // Back to blocking I/O for the regular file itself.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// The first invalid UTF-8 sequence, if any.
std::optional<std::size_t> invalid_utf8_at(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t at = i;
        if (!model::text::next_char(s, i))
            return at;
    }
    return std::nullopt;
}

} // namespace

Result<std::vector<std::uint8_t>, EngineError> read(const fs::path& path) {
    if (auto ok = check_read(path); !ok)
        return err(EngineError::io(std::move(ok).error()));
    auto opened = open_regular(path, O_RDONLY);
    if (!opened)
        return err(std::move(opened).error());
    Fd fd(*opened);
    std::vector<std::uint8_t> bytes;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && st.st_size > 0)
        bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return io_error(path, errno_text(errno));
        }
        if (n == 0)
            break;
        bytes.insert(bytes.end(), buf, buf + n);
    }
    return bytes;
}

Result<std::vector<std::uint8_t>, EngineError> read_path(const fs::path& path) {
    return read(path);
}

Result<std::string, EngineError> read_to_string(const fs::path& path) {
    auto bytes = read(path);
    if (!bytes)
        return err(std::move(bytes).error());
    std::string text(bytes->begin(), bytes->end());
    if (auto bad = invalid_utf8_at(text))
        return io_error(path, fmt::format("invalid UTF-8 sequence at byte {}", *bad));
    return text;
}

Result<std::string, EngineError> read_group_text(const fs::path& path) {
    return read_to_string(path);
}

bool is_file(const fs::path& path) {
    if (!check_read(path))
        return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<void, EngineError> write(const fs::path& path, std::span<const std::uint8_t> bytes) {
    if (auto ok = check_write(path); !ok)
        return err(EngineError::io(std::move(ok).error()));
    auto opened = open_regular(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (!opened)
        return err(std::move(opened).error());
    Fd fd(*opened);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return io_error(path, errno_text(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    // Close reports delayed write failures (a full disk on NFS, say).
    if (::close(fd.release()) != 0)
        return io_error(path, errno_text(errno));
    return {};
}

Result<void, EngineError> write_bytes(const fs::path& path, std::span<const std::uint8_t> bytes) {
    return write(path, bytes);
}

Result<void, EngineError> write_text(const fs::path& path, std::string_view text) {
    return write(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Result<void, EngineError> create_dir_all(const fs::path& path) {
    const fs::path checked = path.empty() ? fs::path(".") : path;
    if (auto ok = check_write(checked); !ok)
        return err(EngineError::io(std::move(ok).error()));
    std::error_code ec;
    fs::create_directories(checked, ec);
    if (ec)
        return io_error(path, ec.message());
    return {};
}

Result<void, EngineError> create_group_dir(const fs::path& path) {
    return create_dir_all(path);
}

} // namespace file_access

Result<PolicyRef, RootError> FileAccessPolicy::create(std::span<const fs::path> read_roots,
                                                      std::span<const fs::path> write_roots) {
    if (read_roots.empty() && write_roots.empty())
        return PolicyRef{};
    auto read = file_access::resolve_roots(read_roots, AccessKind::Read);
    if (!read)
        return err(std::move(read).error());
    auto write = file_access::resolve_roots(write_roots, AccessKind::Write);
    if (!write)
        return err(std::move(write).error());
    auto policy = std::shared_ptr<FileAccessPolicy>(new FileAccessPolicy());
    policy->read_ = std::move(*read);
    policy->write_ = std::move(*write);
    return PolicyRef(std::move(policy));
}

std::string FileAccessPolicy::display() const {
    return fmt::format("read {}; write {}", file_access::join_roots(read_), file_access::join_roots(write_));
}

} // namespace velmora::engine
