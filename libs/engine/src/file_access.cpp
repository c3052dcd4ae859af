/*
 * Opens, reads, writes and makes files and folders for the engine, holding them inside agreed root
 * folders when a policy is in force. A path is first resolved on the real file system, then
 * matched against the roots of the wanted kind, and the file is finally opened from the root's own
 * descriptor by the path below it. The policy comes from the calling thread's override if there is
 * one, else from the process-wide slot; with neither, paths go to the system as given. Writes go
 * through an atomic file that is committed at once or handed to a Transaction, which places its
 * files together on commit.
 */
#include <velmora/engine/file_access.h>
#include <velmora/engine/log.h>

#include <algorithm>
#include <velmora/model/input_file.h>
#include <velmora/model/source_audio.h>
#include <velmora/model/text.h>
#include <velmora/platform/files/folders.h>
#include <velmora/platform/processes/caller_descriptors.h>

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

// A zero code means that no errno was recorded; resolve refuses that way when not even "/" can be
// found, and the fixed text stands in for it.
std::string AccessError::reason() const {
    return system_error == 0 ? std::string("entity not found") : std::string(std::strerror(system_error));
}

// Which fields count depends on the kind: roots and root_count are read for Outside alone, access
// for Outside and NotGranted. The trailing return answers for a value that is none of the
// enumerators.
std::string AccessError::message() const {
    switch (kind) {
    case Kind::EmptyPath:
        return "automation path rejected: path is empty";
    case Kind::ReservedName:
        return fmt::format("automation path rejected: reserved device names are not allowed: {}", path);
    case Kind::Unresolvable:
        return fmt::format("automation path rejected: cannot resolve {}: {}", path, reason());
    case Kind::DanglingLink:
        return fmt::format("automation path rejected: a link that leads nowhere: {}", path);
    case Kind::ParentOfMissing:
        return fmt::format("automation path rejected: parent traversal below a folder that doesn't exist: {}",
                           path);
    // The plural follows root_count, since roots is already one joined string and can't be
    // counted: one root gives "outside the read root /in", two give "outside the read roots /in,
    // /lib".
    case Kind::Outside:
        return fmt::format("automation path rejected: outside the {} root{} {}: {}", access_kind_text(access),
                           root_count == 1 ? "" : "s", roots, path);
    case Kind::NotGranted:
        return fmt::format("automation filesystem access is not granted: {} authority is absent: {}",
                           access_kind_text(access), path);
    case Kind::HoldsNul:
        return fmt::format("{}: a path cannot hold a NUL character", path);
    }
    return "automation path rejected";
}

