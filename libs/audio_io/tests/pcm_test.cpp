/*
 * Pins down how float samples become PCM bytes, from one sample to a whole encoded image. A
 * Quantizer scales, rounds, clamps and can dither one channel, so it carries generator state from
 * sample to sample; pack_interleaved runs one per channel in frame order and sends the bytes to an
 * AudioSink. The later tests go through write(), which picks the container and refuses what it
 * cannot encode, and through the mapping from file extensions to formats.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "tool_support.h"
#include "velmora/audio_io/pcm.h"
#include "velmora/audio_io/write.h"

namespace velmora::audio_io {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(Quantizer, RoundsAndClampsWithoutDither) {
    const std::pair<float, std::int32_t> int16[] = {
        {1.0f, 32767},          {-1.0f, -32768},       {0.5f, 16384},
        {1.5f, 32767},          {-7.0f, -32768},       {kNaN, 0},
        {kInf, 32767},          {-kInf, -32768},       {0.00001526f, 1}, // just over half a step
        {-0.00001526f, -1},   // halves and beyond go away from zero on both sides
        {0.5f / 32768.0f, 1}, // exactly half a step
        {-0.5f / 32768.0f, -1}, {0.49f / 32768.0f, 0},
    };
    for (const auto& [x, want] : int16) {
        Quantizer q(16, false, 1);
        EXPECT_EQ(q.sample(x), want) << x;
    }
    Quantizer q24(24, false, 1);
    EXPECT_EQ(q24.sample(1.0f), 8388607);
    EXPECT_EQ(q24.sample(-1.0f), -8388608);
    Quantizer q32(32, false, 1);
    EXPECT_EQ(q32.sample(1.0f), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(q32.sample(-1.0f), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(q32.sample(0.25f), 536870912);
}

// The seeds are fixed numbers, so dithered output is the same on each run, and they differ by
// channel so that two channels do not share one noise sequence. Changing them changes the bytes of
// dithered files.
TEST(Quantizer, DitherGeneratorIsSeededPerChannel) {
    EXPECT_EQ(Quantizer::seed_for_channel(0), 0x4F82338BAED89116ULL);
    EXPECT_EQ(Quantizer::seed_for_channel(1), 0x3D5DEDDCDC6FA613ULL);
    auto all = Quantizer::new_all(2, 16, true);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].state(), 0x4F82338BAED89116ULL);
    EXPECT_EQ(all[1].state(), 0x3D5DEDDCDC6FA613ULL);

    Quantizer probe(16, true, Quantizer::seed_for_channel(0));
    const double first = probe.next_uniform() - probe.next_uniform();
    EXPECT_NEAR(first, -0.0519, 5e-5);

    Quantizer ch0 = Quantizer::new_all(1, 16, true)[0];
    std::vector<std::int32_t> silence;
    for (int i = 0; i < 8; ++i)
        silence.push_back(ch0.sample(0.0f));
    // Silence is not all zeros: the noise on the fourth sample goes past half a step and rounds to
    // -1. The exact list ties the noise to the seed and to the number of draws per sample.
    EXPECT_EQ(silence, (std::vector<std::int32_t>{0, 0, 0, -1, 0, 0, 0, 0}));
}

TEST(Quantizer, DitheredSilenceIsSmallAndReproducible) {
    auto run = [] {
        auto qs = Quantizer::new_all(3, 24, true);
        std::vector<std::int32_t> out;
        for (int i = 0; i < 2000; ++i) {
            for (auto& q : qs)
                out.push_back(q.sample(0.0f));
        }
        return out;
    };
    const auto a = run();
    EXPECT_EQ(a, run());
    bool any_nonzero = false;
    for (std::int32_t v : a) {
        EXPECT_GE(v, -1);
        EXPECT_LE(v, 1);
        // Without this the bounds would also hold if dither were ignored and each value were 0.
        any_nonzero |= v != 0;
    }
    EXPECT_TRUE(any_nonzero);
    // Full scale with dither stays at full scale.
    Quantizer q(16, true, 1);
    for (int i = 0; i < 100; ++i)
        EXPECT_GE(q.sample(1.0f), 32766);
}

// Float output has room above full scale, so 2.0 is kept where the integer path would clamp it.
// Only infinities and NaN are replaced.
TEST(FloatSample, PassesFiniteValuesAndTamesTheRest) {
    EXPECT_EQ(pcm::float_sample(2.0f), 2.0f);
    EXPECT_EQ(pcm::float_sample(-0.25f), -0.25f);
    EXPECT_EQ(pcm::float_sample(kInf), 1.0f);
    EXPECT_EQ(pcm::float_sample(-kInf), -1.0f);
    EXPECT_EQ(pcm::float_sample(kNaN), 0.0f);
}

TEST(CheckLayout, RefusesEmptyAndOversizedLayouts) {
    struct Row {
        std::uint64_t channels;
        std::uint32_t rate;
        const char* want; // nullptr: accepted
    };
    // Rows with two faults fix the order of the checks: 0 or 70000 channels at rate 0 is reported
    // as a channel error. The largest accepted count is 65535, the top 16-bit value.
    const Row rows[] = {
        {0, 48000, "buffer has no channels"}, {0, 0, "buffer has no channels"},    {2, 0, "sample rate is 0"},
        {70000, 0, "too many channels"},      {65536, 48000, "too many channels"}, {65535, 1, nullptr},
    };
    for (const Row& row : rows) {
        auto r = pcm::check_layout(row.channels, row.rate);
        if (row.want == nullptr) {
            EXPECT_TRUE(r.ok()) << row.channels;
        } else {
            ASSERT_FALSE(r.ok()) << row.channels;
            EXPECT_EQ(r.error().kind, AudioErrorKind::Encode);
            EXPECT_EQ(r.error().text, row.want);
        }
    }
}

TEST(PackInterleaved, InterleavesInByteOrderAndZeroFillsShortChannels) {
    const std::vector<float> left = {0.5f, -0.5f, 0.25f};
    const std::vector<float> right = {1.0f};
    const ChannelView views[] = {left, right};
    // The quantizers, not the views, set the channel count: two views and three quantizers give
    // frames of 3 * 3 = 9 bytes.
    auto qs = Quantizer::new_all(3, 24, false); // a third channel with no samples at all
    AudioSink sink = AudioSink::memory();
    std::vector<std::uint8_t> scratch;
    ASSERT_TRUE(pcm::pack_interleaved(sink, scratch, views, 3, qs, 24, false, true).ok());
    // At 24 bits 0.5 is 4194304 = 0x400000, -0.5 is 0xC00000, and 1.0 clamps to 0x7FFFFF. The last
    // argument asked for big-endian, so the high byte comes first.
    const std::vector<std::uint8_t> want = {
        0x40, 0x00, 0x00, 0x7F, 0xFF, 0xFF, 0, 0, 0, // frame 0
        0xC0, 0x00, 0x00, 0,    0,    0,    0, 0, 0, // frame 1
        0x20, 0x00, 0x00, 0,    0,    0,    0, 0, 0, // frame 2
    };
    EXPECT_EQ(sink.bytes(), want);

    // Float samples, little-endian, over more than one 4096-frame chunk.
    std::vector<float> ramp(5000);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float>(i);
    const ChannelView one[] = {ramp};
    auto fq = Quantizer::new_all(1, 32, false);
    AudioSink fsink = AudioSink::memory();
    ASSERT_TRUE(pcm::pack_interleaved(fsink, scratch, one, 5000, fq, 32, true, false).ok());
    ASSERT_EQ(fsink.bytes().size(), 20000u);
    float last;
    // Sample 4999 starts at byte 4999 * 4 = 19996, in the second chunk of 904 frames; finding it
    // there shows that the chunks join without gap or overlap.
    std::memcpy(&last, fsink.bytes().data() + 19996, 4);
    EXPECT_EQ(last, 4999.0f);
}

// Dithered packing draws each channel's noise in frame order, whatever the
// channel count or lengths, across chunks and across calls: the bytes are
// those of one quantizer per channel fed sample by sample.
TEST(PackInterleaved, DitherFollowsEachChannelAcrossChunksAndCalls) {
    struct Case {
        const char* name;
        std::vector<std::size_t> lengths;
        std::uint32_t bits;
    };
    const Case cases[] = {
        {"stereo", {9000, 9000}, 24},
        {"stereo, one short", {9000, 5000}, 16},
        {"mono", {9000}, 16},
        {"three", {9000, 9000, 9000}, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<float>> data;
        for (std::size_t ch = 0; ch < c.lengths.size(); ++ch) {
            std::vector<float> x(c.lengths[ch]);
            for (std::size_t i = 0; i < x.size(); ++i)
                x[i] = 0.7f * std::sin(0.001f * static_cast<float>(i * (ch + 3)));
            data.push_back(std::move(x));
        }
        const std::size_t frames = 9000, first = 4500; // two calls, each over a chunk boundary
        auto qs = Quantizer::new_all(data.size(), c.bits, true);
        AudioSink sink = AudioSink::memory();
        std::vector<std::uint8_t> scratch;
        for (auto [at, n] : {std::pair{std::size_t{0}, first}, std::pair{first, frames - first}}) {
            std::vector<ChannelView> views;
            // In the second call the 5000-sample channel has 500 samples left, and its other 4000
            // frames must come out as zero. The cap keeps the offset valid for a channel that ends
            // before `at`, where subspan would be undefined.
            for (const auto& x : data)
                views.push_back(ChannelView(x).subspan(std::min(at, x.size())));
            ASSERT_TRUE(pcm::pack_interleaved(sink, scratch, views, n, qs, c.bits, false, false).ok());
        }
        auto ref = Quantizer::new_all(data.size(), c.bits, true);
        const std::size_t bytes = c.bits / 8;
        std::vector<std::uint8_t> want;
        for (std::size_t f = 0; f < frames; ++f)
            for (std::size_t ch = 0; ch < data.size(); ++ch) {
                // A channel past its end gives a plain 0 and draws no noise, so its generator
                // stays where the last real sample left it.
                const std::int32_t v = f < data[ch].size() ? ref[ch].sample(data[ch][f]) : 0;
                for (std::size_t b = 0; b < bytes; ++b)
                    want.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * b)));
            }
        EXPECT_EQ(sink.bytes(), want);
        // The states catch what the bytes cannot: an extra draw made for a padding frame at the
        // end would leave these bytes intact but shift the noise of a following call.
        for (std::size_t ch = 0; ch < data.size(); ++ch)
            EXPECT_EQ(qs[ch].state(), ref[ch].state()) << ch;
    }
}

TEST(WriteDispatch, RefusesFormatsWithoutAWriter) {
    const std::vector<std::vector<float>> audio = {{0.0f}};
    for (WriteFormat f : {WriteFormat::Mp3, WriteFormat::Ogg, WriteFormat::Other}) {
        auto r = write(audio, 48000, WriteSpec{std::nullopt, false, PcmEncoding::Int16, f});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, AudioErrorKind::Unsupported);
        EXPECT_EQ(r.error().text, "encoding " + std::string(container_kind_name(f)) + " is not supported");
    }
    auto none = write(std::vector<std::vector<float>>{}, 48000, WriteSpec{});
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message(), "audio encode failed: buffer has no channels");
}

// Unlike pack_interleaved, which pads short channels with zeros, write() stops at the shortest: 7
// frames * 2 channels * 2 bytes = 28 bytes after the header, so 108 for WAV and 82 for AIFF.
TEST(WriteDispatch, WritesTheShortestChannelsLength) {
    const std::vector<std::vector<float>> audio = {std::vector<float>(10, 0.1f), std::vector<float>(7, 0.1f)};
    for (WriteFormat f : {WriteFormat::Wav, WriteFormat::Aiff}) {
        auto r = write(audio, 48000, WriteSpec{std::nullopt, false, PcmEncoding::Int16, f});
        ASSERT_TRUE(r.ok());
        const std::size_t header = f == WriteFormat::Wav ? 80 : 54;
        EXPECT_EQ(r->size(), header + 7 * 2 * 2);
    }
}

TEST(WriteFormatText, ExtensionsChooseTheWriter) {
    // Case and leading dots, even two, are ignored, but the rest must match a whole name: "wavee"
    // finds nothing. "mp3" gives nullopt too, because that format has no writer.
    const std::pair<const char*, std::optional<WriteFormat>> rows[] = {
        {"wav", WriteFormat::Wav},     {".WAV", WriteFormat::Wav},  {".Wave", WriteFormat::Wav},
        {"..bwf", WriteFormat::Wav},   {"AIFF", WriteFormat::Aiff}, {"aif", WriteFormat::Aiff},
        {"..flac", WriteFormat::Flac}, {"aifc", std::nullopt},      {"rf64", std::nullopt},
        {"mp3", std::nullopt},         {"", std::nullopt},          {"wavee", std::nullopt},
    };
    for (const auto& [ext, want] : rows)
        EXPECT_EQ(write_format_from_extension(ext), want) << ext;
    EXPECT_EQ(write_extensions(), (std::vector<std::string>{"wav", "wave", "bwf", "aif", "aiff", "flac"}));
    const WriteFormat some[] = {WriteFormat::Flac, WriteFormat::Mp3, WriteFormat::Aiff};
    EXPECT_EQ(write_extensions_of(some), (std::vector<std::string>{"flac", "aif", "aiff"}));
}

} // namespace
} // namespace velmora::audio_io
