#pragma once

// Confinement of the files the engine's commands read and write. Once the
// automation front end names read or write roots, every checked operation
// must lead, after following links and resolving "..", into one of the
// roots of its kind; a kind for which no root was named is not granted at all.
// Without a policy in force every check passes.

#include <velmora/engine/error.h>
#include <velmora/model/input_file.h>
#include <velmora/model/result.h>
#include <velmora/platform/files/atomic_file.h>
#include <velmora/platform/files/write_set.h>

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::engine {

enum class AccessKind : std::uint8_t { Read, Write };

// "read" or "write".
std::string_view access_kind_text(AccessKind kind);

struct AccessRoot {
    std::filesystem::path path; // canonical: every link followed
    std::string display;        // as shown in messages
};

// A root that cannot be used: its kind, the root as the caller passed it, the system's reason.
struct RootError {
    AccessKind kind = AccessKind::Read;
    std::string root;
    std::string error;

    // "cannot open the automation read root `{}`: {}"
    std::string display() const;
};

// A path the policy in force refuses, or one that cannot be resolved to check
// it. Every text begins "automation path rejected: " except NotGranted's and
// HoldsNul's, which is given with or without a policy:
//   HoldsNul         "{path}: a path cannot hold a NUL character"
//   EmptyPath        "path is empty"
//   ReservedName     "reserved device names are not allowed: {path}"
//   Unresolvable     "cannot resolve {path}: {reason}"
//   DanglingLink     "a link that leads nowhere: {path}"
//   ParentOfMissing  "parent traversal below a folder that doesn't exist: {path}"
//   Outside          "outside the {access} root(s) {roots}: {path}"
//   NotGranted       "automation filesystem access is not granted: {access} authority is absent: {path}"
struct AccessError {
    enum class Kind : std::uint8_t {
        EmptyPath,
        ReservedName,
        Unresolvable,
        DanglingLink,
        ParentOfMissing,
        Outside,
        NotGranted,
        HoldsNul,
    };

    Kind kind = Kind::EmptyPath;
    AccessKind access = AccessKind::Read;
    std::string path;     // as shown: control characters escaped
    int system_error = 0; // Unresolvable: errno of the failing call; 0 when nothing was found at all
    std::string roots;    // Outside: the roots of the kind, joined
    std::size_t root_count = 0;

    // Unresolvable: the system's words for `system_error`, or "entity not found".
    std::string reason() const;
    // The text shown to the user.
    std::string message() const;

    friend bool operator==(const AccessError&, const AccessError&) = default;
};

class FileAccessPolicy;
using PolicyRef = std::shared_ptr<const FileAccessPolicy>;

class FileAccessPolicy {
public:
    // No policy (unconfined) when both lists are empty; the first bad root,
    // read roots before write roots, ends the construction.
    static Result<PolicyRef, RootError> create(std::span<const std::filesystem::path> read_roots,
                                               std::span<const std::filesystem::path> write_roots);

    const std::vector<AccessRoot>& read() const { return read_; }
    const std::vector<AccessRoot>& write() const { return write_; }
    const std::vector<AccessRoot>& roots(AccessKind kind) const {
        return kind == AccessKind::Read ? read_ : write_;
    }

    // "read {}; write {}" with each kind's roots joined by ", ", or "none".
    std::string display() const;

private:
    FileAccessPolicy() = default;
    std::vector<AccessRoot> read_;
    std::vector<AccessRoot> write_;
};

namespace file_access {

// The roots of one kind, canonical, duplicates dropped.
Result<std::vector<AccessRoot>, RootError> resolve_roots(std::span<const std::filesystem::path> paths,
                                                         AccessKind kind);
// "none", or the display texts joined by ", ".
std::string join_roots(const std::vector<AccessRoot>& roots);

// Success, or the refusal.
Result<void, AccessError> check(const FileAccessPolicy& policy, const std::filesystem::path& path,
                                AccessKind kind);

// The absolute path as the file system resolves it: links followed and ".."
// taken on the real folders; names that do not exist yet are appended as given.
Result<std::filesystem::path, AccessError> resolve(const std::filesystem::path& path);

// Component-wise, case-sensitive: the root itself is inside.
bool within_root(const std::filesystem::path& resolved, const std::filesystem::path& root);

// The policy in force on the calling thread: its override if it holds one,
// else the process-wide policy, else none (nullptr: unconfined).
PolicyRef policy_in_force();

// Sets the process-wide policy once; later calls change nothing and return false.
bool set_process_policy(PolicyRef policy);
PolicyRef process_policy();

// A thread's override slot: empty (nullopt), or an override that is a policy
// or no confinement (nullptr).
using ThreadOverride = std::optional<PolicyRef>;

// Replaces the calling thread's override and returns what it held.
ThreadOverride swap_thread_policy(ThreadOverride override_policy);
// Sets the calling thread's override, releasing what it held.
void install_policy(ThreadOverride override_policy);

// Holds an override on this thread for its lifetime and puts the previous one
// back on every exit, an exception included; nests.
class ScopedThreadPolicy {
public:
    explicit ScopedThreadPolicy(PolicyRef policy) : previous_(swap_thread_policy(std::move(policy))) {}
    ~ScopedThreadPolicy() { install_policy(std::move(previous_)); }
    ScopedThreadPolicy(const ScopedThreadPolicy&) = delete;
    ScopedThreadPolicy& operator=(const ScopedThreadPolicy&) = delete;

private:
    ThreadOverride previous_;
};

// A path the system cannot take whole: every call would read it only up to
// its first NUL character and act on another, shorter path. Refused (HoldsNul)
// by every check and checked operation below before anything else, with or
// without a policy.
Result<void, AccessError> check_no_nul(const std::filesystem::path& path);

// The words every writer and reader uses for an empty path; under a policy it
// is refused as the automation refuses it ("automation path rejected: path is empty").
inline constexpr std::string_view kEmptyPathText = model::kEmptyPathText;

// A file target that is empty, or whose last part names a folder
// (platform::names_folder: it ends in "/", or is "." or ".."), refused by every
// writer before anything is read or written: kEmptyPathText, or
// "{path}: the path names a folder, not a file".
Result<void, EngineError> check_file_target(const std::filesystem::path& path);
// The empty target alone, for writers given a folder to write into.
Result<void, EngineError> check_target_given(const std::filesystem::path& path);

// Checks against the policy in force; success when there is none.
Result<void, AccessError> check_read(const std::filesystem::path& path);
Result<void, AccessError> check_write(const std::filesystem::path& path);
Result<void, AccessError> check_write_path(const std::filesystem::path& path);

// A descriptor owned by its holder.
class OpenFile {
public:
    OpenFile() = default;
    explicit OpenFile(int fd) : fd_(fd) {}
    OpenFile(OpenFile&& other) noexcept : fd_(other.release()) {}
    OpenFile& operator=(OpenFile&& other) noexcept;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile();
    int get() const { return fd_; }
    int release();

private:
    int fd_ = -1;
};

// The checked operations. Under a policy each path is opened relative to the
// already opened root folder, one component at a time and never through a link
// that leaves the root, and the file is then read or written through that same
// descriptor: a folder swapped for a link between the check and the use leads
// nowhere outside. Only regular files are read or written: devices, FIFOs and
// sockets are refused before anything could block on them.

// A regular file opened for reading.
Result<OpenFile, EngineError> open_read(const std::filesystem::path& path);
// A file being written through the atomic writer, in the folder the path
// names (opened beneath its root under a policy); commit() puts it in place.
// When the file cannot be made, `failure` ("audio write failed: ") comes
// before the system's reason; a refusal of the policy keeps its own words.
Result<platform::AtomicFile, EngineError> create_write(const std::filesystem::path& path,
                                                       std::string_view failure = {});
// Whether create_write() could make the file now, tried without leaving
// anything behind: the refusal it would give (a FIFO, device or folder at the
// path, a folder that takes no files, the policy's), for a command to give
// before it writes the other files that go with this one. A path whose folder
// is not there yet passes: the command makes the folder first.
Result<void, EngineError> check_create(const std::filesystem::path& path);
// An existing folder, write-checked and opened (beneath its root under a
// policy), for files made, listed and removed relative to it: the files of
// a folder that takes several of them, each made without a second lookup of
// the folder by name.
Result<OpenFile, EngineError> open_folder(const std::filesystem::path& path);

// Whole files: read() up to model::kAudioFileLimit, the text readers up to
// model::kDocumentFileLimit.

Result<std::vector<std::uint8_t>, EngineError> read(const std::filesystem::path& path);
// The same with a limit of the caller's (model::kMidiFileLimit for a MIDI file).
Result<std::vector<std::uint8_t>, EngineError> read_within(const std::filesystem::path& path,
                                                           std::uint64_t limit);
// The same for a file already opened with open_read() from `path`, read from
// its current position, with the errors of read_within().
Result<std::vector<std::uint8_t>, EngineError>
read_open(const OpenFile& file, const std::filesystem::path& path, std::uint64_t limit);
// The error the readers above give for a file at `path` that the model's
// input functions refused.
EngineError input_failure(const std::filesystem::path& path, const model::InputFileError& e);
Result<std::vector<std::uint8_t>, EngineError> read_path(const std::filesystem::path& path);
Result<std::string, EngineError> read_to_string(const std::filesystem::path& path);
Result<std::string, EngineError> read_group_text(const std::filesystem::path& path);
bool is_file(const std::filesystem::path& path);

class Transaction;

// A whole file through create_write(). With `set`, the file waits among the
// files of the set until its commit.
Result<void, EngineError> write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                Transaction* set = nullptr);
Result<void, EngineError> write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                      Transaction* set = nullptr);
Result<void, EngineError> write_text(const std::filesystem::path& path, std::string_view text,
                                     Transaction* set = nullptr);
