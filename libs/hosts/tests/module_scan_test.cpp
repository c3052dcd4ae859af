// A module file not tried before is loaded first in a scan process. One that
// kills that process is reported once per listing, remembered as failed and
// not loaded again until its file changes; the scan goes on.

#include <gtest/gtest.h>

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "clap/host.h"
#include "clap_fixture.h"
#include "module_scan.h"
#include "modules/scan_process.h"
#include "velmora/hosts/clap.h"
#include "velmora/hosts/vst3.h"
#include "vst3/module.h"

namespace {

namespace fs = std::filesystem;
namespace hosts = velmora::hosts;
using Bytes = std::vector<char>;

Bytes read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_all(const fs::path& path, const Bytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The module with its code segment emptied: the loader maps it, and its
// initialisers jump into nothing.
Bytes without_code(Bytes b) {
    Elf64_Ehdr h{};
    std::memcpy(&h, b.data(), sizeof h);
    for (std::size_t k = 0; k < h.e_phnum; ++k) {
        Elf64_Phdr p{};
        char* at = b.data() + h.e_phoff + k * sizeof p;
        std::memcpy(&p, at, sizeof p);
        if (p.p_type == PT_LOAD && (p.p_flags & PF_X)) {
            p.p_filesz = p.p_memsz = 0;
            std::memcpy(at, &p, sizeof p);
        }
    }
    return b;
}

// A file of /proc, whole; empty when the process has gone meanwhile (a
// stream would throw on that read error).
std::string proc_text(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// A process that still runs, as /proc shows it.
struct Running {
    long pid = 0;
    long parent = 0;
    long group = 0;
    long session = 0;
};

// Whether the process of `pid` (a directory of /proc) still runs, with its
// group and session. A zombie has ended, and one with SIGKILL pending ends
// the next time it runs, which on a loaded machine may be a while later;
// neither runs any more of its code.
std::optional<Running> running(long pid) {
    const std::string dir = "/proc/" + std::to_string(pid);
    const std::string stat = proc_text(dir + "/stat");
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= stat.size())
        return std::nullopt;
    std::istringstream fields(stat.substr(name_end + 2));
    std::string state;
    Running r{pid, 0, 0, 0};
    if (!(fields >> state >> r.parent >> r.group >> r.session) || state == "Z" || state == "X")
        return std::nullopt;
    std::istringstream status(proc_text(dir + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:"))
            if (std::stoull(line.substr(7), nullptr, 16) & (1ULL << (SIGKILL - 1)))
                return std::nullopt;
    return r;
}

// Every process that still runs, other than this one.
std::vector<Running> running_processes() {
    std::vector<Running> out;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return out;
    while (const dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == ::getpid())
            continue;
        if (auto r = running(pid))
            out.push_back(*r);
    }
    ::closedir(proc);
    return out;
}

// The processes still running whose environment holds `marker`; only this
// process's children among them with `children_only`.
std::vector<long> marked_processes(const std::string& marker, bool children_only = false) {
    std::vector<long> out;
    for (const Running& r : running_processes())
        if ((!children_only || r.parent == ::getpid()) &&
            proc_text("/proc/" + std::to_string(r.pid) + "/environ").find(marker) != std::string::npos)
            out.push_back(r.pid);
    return out;
}

// The processes still running in session `sid` (none for this process's own
// session).
std::vector<long> session_members(pid_t sid) {
    std::vector<long> out;
    if (sid != ::getsid(0))
        for (const Running& r : running_processes())
            if (r.session == sid)
                out.push_back(r.pid);
    return out;
}

// Nothing of the process, or of the process group of -`pid_or_group`, runs.
bool gone(pid_t pid_or_group) {
    if (pid_or_group > 0)
        return !running(pid_or_group);
    const auto all = running_processes();
    return std::none_of(all.begin(), all.end(), [&](const Running& r) { return r.group == -pid_or_group; });
}

using Clock = std::chrono::steady_clock;

// How long a scan process takes now to try `count` modules that answer at
// once: it is started, forks a worker for each, each loads its module and is
// reaped. A scan of as many modules that hang does as much besides waiting
// for its deadline, and ending them then costs less than starting them did.
// What a scan takes past its deadline is checked against this, so load,
// which slows the scan and this alike, never fails it, while a scan that
// outlasts its deadline by its own fault still does.
Clock::duration scan_cost(std::size_t count) {
    const std::vector<std::string> requests(
        count, "clap:" + (clap_test::plugin_dir() / "broken-init-false.clap").string());
    const char* fate = std::getenv("VELMORA_CLAP_INIT_FATE");
    const std::optional<std::string> kept = fate ? std::optional<std::string>(fate) : std::nullopt;
    ::unsetenv("VELMORA_CLAP_INIT_FATE");
    const auto start = Clock::now();
    const auto outcomes = hosts::modules::ask_scan_processes(requests, std::chrono::minutes(10), 64);
    const auto took = Clock::now() - start;
    if (kept)
        ::setenv("VELMORA_CLAP_INIT_FATE", kept->c_str(), 1);
    for (const auto& outcome : outcomes)
        EXPECT_EQ(outcome.text, "Nclap_entry.init failed") << "the modules answer at once";
    return took;
}

// A scan of `count` modules, timed and watched. The scan cost is measured
// first; `fitted` gives a deadline the modules can all be started within on
// this machine now, so that a test of what happens to a module that hangs
// does not become one of modules never reached. From `start` on, when the
// scan has not ended long after it should have (its deadline, the second of
// grace a scan process told to end has, and four times the scan cost), the
// processes it started (known by `marker` in their environment) are killed
// until it ends, so a scan that does not keep its deadline fails instead of
// holding up the tests for ever. It fails too when a scan process then still
// ran that the program had not killed: by then the program has killed every
// one, however loaded the machine.
class TimedScan {
public:
    // A listing runs at most 64 scans at once, so no more than that many
    // are ever started in one go or ended at its deadline.
    TimedScan(std::size_t count, std::string marker)
        : count_(std::min<std::size_t>(count, 64)), cost_before_(scan_cost(count_)),
          marker_(std::move(marker)) {}
    TimedScan(const TimedScan&) = delete;
    TimedScan& operator=(const TimedScan&) = delete;
    ~TimedScan() { end(); }

    // `at_least`, or twice the scan cost when that is longer.
    std::chrono::seconds fitted(std::chrono::seconds at_least) const {
        return std::max(at_least, std::chrono::ceil<std::chrono::seconds>(2 * cost_before_));
    }

    // Starts the timing of a scan with a deadline of `limit`.
    void start(std::chrono::seconds limit) {
        limit_ = limit;
        ::setenv("VELMORA_SCAN_TEST_MARK", marker_.c_str(), 1);
        start_ = Clock::now();
        watch_ = std::thread([this] {
            std::unique_lock hold(lock_);
            if (ended_.wait_until(hold, start_ + allowed(cost_before_ * 4), [&] { return done_; }))
                return;
            fired_ = true;
            unkilled_ = !marked_processes(marker_, true).empty();
            while (!ended_.wait_for(hold, std::chrono::milliseconds(50), [&] { return done_; }))
                for (long pid : marked_processes(marker_))
                    ::kill(static_cast<pid_t>(pid), SIGKILL);
        });
    }

    // Ends the timing (once) and gives the time the scan took.
    Clock::duration end() {
        if (watch_.joinable()) {
            took_ = Clock::now() - start_;
            {
                std::lock_guard hold(lock_);
                done_ = true;
            }
            ended_.notify_all();
            watch_.join();
            ::unsetenv("VELMORA_SCAN_TEST_MARK");
        }
        return took_;
    }

    // Whether the scan ended within its deadline and what ending it may
    // take on this machine, by the cost measured before and, when that is
    // not enough, again now: load may have grown meanwhile.
    ::testing::AssertionResult kept_deadline() {
        end();
        const auto cost =
            took_ <= allowed(cost_before_) ? cost_before_ : std::max(cost_before_, scan_cost(count_));
        const auto bound = allowed(cost);
        auto result =
            took_ <= bound && !unkilled_ ? ::testing::AssertionSuccess() : ::testing::AssertionFailure();
        return result << fmt::format("deadline {} s: took {} ms, allowed {} ms (the scan cost of {} modules: "
                                     "{} ms before, {} ms counted){}",
                                     limit_.count(), ms(took_), ms(bound), count_, ms(cost_before_), ms(cost),
                                     unkilled_
                                         ? "; the test killed its scan process, which the program had not"
                                     : fired_ ? "; the test killed what it had left"
                                              : "");
    }

private:
    static long long ms(Clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    }
    Clock::duration allowed(Clock::duration cost) const { return limit_ + std::chrono::seconds(1) + cost; }

    std::size_t count_;
    Clock::duration cost_before_;
    std::string marker_;
    std::chrono::seconds limit_{};
    Clock::time_point start_;
    Clock::duration took_{};
    std::mutex lock_;
    std::condition_variable ended_;
    bool done_ = false;
    bool fired_ = false;
    bool unkilled_ = false;
    std::thread watch_;
};

class ModuleScan : public clap_test::ClapTest {};

// Each format: where its intact test module is, how a bundle is laid out, and
// how a listing and a load are asked for.
struct Format {
    std::string name;
    fs::path intact;
    std::function<fs::path(const fs::path& dir, const std::string& name, const Bytes&)> place;
    std::function<std::size_t(const std::vector<fs::path>&)> list;   // the plug-ins listed
    std::function<std::optional<std::string>(const fs::path&)> load; // the error text, if any
    std::string_view target;
    std::string lead;
};

std::vector<Format> formats() {
    namespace clap = hosts::clap;
    namespace vst3 = hosts::vst3;
    const fs::path vst3_dir = VELMORA_VST3_TEST_DIR;
    return {
        {"clap", clap_test::plugin_dir() / "velmora-test.clap",
         [](const fs::path& dir, const std::string& name, const Bytes& bytes) {
             write_all(dir / (name + ".clap"), bytes);
             return dir / (name + ".clap");
         },
         [](const std::vector<fs::path>& bundles) { return clap::scan(bundles).size(); },
         [](const fs::path& bundle) -> std::optional<std::string> {
             auto loaded = clap::load_module(bundle);
             return loaded ? std::nullopt : std::optional(loaded.error().text());
         },
         clap::kRegistryTarget, "cannot load CLAP plugin "},
        {"vst3", vst3_dir / "velmora-test.vst3/Contents/x86_64-linux/velmora-test.so",
         [](const fs::path& dir, const std::string& name, const Bytes& bytes) {
             write_all(dir / (name + ".vst3") / "Contents/x86_64-linux" / (name + ".so"), bytes);
             return dir / (name + ".vst3");
         },
         [](const std::vector<fs::path>& bundles) { return vst3::scan(bundles).size(); },
         [](const fs::path& bundle) -> std::optional<std::string> {
             auto loaded = vst3::cached_module(bundle);
             return loaded ? std::nullopt : std::optional(loaded.error().text());
         },
         vst3::kRegistryTarget, "cannot load VST3 plugin "},
    };
}

TEST_F(ModuleScan, AModuleThatKillsItsScanProcessStaysFailedUntilItsFileChanges) {
    for (const Format& f : formats()) {
        SCOPED_TRACE(f.name);
        const Bytes intact = read_all(f.intact);
        ASSERT_GT(intact.size(), 8192u);
        const fs::path dir = clap_test::temp_dir("crash-" + f.name);
        const fs::path crash = f.place(dir, "crash", without_code(intact));
        const fs::path good = f.place(dir, "good", intact);
        auto warnings = [&] {
            std::vector<std::string> out;
            for (const auto& r : records_of(f.target))
                out.push_back(r.message);
            clap_test::log().clear();
            return out;
        };

        const std::size_t before = hosts::scan_processes_started();
        const std::size_t listed = f.list({crash, good});
        EXPECT_GT(listed, 0u);
        EXPECT_EQ(hosts::scan_processes_started(), before + 2);
        const auto first = warnings();
        ASSERT_EQ(first.size(), 1u);
        EXPECT_TRUE(first[0].starts_with(f.lead + crash.string() + ": the module's scan process "))
            << first[0];

        // Listed again and asked for directly, it is refused with the same
        // reason and never tried again; the good module is in this process now.
        EXPECT_EQ(f.list({crash, good}), listed);
        EXPECT_EQ(warnings(), first);
        EXPECT_EQ(f.load(crash), first[0]);
        EXPECT_EQ(f.load(good), std::nullopt);
        EXPECT_EQ(hosts::scan_processes_started(), before + 2);

        // Mended, it is tried again and loads.
        write_all(crash.extension() == ".clap" ? crash : crash / "Contents/x86_64-linux/crash.so", intact);
        EXPECT_EQ(f.list({crash, good}), listed);
        EXPECT_TRUE(warnings().empty());
        EXPECT_EQ(hosts::scan_processes_started(), before + 3);
    }
}

TEST_F(ModuleScan, EveryWayAScanProcessEndsWithoutAnAnswerIsNamed) {
    struct Case {
        const char* fate;
        std::string reason;
    };
    const Case cases[] = {
        {"exit", "the module's scan process exited with status 3"},
        {"kill", "the module's scan process died of signal 9 (SIGKILL)"},
        {"quiet", "the module's scan process ended without an answer"},
        {"hang", "the module's scan process did not answer within 2 seconds"},
        {"kill-scan", "the module's scan process died of signal 9 (SIGKILL)"},
    };
    const Bytes bytes = read_all(clap_test::plugin_dir() / "broken-init-false.clap");
    const fs::path dir = clap_test::temp_dir("fates");
    for (const Case& c : cases) {
        const fs::path bundle = dir / (std::string(c.fate) + ".clap");
        write_all(bundle, bytes);
        // Only the module that hangs meets the short limit: on a loaded
        // machine a scan process may take a while to start.
        const bool hangs = std::string_view(c.fate) == "hang";
        hosts::set_scan_timeout(std::chrono::seconds(hangs ? 2 : 30));
        ::setenv("VELMORA_CLAP_INIT_FATE", c.fate, 1);
        auto loaded = hosts::clap::load_module(bundle);
        ::unsetenv("VELMORA_CLAP_INIT_FATE");
        hosts::set_scan_timeout(std::chrono::seconds(30));
        ASSERT_FALSE(loaded.ok()) << c.fate;
        const std::string lead = "cannot load CLAP plugin " + bundle.string() + ": ";
        // On a loaded machine the module that hangs may not be reached in
        // time at all, and is then not held against it.
        if (hangs && loaded.error().text() ==
                         lead + "no scan process could be started for the module within 2 seconds")
            continue;
        EXPECT_EQ(loaded.error().text(), lead + c.reason);
    }
    // Without a fate the module answers that its entry failed, and that is
    // remembered too.
    const fs::path plain = dir / "plain.clap";
    write_all(plain, bytes);
    const std::size_t before = hosts::scan_processes_started();
    for (int twice = 0; twice < 2; ++twice) {
        auto loaded = hosts::clap::load_module(plain);
        ASSERT_FALSE(loaded.ok());
        EXPECT_EQ(loaded.error().text(),
                  "cannot load CLAP plugin " + plain.string() + ": clap_entry.init failed");
    }
    EXPECT_EQ(hosts::scan_processes_started(), before + 1);
}

// Whatever a module does in its scan process, the listing learns the true
// reason as soon as that process ends, ends every process the module started
// (one that stays in the process group and a daemon that leaves it alike),
// and is over by its deadline however many modules hang, but for the time
// this machine takes now to end what it started.
TEST_F(ModuleScan, NoModuleHoldsUpOrOutlivesAListing) {
    // Modules that hang meet a short limit (longer on a loaded machine);
    // the others the usual one, which their listing must not wait for.
    constexpr std::chrono::seconds kShort(4);
    constexpr std::chrono::seconds kUsual(30);
    struct Case {
        const char* fate;
        int copies;
        std::string reason;  // empty: it hangs
        bool leaves_process; // one per copy, written to the fork log
        bool hangs;
    };
    const Case cases[] = {
        {"fork", 1, "clap_entry.init failed", true, false},
        {"daemon", 1, "clap_entry.init failed", true, false},
        {"fork-crash", 1, "the module's scan process died of signal 11 (SIGSEGV)", true, false},
        {"fork-exit", 1, "the module's scan process exited with status 3", true, false},
        {"daemon", 9, "clap_entry.init failed", true, false},
        {"daemon-crash", 1, "the module's scan process died of signal 11 (SIGSEGV)", true, false},
        {"daemon-exit", 1, "the module's scan process exited with status 3", true, false},
        {"daemon-exec-kill", 1, "the module's scan process died of signal 9 (SIGKILL)", true, false},
        {"daemon-exec-exit", 1, "the module's scan process exited with status 3", true, false},
        {"daemon-deaf-hang", 1, "", true, true},
        {"block-hang", 1, "", false, true},
        {"fork-hang", 1, "", true, true},
        {"daemon-hang", 1, "", true, true},
        {"hang", 1, "", false, true},
        {"hang", 9, "", false, true},
        {"hang", 33, "", false, true},
    };
    const Bytes broken = read_all(clap_test::plugin_dir() / "broken-init-false.clap");
    const Bytes intact = read_all(clap_test::plugin_dir() / "velmora-test.clap");
    for (const Case& c : cases) {
        const std::string name = std::string(c.fate) + "-" + std::to_string(c.copies);
        SCOPED_TRACE(name);
        const fs::path dir = clap_test::temp_dir("linger-" + name);
        std::vector<fs::path> bundles;
        for (int k = 0; k < c.copies; ++k) {
            bundles.push_back(dir / (name + "-" + std::to_string(k) + ".clap"));
            write_all(bundles.back(), broken);
        }
        if (!c.hangs) { // and a good module is listed beside them
            write_all(dir / "zz-good.clap", intact);
            bundles.push_back(dir / "zz-good.clap");
        }
        const fs::path fork_log = dir / "forks.txt";
        const std::string marker = "velmora-scan-test-" + std::to_string(::getpid()) + "-" + name;

        TimedScan timed(bundles.size(), marker);
        const auto limit = c.hangs ? timed.fitted(kShort) : kUsual;
        const std::string reason =
            c.hangs ? fmt::format("the module's scan process did not answer within {} seconds", limit.count())
                    : c.reason;
        const std::string not_reached =
            fmt::format("no scan process could be started for the module within {} seconds", limit.count());
        hosts::set_scan_timeout(limit);
        timed.start(limit);
        ::setenv("VELMORA_CLAP_INIT_FATE", c.fate, 1);
        ::setenv("VELMORA_CLAP_FORK_LOG", fork_log.c_str(), 1);
        const std::size_t before = hosts::scan_processes_started();
        const auto listed = hosts::clap::scan(bundles);
        const auto took = timed.end();
        const std::size_t started = hosts::scan_processes_started() - before;
        ::unsetenv("VELMORA_CLAP_INIT_FATE");
        ::unsetenv("VELMORA_CLAP_FORK_LOG");
        hosts::set_scan_timeout(std::chrono::seconds(30));

        EXPECT_EQ(listed.empty(), c.hangs);
        std::map<std::string, std::vector<std::string>> warned; // by module
        for (const auto& r : records_of(hosts::clap::kRegistryTarget)) {
            const auto colon = r.message.find(".clap: ");
            ASSERT_NE(colon, std::string::npos) << r.message;
            warned[r.message.substr(0, colon + 5)].push_back(r.message.substr(colon + 7));
        }
        clap_test::log().clear();
        // A module that hangs is named for hanging, or, on a loaded machine,
        // for not being reached before the deadline; then it was not started.
        // Each is named once, with a reason that is true of it.
        std::size_t reached = 0;
        for (int k = 0; k < c.copies; ++k) {
            const fs::path& bundle = bundles[static_cast<std::size_t>(k)];
            const auto& said = warned["cannot load CLAP plugin " + bundle.string()];
            ASSERT_EQ(said.size(), 1u) << bundle;
            if (c.hangs && said[0] == not_reached)
                continue;
            EXPECT_EQ(said[0], reason) << bundle;
            ++reached;
        }
        EXPECT_EQ(warned.size(), static_cast<std::size_t>(c.copies));
        EXPECT_EQ(started, c.hangs ? reached : bundles.size());
        if (c.hangs)
            EXPECT_TRUE(timed.kept_deadline());
        else
            EXPECT_LT(took, limit) << "the reason is known at once";

        // Nothing is left: not the processes the modules started, nor their
        // groups, nor anything else that carries this listing's environment.
        std::ifstream log(fork_log);
        std::size_t left = 0;
        for (std::string line; std::getline(log, line); ++left) {
            std::istringstream fields(line);
            pid_t pid = 0, group = 0, session = 0;
            ASSERT_TRUE(fields >> pid >> group >> session) << line;
            EXPECT_TRUE(gone(pid)) << line;
            EXPECT_TRUE(gone(-group)) << line;
            EXPECT_EQ(session_members(session), std::vector<long>{}) << line;
            if (std::string_view(c.fate).starts_with("daemon"))
                EXPECT_NE(session, ::getsid(0)) << "a daemon leaves the session";
        }
        // A module reached late may be ended before it started its process.
        if (c.leaves_process && c.hangs)
            EXPECT_LE(left, reached);
        else
            EXPECT_EQ(left, c.leaves_process ? reached : 0);
        EXPECT_EQ(marked_processes(marker), std::vector<long>{});
    }
}

// A module whose scan never started has not failed. However many modules
// hang ahead of a working gain (paths sort first), and however few scans may
// run at once under a low open-file limit, a lookup of the gain tries the
// modules the listing left untried, within a time limit of its own, and the
// gain plays its stored state.
TEST_F(ModuleScan, AWorkingModuleIsFoundWhateverHangsAheadOfIt) {
    struct Case {
        int hanging;
        rlim_t open_files; // 0: as it is
    };
    const Case cases[] = {{70, 0}, {9, 48}};
    const Bytes broken = read_all(clap_test::plugin_dir() / "broken-init-false.clap");
    const Bytes intact = read_all(clap_test::plugin_dir() / "velmora-test.clap");
    const std::string search_path = ::getenv("CLAP_PATH");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hanging) + " hanging");
        const fs::path dir = clap_test::temp_dir("ahead-" + std::to_string(c.hanging));
        std::vector<fs::path> hanging;
        for (int k = 0; k < c.hanging; ++k) {
            hanging.push_back(dir / fmt::format("hang-{:02}.clap", k));
            write_all(hanging.back(), broken);
        }
        write_all(dir / "zz-gain.clap", intact);

        rlimit before{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
        if (c.open_files) {
            rlimit lowered = before;
            lowered.rlim_cur = std::min(c.open_files, before.rlim_max);
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        }
        ::setenv("CLAP_PATH", dir.c_str(), 1);
        const std::string marker = fmt::format("velmora-scan-test-{}-ahead-{}", ::getpid(), c.hanging);
        const std::size_t modules = hanging.size() + 1;
        TimedScan listing(modules, marker + "-listing");
        const auto limit = listing.fitted(std::chrono::seconds(4));
        hosts::set_scan_timeout(limit);
        listing.start(limit);
        ::setenv("VELMORA_CLAP_INIT_FATE", "hang", 1);
        const auto listed = hosts::clap::rescan_plugins();
        listing.end();
        // The lookup, up to its own limit.
        TimedScan lookup(modules, marker + "-lookup");
        lookup.start(hosts::lookup_limit());
        auto gain = hosts::clap::open_instance("clap:org.velmora.test.gain");
        const auto lookup_took = lookup.end();
        const auto lookup_limit = hosts::lookup_limit();
        hosts::set_scan_timeout(std::chrono::seconds(30));
        ::unsetenv("VELMORA_CLAP_INIT_FATE");
        ::setenv("CLAP_PATH", search_path.c_str(), 1);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);

        EXPECT_TRUE(listing.kept_deadline());
        EXPECT_TRUE(lookup.kept_deadline());
        const std::string timed_out =
            fmt::format("the module's scan process did not answer within {} seconds", limit.count());
        const std::string not_reached =
            fmt::format("no scan process could be started for the module within {} seconds", limit.count());
        std::map<std::string, std::vector<std::string>> reasons;
        for (const auto& r : records_of(hosts::clap::kRegistryTarget)) {
            const auto colon = r.message.find(".clap: ");
            ASSERT_NE(colon, std::string::npos) << r.message;
            reasons[r.message.substr(0, colon + 5)].push_back(r.message.substr(colon + 7));
        }
        clap_test::log().clear();
        const auto& gain_said = reasons["cannot load CLAP plugin " + (dir / "zz-gain.clap").string()];
        if (!gain.ok()) {
            // Only a machine so loaded that the lookup could not reach the
            // gain in all its time, or reached it too late for it to answer
            // before a deadline, leaves it out, and names it.
            SCOPED_TRACE(gain.error().text());
            if (gain.error().text().ends_with(
                    fmt::format(" not scanned within {} seconds", lookup_limit.count())))
                EXPECT_GE(lookup_took, lookup_limit - std::chrono::seconds(1)) << "it tried all that time";
            else
                EXPECT_EQ(gain_said, std::vector<std::string>{timed_out});
            continue;
        }
        // Its stored state at -20 dB on a tone at -6.02 dBFS.
        const double values[4] = {0.1, 0.0, 1.0, 0.0};
        std::vector<std::uint8_t> state(sizeof values);
        std::memcpy(state.data(), values, sizeof values);
        ASSERT_TRUE((*gain)->load_state(state));
        std::vector<std::vector<float>> audio(2, std::vector<float>(4800));
        for (auto& channel : audio)
            for (std::size_t n = 0; n < channel.size(); ++n)
                channel[n] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000.0 * double(n) / 48000.0));
        std::vector<std::span<float>> views(audio.begin(), audio.end());
        (*gain)->process(views, 4800);
        float peak = 0;
        for (const auto& channel : audio)
            for (float v : channel)
                peak = std::max(peak, std::abs(v));
        EXPECT_NEAR(20 * std::log10(peak), -26.02, 0.01);

        // Each module is named once: a hanging one for hanging, or for not
        // being reached by the listing; the gain, if at all, for the latter,
        // and it is listed once it is tried.
        for (const fs::path& bundle : hanging) {
            const auto& said = reasons["cannot load CLAP plugin " + bundle.string()];
            ASSERT_EQ(said.size(), 1u) << bundle;
            EXPECT_TRUE(said[0] == timed_out || said[0] == not_reached) << said[0];
        }
        EXPECT_LE(gain_said.size(), 1u);
        for (const auto& said : gain_said)
            EXPECT_EQ(said, not_reached);
        const auto listed_now = hosts::clap::list_plugins();
        EXPECT_GE(listed_now.size(), listed.size());
        EXPECT_NE(std::find_if(listed_now.begin(), listed_now.end(),
                               [](const auto& p) { return p.id == "clap:org.velmora.test.gain"; }),
                  listed_now.end());
    }
    (void)hosts::clap::rescan_plugins();
}

