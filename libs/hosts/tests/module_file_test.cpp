// Plug-in files that cannot hold what their ELF headers promise: the loader
// would map pages past the end of the file and the process would die of
// SIGBUS, or write past what it mapped. Each such module is refused with one
// warning and the scan goes on; so is one that dies in its own initialiser,
// in the scan process that tried it.

#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "clap/registry.h"
#include "clap_fixture.h"
#include "velmora/hosts/clap.h"
#include "velmora/hosts/vst3.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<char>;

// A path that cannot be opened gives an empty vector, not an error, so the tests check the size
// before they cut or edit what was read.
Bytes read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_all(const fs::path& path, const Bytes& bytes) {
    // A VST3 module sits several directories deep in its bundle, and opening the stream creates
    // the file but no directories. The temporary stream closes at the end of its statement, so the
    // bytes are handed over before a scan opens the file.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Copies the header out, so the buffer needs no particular alignment. The caller must pass at
// least 64 bytes, and changes to the copy reach the module only through set_header.
Elf64_Ehdr header_of(const Bytes& b) {
    Elf64_Ehdr h{};
    std::memcpy(&h, b.data(), sizeof h);
    return h;
}

void set_header(Bytes& b, const Elf64_Ehdr& h) {
    std::memcpy(b.data(), &h, sizeof h);
}

// The header of the first loadable segment that `pick` accepts (the last one
// when `last`), changed by `edit`.
void edit_load(Bytes& b, const std::function<void(Elf64_Phdr&, std::size_t)>& edit,
               const std::function<bool(const Elf64_Phdr&)>& pick = {}, bool last = false) {
    const Elf64_Ehdr h = header_of(b);
    char* chosen = nullptr;
    for (std::size_t k = 0; k < h.e_phnum; ++k) {
        Elf64_Phdr p{};
        // Steps by the size of Elf64_Phdr, 56 bytes, and not by e_phentsize, so the module passed
        // in must still have its intact header.
        char* at = b.data() + h.e_phoff + k * sizeof p;
        std::memcpy(&p, at, sizeof p);
        if (p.p_type != PT_LOAD || (pick && !pick(p)))
            continue;
        // With `last` the loop runs on and each later match replaces this one; without it the
        // first match ends the search.
        chosen = at;
        if (!last)
            break;
    }
    // On failure this returns from edit_load alone: the test is marked as failed, but the case
    // still hands back its bytes unedited.
    ASSERT_NE(chosen, nullptr) << "no such loadable segment";
    Elf64_Phdr p{};
    std::memcpy(&p, chosen, sizeof p);
    // `edit` works on a copy and gets the whole file's size beside it, so that it can place a
    // segment relative to the end of the file. The copy is then written back over the same table
    // entry.
    edit(p, b.size());
    std::memcpy(chosen, &p, sizeof p);
}

void edit_first_load(Bytes& b, const std::function<void(Elf64_Phdr&, std::size_t)>& edit) {
    edit_load(b, edit);
}

// One way to damage a module. The name also becomes the file name of the bundle, so it must be
// unique within the table.
struct Case {
    std::string name;
    // Takes the bytes by value, so each case damages its own copy and the next one starts from the
    // intact module.
    std::function<Bytes(Bytes)> make; // from the intact module's bytes
    std::string reason;               // what the warning says after the module's path
};

std::vector<Case> cases() {
    auto cut = [](std::size_t size) {
        // `size` must not exceed the module's length, or the range would run past the end of the
        // vector.
        return [size](Bytes b) { return Bytes(b.begin(), b.begin() + size); };
    };
    // The order counts, as expect_warnings pairs warnings with cases by index. Reasons are matched
    // as prefixes, so those that stop at "ends at byte " leave out offsets that depend on how the
    // test module was built.
    return {
        {"empty", cut(0), "dlopen failed: "},
        {"magic-only", cut(4),
         "incomplete ELF file: the ELF header ends at byte 64, past the end of its 4 bytes"},
        {"header-only", cut(64), "incomplete ELF file: the program header table ends at byte "},
        {"cut-4k", cut(4096), "incomplete ELF file: the section header table ends at byte "},
        {"cut-half", [](Bytes b) { return Bytes(b.begin(), b.begin() + static_cast<long>(b.size() / 2)); },
         "incomplete ELF file: the section header table ends at byte "},
        {"one-short", [](Bytes b) { return Bytes(b.begin(), b.end() - 1); },
         "incomplete ELF file: the section header table ends at byte "},
        {"segment-past-end",
         [](Bytes b) {
             // Makes the segment end one byte past the file: with 20000 bytes and an offset of
             // 4096, p_filesz becomes 15905 and the end 20001.
             edit_first_load(b, [](Elf64_Phdr& p, std::size_t size) { p.p_filesz = size - p.p_offset + 1; });
             return b;
         },
         "incomplete ELF file: segment "},
        {"segment-offset-huge",
         [](Bytes b) {
             // The offset is 2^64 - 9, so adding a p_filesz of 9 or more wraps round to a small
             // number. A check that merely compared that sum with the file size would let the
             // segment through.
             edit_first_load(b, [](Elf64_Phdr& p, std::size_t) { p.p_offset = ~std::uint64_t{0} - 8; });
             return b;
         },
         "incomplete ELF file: segment "},
        {"program-headers-past-end",
         [](Bytes b) {
             Elf64_Ehdr h = header_of(b);
             // The table starts 28 bytes before the end of the file, so its first entry of 56
             // bytes is only half there.
             h.e_phoff = b.size() - sizeof(Elf64_Phdr) / 2;
             set_header(b, h);
             return b;
         },
         "incomplete ELF file: the program header table ends at byte "},
        {"section-headers-past-end",
         [](Bytes b) {
             Elf64_Ehdr h = header_of(b);
             // An offset equal to the file size is the first one outside it, so not even one
             // section header fits.
             h.e_shoff = b.size();
             set_header(b, h);
             return b;
         },
         "incomplete ELF file: the section header table ends at byte "},
        {"odd-program-header-size",
         [](Bytes b) {
             Elf64_Ehdr h = header_of(b);
             // An Elf64_Phdr has 56 bytes. The table itself stays as it was; only the size the
             // header claims for its entries is wrong.
             h.e_phentsize = 40;
             set_header(b, h);
             return b;
         },
         "malformed ELF file: program headers of 40 bytes"},
        {"last-segment-more-file-than-memory",
         [](Bytes b) {
             edit_load(
                 b,
                 [](Elf64_Phdr& p, std::size_t) {
                     // With a p_filesz of 0 the halved value would be 0 too, and the segment would
                     // not be malformed at all.
                     ASSERT_GT(p.p_filesz, 1u);
                     p.p_memsz = p.p_filesz / 2;
                 },
                 {}, true);
             return b;
         },
         "malformed ELF file: segment "},
        // Valid as a file: the loader maps it, and the initialisers jump into
        // code that is not there.
        {"code-segment-empty",
         [](Bytes b) {
             // Both sizes go to zero together, so the segment neither ends past the file nor holds
             // more file than memory. The damage shows only when the module is run.
             edit_load(
                 b, [](Elf64_Phdr& p, std::size_t) { p.p_filesz = p.p_memsz = 0; },
                 [](const Elf64_Phdr& p) { return (p.p_flags & PF_X) != 0; });
             return b;
         },
         "the module's scan process "},
    };
}

class ModuleFile : public clap_test::ClapTest {};

// One warning per case, in order, naming the case's bundle.
void expect_warnings(const std::vector<clap_test::Record>& warnings, const std::vector<Case>& table,
                     const std::vector<fs::path>& bundles, const std::string& lead) {
    // Stops before the indexing below when the counts differ. `bundles` may be longer than
    // `table`: the intact module at its end has no case, and an extra warning about it would fail
    // here.
    ASSERT_EQ(warnings.size(), table.size());
    for (std::size_t k = 0; k < table.size(); ++k) {
        const Case& c = table[k];
        EXPECT_EQ(warnings[k].level, clap_test::LogLevel::Warn) << c.name;
        const std::string prefix = lead + bundles[k].string() + ": " + c.reason;
        EXPECT_TRUE(warnings[k].message.starts_with(prefix)) << warnings[k].message << "\nwanted " << prefix;
    }
}

TEST_F(ModuleFile, IncompleteClapModulesAreRefusedOneByOne) {
    const fs::path intact = clap_test::plugin_dir() / "velmora-test.clap";
    const Bytes bytes = read_all(intact);
    // Above 8192 bytes, the cut at 4096 is in range and shorter than the cut at half.
    ASSERT_GT(bytes.size(), 8192u);
    const fs::path dir = clap_test::temp_dir("incomplete");
    const std::vector<Case> table = cases();
    std::vector<fs::path> bundles;
    for (const Case& c : table) {
        bundles.push_back(dir / (c.name + ".clap"));
        write_all(bundles.back(), c.make(bytes));
    }
    // Comes last, so it is listed only if the scan got past the refused modules before it.
    bundles.push_back(intact);

    const auto listed = velmora::hosts::clap::scan(bundles);
    EXPECT_TRUE(std::any_of(listed.begin(), listed.end(),
                            [](const auto& p) { return p.id == "clap:org.velmora.test.gain"; }));
    expect_warnings(records_of(velmora::hosts::clap::kRegistryTarget), table, bundles,
                    "cannot load CLAP plugin ");
}

TEST_F(ModuleFile, MalformedVst3ModulesAreRefusedOneByOne) {
    const fs::path modules = VELMORA_VST3_TEST_DIR;
    const Bytes bytes = read_all(modules / "velmora-test.vst3/Contents/x86_64-linux/velmora-test.so");
    ASSERT_GT(bytes.size(), 8192u);
    const fs::path dir = clap_test::temp_dir("malformed-vst3");
    const std::vector<Case> table = cases();
    std::vector<fs::path> bundles;
    for (const Case& c : table) {
        bundles.push_back(dir / (c.name + ".vst3"));
        // The bundle is a directory here, and the module inside carries the bundle's name with .so
        // in place of .vst3.
        write_all(bundles.back() / "Contents/x86_64-linux" / (c.name + ".so"), c.make(bytes));
    }
    bundles.push_back(modules / "single.vst3");

    const auto listed = velmora::hosts::vst3::scan(bundles);
    // Exactly one entry means no damaged bundle was listed; it also guards the index on the next
    // line.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "Single File");
    expect_warnings(records_of(velmora::hosts::vst3::kRegistryTarget), table, bundles,
                    "cannot load VST3 plugin ");
}

TEST_F(ModuleFile, AnIncompleteVst3BundleIsRefusedAndTheScanGoesOn) {
    const fs::path modules = VELMORA_VST3_TEST_DIR;
    const Bytes bytes = read_all(modules / "velmora-test.vst3/Contents/x86_64-linux/velmora-test.so");
    // The module must be longer than the 65536 bytes kept below, or nothing would be cut off.
    ASSERT_GT(bytes.size(), 65536u);
    const fs::path bundle = clap_test::temp_dir("vst3-cut") / "cut.vst3";
    write_all(bundle / "Contents/x86_64-linux/cut.so", Bytes(bytes.begin(), bytes.begin() + 65536));

    const auto listed = velmora::hosts::vst3::scan({bundle, modules / "single.vst3"});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "Single File");
    const auto warnings = records_of(velmora::hosts::vst3::kRegistryTarget);
    ASSERT_EQ(warnings.size(), 1u);
    // The prefix ends before the part that is named, since what lies past byte 65536 depends on
    // the module's layout.
    EXPECT_TRUE(warnings[0].message.starts_with("cannot load VST3 plugin " + bundle.string() +
                                                ": incomplete ELF file: "))
        << warnings[0].message;
}

} // namespace
