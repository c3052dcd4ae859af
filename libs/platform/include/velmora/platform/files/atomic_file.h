#pragma once

// The one way the program writes a file. The bytes go to an exclusive
// temporary file beside the target, which is flushed to disk and then put in
// the target's place, and the folder is flushed so the change lasts. A reader
// therefore sees the old file or the new one whole, never a part, whatever
// stops the write.
//
// Where the file system allows it the temporary file has no name (O_TMPFILE):
// nothing is left behind however the process ends while it writes, even when
// it is killed. Once complete it takes the target's name when that is free,
// or the one temporary name ".<target>.<pid>.<random>.tmp", from which it
// takes the target's place (a kill between the two leaves it under that name,
// for the next write to remove). Elsewhere it is made under that name from the
// start. A failed or abandoned write removes its temporary file, and so does
// the program's handler of SIGINT, SIGTERM and SIGHUP
// (velmora/platform/files/exit_cleanup.h); a successful write removes the named
// temporary files that earlier writes of the same target left behind when
// killed.
//
// A command that writes several files writes each whole and leaves it waiting
// under its temporary name (AtomicFile::pend) until all are written; then
// commit_set() puts the whole set in place in one step.
//
// Every writer of the program follows one rule for what already has the
// target's name:
// - a symbolic link, or a chain of them, is written through: the file at the
//   end of the chain is replaced atomically (or made, where the chain leads
//   to a name not taken yet) and the links stay;
// - a FIFO, device or socket is refused as "not a regular file" and left as
//   it was, never opened, so nothing blocks on it and no device is replaced.
// A file of a set that must take a name still free (PendingFile::new_name)
// never follows a link: it only ever makes a new entry.

#include <velmora/model/result.h>
#include <velmora/platform/files/exit_cleanup.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::platform {

enum class AtomicFileErrorKind : std::uint8_t {
    FollowLink,      // the link chain of the target cannot be followed
    CreateTemporary, // no temporary file can be made beside the target
    Write,           // the temporary file does not take the bytes
    Flush,           // the bytes cannot be put on disk
    Replace,         // the temporary file cannot take the target's place
    Taken,           // a name that must be free is taken
    NotRegular,      // the target is a FIFO, device or socket
    FolderName,      // the target's last part names a folder ("", "." or "..")
};

struct AtomicFileError {
    AtomicFileErrorKind kind = AtomicFileErrorKind::Write;
    int system_error = 0; // errno of the failing call

    // The kind's fixed text, e.g. "cannot write the temporary file".
    std::string_view text() const;
    // The system's words for `system_error`; for NotRegular and FolderName,
    // which no system call reports, the kind's text.
    std::string system_text() const;
    // "{text}: {system_text}"; the kind's text alone for NotRegular and FolderName.
    std::string message() const;

    friend bool operator==(const AtomicFileError&, const AtomicFileError&) = default;
};

// A file being written. Bytes go to the temporary file in order; a writer
// that patches headers may also use the descriptor directly (pwrite, lseek).
// Nothing reaches the target before commit(); destruction without commit()
// removes the temporary file.
// The words every writer uses for a target that names a folder (names_folder).
inline constexpr std::string_view kFolderNameText = "the path names a folder, not a file";

// Whether the last part of `target` names a folder rather than a file: it is
// empty (the path is empty or ends in "/"), "." or "..". Every writer refuses
// such a target before it reads or writes anything; an extension is never
// added to it.
bool names_folder(const std::filesystem::path& target);

// A finished file of a set, closed and waiting under its temporary name in
// its folder for the set's commit (commit_set). Destroyed before the commit,
// it removes the temporary file.
struct PendingFile {
    int dir_fd = -1; // the folder, kept open by the holder
    std::string temporary_name;
    std::string target_name;
    // The name must be free at the commit (a media file, a backup); otherwise
    // whatever file has it is replaced.
    bool new_name = false;
    // A file the set may go without (a backup): when it cannot take its name
    // at the commit it is dropped alone, with the reason in `dropped`, and
    // the rest of the set goes on.
    bool optional = false;
    std::optional<AtomicFileError> dropped;
    std::uint64_t device = 0; // the file's, from the descriptor it was written through
    std::uint64_t inode = 0;
    exit_cleanup::Entry cleanup;

    PendingFile() = default;
    PendingFile(PendingFile&&) noexcept = default;
    PendingFile& operator=(PendingFile&& other) noexcept;
    ~PendingFile() { discard(); }
    // Removes the temporary file; nothing else changes.
    void discard();
};

