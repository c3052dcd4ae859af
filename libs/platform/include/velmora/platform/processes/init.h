#pragma once

// Nothing a plug-in module starts outlives the program that loaded it, and
// nothing else is ended with it.
//
// The process the caller starts stays a small init above the program: it
// forks first thing in `main`, before any thread or module, and stays one
// thread that runs no module, keeps the caller's pid and is the child
// subreaper of what the caller's children leave (they are its children, the
// program's siblings, and it never ends them). It forks once more: that
// second init, also a child subreaper and one thread, is the parent of the
// program, so whatever a module leaves orphaned (a daemon that left the
// session) comes to it. Both reap every orphan the moment it ends, pass the
// signals they are sent on to the process below, and, when that process
// ends however it ends (normally, by an error, a signal, a crash or
// SIGKILL), the second ends everything left below it; then each ends as the
// program did, with its exit status or by its signal (or with 128 plus the
// number of a SIGINT, SIGTERM or SIGHUP passed on before the program
// ended). The program ends when the second init does (its parent-death
// signal), the second init when the first does; a second init killed alone
// leaves what was below it to the first, which ends it. The program's own children
// are its own: nothing reaps them but it. A scan process is the subreaper of
// its own subtree and ends it.

#include <sys/types.h>

namespace velmora::platform {

// The variable by which velmora-cli, the small program the caller starts,
// tells the program it execs below the inits it became that they are there:
// it holds the pid of the init above the program.
inline constexpr char kBelowInitVariable[] = "VELMORA_BELOW_INIT";

// The name (as `ps` and `pgrep` show it) of the inits the program makes
// itself, that of velmora-cli's own.
inline constexpr char kInitName[] = "velmora-cli";

// Called first in `main`, on the one thread there is. Returns in the process
// that runs the program; the inits above it never return. Where no process
// can be started the program runs as it is, without them; where only the
// first init can be, the program tells it so, and it ends, once the program
// has ended, what is left below it but the children the caller's process had
// when it was started and what stays below those.
void run_below_init();

// Where the program runs without its second init (below the first alone,
// or with none), whatever a module starts would outlive a SIGKILL of the
// first init or of the caller's process group, and with no init even the
// program's normal end. mark_this_run, called before the program starts a
// scan process, gives it a mark of its own the first time, which everything
// it starts inherits whatever it does; guard_what_it_starts, called before
// it loads a module and once it has started a scan process (which has the
// room first), marks it so too and starts a guard: a child in a process
// group of its own that keeps no descriptor, runs no module and, once the
// program has ended however it ended, ends every process of this user that
// bears the program's mark or its scans'. Until a guard could be started
// (the limit of processes leaves no room) it is tried again at every call.
// Elsewhere (below both inits, in a scan process) both do nothing.
void mark_this_run();
void guard_what_it_starts();

// The init above the program, which ends what is left below it: its parent
// once run_below_init has made its inits, or that velmora-cli made, noted
// by note_init_above; 0 where it runs without them.
pid_t init_above();
void note_init_above(pid_t init);

} // namespace velmora::platform
