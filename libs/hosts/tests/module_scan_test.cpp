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
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "clap/host.h"
#include "clap_fixture.h"
#include "module_scan.h"
#include "platform/scan_process.h"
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

// The processes whose environment holds `marker`, other than this one.
std::vector<long> marked_processes(const std::string& marker) {
    std::vector<long> out;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return out;
    while (const dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == ::getpid())
            continue;
        const std::string environment = proc_text("/proc/" + std::string(e->d_name) + "/environ");
        if (environment.find(marker) != std::string::npos)
            out.push_back(pid);
    }
    ::closedir(proc);
    return out;
}

// The processes of session `sid` (none for this process's own session).
std::vector<long> session_members(pid_t sid) {
    std::vector<long> out;
    if (sid == ::getsid(0))
        return out;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return out;
    while (const dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        const std::string stat = proc_text("/proc/" + std::string(e->d_name) + "/stat");
        const auto name_end = stat.rfind(')');
        if (name_end == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(name_end + 2));
        std::string state;
        long parent = 0, group = 0, session = 0;
        if (fields >> state >> parent >> group >> session && session == sid && state != "Z")
            out.push_back(pid);
    }
    ::closedir(proc);
    return out;
}

// Gone, or gone within two seconds: a process killed after the scan process
// that was its parent ended is reaped by the system, not by us.
bool gone(pid_t pid_or_group) {
    for (int tries = 0; tries < 200; ++tries) {
        if (::kill(pid_or_group, 0) != 0 && errno == ESRCH)
            return true;
        ::usleep(10'000);
    }
    return false;
}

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
        EXPECT_EQ(loaded.error().text(), "cannot load CLAP plugin " + bundle.string() + ": " + c.reason);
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
// and is over within the time limit plus a margin however many modules hang.
TEST_F(ModuleScan, NoModuleHoldsUpOrOutlivesAListing) {
    using Clock = std::chrono::steady_clock;
    // Modules that hang meet a short limit; the others the usual one, which
    // their listing must not wait for.
    constexpr int kShort = 4;
    constexpr int kUsual = 30;
    constexpr auto kMargin = std::chrono::seconds(5); // generous: the machine may be loaded
    const std::string timed_out =
        "the module's scan process did not answer within " + std::to_string(kShort) + " seconds";
    struct Case {
        const char* fate;
        int copies;
        std::string reason;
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
        {"daemon-deaf-hang", 1, timed_out, true, true},
        {"block-hang", 1, timed_out, false, true},
        {"fork-hang", 1, timed_out, true, true},
        {"daemon-hang", 1, timed_out, true, true},
        {"hang", 1, timed_out, false, true},
        {"hang", 9, timed_out, false, true},
        {"hang", 33, timed_out, false, true},
    };
    const Bytes broken = read_all(clap_test::plugin_dir() / "broken-init-false.clap");
    const Bytes intact = read_all(clap_test::plugin_dir() / "velmora-test.clap");
    for (const Case& c : cases) {
        const std::string name = std::string(c.fate) + "-" + std::to_string(c.copies);
        SCOPED_TRACE(name);
        const int limit = c.hangs ? kShort : kUsual;
        hosts::set_scan_timeout(std::chrono::seconds(limit));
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

        ::setenv("VELMORA_CLAP_INIT_FATE", c.fate, 1);
        ::setenv("VELMORA_CLAP_FORK_LOG", fork_log.c_str(), 1);
        ::setenv("VELMORA_SCAN_TEST_MARK", marker.c_str(), 1);
        const std::size_t before = hosts::scan_processes_started();
        const auto start = Clock::now();
        const auto listed = hosts::clap::scan(bundles);
        const auto took = Clock::now() - start;
        ::unsetenv("VELMORA_CLAP_INIT_FATE");
        ::unsetenv("VELMORA_CLAP_FORK_LOG");
        ::unsetenv("VELMORA_SCAN_TEST_MARK");
        hosts::set_scan_timeout(std::chrono::seconds(30));

        EXPECT_EQ(hosts::scan_processes_started(), before + bundles.size());
        EXPECT_EQ(listed.empty(), c.hangs);
        std::vector<std::string> expected;
        for (int k = 0; k < c.copies; ++k)
            expected.push_back("cannot load CLAP plugin " + bundles[static_cast<std::size_t>(k)].string() +
                               ": " + c.reason);
        std::vector<std::string> warned;
        for (const auto& r : records_of(hosts::clap::kRegistryTarget))
            warned.push_back(r.message);
        clap_test::log().clear();
        EXPECT_EQ(warned, expected);
        if (c.hangs)
            EXPECT_LE(took, std::chrono::seconds(limit) + kMargin);
        else
            EXPECT_LT(took, std::chrono::seconds(limit)) << "the reason is known at once";

        // Nothing is left: not the processes the modules started, nor their
        // groups, nor anything else that carries this listing's environment.
        std::ifstream log(fork_log);
        int left = 0;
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
        EXPECT_EQ(left, c.leaves_process ? c.copies : 0);
        EXPECT_EQ(marked_processes(marker), std::vector<long>{});
    }
}

// A module whose scan never started has not failed. However many modules
// hang ahead of a working gain (paths sort first), and however few scans may
// run at once under a low open-file limit, a lookup of the gain tries the
// modules the listing left untried, within a time limit of its own, and the
// gain plays its stored state.
TEST_F(ModuleScan, AWorkingModuleIsFoundWhateverHangsAheadOfIt) {
    using Clock = std::chrono::steady_clock;
    constexpr int kLimit = 4;
    constexpr auto kMargin = std::chrono::seconds(5);
    const std::string timed_out =
        "the module's scan process did not answer within " + std::to_string(kLimit) + " seconds";
    const std::string not_reached =
        "no scan process could be started for the module within " + std::to_string(kLimit) + " seconds";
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
        ::setenv("VELMORA_CLAP_INIT_FATE", "hang", 1);
        hosts::set_scan_timeout(std::chrono::seconds(kLimit));
        const auto start = Clock::now();
        const auto listed = hosts::clap::rescan_plugins();
        const auto listing_took = Clock::now() - start;
        auto gain = hosts::clap::open_instance("clap:org.velmora.test.gain");
        const auto took = Clock::now() - start;
        hosts::set_scan_timeout(std::chrono::seconds(30));
        ::unsetenv("VELMORA_CLAP_INIT_FATE");
        ::setenv("CLAP_PATH", search_path.c_str(), 1);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);

        EXPECT_LE(listing_took, std::chrono::seconds(kLimit) + kMargin);
        EXPECT_LE(took, 2 * std::chrono::seconds(kLimit) + kMargin);
        ASSERT_TRUE(gain.ok()) << gain.error().text();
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
        std::map<std::string, std::vector<std::string>> reasons;
        for (const auto& r : records_of(hosts::clap::kRegistryTarget)) {
            const auto colon = r.message.find(".clap: ");
            ASSERT_NE(colon, std::string::npos) << r.message;
            reasons[r.message.substr(0, colon + 5)].push_back(r.message.substr(colon + 7));
        }
        clap_test::log().clear();
        for (const fs::path& bundle : hanging) {
            const auto& said = reasons["cannot load CLAP plugin " + bundle.string()];
            ASSERT_EQ(said.size(), 1u) << bundle;
            EXPECT_TRUE(said[0] == timed_out || said[0] == not_reached) << said[0];
        }
        const auto& gain_said = reasons["cannot load CLAP plugin " + (dir / "zz-gain.clap").string()];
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
// fails naming it with the number of modules not scanned. Each module is
// warned of once.
TEST_F(ModuleScan, ALookupFindsTheGainOrNamesItWhateverHangsAhead) {
    using Clock = std::chrono::steady_clock;
    // Long enough for the gain's own scan on a loaded machine: a working
    // module that does not answer within the deadline has failed.
    constexpr int kLimit = 4;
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
        rlimit before{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
        if (c.open_files) {
            rlimit lowered = before;
            lowered.rlim_cur = std::min(c.open_files, before.rlim_max);
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        }
        ::setenv("CLAP_PATH", dir.c_str(), 1);
        ::setenv("VELMORA_CLAP_INIT_FATE", "hang", 1);
        hosts::set_scan_timeout(std::chrono::seconds(kLimit));
        (void)hosts::clap::rescan_plugins();
        const auto start = Clock::now();
        const auto cut = hosts::clap::settle_plugins(c.ids);
        const auto took = Clock::now() - start;
        std::optional<decltype(hosts::clap::open_instance(gain_id))> gain;
        if (!cut)
            gain.emplace(hosts::clap::open_instance(gain_id));
        hosts::set_scan_timeout(std::chrono::seconds(30));
        ::unsetenv("VELMORA_CLAP_INIT_FATE");
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
        ::setenv("CLAP_PATH", search_path.c_str(), 1);

        EXPECT_LE(took, std::chrono::seconds(4 * kLimit + 3));
        if (cut) {
            EXPECT_TRUE(
                cut->text().starts_with("no CLAP plugin `" + gain_id + "` among the modules scanned: "))
                << cut->text();
            EXPECT_TRUE(cut->text().ends_with(fmt::format(" not scanned within {} seconds", 4 * kLimit)))
                << cut->text();
        } else {
            ASSERT_TRUE(gain->ok()) << gain->error().text();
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
        std::map<std::string, int> warned;
        for (const auto& r : records_of(hosts::clap::kRegistryTarget))
            ++warned[r.message.substr(0, r.message.find(".clap: "))];
        clap_test::log().clear();
        for (const auto& [module, times] : warned)
            EXPECT_EQ(times, 1) << module;
    }
    (void)hosts::clap::rescan_plugins();
}

// Scans whose turn does not come before the listing's deadline are not run
// late, nor taken as "no scan process can be started" (which would load the
// module in the program itself): they are reported as not tried in time.
TEST_F(ModuleScan, ScansWhoseTurnDoesNotComeInTimeAreNotTried) {
    namespace platform = hosts::platform;
    const Bytes broken = read_all(clap_test::plugin_dir() / "broken-init-false.clap");
    const fs::path dir = clap_test::temp_dir("late");
    std::vector<std::string> requests;
    for (int k = 0; k < 3; ++k) {
        write_all(dir / ("hang-" + std::to_string(k) + ".clap"), broken);
        requests.push_back("clap:" + (dir / ("hang-" + std::to_string(k) + ".clap")).string());
    }
    ::setenv("VELMORA_CLAP_INIT_FATE", "hang", 1);
    const auto start = std::chrono::steady_clock::now();
    const auto outcomes = platform::ask_scan_processes(requests, std::chrono::seconds(2), 1);
    const auto took = std::chrono::steady_clock::now() - start;
    ::unsetenv("VELMORA_CLAP_INIT_FATE");
    using Kind = platform::ScanOutcome::Kind;
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[0].kind, Kind::Failed);
    EXPECT_EQ(outcomes[0].text, "the module's scan process did not answer within 2 seconds");
    for (std::size_t k = 1; k < 3; ++k) {
        EXPECT_EQ(outcomes[k].kind, Kind::Late);
        EXPECT_EQ(outcomes[k].text, "no scan process could be started for the module within 2 seconds");
    }
    EXPECT_LE(took, std::chrono::seconds(2 + 5));
}

// A module that kills the scan process its worker runs in is named alone:
// the modules scanned beside it are tried again and answer.
TEST_F(ModuleScan, AModuleThatKillsTheScanProcessFailsAlone) {
    namespace platform = hosts::platform;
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
    const auto outcomes = platform::ask_scan_processes(requests, std::chrono::seconds(30), 64);
    ::unsetenv("VELMORA_CLAP_INIT_FATE");
    using Kind = platform::ScanOutcome::Kind;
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
