#include <velmora/platform/processes/children.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>

namespace velmora::platform {

namespace {

// Calls `each` with the number of every entry of the open folder `folder`
// whose name is a number, and the name.
template <class Each> void for_each_numbered(int folder, Each&& each) {
    alignas(dirent64) char entries[8192];
    ssize_t got = 0;
    while ((got = ::getdents64(folder, entries, sizeof entries)) > 0) {
        for (ssize_t at = 0; at < got;) {
            const auto* e = reinterpret_cast<const dirent64*>(entries + at);
            at += e->d_reclen;
            long number = 0;
            const char* c = e->d_name;
            for (; *c >= '0' && *c <= '9' && number < (1L << 40); ++c)
                number = number * 10 + (*c - '0');
            if (*c != '\0' || number <= 0)
                continue;
            each(number, e->d_name);
        }
    }
}

// Opens `name` + `suffix` in the open folder `folder` for reading.
int open_in(int folder, const char* name, const char* suffix) {
    char path[NAME_MAX + 16];
    const std::size_t length = std::strlen(name);
    const std::size_t more = std::strlen(suffix);
    if (length + more >= sizeof path)
        return -1;
    std::memcpy(path, name, length);
    std::memcpy(path + length, suffix, more + 1);
    return ::openat(folder, path, O_RDONLY | O_CLOEXEC);
}

// The parent of the process whose /proc folder is `name` in `proc`; 0 when
// it cannot be read.
long parent_of(int proc, const char* name) {
    const int fd = open_in(proc, name, "/stat");
    if (fd < 0)
        return 0;
    char text[1024];
    const ssize_t n = ::read(fd, text, sizeof text);
    ::close(fd);
    // "pid (name) state parent ...", where the name may hold any byte.
    const char* name_end =
        n > 0 ? static_cast<const char*>(::memrchr(text, ')', static_cast<std::size_t>(n))) : nullptr;
    if (!name_end || name_end + 4 >= text + n)
        return 0;
    long parent = 0;
    for (const char* at = name_end + 4; at < text + n && *at >= '0' && *at <= '9' && parent < (1L << 40);
         ++at)
        parent = parent * 10 + (*at - '0');
    return parent;
}

// A number at `text` (up to `end`), and where it ends; -1 for none.
long number_at(const char*& text, const char* end) {
    while (text < end && (*text == ' ' || *text == '\t'))
        ++text;
    long n = -1;
    for (; text < end && *text >= '0' && *text <= '9' && n < (1L << 40); ++text)
        n = (n < 0 ? 0 : n * 10) + (*text - '0');
    return n;
}

// The ids of the process whose /proc folder is `name` in `proc`, one for each
// pid namespace from /proc's own down to its own ("NSpid:" of its status),
// into `ids`; how many, 0 when they cannot be read.
int namespace_ids(int proc, const char* name, long* ids, int room) {
    const int fd = open_in(proc, name, "/status");
    if (fd < 0)
        return 0;
    char text[4096];
    const ssize_t n = ::read(fd, text, sizeof text);
    ::close(fd);
    if (n <= 0)
        return 0;
    const char* end = text + n;
    const char* at = static_cast<const char*>(::memmem(text, static_cast<std::size_t>(n), "\nNSpid:", 7));
    if (at == nullptr)
        return 0;
    at += 7;
    int count = 0;
    for (long id = 0; count < room && (id = number_at(at, end)) >= 0;)
        ids[count++] = id;
    return count;
}

// Where /proc is another pid namespace's (a namespace made without a /proc
// of its own), the ids it shows are not this process's: the level of this
// process's namespace among those /proc sees, so that a child's id here is
// the one at that level of its own; -1 where /proc is this namespace's.
int foreign_level(int proc) {
    char self[32];
    const ssize_t n = ::readlinkat(proc, "self", self, sizeof self - 1);
    if (n <= 0)
        return -1;
    self[n] = '\0';
    const char* at = self;
    if (number_at(at, self + n) == ::getpid())
        return -1;
    long ids[32];
    const int levels = namespace_ids(proc, "self", ids, 32);
    return levels > 0 && ids[levels - 1] == ::getpid() ? levels - 1 : -1;
}

// The id here of the process /proc shows as `name`, seen from a namespace at
// `level` of /proc's; 0 when it cannot be known.
pid_t id_here(int proc, const char* name, int level) {
    long ids[32];
    const int levels = namespace_ids(proc, name, ids, 32);
    return level < levels ? static_cast<pid_t>(ids[level]) : 0;
}

// Calls `each` with every id of a list of children ("pid pid ... ") that
// `fd` reads, in pieces that may split a number.
void each_listed(int fd, void (*each)(pid_t, void*), void* context) {
    long pid = 0;
    bool digits = false;
    char text[4096];
    while (true) {
        const ssize_t n = ::read(fd, text, sizeof text);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t k = 0; k < n; ++k) {
            if (text[k] >= '0' && text[k] <= '9' && pid < (1L << 40)) {
                pid = pid * 10 + (text[k] - '0');
                digits = true;
            } else if (digits) {
                each(static_cast<pid_t>(pid), context);
                pid = 0;
                digits = false;
            }
        }
    }
    if (digits)
        each(static_cast<pid_t>(pid), context);
}

} // namespace

