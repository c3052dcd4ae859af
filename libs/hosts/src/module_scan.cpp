#include "module_scan.h"

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "clap/host.h"
#include "clap/registry.h"
#include "modules/scan_process.h"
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

// How many modules a listing scans at once. They mostly wait (for a
// module that hangs, or for the loader), so the processor count does not
// bound them; the descriptors the scan process has left may lower it.
constexpr std::size_t kScansAtOnce = 64;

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
        modules::answer_scan_request("N" + module.error().message);
    (void)clap::read_descriptors(**module);
    modules::answer_scan_request("Y");
}

[[noreturn]] void answer_vst3(const fs::path& bundle) {
    auto module = vst3::load_module(bundle, false);
    if (!module)
        modules::answer_scan_request("N" + module.error().message);
    (void)vst3::factory_classes(**module);
    modules::answer_scan_request("Y");
}

bool act_as_scan_process() {
    const auto request = modules::scan_request();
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
        modules::answer_scan_request("Nloading the module threw an exception");
    }
    modules::answer_scan_request("Nthe scan process was asked for an unknown module format");
}

// A scan process is this program started again (modules/scan_process.h): it
// must answer before `main` runs, whatever program links the hosts, so it
// answers while this file's statics are built. Every program that loads
// modules has this file, since their loaders call vet_module. Only function
// statics and constants of other files are used on the way, so the order in
// which files' statics are built does not matter.
[[maybe_unused]] const bool g_scan_process = act_as_scan_process();

} // namespace

namespace {

using Key = std::tuple<ModuleFormat, dev_t, ino_t>;

struct Candidate {
    fs::path bundle;
    struct stat file {};
    Key key;
};

// The candidate's file as it is now; none when it cannot be examined.
std::optional<Candidate> candidate(ModuleFormat format, const fs::path& bundle,
                                   const std::optional<fs::path>& binary) {
    Candidate c{bundle, {}, {}};
    if (!binary || ::stat(binary->c_str(), &c.file) != 0)
        return std::nullopt;
    c.key = std::make_tuple(format, c.file.st_dev, c.file.st_ino);
    return c;
}

// The remembered outcome of this version of the file: none when it was not
// tried; otherwise the failure, if it failed.
std::optional<std::optional<std::string>> remembered(Records& r, const Candidate& c) {
    std::lock_guard hold(r.lock);
    if (auto found = r.files.find(c.key); found != r.files.end() && same_version(found->second, c.file))
        return found->second.failure;
    return std::nullopt;
}

// Tries, many at a time and within one time limit, every candidate not
// tried in its present version. Gives the files whose turn did not come,
// with the reason; they are not remembered.
std::map<Key, std::string> try_candidates(ModuleFormat format, const std::vector<Candidate>& candidates,
                                          std::chrono::seconds timeout) {
    Records& r = records();
    std::map<Key, std::string> late;
    std::vector<const Candidate*> untried;
    std::set<Key> queued;
    for (const Candidate& c : candidates)
        if (!remembered(r, c) && queued.insert(c.key).second)
            untried.push_back(&c);
    if (untried.empty())
        return late;
    std::vector<std::string> requests;
    for (const Candidate* c : untried)
        requests.push_back((format == ModuleFormat::Clap ? "clap:" : "vst3:") + c->bundle.native());
    const auto outcomes = modules::ask_scan_processes(requests, timeout, kScansAtOnce);
    for (std::size_t k = 0; k < untried.size(); ++k) {
        const modules::ScanOutcome& outcome = outcomes[k];
        using Kind = modules::ScanOutcome::Kind;
        if (outcome.kind == Kind::NotStarted) {
            std::call_once(r.unprotected_warning, [&] {
                audio_io::log_record(audio_io::LogLevel::Warn,
                                     format == ModuleFormat::Clap ? clap::kHostTarget : vst3::kModuleTarget,
                                     "plug-in modules are loaded without a scan process: " + outcome.text);
            });
            continue;
        }
        if (outcome.kind == Kind::Late) {
            late.emplace(untried[k]->key, outcome.text);
            continue;
        }
        ++r.started;
        Seen seen{untried[k]->file.st_size, untried[k]->file.st_mtim, std::nullopt};
        if (outcome.kind == Kind::Failed)
            seen.failure = outcome.text;
        else if (outcome.text.starts_with("N"))
            seen.failure = outcome.text.substr(1);
        else if (outcome.text != "Y")
            seen.failure = "the module's scan process gave an answer that cannot be read";
        std::lock_guard hold(r.lock);
        r.files[untried[k]->key] = std::move(seen);
    }
    return late;
}

} // namespace

std::optional<std::string> vet_module(ModuleFormat format, const fs::path& bundle,
                                      const std::optional<fs::path>& binary) {
    if (records().in_scan_process)
        return std::nullopt;
    const auto c = candidate(format, bundle, binary);
    if (!c)
        return std::nullopt;
    if (auto late = try_candidates(format, {*c}, scan_timeout()); !late.empty())
        return std::move(late.begin()->second);
    // Not remembered: no scan process could be started.
    return remembered(records(), *c).value_or(std::nullopt);
}

std::vector<std::optional<std::string>>
vet_modules(ModuleFormat format, const std::vector<BundleFile>& modules, std::chrono::seconds timeout) {
    std::vector<std::optional<std::string>> late(modules.size());
    if (records().in_scan_process)
        return late;
    std::vector<Candidate> candidates;
    std::vector<std::size_t> bundle_of;
    for (std::size_t k = 0; k < modules.size(); ++k)
        if (auto c = candidate(format, modules[k].first, modules[k].second)) {
            candidates.push_back(std::move(*c));
            bundle_of.push_back(k);
        }
    const auto untried = try_candidates(format, candidates, timeout);
    // Bundles that share a file share its turn.
    for (std::size_t k = 0; k < candidates.size(); ++k)
        if (auto found = untried.find(candidates[k].key); found != untried.end())
            late[bundle_of[k]] = found->second;
    return late;
}

std::chrono::seconds scan_timeout() {
    return std::chrono::seconds(records().timeout_seconds.load());
}

std::chrono::seconds lookup_limit() {
    return 4 * scan_timeout();
}

void set_scan_timeout(std::chrono::seconds timeout) {
    records().timeout_seconds.store(timeout.count());
}

std::size_t scan_processes_started() {
    return records().started.load();
}

} // namespace velmora::hosts
