// Files FFmpeg decodes, read a block at a time: the blocks put together are
// decode()'s channels, with its description, warnings and errors, whatever
// the block size.

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tool_support.h"
#include "velmora/audio_io/audio_log.h"
#include "velmora/audio_io/decode.h"

namespace velmora::audio_io {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test_support::quoted;
using test_support::read_file;
using test_support::run;
using test_support::ScratchDir;

// The sink is a plain function with nowhere to keep state, so the messages are kept here, behind
// the mutex for both adding and taking.
std::mutex g_warnings_mutex;
std::vector<std::string> g_warnings;

// Keeps warnings only. The message is copied into a string, since a view need not outlive the
// call.
void capture(LogLevel level, std::string_view, std::string_view message) {
    if (level != LogLevel::Warn)
        return;
    std::lock_guard lock(g_warnings_mutex);
    g_warnings.emplace_back(message);
}

class FfmpegBlocks : public testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, so without the tools the sink is not installed and the
        // test body does not run.
        if (run("command -v ffmpeg && command -v sox").status != 0)
            GTEST_SKIP() << "ffmpeg and sox make the inputs";
        set_log_sink(&capture);
    }
    void TearDown() override { set_log_sink(nullptr); }

    static std::vector<std::string> take_warnings() {
        std::lock_guard lock(g_warnings_mutex);
        // Takes the messages and leaves the list empty, so that the next decode's warnings are not
        // mixed with these.
        return std::exchange(g_warnings, {});
    }
};

// Works on its own copy, so the caller can go on using the whole file.
Bytes cut(Bytes b, std::size_t size) {
    b.resize(size);
    return b;
}

// Every block read from `bytes`, `n` frames at a time, put together; or the
// error that stopped the reading.
struct Read {
    std::vector<std::vector<float>> channels;
    AudioInfo info;
    // Set once any block has reported it, and kept from then on.
    bool uneven = false;
};
Result<Read, AudioError> read_all(const Bytes& bytes, const char* ext, std::uint64_t n) {
    // There are three outcomes: an error, success with an empty optional for a file that the own
    // readers take, or blocks to read.
    auto opened = library_blocks(bytes, ext);
    if (!opened)
        return err(std::move(opened).error());
    EXPECT_TRUE(opened->has_value());
    // EXPECT_TRUE does not stop the function, and an ASSERT cannot be used where a value is
    // returned, so the empty case leaves here before the optional is dereferenced.
    if (!opened->has_value())
        return err(AudioError::malformed("not FFmpeg's"));
    decoder::Blocks& blocks = **opened;
    Read r;
    while (!blocks.ended()) {
        auto block = blocks.read(n);
        if (!block)
            return err(std::move(block).error());
        // Only the block that reaches the end may be short. With n = 1000, 2500 frames come as
        // 1000, 1000 and 500.
        EXPECT_TRUE(blocks.ended() || block->empty() || block->front().size() == n);
        r.channels.resize(block->size());
        for (std::size_t c = 0; c < block->size(); ++c)
            r.channels[c].insert(r.channels[c].end(), (*block)[c].begin(), (*block)[c].end());
        r.uneven = r.uneven || blocks.uneven();
    }
    // Reading on after the end must succeed and give no frames, not an error.
    auto after = blocks.read(n);
    EXPECT_TRUE(after.ok() && (after->empty() || after->front().empty()));
    r.info = blocks.info();
    return r;
}

