/*
 * Checks reading input files whole or mapped, and how file names are shown in messages. The file
 * tests build a folder named after the process under the temporary directory, put small, special
 * or large files in it, compare what the readers give and remove it at the end. The name tests
 * need no files: they pass text to shown_name and compare the escaped or shortened result.
 */
#include <velmora/model/input_file.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace velmora::model {
namespace {

namespace fs = std::filesystem;

TEST(InputFile, OnlyRegularFilesWithinTheLimitAreRead) {
    // The process id in the name keeps test processes running side by side out of each other's
    // folder; a folder left by an earlier run with the same id is removed first.
    const fs::path dir = fs::temp_directory_path() / ("velmora-input-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "folder.wav");
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before anything reads it.
    std::ofstream(dir / "small.txt") << "12345";
    // Opening a pipe for reading normally waits for a writer, and none ever comes here, so a
    // reader that simply opened it would hang the test.
    ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
    // The link leads to a device that yields zeros without end, so the kind of file has to be
    // judged by the link's target and not by its name or stated length.
    fs::create_symlink("/dev/zero", dir / "zero.vmra");
    struct Case {
        fs::path path;
        std::uint64_t limit;
        std::string result; // the bytes, or the message
    };
    // The limit is inclusive: the five bytes of small.txt pass with a limit of 5 and are refused
    // with 4.
    const Case cases[] = {
        {dir / "small.txt", 5, "12345"},
        {dir / "small.txt", 4, (dir / "small.txt").string() + " is larger than the 4 bytes Velmora reads"},
        {dir / "folder.wav", 100, (dir / "folder.wav").string() + " is a folder"},
        {dir / "pipe.wav", 100, (dir / "pipe.wav").string() + " is not a regular file"}, // does not block
        {dir / "zero.vmra", 100, (dir / "zero.vmra").string() + " is not a regular file"},
        {"/dev/zero", kDocumentFileLimit, "/dev/zero is not a regular file"},
        {dir / "missing", 100, (dir / "missing").string() + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        auto r = read_input_text(c.path, c.limit);
        EXPECT_EQ(r ? *r : r.error().message(c.path), c.result);
        // The mapped form admits and refuses the same files.
        auto m = map_input_file(c.path, c.limit);
        EXPECT_EQ(m ? std::string(m->bytes().begin(), m->bytes().end()) : m.error().message(c.path),
                  c.result);
    }
    fs::remove_all(dir);
}

TEST(InputFile, MappedBytesOutliveTheirReleaseAndMoves) {
    const fs::path dir = fs::temp_directory_path() / ("velmora-map-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Nine megabytes span many pages, which leaves whole pages on both sides of the release point
    // at six megabytes.
    std::string content(std::size_t{9} << 20, '\0');
    // Bits 24 to 31 of the product make bytes that vary along the file, so a page of zeros or one
    // from the wrong place would show in the comparison.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 2654435761u >> 24);
    std::ofstream(dir / "big.bin", std::ios::binary) << content;
    std::ofstream(dir / "empty.bin", std::ios::binary).flush();

    auto m = map_input_file(dir / "big.bin", kAudioFileLimit);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->mapped());
    m->expect_sequential();
    InputBytes moved = std::move(*m);
    // A move leaves the source empty, so only the new owner still refers to the mapping.
    EXPECT_EQ(m->size(), 0u);
    // Released pages read again from the file.
    moved.release_before(std::size_t{6} << 20);
    EXPECT_EQ(std::string(moved.bytes().begin(), moved.bytes().end()), content);
    // An offset 100 bytes past the end has to be accepted, and the bytes must still read back
    // whole.
    moved.release_before(content.size() + 100);
    EXPECT_EQ(std::string(moved.bytes().begin(), moved.bytes().end()), content);

    // mmap refuses a length of 0, so an empty file needs its own path; it counts as a success with
    // no bytes.
    auto empty = map_input_file(dir / "empty.bin", 10);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 0u);
    // A file whose stated length is 0 but that has content is read, not mapped.
    auto proc = map_input_file("/proc/self/status", kDocumentFileLimit);
    ASSERT_TRUE(proc);
    EXPECT_FALSE(proc->mapped());
    EXPECT_NE(std::string(proc->bytes().begin(), proc->bytes().end()).find("Name:"), std::string::npos);
    fs::remove_all(dir);
}

TEST(InputFile, ControlCharactersInNamesAreEscaped) {
    // Valid UTF-8 stays as it is, but the bytes C2 9B form the control character U+009B and are
    // shown by code point. FF and a lone C3 are not valid UTF-8 and are shown byte by byte.
    const std::pair<std::string, std::string> cases[] = {
        {"plain name.wav", "plain name.wav"},
        {"caf\xC3\xA9.wav", "caf\xC3\xA9.wav"},
        {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {"del\x7f", "del\\x7f"},
        {"csi\xC2\x9b", "csi\\u{9b}"},
        {"bad\xFF\xC3", "bad\\xff\\xc3"},
    };
    for (const auto& [given, shown] : cases)
        EXPECT_EQ(shown_name(given), shown) << given;
}

TEST(InputFile, LongNamesAreCutAroundTheMiddle) {
    // The limit is 256 characters: a longer name keeps its first 128 and last 127, and the
    // ellipsis makes up the 256th.
    const std::string head(128, 'h');
    const std::string tail(127, 't');
    const std::string ellipsis = "\u2026";
    struct Case {
        std::string given;
        std::string shown;
    };
    // Characters are counted before escaping. In the ten-megabyte case the escape and "[2J" are 4
    // characters, leaving 124 of the x's to fill the head of 128; "end" and the last escape are 4
    // more, leaving 123 for the tail of 127.
    const Case cases[] = {
        // At the limit nothing is cut.
        {std::string(256, 'a'), std::string(256, 'a')},
        {head + "m" + tail, head + "m" + tail},
        // One character more: the middle one goes.
        {head + "mm" + tail, head + ellipsis + tail},
        // A ten-megabyte id with terminal escapes keeps only its ends, escaped.
        {"\x1b[2J" + std::string(10 << 20, 'x') + "end\x1b",
         "\\x1b[2J" + std::string(124, 'x') + ellipsis + std::string(123, 'x') + "end\\x1b"},
        // Characters and broken bytes count one each, whatever their width.
        {std::string(300, '\xFF'),
         [] {
             // Each broken byte is one character of the count although it is shown as four, so the
             // shown text may be much longer than 256.
             std::string s;
             for (int i = 0; i < 128; ++i)
                 s += "\\xff";
             s += "\u2026";
             for (int i = 0; i < 127; ++i)
                 s += "\\xff";
             return s;
         }()},
        {[] {
             // These 300 characters take 600 bytes; a cut made by bytes would keep too few of them
             // or split one in two.
             std::string s;
             for (int i = 0; i < 300; ++i)
                 s += "\xC3\xA9";
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 128; ++i)
                 s += "\xC3\xA9";
             s += "\u2026";
             for (int i = 0; i < 127; ++i)
                 s += "\xC3\xA9";
             return s;
         }()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown_name(c.given), c.shown) << c.given.size();
}

} // namespace
} // namespace velmora::model
