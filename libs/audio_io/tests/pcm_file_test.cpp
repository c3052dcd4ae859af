// WAV files read in place from their headers and in blocks: the same samples,
// frames and broadcast-wave fields as a whole decode, and a clear failure
// (never a crash) when the file shrinks or is rewritten while it is read.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "velmora/audio_io/decode.h"
#include "velmora/audio_io/pcm_file.h"

namespace velmora::audio_io {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Lowest byte first; n may be at most 8, since a longer field would shift by 64 or more.
void put_le(Bytes& b, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Writes a chunk whose size field can be overridden. An odd body is padded to an even length in
// either case, and the pad byte is not counted in the size.
void chunk(Bytes& b, const char* code, const Bytes& body, std::optional<std::uint32_t> size = {}) {
    b.insert(b.end(), code, code + 4);
    put_le(b, size.value_or(static_cast<std::uint32_t>(body.size())), 4);
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() % 2 == 1)
        b.push_back(0);
}

Bytes fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint16_t bits) {
    Bytes b;
    // Bytes in one frame, with bits rounded up to whole bytes: mono 24-bit gives 3 and stereo
    // float gives 8.
    const std::uint32_t align = channels * ((bits + 7u) / 8u);
    put_le(b, tag, 2);
    put_le(b, channels, 2);
    put_le(b, 48000, 4);
    put_le(b, 48000u * align, 4);
    put_le(b, align, 2);
    put_le(b, bits, 2);
    return b;
}

// Sample bytes that vary in every byte, so that a wrong offset shows.
Bytes samples(std::size_t n) {
    Bytes b(n);
    // The fixed seed makes the bytes the same on each call, and a shorter run is the beginning of
    // a longer one.
    std::uint32_t x = 12345;
    for (auto& v : b) {
        x = x * 1103515245u + 12345u;
        // Bits 16 to 23 are taken because the low bits of such a generator repeat after a short
        // period; the lowest one merely alternates.
        v = static_cast<std::uint8_t>(x >> 16);
    }
    return b;
}

// A 602-byte body, the length of the fixed bext fields, with the 64-bit time reference at offset
// 338, lowest byte first.
Bytes bext_body(std::uint64_t time_reference) {
    Bytes b(602, 0);
    std::memcpy(b.data(), "take 3", 6);
    for (int i = 0; i < 8; ++i)
        b[338 + i] = static_cast<std::uint8_t>(time_reference >> (8 * i));
    return b;
}

// The form size written is the true one for the chunks given, so a row that lies does so inside a
// chunk.
Bytes riff(const Bytes& chunks, const char* form = "RIFF") {
    Bytes b(form, form + 4);
    put_le(b, chunks.size() + 4, 4);
    b.insert(b.end(), {'W', 'A', 'V', 'E'});
    b.insert(b.end(), chunks.begin(), chunks.end());
    return b;
}

class PcmFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's files.
        dir_ = fs::temp_directory_path() / ("velmora-pcm-file-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string& name, const Bytes& bytes) {
        const fs::path p = dir_ / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the path is returned and the file opened again. An existing file of that name is
        // replaced.
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    }

    // The file opened in place, or nothing when the probe leaves it to a whole decode.
    std::optional<std::shared_ptr<const PcmFile>> open(const fs::path& p,
                                                       std::optional<PcmFileLayout>* seen = nullptr) {
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        auto probed = probe_pcm_file(fd, fs::file_size(p));
        EXPECT_TRUE(probed.ok()) << probed.error().message();
        // Two ways to have no layout: the probe failed, or it succeeded with nothing to offer. The
        // descriptor is still owned here in both and has to be closed.
        if (!probed || !*probed) {
            ::close(fd);
            return std::nullopt;
        }
        if (seen != nullptr)
            *seen = *probed;
        // From here the descriptor goes with adopt, and this function no longer closes it.
        auto file = PcmFile::adopt(fd, p, **probed);
        EXPECT_TRUE(file.ok());
        return *file;
    }

    fs::path dir_;
};

std::vector<std::vector<float>> read_all(const PcmFile& file, std::uint64_t from, std::size_t n) {
    // The channel vectors get their full length before the pointers are taken, so the pointers
    // stay valid while read fills them.
    std::vector<std::vector<float>> out(file.channels(), std::vector<float>(n));
    std::vector<float*> dst;
    for (auto& c : out)
        dst.push_back(c.data());
    EXPECT_TRUE(file.read(from, n, dst.data()));
    return out;
}

