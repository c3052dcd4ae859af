#pragma once

// Nothing a plug-in module starts outlives the program that loaded it.
//
// A module runs code in the program when it is loaded and whenever its
// plug-ins are used, and that code may start processes: a helper that is
// meant to live while the plug-in does, or a daemon that leaves its parent
// and its session. Once `end_module_processes_with_program` has been called,
// the program is the reaper of whatever is orphaned below it (a child
// subreaper), so such a daemon comes to it and not to init, and is reaped a
// moment after it ends while the program runs; and when the program ends, at
// the end of `main`, by `exit`, or by SIGINT, SIGTERM or SIGHUP (through the
// handler of velmora/model/exit_cleanup.h), it kills and reaps every process
// below it that it did not start for its own work and that is not the
// caller's. Until then a module's processes live on. Scan processes end what
// is below them themselves. The caller's processes are left alone: what was
// below the program when the call was made and when module code first ran,
// in it or in a scan (the children it was started with, from before its
// exec, what they started, and what came to it as an orphan meanwhile);
// before any module code has run nothing is ended. A program killed outright
// (SIGKILL) ends nothing.

namespace velmora::hosts {

// Called once, early in `main`, on the main thread, before any module is
// loaded; it starts the thread that reaps. Later calls change nothing.
void end_module_processes_with_program();

} // namespace velmora::hosts
