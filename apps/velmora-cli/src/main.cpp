// velmora-cli: Velmora without a window.

#include "cli.h"

#include <velmora/audio_io/audio_log.h>
#include <velmora/dsp/instrument_log.h>
#include <velmora/engine/log.h>
#include <velmora/hosts/vst3.h>
#include <velmora/platform/files/atomic_file.h>
#include <velmora/platform/files/exit_cleanup.h>
#include <velmora/platform/processes/caller_descriptors.h>
#include <velmora/platform/processes/dispositions.h>
#include <velmora/platform/processes/init.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>

#include <unistd.h>

namespace {

velmora::log::ConsoleLogger console_logger;

void instrument_warning(std::string_view target, std::string_view message) {
    velmora::log::write(velmora::log::Level::Warn, target, message);
}

// The audio layer's levels are numbered like the facade's.
void audio_record(velmora::audio_io::LogLevel level, std::string_view target, std::string_view message) {
    const auto l = static_cast<velmora::log::Level>(level);
    if (velmora::log::enabled(l, target))
        velmora::log::write(l, target, message);
}

void platform_warning(std::string_view message) {
    velmora::log::write(velmora::log::Level::Warn, "velmora_platform::files", message);
}

// Cached VST3 modules that nobody uses any more are released with their exit
// entry points; CLAP modules stay loaded until the process ends.
void shutdown_hosting() {
    velmora::hosts::vst3::shutdown();
}

std::terminate_handler g_default_terminate = nullptr;

// A failed allocation that nothing caught (on a worker thread, in a
// destructor) ends the program with its message and status 1, what it
// wrote in progress removed; anything else is a fault of the program.
[[noreturn]] void terminate_program() {
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::bad_alloc&) {
            velmora::platform::exit_cleanup::end_out_of_memory();
        } catch (...) {
        }
    }
    if (g_default_terminate != nullptr)
        g_default_terminate();
    std::abort();
}

} // namespace

// The C library's own noting of a thread-local object's destructor, which
// the compiler calls the first time a thread uses such an object.
extern "C" int __cxa_thread_atexit_impl(void (*destructor)(void*), void* object, void* module);

// The same, but a thread that finds no memory to note the destructor in ends
// the program as any other failed allocation nothing caught does (message,
// status 1, what it wrote in progress removed), where the C library would end
// it with an abort. The room is asked for first, in a block the allocator
// gives back where the note's few bytes are then taken from.
extern "C" int __cxa_thread_atexit(void (*destructor)(void*), void* object, void* module) noexcept {
    void* room = std::malloc(4096);
    if (room == nullptr)
        velmora::platform::exit_cleanup::end_out_of_memory();
    std::free(room);
    return __cxa_thread_atexit_impl(destructor, object, module);
}

namespace {

// Whether velmora-cli started this process below its inits: its marker
// names this process's parent. The marker goes, so that nothing this
// process starts takes it for its own.
bool started_below_inits() {
    const char* marker = std::getenv(velmora::platform::kBelowInitVariable);
    if (marker == nullptr)
        return false;
    char* end = nullptr;
    const long parent = std::strtol(marker, &end, 10);
    const bool below = end != marker && *end == '\0' && parent > 1 && parent == ::getppid();
    ::unsetenv(velmora::platform::kBelowInitVariable);
    if (below)
        velmora::platform::note_init_above(static_cast<pid_t>(parent));
    return below;
}

} // namespace

int main(int argc, char** argv) {
    // First of all, while this is the one thread: the process the caller
    // started stays an init above the program, so that whatever a plug-in
    // module starts ends with the program and nothing else does. Started by
    // velmora-cli, it is one already.
    if (!started_below_inits())
        velmora::platform::run_below_init();
    // Before anything is opened: a file or socket given the number of a closed
    // standard stream would receive the results or the diagnostics.
    // What the caller gave is recorded first, before anything is opened or moved.
    velmora::platform::caller_descriptors::record();
    velmora::platform::occupy_closed_standard_descriptors();
    // A closed reader (`velmora-cli commands | head -1`) must not kill us;
    // failed writes are ignored instead.
    velmora::platform::ignore_broken_pipes();
    // Ended by SIGINT, SIGTERM or SIGHUP, the program removes the temporary
    // files of its writes in progress and its cache folder, and exits with
    // 128 plus the signal's number.
    velmora::platform::exit_cleanup::install_signal_handlers();
    g_default_terminate = std::set_terminate(terminate_program);
    std::ios::sync_with_stdio(false);
    velmora::log::set_logger(&console_logger);
    velmora::log::set_max_level(velmora::log::Level::Warn);
    velmora::dsp::set_instrument_warn_sink(&instrument_warning);
    velmora::audio_io::set_log_sink(&audio_record);
    velmora::platform::set_warning_sink(&platform_warning);

    std::vector<std::string> args(argv, argv + argc);
    int code = velmora::cli::run(args, std::cout, std::cerr);
    shutdown_hosting();
    std::cout.flush();
    return code;
}
