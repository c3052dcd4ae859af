#include "platform/scan_process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace velmora::hosts::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kRequestVariable = "VELMORA_MODULE_SCAN";
constexpr int kReplyFd = 3;
constexpr std::uint32_t kReplyLimit = 64 * 1024;

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

std::string not_started(int code) {
    return std::string("cannot start a scan process: ") + std::strerror(code);
}

int milliseconds_left(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60 * 60 * 1000));
}

// Reads the length-prefixed answer until it is complete, the pipe ends, the
// answer grows past the limit or the deadline passes (then `timed_out`).
std::optional<std::string> read_answer(int fd, Clock::time_point deadline, bool& timed_out) {
    std::string got;
    while (true) {
        if (got.size() >= 4) {
            std::uint32_t length = 0;
            for (int k = 3; k >= 0; --k)
                length = length << 8 | static_cast<unsigned char>(got[static_cast<std::size_t>(k)]);
            if (length > kReplyLimit)
                return std::nullopt;
            if (got.size() >= 4 + std::size_t{length})
                return got.substr(4, length);
        }
        const int wait = milliseconds_left(deadline);
        if (wait == 0) {
            timed_out = true;
            return std::nullopt;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return std::nullopt;
        if (ready == 0)
            continue; // the deadline is checked above
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return std::nullopt;
        got.append(buffer, static_cast<std::size_t>(n));
    }
}

// The wait status of the ended process; none when it cannot be waited for.
// A process still running at the deadline is killed (`killed`).
std::optional<int> reap(pid_t pid, Clock::time_point deadline, bool& killed) {
    auto pause = std::chrono::microseconds(200);
    while (Clock::now() < deadline) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return status;
        if (done < 0 && errno != EINTR)
            return std::nullopt;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
    killed = true;
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::nullopt;
}

std::string signal_name(int signal) {
    if (const char* abbrev = ::sigabbrev_np(signal))
        return fmt::format("signal {} (SIG{})", signal, abbrev);
    return fmt::format("signal {}", signal);
}

} // namespace

ScanOutcome ask_scan_process(std::string_view request, std::chrono::seconds timeout) {
    using Kind = ScanOutcome::Kind;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return {Kind::NotStarted, not_started(errno)};
    Fd read_end(ends[0]);
    // Above the reply descriptor, so that moving it there always clears its
    // close-on-exec flag.
    Fd write_end(::fcntl(ends[1], F_DUPFD_CLOEXEC, kReplyFd + 1));
    ::close(ends[1]);
    if (write_end.get() < 0)
        return {Kind::NotStarted, not_started(errno)};

    // Whatever a module prints stays out of the program's own output.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), kReplyFd);
    posix_spawn_file_actions_addclosefrom_np(&actions, kReplyFd + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t every;
    sigemptyset(&every);
    for (int s = 1; s < NSIG; ++s)
        if (s != SIGKILL && s != SIGSTOP)
            sigaddset(&every, s); // the C library refuses its own signals; they need no reset
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &every);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    const std::string marker = std::string(kRequestVariable) + "=";
    std::vector<std::string> variables;
    for (char** at = environ; at && *at; ++at)
        if (!std::string_view(*at).starts_with(marker))
            variables.emplace_back(*at);
    variables.push_back(marker + std::string(request));
    std::vector<char*> envp;
    for (std::string& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    char name[] = "velmora-module-scan";
    char* argv[] = {name, nullptr};

    const auto deadline = Clock::now() + timeout;
    pid_t pid = 0;
    const int started = ::posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    write_end.reset();
    if (started != 0)
        return {Kind::NotStarted, not_started(started)};

    bool timed_out = false;
    const auto answer = read_answer(read_end.get(), deadline, timed_out);
    read_end.reset();
    const auto status = reap(pid, deadline, timed_out);
    if (timed_out)
        return {Kind::Failed,
                fmt::format("the module's scan process did not answer within {} seconds", timeout.count())};
    if (status && WIFSIGNALED(*status))
        return {Kind::Failed, "the module's scan process died of " + signal_name(WTERMSIG(*status))};
    if (status && WIFEXITED(*status) && WEXITSTATUS(*status) != 0)
        return {Kind::Failed,
                fmt::format("the module's scan process exited with status {}", WEXITSTATUS(*status))};
    if (!answer)
        return {Kind::Failed, "the module's scan process ended without an answer"};
    return {Kind::Answered, *answer};
}

std::optional<std::string> scan_request() {
    static const std::optional<std::string> request = []() -> std::optional<std::string> {
        const std::string name(kRequestVariable);
        const char* text = std::getenv(name.c_str());
        if (!text)
            return std::nullopt;
        std::string copy(text);
        ::unsetenv(name.c_str()); // nothing the module starts inherits it
        // Only a parent that asked leaves a pipe here.
        struct stat st {};
        if (::fstat(kReplyFd, &st) != 0 || !S_ISFIFO(st.st_mode))
            return std::nullopt;
        ::fcntl(kReplyFd, F_SETFD, FD_CLOEXEC);
        return copy;
    }();
    return request;
}

void answer_scan_request(std::string_view reply) {
    const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(reply.size(), kReplyLimit));
    std::string bytes(4, '\0');
    for (int k = 0; k < 4; ++k)
        bytes[static_cast<std::size_t>(k)] = static_cast<char>(length >> (8 * k) & 0xFF);
    bytes.append(reply.substr(0, length));
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::write(kReplyFd, bytes.data() + sent, bytes.size() - sent);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    ::_exit(0);
}

} // namespace velmora::hosts::platform
