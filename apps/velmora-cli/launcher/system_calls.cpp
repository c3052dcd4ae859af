// The few C library functions the inits call, made straight from system
// calls: the launcher links no C library, so that starting it, forking it
// twice and ending its processes costs next to nothing. Each behaves as the
// C library's does where the inits can tell (the library's two signals of its
// own refused, errors in errno).

#include <dirent.h>
#include <sched.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>

namespace {

// errno of each process: the two inits share this memory (they are started
// so, see init_process.h), so each has its own, found by its pid. Only a
// failing call sets it, so the look-up costs nothing on the way that matters.
struct ErrorSlot {
    // Zero marks a free slot, and static storage starts all eight that way. A claimed slot is not
    // given back, so a process finds the same one at each later look-up.
    int pid;
    int error;
};
ErrorSlot g_errors[8];

int& error_of_this_process();

// The number goes in rax, the arguments in rdi, rsi, rdx, r10, r8 and r9, and the result comes
// back in rax, a failure as minus the error number. errno is left alone here, which lets
// error_of_this_process be built on this function.
long raw(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0) {
    long result;
    // No constraint letter names r10, r8 or r9, so these arguments are tied to their registers by
    // register variables.
    register long r10 asm("r10") = d;
    register long r8 asm("r8") = e;
    register long r9 asm("r9") = f;
    // The syscall instruction itself overwrites rcx and r11. The memory clobber makes the compiler
    // store what the kernel is to read before the call, and reload afterwards what the kernel may
    // have written.
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                 : "rcx", "r11", "memory");
    return result;
}

// A system call's result as the C library gives it: -1 with errno set.
long checked(long result) {
    // Errors lie between -4095 and -1, so any other negative value is passed on as a result. A
    // result of -2 puts 2 (ENOENT) in errno and returns -1.
    if (result < 0 && result > -4096) {
        error_of_this_process() = static_cast<int>(-result);
        return -1;
    }
    return result;
}

