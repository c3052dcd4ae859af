#pragma once

// Putting a file's bytes on disk, so that what was written lasts whatever
// stops the machine: 0 or an errno, as the system gives it.

namespace velmora::platform {

// The file's bytes, its size included where it changed, and not its other
// metadata.
int flush_data(int fd);
// The file's bytes and metadata.
int flush_file(int fd);
// Starts writing what the file holds so far to disk, without waiting: a hint
// that makes a later flush quicker.
void start_write_back(int fd);

} // namespace velmora::platform
