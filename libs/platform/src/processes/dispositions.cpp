#include <velmora/platform/processes/dispositions.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace velmora::platform {

void ignore_broken_pipes() {
    std::signal(SIGPIPE, SIG_IGN);
}

bool copy_descriptor(int from, int to) {
    return ::dup2(from, to) >= 0;
}

void occupy_closed_standard_descriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // A path descriptor takes the number but can be neither read nor
        // written: both fail with EBADF, as on the closed descriptor, so
        // results meant for a closed standard output are reported as lost
        // and never taken for written. Any path serves; "/" is always there.
        // Left open in child processes, which then start the same way.
        int held = ::open("/dev/null", O_PATH);
        if (held < 0)
            held = ::open("/", O_PATH);
        // The lowest free number comes back, which is `fd` itself.
        if (held > fd) {
            copy_descriptor(held, fd);
            ::close(held);
        }
    }
}

} // namespace velmora::platform
