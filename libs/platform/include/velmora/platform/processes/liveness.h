#pragma once

// Whether a process still runs, for what is named after its writer (the
// temporary files of a write, the decode cache's folder of a process).

namespace velmora::platform {

// True only when the system says no process has the id `pid` (a positive
// one): a process of another user, which may not be signalled, still runs.
bool process_gone(long pid);

} // namespace velmora::platform
