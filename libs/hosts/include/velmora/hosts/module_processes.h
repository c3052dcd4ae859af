#pragma once

// Nothing a plug-in module starts outlives the program that loaded it.
//
// A module runs code in the program when it is loaded and whenever its
// plug-ins are used, and that code may start processes: a helper that is
// meant to live while the plug-in does, or a daemon that leaves its parent
// and its session. Once `end_module_processes_with_program` has been called,
// the program is the reaper of whatever is orphaned below it (a child
// subreaper), so such a daemon comes to it and not to init; and when the
// program ends, at the end of `main`, by `exit`, or by SIGINT, SIGTERM or
// SIGHUP (through the handler of velmora/model/exit_cleanup.h), it kills and
// reaps every process below it that it did not start for its own work. Until
// then a module's processes live on. Scan processes end what is below them
// themselves; the children the process had before the call (from before its
// exec) are not its own and are left alone. A program killed outright
// (SIGKILL) ends nothing.

namespace velmora::hosts {

// Called once, early in `main`, on the main thread; later calls change
// nothing.
void end_module_processes_with_program();

} // namespace velmora::hosts
