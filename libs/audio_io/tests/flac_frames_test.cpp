// The frame-by-frame FLAC reader against FFmpeg's decode of the same streams,
// made at test time by the reference encoder and by our own.

#include <gtest/gtest.h>
#include <velmora_test_paths.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tool_support.h"
#include "velmora/audio_io/decode.h"
#include "velmora/audio_io/ffmpeg_decode.h"
#include "velmora/audio_io/flac.h"
#include "velmora/audio_io/flac_decode.h"
#include "velmora/audio_io/write.h"

namespace velmora::audio_io {
namespace {

using test_support::quoted;
using test_support::read_file;
using test_support::run;
using test_support::ScratchDir;

// Every frame the reader gives, appended per channel; nothing when it hands
// the stream back.
std::optional<std::vector<std::vector<float>>> read_frames(std::span<const std::uint8_t> bytes) {
    auto reader = flac::FrameReader::open(bytes);
    if (!reader)
        return std::nullopt;
    std::vector<std::vector<float>> out(reader->info().channels);
    for (;;) {
        const auto step = reader->next();
        if (step == flac::FrameReader::Step::Unhandled)
            return std::nullopt;
        if (step == flac::FrameReader::Step::End)
            return out;
        for (std::size_t c = 0; c < out.size(); ++c)
            out[c].insert(out[c].end(), reader->frame()[c].begin(), reader->frame()[c].end());
    }
}

std::vector<std::uint8_t> reference_flac(const ScratchDir& dir, const std::string& sox_format,
                                         const std::string& synth, const std::string& flac_options) {
    const auto wav = dir / "in.wav";
    const auto flac = dir / "in.flac";
    auto made = run("sox -n " + sox_format + " " + quoted(wav) + " synth " + synth);
    EXPECT_EQ(made.status, 0) << made.out;
    auto encoded = run("flac -s -f " + flac_options + " -o " + quoted(flac) + " " + quoted(wav));
    EXPECT_EQ(encoded.status, 0) << encoded.out;
    return read_file(flac);
}

TEST(FlacFrames, SamplesAndDescriptionAreFfmpegs) {
    struct Row {
        const char* sox_format;
        const char* synth;
        const char* flac_options;
    };
    const Row rows[] = {
        {"-r 48000 -b 24 -c 2", "1.3 sine 110-1760 pinknoise gain -8", "-5"}, // mid/side, LPC
        {"-r 44100 -b 16 -c 2", "20000s square 441 whitenoise", "-8"},        // high orders
        {"-r 22050 -b 8 -c 1", "3333s sine 300", "-0"},                       // fixed predictors
        {"-r 96000 -b 24 -c 6", "9000s whitenoise gain -1", "-5 -b 1152"},    // six channels
        {"-r 32000 -b 16 -c 2", "5000s sine 500 vol 0", "-8 -b 192"},         // constant subframes
        {"-r 48000 -b 16 -c 1", "1s sine 100", "-5"},                         // a single frame of one sample
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.sox_format) + " " + row.synth + " " + row.flac_options);
        ScratchDir dir;
        const auto bytes = reference_flac(dir, row.sox_format, row.synth, row.flac_options);
        auto want = decoder::decode(bytes, ContainerKind::Flac);
        ASSERT_TRUE(want.ok()) << want.error().message();
        auto got = read_frames(bytes);
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(*got == want->channels);
        // The whole-file path takes the same reader, and describes the file as FFmpeg does.
        auto whole = decode(bytes);
        ASSERT_TRUE(whole.ok());
        EXPECT_TRUE(whole->channels == want->channels);
        EXPECT_EQ(whole->info.frames, want->info.frames);
        EXPECT_EQ(whole->info.channels, want->info.channels);
        EXPECT_EQ(whole->info.sample_rate, want->info.sample_rate);
        EXPECT_EQ(whole->info.sample_format, want->info.sample_format);
    }
    // Our own encoder's streams, 16 and 24 bits.
    std::vector<std::vector<float>> audio(3, std::vector<float>(10001));
    for (std::size_t i = 0; i < audio[0].size(); ++i)
        for (std::size_t c = 0; c < audio.size(); ++c)
            audio[c][i] = static_cast<float>(std::sin(0.001 * static_cast<double>(i * (c + 1)))) * 0.9f;
    for (auto encoding : {PcmEncoding::Int16, PcmEncoding::Int24}) {
        auto bytes = flac::write(channel_views(audio), 44100, encoding, true);
        ASSERT_TRUE(bytes.ok());
        auto want = decoder::decode(*bytes, ContainerKind::Flac);
        ASSERT_TRUE(want.ok());
        auto got = read_frames(*bytes);
        ASSERT_TRUE(got.has_value());
        EXPECT_TRUE(*got == want->channels);
    }
}

