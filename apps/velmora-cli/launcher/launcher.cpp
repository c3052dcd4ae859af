// velmora-cli as the caller starts it: a small program, linked with no C
// library, that becomes the two inits above the program
// (velmora/platform/processes/init.h) and then replaces the process below
// them with the program itself, velmora-cli-program beside this file. Forking
// this process costs next to nothing, where forking the program, with its
// libraries loaded, costs a millisecond. The program is told by
// VELMORA_BELOW_INIT, naming the init above it, that its inits are there;
// started any other way it makes its own.

#include <velmora/platform/processes/init.h>
#include <velmora/platform/processes/init_process.h>

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr char kProgram[] = "velmora-cli-program";
constexpr const char* kMarker = velmora::platform::kBelowInitVariable;
constexpr std::size_t kMarkerLength = sizeof velmora::platform::kBelowInitVariable - 1;

bool is_marker(const char* entry) {
    return std::strncmp(entry, kMarker, kMarkerLength) == 0 && entry[kMarkerLength] == '=';
}

// What the system says of the errors an exec may meet.
const char* reason(int error) {
    switch (error) {
    case ENOENT:
        return "No such file or directory";
    case EACCES:
        return "Permission denied";
    case ENOEXEC:
        return "Exec format error";
    case ENOMEM:
        return "Cannot allocate memory";
    case E2BIG:
        return "Argument list too long";
    case ELOOP:
        return "Too many levels of symbolic links";
    case ENAMETOOLONG:
        return "File name too long";
    case ETXTBSY:
        return "Text file busy";
    case EPERM:
        return "Operation not permitted";
    case EAGAIN:
        return "Resource temporarily unavailable";
    case EIO:
        return "Input/output error";
    default:
        return "Unknown error";
    }
}

void say(const char* text) {
    const std::size_t n = std::strlen(text);
    for (std::size_t at = 0; at < n;) {
        const ssize_t wrote = ::write(STDERR_FILENO, text + at, n - at);
        if (wrote <= 0)
            return;
        at += static_cast<std::size_t>(wrote);
    }
}

// The program's path: this file's folder and its name, into `path`. The
// folder is that of this file as the system resolved it, or, where /proc is
// not there, of the name this file was started by (`started_as`).
bool program_path(char* path, std::size_t room, const char* started_as) {
    ssize_t n = ::readlinkat(AT_FDCWD, "/proc/self/exe", path, room);
    if ((n <= 0 || static_cast<std::size_t>(n) >= room) && started_as != nullptr) {
        n = static_cast<ssize_t>(std::strlen(started_as));
        if (static_cast<std::size_t>(n) < room)
            std::memcpy(path, started_as, static_cast<std::size_t>(n));
    }
    if (n <= 0 || static_cast<std::size_t>(n) >= room)
        return false;
    std::size_t folder = static_cast<std::size_t>(n);
    while (folder > 0 && path[folder - 1] != '/')
        --folder;
    if (folder + sizeof kProgram > room)
        return false;
    std::memcpy(path + folder, kProgram, sizeof kProgram);
    return true;
}

