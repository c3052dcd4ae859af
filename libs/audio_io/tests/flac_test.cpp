/*
 * Checks the FLAC writer from its smallest pieces up to whole streams. Header fields, frame
 * numbers, checksums and subframe choices are held against values worked out by hand, without any
 * decoder. One test instead goes through encode() and analyse(), which hands the stream to the
 * flac command-line tool and parses its text report, so that tool must be installed for it to
 * pass.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "tool_support.h"
#include "velmora/audio_io/flac.h"
#include "velmora/audio_io/write.h"

namespace velmora::audio_io {
namespace {

using test_support::quoted;
using test_support::run;
using test_support::ScratchDir;

// An order of -1 means that the report gave none for this subframe.
struct AnalysedSubframe {
    std::string type;
    int order = -1;
};
struct AnalysedFrame {
    long blocksize = 0;
    long sample_rate = 0;
    std::vector<AnalysedSubframe> subframes;
};

// Returns the text between "key=" and the next tab or newline, or the rest of the line if neither
// follows; a missing key gives "". With key "order", a line holding "type=FIXED", a tab and
// "order=2" gives "2". The match is a plain substring search, so a longer key with the same ending
// would win if it came earlier in the line.
std::string field(const std::string& line, const std::string& key) {
    auto at = line.find(key + "=");
    if (at == std::string::npos)
        return "";
    at += key.size() + 1;
    return line.substr(at, line.find_first_of("\t\n", at) - at);
}

// The frames and subframes of a stream as the reference decoder sees them.
std::vector<AnalysedFrame> analyse(const std::vector<std::uint8_t>& stream) {
    ScratchDir dir;
    test_support::write_file(dir / "a.flac", stream);
    // -a asks for the analysis report instead of decoded audio, -s silences progress output, and
    // -c sends the report to standard output.
    auto r = run("flac -a -s -c " + quoted(dir / "a.flac"));
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<AnalysedFrame> frames;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 tests for a prefix. Subframe lines are told apart by their leading
        // tab and belong to the latest frame line; the emptiness check keeps back() from being
        // called before there is one.
        if (line.rfind("frame=", 0) == 0) {
            frames.push_back(
                {std::stol(field(line, "blocksize")), std::stol(field(line, "sample_rate")), {}});
        } else if (line.rfind("\tsubframe=", 0) == 0 && !frames.empty()) {
            std::string order = field(line, "order");
            frames.back().subframes.push_back({field(line, "type"), order.empty() ? -1 : std::stoi(order)});
        }
    }
    return frames;
}

std::vector<std::uint8_t> encode(const std::vector<std::vector<float>>& audio, std::uint32_t rate,
                                 PcmEncoding enc = PcmEncoding::Int16) {
    // A failure is recorded without stopping, since a fatal gtest assertion cannot be used in a
    // function that returns a value; the caller then gets an empty stream.
    auto r = flac::write(channel_views(audio), rate, enc, false);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : std::vector<std::uint8_t>{};
}

TEST(FlacStream, EmptyStreamIsMagicAndStreamInfo) {
    const auto bytes = encode({{}, {}}, 44100);
    // 44100 Hz, 2 channels, 16 bits, 0 samples: 0AC44 | 001 | 01111 | 36 zero bits.
    std::vector<std::uint8_t> want = {'f', 'L', 'a', 'C', 0x80, 0, 0, 0x22, 0x10, 0,    0x10,
                                      0,   0,   0,   0,   0,    0, 0, 0x0A, 0xC4, 0x42, 0xF0};
    // The 20 bytes added are the low 32 bits of the sample total and the 16-byte MD5 field, making
    // 4 bytes of magic, 4 of block header and 34 of STREAMINFO.
    want.resize(42, 0);
    EXPECT_EQ(bytes, want);
}

TEST(FlacStream, StreamInfoRecordsTheTotal) {
    // Offset 14 skips the 4-byte block header and 10 bytes of block and frame sizes. The fields
    // straddle bytes: 0x0F is the rate's last four bits, 111 for the channels and the top bit of
    // 10111 for the width, and 0x7F is the width's other four bits and the first four of the
    // total.
    const auto info = flac::stream_info(8, 384000, 24, (1ull << 36) - 1);
    // 384000 = 0x5DC00, channels-1 = 7, bits-1 = 23, total all ones.
    EXPECT_EQ(std::vector<std::uint8_t>(info.begin() + 14, info.begin() + 22),
              (std::vector<std::uint8_t>{0x5D, 0xC0, 0x0F, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(FlacSubframe, ChoosesConstantFixedOrVerbatim) {
    auto choose = [](std::vector<std::int64_t> x, std::uint32_t bits) {
        flac::BitWriter bw;
        auto choice = flac::encode_subframe(bw, x, bits);
        return std::make_pair(choice, bw.bit_count());
    };
    // Digital silence: the header byte and one 16-bit value.
    auto [silence, silence_bits] = choose(std::vector<std::int64_t>(4096, 0), 16);
    EXPECT_EQ(silence.type, flac::SubframeType::Constant);
    EXPECT_EQ(silence_bits, 24u);
    // A block of one sample is always CONSTANT.
    EXPECT_EQ(choose({123}, 16).first.type, flac::SubframeType::Constant);
    // A ramp: order 2 leaves zero residuals and beats orders 0 and 1.
    std::vector<std::int64_t> ramp(4096);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<std::int64_t>(i) - 2000;
    // Order 1 would leave residuals of 1, at three bits each in a Rice code. Order 2 leaves zeros
    // at one bit each, so the block stays under two bits a sample; higher orders only add warm-up
    // samples.
    auto [r, ramp_bits] = choose(ramp, 16);
    EXPECT_EQ(r.type, flac::SubframeType::Fixed);
    EXPECT_EQ(r.order, 2u);
    EXPECT_LT(ramp_bits, 4096u * 2);
    // Full-scale 32-bit noise: every predictor is overflowing or larger.
    std::vector<std::int64_t> noise(4096);
    std::uint64_t s = 88172645463325252ull;
    for (auto& v : noise) {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        v = static_cast<std::int32_t>(s);
    }
    auto [n, noise_bits] = choose(noise, 32);
    EXPECT_EQ(n.type, flac::SubframeType::Verbatim);
    // The subframe header byte, then each sample stored whole in 32 bits.
    EXPECT_EQ(noise_bits, 8u + 4096 * 32);
}

TEST(FlacStream, ReferenceDecoderSeesTheBlocksAndSubframesWeChose) {
    // 10000 frames: blocks of 4096, 4096 and 1808; channel 0 silent, channel 1 a ramp.
    std::vector<std::vector<float>> audio(2, std::vector<float>(10000, 0.0f));
    // The ramp climbs one 16-bit step per frame. The offset is 4915.2 steps, so sample i rounds to
    // i - 4915 and the second differences stay exactly zero.
    for (std::size_t i = 0; i < 10000; ++i)
        audio[1][i] = static_cast<float>(i) / 32768.0f - 0.15f;
    const auto bytes = encode(audio, 44100);
    const auto frames = analyse(bytes);
    ASSERT_EQ(frames.size(), 3u);
    const long sizes[] = {4096, 4096, 1808};
    for (std::size_t f = 0; f < 3; ++f) {
        EXPECT_EQ(frames[f].blocksize, sizes[f]);
        ASSERT_EQ(frames[f].subframes.size(), 2u);
        EXPECT_EQ(frames[f].subframes[0].type, "CONSTANT");
        EXPECT_EQ(frames[f].subframes[1].type, "FIXED");
        EXPECT_EQ(frames[f].subframes[1].order, 2);
    }
    // STREAMINFO keeps 4096 for both block sizes, even after the short block.
    EXPECT_EQ(test_support::be16(bytes, 8), 4096);
    EXPECT_EQ(test_support::be16(bytes, 10), 4096);
}

TEST(FlacFrame, SampleRateCodes) {
    struct Row {
        std::uint32_t rate;
        std::uint32_t code;
        std::uint32_t extra;
        unsigned extra_bits;
    };
    // Rates without a code of their own carry extra bits: code 12 counts kHz in 8 bits, 13 Hz in
    // 16 bits and 14 tens of Hz in 16 bits. So 255000 still fits code 12, while 256000 needs 14
    // with 25600. 100001 fits none of them and gets 0, which sends the decoder to STREAMINFO.
    const Row rows[] = {
        {44100, 9, 0, 0},        {48000, 10, 0, 0},    {8000, 4, 0, 0},         {192000, 3, 0, 0},
        {11025, 13, 11025, 16},  {100000, 12, 100, 8}, {352800, 14, 35280, 16}, {384000, 14, 38400, 16},
        {655350, 14, 65535, 16}, {100001, 0, 0, 0},    {255000, 12, 255, 8},    {256000, 14, 25600, 16},
    };
    for (const Row& row : rows) {
        const auto rc = flac::rate_code(row.rate);
        EXPECT_EQ(rc.code, row.code) << row.rate;
        EXPECT_EQ(rc.extra, row.extra) << row.rate;
        EXPECT_EQ(rc.extra_bits, row.extra_bits) << row.rate;
    }
}

TEST(FlacFrame, Utf8FrameNumbers) {
    // The values sit at the edges where the length changes. 128 is binary 10 000000, giving 0xC2
    // 0x80. From 2^31 on, the lead byte 0xFE carries no value bits and six continuation bytes hold
    // all 36.
    const std::pair<std::uint64_t, std::vector<std::uint8_t>> rows[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0xC2, 0x80}},
        {2047, {0xDF, 0xBF}},
        {2048, {0xE0, 0xA0, 0x80}},
        {65536, {0xF0, 0x90, 0x80, 0x80}},
        {(1ull << 31) - 1, {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
        {1ull << 31, {0xFE, 0x82, 0x80, 0x80, 0x80, 0x80, 0x80}},
        {(1ull << 36) - 1, {0xFE, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
    };
    for (const auto& [number, want] : rows) {
        flac::BitWriter bw;
        flac::write_utf8_number(bw, number);
        EXPECT_EQ(bw.bytes(), want) << number;
    }
}

TEST(FlacFrame, ChecksumsMatchTheirPolynomials) {
    const std::string check = "123456789";
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(check.data()),
                                              check.size());
    // These are the published check values for this input with polynomials 0x07 and 0x8005, zero
    // start and most significant bit first; a bit-reflected CRC would give other results.
    EXPECT_EQ(flac::crc8(bytes), 0xF4);
    EXPECT_EQ(flac::crc16(bytes), 0xFEE8);
}

TEST(FlacParams, RefusesWhatFlacCannotHold) {
    struct Row {
        std::uint64_t channels;
        std::uint32_t rate;
        PcmEncoding enc;
        const char* message;
    };
    const Row rows[] = {
        {9, 48000, PcmEncoding::Int16, "unsupported audio: FLAC supports at most 8 channels, got 9"},
        {2, 700000, PcmEncoding::Int16, "unsupported audio: FLAC sample rate 700000 exceeds 655350 Hz"},
        {2, 48000, PcmEncoding::Float32, "unsupported audio: FLAC cannot store 32-bit float samples"},
        {0, 48000, PcmEncoding::Int16, "audio encode failed: buffer has no channels"},
        {2, 0, PcmEncoding::Int16, "audio encode failed: sample rate is 0"},
    };
    for (const Row& row : rows) {
        auto r = flac::check_params(row.channels, row.rate, row.enc);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), row.message);
    }
    // Both limits are themselves allowed, and success yields the bits per sample.
    EXPECT_EQ(*flac::check_params(8, 655350, PcmEncoding::Int24), 24u);
}

TEST(FlacStream, DitheredWritesAreReproducible) {
    const std::vector<std::vector<float>> audio(2, std::vector<float>(5000, 0.0f));
    // Equal output needs each call to start its dither from the same state; noise carried over
    // from the first call would change the second stream.
    auto a = write(audio, 48000, WriteSpec{std::nullopt, true, PcmEncoding::Int24, WriteFormat::Flac});
    auto b = write(audio, 48000, WriteSpec{std::nullopt, true, PcmEncoding::Int24, WriteFormat::Flac});
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(*a, *b);
    // Dithered silence is not constant, so it is bigger than undithered silence.
    auto plain = write(audio, 48000, WriteSpec{std::nullopt, false, PcmEncoding::Int24, WriteFormat::Flac});
    EXPECT_GT(a->size(), plain->size());
}

} // namespace
} // namespace velmora::audio_io
