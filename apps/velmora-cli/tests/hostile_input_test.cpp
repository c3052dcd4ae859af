// The built program against inputs a hostile or careless user may give it:
// folders, devices, FIFOs and huge sparse files named as inputs, and names
// with terminal control characters. Each must end promptly with a clear error.

#include <velmora_test_paths.h>

#include "run_cli.h"
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Ran {
    int code = -1; // -1: killed after the time allowed
    std::string out, err;
    long max_rss_kib = 0;
};

class HostileInput : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("velmora-hostile-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs velmora-cli in `dir`; a run that has not ended after 90 s (a loaded
    // two-core machine starts the sanitizer build slowly) is killed.
    Ran run(std::vector<std::string> args) const {
        args.insert(args.begin(), VELMORA_CLI_PATH);
        const fs::path out_file = dir / ".out", err_file = dir / ".err";
        const pid_t child = ::fork();
        if (child == 0) {
            if (::chdir(dir.c_str()) != 0)
                ::_exit(126);
            const int o = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(o, 1);
            ::dup2(e, 2);
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        Ran r;
        int status = 0;
        rusage usage{};
        const auto deadline = std::chrono::steady_clock::now() + 90s;
        while (::wait4(child, &status, WNOHANG, &usage) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(child, SIGKILL);
                ::wait4(child, &status, 0, &usage);
                r.out = velmora::cli::testing::file_bytes(out_file);
                r.err = velmora::cli::testing::file_bytes(err_file);
                return r;
            }
            std::this_thread::sleep_for(10ms);
        }
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = velmora::cli::testing::file_bytes(out_file);
        r.err = velmora::cli::testing::file_bytes(err_file);
        r.max_rss_kib = usage.ru_maxrss;
        return r;
    }

    fs::path dir;
};

