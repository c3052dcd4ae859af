#pragma once

// The folders and files one step of the program writes, as one set: its
// folders are made through it (each one it makes is registered with the
// signal handler and known by its device and inode), its files wait closed
// under their temporary names (AtomicFile::pend) in the folders it holds
// open, and commit() puts them all in place at once (commit_set). Dropped
// before its commit, or after a failed one, the set removes its waiting
// files and, innermost first, each folder it made, only while that folder is
// empty and still the one made at that name in that folder.

#include <velmora/platform/files/atomic_file.h>
#include <velmora/platform/files/exit_cleanup.h>
#include <velmora/model/result.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::platform {

class WriteSet {
public:
    WriteSet() = default;
    WriteSet(const WriteSet&) = delete;
    WriteSet& operator=(const WriteSet&) = delete;
    ~WriteSet();

    // The index of the held folder open as `dir_fd` (a copy of the descriptor
    // is held when it is not yet); none, with errno set, when it cannot be.
    std::optional<std::size_t> hold(int dir_fd);
    // The descriptor of the held folder `at`.
    int folder(std::size_t at) const;

    // Makes the folder `name` in the folder open as `parent_fd` and counts it:
    // 0 when it was made, else the errno of mkdir (EEXIST when the name is
    // taken). A folder made is registered for the handler in the same step,
    // so a signal finds it known, or not made.
    int make_folder(int parent_fd, const std::string& name);

    // The complete file waits for the commit, which puts it over whatever has
    // its target then, or, with `new_name`, gives it that name of its folder,
    // which must be free then. An `optional` file that cannot take its name
    // at the commit is dropped alone (PendingFile::optional). A failure here
    // removes the file.
    Result<void, AtomicFileError> add(AtomicFile& file, std::optional<std::string_view> new_name,
                                      bool optional = false);

    // The temporary name, in the folder open on `dir_fd`, of the waiting file
    // that is to take `name` there, if one is.
    std::optional<std::string> waiting(int dir_fd, std::string_view name) const;

    // How many folders the set has made so far, and the removal of those made
    // after such a count (each only while empty; a folder a waiting file
    // needs stays until the set is dropped).
    std::size_t folders_made() const { return folders_.size(); }
    void take_back_folders(std::size_t made_before);

    // Every waiting file takes its name, in the order added, all or none;
    // on success everything the set made stays, and `dropped` (when given)
    // receives the index and reason of each optional file that was left out.
    // On a failure (the index is that of the file among those added) nothing
    // of the set stays once it is dropped; a replaced file kept beside its
    // target (CommitFailure::kept) is given by its path where the folder's
    // path can be known.
    using Dropped = std::vector<std::pair<std::size_t, AtomicFileError>>;
    Result<void, CommitFailure> commit(Dropped* dropped = nullptr);

private:
    struct Folder {
        int fd = -1;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
    };
    struct Made {
        std::size_t folder = 0; // in open_
        std::string name;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        exit_cleanup::Entry cleanup;
    };
    std::optional<std::size_t> held(std::uint64_t device, std::uint64_t inode) const;
    void remove_folder(const Made& made) const;
    void close_folders();

    std::vector<Folder> open_;  // the folders the entries are made in
    std::vector<Made> folders_; // in the order made: outermost first
    std::vector<PendingFile> files_;
    std::vector<std::size_t> file_folder_; // each file's folder in open_
};

} // namespace velmora::platform