// Writes `number` in decimal at `to`, with its end; returns the end.
char* decimal(char* to, long number) {
    char digits[24];
    int length = 0;
    do {
        digits[length++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number > 0 && length < 23);
    while (length > 0)
        *to++ = digits[--length];
    *to = '\0';
    return to;
}

// The name this file was started by, from the values the system gives
// after the environment.
const char* started_as(char** envp) {
    char** end = envp;
    while (*end != nullptr)
        ++end;
    for (const auto* value = reinterpret_cast<const long*>(end + 1); value[0] != 0; value += 2)
        if (value[0] == AT_EXECFN)
            return reinterpret_cast<const char*>(value[1]);
    return nullptr;
}

// Whether the process runs under valgrind, whose processes share no memory
// but a thread's: its preloaded libraries are in the environment.
bool under_valgrind(char** envp) {
    constexpr char kPreload[] = "LD_PRELOAD=";
    constexpr char kTool[] = "/vgpreload_";
    for (char** at = envp; *at != nullptr; ++at)
        if (std::strncmp(*at, kPreload, sizeof kPreload - 1) == 0 &&
            ::memmem(*at, std::strlen(*at), kTool, sizeof kTool - 1) != nullptr)
            return true;
    return false;
}

// The bytes the loadable segments of the ELF file at `path` span, its
// interpreter's path put in `interpreter` (left empty when it names none or
// the name cannot be read); 0 when the file cannot be read as one.
std::size_t span_of(const char* path, char* interpreter, std::size_t room) {
    constexpr std::size_t kPage = 4096;
    alignas(8) char head[4096];
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    const ssize_t got = ::read(fd, head, sizeof head);
    ::close(fd);
    Elf64_Ehdr file{};
    if (got < static_cast<ssize_t>(sizeof file))
        return 0;
    const auto n = static_cast<std::size_t>(got);
    std::memcpy(&file, head, sizeof file);
    if (std::memcmp(file.e_ident, ELFMAG, SELFMAG) != 0 || file.e_phentsize != sizeof(Elf64_Phdr) ||
        file.e_phoff > n || file.e_phnum > (n - file.e_phoff) / sizeof(Elf64_Phdr))
        return 0;
    std::size_t low = ~std::size_t{0}, high = 0;
    for (std::size_t k = 0; k < file.e_phnum; ++k) {
        Elf64_Phdr segment{};
        std::memcpy(&segment, head + file.e_phoff + k * sizeof segment, sizeof segment);
        if (segment.p_type == PT_LOAD) {
            low = segment.p_vaddr / kPage * kPage < low ? segment.p_vaddr / kPage * kPage : low;
            high = segment.p_vaddr + segment.p_memsz > high ? segment.p_vaddr + segment.p_memsz : high;
        } else if (segment.p_type == PT_INTERP && interpreter != nullptr && segment.p_offset < n &&
                   segment.p_filesz <= n - segment.p_offset && segment.p_filesz > 0 &&
                   segment.p_filesz <= room && head[segment.p_offset + segment.p_filesz - 1] == '\0') {
            std::memcpy(interpreter, head + segment.p_offset, segment.p_filesz);
        }
    }
    return high > low ? (high - low + kPage - 1) / kPage * kPage : 0;
}

// Whether a limit of address space leaves too little for the system to
// start the program at `path` with `argv` and `env`: an exec that runs out
// of it past the point where the old image has gone is ended by SIGSEGV.
// The new image holds the program's segments, its interpreter's, and a
// stack of the strings and 128 KiB (the vDSO beside it).
bool too_little_address_space(const char* path, char** argv, char** env) {
    rlimit limit{};
    if (::syscall(SYS_prlimit64, 0, RLIMIT_AS, nullptr, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return false;
    char interpreter[4096] = "";
    std::size_t need = span_of(path, interpreter, sizeof interpreter);
    if (interpreter[0] != '\0')
        need += span_of(interpreter, nullptr, 0);
    need += 256 * 1024;
    for (char** at = argv; *at != nullptr; ++at)
        need += std::strlen(*at) + 1 + sizeof *at;
    for (char** at = env; *at != nullptr; ++at)
        need += std::strlen(*at) + 1 + sizeof *at;
    return need > limit.rlim_cur;
}

// What every process of the launcher reads: the first one's, in the memory
// they share until the program's exec (under valgrind, a copy of it).
struct Flow {
    char** argv;
    char** env;       // the environment but for any marker, with room for ours
    std::size_t kept; // where ours goes
    const char* started_as;
    pid_t caller_s;
    sigset_t passed;
    char marker[kMarkerLength + 24];
};

// The stacks of the second init and, until it execs, of the program.
alignas(16) char g_second_stack[256 * 1024];
alignas(16) char g_program_stack[64 * 1024];

// Replaces this process with the program, told of the init above it where
// there is one.
[[noreturn]] void exec_program(void* of) {
    Flow& f = *static_cast<Flow*>(of);
    char path[4096];
    if (!program_path(path, sizeof path, f.started_as)) {
        say("velmora-cli: cannot find velmora-cli-program: neither /proc/self/exe nor the name it was "
            "started by can be read\n");
        ::_exit(127);
    }
    std::size_t last = f.kept;
    if (::getpid() != f.caller_s) {
        std::memcpy(f.marker, kMarker, kMarkerLength);
        f.marker[kMarkerLength] = '=';
        decimal(f.marker + kMarkerLength + 1, ::getppid());
        f.env[last++] = f.marker;
    }
    f.env[last] = nullptr;
    int error = ENOMEM;
    if (!too_little_address_space(path, f.argv, f.env)) {
        ::execve(path, f.argv, f.env);
        error = errno;
    }
    say("velmora-cli: cannot start ");
    say(path);
    say(": ");
    say(reason(error));
    say("\n");
    // Out of memory ends the program with status 1, as it does everywhere.
    ::_exit(error == ENOMEM ? 1 : 127);
}

// The second init, above the program; where it can start no process the
// program runs here, below the first alone.
[[noreturn]] void second_init(void* of) {
    Flow& f = *static_cast<Flow*>(of);
    const velmora::platform::SharedStart program{exec_program, &f, g_program_stack + sizeof g_program_stack,
                                                 true};
    velmora::platform::become_init_above(true, f.caller_s, true, f.passed, &program);
    velmora::platform::tell_the_lone_init(); // no second init: the first ends the rest
    exec_program(&f);
}

[[noreturn]] void start(char** argv, char** envp) {
    Flow f{};
    f.argv = argv;
    f.started_as = started_as(envp);
    f.caller_s = ::getpid();
    // The environment as it is, but for a marker of ours; made here, on the
    // stack of the first init, which lasts.
    std::size_t count = 0;
    while (envp[count] != nullptr)
        ++count;
    f.env = static_cast<char**>(__builtin_alloca((count + 2) * sizeof(char*)));
    for (std::size_t k = 0; k < count; ++k)
        if (!is_marker(envp[k]))
            f.env[f.kept++] = envp[k];
    // Set by the program's process where no second init could be started.
    // Valgrind runs no process that shares all of another's memory: there
    // the second init is started with a copy, and this on a shared page.
    static int told = 0;
    int* told_at = &told;
    const bool copied = under_valgrind(envp);
    if (copied)
        if (void* page =
                ::mmap(nullptr, sizeof told, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
            page != MAP_FAILED)
            told_at = static_cast<int*>(page);
    velmora::platform::note_the_callers_children(told_at);
    f.passed = velmora::platform::signals_passed_on();
    const velmora::platform::SharedStart second{second_init, &f, g_second_stack + sizeof g_second_stack,
                                                false, copied};
    velmora::platform::become_init_above(false, 0, false, f.passed, &second);
    exec_program(&f); // no process could be started: the program runs as it is
}

} // namespace

extern "C" [[noreturn]] void velmora_launcher_start(long* stack) {
    const int argc = static_cast<int>(stack[0]);
    char** argv = reinterpret_cast<char**>(stack + 1);
    start(argv, argv + argc + 1);
}

// The entry: the stack holds the argument count, the arguments and the
// environment; the call wants it aligned to 16 bytes.
asm(".text\n"
    ".global _start\n"
    "_start:\n"
    "    xor %rbp, %rbp\n"
    "    mov %rsp, %rdi\n"
    "    and $-16, %rsp\n"
    "    call velmora_launcher_start\n"
    "    hlt\n");
