// FLAC and CAF files whose headers misstate their length: the audio really
// present decides what probing and decoding report, a stream that ends
// before what it declares is warned about, and a sample rate no integer holds
// is refused.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tool_support.h"
#include "velmora/audio_io/audio_log.h"
#include "velmora/audio_io/decode.h"
#include "velmora/audio_io/flac.h"
#include "velmora/audio_io/flac_decode.h"
#include "velmora/audio_io/write.h"

namespace velmora::audio_io {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test_support::quoted;
using test_support::read_file;
using test_support::run;
using test_support::ScratchDir;

std::mutex g_warnings_mutex;
std::vector<std::string> g_warnings;

void capture(LogLevel level, std::string_view, std::string_view message) {
    if (level != LogLevel::Warn)
        return;
    std::lock_guard lock(g_warnings_mutex);
    g_warnings.emplace_back(message);
}

class StreamLength : public testing::Test {
protected:
    void SetUp() override { set_log_sink(&capture); }
    void TearDown() override { set_log_sink(nullptr); }

    static std::vector<std::string> take_warnings() {
        std::lock_guard lock(g_warnings_mutex);
        return std::exchange(g_warnings, {});
    }
};

// A stereo stream of `frames` frames from our own encoder (fixed blocks of 4096).
Bytes own_flac(std::size_t frames) {
    std::vector<std::vector<float>> audio(2, std::vector<float>(frames));
    for (std::size_t i = 0; i < frames; ++i) {
        audio[0][i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i))) * 0.5f;
        audio[1][i] = static_cast<float>(std::cos(0.003 * static_cast<double>(i))) * 0.5f;
    }
    auto bytes = flac::write(channel_views(audio), 48000, PcmEncoding::Int16, false);
    EXPECT_TRUE(bytes.ok());
    return bytes.ok() ? *bytes : Bytes{};
}

// STREAMINFO's total-samples field (36 bits at byte 21) set to `total`.
Bytes with_total(Bytes b, std::uint64_t total) {
    b[21] = static_cast<std::uint8_t>((b[21] & 0xF0) | (total >> 32 & 0x0F));
    for (int i = 0; i < 4; ++i)
        b[22 + i] = static_cast<std::uint8_t>(total >> (24 - 8 * i));
    return b;
}

Bytes cut(Bytes b, std::size_t size) {
    b.resize(size);
    return b;
}