// 32-bit streams (which FFmpeg does not decode) read as the reference decoder
// reads them: each one against `flac -d`'s output read back through our own
// WAV reader, and counted by `info` as decoding gives them. The rows cover
// one, two and six channels, small, usual and large blocks, the four stereo
// codings, a 33-bit side channel, wasted bits and a total left unknown.
TEST(FlacFrames, ThirtyTwoBitStreamsReadAsTheReferenceDecoderReadsThem) {
    struct Row {
        const char* name;
        const char* sox; // what follows "sox -n" before the file name, then the effects
        const char* effects;
        const char* flac_options;
        bool unknown_total;
    };
    const Row rows[] = {
        {"mono", "-r 44100 -b 32 -c 1", "synth 2 sine 300 pinknoise gain -3", "-5", false},
        {"left/side", "-r 48000 -b 32 -c 2", "synth 1 whitenoise whitenoise remix 1 1,2v0.01", "-8", false},
        {"right/side", "-r 48000 -b 32 -c 2", "synth 1 whitenoise whitenoise remix 1,2v0.03 1v0.5", "-8",
         false},
        // The side channel of a channel and its inverse takes all 33 bits.
        {"mid/side, full scale", "-r 48000 -b 32 -c 2",
         "synth 1 whitenoise whitenoise gain -0.1 remix 1 1v-1,2v0.00001", "-8", false},
        {"six channels, 1152 a block", "-r 96000 -b 32 -c 6", "synth 9000s whitenoise gain -2", "-5 -b 1152",
         false},
        {"fixed predictors, 192 a block", "-r 22050 -b 32 -c 2", "synth 5000s sine 300 sine 500", "-0 -b 192",
         false},
        {"16384 a block", "-r 48000 -b 32 -c 2", "synth 40000s sine 110-1760 pinknoise", "-8 --lax -b 16384",
         false},
        // 16-bit samples in a 32-bit stream, and square waves of half scale.
        {"wasted bits",
         "-r 44100 -b 16 -c 2 -e signed -t raw - synth 9000s sine 440 sine 660 gain -3 | "
         "sox -t raw -r 44100 -b 16 -c 2 -e signed - -b 32",
         "", "-5", false},
        {"wasted bits, constant runs", "-r 44100 -b 32 -c 2", "synth 9000s square 441 square 660 vol 0.5",
         "-5", false},
        {"unknown total", "-r 48000 -b 32 -c 2", "synth 30000s whitenoise whitenoise remix 1 1,2v0.01", "-5",
         true},
        {"unknown total, one frame", "-r 8000 -b 32 -c 1", "synth 1000s sine 100", "-5", true},
    };
    std::set<std::string> codings;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchDir dir;
        const auto wav = dir / "in.wav", flac = dir / "in.flac", ref = dir / "ref.wav", ana = dir / "in.ana";
        ASSERT_EQ(run("sox -n " + std::string(row.sox) + " " + quoted(wav) + " " + row.effects).status, 0);
        ASSERT_EQ(
            run("flac -s -f " + std::string(row.flac_options) + " -o " + quoted(flac) + " " + quoted(wav))
                .status,
            0);
        auto bytes = read_file(flac);
        ASSERT_EQ(flac::read_stream_info(bytes, 8).bits, 32u);
        if (row.unknown_total) {
            bytes[8 + 13] &= 0xF0;
            std::fill(bytes.begin() + 8 + 14, bytes.begin() + 8 + 18, 0);
            std::ofstream(flac, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        }
        ASSERT_EQ(run("flac -s -d -f -o " + quoted(ref) + " " + quoted(flac)).status, 0);
        ASSERT_EQ(run("flac -s -a -f -o " + quoted(ana) + " " + quoted(flac)).status, 0);
        const std::string analysis = run("cat " + quoted(ana)).out;
        for (const char* coding : {"INDEPENDENT", "LEFT_SIDE", "RIGHT_SIDE", "MID_SIDE"})
            if (analysis.find(std::string("channel_assignment=") + coding) != std::string::npos)
                codings.insert(coding);

        auto want = decode(read_file(ref));
        ASSERT_TRUE(want.ok()) << want.error().message();
        auto got = decode(bytes);
        ASSERT_TRUE(got.ok()) << got.error().message();
        EXPECT_EQ(got->frames(), want->frames());
        EXPECT_TRUE(got->channels == want->channels);
        EXPECT_EQ(got->info.sample_format, SampleFormat::Int32);
        // `info` counts them from the frames' checksums alone, as decoding gives them.
        auto info = probe(bytes);
        ASSERT_TRUE(info.ok()) << info.error().message();
        EXPECT_EQ(info->frames, want->frames());
        EXPECT_EQ(info->channels, want->info.channels);
        EXPECT_EQ(info->sample_format, SampleFormat::Int32);
        ASSERT_TRUE(flac::counted_info(bytes).has_value());
    }
    EXPECT_EQ(codings.size(), 4u);

    // Damaged, such a stream is refused, with its total known or not: no
    // other reader could give its samples.
    ScratchDir dir;
    ASSERT_EQ(run("sox -n -r 48000 -b 32 -c 2 " + quoted(dir / "in.wav") + " synth 20000s sine 300 sine 301")
                  .status,
              0);
    ASSERT_EQ(run("flac -s -f -5 -o " + quoted(dir / "in.flac") + " " + quoted(dir / "in.wav")).status, 0);
    auto flipped = read_file(dir / "in.flac");
    flipped[flipped.size() / 2] ^= 0x5A;
    auto unknown = flipped;
    unknown[8 + 13] &= 0xF0;
    std::fill(unknown.begin() + 8 + 14, unknown.begin() + 8 + 18, 0);
    for (const auto& bytes : {flipped, unknown}) {
        EXPECT_FALSE(decode(bytes).ok());
        EXPECT_FALSE(probe(bytes).ok());
    }
}

