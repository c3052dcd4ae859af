#include "platform/library.h"

#include <dlfcn.h>
#include <elf.h>
#include <fmt/format.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "velmora/model/arith.h"
#include "velmora/model/input_file.h"

namespace velmora::hosts::platform {

namespace {

// Reads exactly `size` bytes at `offset`; false on a short read or an error.
bool read_at(int fd, void* out, std::size_t size, std::uint64_t offset) {
    auto* at = static_cast<char*>(out);
    while (size > 0) {
        const ssize_t n = ::pread(fd, at, size, static_cast<off_t>(offset));
        if (n <= 0)
            return false;
        at += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// End of the byte range of `count` entries of `entry` bytes from `offset`,
// saturated, so that a range no file can hold ends past every file.
std::uint64_t range_end(std::uint64_t offset, std::uint64_t count, std::uint64_t entry) {
    return arith::sat_add_u(offset, arith::sat_mul_u(count, entry));
}

// The loader maps every segment over the file as its headers describe it;
// touching a page past the end of a short file raises SIGBUS and ends the
// process. So a file that starts like a native shared object must hold all
// it promises before the loader sees it. Anything else is left to the
// loader, which refuses it on its own.
std::optional<std::string> elf_fault(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::string("the module cannot be examined: ") + std::strerror(errno);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    unsigned char ident[EI_NIDENT] = {};
    if (size < SELFMAG || !read_at(fd, ident, SELFMAG, 0) || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        return std::nullopt;
    auto incomplete = [&](std::string_view what, std::uint64_t end) {
        return fmt::format("incomplete ELF file: {} ends at byte {}, past the end of its {} bytes", what, end,
                           size);
    };
    Elf64_Ehdr header{};
    if (size < sizeof header)
        return incomplete("the ELF header", sizeof header);
    if (!read_at(fd, &header, sizeof header, 0))
        return std::string("the module cannot be read");
    if (header.e_ident[EI_CLASS] != ELFCLASS64)
        return std::nullopt; // the loader refuses another class before it maps anything
    if (header.e_phentsize != sizeof(Elf64_Phdr))
        return fmt::format("malformed ELF file: program headers of {} bytes", header.e_phentsize);
    if (const auto end = range_end(header.e_phoff, header.e_phnum, sizeof(Elf64_Phdr)); end > size)
        return incomplete("the program header table", end);
    if (header.e_shoff != 0) {
        if (header.e_shentsize != sizeof(Elf64_Shdr))
            return fmt::format("malformed ELF file: section headers of {} bytes", header.e_shentsize);
        std::uint64_t count = header.e_shnum;
        if (count == 0) {
            // Many sections: the count lies in the first section header.
            Elf64_Shdr first{};
            if (const auto end = range_end(header.e_shoff, 1, sizeof first); end > size)
                return incomplete("the section header table", end);
            if (!read_at(fd, &first, sizeof first, header.e_shoff))
                return std::string("the module cannot be read");
            count = first.sh_size;
        }
        if (const auto end = range_end(header.e_shoff, count, sizeof(Elf64_Shdr)); end > size)
            return incomplete("the section header table", end);
    }
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    if (!segments.empty() &&
        !read_at(fd, segments.data(), segments.size() * sizeof(Elf64_Phdr), header.e_phoff))
        return std::string("the module cannot be read");
    for (std::size_t k = 0; k < segments.size(); ++k)
        if (const auto end = range_end(segments[k].p_offset, 1, segments[k].p_filesz); end > size)
            return incomplete(fmt::format("segment {}", k), end);
    return std::nullopt;
}

std::string loader_text(const char* what) {
    const char* text = dlerror();
    if (!text)
        return std::string(what) + ", but the system did not report the error";
    return std::string(what) + ": " + text;
}

// Captured while static objects are built, which happens on the thread that
// starts the program, before main runs and before any other thread exists.
const pthread_t g_main_thread = pthread_self();

} // namespace

Result<Library, std::string> open_library(const std::string& path) {
    {
        auto fd = model::open_input_file(path);
        if (!fd)
            return err("the module" + fd.error().describe());
        const std::optional<std::string> fault = elf_fault(*fd);
        ::close(*fd);
        if (fault)
            return err(*fault);
    }
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return err(loader_text("dlopen failed"));
    return handle;
}

Result<void*, std::string> find_symbol(Library library, const char* name) {
    dlerror(); // a null address is only an error when the loader says so
    void* address = dlsym(library, name);
    if (!address) {
        if (const char* text = dlerror())
            return err(std::string("dlsym failed: ") + text);
    }
    return address;
}

void close_library(Library library) {
    if (library)
        dlclose(library);
}

bool on_main_thread() {
    return pthread_equal(pthread_self(), g_main_thread) != 0;
}

} // namespace velmora::hosts::platform
