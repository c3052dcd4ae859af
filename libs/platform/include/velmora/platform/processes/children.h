#pragma once

// The children of this process, found through /proc, and their end. What
// runs in a signal handler here makes system calls only and uses stack
// buffers: the scan processes end their children from handlers.

#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>

namespace velmora::platform {

// Calls `each(pid, context)` with the id of every child of this process: from
// each of its threads' lists of their children where the system keeps them,
// else from the parent field of every process in /proc. An id may come twice.
void for_each_child(void (*each)(pid_t, void*), void* context);

// Kills and reaps every child, and the children those leave to this process,
// until none is left (only a child subreaper is left them). Bounded, for a
// system whose /proc cannot be read.
void end_children();

// Kills and reaps the children for which `kept(pid, context)` is false, and
// what those leave to this process, until none but kept ones is left. A
// kept child is never reaped here.
void end_children_but(bool (*kept)(pid_t, void*), void* context);

// Kills the children of `parent` (a process of one thread, the init above
// this one) for which `marked(pid, context)` is true, and those that come to
// it from them, until none that is marked is left or a bound is reached; the
// parent reaps them. `marked` is asked of a killed one until it has gone.
void end_marked_children_of(pid_t parent, bool (*marked)(pid_t, void*), void* context);

// Kills every process of this user but this one whose soft limit of
// real-time processor time is one of the `count` values at `marks`, by its
// process descriptor, pass after pass until none that lives is left (or a
// bound is reached).
void end_marked_processes(const rlim_t* marks, std::size_t count);

} // namespace velmora::platform
