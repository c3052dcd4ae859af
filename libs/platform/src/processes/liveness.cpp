/*
 * Probes with signal 0 whether a pid is unused.
 */
#include <velmora/platform/processes/liveness.h>

#include <cerrno>
#include <climits>

#include <signal.h>

namespace velmora::platform {

bool process_gone(long pid) {
    // EPERM means it exists; pids below 1 would address groups.
    return pid > 0 && pid <= INT_MAX && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

} // namespace velmora::platform