Result<void, EngineError> create_dir_all(const std::filesystem::path& path);
Result<void, EngineError> create_group_dir(const std::filesystem::path& path);

// The files and folders one call of a command writes, as one set: nothing of
// it takes a name before the call has written every file, and then all of it
// at once (commit()), or nothing. A command makes its folders through make()
// (each folder it creates is counted, registered for the signal handler and
// known by its device and inode), writes each file whole and hands it over
// through add() or add_new(), where it waits under its temporary name, and
// calls commit() once it has succeeded: platform::commit_set puts every file in
// place in one step, with the handled signals held back. Any other way out,
// a failed commit included, removes every waiting file and the folders the
// call created, innermost first, each only while it is empty and still the
// folder that was made at that name in that folder (never one that was there,
// nor one reached through "..", "." or a link). A file replaces what has its
// name only at the commit, so a call that fails leaves every file as it was.
class Transaction {
public:
    Transaction() = default;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    // create_dir_all(), counting the folders it created, those of a failed
    // call included.
    Result<void, EngineError> make(const std::filesystem::path& path);
    // How a file's failure in commit() is told: the error of the command.
    using Describe = std::function<EngineError(const platform::AtomicFileError&)>;
    // The complete file waits for the commit, which puts it over whatever has
    // its target then (or gives it the target's name where that is free).
    // `describe` words its failure in commit() (by default "{the target}:
    // {the system's reason}"). A failure here removes the file.
    Result<void, platform::AtomicFileError> add(platform::AtomicFile& file, Describe describe = {});
    // What a file the call may go without is told when it cannot take its
    // name at the commit, and the rest goes on (a backup).
    using Dropped = std::function<void(const platform::AtomicFileError&)>;
    // The same for a file that takes the name `name` of its folder, which must
    // be free at the commit (a file is never put over another one); with
    // `dropped`, a file the call may go without.
    Result<void, platform::AtomicFileError> add_new(platform::AtomicFile& file, std::string_view name,
                                                    Describe describe = {}, Dropped dropped = {});
    // The temporary name, in the folder open on `dir_fd`, of the waiting file
    // that is to take `name` there, if one is.
    std::optional<std::string> waiting(int dir_fd, std::string_view name) const;
    // Whether a waiting file is to take the path's name in its folder.
    bool waits_at(const std::filesystem::path& path) const;
    // How many folders the set has made so far, and the removal (as a failed
    // call removes them) of those made after such a count: for a part of the
    // call that may fail alone.
    std::size_t folders_made() const { return set_.folders_made(); }
    void take_back_folders(std::size_t made_before) { set_.take_back_folders(made_before); }
    // The call succeeded: every waiting file takes its name, all of them or
    // none, and everything stays. On a failure nothing of the set stays; a
    // file it replaced that cannot be put back, since another program put
    // its own at the name meanwhile, is kept beside it, with a warning that
    // says where.
    [[nodiscard]] Result<void, EngineError> commit();

private:
    Result<void, platform::AtomicFileError> wait(platform::AtomicFile& file,
                                                 std::optional<std::string_view> name, Describe describe,
                                                 Dropped dropped);

    platform::WriteSet set_; // the folders and files themselves
    // Each waiting file's words, way to tell it was left out, and path.
    std::vector<Describe> describe_;
    std::vector<Dropped> dropped_;
    std::vector<std::filesystem::path> paths_;
};

namespace detail {
// Walks the path one component at a time, no link followed, even where the
// kernel resolves it beneath the root in one call, so tests cover the
// fallback of older kernels.
void force_component_walk(bool on);
} // namespace detail

} // namespace file_access

} // namespace velmora::engine

template <> struct fmt::formatter<velmora::engine::AccessError> : fmt::formatter<std::string_view> {
    template <class FormatContext>
    auto format(const velmora::engine::AccessError& e, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(e.message(), ctx);
    }
};