TEST_F(HostileInput, FoldersDevicesAndFifosAreRefusedAtOnce) {
    fs::create_directories(dir / "d.wav");
    fs::create_directories(dir / "sdir");
    ASSERT_EQ(::mkfifo((dir / "f.wav").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "f.vmra").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.vmra");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        // a folder named as audio, a session or a script
        {{"info", "d.wav"}, "error: d.wav is a folder\n"},
        {{"convert", "d.wav", "out.wav"}, "error: d.wav is a folder\n"},
        {{"script", "sdir", "--save", "o.vmra"}, "error: sdir is a folder\n"},
        // devices, read without end before
        {{"info", "/dev/zero"}, "error: /dev/zero is not a regular file\n"},
        // (sessions are opened through the engine's file access, in its words)
        {{"run", "--in", "zero.vmra"}, "error: zero.vmra: not a regular file\n"},
        {{"script", "/dev/zero"}, "error: /dev/zero is not a regular file\n"},
        // FIFOs without a writer, which blocked for ever before
        {{"info", "f.wav"}, "error: f.wav is not a regular file\n"},
        {{"convert", "f.wav", "out.wav"}, "error: f.wav is not a regular file\n"},
        {{"run", "--in", "f.vmra"}, "error: f.vmra: not a regular file\n"},
        {{"info", "f.vmra"}, "error: f.vmra: not a regular file\n"},
        // a name that would drive the terminal
        {{"info", "red\x1b[31m\n.wav"}, "error: red\\x1b[31m\\n.wav: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
        const Ran r = run(c.args);
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_EQ(r.err, c.err);
    }
    // A script that could not be read saves nothing.
    EXPECT_FALSE(fs::exists(dir / "o.vmra"));
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
}

// A WAV header followed by a long hole: read in one pass into one buffer of
// the file's size, not grown piece by piece into twice that.
TEST_F(HostileInput, ASparseWavIsReadOnceWithinItsSize) {
    constexpr std::uint32_t kData = 256u << 20;
    std::vector<std::uint8_t> h;
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            h.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto put16 = [&](std::uint16_t v) {
        h.push_back(static_cast<std::uint8_t>(v));
        h.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    h.insert(h.end(), {'R', 'I', 'F', 'F'});
    put32(36 + kData);
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(16);
    put16(1);
    put16(2);
    put32(48000);
    put32(48000 * 4);
    put16(4);
    put16(16);
    h.insert(h.end(), {'d', 'a', 't', 'a'});
    put32(kData);
    ASSERT_EQ(h.size(), 44u);
    {
        std::ofstream f(dir / "hole.wav", std::ios::binary);
        f.write(reinterpret_cast<const char*>(h.data()), static_cast<std::streamsize>(h.size()));
    }
    fs::resize_file(dir / "hole.wav", 44 + std::uint64_t{kData});
    const Ran r = run({"info", "hole.wav", "--compact"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(fmt::format("\"frames\":{}", kData / 4)), std::string::npos) << r.out;
    // One copy of the file and the program's own footprint (a sanitizer build
    // takes about 100 MiB and an eighth more for shadow memory), not two copies.
    EXPECT_LT(r.max_rss_kib, static_cast<long>(kData / 1024 + (192 << 10))) << "peak KiB";
}

// A 16-bit mono WAV of `frames` frames of silence at `rate`, written by hand;
// with `sparse_bytes` its data is that long instead, a hole on disk.
void write_wav(const fs::path& p, std::uint32_t rate, std::uint32_t frames, std::uint16_t bits = 16,
               std::uint64_t sparse_bytes = 0) {
    const std::uint32_t block = bits / 8;
    const std::uint32_t data = sparse_bytes != 0 ? static_cast<std::uint32_t>(sparse_bytes) : frames * block;
    std::string h;
    auto put = [&](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            h.push_back(static_cast<char>(v >> (8 * i)));
    };
    h += "RIFF";
    put(36 + data, 4);
    h += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(rate, 4);
    put(rate * block, 4);
    put(block, 2);
    put(bits, 2);
    h += "data";
    put(data, 4);
    std::ofstream(p, std::ios::binary) << h << std::string(sparse_bytes != 0 ? 0 : data, '\0');
    if (sparse_bytes != 0)
        fs::resize_file(p, 44 + sparse_bytes);
}

// Ids and names come back in messages cut to a few hundred characters with
// their control characters escaped, so a hostile script cannot flood the
// terminal or drive it.
TEST_F(HostileInput, EchoedIdsAndNamesAreCutAndEscaped) {
    // Ten megabytes in a script; an argument holds at most 128 KiB.
    auto id_of = [](std::size_t n) { return "\x1b[2J" + std::string(n, 'x') + "\x1b]0;owned\x07"; };
    std::ofstream(dir / "long.txt", std::ios::binary) << id_of(10 << 20) << " {}\n";
    const std::string id = id_of(100000);
    write_wav(dir / "in.wav", 48000, 480);
    const std::string shown_id =
        "\\x1b[2J" + std::string(124, 'x') + "\u2026" + std::string(117, 'x') + "\\x1b]0;owned\\x07";
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out, err;
    };
    const Case cases[] = {
        {{"script", "long.txt"},
         1,
         "",
         "error: long.txt:1: " + shown_id + ": unknown command `" + shown_id + "`\n"},
        {{"run", "--cmd", id}, 1, "", "error: " + shown_id + ": unknown command `" + shown_id + "`\n"},
        {{"describe", id}, 1, "", "error: unknown command `" + shown_id + "`\n"},
        {{"convert", "in.wav", "o\x1b[31m.wav"}, 0, "wrote o\\x1b[31m.wav (1 ch, 48000 Hz, 0.01 s)\n", ""},
        // The argument parser's echo of a value it refuses.
        {{"help", "zz\x1b[2J"}, 2, "", "error: unrecognized subcommand 'zz\\x1b[2J'\n"},
        {{"convert", "in.wav", "o.wav", "--rate", "4\x1b[2J"},
         2,
         "",
         "error: invalid value '4\\x1b[2J' for '--rate': invalid digit found in string\n\nUsage: velmora-cli "
         "convert [OPTIONS] IN OUT\n\nFor more information, try '--help'.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const Ran r = run(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// A session file past the document limit is refused before it is read, and a
// medium too large to load is left out of the session, which still opens;
// neither is read into memory whole, let alone decoded.
TEST_F(HostileInput, OversizedSessionsAndMediaAreRefusedWithoutReadingThem) {
    std::ofstream(dir / "huge.vmra") << "{}";
    fs::resize_file(dir / "huge.vmra", std::uint64_t{300} << 20);
    write_wav(dir / "take.wav", 48000, 4800);
    ASSERT_EQ(run({"run", "--cmd", "file.import_audio={\"path\":\"take.wav\"}", "--save", "s.vmra"}).code, 0);
    // 8-bit mono at 1 kHz: 64 MiB of it would be over three billion samples at 48 kHz.
    constexpr std::uint64_t kData = std::uint64_t{64} << 20;
    fs::remove(dir / "Audio Files" / "take.wav");
    write_wav(dir / "Audio Files" / "take.wav", 1000, 0, 8, kData);
    const std::string medium = (fs::canonical(dir) / "Audio Files" / "take.wav").string();
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    const Case cases[] = {
        {{"info", "huge.vmra"}, 1, "error: huge.vmra is larger than the 268435456 bytes Velmora reads\n"},
        {{"run", "--in", "huge.vmra"},
         1,
         "error: huge.vmra is larger than the 268435456 bytes Velmora reads\n"},
        {{"run", "--in", "s.vmra"}, 0, "warning: missing media: " + medium + ": too large to load\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
        const Ran r = run(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.err, c.err);
        // The program's own footprint and at most one copy of the medium.
        EXPECT_LT(r.max_rss_kib, static_cast<long>(kData / 1024 + (192 << 10))) << "peak KiB";
    }
}

TEST_F(HostileInput, ConvertWritesThroughALinkToTheFileItNames) {
    // A 16-bit WAV of 100 frames of silence, written by hand.
    std::string wav =
        std::string("RIFF") + std::string("\x2c\x01\x00\x00", 4) + "WAVEfmt " +
        std::string("\x10\x00\x00\x00\x01\x00\x01\x00\x80\xbb\x00\x00\x00\x77\x01\x00\x02\x00\x10\x00", 20) +
        "data" + std::string("\xc8\x00\x00\x00", 4) + std::string(200, '\0');
    std::ofstream(dir / "in.wav", std::ios::binary) << wav;
    fs::create_directories(dir / "real");
    std::ofstream(dir / "real" / "take.wav") << "old";
    fs::create_symlink("real/take.wav", dir / "take.wav");
    const Ran r = run({"convert", "in.wav", "take.wav", "--bit-depth", "16"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir / "take.wav"));
    const std::string written = velmora::cli::testing::file_bytes(dir / "real" / "take.wav");
    EXPECT_EQ(written.substr(0, 4), "RIFF");
    EXPECT_GT(written.size(), 200u);
    for (const auto& e : fs::directory_iterator(dir / "real"))
        EXPECT_EQ(e.path().filename(), "take.wav");
}

} // namespace
