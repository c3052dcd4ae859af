/*
 * Checks the AIFF writer byte by byte: build_header() from channels, rate, encoding and frame
 * count, extended_rate() for the rate field, and write() for a whole file. The expected offsets
 * and sizes are literals, so a change in chunk order or length shows as a shifted field. The
 * header tests need no samples, so size limits can be tried with hours of audio that is never
 * made.
 */
#include <gtest/gtest.h>

#include "tool_support.h"
#include "velmora/audio_io/aiff.h"

namespace velmora::audio_io {
namespace {

using test_support::be16;
using test_support::be32;
using test_support::code_at;

TEST(AiffHeader, EmptyInt16StereoLayout) {
    auto h = aiff::build_header(2, 44100, PcmEncoding::Int16, 0);
    ASSERT_TRUE(h.ok());
    // FORM and its type take 12 bytes, COMM 26 and SSND 16. A chunk size leaves out its own 8-byte
    // header, hence 46 for FORM.
    ASSERT_EQ(h->size(), 54u);
    EXPECT_EQ(code_at(*h, 0), "FORM");
    EXPECT_EQ(be32(*h, 4), 46u);
    EXPECT_EQ(code_at(*h, 8), "AIFF");
    EXPECT_EQ(code_at(*h, 12), "COMM");
    EXPECT_EQ(be32(*h, 16), 18u);
    EXPECT_EQ(be16(*h, 20), 2);
    EXPECT_EQ(be32(*h, 22), 0u);
    EXPECT_EQ(be16(*h, 26), 16);
    EXPECT_EQ(std::vector<std::uint8_t>(h->begin() + 28, h->begin() + 38),
              (std::vector<std::uint8_t>{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(code_at(*h, 38), "SSND");
    EXPECT_EQ(be32(*h, 42), 8u);
    EXPECT_EQ(be32(*h, 46), 0u);
    EXPECT_EQ(be32(*h, 50), 0u);
}

TEST(AiffHeader, FloatIsAifcWithFl32) {
    auto h = aiff::build_header(1, 48000, PcmEncoding::Float32, 10);
    ASSERT_TRUE(h.ok());
    ASSERT_EQ(h->size(), 84u);
    EXPECT_EQ(code_at(*h, 8), "AIFC");
    EXPECT_EQ(code_at(*h, 12), "FVER");
    EXPECT_EQ(be32(*h, 20), 0xA2805140u);
    EXPECT_EQ(code_at(*h, 24), "COMM");
    // 18 bytes of plain COMM, 4 of compression code and 14 of name: a count byte, 12 characters
    // and a pad byte to make it even.
    EXPECT_EQ(be32(*h, 28), 36u);
    EXPECT_EQ(be32(*h, 34), 10u);
    EXPECT_EQ(be16(*h, 38), 32);
    EXPECT_EQ(code_at(*h, 50), "fl32");
    EXPECT_EQ((*h)[54], 12);
    EXPECT_EQ(std::string(h->begin() + 55, h->begin() + 67), "32-bit float");
    EXPECT_EQ((*h)[67], 0);
    EXPECT_EQ(code_at(*h, 68), "SSND");
    EXPECT_EQ(be32(*h, 72), 40u + 8);
    EXPECT_EQ(be32(*h, 4), 84u - 8 + 40);
}

TEST(AiffHeader, ExtendedSampleRates) {
    // The exponent is biased by 16383 and the mantissa keeps its top bit set. 8000 has its top bit
    // at 12, so the exponent is 0x400B and the mantissa starts 0x1F40 << 3 = 0xFA00. Zero has no
    // top bit and stays all zero.
    const std::pair<std::uint32_t, std::array<std::uint8_t, 10>> rows[] = {
        {44100, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
        {48000, {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
        {8000, {0x40, 0x0B, 0xFA, 0x00, 0, 0, 0, 0, 0, 0}},
        {1, {0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {0, {}},
    };
    for (const auto& [rate, want] : rows)
        EXPECT_EQ(aiff::extended_rate(rate), want) << rate;
}

TEST(AiffWrite, OddDataIsPaddedOutsideTheSsndSize) {
    auto bytes = aiff::write(std::vector<ChannelView>{std::vector<float>{0.5f, 0.0f, -0.5f}}, 44100,
                             PcmEncoding::Int24, false);
    ASSERT_TRUE(bytes.ok());
    // Three 3-byte samples make 9 bytes. The pad byte counts in the FORM size (64 - 8 = 56) but
    // not in the SSND size (8 + 9 = 17).
    ASSERT_EQ(bytes->size(), 54u + 9 + 1);
    EXPECT_EQ(be32(*bytes, 42), 17u);
    EXPECT_EQ(be32(*bytes, 4), 56u);
    EXPECT_EQ(be32(*bytes, 22), 3u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes->begin() + 54, bytes->end()),
              (std::vector<std::uint8_t>{0x40, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0}));
}

TEST(AiffHeader, SizeLimits) {
    const std::uint64_t four_hours = 48000ull * 14400;
    auto int32 = aiff::build_header(2, 48000, PcmEncoding::Int32, four_hours);
    ASSERT_FALSE(int32.ok());
    EXPECT_EQ(int32.error().message(), "audio too large: AIFF data exceeds 4 GiB");
    EXPECT_TRUE(aiff::build_header(2, 48000, PcmEncoding::Int24, four_hours).ok());

    auto channels = aiff::build_header(40000, 48000, PcmEncoding::Int16, 0);
    ASSERT_FALSE(channels.ok());
    EXPECT_EQ(channels.error().message(), "audio encode failed: too many channels for AIFF");

    // One more than the 32-bit frame count can hold. The data would pass 4 GiB too, so the text
    // shows that the count is judged first.
    auto frames = aiff::build_header(1, 48000, PcmEncoding::Int16, 1ull << 32);
    ASSERT_FALSE(frames.ok());
    EXPECT_EQ(frames.error().text, "too many frames for AIFF");

    // Data just below the SSND limit, but the whole form no longer fits.
    auto form = aiff::build_header(1, 48000, PcmEncoding::Int16, (0xFFFFFFF8ull - 2) / 2);
    ASSERT_FALSE(form.ok());
    EXPECT_EQ(form.error().text, "AIFF file exceeds 4 GiB");
}

} // namespace
} // namespace velmora::audio_io
