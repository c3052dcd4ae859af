// A plug-in module that dies while it is loaded kills only the scan process
// that tried it: the program warns once per listing, names the module, lists
// the others and ends with status 0.

#include <velmora_test_paths.h>

#include "run_cli.h"
#include <gtest/gtest.h>

#include <elf.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The newline that ends the text adds no empty entry: "a\nb\n" gives two lines, and empty text
// gives none. The exact counts checked below depend on this.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// A working module and a damaged copy of it share one directory, which a single run lists twice,
// the second time with a rescan. Two listings must therefore give two output lines and two
// warnings.
TEST(ModuleScanCli, AModuleThatKillsItsScanProcessIsOneWarningPerListing) {
    const fs::path dir =
        fs::temp_directory_path() / ("velmora-cli-module-scan-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "home");
    const fs::path modules = dir / "modules";
    fs::create_directories(modules);
    fs::copy_file(fs::path(VELMORA_CLAP_TEST_DIR) / "velmora-test.clap", modules / "good.clap");
    // The same module with its code segment emptied: it dies in its initialisers.
    std::string bytes = velmora::cli::testing::file_bytes(modules / "good.clap");
    Elf64_Ehdr h{};
    ASSERT_GT(bytes.size(), sizeof h);
    std::memcpy(&h, bytes.data(), sizeof h);
    for (std::size_t k = 0; k < h.e_phnum; ++k) {
        Elf64_Phdr p{};
        // Program header k starts k entries past e_phoff. With 56-byte entries and a table at 64,
        // header 2 is at 64 + 112 = 176.
        char* at = bytes.data() + h.e_phoff + k * sizeof p;
        std::memcpy(&p, at, sizeof p);
        if (p.p_type == PT_LOAD && (p.p_flags & PF_X)) {
            // Both sizes are cleared together because a loadable segment's file size may not
            // exceed its memory size. The file keeps its length and its other headers.
            p.p_filesz = p.p_memsz = 0;
            std::memcpy(at, &p, sizeof p);
        }
    }
    const fs::path crash = modules / "crash.clap";
    // The temporary stream is destroyed at the end of this statement, so the file is complete
    // before the program scans it.
    std::ofstream(crash, std::ios::binary) << bytes;

    const fs::path errors = dir / "errors.txt";
    const auto r = velmora::cli::testing::shell(
        "HOME='" + (dir / "home").string() + "' CLAP_PATH='" + modules.string() + "' " + VELMORA_CLI_PATH +
        R"( run --cmd engine.clap_plugins --cmd 'engine.clap_plugins={"rescan":true}' 2>')" +
        errors.string() + "'");
    EXPECT_EQ(r.code, 0);
    const auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 2u) << r.out;
    for (const std::string& line : out) {
        EXPECT_TRUE(line.starts_with("engine.clap_plugins: [")) << line;
        EXPECT_NE(line.find("\"id\":\"clap:org.velmora.test.gain\""), std::string::npos) << line;
    }
    const auto warnings = lines_of(velmora::cli::testing::file_bytes(errors));
    // ASSERT guards the indexing of both entries below.
    ASSERT_EQ(warnings.size(), 2u) << velmora::cli::testing::file_bytes(errors);
    EXPECT_TRUE(warnings[0].starts_with("warning: cannot load CLAP plugin " + crash.string() +
                                        ": the module's scan process "))
        << warnings[0];
    // Equal texts mean that the warning holds nothing that varies between the two scans.
    EXPECT_EQ(warnings[1], warnings[0]);
    fs::remove_all(dir);
}

} // namespace
