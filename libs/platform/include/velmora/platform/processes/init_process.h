#pragma once

// An init above a process of ours (velmora/platform/processes/init.h): the
// command-line program runs below two, and a scan process stays one above
// the holder of its workers.

#include <sys/types.h>

namespace velmora::platform {

// Forks: this process becomes an init (a child subreaper, one thread) that
// reaps at once, passes the signals it is sent on to the child and, when the
// child ends, ends everything left below it if `ends_the_rest`, then ends as
// the child did. Returns only in the child (its death signal SIGKILL when
// `ends_the_rest`, else SIGHUP), or in this process when none could be
// forked. A `parent` other than 0 is the process above: when it has gone,
// the child is killed. A signal the caller left ignored or blocked is
// neither waited for nor passed on. With `own_group` this process leaves its
// process group once the child is forked (the child stays in it): a SIGKILL
// of that whole group then leaves this init to end the rest.
void become_init_above(bool ends_the_rest, pid_t parent, bool own_group = false);

} // namespace velmora::platform
