#pragma once

// The descriptors the program was started with, as the caller gave them. A
// target such as /dev/stdout, /dev/fd/N or /proc/self/fd/N names one of them,
// but the program moves its own descriptors as it starts (its results go to a
// private copy of standard output, descriptor 1 then points at standard
// error), so the system would resolve the name to another file. Every writer
// asks here first: such a name means the file the caller's descriptor is open
// on, which is written as any other target when it is a regular file, and
// refused as "not a regular file" when it is a pipe, terminal or socket.

#include <velmora/model/result.h>
#include <velmora/platform/files/atomic_file.h>

#include <filesystem>
#include <optional>

namespace velmora::platform::caller_descriptors {

// Notes the descriptors open now as the caller's: called first thing in the
// program, before anything is opened. Without it, every descriptor open when
// a name is looked up counts as the caller's.
void record();

// The caller's descriptor `caller_fd` is now held at `now_fd` (-1: the
// program no longer holds it), and its own number means something else.
void moved(int caller_fd, int now_fd);

// The descriptor of this process that `path` names, or none: a number in
// this process's descriptor folder (however the folders above it are
// reached), at the path itself or at the end of a chain of links from it
// (/dev/stdout is one to /proc/self/fd/1).
std::optional<int> named(const std::filesystem::path& path);

// For a write target: the path itself when it names no descriptor of this
// process; else the path of the regular file the caller's descriptor is open
// on. A pipe, terminal or socket there is NotRegular; a descriptor the
// caller did not give, or a file that no longer has the name it was opened
// by, is FollowLink (EBADF, ENOENT).
Result<std::filesystem::path, AtomicFileError> target(const std::filesystem::path& path);

} // namespace velmora::platform::caller_descriptors