TEST_F(FfmpegBlocks, BlocksPutTogetherAreTheWholeDecode) {
    ScratchDir dir;
    const auto wav = dir / "in.wav";
    // The two channels get different tones, so swapped or mixed channels would show. Three seconds
    // at 48000 Hz are 144000 frames.
    ASSERT_EQ(
        run("sox -n -r 48000 -b 16 -c 2 " + quoted(wav) + " synth 3 sine 300-5000 sine 500 gain -6").status,
        0);
    struct Input {
        const char* name;
        std::string make; // from in.wav to the file
        const char* ext;
    };
    const Input inputs[] = {
        {"mp3", "-c:a libmp3lame -b:a 128k", "mp3"},
        {"ogg", "-c:a libvorbis", "ogg"},
        {"m4a, index at the end", "-c:a aac", "m4a"},
        {"m4a, index first", "-c:a aac -movflags +faststart", "m4a"},
        {"mono mp3 at 22050 Hz", "-ac 1 -ar 22050 -c:a libmp3lame", "mp3"},
        {"A-law WAV", "-c:a pcm_alaw", "wav"},
    };
    for (const Input& in : inputs) {
        SCOPED_TRACE(in.name);
        const auto file = dir / (std::string("out.") + in.ext);
        ASSERT_EQ(run("ffmpeg -v error -y -i " + quoted(wav) + " " + in.make + " " + quoted(file)).status, 0);
        const Bytes whole = read_file(file);
        for (const bool cut_short : {false, true}) {
            SCOPED_TRACE(cut_short ? "cut short" : "whole");
            // The cut keeps the first three fifths, so the blocks are also compared on a stream
            // that stops midway. An M4A with its index at the end loses it here, while one with
            // the index first keeps it.
            const Bytes bytes = cut_short ? cut(whole, whole.size() * 3 / 5) : whole;
            auto want = decode(bytes, in.ext);
            // Taken before the blocks are read, because both ways of decoding log to the same
            // list.
            const auto want_warnings = take_warnings();
            // 1000 frames at a time make many small blocks, 65536 a few, and 1 << 20 is more than
            // the whole input, so everything fits in one.
            for (const std::uint64_t n : {1000u, 65536u, 1u << 20}) {
                SCOPED_TRACE(n);
                auto got = read_all(bytes, in.ext, n);
                // Compared before looking at the outcome, so the warnings must match for failed
                // decodes too.
                EXPECT_EQ(take_warnings(), want_warnings);
                if (!want.ok()) { // an M4A cut before its index
                    ASSERT_FALSE(got.ok());
                    EXPECT_EQ(got.error().message(), want.error().message());
                    continue;
                }
                ASSERT_TRUE(got.ok()) << got.error().message();
                EXPECT_FALSE(got->uneven);
                // Exact equality with no tolerance: the block size must not change a single
                // sample.
                EXPECT_EQ(got->channels, want->channels);
                EXPECT_EQ(got->info.frames, want->info.frames);
                EXPECT_EQ(got->info.channels, want->info.channels);
                EXPECT_EQ(got->info.sample_rate, want->info.sample_rate);
                EXPECT_EQ(got->info.sample_format, want->info.sample_format);
                EXPECT_EQ(got->info.format, want->info.format);
            }
        }
    }
}

// An MP3 that turns mono midway: decode() gives its channels different
// lengths, which the blocks say they cannot show.
TEST_F(FfmpegBlocks, ChannelsThatComeToDifferAreNamed) {
    ScratchDir dir;
    const auto wav = dir / "in.wav";
    ASSERT_EQ(run("sox -n -r 48000 -b 16 -c 2 " + quoted(wav) + " synth 2 sine 300 sine 500 gain -6").status,
              0);
    const auto stereo = dir / "stereo.mp3";
    const auto mono = dir / "mono.mp3";
    ASSERT_EQ(run("ffmpeg -v error -y -i " + quoted(wav) + " -c:a libmp3lame " + quoted(stereo)).status, 0);
    ASSERT_EQ(run("ffmpeg -v error -y -i " + quoted(wav) + " -ac 1 -c:a libmp3lame " + quoted(mono)).status,
              0);
    Bytes bytes = read_file(stereo);
    const Bytes second = read_file(mono);
    // MP3 frames carry their own headers and the format needs no index for the whole file, so two
    // streams put end to end can be decoded as one whose channel count changes midway.
    bytes.insert(bytes.end(), second.begin(), second.end());
    auto want = decode(bytes, "mp3");
    ASSERT_TRUE(want.ok()) << want.error().message();
    ASSERT_EQ(want->channels.size(), 2u);
    // Makes sure the input does what the test needs: with channels of equal length, the check of
    // `uneven` below would prove nothing.
    ASSERT_NE(want->channels[0].size(), want->channels[1].size());
    // The stereo part is about 96000 frames, so the first block lies wholly inside it and the
    // change comes in a later one. That is why read_all gathers `uneven` over the blocks.
    auto got = read_all(bytes, "mp3", 65536);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_TRUE(got->uneven);
}

// Errors come as decode() gives them: at the start for a file FFmpeg cannot
// read, and none for a file the own readers take.
TEST_F(FfmpegBlocks, OwnReadersFilesAreNotTakenAndErrorsAreDecodes) {
    ScratchDir dir;
    const auto wav = dir / "in.wav";
    const auto flac = dir / "in.flac";
    ASSERT_EQ(run("sox -n -r 48000 -b 16 -c 2 " + quoted(wav) + " synth 0.2 sine 300").status, 0);
    ASSERT_EQ(run("sox " + quoted(wav) + " " + quoted(flac)).status, 0);
    for (const auto& own : {wav, flac}) {
        // No extension is given, so the bytes alone must show that the file belongs to the own
        // readers.
        auto opened = library_blocks(read_file(own), std::nullopt);
        ASSERT_TRUE(opened.ok()) << opened.error().message();
        EXPECT_FALSE(opened->has_value()) << own;
    }
    // The repeated byte is not 0xFF, so there is no MPEG frame sync anywhere, and only the
    // extension calls this an MP3.
    const Bytes junk(5000, 0x42);
    auto want = decode(junk, "mp3");
    ASSERT_FALSE(want.ok());
    auto got = read_all(junk, "mp3", 4096);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), want.error().message());
}

} // namespace
} // namespace velmora::audio_io