// However many modules hang ahead of the gain, and however few scans the
// open-file limit lets run at once, a lookup of the ids a session needs (the
// gain, and with 70 hanging three that no module holds) is one pass within
// the lookup's limit: the gain is found and plays at -20 dB, or the lookup
// fails naming it with the number of modules not scanned, or (on a loaded
// machine) the gain's own scan did not answer in time and it is named for
// that. Each module is warned of once.
TEST_F(ModuleScan, ALookupFindsTheGainOrNamesItWhateverHangsAhead) {
    struct Case {
        int hanging;
        rlim_t open_files; // 0: as it is
        std::vector<std::string> ids;
    };
    const std::string gain_id = "clap:org.velmora.test.gain";
    const Case cases[] = {
        {2, 24, {gain_id}},
        {70, 48, {gain_id, "clap:org.nowhere.a", "clap:org.nowhere.b", "clap:org.nowhere.c"}},
        {130, 0, {gain_id}},
    };
    const Bytes broken = read_all(clap_test::plugin_dir() / "broken-init-false.clap");
    const Bytes intact = read_all(clap_test::plugin_dir() / "velmora-test.clap");
    const std::string search_path = ::getenv("CLAP_PATH");
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} hanging at {} open files", c.hanging, c.open_files));
        const fs::path dir = clap_test::temp_dir(fmt::format("lookup-{}", c.hanging));
        for (int k = 0; k < c.hanging; ++k)
            write_all(dir / fmt::format("hang-{:03}.clap", k), broken);
        write_all(dir / "zz-gain.clap", intact);
        // A working module that does not answer within the deadline has
        // failed: on a loaded machine the gain may be started too late.
        constexpr std::chrono::seconds limit(4);
        TimedScan lookup(static_cast<std::size_t>(c.hanging) + 1,
                         fmt::format("velmora-scan-test-{}-lookup-{}", ::getpid(), c.hanging));
        rlimit before{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
        if (c.open_files) {
            rlimit lowered = before;
            lowered.rlim_cur = std::min(c.open_files, before.rlim_max);
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        }
        ::setenv("CLAP_PATH", dir.c_str(), 1);
        ::setenv("VELMORA_CLAP_INIT_FATE", "hang", 1);
        hosts::set_scan_timeout(limit);
        (void)hosts::clap::rescan_plugins();
        lookup.start(hosts::lookup_limit());
        const auto cut = hosts::clap::settle_plugins(c.ids);
        lookup.end();
        std::optional<decltype(hosts::clap::open_instance(gain_id))> gain;
        if (!cut)
            gain.emplace(hosts::clap::open_instance(gain_id));
        hosts::set_scan_timeout(std::chrono::seconds(30));
        ::unsetenv("VELMORA_CLAP_INIT_FATE");
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
        ::setenv("CLAP_PATH", search_path.c_str(), 1);

        EXPECT_TRUE(lookup.kept_deadline());
        std::map<std::string, std::vector<std::string>> warned; // by module
        for (const auto& r : records_of(hosts::clap::kRegistryTarget)) {
            const auto colon = r.message.find(".clap: ");
            warned[r.message.substr(0, colon)].push_back(r.message.substr(colon + 7));
        }
        clap_test::log().clear();
        for (const auto& [module, reasons] : warned)
            EXPECT_EQ(reasons.size(), 1u) << module;
        if (cut) {
            EXPECT_TRUE(
                cut->text().starts_with("no CLAP plugin `" + gain_id + "` among the modules scanned: "))
                << cut->text();
            EXPECT_TRUE(
                cut->text().ends_with(fmt::format(" not scanned within {} seconds", 4 * limit.count())))
                << cut->text();
        } else if (!gain->ok()) {
            // Only on a machine so loaded that the gain's scan started too
            // late to answer before its deadline: it has failed, and is named.
            EXPECT_EQ(warned["cannot load CLAP plugin " + (dir / "zz-gain").string()],
                      std::vector<std::string>{fmt::format(
                          "the module's scan process did not answer within {} seconds", limit.count())})
                << gain->error().text();
        } else {
            const double values[4] = {0.1, 0.0, 1.0, 0.0}; // -20 dB
            std::vector<std::uint8_t> state(sizeof values);
            std::memcpy(state.data(), values, sizeof values);
            ASSERT_TRUE((**gain)->load_state(state));
            std::vector<std::vector<float>> audio(2, std::vector<float>(4800));
            for (auto& channel : audio)
                for (std::size_t n = 0; n < channel.size(); ++n)
                    channel[n] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000.0 * double(n) / 48000.0));
            std::vector<std::span<float>> views(audio.begin(), audio.end());
            (**gain)->process(views, 4800);
            float peak = 0;
            for (const auto& channel : audio)
                for (float v : channel)
                    peak = std::max(peak, std::abs(v));
            EXPECT_NEAR(20 * std::log10(peak), -26.02, 0.01);
        }
    }
    (void)hosts::clap::rescan_plugins();
}