// Each file is decoded whole from memory and also opened in place from disk; layout, metadata and
// samples must agree. The whole decode serves as the reference, so no expected samples are written
// out here.
TEST_F(PcmFileTest, ReadsInPlaceWhatAWholeDecodeGives) {
    const Bytes list = {'I', 'N', 'F', 'O', 'a', 'b', 'c'};
    struct Row {
        const char* name;
        Bytes bytes;
    };
    // 40000 frames cross the reader's block of 32768 frames.
    const std::vector<Row> rows = {
        {"int16 stereo", riff([&] {
             Bytes b;
             chunk(b, "fmt ", fmt_body(1, 2, 16));
             chunk(b, "data", samples(40000 * 4));
             return b;
         }())},
        {"int24 mono, odd LIST before and bext after the data", riff([&] {
             Bytes b;
             chunk(b, "fmt ", fmt_body(1, 1, 24));
             // Seven bytes and a pad byte. A walk that forgot the pad would look for the data
             // chunk one byte too early.
             chunk(b, "LIST", list);
             chunk(b, "data", samples(40000 * 3));
             // Finding this means stepping over the samples by their stated size and going on with
             // the walk after the data.
             chunk(b, "bext", bext_body(96000));
             return b;
         }())},
        {"8-bit offset binary, three channels", riff([&] {
             Bytes b;
             chunk(b, "fmt ", fmt_body(1, 3, 8));
             // 40001 frames of 3 bytes make 120003, an odd length, so the data chunk ends with a
             // pad byte that is not a sample.
             chunk(b, "data", samples(40001 * 3));
             return b;
         }())},
        {"float with non-finite values", riff([&] {
             Bytes b;
             chunk(b, "fmt ", fmt_body(3, 2, 32));
             Bytes data = samples(40000 * 8);
             const float inf = std::numeric_limits<float>::infinity();
             // Byte 8 is the left sample of frame 1. A NaN does not equal itself, so the vector
             // comparison below holds only if neither reader lets one through.
             std::memcpy(data.data() + 8, &inf, 4);
             chunk(b, "data", data);
             return b;
         }())},
        {"double", riff([&] {
             Bytes b;
             chunk(b, "fmt ", fmt_body(3, 1, 64));
             Bytes data(40000 * 8);
             for (std::size_t i = 0; i < 40000; ++i) {
                 // Steps of 0.01 from -1.0 to 0.99, repeated every 200 frames; frame 150 holds
                 // 0.5.
                 const double v = static_cast<double>(i % 200) / 100.0 - 1.0;
                 std::memcpy(data.data() + 8 * i, &v, 8);
             }
             chunk(b, "data", data);
             return b;
         }())},
        {"data cut short of its stated size, half a frame at the end", riff([&] {
             Bytes b;
             chunk(b, "fmt ", fmt_body(1, 2, 24));
             Bytes data = samples(35000 * 6 + 3);
             // Written by hand because chunk() would pad this odd body. The header promises 540000
             // bytes and 210003 follow, so 35000 whole frames are left and the last 3 bytes belong
             // to no frame.
             b.insert(b.end(), {'d', 'a', 't', 'a'});
             put_le(b, 90000 * 6, 4);
             b.insert(b.end(), data.begin(), data.end());
             return b;
         }())},
        {"fmt after the data", riff([&] {
             Bytes b;
             // The sample layout is still unknown when the data is met, so its place has to be
             // remembered until the fmt chunk is found.
             chunk(b, "data", samples(40000 * 4));
             chunk(b, "fmt ", fmt_body(1, 2, 16));
             return b;
         }())},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path p = write("in.wav", row.bytes);
        auto whole = decode(row.bytes);
        ASSERT_TRUE(whole.ok());
        std::optional<PcmFileLayout> layout;
        auto file = open(p, &layout);
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(layout->info.frames, whole->frames());
        EXPECT_EQ(layout->info.sample_format, whole->info.sample_format);
        EXPECT_EQ(layout->info.bwf, whole->info.bwf);
        // Must stop the test on a mismatch, since the loop below indexes the decoded channels by
        // the file's channel count.
        ASSERT_EQ((*file)->channels(), whole->channels.size());
        const std::size_t n = whole->frames();
        EXPECT_EQ(read_all(**file, 0, n), whole->channels);
        // A run across the block boundary, after reads elsewhere.
        (void)read_all(**file, 1, 5);
        // Frames 32760 to 32779: eight before the boundary at 32768 and twelve after it.
        const auto mid = read_all(**file, 32760, 20);
        for (std::size_t c = 0; c < mid.size(); ++c)
            EXPECT_EQ(mid[c], std::vector<float>(whole->channels[c].begin() + 32760,
                                                 whole->channels[c].begin() + 32780));
    }
}

