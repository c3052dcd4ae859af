// FLAC and CAF files whose headers misstate their length: the audio really
// present decides what probing and decoding report, a stream that ends
// before what it declares is warned about, and a sample rate no integer holds
// is refused.

#include <fmt/format.h>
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

// Every reader, our own and FFmpeg's, warns of a file that ends before the
// length it declares, and describes what is there as decoding gives it; an
// intact file of each kind draws no warning.
TEST_F(StreamLength, EveryReaderWarnsOfAnEarlyEnd) {
    ScratchDir dir;
    const auto wav = dir / "in.wav";
    ASSERT_EQ(run("sox -n -r 44100 -b 16 -c 2 " + quoted(wav) + " synth 20 sine 300 sine 500 gain -6").status,
              0);
    struct Kind {
        const char* name;
        std::string make; // from in.wav to out.EXT, or nothing for in.wav itself
        const char* ext;
        std::string warning; // the cut file's warning, up to "ends after"
    };
    const Kind kinds[] = {
        {"WAV", "", "wav", "the WAV data chunk declares 3528000 bytes but the file ends after "},
        {"AIFF", "sox {in} {out}", "aiff", "the AIFF file declares 882000 frames but ends after "},
        {"FLAC", "flac -s -f -5 -o {out} {in}", "flac",
         "the FLAC stream declares 882000 frames but ends after "},
        {"MP3", "ffmpeg -v error -y -i {in} -c:a libmp3lame -b:a 128k {out}", "mp3",
         "the mp3 stream declares "},
        {"M4A", "ffmpeg -v error -y -i {in} -c:a aac -movflags +faststart {out}", "m4a",
         "the aac stream declares "},
        {"Ogg", "ffmpeg -v error -y -i {in} -c:a libvorbis {out}", "ogg", "the Ogg stream ends after "},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        auto out = k.make.empty() ? wav : dir / (std::string("out.") + k.ext);
        if (!k.make.empty()) {
            std::string cmd = k.make;
            cmd.replace(cmd.find("{in}"), 4, quoted(wav));
            cmd.replace(cmd.find("{out}"), 5, quoted(out));
            ASSERT_EQ(run(cmd).status, 0) << cmd;
        }
        const Bytes whole = read_file(out);
        for (const bool cut_in_half : {false, true}) {
            SCOPED_TRACE(cut_in_half ? "cut in half" : "whole");
            const Bytes bytes = cut_in_half ? cut(whole, whole.size() / 2) : whole;
            auto probed = probe(bytes, k.ext);
            const auto probe_warnings = take_warnings();
            auto decoded = decode(bytes, k.ext);
            const auto decode_warnings = take_warnings();
            ASSERT_TRUE(probed.ok()) << probed.error().message();
            ASSERT_TRUE(decoded.ok()) << decoded.error().message();
            EXPECT_EQ(probed->frames, decoded->frames());
            EXPECT_EQ(probe_warnings, decode_warnings);
            if (!cut_in_half) {
                EXPECT_EQ(decode_warnings, std::vector<std::string>{});
                continue;
            }
            ASSERT_EQ(decode_warnings.size(), 1u);
            EXPECT_EQ(decode_warnings[0].rfind(k.warning, 0), 0u) << decode_warnings[0];
            EXPECT_LT(decoded->frames(), 882000u);
        }
    }
}

// A minute of Ogg Vorbis whose packet durations add up to less than the
// length its last page declares: decoded whole it gives every frame, and
// that, not the durations, decides that it did not end early.
TEST_F(StreamLength, AWholeVorbisStreamIsNotCalledShort) {
    ScratchDir dir;
    const auto wav = dir / "in.wav";
    const auto ogg = dir / "in.ogg";
    ASSERT_EQ(
        run("sox -R -n -r 48000 -b 16 -c 2 " + quoted(wav) + " synth 60 sine 110-1760 pinknoise gain -8")
            .status,
        0);
    ASSERT_EQ(run("ffmpeg -v error -y -i " + quoted(wav) + " -c:a libvorbis -q:a 5 " + quoted(ogg)).status,
              0);
    const Bytes whole = read_file(ogg);
    for (const bool cut_short : {false, true}) {
        SCOPED_TRACE(cut_short ? "cut short" : "whole");
        const Bytes bytes = cut_short ? cut(whole, whole.size() / 2) : whole;
        auto probed = probe(bytes, "ogg");
        ASSERT_TRUE(probed.ok()) << probed.error().message();
        const auto probe_warnings = take_warnings();
        auto decoded = decode(bytes, "ogg");
        ASSERT_TRUE(decoded.ok()) << decoded.error().message();
        EXPECT_EQ(take_warnings(), probe_warnings);
        if (!cut_short) {
            EXPECT_EQ(decoded->frames(), 2880000u);
            EXPECT_EQ(probe_warnings, std::vector<std::string>{});
        } else {
            ASSERT_EQ(probe_warnings.size(), 1u);
            EXPECT_EQ(
                probe_warnings[0],
                fmt::format("the Ogg stream ends after {} frames, before its last page", decoded->frames()));
        }
    }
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
