// A module file not tried before is loaded first in a scan process. One that
// kills that process is reported once per listing, remembered as failed and
// not loaded again until its file changes; the scan goes on.

#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "clap/host.h"
#include "clap_fixture.h"
#include "module_scan.h"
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
    };
    const Bytes bytes = read_all(clap_test::plugin_dir() / "broken-init-false.clap");
    const fs::path dir = clap_test::temp_dir("fates");
    hosts::set_scan_timeout(std::chrono::seconds(2));
    for (const Case& c : cases) {
        const fs::path bundle = dir / (std::string(c.fate) + ".clap");
        write_all(bundle, bytes);
        ::setenv("VELMORA_CLAP_INIT_FATE", c.fate, 1);
        auto loaded = hosts::clap::load_module(bundle);
        ::unsetenv("VELMORA_CLAP_INIT_FATE");
        ASSERT_FALSE(loaded.ok()) << c.fate;
        EXPECT_EQ(loaded.error().text(), "cannot load CLAP plugin " + bundle.string() + ": " + c.reason);
    }
    hosts::set_scan_timeout(std::chrono::seconds(30));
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

} // namespace