namespace file_access {

namespace {

constexpr std::string_view kLogTarget = "velmora_engine::file_access";

std::string errno_text(int code) {
    return std::strerror(code);
}

// realpath(3): every link followed, ".." taken on the real folders.
std::optional<fs::path> canonical(const fs::path& p, int& error) {
    // realpath writes up to PATH_MAX bytes into a buffer it is given, so a smaller one could be
    // overrun.
    char buf[PATH_MAX];
    if (::realpath(p.c_str(), buf) == nullptr) {
        // Kept at once, because resolve calls lstat next and that overwrites errno.
        error = errno;
        return std::nullopt;
    }
    return fs::path(buf);
}

// Control characters in a name would reach the user's terminal raw.
std::string shown(const fs::path& p) {
    return model::shown_name(p);
}

// Windows reserves these names in every folder; a session that names them
// could not be opened there, so they are refused here too.
bool reserved_device_name(const std::string& component) {
    // The name counts up to its first dot and without trailing spaces, so "nul .txt" becomes "nul
    // " and then "nul", which is refused as NUL. A name without a dot is taken whole.
    std::string t = component.substr(0, component.find('.'));
    while (!t.empty() && t.back() == ' ')
        t.pop_back();
    // Only ASCII letters are raised, so the outcome doesn't hang on the locale.
    for (char& c : t)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    static const char* const kNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    for (const char* name : kNames)
        if (t == name)
            return true;
    // Exactly one digit from 1 to 9 must follow: "com1.wav" is refused, while "COM0" fails the
    // range and "COM10" fails the length.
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

// Roots are stored in canonical form because within_root compares them with paths that resolve has
// made canonical; a root kept with a link in it would match nothing. The first root that fails
// ends the whole call, so a policy is never built from part of a list.
Result<std::vector<AccessRoot>, RootError> resolve_roots(std::span<const fs::path> paths, AccessKind kind) {
    std::vector<AccessRoot> roots;
    for (const auto& p : paths) {
        int error = 0;
        auto canon = canonical(p, error);
        if (!canon)
            return err(RootError{kind, shown(p), errno_text(error)});
        // realpath also accepts plain files, so the folder test is separate; whatever fails it is
        // reported as ENOTDIR.
        struct stat st {};
        if (::stat(canon->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return err(RootError{kind, shown(p), errno_text(ENOTDIR)});
        // Compared after resolving, so "in", "./in" and a link to that folder yield one root, and
        // messages list and count it once.
        const bool duplicate =
            std::any_of(roots.begin(), roots.end(), [&](const AccessRoot& r) { return r.path == *canon; });
        if (!duplicate)
            roots.push_back(AccessRoot{*canon, canon->string()});
    }
    return roots;
}

// Returns the path with its existing part made canonical and the missing rest appended as names,
// so a file still to be created can be judged too. If /data/out is a link to /mnt/x and holds no
// "new", then /data/out/new/a.wav gives /mnt/x/new/a.wav. The access kind is left unset in a
// refusal here; locate fills it in.
Result<fs::path, AccessError> resolve(const fs::path& path) {
    const std::string given = shown(path);
    auto refuse = [&](AccessError::Kind kind, int system_error = 0) {
        AccessError e;
        e.kind = kind;
        e.path = given;
        e.system_error = system_error;
        return err(std::move(e));
    };
    if (path.empty())
        return refuse(AccessError::Kind::EmptyPath);
    // Looks at the path as given, before the current folder is put in front, so the names of the
    // folder the program runs in are not tested.
    for (const auto& part : path.relative_path()) {
        const std::string name = part.string();
        if (name != "." && name != ".." && !name.empty() && reserved_device_name(name))
            return refuse(AccessError::Kind::ReservedName);
    }
    // Absolute, but not folded as text: "link/.." must mean the link target's
    // parent, which only the file system knows.
    fs::path absolute = path;
    if (!path.is_absolute()) {
        std::error_code ec;
        const fs::path cwd = fs::current_path(ec);
        if (ec)
            return refuse(AccessError::Kind::Unresolvable, ec.value());
        absolute = cwd / path;
    }
    // Empty components (from a trailing slash) and "." are dropped, but ".." stays for realpath to
    // take on the real folders.
    std::vector<std::string> parts;
    for (const auto& part : absolute.relative_path()) {
        const std::string name = part.string();
        if (!name.empty() && name != ".")
            parts.push_back(name);
    }
    // Names cut from the end of parts because they don't exist yet. Each is pushed to the front,
    // which keeps them in path order.
    std::deque<std::string> tail;
    // Tries the whole path, then one component less each round, until realpath succeeds on what is
    // left. It ends because each round that doesn't return removes a part.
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
        // realpath failed although something has this name. If that is a link, its target can't be
        // reached, and treating the name as merely missing would let a later write follow the link
        // to a place that was never compared with the roots. For anything else, realpath's own
        // error is reported.
        if (::lstat(current.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode))
                return refuse(AccessError::Kind::DanglingLink);
            return refuse(AccessError::Kind::Unresolvable, error);
        }
        // This errno is lstat's. Only ENOENT means that the name is missing; with another code,
        // such as EACCES, it is unknown what is there, so shortening the path would be a guess.
        if (errno != ENOENT)
            return refuse(AccessError::Kind::Unresolvable, errno);
        if (parts.empty())
            return refuse(AccessError::Kind::Unresolvable);
        // A ".." after a missing folder has no real parent to go to. Moved into the tail it would
        // stay in the result as text, and within_root would compare a path that still climbs.
        if (parts.back() == "..")
            return refuse(AccessError::Kind::ParentOfMissing);
        tail.push_front(parts.back());
        parts.pop_back();
    }
}

// Compares whole components, not text: /data/input is not within /data/in, because "input" differs
// from "in", though the string begins alike. The root itself counts as within. Both paths must be
// canonical already, as ".." and links are not interpreted here.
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

namespace {

// Points into the policy's own list of roots, so it must not outlive the policy it was located
// with.
struct Located {
    const AccessRoot* root = nullptr;
    fs::path rel; // below the root, every existing link already followed
};

AccessError outside(const FileAccessPolicy& policy, AccessKind kind, const fs::path& path) {
    AccessError e;
    e.kind = AccessError::Kind::Outside;
    e.access = kind;
    e.path = shown(path);
    e.roots = join_roots(policy.roots(kind));
    e.root_count = policy.roots(kind).size();
    return e;
}

// The root that admits `path`, and the path below it; or the refusal.
Result<Located, AccessError> locate(const FileAccessPolicy& policy, const fs::path& path, AccessKind kind) {
    const auto& roots = policy.roots(kind);
    // A policy without roots of this kind refuses before the file system is touched, so a policy
    // with read roots alone turns down any write as not granted.
    if (roots.empty()) {
        AccessError refused;
        refused.kind = AccessError::Kind::NotGranted;
        refused.access = kind;
        refused.path = shown(path);
        return err(std::move(refused));
    }
    auto resolved = resolve(path);
    if (!resolved) {
        AccessError e = std::move(resolved).error();
        e.access = kind;
        return err(std::move(e));
    }
    // The first root that contains the path wins, also where roots lie inside one another. With
    // root /data/in, /data/in/a/b.wav leaves "a/b.wav" below it, and the root itself leaves ".".
    for (const auto& root : roots)
        if (within_root(*resolved, root.path))
            return Located{&root, resolved->lexically_relative(root.path)};
    return err(outside(policy, kind, path));
}

} // namespace

// Answers for the moment of the call only, since links and folders can change afterwards. The
// opening functions don't build on an earlier answer: they locate the path anew and open it from
// the root's descriptor.
Result<void, AccessError> check(const FileAccessPolicy& policy, const fs::path& path, AccessKind kind) {
    auto located = locate(policy, path, kind);
    if (!located)
        return err(std::move(located).error());
    return {};
}

// ------------------------------------------------------------ policy in force

namespace {

// Set once and never freed, so a reader needs no lock.
std::atomic<const PolicyRef*> g_process_policy{nullptr};
// A new thread starts with this empty and so follows the process policy; an override set on the
// thread that started it does not carry over.
thread_local ThreadOverride t_override;

} // namespace

// The first call wins and later ones return false with the slot unchanged. A null policy fills the
// slot as well, because what is compared is the holder's address and not the policy in it.
bool set_process_policy(PolicyRef policy) {
    auto* holder = new PolicyRef(std::move(policy));
    const PolicyRef* expected = nullptr;
    // The release half publishes the filled holder; the acquire load in process_policy pairs with
    // it, so a reader that sees the pointer also sees the policy behind it.
    if (g_process_policy.compare_exchange_strong(expected, holder, std::memory_order_acq_rel))
        return true;
    delete holder;
    return false;
}

PolicyRef process_policy() {
    const PolicyRef* holder = g_process_policy.load(std::memory_order_acquire);
    return holder != nullptr ? *holder : nullptr;
}

// An override that is set but holds a null policy is still an override: that thread then runs
// without restriction even when the process has a policy. Only an unset override falls through.
PolicyRef policy_in_force() {
    if (t_override.has_value())
        return *t_override;
    return process_policy();
}

// Hands back what was in force on this thread, so that a caller can put it back afterwards;
// install_policy drops it instead.
ThreadOverride swap_thread_policy(ThreadOverride override_policy) {
    ThreadOverride previous = std::move(t_override);
    t_override = std::move(override_policy);
    return previous;
}

void install_policy(ThreadOverride override_policy) {
    t_override = std::move(override_policy);
}

// The system calls take C strings and would stop at the NUL, so the file opened would be another
// than the one named and compared with the roots.
Result<void, AccessError> check_no_nul(const fs::path& path) {
    if (path.native().find('\0') == std::string::npos)
        return {};
    AccessError e;
    e.kind = AccessError::Kind::HoldsNul;
    e.path = shown(path);
    return err(std::move(e));
}

// The refusal is worded as an automation refusal under a policy and as a plain input error without
// one.
Result<void, EngineError> check_target_given(const fs::path& path) {
    if (!path.empty())
        return {};
    // Said as it is, not as the working folder an empty path would name.
    if (policy_in_force())
        return err(EngineError::io(AccessError{}.message()));
    return err(EngineError::io(std::string(kEmptyPathText)));
}

Result<void, EngineError> check_file_target(const fs::path& path) {
    VELMORA_CHECK(check_target_given(path));
    if (!platform::names_folder(path))
        return {};
    return err(EngineError::io(fmt::format("{}: {}", shown(path), platform::kFolderNameText)));
}

// The NUL test applies with or without a policy; past it, a path is admitted unseen when no policy
// is in force.
Result<void, AccessError> check_read(const fs::path& path) {
    VELMORA_CHECK(check_no_nul(path));
    const PolicyRef policy = policy_in_force();
    return policy ? check(*policy, path, AccessKind::Read) : Result<void, AccessError>{};
}

Result<void, AccessError> check_write(const fs::path& path) {
    VELMORA_CHECK(check_no_nul(path));
    const PolicyRef policy = policy_in_force();
    return policy ? check(*policy, path, AccessKind::Write) : Result<void, AccessError>{};
}

Result<void, AccessError> check_write_path(const fs::path& path) {
    return check_write(path);
}

// ------------------------------------------------------------ checked operations

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    // Without this test a self-assignment would close the descriptor and then keep its number,
    // which the system may soon give to another file.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

OpenFile::~OpenFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

// The caller owns the descriptor from here on; the -1 left behind keeps the destructor from
// closing it.
int OpenFile::release() {
    return std::exchange(fd_, -1);
}

namespace detail {
void force_component_walk(bool on) {
    platform::folders::detail::force_component_walk(on);
}
} // namespace detail

namespace {

Err<EngineError> io_error(const fs::path& path, std::string_view reason) {
    return err(EngineError::io(fmt::format("{}: {}", shown(path), reason)));
}

// Folders and other special files share one wording, the size errors bring their own text, and
// failures to open or read are told by their errno.
Err<EngineError> input_error(const fs::path& path, const model::InputFileError& e) {
    switch (e.kind) {
    case model::InputFileErrorKind::Folder:
    case model::InputFileErrorKind::NotRegular:
        return io_error(path, "not a regular file");
    case model::InputFileErrorKind::TooLarge:
    case model::InputFileErrorKind::Empty:
        return err(EngineError::io(e.message(path)));
    case model::InputFileErrorKind::Open:
    case model::InputFileErrorKind::Read:
        break;
    }
    return io_error(path, errno_text(e.system_error));
}

// Under a policy: the open root folder of the path's root and the path below it.
struct Confined {
    OpenFile root;
    fs::path rel;
    fs::path root_path;
};

// Has three outcomes: an error when the path is refused, an empty optional when no policy is in
// force and the caller should use the path as given, and otherwise the opened root with the path
// below it.
Result<std::optional<Confined>, EngineError> confine(const fs::path& path, AccessKind kind) {
    if (auto whole = check_no_nul(path); !whole)
        return err(EngineError::io(whole.error().message()));
    // This reference keeps the policy alive while located points into it; the root's path is
    // copied into the result for the same reason.
    const PolicyRef policy = policy_in_force();
    if (!policy)
        return std::optional<Confined>{};
    auto located = locate(*policy, path, kind);
    if (!located)
        return err(EngineError::io(located.error().message()));
    // open_folder returns a negative number and leaves the reason in errno, while the calls that
    // open beneath a root return the negated code itself. Callers in this file read the one or the
    // other accordingly.
    const int root = platform::folders::open_folder(located->root->path.c_str());
    if (root < 0)
        return io_error(path, errno_text(errno));
    return std::optional<Confined>{Confined{OpenFile(root), std::move(located->rel), located->root->path}};
}

// EXDEV is how an open beneath a root tells that the path led out of it, for instance through a
// link changed after locate. It is worded like any other path outside the roots, not as the
// system's text about devices.
Err<EngineError> beneath_error(const fs::path& path, AccessKind kind, int code) {
    if (code == EXDEV) {
        const PolicyRef policy = policy_in_force();
        if (policy)
            return err(EngineError::io(outside(*policy, kind, path).message()));
    }
    return io_error(path, errno_text(code));
}

// The file must be a regular one; the descriptor then goes back to blocking reads.
Result<OpenFile, EngineError> admit_regular(const fs::path& path, OpenFile fd) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return io_error(path, errno_text(errno));
    if (!S_ISREG(st.st_mode))
        return io_error(path, "not a regular file");
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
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

Result<std::vector<std::uint8_t>, EngineError> read_limited(const fs::path& path, std::uint64_t limit) {
    auto fd = open_read(path);
    if (!fd)
        return err(std::move(fd).error());
    return read_open(*fd, path, limit);
}

} // namespace

Result<OpenFile, EngineError> open_read(const fs::path& path) {
    auto confined = confine(path, AccessKind::Read);
    if (!confined)
        return err(std::move(confined).error());
    if (!*confined) {
        auto fd = model::open_input_file(path);
        if (!fd)
            return input_error(path, fd.error());
        return OpenFile(*fd);
    }
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO, and O_NOCTTY
    // keeps a terminal from becoming the process's controlling one. admit_regular then refuses
    // both kinds of file.
    const int fd = platform::folders::open_beneath((*confined)->root.get(), (*confined)->rel,
                                                   O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (fd == -ENXIO) // a socket cannot be opened at all
        return io_error(path, "not a regular file");
    if (fd < 0)
        return beneath_error(path, AccessKind::Read, -fd);
    return admit_regular(path, OpenFile(fd));
}

// Returns an atomic file ready to take bytes; nothing stands at the target until it is committed.
// Messages name the path as given, also when it stood for a descriptor and the work is done on the
// resolved target.
Result<platform::AtomicFile, EngineError> create_write(const fs::path& path, std::string_view failure) {
    // A special file in the way is a refusal, in the words every writer uses;
    // only the system's own failures take the caller's text.
    const auto failed = [&](std::string_view reason) {
        return io_error(path, fmt::format("{}{}", failure, reason));
    };
    VELMORA_CHECK(check_file_target(path));
    // A name of one of the caller's descriptors means the file it is open on.
    auto given = platform::caller_descriptors::target(path);
    if (!given)
        return given.error().kind == platform::AtomicFileErrorKind::NotRegular
                   ? io_error(path, "not a regular file")
                   : failed(given.error().system_text());
    const fs::path& target = *given;
    // The policy is asked about the target and not the given name, since the target is where the
    // bytes will land.
    auto confined = confine(target, AccessKind::Write);
    if (!confined)
        return err(std::move(confined).error());
    if (!*confined) {
        // An existing FIFO, device or folder is not replaced by a file.
        struct stat st {};
        // A failed stat is no refusal here: usually the file just doesn't exist yet, and other
        // trouble shows when the atomic file is created.
        if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            return io_error(path, "not a regular file");
        auto file = platform::AtomicFile::create(target);
        if (!file)
            return failed(file.error().system_text());
        return std::move(*file);
    }
    // The links of the path were followed when it was located; the folder is
    // opened below the root and the file made in it by name, so nothing
    // swapped in since can lead the write out.
    const fs::path& rel = (*confined)->rel;
    // Only the parent folder is opened beneath the root. The last name is then used relative to
    // that descriptor, both for the look at what is there and for creating the file.
    const int dir = platform::folders::open_folder_beneath((*confined)->root.get(), rel.parent_path());
    if (dir < 0)
        return -dir == EXDEV ? beneath_error(path, AccessKind::Write, -dir) : failed(errno_text(-dir));
    OpenFile folder(dir);
    const std::string name = rel.filename().string();
    if (const auto st = platform::folders::entry(folder.get(), name); st && !S_ISREG(st->st_mode))
        return io_error(path, "not a regular file");
    auto file = platform::AtomicFile::create_at(folder.get(), name);
    if (!file)
        return failed(file.error().system_text());
    // What the final rename would refuse at the name, refused now, as the
    // unconfined way does it in AtomicFile::create.
    if (auto ok = file->check_target(); !ok)
        return failed(ok.error().system_text());
    return std::move(*file);
}

// A rehearsal of a later write. Where the folder exists, a real atomic file is created and
// discarded, which meets the same refusals as the write itself; where it doesn't, only the names
// to be made are tried.
Result<void, EngineError> check_create(const fs::path& path) {
    if (auto whole = check_no_nul(path); !whole)
        return err(EngineError::io(whole.error().message()));
    VELMORA_CHECK(check_file_target(path));
    struct stat st {};
    const fs::path folder = path.parent_path();
    if (::stat(folder.empty() ? "." : folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        auto file = create_write(path);
        if (!file)
            return err(std::move(file).error());
        file->discard();
        return {};
    }
    // The command makes the missing folders first: the names it will make
    // there, the file's included, must be names the nearest folder there is
    // takes. Anything else in the way is left to the command to report.
    std::vector<std::string> names{path.filename().string()};
    fs::path at = folder;
    // Climbs to the nearest folder that exists, gathering the names on the way. For
    // new/sub/take.wav with no "new" here, names becomes take.wav, sub, new, and at ends empty,
    // which stands for the current folder.
    for (;;) {
        if (at.empty()) {
            at = ".";
            break;
        }
        if (::stat(at.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return {};
            break;
        }
        // The root is its own parent, so the second test stops the climb there instead of
        // repeating it for ever.
        if (errno != ENOENT || at == at.parent_path())
            return {};
        names.push_back(at.filename().string());
        at = at.parent_path();
    }
    const OpenFile base(platform::folders::open_folder(at.c_str()));
    if (base.get() < 0)
        return {};
    for (const std::string& name : names) {
        if (name.empty() || name == "." || name == "..")
            continue;
        if (auto ok = platform::check_name(base.get(), name); !ok)
            return io_error(path, ok.error().system_text());
    }
    return {};
}

// Asks for write access although the folder is only opened, so under a policy a folder within the
// read roots alone is refused. An empty path means the current folder.
Result<OpenFile, EngineError> open_folder(const fs::path& path) {
    const fs::path checked = path.empty() ? fs::path(".") : path;
    auto confined = confine(checked, AccessKind::Write);
    if (!confined)
        return err(std::move(confined).error());
    if (!*confined) {
        const int fd = platform::folders::open_folder(checked.c_str());
        if (fd < 0)
            return io_error(path, errno_text(errno));
        return OpenFile(fd);
    }
    const int fd = platform::folders::open_folder_beneath((*confined)->root.get(), (*confined)->rel);
    if (fd < 0)
        return beneath_error(path, AccessKind::Write, -fd);
    return OpenFile(fd);
}

Result<std::vector<std::uint8_t>, EngineError> read(const fs::path& path) {
    return read_limited(path, model::kAudioFileLimit);
}

Result<std::vector<std::uint8_t>, EngineError> read_within(const fs::path& path, std::uint64_t limit) {
    return read_limited(path, limit);
}

// The bytes come from the descriptor; the path serves only to name the file in a failure.
Result<std::vector<std::uint8_t>, EngineError> read_open(const OpenFile& file, const fs::path& path,
                                                         std::uint64_t limit) {
    auto bytes = model::read_input_fd(file.get(), limit);
    if (!bytes)
        return input_error(path, bytes.error());
    return std::move(*bytes);
}

EngineError input_failure(const fs::path& path, const model::InputFileError& e) {
    return input_error(path, e).error;
}

Result<std::vector<std::uint8_t>, EngineError> read_path(const fs::path& path) {
    return read(path);
}

// Takes the smaller role of documents: the document limit applies instead of the audio one, and
// text that isn't valid UTF-8 is refused with the offset of its first bad byte.
Result<std::string, EngineError> read_to_string(const fs::path& path) {
    auto bytes = read_limited(path, model::kDocumentFileLimit);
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

// Answers by opening the file for reading, so a file that exists but may not be read, or lies
// outside the read roots, counts as none.
bool is_file(const fs::path& path) {
    return open_read(path).ok();
}

// With a set, success means only that the file waits in it: it is put in place by the set's
// commit, and failures of that step are reported there. Without one, it is in place on return.
Result<void, EngineError> write(const fs::path& path, std::span<const std::uint8_t> bytes, Transaction* set) {
    // Bytes made from audio that a source file failed to give are not put in place.
    if (auto unread = model::source_reads::failure_in_command())
        return err(EngineError::io(std::move(*unread)));
    auto file = create_write(path);
    if (!file)
        return err(std::move(file).error());
    if (auto w = file->write(bytes); !w)
        return io_error(path, w.error().system_text());
    // The path is captured by copy because a set keeps this function and may call it at commit,
    // long after the caller's path is gone.
    const auto describe = [shown_path = path](const platform::AtomicFileError& e) {
        return EngineError::io(fmt::format("{}: {}", shown(shown_path), e.system_text()));
    };
    if (auto c = set != nullptr ? set->add(*file, describe) : file->commit(); !c)
        return err(describe(c.error()));
    return {};
}

Result<void, EngineError> write_bytes(const fs::path& path, std::span<const std::uint8_t> bytes,
                                      Transaction* set) {
    return write(path, bytes, set);
}

Result<void, EngineError> write_text(const fs::path& path, std::string_view text, Transaction* set) {
    return write(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), set);
}

Result<void, EngineError> create_dir_all(const fs::path& path) {
    Transaction made;
    auto done = made.make(path);
    // What it made stays, failed or not; it holds no files.
    (void)made.commit();
    return done;
}

Result<void, EngineError> create_group_dir(const fs::path& path) {
    return create_dir_all(path);
}

// ------------------------------------------------------------ one call's set of files

Transaction::~Transaction() = default;

// Indexes reported by set_ select the matching entries of the three lists. On failure, the error
// is worded by the describer of the file that failed and no dropped callback runs; on success,
// each file left out is told to its callback, if it has one.
Result<void, EngineError> Transaction::commit() {
    platform::WriteSet::Dropped left_out;
    auto placed = set_.commit(&left_out);
    // The lists are moved out and emptied before any callback is called, so the transaction starts
    // afresh after a commit, whether that succeeded or not. The clears are needed because a
    // moved-from vector need not be empty.
    const std::vector<Describe> describe = std::move(describe_);
    const std::vector<Dropped> dropped = std::move(dropped_);
    const std::vector<fs::path> paths = std::move(paths_);
    describe_.clear();
    dropped_.clear();
    paths_.clear();
    if (!placed) {
        for (const auto& [index, name] : placed.error().kept)
            log::record(log::Level::Warn, kLogTarget,
                        "{}: another program put its own file there, so the file it replaced is kept as {}",
                        shown(paths[index]), shown(name));
        return err(describe[placed.error().index](placed.error().error));
    }
    for (const auto& [index, why] : left_out)
        if (dropped[index])
            dropped[index](why);
    return {};
}

Result<void, platform::AtomicFileError> Transaction::wait(platform::AtomicFile& file,
                                                          std::optional<std::string_view> name,
                                                          Describe describe, Dropped dropped) {
    if (!describe)
        describe = [shown_path = file.target_path()](const platform::AtomicFileError& e) {
            return EngineError::io(fmt::format("{}: {}", shown(shown_path), e.system_text()));
        };
    // Read before the add, which takes the file by a reference it may change.
    fs::path path = file.target_path();
    // The lists grow only after the set has taken the file. An entry pushed for a refused file
    // would shift the later ones, and commit would describe the wrong file.
    if (auto added = set_.add(file, name, static_cast<bool>(dropped)); !added)
        return added;
    describe_.push_back(std::move(describe));
    dropped_.push_back(std::move(dropped));
    // A file added under a new name is recorded as that name in the target's folder, so that the
    // warning in commit shows where it was to go.
    paths_.push_back(name ? path.parent_path() / *name : std::move(path));
    return {};
}

Result<void, platform::AtomicFileError> Transaction::add(platform::AtomicFile& file, Describe describe) {
    return wait(file, std::nullopt, std::move(describe), {});
}

Result<void, platform::AtomicFileError>
Transaction::add_new(platform::AtomicFile& file, std::string_view name, Describe describe, Dropped dropped) {
    return wait(file, name, std::move(describe), std::move(dropped));
}

std::optional<std::string> Transaction::waiting(int dir_fd, std::string_view name) const {
    return set_.waiting(dir_fd, name);
}

// The question is put as an open folder and a name, so it doesn't depend on how the folder's path
// is spelled.
bool Transaction::waits_at(const fs::path& path) const {
    const fs::path folder = path.parent_path();
    const OpenFile dir(platform::folders::open_folder(folder.empty() ? "." : folder.c_str()));
    return waiting(dir.get(), path.filename().string()).has_value();
}

// With "a" present and a/b/c asked for, "a" is opened, "b" is found missing, made in "a" and
// opened, and then "c" is made in "b". Folders made before a failure stay recorded in set_. A path
// of "." has no component to handle and succeeds once its start is open.
Result<void, EngineError> Transaction::make(const fs::path& path) {
    const fs::path checked = path.empty() ? fs::path(".") : path;
    auto confined = confine(checked, AccessKind::Write);
    if (!confined)
        return err(std::move(confined).error());
    // One way for both: the path is taken one component at a time from an open
    // folder, each missing folder made in the one before it and counted only
    // when that mkdir made it. Under a policy the path is the one below the
    // root, every component opened beneath the root; without one, the path as
    // given from the current folder or "/", its links and ".." taken by the
    // system as it goes.
    const bool beneath = confined->has_value();
    const int root = beneath ? (*confined)->root.get() : -1;
    const fs::path& walk = beneath ? (*confined)->rel : checked;
    // Each folder is opened for lookups alone: a folder on the way that the
    // process may pass through but not list is no bar, and mkdirat needs no
    // more of the folder it makes a folder in.
    OpenFile parent(beneath ? ::fcntl(root, F_DUPFD_CLOEXEC, 0)
                            : platform::folders::open_folder(checked.is_absolute() ? "/" : "."));
    if (parent.get() < 0)
        return io_error(path, errno_text(errno));
    fs::path prefix;
    // Under a policy the whole prefix is opened again from the root, so that ".." and links are
    // judged against the root; from the parent alone, a ".." would have nothing to hold it in.
    const auto open_next = [&](const std::string& name) {
        return beneath ? platform::folders::open_folder_beneath(root, prefix)
                       : platform::folders::open_folder_at(parent.get(), name);
    };
    for (const auto& part : walk.relative_path()) {
        const std::string name = part.string();
        if (name.empty() || name == ".")
            continue;
        prefix /= part;
        int fd = open_next(name);
        int failure = 0;
        // A missing ".." is not something mkdir could make, so it goes straight to the error
        // below.
        if (fd == -ENOENT && name != "..") {
            const int made = set_.make_folder(parent.get(), name);
            if (made == EEXIST)
                failure = EEXIST; // a link that leads nowhere has the name
            else if (made != 0)
                return io_error(path, errno_text(made));
            // Opened again even after EEXIST, since another process may have made the folder in
            // between; then the walk simply goes on. EEXIST is reported only if the name still
            // can't be found.
            fd = open_next(name);
        }
        if (fd < 0) {
            const int code = fd == -ENOENT && failure != 0 ? failure : -fd;
            return beneath ? beneath_error(path, AccessKind::Write, code) : io_error(path, errno_text(code));
        }
        // The assignment closes the previous folder. Under a policy the walk therefore began with
        // a duplicate of the root's descriptor, as the root itself must stay open for the lookups
        // of later components.
        parent = OpenFile(fd);
    }
    return {};
}

} // namespace file_access

// No roots at all gives a null policy, which means no restriction. As soon as either list has a
// root, a policy exists and the other kind, if empty, is refused altogether: read roots alone
// forbid writing.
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

// With one read root /in and no write roots this gives "read /in; write none".
std::string FileAccessPolicy::display() const {
    return fmt::format("read {}; write {}", file_access::join_roots(read_), file_access::join_roots(write_));
}

} // namespace velmora::engine