// Separates two answers of the probe. Success without a layout means that the file needs the whole
// decode; an error means the headers are bad, and its message must be the one the whole decode
// gives.
TEST_F(PcmFileTest, LeavesToTheWholeDecodeWhatItsHeadersCannotSettle) {
    struct Row {
        const char* name;
        Bytes bytes;
        bool error;
    };
    const std::vector<Row> rows = {
        {"streaming size of zero", riff([&] {
             Bytes b;
             chunk(b, "fmt ", fmt_body(1, 2, 16));
             // 400 bytes follow a stated size of zero, so the header alone does not say how long
             // the data is.
             chunk(b, "data", samples(400), 0u);
             return b;
         }()),
         false},
        {"RF64",
         riff(
             [&] {
                 // These chunks would be fine in a RIFF file; the form code alone makes the probe
                 // decline.
                 Bytes b;
                 chunk(b, "fmt ", fmt_body(1, 2, 16));
                 chunk(b, "data", samples(400));
                 return b;
             }(),
             "RF64"),
         false},
        {"compressed format", riff([&] {
             Bytes b;
             chunk(b, "fmt ", fmt_body(0x55, 2, 16));
             chunk(b, "data", samples(400));
             return b;
         }()),
         false},
        {"no data chunk", riff([&] {
             Bytes b;
             // No data chunk is not reported as an error by the probe; it is left to the whole
             // decode like the rows above.
             chunk(b, "fmt ", fmt_body(1, 2, 16));
             return b;
         }()),
         false},
        {"zero channels", riff([&] {
             Bytes b;
             chunk(b, "fmt ", fmt_body(1, 0, 16));
             chunk(b, "data", samples(400));
             return b;
         }()),
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path p = write("in.wav", row.bytes);
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        // The probe does not take over the descriptor. It is closed before the checks, because a
        // failed ASSERT returns at once and would leave it open.
        auto probed = probe_pcm_file(fd, row.bytes.size());
        ::close(fd);
        if (row.error) {
            ASSERT_FALSE(probed.ok());
            auto whole = decode(row.bytes);
            ASSERT_FALSE(whole.ok());
            EXPECT_EQ(probed.error().message(), whole.error().message());
        } else {
            ASSERT_TRUE(probed.ok());
            EXPECT_FALSE(probed->has_value());
        }
    }
}

// Opens a file of 100000 frames, changes it on disk behind the reader, and expects the next read
// to fail, be counted once, name the file and leave silence in the buffers.
TEST_F(PcmFileTest, AFileThatShrinksOrIsRewrittenFailsNamingItself) {
    Bytes b;
    chunk(b, "fmt ", fmt_body(1, 2, 16));
    chunk(b, "data", samples(100000 * 4));
    const Bytes bytes = riff(b);

    // A chunk read on its own, and one read with the chunk after it (the
    // reader goes on from where it was) where only that next chunk is cut.
    struct Row {
        const char* name;
        bool shrink;
        std::uint64_t kept_frames; // of a shrunk file's data
        std::uint64_t from;
    } rows[] = {
        {"shrunk", true, 50000, 60000},
        {"rewritten", false, 0, 60000},
        {"shrunk inside the chunk after the one read", true, 30000, 16384},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const bool shrink = row.shrink;
        const fs::path p = write(shrink ? "shrinks.wav" : "rewritten.wav", bytes);
        auto file = open(p);
        ASSERT_TRUE(file.has_value());
        (void)read_all(**file, 0, 100);
        if (shrink) {
            // The data chunk comes last, so cutting the end removes samples and no header. Keeping
            // 50000 frames takes off 200000 bytes, and the read from frame 60000 then lies wholly
            // past the end.
            fs::resize_file(p, bytes.size() - (100000 - row.kept_frames) * 4);
        } else {
            // Rewritten in place with new bytes of the same size.
            const int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
            const Bytes other(1000, 0x7F);
            // Offset 80000 is near frame 19989, after 44 header bytes. The read below starts at
            // frame 60000, so the samples it asks for are unchanged and the rewrite must be
            // noticed from the file itself.
            ASSERT_EQ(::pwrite(fd, other.data(), other.size(), 80000), 1000);
            // The size is the same, so the modification time is the sign of a change. It is set 5
            // seconds ahead so that it differs even on a coarse clock; UTIME_OMIT leaves the
            // access time alone.
            const struct timespec later[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 5, 0}};
            ::futimens(fd, later);
            ::close(fd);
        }
        // The counter is shared and keeps earlier failures, including those of previous rows, so
        // the checks compare against its value at this point.
        const std::uint64_t before = model::source_reads::failures();
        // Filled with ones, so the zeros checked at the end show that the failed read cleared the
        // buffers and did not merely leave them untouched.
        std::vector<float> a(50000, 1.0f), c(50000, 1.0f);
        float* dst[2] = {a.data(), c.data()};
        EXPECT_FALSE((*file)->read(row.from, 40000, dst));
        // One failure for the whole call, although the run spans more than one block.
        EXPECT_EQ(model::source_reads::failures(), before + 1);
        const std::string why = model::source_reads::last_failure();
        EXPECT_NE(why.find(p.string()), std::string::npos) << why;
        EXPECT_NE(why.find(shrink ? "became shorter" : "was changed"), std::string::npos) << why;
        // First frame of the left channel and last requested frame of the right one.
        EXPECT_EQ(a[0], 0.0f);
        EXPECT_EQ(c[39999], 0.0f);
    }
}