void put_be(Bytes& b, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A mono 16-bit big-endian PCM CAF of `frames` frames at `rate`, whose data
// chunk declares `data_size` bytes (edit count included; -1 for "to the end").
Bytes pcm_caf(std::size_t frames, double rate, std::optional<std::int64_t> data_size = std::nullopt) {
    Bytes b = {'c', 'a', 'f', 'f', 0, 1, 0, 0, 'd', 'e', 's', 'c'};
    put_be(b, 32, 8);
    put_be(b, std::bit_cast<std::uint64_t>(rate), 8);
    b.insert(b.end(), {'l', 'p', 'c', 'm'});
    put_be(b, 0, 4);  // flags: big-endian integers
    put_be(b, 2, 4);  // bytes per packet
    put_be(b, 1, 4);  // frames per packet
    put_be(b, 1, 4);  // channels
    put_be(b, 16, 4); // bits
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put_be(b, static_cast<std::uint64_t>(data_size.value_or(4 + 2 * frames)), 8);
    put_be(b, 0, 4); // edit count
    for (std::size_t i = 0; i < frames; ++i)
        put_be(b, static_cast<std::uint16_t>(static_cast<std::int16_t>((i * 37) % 20000 - 10000)), 2);
    return b;
}

TEST_F(StreamLength, RealFramesDecideAndAnEarlyEndIsReported) {
    ScratchDir dir;
    const auto wav = dir / "in.wav";
    const auto reference = dir / "in.flac";
    ASSERT_EQ(run("sox -n -r 48000 -b 16 -c 1 " + quoted(wav) + " synth 30000s sine 300 whitenoise").status,
              0);
    ASSERT_EQ(run("flac -s -f -5 -b 1152 -o " + quoted(reference) + " " + quoted(wav)).status, 0);
    const Bytes ref = read_file(reference);
    const Bytes own = own_flac(20000);
    const Bytes caf = pcm_caf(6000, 44100.0);
    const std::uint64_t max36 = (std::uint64_t{1} << 36) - 1;

    struct Case {
        const char* name;
        Bytes bytes;
        std::uint64_t probed;  // frames `probe` reports
        std::uint64_t decoded; // frames `decode` gives
        const char* warning;   // the one warning of each call, or none
    };
    const Case cases[] = {
        {"intact FLAC (own)", own, 20000, 20000, nullptr},
        {"intact FLAC (reference)", ref, 30000, 30000, nullptr},
        {"STREAMINFO claims 2^36 samples", with_total(own, max36), 20000, 20000,
         "the FLAC stream declares 68719476735 frames but ends after 20000"},
        {"STREAMINFO claims fewer samples", with_total(ref, 1000), 30000, 30000, nullptr},
        // Cut in a frame: what precedes the cut is decoded and counted alike.
        {"FLAC cut in half", cut(own, own.size() / 2), 8192, 8192,
         "the FLAC stream declares 20000 frames but ends after 8192"},
        {"FLAC claiming 2^36 cut in half", cut(with_total(own, max36), own.size() / 2), 8192, 8192,
         "the FLAC stream declares 68719476735 frames but ends after 8192"},
        // Something after the last frame: counted by decoding.
        {"FLAC followed by a tag",
         [&] {
             Bytes b = ref;
             b.insert(b.end(), {'T', 'A', 'G', 1, 2, 3, 4});
             return b;
         }(),
         30000, 30000, nullptr},
        {"intact CAF", caf, 6000, 6000, nullptr},
        {"CAF data to the end", pcm_caf(6000, 44100.0, -1), 6000, 6000, nullptr},
        {"CAF cut short", cut(caf, caf.size() - 2000), 5000, 5000,
         "the CAF data chunk declares 12004 bytes but the file ends after 10004"},
        {"CAF data chunk claiming a gigabyte", pcm_caf(6000, 44100.0, 1 << 30), 6000, 6000,
         "the CAF data chunk declares 1073741824 bytes but the file ends after 12004"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> expected =
            c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{};
        auto probed = probe(c.bytes);
        ASSERT_TRUE(probed.ok()) << probed.error().message();
        EXPECT_EQ(probed->frames, c.probed);
        EXPECT_EQ(take_warnings(), expected);
        auto decoded = decode(c.bytes);
        ASSERT_TRUE(decoded.ok()) << decoded.error().message();
        EXPECT_EQ(decoded->frames(), c.decoded);
        EXPECT_EQ(take_warnings(), expected);
    }
}

TEST_F(StreamLength, LastFrameGivesTheLengthOnlyWhenItEndsTheBytes) {
    const Bytes own = own_flac(10000);
    EXPECT_EQ(flac::frames_end(own), 10000u);
    EXPECT_EQ(flac::frames_end(with_total(own, 5)), 10000u);
    EXPECT_EQ(flac::frames_end(own_flac(1)), 1u);
    // Frame numbers count blocks of the first frame's size, whatever STREAMINFO's largest block says.
    ScratchDir dir;
    ASSERT_EQ(run("sox -n -r 48000 -b 16 -c 2 " + quoted(dir / "in.wav") + " synth 7000s sine 300").status,
              0);
    ASSERT_EQ(run("flac -s -f -5 -b 576 -o " + quoted(dir / "in.flac") + " " + quoted(dir / "in.wav")).status,
              0);
    Bytes small_blocks = read_file(dir / "in.flac");
    EXPECT_EQ(flac::frames_end(small_blocks), 7000u);
    small_blocks[8 + 2] = 0x10; // largest block 4096
    small_blocks[8 + 3] = 0x00;
    EXPECT_EQ(flac::frames_end(small_blocks), 7000u);
    // Cut, followed by other bytes, damaged in its last frame, or no FLAC at all.
    EXPECT_EQ(flac::frames_end(cut(own, own.size() - 1)), std::nullopt);
    // (Zero bytes after the last frame keep its CRC-16 closing, and it
    // still ends the audio; a tag does not.)
    Bytes tagged = own;
    tagged.insert(tagged.end(), {'T', 'A', 'G'});
    EXPECT_EQ(flac::frames_end(tagged), std::nullopt);
    Bytes damaged = own;
    damaged[damaged.size() - 20] ^= 0x10;
    EXPECT_EQ(flac::frames_end(damaged), std::nullopt);
    EXPECT_EQ(flac::frames_end(cut(own, 42)), std::nullopt);
    EXPECT_EQ(flac::frames_end(pcm_caf(10, 44100.0)), std::nullopt);
}

TEST_F(StreamLength, CafRatesNoIntegerHoldsAreRefused) {
    struct Case {
        double rate;
        std::optional<std::string> error; // none: probes with that rate
    };
    const Case cases[] = {
        {std::numeric_limits<double>::infinity(), "malformed audio: the CAF sample rate inf is out of range"},
        {1e12, "malformed audio: the CAF sample rate 1000000000000 is out of range"},
        {2147483648.0, "malformed audio: the CAF sample rate 2147483648 is out of range"},
        {-std::numeric_limits<double>::infinity(),
         "malformed audio: the CAF sample rate -inf is out of range"},
        {2147483647.0, std::nullopt},
        {96000.0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const Bytes bytes = pcm_caf(100, c.rate);
        auto probed = probe(bytes);
        auto decoded = decode(bytes);
        if (c.error) {
            ASSERT_FALSE(probed.ok());
            EXPECT_EQ(probed.error().message(), *c.error);
            ASSERT_FALSE(decoded.ok());
            EXPECT_EQ(decoded.error().message(), *c.error);
        } else {
            ASSERT_TRUE(probed.ok()) << probed.error().message();
            EXPECT_EQ(probed->sample_rate, static_cast<std::uint32_t>(c.rate));
            ASSERT_TRUE(decoded.ok()) << decoded.error().message();
            EXPECT_EQ(decoded->frames(), 100u);
        }
    }
}

} // namespace
} // namespace velmora::audio_io
