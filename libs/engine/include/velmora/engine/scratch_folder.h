#pragma once

// Scratch space of the process on disk: the decode cache's folder, made on
// first use and removed as the process ends. Its files are made by
// platform::scratch_file (velmora/platform/files/atomic_file.h), unnamed,
// gone when their descriptor closes, whatever ends the process.

namespace velmora::engine::io {

// The folder's descriptor, owned by the cache; -1 when none can be made.
int scratch_folder();

} // namespace velmora::engine::io
