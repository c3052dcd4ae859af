#include "modules/library.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "velmora/hosts/module_file.h"
#include "velmora/model/input_file.h"
#include "velmora/platform/processes/init.h"

namespace velmora::hosts::modules {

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
        struct stat st {};
        std::optional<std::string> fault;
        if (::fstat(*fd, &st) != 0)
            fault = std::string("the module cannot be examined: ") + std::strerror(errno);
        else
            fault = elf_fault(static_cast<std::uint64_t>(st.st_size),
                              [fd = *fd](void* out, std::size_t size, std::uint64_t offset) {
                                  return read_at(fd, out, size, offset);
                              });
        ::close(*fd);
        if (fault)
            return err(*fault);
    }
    platform::guard_what_it_starts();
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

} // namespace velmora::hosts::modules
