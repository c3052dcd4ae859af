#include "platform/scan_process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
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
    int release() { return std::exchange(fd_, -1); }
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

std::string signal_name(int signal) {
    if (const char* abbrev = ::sigabbrev_np(signal))
        return fmt::format("signal {} (SIG{})", signal, abbrev);
    return fmt::format("signal {}", signal);
}

// Starts one scan process: its id and the read end of its answer pipe, or
// why it could not be started.
std::optional<std::string> start(std::string_view request, pid_t& pid, int& answers) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return not_started(errno);
    Fd read_end(ends[0]);
    // Above the reply descriptor, so that moving it there always clears its
    // close-on-exec flag.
    Fd write_end(::fcntl(ends[1], F_DUPFD_CLOEXEC, kReplyFd + 1));
    ::close(ends[1]);
    if (write_end.get() < 0)
        return not_started(errno);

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

    const int started = ::posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (started != 0)
        return not_started(started);
    ::fcntl(read_end.get(), F_SETFL, O_NONBLOCK);
    answers = read_end.release();
    return std::nullopt;
}

// One scan process being waited for.
struct Running {
    std::size_t index = 0;
    pid_t pid = 0;
    int answers = -1; // the pipe's read end; -1 once reading is over
    std::string got;
    std::optional<std::string> answer;
    Clock::time_point deadline;
};

// Takes what the pipe holds; true once reading is over: the answer is
// complete, the pipe has ended or the answer is longer than allowed.
bool take(Running& r) {
    char buffer[4096];
    const ssize_t n = ::read(r.answers, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return false;
    if (n <= 0)
        return true;
    r.got.append(buffer, static_cast<std::size_t>(n));
    if (r.got.size() < 4)
        return false;
    std::uint32_t length = 0;
    for (int k = 3; k >= 0; --k)
        length = length << 8 | static_cast<unsigned char>(r.got[static_cast<std::size_t>(k)]);
    if (length > kReplyLimit)
        return true;
    if (r.got.size() < 4 + std::size_t{length})
        return false;
    r.answer = r.got.substr(4, length);
    return true;
}

// How a process that has ended went; `status` is none when it could not be
// waited for, and then the answer alone decides.
ScanOutcome judge(const Running& r, std::optional<int> status) {
    using Kind = ScanOutcome::Kind;
    if (status && WIFSIGNALED(*status))
        return {Kind::Failed, "the module's scan process died of " + signal_name(WTERMSIG(*status))};
    if (status && WIFEXITED(*status) && WEXITSTATUS(*status) != 0)
        return {Kind::Failed,
                fmt::format("the module's scan process exited with status {}", WEXITSTATUS(*status))};
    if (!r.answer)
        return {Kind::Failed, "the module's scan process ended without an answer"};
    return {Kind::Answered, *r.answer};
}

// The outcome of a process that is done, none while it still runs. One that
// is still running at its deadline is killed.
std::optional<ScanOutcome> settle(Running& r, std::chrono::seconds timeout) {
    if (r.answers < 0) {
        int status = 0;
        const pid_t done = ::waitpid(r.pid, &status, WNOHANG);
        if (done == r.pid)
            return judge(r, status);
        if (done < 0 && errno != EINTR)
            return judge(r, std::nullopt);
    }
    if (Clock::now() < r.deadline)
        return std::nullopt;
    ::kill(r.pid, SIGKILL);
    if (r.answers >= 0)
        ::close(std::exchange(r.answers, -1));
    int status = 0;
    while (::waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
    }
    return ScanOutcome{
        ScanOutcome::Kind::Failed,
        fmt::format("the module's scan process did not answer within {} seconds", timeout.count())};
}

} // namespace

std::vector<ScanOutcome> ask_scan_processes(const std::vector<std::string>& requests,
                                            std::chrono::seconds timeout, std::size_t at_once) {
    std::vector<ScanOutcome> out(requests.size());
    std::vector<Running> running;
    std::size_t next = 0;
    while (true) {
        for (; next < requests.size() && running.size() < std::max<std::size_t>(at_once, 1); ++next) {
            Running r;
            r.index = next;
            if (auto why = start(requests[next], r.pid, r.answers)) {
                out[next] = {ScanOutcome::Kind::NotStarted, std::move(*why)};
                continue;
            }
            r.deadline = Clock::now() + timeout;
            running.push_back(std::move(r));
        }
        if (running.empty())
            break;
        // Wait for answers until the nearest deadline; a process that has
        // answered is looked at again shortly, to see it end.
        std::vector<pollfd> polled;
        auto soonest = Clock::time_point::max();
        bool ending = false;
        for (const Running& r : running) {
            soonest = std::min(soonest, r.deadline);
            if (r.answers >= 0)
                polled.push_back({r.answers, POLLIN, 0});
            else
                ending = true;
        }
        const int wait = ending ? std::min(milliseconds_left(soonest), 1) : milliseconds_left(soonest);
        if (!polled.empty()) {
            if (::poll(polled.data(), polled.size(), wait) < 0 && errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else if (wait > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        }
        std::size_t k = 0;
        for (Running& r : running) {
            if (r.answers < 0)
                continue;
            if (polled[k++].revents != 0 && take(r))
                ::close(std::exchange(r.answers, -1));
        }
        for (auto it = running.begin(); it != running.end();) {
            if (auto outcome = settle(*it, timeout)) {
                out[it->index] = std::move(*outcome);
                it = running.erase(it);
            } else {
                ++it;
            }
        }
    }
    return out;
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
        // A module that hangs must not outlive a program that was ended
        // while it waited (the asking thread waits until this process ends).
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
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
