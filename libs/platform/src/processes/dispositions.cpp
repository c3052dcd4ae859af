#include <velmora/platform/processes/dispositions.h>

#include <csignal>

#include <unistd.h>

namespace velmora::platform {

void ignore_broken_pipes() {
    std::signal(SIGPIPE, SIG_IGN);
}

bool copy_descriptor(int from, int to) {
    return ::dup2(from, to) >= 0;
}

} // namespace velmora::platform