// Scans whose turn does not come before the listing's deadline are not run
// late, nor taken as "no scan process can be started" (which would load the
// module in the program itself): they are reported as not tried in time.
TEST_F(ModuleScan, ScansWhoseTurnDoesNotComeInTimeAreNotTried) {
    namespace modules = hosts::modules;
    const Bytes broken = read_all(clap_test::plugin_dir() / "broken-init-false.clap");
    const fs::path dir = clap_test::temp_dir("late");
    std::vector<std::string> requests;
    for (int k = 0; k < 3; ++k) {
        write_all(dir / ("hang-" + std::to_string(k) + ".clap"), broken);
        requests.push_back("clap:" + (dir / ("hang-" + std::to_string(k) + ".clap")).string());
    }
    TimedScan timed(requests.size(), "velmora-scan-test-" + std::to_string(::getpid()) + "-late");
    const auto limit = timed.fitted(std::chrono::seconds(2));
    timed.start(limit);
    ::setenv("VELMORA_CLAP_INIT_FATE", "hang", 1);
    const auto outcomes = modules::ask_scan_processes(requests, limit, 1);
    timed.end();
    ::unsetenv("VELMORA_CLAP_INIT_FATE");
    using Kind = modules::ScanOutcome::Kind;
    ASSERT_EQ(outcomes.size(), 3u);
    // The first hangs, unless on a loaded machine even its turn did not come
    // in time; the others, one at a time behind it, never start.
    const std::string late =
        fmt::format("no scan process could be started for the module within {} seconds", limit.count());
    if (outcomes[0].kind == Kind::Failed)
        EXPECT_EQ(outcomes[0].text,
                  fmt::format("the module's scan process did not answer within {} seconds", limit.count()));
    else
        EXPECT_TRUE(outcomes[0].kind == Kind::Late && outcomes[0].text == late) << outcomes[0].text;
    for (std::size_t k = 1; k < 3; ++k) {
        EXPECT_EQ(outcomes[k].kind, Kind::Late);
        EXPECT_EQ(outcomes[k].text, late);
    }
    EXPECT_TRUE(timed.kept_deadline());
}