// 32-bit streams whose checksums hold but whose predictions leave the
// stream's range, and would go on to overflow if the samples past it fed
// later ones: two found by fuzzing (an LPC subframe of a low order and one of
// a high order) and one fixed predictor of order 4 built to grow. Each is
// refused at the first such sample (the sanitizer build reports any
// overflow), with the message of every 32-bit stream that cannot be read.
TEST(FlacFrames, PredictionsPastTheRangeAreRefusedBeforeTheyOverflow) {
    const std::filesystem::path data = std::filesystem::path(VELMORA_SOURCE_DIR) / "libs/audio_io/tests/data";
    for (const char* name :
         {"past_range_lpc.flac", "past_range_lpc_high_order.flac", "past_range_fixed_order_4.flac"}) {
        SCOPED_TRACE(name);
        const auto bytes = read_file(data / name);
        ASSERT_EQ(flac::read_stream_info(bytes, 8).bits, 32u);
        EXPECT_FALSE(read_frames(bytes).has_value());
        auto decoded = decode(bytes);
        ASSERT_FALSE(decoded.ok());
        EXPECT_EQ(decoded.error().message(),
                  "malformed audio: the 32-bit FLAC stream cannot be read to its end");
    }
}

// Whatever the reader cannot vouch for goes back to FFmpeg, which decides as
// it always has: the reader never gives samples of its own for such a stream.
TEST(FlacFrames, DamagedStreamsAreHandedBack) {
    ScratchDir dir;
    const auto good = reference_flac(dir, "-r 48000 -b 16 -c 2", "40000s sine 200-2000 whitenoise", "-5");
    ASSERT_TRUE(read_frames(good).has_value());
    auto changed = [&](auto edit) {
        auto b = good;
        edit(b);
        return b;
    };
    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> cases = {
        {"flipped byte mid-file", changed([](auto& b) { b[b.size() / 2] ^= 0x5A; })},
        {"flipped bit in the last frame", changed([](auto& b) { b[b.size() - 40] ^= 0x01; })},
        {"cut short", changed([](auto& b) { b.resize(b.size() * 2 / 3); })},
        {"trailing tag", changed([](auto& b) {
             b.insert(b.end(), {'T', 'A', 'G', 0, 0, 0});
         })},
        {"total too large", changed([](auto& b) { b[8 + 17] ^= 0x01; })},
        {"no total", changed([](auto& b) { std::fill(b.begin() + 8 + 13, b.begin() + 8 + 18, 0); })},
        {"truncated metadata", changed([](auto& b) { b.resize(30); })},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(read_frames(bytes).has_value());
        auto ffmpeg = decoder::decode(bytes, ContainerKind::Flac);
        auto ours = decode(bytes);
        ASSERT_EQ(ours.ok(), ffmpeg.ok());
        if (ours.ok())
            EXPECT_TRUE(ours->channels == ffmpeg->channels);
        else
            EXPECT_EQ(ours.error().message(), ffmpeg.error().message());
    }
}