void for_each_child(void (*each)(pid_t, void*), void* context) {
    const int proc_root = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int level = proc_root >= 0 ? foreign_level(proc_root) : -1;
    // Under a foreign /proc each id it lists is turned into this namespace's.
    struct Foreign {
        void (*each)(pid_t, void*);
        void* context;
        int proc, level;
    } foreign{each, context, proc_root, level};
    if (level >= 0) {
        each = [](pid_t pid, void* of) {
            const auto& f = *static_cast<Foreign*>(of);
            char name[24];
            int length = 0;
            char digits[24];
            for (long n = pid; n > 0 && length < 23; n /= 10)
                digits[length++] = static_cast<char>('0' + n % 10);
            for (int k = 0; k < length; ++k)
                name[k] = digits[length - 1 - k];
            name[length] = '\0';
            if (const pid_t here = id_here(f.proc, name, f.level); here > 0)
                f.each(here, f.context);
        };
        context = &foreign;
    }
    bool listed = false;
    if (const int tasks = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC); tasks >= 0) {
        for_each_numbered(tasks, [&](long, const char* name) {
            const int fd = open_in(tasks, name, "/children");
            if (fd < 0)
                return;
            listed = true;
            each_listed(fd, each, context);
            ::close(fd);
        });
        ::close(tasks);
    }
    if (listed || proc_root < 0) {
        if (proc_root >= 0)
            ::close(proc_root);
        return;
    }
    // The parent field is an id of /proc's namespace: this process's there.
    long self = ::getpid();
    if (level >= 0)
        if (long ids[32]; namespace_ids(proc_root, "self", ids, 32) > 0)
            self = ids[0];
    for_each_numbered(proc_root, [&](long pid, const char* name) {
        if (parent_of(proc_root, name) == self)
            each(static_cast<pid_t>(pid), context);
    });
    ::close(proc_root);
}

void end_children() {
    for (int round = 0; round < 2000; ++round) {
        int status = 0;
        pid_t done = 0;
        while ((done = ::waitpid(-1, &status, WNOHANG)) > 0) {
        }
        if (done < 0 && errno == ECHILD)
            return;
        for_each_child([](pid_t pid, void*) { ::kill(pid, SIGKILL); }, nullptr);
        const timespec pause{0, 1'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

void end_children_but(bool (*kept)(pid_t, void*), void* context) {
    struct Round {
        bool (*kept)(pid_t, void*);
        void* context;
        pid_t left[256];
        std::size_t count;
    } r{kept, context, {}, 0};
    for (int round = 0; round < 100; ++round) {
        r.count = 0;
        for_each_child(
            [](pid_t pid, void* of) {
                auto& r = *static_cast<Round*>(of);
                if (r.kept(pid, r.context))
                    return;
                ::kill(pid, SIGKILL);
                // Those beyond the room are reaped in the next round.
                if (r.count < std::size(r.left))
                    r.left[r.count++] = pid;
            },
            &r);
        if (r.count == 0)
            return;
        for (std::size_t k = 0; k < r.count; ++k)
            while (::waitpid(r.left[k], nullptr, 0) < 0 && errno == EINTR) {
            }
    }
}

void end_marked_children_of(pid_t parent, bool (*marked)(pid_t, void*), void* context) {
    // "/proc/PID/task/PID/children"
    char number[24];
    int length = 0;
    for (long n = parent; n > 0 && length < 23; n /= 10)
        number[length++] = static_cast<char>('0' + n % 10);
    char path[80];
    char* at = path;
    const auto put = [&at](const char* text) {
        while (*text != '\0')
            *at++ = *text++;
    };
    const auto put_number = [&] {
        for (int k = length; k > 0; --k)
            *at++ = number[k - 1];
    };
    put("/proc/");
    put_number();
    put("/task/");
    put_number();
    put("/children");
    *at = '\0';
    struct Round {
        bool (*marked)(pid_t, void*);
        void* context;
        bool any;
    } r{marked, context, false};
    // Each round kills those left; what they leave comes to `parent` in turn.
    // Bounded, as a killed process stays listed until its parent reaps it.
    for (int round = 0; round < 1000; ++round) {
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        r.any = false;
        each_listed(
            fd,
            [](pid_t pid, void* of) {
                auto& r = *static_cast<Round*>(of);
                if (r.marked(pid, r.context) && ::kill(pid, SIGKILL) == 0)
                    r.any = true;
            },
            &r);
        ::close(fd);
        if (!r.any)
            return;
        const timespec pause{0, 1'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

void end_marked_processes(const rlim_t* marks, std::size_t count) {
    const pid_t self = ::getpid();
    // Each pass kills those left; what they start meanwhile bears the mark too.
    for (int pass = 0; pass < 10000; ++pass) {
        const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (proc < 0)
            return;
        const int level = foreign_level(proc);
        bool any = false;
        for_each_numbered(proc, [&](long listed, const char* name) {
            const pid_t pid = level >= 0 ? id_here(proc, name, level) : static_cast<pid_t>(listed);
            if (pid <= 0 || pid == self)
                return;
            const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0U));
            if (fd < 0)
                return;
            // Asked by pid once its descriptor is held: while the process
            // lives no other can take its pid, and one that has ended (its
            // descriptor readable) is signalled no more. Straight system
            // calls, as the launcher links this file without a C library.
            rlimit limit{};
            bool marked = false;
            if (::syscall(SYS_prlimit64, pid, RLIMIT_RTTIME, nullptr, &limit) == 0)
                for (std::size_t k = 0; k < count; ++k)
                    marked = marked || limit.rlim_cur == marks[k];
            pollfd ended{fd, POLLIN, 0};
            const timespec now{0, 0};
            if (marked && ::syscall(SYS_ppoll, &ended, 1, &now, nullptr, 0) == 0 &&
                ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0U) == 0)
                any = true;
            ::close(fd);
        });
        ::close(proc);
        if (!any)
            return;
        const timespec pause{0, 1'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

} // namespace velmora::platform
