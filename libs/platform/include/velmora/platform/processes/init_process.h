#pragma once

// An init above a process of ours (velmora/platform/processes/init.h): the
// command-line program runs below two, and a scan process stays one above
// the holder of its workers.

#include <signal.h>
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

// Where the second init cannot be started, the first is the only one and,
// once the program has ended, ends what is left below it but the children
// the caller's process had at its start and what stays below them; so it
// does too when the second ends before it has ended the rest. The
// first notes those children, and where `told` is (memory the process below
// shares) the process that could not start the second init tells it through
// it with tell_the_lone_init. run_below_init does both; velmora-cli's
// launcher, whose processes share their memory, calls them itself.
void note_the_callers_children(int* told);
void tell_the_lone_init();

// Whether the program runs without its second init, below the first alone
// or with none, as run_below_init or note_init_above found; false where
// neither was called (a scan process, a test).
bool without_second_init();

// The signals an init passes on: all but those the caller set ignored or
// blocked, which stay so and come to neither.
sigset_t signals_passed_on();

// How a process of no libraries of its own (velmora-cli's launcher) starts
// the one below it: sharing its memory, which costs a fraction of a fork, on
// the stack that ends at `stack_top`, where it runs `then(context)`, which
// must exec or end the process. With `until_exec` the init waits until it
// has (as vfork does); with `copies_memory` the process gets a copy of this
// one's memory instead (as fork does), for tools that run no other kind.
struct SharedStart {
    void (*then)(void*);
    void* context;
    void* stack_top;
    bool until_exec;
    bool copies_memory = false;
};

// become_init_above with the signals it passes on given (`waited`, as
// signals_passed_on gives them) and, where `shared`, the process below
// started so; where none can be started it returns in this process.
void become_init_above(bool ends_the_rest, pid_t parent, bool own_group, sigset_t waited,
                       const SharedStart* shared);

} // namespace velmora::platform
