// The files of one command as one set: under a file size limit every writer
// fails in its own words and leaves nothing; a save through a link puts its
// media beside the file it writes.

#include <velmora_test_paths.h>

#include "run_cli.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using velmora::cli::testing::file_bytes;
using velmora::cli::testing::shell;

// Every entry below a folder, no link followed: a file's bytes, a link's
// destination, a folder's mark.
std::map<std::string, std::string> listing(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(e.path(), folder).string();
        if (e.is_symlink())
            out[name] = "link to " + fs::read_symlink(e.path()).string();
        else if (e.is_directory())
            out[name] = "folder";
        else
            out[name] = file_bytes(e.path());
    }
    return out;
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class FileSet : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("velmora-cli-file-set-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Two seconds of stereo noise: every audio file written from it passes 64 KiB.
        const auto made =
            shell("sox -n -r 48000 -c 2 -b 16 " + quoted((dir / "in.wav").string()) + " synth 2 whitenoise 2>&1");
        ASSERT_EQ(made.code, 0) << made.out;
    }
    void TearDown() override { fs::remove_all(dir); }

    // The program run by the shell in `cwd` with `args`, standard error
    // gathered with standard output; `limit` is put first (a `ulimit`).
    velmora::cli::testing::ShellRun cli(const fs::path& cwd, const std::vector<std::string>& args,
                                        const std::string& limit = {}) {
        std::string cmd = "cd " + quoted(cwd.string()) + " && " + limit + " exec " + quoted(VELMORA_CLI_PATH);
        for (const auto& a : args)
            cmd += " " + quoted(a);
        return shell(cmd + " 2>&1");
    }

    fs::path dir;
};

const std::string kImport = R"(file.import_audio={"path":"../in.wav"})";

std::vector<std::string> run_cmds(std::initializer_list<std::string> cmds) {
    std::vector<std::string> args{"run", "--cmd", kImport};
    for (const auto& c : cmds) {
        args.push_back("--cmd");
        args.push_back(c);
    }
    return args;
}

TEST_F(FileSet, UnderAFileSizeLimitEveryWriterFailsAndLeavesNothing) {
    struct Writer {
        const char* name;
        std::vector<std::string> args;
    };
    const Writer writers[] = {
        {"convert", {"convert", "../in.wav", "out/c.wav"}},
        {"convert to FLAC", {"convert", "../in.wav", "out/c.flac"}},
        {"run --bounce", {"run", "--cmd", kImport, "--bounce", "out/mix.wav"}},
        {"run --save", {"run", "--cmd", kImport, "--save", "out/s.vmra"}},
        {"session.save_as", run_cmds({R"(session.save_as={"path":"out/s.vmra"})"})},
        {"session.save_copy", run_cmds({R"(session.save_copy={"path":"out/s.vmra"})"})},
        {"file.bounce_mix", run_cmds({R"(file.bounce_mix={"path":"out/m.wav"})"})},
        {"file.bounce_stems", run_cmds({R"(file.bounce_stems={"dir":"out/stems"})"})},
        {"file.export_clips", run_cmds({R"(file.export_clips={"dir":"out/clips","clips":[3]})"})},
        {"file.export_clip_groups", run_cmds({R"(file.export_clip_groups={"path":"out/g.vmgrp","clips":[3]})"})},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.name);
        const fs::path here = dir / "case";
        fs::remove_all(here);
        fs::create_directories(here / "out");
        const auto r = cli(here, w.args, "ulimit -f 64 &&");
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.out.find("File too large"), std::string::npos) << r.out;
        EXPECT_EQ(listing(here), (std::map<std::string, std::string>{{"out", "folder"}})) << r.out;
    }
}

// A session saved to a link that leads into another folder is written at
// the link's end with its media and backups beside it, so that file opens
// with every media file found; the link stays a link.
TEST_F(FileSet, ASaveThroughALinkIntoAnotherFolderPutsItsMediaBesideTheFileWritten) {
    fs::create_directories(dir / "here");
    fs::create_directories(dir / "there");
    for (const char* how : {"session.save_as", "session.save"}) {
        SCOPED_TRACE(how);
        fs::remove_all(dir / "there");
        fs::create_directories(dir / "there");
        fs::remove(dir / "here" / "s.vmra");
        fs::create_symlink("../there/real.vmra", dir / "here" / "s.vmra");
        const std::string save = fmt::format(R"({}={{"path":"s.vmra"}})", how);
        // Saved twice: the second save replaces the file and backs it up.
        auto r = cli(dir / "here", run_cmds({save, R"(track.new={})", save}));
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_TRUE(fs::is_symlink(dir / "here" / "s.vmra"));
        EXPECT_FALSE(fs::exists(dir / "here" / "Audio Files"));
        EXPECT_FALSE(fs::exists(dir / "here" / "Backups"));
        EXPECT_TRUE(fs::is_regular_file(dir / "there" / "real.vmra"));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "there" / "Audio Files"), fs::directory_iterator()), 1);
        EXPECT_TRUE(fs::exists(dir / "there" / "Backups" / "s backup 1.vmra") ||
                    fs::exists(dir / "there" / "Backups" / "real backup 1.vmra"));
        r = cli(dir, {"run", "--in", (dir / "there" / "real.vmra").string()});
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(r.out.find("missing media"), std::string::npos) << r.out;
    }
}

} // namespace