// A CRC-16 whose low byte is zero comes to zero a byte before its frame
// ends too: a stream cut by that byte is not counted as whole, and `info`
// gives what decoding the cut stream gives.
TEST(FlacFrames, AStreamCutInsideItsLastChecksumIsNotCountedAsWhole) {
    std::optional<std::vector<std::uint8_t>> whole;
    for (std::size_t n = 5000; n < 5000 + 4096 && !whole; ++n) {
        std::vector<float> x(n);
        for (std::size_t i = 0; i < n; ++i)
            x[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
        auto bytes = flac::write(channel_views(std::vector<std::vector<float>>{x, x}), 48000,
                                 PcmEncoding::Int16, true);
        ASSERT_TRUE(bytes.ok());
        if (bytes->back() == 0)
            whole = *bytes;
    }
    ASSERT_TRUE(whole.has_value());
    ASSERT_TRUE(flac::counted_info(*whole).has_value());
    auto cut = *whole;
    cut.pop_back();
    EXPECT_FALSE(flac::counted_info(cut).has_value());
    auto decoded = decode(cut);
    auto ours = probe(cut);
    ASSERT_EQ(ours.ok(), decoded.ok());
    if (ours.ok())
        EXPECT_EQ(ours->frames, decoded->frames());
}

// `info` answers what decoding gives: a stream the reader takes is counted by
// the reader's own walk over its frames, anything else by FFmpeg decoding it;
// the rest of the description is FFmpeg's either way.
TEST(FlacFrames, InfoCountsWhatDecodingGives) {
    ScratchDir dir;
    const auto good = reference_flac(dir, "-r 48000 -b 16 -c 2", "40000s sine 200-2000 whitenoise", "-5");
    auto changed = [&](auto edit) {
        auto b = good;
        edit(b);
        return b;
    };
    auto total = [](std::vector<std::uint8_t>& b, std::uint64_t n) {
        for (int i = 0; i < 4; ++i)
            b[8 + 17 - i] = static_cast<std::uint8_t>(n >> (8 * i));
    };
    auto own =
        flac::write(channel_views(std::vector<std::vector<float>>(3, std::vector<float>(10001, 0.25f))),
                    44100, PcmEncoding::Int24, true);
    ASSERT_TRUE(own.ok());
    // 24000 samples in blocks of 4096, STREAMINFO then made to end at the fifth block.
    auto short_total = reference_flac(dir, "-r 48000 -b 16 -c 1", "24000s sine 300 whitenoise", "-5 -b 4096");
    ASSERT_EQ(run("metaflac --set-total-samples=20480 " + quoted(dir / "in.flac")).status, 0);
    short_total = read_file(dir / "in.flac");
    // Two streams end to end: the second one's frame numbers start again.
    auto joined = reference_flac(dir, "-r 48000 -b 16 -c 2", "24000s sine 300", "-5");
    const auto second = reference_flac(dir, "-r 48000 -b 16 -c 2", "9600s sine 900", "-5");
    joined.insert(joined.end(), second.begin(), second.end());
    struct Row {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool counted;         // by the reader's own walk
        std::uint64_t frames; // what decoding gives
    };
    // (sox makes the samples at 48 kHz and converts them to the rate asked for.)
    const Row rows[] = {
        {"whole", good, true, 40000},
        {"our own encoder's", *own, true, 10001},
        {"one frame", reference_flac(dir, "-r 44100 -b 24 -c 1", "1000s sine 100", "-5"), true, 919},
        {"six channels, 1152 a block",
         reference_flac(dir, "-r 96000 -b 24 -c 6", "9000s whitenoise", "-5 -b 1152"), true, 18000},
        {"total at an earlier frame boundary", short_total, false, 24000},
        {"two streams joined", joined, false, 33600},
        {"flipped byte mid-file", changed([](auto& b) { b[b.size() / 2] ^= 0x5A; }), false, 0},
        {"flipped bit in the last frame", changed([](auto& b) { b[b.size() - 40] ^= 0x01; }), false, 0},
        {"cut short", changed([](auto& b) { b.resize(b.size() * 2 / 3); }), false, 0},
        {"cut by one byte", changed([](auto& b) { b.pop_back(); }), false, 0},
        {"trailing tag", changed([](auto& b) {
             b.insert(b.end(), {'T', 'A', 'G', 0, 0, 0});
         }),
         false, 40000},
        {"total one too many", changed([&](auto& b) { total(b, 40001); }), false, 40000},
        {"total one too few", changed([&](auto& b) { total(b, 39999); }), false, 40000},
        {"total half the frames", changed([&](auto& b) { total(b, 20000); }), false, 40000},
        {"eight channels declared", changed([](auto& b) { b[8 + 12] |= 7 << 1; }), false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto counted = flac::counted_info(row.bytes);
        EXPECT_EQ(counted.has_value(), row.counted);
        auto decoded = decode(row.bytes);
        auto ours = probe(row.bytes);
        ASSERT_EQ(ours.ok(), decoded.ok());
        if (!ours.ok()) {
            EXPECT_EQ(ours.error().message(), decoded.error().message());
            continue;
        }
        EXPECT_EQ(ours->frames, decoded->frames());
        if (row.frames != 0)
            EXPECT_EQ(ours->frames, row.frames);
        if (counted)
            EXPECT_EQ(counted->frames, ours->frames);
        auto ffmpeg = decoder::probe(row.bytes, ContainerKind::Flac);
        ASSERT_TRUE(ffmpeg.ok()) << ffmpeg.error().message();
        EXPECT_EQ(ours->frames, ffmpeg->frames);
        EXPECT_EQ(ours->channels, ffmpeg->channels);
        EXPECT_EQ(ours->sample_rate, ffmpeg->sample_rate);
        EXPECT_EQ(ours->sample_format, ffmpeg->sample_format);
        EXPECT_EQ(ours->format, ffmpeg->format);
        EXPECT_EQ(ours->bwf, ffmpeg->bwf);
    }
}

} // namespace
} // namespace velmora::audio_io