// Collects what read_stereo_floats and read_stereo_chunks hand over, as read() would give it.
struct Collect final : model::StereoFloatSink {
    std::vector<float> frames; // interleaved, at the positions of the run
    // Lets a test show that a refused or failed read handed over nothing at all, not even an empty
    // piece.
    std::size_t calls = 0;
    void take(std::size_t at, std::size_t n, const std::uint8_t* data, bool zero_non_finite) override {
        ++calls;
        // A run may arrive in several pieces, each with its own position. Frames not yet delivered
        // hold -1, so a piece left out shows in the comparison.
        if (frames.size() < 2 * (at + n))
            frames.resize(2 * (at + n), -1.0f);
        for (std::size_t i = 0; i < 2 * n; ++i) {
            float v;
            // Copied byte by byte because the data may lie in a file at an address not aligned for
            // float.
            std::memcpy(&v, data + 4 * i, 4);
            // The data comes as raw file bytes, so replacing infinities and NaN by zero is the
            // sink's work when the flag asks for it.
            frames[2 * at + i] = zero_non_finite && !std::isfinite(v) ? 0.0f : v;
        }
    }
};

TEST_F(PcmFileTest, StereoFloatsComeFromTheirOwnFileWhateverTheThreadReadLast) {
    // Two stereo float files of different bytes, one with a value that is
    // not a number; runs of each in turn, inside and past what the read
    // before took in, with more wanted after them than the file holds;
    // through the thread's buffer and through the file's chunks.
    constexpr std::size_t kFrames = 20000;
    fs::path paths[2];
    std::optional<std::shared_ptr<const PcmFile>> files[2];
    for (int f = 0; f < 2; ++f) {
        // The second file takes 8 more bytes and drops the first 8, so its frames are those of the
        // first moved up by one. Both keep 20000 frames, and a mix-up between them changes the
        // samples.
        Bytes data = samples(kFrames * 8 + 8 * static_cast<std::size_t>(f));
        data.erase(data.begin(), data.begin() + 8 * f);
        const std::uint32_t nan_bits = 0x7FC00000u;
        // Eight bytes a frame plus 4 puts the NaN in the right channel of frame 777, inside the
        // first run of each file.
        std::memcpy(data.data() + 8 * 777 + 4, &nan_bits, 4);
        Bytes b;
        chunk(b, "fmt ", fmt_body(3, 2, 32));
        chunk(b, "data", data);
        paths[f] = write("floats" + std::to_string(f) + ".wav", riff(b));
        files[f] = open(paths[f]);
        ASSERT_TRUE(files[f].has_value());
    }
    // The ahead field is how many further frames the caller expects to want. It is a hint and not
    // a demand: a row may ask for 1 << 30 in a file of 20000 frames and still succeed.
    struct Row {
        int file;
        std::uint64_t from;
        std::size_t n, ahead;
    } rows[] = {
        {0, 0, 1024, 7168},  {1, 0, 1024, 7168},     {0, 1024, 1024, 6144}, {0, 700, 3000, 0},
        {1, 5000, 4000, 0},  {0, 8000, 1024, 1 << 30}, {0, 19000, 1000, 5000}, {1, 18999, 1001, 0},
        {0, 100, 16384, 16384},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "file " << row.file << " from " << row.from << " n " << row.n);
        const PcmFile& file = **files[row.file];
        Collect got;
        ASSERT_EQ(file.read_stereo_floats(row.from, row.n, got, row.ahead), model::StereoRead::done);
        const auto want = read_all(file, row.from, row.n);
        ASSERT_EQ(got.frames.size(), 2 * row.n);
        for (std::size_t i = 0; i < row.n; ++i) {
            // Compared as bits, because float equality would take 0.0 and -0.0 for the same value.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(got.frames[2 * i]), std::bit_cast<std::uint32_t>(want[0][i]))
                << i;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(got.frames[2 * i + 1]),
                      std::bit_cast<std::uint32_t>(want[1][i]))
                << i;
        }
        Collect chunks;
        ASSERT_EQ(file.read_stereo_chunks(row.from, row.n, chunks), model::StereoRead::done);
        ASSERT_EQ(chunks.frames.size(), 2 * row.n);
        EXPECT_EQ(std::memcmp(chunks.frames.data(), got.frames.data(), 8 * row.n), 0);
    }
    // A run past the end is not one it hands over.
    Collect none;
    // Frames 19990 to 20000 would be needed and the last one is 19999, so the run is one frame too
    // long.
    EXPECT_EQ((*files[0])->read_stereo_floats(kFrames - 10, 11, none), model::StereoRead::unsupported);
    EXPECT_EQ((*files[0])->read_stereo_chunks(kFrames - 10, 11, none), model::StereoRead::unsupported);
    // Nor, through the chunks, a run past the end of the shorter channel.
    {
        // A descriptor of its own, since the one behind files[0] already went to another PcmFile.
        const int fd = ::open(paths[0].c_str(), O_RDONLY | O_CLOEXEC);
        auto probed = probe_pcm_file(fd, fs::file_size(paths[0]));
        ASSERT_TRUE(probed.ok() && probed->has_value());
        // Same bytes, but the channels are given lengths of 20000 and 19900 frames.
        auto uneven = PcmFile::adopt(fd, paths[0], **probed, {kFrames, kFrames - 100});
        ASSERT_TRUE(uneven.ok());
        // The run ends at frame 19950, within the first channel but 50 past the second. The next
        // one ends exactly at 19900 and is still accepted.
        EXPECT_EQ((*uneven)->read_stereo_chunks(kFrames - 150, 100, none), model::StereoRead::unsupported);
        Collect held;
        EXPECT_EQ((*uneven)->read_stereo_chunks(kFrames - 200, 100, held), model::StereoRead::done);
    }
    // Covers the three refused runs above together: unsupported means that the sink was not
    // called.
    EXPECT_EQ(none.calls, 0u);
    // A second reader of the same file, opened before the cut and without any read so far, so it
    // has no samples in hand when the chunks are asked for.
    const auto unread = open(paths[1]);
    ASSERT_TRUE(unread.has_value());

    // Once the file has shrunk, a run not in hand fails, names the file and
    // hands over nothing.
    fs::resize_file(paths[1], fs::file_size(paths[1]) - 8 * 10000);
    const std::uint64_t before = model::source_reads::failures();
    Collect cut;
    EXPECT_EQ((*files[1])->read_stereo_floats(2000, 1024, cut, 4096), model::StereoRead::failed);
    EXPECT_EQ(cut.calls, 0u);
    EXPECT_EQ(model::source_reads::failures(), before + 1);
    EXPECT_NE(model::source_reads::last_failure().find(paths[1].string()), std::string::npos);
    // The same run through the other path and the other reader; it adds its own failure, which
    // makes the count two above the start.
    EXPECT_EQ((*unread)->read_stereo_chunks(2000, 1024, cut), model::StereoRead::failed);
    EXPECT_EQ(cut.calls, 0u);
    EXPECT_EQ(model::source_reads::failures(), before + 2);
}

} // namespace
} // namespace velmora::audio_io