// A module that kills the scan process its worker runs in is named alone:
// the modules scanned beside it are tried again and answer.
TEST_F(ModuleScan, AModuleThatKillsTheScanProcessFailsAlone) {
    namespace modules = hosts::modules;
    const fs::path dir = clap_test::temp_dir("kill-scan");
    const Bytes broken = read_all(clap_test::plugin_dir() / "broken-init-false.clap");
    const Bytes intact = read_all(clap_test::plugin_dir() / "velmora-test.clap");
    std::vector<std::string> requests;
    for (int k = 0; k < 5; ++k) {
        const fs::path bundle = dir / fmt::format("{}-{}.clap", k == 2 ? "killer" : "gain", k);
        write_all(bundle, k == 2 ? broken : intact);
        requests.push_back("clap:" + bundle.string());
    }
    ::setenv("VELMORA_CLAP_INIT_FATE", "kill-scan", 1);
    const auto outcomes = modules::ask_scan_processes(requests, std::chrono::seconds(30), 64);
    ::unsetenv("VELMORA_CLAP_INIT_FATE");
    using Kind = modules::ScanOutcome::Kind;
    ASSERT_EQ(outcomes.size(), 5u);
    for (std::size_t k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        if (k == 2) {
            EXPECT_EQ(outcomes[k].kind, Kind::Failed);
            EXPECT_EQ(outcomes[k].text, "the module's scan process died of signal 9 (SIGKILL)");
        } else {
            EXPECT_EQ(outcomes[k].kind, Kind::Answered);
            EXPECT_EQ(outcomes[k].text, "Y");
        }
    }
}

