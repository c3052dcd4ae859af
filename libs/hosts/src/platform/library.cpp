#include "platform/library.h"

#include <dlfcn.h>
#include <pthread.h>

namespace velmora::hosts::platform {

namespace {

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
