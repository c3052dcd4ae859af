#pragma once

// The calls on folders and their entries that the libraries above make: a
// folder opened by its descriptor and walked without following links, an
// entry looked at, made or removed in an open folder, a folder listed. Each
// is one system call or a short sequence of them; what a caller allows and
// how it words a failure stay with it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

namespace velmora::platform::folders {

// The working folder, as a folder descriptor for the calls below.
inline constexpr int kWorkingFolder = AT_FDCWD;

// A folder named by a path (relative to the working folder), opened for
// lookups alone (search permission is enough): the descriptor, or -1 with
// errno set.
int open_folder(const char* path);
// The entry `name` of the open folder `dir_fd` as a folder for lookups alone,
// its links followed: the descriptor or -errno.
int open_folder_at(int dir_fd, const std::string& name);
// The entry `name` of the open folder `dir_fd`, opened with `flags`, no link
// followed: the descriptor, or -1 with errno set.
int open_entry(int dir_fd, const std::string& name, int flags);
// The open folder `dir_fd` opened for reading (listing, flushing): the
// descriptor, or -1 with errno set.
int open_for_reading(int dir_fd);

// Opens `rel` below the open root folder; links are followed only while they
// stay beneath it. Returns the descriptor or -errno (-EXDEV: the way leads
// out). The folders on the way are opened for lookups alone.
int open_beneath(int root_fd, const std::filesystem::path& rel, int flags);
// The same for a folder, opened for lookups alone.
int open_folder_beneath(int root_fd, const std::filesystem::path& rel);

// What has the name `name` in the open folder, no link followed; nothing
// when nothing has it or it cannot be looked at (errno tells).
std::optional<struct stat> entry(int dir_fd, const std::string& name);
// The entry `name` of the open folder `dir_fd` opened for reading where it
// is a folder of this process's user that no link led to: the descriptor,
// or -1.
int open_own_folder(int dir_fd, const char* name);
// Makes the folder `name` in the open folder: 0 or an errno.
int make_folder(int dir_fd, const std::string& name, mode_t mode);
// Removes the file `name` of the open folder: 0 or an errno.
int remove_file(int dir_fd, const std::string& name);
// Removes the folder `name` of the open folder while it is empty: 0 or an errno.
int remove_folder(int dir_fd, const std::string& name);

// Calls `each` with the name of every entry of the open folder (which may be
// open for lookups alone; it is listed through a descriptor of its own) but
// "." and "..": 0, or the errno of a folder that cannot be opened for it or
// read to its end.
int list(int dir_fd, const std::function<void(const char* name)>& each);

namespace detail {
// Walks components with openat and O_NOFOLLOW even where openat2 exists, so
// tests cover the fallback of older kernels.
void force_component_walk(bool on);
} // namespace detail

} // namespace velmora::platform::folders