class AtomicFile {
public:
    // The target named by a path (relative to the working folder), its links
    // followed; a FIFO, device or socket there is refused (NotRegular).
    static Result<AtomicFile, AtomicFileError> create(const std::filesystem::path& target);

    // The entry `name` (one path component) of the open folder `dir_fd`; the
    // descriptor is duplicated, so the caller may close its own. A link at
    // `name` is replaced, not followed: callers that confine writes to a
    // folder resolve links themselves before they come here.
    static Result<AtomicFile, AtomicFileError> create_at(int dir_fd, std::string_view name);

    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&& other) noexcept;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    // Appends at the descriptor's position: the whole buffer or an error.
    Result<void, AtomicFileError> write(std::span<const std::uint8_t> bytes);
    Result<void, AtomicFileError> write(std::string_view text);

    // The temporary file's descriptor (open for reading too), owned by this
    // object; -1 once committed, pended or discarded.
    int fd() const { return fd_; }

    // Flushes, closes and renames over the target, then flushes the folder and
    // removes leftovers of earlier killed writes of the target. A FIFO, device
    // or socket found at the target is refused (NotRegular). On failure the
    // temporary file is removed and the target is as it was.
    Result<void, AtomicFileError> commit();

    // For a file written with others, none of which may take its name before
    // all are complete: flushes and closes the file, gives it its temporary
    // name where it has none yet, and hands it over, registered for the signal
    // handler against `held_dir_fd`, an open descriptor of the same folder
    // that the holder keeps open until the file is committed or dropped. A
    // failure removes the temporary file.
    Result<PendingFile, AtomicFileError> pend(int held_dir_fd);

    // check_entry() of the target in its folder: what commit() would refuse
    // there now. commit() asks it first.
    Result<void, AtomicFileError> check_target() const;

    // The open folder the file is made in, -1 once committed, pended or discarded.
    int folder_fd() const { return dir_fd_; }

    // Removes the temporary file; the target is untouched.
    void discard();

    // The final file name that commit() replaces (the link's file when the
    // target was a link) and the temporary file's name in the folder, empty
    // while the temporary file has none.
    const std::string& target_name() const { return target_name_; }
    const std::string& temporary_name() const { return temp_name_; }
    // The folder as the caller named it ("" for create_at) joined with the
    // names; the temporary file's path is empty while it has no name.
    std::filesystem::path target_path() const { return folder_ / target_name_; }
    std::filesystem::path temporary_path() const {
        return temp_name_.empty() ? std::filesystem::path() : folder_ / temp_name_;
    }

private:
    AtomicFile() = default;
    static Result<AtomicFile, AtomicFileError> create_path(const std::filesystem::path& target);
    static Result<AtomicFile, AtomicFileError> create_in(int dir_fd, std::filesystem::path folder,
                                                         std::string name, bool replacing);
    Result<void, AtomicFileError> make_named();
    void release();
    Result<void, AtomicFileError> sync();
    Result<void, AtomicFileError> finish();
    // 0, an errno, or a sentinel when the system gives no way to link the file.
    int link_unnamed(const std::string& name);
    Result<void, AtomicFileError> close_named(const std::string& name);
    Result<void, AtomicFileError> name_unnamed();
    Result<void, AtomicFileError> copy_to_named();
    Result<void, AtomicFileError> settle();
    void note_identity();

    int dir_fd_ = -1;
    int fd_ = -1;
    bool live_ = false;    // the temporary file exists and is ours to remove
    bool unnamed_ = false; // no name leads to the temporary file yet
    bool synced_ = false;  // its bytes are on disk
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    std::filesystem::path folder_;
    std::string target_name_;
    std::string temp_name_;
    exit_cleanup::Entry cleanup_; // the named temporary file, for the signal handler
};

// Where a set failed to go in place: the index of the file and its error.
struct CommitFailure {
    std::size_t index = 0;
    AtomicFileError error;
    // The files replaced that could not be put back at their names (another
    // program put its own file there meanwhile): the index of the file of the
    // set that replaced each, and the name in its folder that now holds the
    // replaced file's bytes ("<target>.old", "<target>.old.2", ...), which no
    // later write removes.
    std::vector<std::pair<std::size_t, std::string>> kept;
};

