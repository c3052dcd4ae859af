#include "module_scan.h"

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <mutex>
#include <tuple>

#include "clap/host.h"
#include "clap/registry.h"
#include "platform/scan_process.h"
#include "velmora/audio_io/audio_log.h"
#include "velmora/hosts/clap.h"
#include "velmora/hosts/vst3.h"
#include "vst3/module.h"

namespace velmora::hosts {

namespace fs = std::filesystem;

namespace {

// What a file looked like when it was tried, and the reason it failed.
struct Seen {
    off_t size = 0;
    timespec modified{};
    std::optional<std::string> failure;
};

struct Records {
    std::mutex lock;
    std::map<std::tuple<ModuleFormat, dev_t, ino_t>, Seen> files;
    std::atomic<std::int64_t> timeout_seconds{30};
    std::atomic<std::size_t> started{0};
    std::once_flag unprotected_warning;
    bool in_scan_process = false;
};

Records& records() {
    static Records* r = new Records; // consulted until the process ends
    return *r;
}

bool same_version(const Seen& seen, const struct stat& st) {
    return seen.size == st.st_size && seen.modified.tv_sec == st.st_mtim.tv_sec &&
           seen.modified.tv_nsec == st.st_mtim.tv_nsec;
}

// ---- the scan process: load, ask for the factory, answer, end ----
//
// The module is kept loaded until the process ends and none of its exit code
// runs: the answer is all the program wants of it.

[[noreturn]] void answer_clap(const fs::path& bundle) {
    auto module = clap::open_module(bundle);
    if (!module)
        platform::answer_scan_request("N" + module.error().message);
    (void)clap::read_descriptors(**module);
    platform::answer_scan_request("Y");
}

[[noreturn]] void answer_vst3(const fs::path& bundle) {
    auto module = vst3::load_module(bundle, false);
    if (!module)
        platform::answer_scan_request("N" + module.error().message);
    (void)vst3::factory_classes(**module);
    platform::answer_scan_request("Y");
}

bool act_as_scan_process() {
    const auto request = platform::scan_request();
    if (!request)
        return false;
    records().in_scan_process = true;
    const std::string_view text(*request);
    try {
        if (text.starts_with("clap:"))
            answer_clap(fs::path(std::string(text.substr(5))));
        if (text.starts_with("vst3:"))
            answer_vst3(fs::path(std::string(text.substr(5))));
    } catch (...) {
        platform::answer_scan_request("Nloading the module threw an exception");
    }
    platform::answer_scan_request("Nthe scan process was asked for an unknown module format");
}

// A scan process is this program started again (platform/scan_process.h): it
// must answer before `main` runs, whatever program links the hosts, so it
// answers while this file's statics are built. Every program that loads
// modules has this file, since their loaders call vet_module. Only function
// statics and constants of other files are used on the way, so the order in
// which files' statics are built does not matter.
[[maybe_unused]] const bool g_scan_process = act_as_scan_process();

} // namespace

std::optional<std::string> vet_module(ModuleFormat format, const fs::path& bundle,
                                      const std::optional<fs::path>& binary) {
    Records& r = records();
    if (r.in_scan_process || !binary)
        return std::nullopt;
    struct stat st {};
    if (::stat(binary->c_str(), &st) != 0)
        return std::nullopt;
    const auto key = std::make_tuple(format, st.st_dev, st.st_ino);
    {
        std::lock_guard hold(r.lock);
        if (auto found = r.files.find(key); found != r.files.end() && same_version(found->second, st))
            return found->second.failure;
    }
    const std::string request = (format == ModuleFormat::Clap ? "clap:" : "vst3:") + bundle.native();
    const auto outcome = platform::ask_scan_process(request, std::chrono::seconds(r.timeout_seconds.load()));
    using Kind = platform::ScanOutcome::Kind;
    if (outcome.kind == Kind::NotStarted) {
        std::call_once(r.unprotected_warning, [&] {
            audio_io::log_record(audio_io::LogLevel::Warn,
                                 format == ModuleFormat::Clap ? clap::kHostTarget : vst3::kModuleTarget,
                                 "plug-in modules are loaded without a scan process: " + outcome.text);
        });
        return std::nullopt;
    }
    ++r.started;
    Seen seen{st.st_size, st.st_mtim, std::nullopt};
    if (outcome.kind == Kind::Failed)
        seen.failure = outcome.text;
    else if (outcome.text.starts_with("N"))
        seen.failure = outcome.text.substr(1);
    else if (outcome.text != "Y")
        seen.failure = "the module's scan process gave an answer that cannot be read";
    std::lock_guard hold(r.lock);
    r.files[key] = seen;
    return seen.failure;
}

void set_scan_timeout(std::chrono::seconds timeout) {
    records().timeout_seconds.store(timeout.count());
}

std::size_t scan_processes_started() {
    return records().started.load();
}

} // namespace velmora::hosts