// A module that leaves a daemon and then kills the scan process's holder
// outright: the daemon goes with the scan, before the listing has its answer.
TEST_F(ModuleScan, WhatAModuleLeavesGoesWithItsScanWhenItKillsTheHolder) {
    namespace modules = hosts::modules;
    const fs::path dir = clap_test::temp_dir("daemon-kill-scan");
    write_all(dir / "killer.clap", read_all(clap_test::plugin_dir() / "broken-init-false.clap"));
    const fs::path fork_log = dir / "forks.txt";
    ::setenv("VELMORA_CLAP_INIT_FATE", "daemon-kill-scan", 1);
    ::setenv("VELMORA_CLAP_FORK_LOG", fork_log.c_str(), 1);
    const auto outcomes = modules::ask_scan_processes({"clap:" + (dir / "killer.clap").string()},
                                                       std::chrono::seconds(30), 64);
    ::unsetenv("VELMORA_CLAP_INIT_FATE");
    ::unsetenv("VELMORA_CLAP_FORK_LOG");
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].kind, modules::ScanOutcome::Kind::Failed);
    EXPECT_EQ(outcomes[0].text, "the module's scan process died of signal 9 (SIGKILL)");
    std::ifstream log(fork_log);
    std::size_t left = 0;
    for (std::string line; std::getline(log, line); ++left) {
        std::istringstream fields(line);
        pid_t pid = 0, group = 0, session = 0;
        ASSERT_TRUE(fields >> pid >> group >> session) << line;
        EXPECT_TRUE(gone(pid)) << line;
        EXPECT_NE(session, ::getsid(0)) << "a daemon leaves the session";
        if (!gone(pid))
            ::kill(pid, SIGKILL);
    }
    EXPECT_EQ(left, 1u);
}

