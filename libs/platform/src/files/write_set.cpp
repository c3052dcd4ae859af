#include <velmora/platform/files/write_set.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::platform {

WriteSet::~WriteSet() {
    // The step did not succeed: the waiting files go first, then each folder
    // it made, innermost first, looked up by its name in the folder it was
    // made in, as that folder was opened then: nothing is reached through a
    // link, and a folder put at the name since is not the one that was made.
    files_.clear();
    file_folder_.clear();
    take_back_folders(0);
    // The handler may use a folder's descriptor until its entries are released.
    folders_.clear();
    close_folders();
}

void WriteSet::close_folders() {
    for (Folder& f : open_)
        if (f.fd >= 0)
            ::close(f.fd);
    open_.clear();
}

int WriteSet::folder(std::size_t at) const {
    return open_[at].fd;
}

void WriteSet::remove_folder(const Made& d) const {
    const int dir = open_[d.folder].fd;
    struct stat st {};
    if (::fstatat(dir, d.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_dev) == d.device && static_cast<std::uint64_t>(st.st_ino) == d.inode)
        // A folder goes only while it is empty: the system refuses any other.
        ::unlinkat(dir, d.name.c_str(), AT_REMOVEDIR);
}

void WriteSet::take_back_folders(std::size_t made_before) {
    // A folder waited for by a file of the set stays until the set is dropped.
    while (folders_.size() > made_before) {
        const Made& d = folders_.back();
        const auto inside = held(d.device, d.inode);
        if (inside && std::find(file_folder_.begin(), file_folder_.end(), *inside) != file_folder_.end())
            return;
        remove_folder(d);
        // The handler may use the folder's descriptor until the entry is released.
        folders_.pop_back();
    }
}

Result<void, CommitFailure> WriteSet::commit(Dropped* dropped) {
    if (!files_.empty()) {
        auto placed = commit_set(files_);
        for (std::size_t i = 0; placed && i < files_.size(); ++i) {
            if (!files_[i].dropped)
                continue;
            if (dropped != nullptr)
                dropped->emplace_back(i, *files_[i].dropped);
            // A folder the set made for files that were all left out goes
            // again, while it is empty, as it would have had they failed
            // before the commit.
            const std::size_t folder = file_folder_[i];
            bool kept = false;
            for (std::size_t j = 0; j < files_.size(); ++j)
                kept = kept || (file_folder_[j] == folder && !files_[j].dropped);
            for (std::size_t m = folders_.size(); !kept && m-- > 0;)
                if (folders_[m].device == open_[folder].device && folders_[m].inode == open_[folder].inode) {
                    remove_folder(folders_[m]);
                    folders_.erase(folders_.begin() + static_cast<std::ptrdiff_t>(m));
                }
        }
        // A kept file is told by its path, as the system knows its folder now.
        for (auto& [index, name] :
             placed ? std::span<std::pair<std::size_t, std::string>>() : std::span(placed.error().kept)) {
            name = folder_prefix(open_[file_folder_[index]].fd) + name;
        }
        files_.clear();
        file_folder_.clear();
        if (!placed)
            return placed;
    }
    folders_.clear();
    close_folders();
    return {};
}

std::optional<std::size_t> WriteSet::held(std::uint64_t device, std::uint64_t inode) const {
    for (std::size_t i = 0; i < open_.size(); ++i)
        if (open_[i].device == device && open_[i].inode == inode)
            return i;
    return std::nullopt;
}

std::optional<std::size_t> WriteSet::hold(int dir_fd) {
    struct stat st {};
    if (dir_fd < 0 || ::fstat(dir_fd, &st) != 0)
        return std::nullopt;
    if (auto at = held(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)))
        return at;
    const int copy = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return std::nullopt;
    open_.push_back(
        Folder{copy, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
    return open_.size() - 1;
}

int WriteSet::make_folder(int parent_fd, const std::string& name) {
    const auto at = hold(parent_fd);
    if (!at)
        return errno != 0 ? errno : EBADF;
    int made = 0;
    {
        // Made and registered for the handler in one step: a signal finds the
        // folder known, or not made.
        const exit_cleanup::HeldSignals held;
        made = ::mkdirat(parent_fd, name.c_str(), 0777) == 0 ? 0 : errno;
        if (made == 0)
            folders_.push_back(Made{*at, name, 0, 0, exit_cleanup::Entry::folder(open_[*at].fd, name)});
    }
    if (made == 0) {
        struct stat st {};
        if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            folders_.back().device = static_cast<std::uint64_t>(st.st_dev);
            folders_.back().inode = static_cast<std::uint64_t>(st.st_ino);
        }
    }
    return made;
}

Result<void, AtomicFileError> WriteSet::add(AtomicFile& file, std::optional<std::string_view> new_name,
                                            bool optional) {
    // The folder is held before the file is handed over, which lets go of it;
    // the waiting file is registered against this descriptor meanwhile.
    const auto at = hold(file.folder_fd());
    if (!at) {
        const int e = errno != 0 ? errno : EBADF;
        file.discard();
        return err(AtomicFileError{AtomicFileErrorKind::Replace, e});
    }
    if (new_name) {
        if (auto ok = check_name(open_[*at].fd, *new_name); !ok) {
            file.discard();
            return ok;
        }
    }
    auto pending = file.pend(open_[*at].fd);
    if (!pending)
        return err(std::move(pending).error());
    if (new_name) {
        pending->target_name = std::string(*new_name);
        pending->new_name = true;
    }
    pending->optional = optional;
    files_.push_back(std::move(*pending));
    file_folder_.push_back(*at);
    return {};
}

std::optional<std::string> WriteSet::waiting(int dir_fd, std::string_view name) const {
    struct stat st {};
    if (dir_fd < 0 || ::fstat(dir_fd, &st) != 0)
        return std::nullopt;
    const auto at = held(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
    for (std::size_t i = 0; at && i < files_.size(); ++i)
        if (file_folder_[i] == *at && files_[i].target_name == name)
            return files_[i].temporary_name;
    return std::nullopt;
}

} // namespace velmora::platform
