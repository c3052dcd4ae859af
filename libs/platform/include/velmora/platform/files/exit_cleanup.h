#pragma once

// What the process removes when SIGINT, SIGTERM or SIGHUP ends it: the named
// temporary files of writes in progress and the folder of the decode cache.
// Entries live in a fixed table that the signal handler walks without a lock
// or an allocation; each names one entry of an open folder, removed with
// unlinkat (a folder with AT_REMOVEDIR, so only an empty one goes). Whoever
// registers an entry keeps the folder's descriptor open until the entry is
// released. Registering and releasing are cheap and may happen on any thread.
//
// A process forked from this one (and not yet replaced by exec) takes the
// default action of the signals: the entries belong to the process that made
// them.

#include <string_view>

#include <signal.h>

namespace velmora::platform::exit_cleanup {

// The signals whose handler ends the program with 128 plus their number: the
// one list, which the inits above the program (velmora/platform/processes/init.h)
// also follow.
inline constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

constexpr bool is_ending_signal(int signal) {
    for (int s : kEndingSignals)
        if (s == signal)
            return true;
    return false;
}

class Entry {
public:
    Entry() = default;
    // A file, or an empty folder, named `name` in the open folder `dir_fd`.
    // An empty entry when the table is full or the name too long: that entry
    // is then left to the clean-up of dead writers' files.
    static Entry file(int dir_fd, std::string_view name);
    static Entry folder(int dir_fd, std::string_view name);

    Entry(Entry&& other) noexcept;
    Entry& operator=(Entry&& other) noexcept;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    // Releases the entry; nothing is removed.
    ~Entry();

    // The entry stays on disk and is no longer removed by the handler.
    void release();
    bool registered() const { return slot_ >= 0; }

private:
    static Entry make(int dir_fd, std::string_view name, bool folder);
    int slot_ = -1;
};

// Holds back the handler of SIGINT, SIGTERM and SIGHUP while it lives, for a
// short, bounded step that must be whole (a set of files put in place): a
// signal that comes meanwhile, to any thread, ends the process once the last
// hold ends, with what the step did kept. The signals are blocked on the
// holding thread meanwhile. Where the handler is already ending the process,
// the constructor waits for that end. Holds nest and may be taken on any thread.
class HeldSignals {
public:
    HeldSignals();
    ~HeldSignals();
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

private:
    sigset_t previous_;
};

// Installs the handler of SIGINT, SIGTERM and SIGHUP: it removes every
// registered entry (the files, then the folders while they are empty) and
// ends the process with 128 plus the signal's number. A signal the process
// was started with ignored (nohup, a background job) stays ignored. SIGXFSZ
// is ignored, so a write past the file size limit fails ("File too large")
// as any other failed write does. Later calls change nothing.
void install_signal_handlers();

// Ends the process with `status` at once, from any thread but a signal
// handler's, removing every registered entry first as the handler does: for
// a failure that leaves nothing the program could still report through its
// own paths. Where the handler is ending the process already, that end stands.
[[noreturn]] void end_process(int status);

// Says "error: Cannot allocate memory" on standard error, without allocating,
// and ends the process with status 1 as end_process() does: the end of a
// failed allocation that nothing caught (a worker thread's, a destructor's).
[[noreturn]] void end_out_of_memory();

} // namespace velmora::platform::exit_cleanup