int& error_of_this_process() {
    // Asked through raw, not call: a failing call would come back here. The pid is asked anew each
    // time, so a forked child, whose table is a copy of its parent's, does not take the parent's
    // slot for its own.
    const int self = static_cast<int>(raw(SYS_getpid));
    for (ErrorSlot& slot : g_errors) {
        if (__atomic_load_n(&slot.pid, __ATOMIC_ACQUIRE) == self)
            return slot.error;
        int free = 0;
        // The exchange settles a race for one free slot: if 100 and 101 both find slot 0 free and
        // 100 wins, the exchange of 101 fails and it goes on to slot 1. Slots fill from the front
        // and stay taken, so a process meets its own before any free one.
        if (__atomic_compare_exchange_n(&slot.pid, &free, self, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            return slot.error;
    }
    return g_errors[7].error; // more processes than ever share this memory
}

// Starts a process that runs `fn(arg)` on the stack ending at `top` and ends
// with what it returns; the new process's id, or -errno.
extern "C" long velmora_raw_clone(unsigned long flags, void* top, int (*fn)(void*), void* arg);
// The new process starts on another stack and the system call spoils rcx, so fn and arg travel on
// the new stack itself. With top at 0x10000, fn is stored at 0xfff0 and arg at 0xfff8; the child
// pops both, which leaves rsp at 0x10000, aligned to 16 bytes as the call needs. The parent sees a
// nonzero rax and returns it at label 1. The thread id pointers and the tls value are passed as
// zero.
asm(".text\n"
    "velmora_raw_clone:\n"
    "    and $-16, %rsi\n"
    "    sub $16, %rsi\n"
    "    mov %rdx, 0(%rsi)\n"
    "    mov %rcx, 8(%rsi)\n"
    "    mov $56, %eax\n" // clone(flags, stack, parent tid, child tid, tls)
    "    xor %edx, %edx\n"
    "    xor %r10d, %r10d\n"
    "    xor %r8d, %r8d\n"
    "    syscall\n"
    "    test %rax, %rax\n"
    "    jnz 1f\n"
    "    xor %ebp, %ebp\n"
    "    pop %rax\n"
    "    pop %rdi\n"
    "    call *%rax\n"
    "    mov %eax, %edi\n"
    "    mov $231, %eax\n" // exit_group
    "    syscall\n"
    "    hlt\n"
    "1:  ret\n");

long call(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0) {
    return checked(raw(number, a, b, c, d, e, f));
}

// The two signals the C library keeps for its threads: never set, waited
// for or blocked by a program of it.
constexpr int kLibraryFirst = 32;
constexpr int kLibraryLast = 33;
// Signal s is bit s - 1, so these are bits 31 and 32, together 0x180000000; the second lies beyond
// a 32-bit int, hence 1UL.
constexpr unsigned long kLibraryBits = (1UL << (kLibraryFirst - 1)) | (1UL << (kLibraryLast - 1));

// The kernel's own signal action and set: 64 signals in one word.
struct KernelAction {
    // The order of the fields is the one the kernel reads on x86-64. It differs from the C
    // library's struct sigaction, so sigaction below copies field by field.
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long mask;
};

// The kernel refuses the rt_sig calls with EINVAL when the set size passed is not its own, 8 bytes
// here.
constexpr long kSetBytes = sizeof(unsigned long);

// The kernel's flag for a handler's own return path.
constexpr unsigned long kRestorer = 0x04000000;

// The library's sigset_t is an array of words; the kernel's 64 signals all lie in the first.
unsigned long word_of(const sigset_t* set) {
    return set->__val[0];
}

} // namespace

extern "C" {

// The errno macro of the system's headers expands to a call of this function, so the launcher's
// plain uses of errno reach the calling process's own slot.
int* __errno_location() noexcept {
    return &error_of_this_process();
}

// The stack is given by its upper end. The optional arguments of the library's clone are not read,
// so flags that need a thread id pointer or a tls value find zero there.
int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) noexcept {
    return static_cast<int>(checked(velmora_raw_clone(static_cast<unsigned long>(flags), stack, fn, arg)));
}

// Needed even where no source line calls it: the compiler may emit calls to memcpy, memmove,
// memset and memcmp for plain copies, initializers and comparisons.
void* memcpy(void* to, const void* from, std::size_t n) noexcept {
    auto* t = static_cast<unsigned char*>(to);
    const auto* f = static_cast<const unsigned char*>(from);
    for (std::size_t k = 0; k < n; ++k)
        t[k] = f[k];
    return to;
}

void* memmove(void* to, const void* from, std::size_t n) noexcept {
    auto* t = static_cast<unsigned char*>(to);
    const auto* f = static_cast<const unsigned char*>(from);
    // The direction keeps overlapping bytes from being overwritten before they are read. Moving 3
    // bytes up by one place must copy byte 2 first; going forward, byte 0 would land on byte 1 too
    // early.
    if (t < f)
        for (std::size_t k = 0; k < n; ++k)
            t[k] = f[k];
    else
        for (std::size_t k = n; k > 0; --k)
            t[k - 1] = f[k - 1];
    return to;
}

void* memset(void* to, int value, std::size_t n) noexcept {
    auto* t = static_cast<unsigned char*>(to);
    for (std::size_t k = 0; k < n; ++k)
        t[k] = static_cast<unsigned char>(value);
    return to;
}

int memcmp(const void* a, const void* b, std::size_t n) noexcept {
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    // Bytes compare as unsigned, so 0x80 ranks above 0x7f.
    for (std::size_t k = 0; k < n; ++k)
        if (x[k] != y[k])
            return x[k] < y[k] ? -1 : 1;
    return 0;
}

std::size_t strlen(const char* text) noexcept {
    std::size_t n = 0;
    while (text[n] != '\0')
        ++n;
    return n;
}

int strncmp(const char* a, const char* b, std::size_t n) noexcept {
    for (std::size_t k = 0; k < n; ++k) {
        const auto x = static_cast<unsigned char>(a[k]);
        const auto y = static_cast<unsigned char>(b[k]);
        if (x != y)
            return x < y ? -1 : 1;
        // Both strings end here, so nothing past their terminators is read. A result of 0 in the
        // launcher's is_marker thus means that the entry has at least the marker's length, and the
        // character after it may be looked at.
        if (x == '\0')
            return 0;
    }
    return 0;
}

void* memmem(const void* haystack, std::size_t length, const void* needle, std::size_t size) noexcept {
    const auto* h = static_cast<const char*>(haystack);
    if (size == 0)
        return const_cast<char*>(h);
    // A needle longer than the text fails the test at once and gives null. With length 5 and size
    // 2, the places tried are 0 to 3.
    for (std::size_t at = 0; at + size <= length; ++at)
        if (memcmp(h + at, needle, size) == 0)
            return const_cast<char*>(h + at);
    return nullptr;
}

void* memrchr(const void* text, int c, std::size_t n) noexcept {
    const auto* t = static_cast<const unsigned char*>(text);
    // k stays one above the byte looked at, so the unsigned count can stop at 0 without wrapping.
    for (std::size_t k = n; k > 0; --k)
        if (t[k - 1] == static_cast<unsigned char>(c))
            return const_cast<unsigned char*>(t + k - 1);
    return nullptr;
}

pid_t fork() noexcept {
    return static_cast<pid_t>(call(SYS_fork));
}

pid_t getpid() noexcept {
    // This call cannot fail, so its result needs no check and errno is not touched.
    return static_cast<pid_t>(raw(SYS_getpid));
}

pid_t getppid() noexcept {
    return static_cast<pid_t>(raw(SYS_getppid));
}

int kill(pid_t pid, int signal) noexcept {
    return static_cast<int>(call(SYS_kill, pid, signal));
}

int setpgid(pid_t pid, pid_t group) noexcept {
    return static_cast<int>(call(SYS_setpgid, pid, group));
}

int prctl(int option, ...) noexcept {
    va_list more;
    va_start(more, option);
    const long a = va_arg(more, long);
    const long b = va_arg(more, long);
    const long c = va_arg(more, long);
    const long d = va_arg(more, long);
    va_end(more);
    return static_cast<int>(call(SYS_prctl, option, a, b, c, d));
}

long syscall(long number, ...) noexcept {
    va_list more;
    va_start(more, number);
    long a[6];
    // The number does not say how many arguments came with it, so six are taken; the kernel reads
    // those its call defines.
    for (long& each : a)
        each = va_arg(more, long);
    va_end(more);
    return call(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

int setrlimit(__rlimit_resource_t resource, const rlimit* limit) noexcept {
    // Process 0 means the caller, and the last 0 says that the old limit is not wanted.
    return static_cast<int>(call(SYS_prlimit64, 0, resource, reinterpret_cast<long>(limit), 0));
}

void _exit(int status) {
    // The function must not return; exit_group ends every thread of the process.
    for (;;)
        raw(SYS_exit_group, status);
}

int open(const char* path, int flags, ...) {
    va_list more;
    va_start(more, flags);
    // Callers pass a mode along with O_CREAT, so it is fetched from the variable arguments in that
    // case alone.
    const int mode = (flags & O_CREAT) != 0 ? va_arg(more, int) : 0;
    va_end(more);
    return static_cast<int>(call(SYS_openat, AT_FDCWD, reinterpret_cast<long>(path), flags, mode));
}

int openat(int folder, const char* path, int flags, ...) {
    va_list more;
    va_start(more, flags);
    const int mode = (flags & O_CREAT) != 0 ? va_arg(more, int) : 0;
    va_end(more);
    return static_cast<int>(call(SYS_openat, folder, reinterpret_cast<long>(path), flags, mode));
}

ssize_t read(int fd, void* to, std::size_t n) {
    return call(SYS_read, fd, reinterpret_cast<long>(to), static_cast<long>(n));
}

int close(int fd) {
    return static_cast<int>(call(SYS_close, fd));
}

ssize_t getdents64(int fd, void* to, std::size_t n) noexcept {
    return call(SYS_getdents64, fd, reinterpret_cast<long>(to), static_cast<long>(n));
}

ssize_t readlinkat(int folder, const char* path, char* to, std::size_t n) noexcept {
    // The kernel adds no terminating zero and cuts a long target at n without an error. The
    // launcher's program_path therefore takes a result that fills the whole buffer as one that did
    // not fit.
    return call(SYS_readlinkat, folder, reinterpret_cast<long>(path), reinterpret_cast<long>(to),
                static_cast<long>(n));
}

int nanosleep(const timespec* pause, timespec* left) {
    return static_cast<int>(call(SYS_nanosleep, reinterpret_cast<long>(pause), reinterpret_cast<long>(left)));
}

pid_t waitpid(pid_t pid, int* status, int options) {
    return static_cast<pid_t>(call(SYS_wait4, pid, reinterpret_cast<long>(status), options, 0));
}

int execve(const char* path, char* const argv[], char* const envp[]) noexcept {
    // A return means failure, since success replaces the caller; exec_program reads errno straight
    // after it.
    return static_cast<int>(
        call(SYS_execve, reinterpret_cast<long>(path), reinterpret_cast<long>(argv), reinterpret_cast<long>(envp)));
}

ssize_t write(int fd, const void* from, std::size_t n) {
    // Fewer than n bytes may be written, which is why the launcher's say goes on from where the
    // last write stopped.
    return call(SYS_write, fd, reinterpret_cast<long>(from), static_cast<long>(n));
}

int waitid(idtype_t type, id_t id, siginfo_t* info, int options) {
    return static_cast<int>(call(SYS_waitid, type, id, reinterpret_cast<long>(info), options, 0));
}

void* mmap(void* at, std::size_t length, int protection, int flags, int fd, off_t offset) noexcept {
    const long result = call(SYS_mmap, reinterpret_cast<long>(at), static_cast<long>(length), protection, flags, fd,
                             offset);
    // MAP_FAILED is spelled out for the caller; a real mapping starts on a page boundary and so
    // cannot be -1.
    return result == -1 ? MAP_FAILED : reinterpret_cast<void*>(result);
}

int munmap(void* at, std::size_t length) noexcept {
    return static_cast<int>(call(SYS_munmap, reinterpret_cast<long>(at), static_cast<long>(length)));
}

int sigemptyset(sigset_t* set) noexcept {
    for (unsigned long& word : set->__val)
        word = 0;
    return 0;
}

int sigaddset(sigset_t* set, int signal) noexcept {
    if (signal <= 0 || signal >= NSIG) {
        error_of_this_process() = EINVAL;
        return -1;
    }
    // SIGTERM, 15, sets bit 14, 0x4000. Signals 32 and 33 are accepted into a set; sigprocmask
    // drops them when it blocks.
    set->__val[0] |= 1UL << (signal - 1);
    return 0;
}

int sigismember(const sigset_t* set, int signal) noexcept {
    if (signal <= 0 || signal >= NSIG) {
        error_of_this_process() = EINVAL;
        return -1;
    }
    return (set->__val[0] >> (signal - 1)) & 1UL ? 1 : 0;
}

int sigprocmask(int how, const sigset_t* set, sigset_t* was) noexcept {
    unsigned long word = set != nullptr ? word_of(set) : 0;
    // Taken out for SIG_BLOCK and SIG_SETMASK, so neither can leave the two signals blocked.
    // SIG_UNBLOCK keeps them, since it can only free them.
    if (how != SIG_UNBLOCK)
        word &= ~kLibraryBits;
    unsigned long old = 0;
    // A null set goes to the kernel as 0, which leaves the mask as it is and just reads it.
    const long result = call(SYS_rt_sigprocmask, how, set != nullptr ? reinterpret_cast<long>(&word) : 0,
                             reinterpret_cast<long>(&old), kSetBytes);
    if (result == 0 && was != nullptr) {
        sigemptyset(was);
        was->__val[0] = old;
    }
    return static_cast<int>(result);
}

int sigaction(int signal, const struct sigaction* action, struct sigaction* was) noexcept {
    // The kernel would take 32 and 33 like any other signal, so they are refused before it is
    // asked.
    if (signal <= 0 || signal >= NSIG || signal == kLibraryFirst || signal == kLibraryLast) {
        error_of_this_process() = EINVAL;
        return -1;
    }
    KernelAction given{};
    if (action != nullptr) {
        // Only the default and ignoring are ever set here: no handler runs, so
        // no return path from one is needed.
        given.handler = action->sa_handler;
        // The restorer in `given` stays null, so the flag announcing one must not go with it. An
        // action read back through `was` may carry the flag when it is set again.
        given.flags = static_cast<unsigned long>(action->sa_flags) & ~kRestorer;
        given.mask = word_of(&action->sa_mask);
    }
    KernelAction old{};
    const long result = call(SYS_rt_sigaction, signal, action != nullptr ? reinterpret_cast<long>(&given) : 0,
                             reinterpret_cast<long>(&old), kSetBytes);
    if (result == 0 && was != nullptr) {
        // The library's struct is larger than the kernel's; clearing it first leaves no stray
        // bytes in the fields and mask words not filled below.
        memset(was, 0, sizeof *was);
        was->sa_handler = old.handler;
        was->sa_flags = static_cast<int>(old.flags);
        was->sa_mask.__val[0] = old.mask;
    }
    return static_cast<int>(result);
}

int sigwaitinfo(const sigset_t* set, siginfo_t* info) {
    const unsigned long word = word_of(set);
    // The null timeout makes this wait without limit, and the result is the signal's number. The
    // signals must be blocked beforehand, or they are delivered in the usual way instead of being
    // collected here.
    return static_cast<int>(call(SYS_rt_sigtimedwait, reinterpret_cast<long>(&word), reinterpret_cast<long>(info),
                                 0, kSetBytes));
}

} // extern "C"
