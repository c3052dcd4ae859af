#pragma once

// Scratch space of the process on disk: an unnamed file in the decode
// cache's folder, gone when its descriptor closes, whatever ends the process.

namespace velmora::engine::io {

// A new such file open for reading and writing, owned by the caller; -1 when
// none can be made (no folder, or the system refuses).
int unnamed_scratch_file();

} // namespace velmora::engine::io