// Puts every file of the set in place, in order, in one step: every target
// is checked first by the rules of commit(); then, with SIGINT, SIGTERM and
// SIGHUP held back (exit_cleanup::HeldSignals), each file takes its name, by
// an exchange of names with the file it replaces (the last such file of the
// set, after which nothing can fail, by a rename over it), or, for a name
// that is free (or must be: new_name), by a rename that never replaces. A failure puts
// back, newest first, every file replaced and takes back every name given,
// each only while that name still leads to the set's own file (its device and
// inode); what another program put there since stays, and the file it
// replaced is kept under a name of its own (CommitFailure::kept). An optional
// file that cannot take its name is dropped alone. The replaced files go
// once every file is in place, then each folder is flushed once and the
// leftovers of killed writes of each target are removed. Whatever the
// outcome, no file of the set is left under its temporary name. Where the
// file system cannot exchange names, a file is renamed over its target and
// stays there on a later failure; where it has no rename that refuses to
// replace, a link serves, and a name is taken back after a look just before
// its removal.
Result<void, CommitFailure> commit_set(std::span<PendingFile> files);

// Whether commit() could give a file the name `name` in the open folder
// `dir_fd`, asked without making anything there: the refusal the final link
// or rename would meet, with the error commit() would return. The name must
// be one component within the folder's limit on names; no folder may have it
// (the rename refuses to replace one); in a folder with the sticky bit, a
// file of another owner may not have it unless this process owns the folder.
// create() makes a file only after this check passes, and commit() asks it
// again before it links or renames, so both refuse by the same rules; every
// other way in checks the name alone. A writer therefore fails before it spends any work; a
// command that writes other files first (media, backups) asks it of its last
// file before the first (AtomicFile::check_target).
Result<void, AtomicFileError> check_entry(int dir_fd, std::string_view name);
// The rules of the name alone, whatever has it now: one component within the
// folder's limit. A name to be made in a folder not made yet is asked of the
// nearest folder there is.
Result<void, AtomicFileError> check_name(int dir_fd, std::string_view name);

// The file a chain of links at `target` ends in (`target` itself when it is no
// link or names nothing yet): the file create() writes. Only the last
// component is followed; the folders above it are used as the system
// resolves them.
Result<std::filesystem::path, AtomicFileError> final_link_target(const std::filesystem::path& target);

// The whole image through an AtomicFile.
Result<void, AtomicFileError> write_file_atomic(const std::filesystem::path& target,
                                                std::span<const std::uint8_t> bytes);
Result<void, AtomicFileError> write_file_atomic(const std::filesystem::path& target, std::string_view text);
Result<void, AtomicFileError> write_file_atomic_at(int dir_fd, std::string_view name,
                                                   std::span<const std::uint8_t> bytes);

// True when `entry` is a temporary file of this writer for `target_name`
// (".<target_name>.<digits>.<hex>.tmp"); `pid` receives the writer's process.
bool is_atomic_temporary(std::string_view entry, std::string_view target_name, long* pid = nullptr);

// Removes from the open folder every temporary file of this writer, whatever
// its target, whose writing process no longer runs: what killed writes left.
// Files of live processes, this one included, stay. Best effort: failures
// are ignored.
void remove_stale_temporaries(int dir_fd);

// The one maker of the program's scratch files (a long request line, the
// decode cache's audio, a spilled signal): a new empty file in the folder
// open on `dir_fd`, open for reading and writing: a descriptor, or -1 with
// errno set. It has no name where the file system allows it; elsewhere it is
// made under a temporary name (".<stem>.<pid>.<random>.tmp", removed by the
// signal handler meanwhile) that is removed at once, so it is gone with its
// last descriptor however the process ends.
int scratch_file(int dir_fd, std::string_view stem);
// The same in the folder named `folder`, opened for it (-1 with errno set
// when it cannot be).
int scratch_file(const std::filesystem::path& folder, std::string_view stem);

// Where the writers' warnings go: a file another program put at a name this
// process was taking back, which could not go back to it (the name was taken
// again meanwhile) and is kept under a name of its own, "<target>.old" as a
// replaced file is. The program connects its logger; until then warnings are
// dropped. Process-wide; nullptr drops them again.
using WarningSink = void (*)(std::string_view message);
void set_warning_sink(WarningSink sink);

// The path of the open folder `dir_fd` as the system knows it now, ending in
// "/", or "" where it cannot be told: for naming a file in it.
std::string folder_prefix(int dir_fd);

namespace detail {
// Makes every temporary file a named one, as on file systems without unnamed
// files; the environment variable VELMORA_TEST_NAMED_TEMPORARIES sets it at start.
void use_named_temporaries(bool on);
} // namespace detail

} // namespace velmora::platform
