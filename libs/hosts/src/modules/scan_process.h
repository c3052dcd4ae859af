#pragma once

// Running module code in a scan process: this program started again from its
// own executable, given its questions in a file and answering through a pipe,
// each module loaded in a worker process of its own forked from it. A module
// that kills the process it is loaded in then kills only its worker, and the
// program goes on.
//
// The scan process answers before `main` runs (see module_scan.cpp): exec-ing
// the program's own file works for every program that hosts plug-ins, the
// command-line program and the test programs alike, and a fresh process holds
// none of the parent's threads or locks, which a plain fork of a process with
// worker threads would; it forks its workers while it is still one thread.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::hosts::modules {

struct ScanOutcome {
    enum class Kind {
        Answered,   // `text` is the answer; the process ended normally
        Failed,     // `text` says how the process ended without answering
        NotStarted, // `text` says why no process could be started
        Late,       // `text` says that the time was up before a process could start
    };
    Kind kind = Kind::NotStarted;
    std::string text;
};

// Starts one scan process for the requests (no NUL byte in any), which runs
// a worker process for each, at most `at_once` at a time (fewer when file
// descriptors run short), and waits for each one's end, all within `timeout`
// from the call; what is still running then is ended. Each worker runs in a
// process group of its own, ended with it, and nothing its module starts
// outlives the scan process, nor the program. An answer counts only
// when the worker then exits with status 0. The outcomes are in the order of
// the requests.
std::vector<ScanOutcome> ask_scan_processes(const std::vector<std::string>& requests,
                                            std::chrono::seconds timeout, std::size_t at_once);

// In a scan process's worker: its request, on the first call. None in any
// other process; the scan process itself never returns from the first call.
std::optional<std::string> scan_request();

// Sends `reply` (at most 64 KiB are read) and ends the scan process at once,
// without exit handlers: no module's exit code runs in it.
[[noreturn]] void answer_scan_request(std::string_view reply);

} // namespace velmora::hosts::modules