// A module link that loops or leads nowhere is named in one warning per
// listing, as a module that cannot load is; a link that leads to a module
// loads it.
TEST_F(ModuleScan, ALinkThatLoopsOrLeadsNowhereIsNamed) {
    for (const Format& f : formats()) {
        SCOPED_TRACE(f.name);
        const fs::path dir = clap_test::temp_dir("links-" + f.name);
        const fs::path good = f.place(dir / "real", "good", read_all(f.intact));
        const fs::path alias = dir / ("alias." + f.name);
        const fs::path loop = dir / ("loop." + f.name);
        const fs::path round_a = dir / ("round-a." + f.name);
        const fs::path round_b = dir / ("round-b." + f.name);
        const fs::path nowhere = dir / ("nowhere." + f.name);
        fs::create_symlink(good, alias);
        fs::create_symlink(loop.filename(), loop);
        fs::create_symlink(round_b.filename(), round_a);
        fs::create_symlink(round_a.filename(), round_b);
        fs::create_symlink("missing", nowhere);

        const auto bundles =
            f.name == "clap" ? hosts::clap::find_bundles({dir}) : hosts::vst3::find_bundles({dir});
        EXPECT_EQ(bundles, (std::vector<fs::path>{alias, loop, nowhere, good, round_a, round_b}));
        EXPECT_GT(f.list(bundles), 0u);
        std::vector<std::string> warned;
        for (const auto& r : records_of(f.target))
            warned.push_back(r.message);
        clap_test::log().clear();
        EXPECT_EQ(warned, (std::vector<std::string>{
                              f.lead + loop.string() + ": the link loops",
                              f.lead + nowhere.string() + ": the link leads nowhere",
                              f.lead + round_a.string() + ": the link loops",
                              f.lead + round_b.string() + ": the link loops",
                          }));
        // Named directly as a search root, too.
        EXPECT_EQ(f.name == "clap" ? hosts::clap::find_bundles({nowhere})
                                   : hosts::vst3::find_bundles({nowhere}),
                  std::vector<fs::path>{nowhere});
    }
}

} // namespace
