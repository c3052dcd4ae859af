/*
 * Builds WAV headers for chosen formats and frame counts and checks them field by field at literal
 * byte offsets. A header needs only a frame count, not samples, so sizes past 4 GiB cost no
 * memory. The offsets rest on a fixed prefix: 12 bytes of RIFF form, then a 36-byte JUNK or ds64
 * chunk, so the next chunk starts at 48. Most header tests go through header(), which reports an
 * error as a test failure; the refused limits and the forced RF64 call build_header themselves.
 */
#include <gtest/gtest.h>

#include "tool_support.h"
#include "velmora/audio_io/wav.h"
#include "velmora/audio_io/write.h"
#include "wav_header.h"

namespace velmora::audio_io {
namespace {

using test_support::code_at;
using test_support::le16;
using test_support::le32;
using test_support::le64;

std::vector<std::uint8_t> header(std::uint64_t channels, PcmEncoding enc, std::uint64_t frames,
                                 std::optional<std::uint32_t> mask = std::nullopt,
                                 std::optional<BwfInfo> bwf = std::nullopt, std::uint32_t rate = 48000) {
    auto h = wav::build_header(channels, rate, static_cast<std::uint16_t>(container_bits(enc)), is_float(enc),
                               bwf, mask, frames, false);
    EXPECT_TRUE(h.ok()) << h.error().message();
    return h.ok() ? *h : std::vector<std::uint8_t>{};
}

// Offset of a chunk's code among the chunks that follow the JUNK/ds64 chunk.
std::size_t find_chunk(const std::vector<std::uint8_t>& h, const std::string& code) {
    for (std::size_t at = 48; at + 8 <= h.size();) {
        if (code_at(h, at) == code)
            return at;
        // A chunk takes 8 bytes of code and size, its body, and a pad byte if the body is odd: a
        // 9-byte body moves on by 18.
        at += 8 + le32(h, at + 4) + (le32(h, at + 4) & 1);
    }
    return std::string::npos;
}

TEST(WavHeader, EmptyInt16StereoIsPlainRiff) {
    const auto h = header(2, PcmEncoding::Int16, 0);
    // 80 = 12 for the RIFF form + 36 for JUNK + 24 for fmt + 8 for the data chunk's code and size.
    // The RIFF size leaves out the first 8 bytes of the file, hence 72.
    ASSERT_EQ(h.size(), 80u);
    EXPECT_EQ(code_at(h, 0), "RIFF");
    EXPECT_EQ(le32(h, 4), 72u);
    EXPECT_EQ(code_at(h, 8), "WAVE");
    EXPECT_EQ(code_at(h, 12), "JUNK");
    EXPECT_EQ(le32(h, 16), 28u);
    // The JUNK body is as long as a ds64 body, so a large file can have one in place of the other
    // without moving what follows.
    EXPECT_EQ(std::vector<std::uint8_t>(h.begin() + 20, h.begin() + 48), std::vector<std::uint8_t>(28, 0));
    EXPECT_EQ(code_at(h, 48), "fmt ");
    EXPECT_EQ(le32(h, 52), 16u);
    EXPECT_EQ(le16(h, 56), 1);       // integer PCM
    EXPECT_EQ(le16(h, 58), 2);       // channels
    EXPECT_EQ(le32(h, 60), 48000u);  // rate
    EXPECT_EQ(le32(h, 64), 192000u); // byte rate
    EXPECT_EQ(le16(h, 68), 4);       // block align
    EXPECT_EQ(le16(h, 70), 16);
    EXPECT_EQ(code_at(h, 72), "data");
    EXPECT_EQ(le32(h, 76), 0u);
}

// In these rows only Int16 mono or stereo with the default speaker mask gets the 16-byte fmt. The
// others get the 40-byte form, which makes the header 104 bytes, and float adds a 12-byte fact
// chunk for 116. Each nonzero want_mask has one bit per channel; 19 channels are more than the 18
// defined speaker positions, so that mask is 0.
TEST(WavHeader, FmtFormChoiceAndSpeakerMask) {
    struct Row {
        const char* what;
        std::uint64_t channels;
        PcmEncoding enc;
        std::optional<std::uint32_t> mask;
        bool plain;
        std::uint32_t want_mask;
        std::size_t header_len;
    };
    const Row rows[] = {
        {"Int16 mono", 1, PcmEncoding::Int16, std::nullopt, true, 0, 80},
        {"Int16 stereo, default mask given", 2, PcmEncoding::Int16, 0x3, true, 0, 80},
        {"Int16 stereo, side pair", 2, PcmEncoding::Int16, 0x600, false, 0x600, 104},
        {"Int24 stereo", 2, PcmEncoding::Int24, std::nullopt, false, 0x3, 104},
        {"Int32 mono", 1, PcmEncoding::Int32, std::nullopt, false, 0x4, 104},
        {"Float32 mono", 1, PcmEncoding::Float32, std::nullopt, false, 0x4, 116},
        {"Int16 5.1", 6, PcmEncoding::Int16, std::nullopt, false, 0x3F, 104},
        {"Int16 7.1", 8, PcmEncoding::Int16, std::nullopt, false, 0x63F, 104},
        {"Int16 10 channels", 10, PcmEncoding::Int16, std::nullopt, false, 0x3FF, 104},
        {"Int16 12 channels", 12, PcmEncoding::Int16, std::nullopt, false, 0x2D63F, 104},
        {"Int16 18 channels", 18, PcmEncoding::Int16, std::nullopt, false, 0x3FFFF, 104},
        {"Int16 19 channels", 19, PcmEncoding::Int16, std::nullopt, false, 0, 104},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto h = header(row.channels, row.enc, 5, row.mask);
        ASSERT_EQ(h.size(), row.header_len);
        const std::uint32_t tag = is_float(row.enc) ? 3 : 1;
        if (row.plain) {
            EXPECT_EQ(le32(h, 52), 16u);
            EXPECT_EQ(le16(h, 56), tag);
            continue;
        }
        EXPECT_EQ(le32(h, 52), 40u);
        // 0xFFFE only says that the extended form is in use; the real format tag opens the GUID at
        // 80.
        EXPECT_EQ(le16(h, 56), 0xFFFE);
        EXPECT_EQ(le16(h, 72), 22);                      // extension size
        EXPECT_EQ(le16(h, 74), container_bits(row.enc)); // valid bits
        EXPECT_EQ(le32(h, 76), row.want_mask);
        EXPECT_EQ(le32(h, 80), tag); // sub-format GUID
        EXPECT_EQ(le32(h, 84), 0x00100000u);
        const std::size_t fact = find_chunk(h, "fact");
        if (is_float(row.enc)) {
            ASSERT_NE(fact, std::string::npos);
            EXPECT_EQ(le32(h, fact + 8), 5u);
        } else {
            EXPECT_EQ(fact, std::string::npos);
        }
    }
}

TEST(WavHeader, OddDataGetsAPadByteCountedOnlyInTheRiffSize) {
    auto bytes = wav::write(std::vector<ChannelView>{std::vector<float>{0.1f, 0.2f, 0.3f}}, 48000,
                            PcmEncoding::Int24, false, std::nullopt, std::nullopt, false);
    ASSERT_TRUE(bytes.ok());
    // Three mono Int24 samples take 9 bytes. The data size stays 9, so a reader doesn't take the
    // pad for audio, while the RIFF size is 106 and includes it.
    ASSERT_EQ(bytes->size(), 104u + 9 + 1);
    EXPECT_EQ(le32(*bytes, 100), 9u);              // data size
    EXPECT_EQ(le32(*bytes, 4), bytes->size() - 8); // RIFF size
    EXPECT_EQ(bytes->back(), 0);
}

TEST(WavHeader, Rf64TakesThePlaceOfJunkFromFourGibibytes) {
    // Int16 stereo, plain fmt: RIFF size = 72 + data size.
    const std::uint64_t last_riff_frames = (0xFFFFFFFFull - 72) / 4; // the largest count below 2^32
    // The count is 1073741805, giving a RIFF size of 4294967292. One more frame makes it exactly
    // 2^32, which a 32-bit field can't hold.
    const auto riff = header(2, PcmEncoding::Int16, last_riff_frames);
    EXPECT_EQ(code_at(riff, 0), "RIFF");
    EXPECT_EQ(le32(riff, 4), 72 + last_riff_frames * 4);

    const std::uint64_t frames = last_riff_frames + 1;
    const auto rf64 = header(2, PcmEncoding::Int16, frames);
    ASSERT_EQ(rf64.size(), riff.size()); // samples start at the same offset
    EXPECT_EQ(code_at(rf64, 0), "RF64");
    // Both 32-bit sizes are filled with all ones to send the reader to the 64-bit values in ds64.
    EXPECT_EQ(le32(rf64, 4), 0xFFFFFFFFu);
    EXPECT_EQ(code_at(rf64, 12), "ds64");
    EXPECT_EQ(le32(rf64, 16), 28u);
    EXPECT_EQ(le64(rf64, 20), 72 + frames * 4); // RIFF size
    EXPECT_EQ(le64(rf64, 28), frames * 4);      // data size
    EXPECT_EQ(le64(rf64, 36), frames);          // sample count
    EXPECT_EQ(le32(rf64, 44), 0u);
    EXPECT_EQ(code_at(rf64, 72), "data");
    EXPECT_EQ(le32(rf64, 76), 0xFFFFFFFFu);
    EXPECT_EQ(std::vector<std::uint8_t>(riff.begin() + 48, riff.begin() + 72),
              std::vector<std::uint8_t>(rf64.begin() + 48, rf64.begin() + 72));

    // Forced RF64 at any size; a float file's fact saturates.
    auto forced = wav::build_header(1, 48000, 32, true, std::nullopt, std::nullopt, 0x100000000ull, true);
    ASSERT_TRUE(forced.ok());
    EXPECT_EQ(code_at(*forced, 0), "RF64");
    // 2^32 frames is one past what the 32-bit fact field holds, so it stays at its maximum.
    EXPECT_EQ(le32(*forced, find_chunk(*forced, "fact") + 8), 0xFFFFFFFFu);
}

TEST(WavHeader, LimitsAreRefusedWithTheirOwnErrors) {
    struct Row {
        std::uint64_t channels;
        std::uint32_t rate;
        std::uint16_t bits;
        std::uint64_t frames;
        AudioErrorKind kind;
        const char* text;
    };
    // 22000 * 3 = 66000 exceeds the 16-bit block align. 2^63 * 2 overflows 64 bits. 16000 * 4 =
    // 64000 fits the block align, but times 384000 it exceeds the 32-bit byte rate. 2^62 frames *
    // 4 is 2^64; one frame fewer gives 2^64 - 4, which fits until the 72 header bytes are added.
    const Row rows[] = {
        {22000, 48000, 24, 0, AudioErrorKind::Encode, "too many channels for WAV"},
        {0x8000000000000000ull, 48000, 16, 0, AudioErrorKind::TooLarge, "block size overflow"},
        {16000, 384000, 32, 0, AudioErrorKind::Encode, "WAV byte rate overflow"},
        {2, 48000, 16, 0x4000000000000000ull, AudioErrorKind::TooLarge, "data size overflow"},
        {2, 48000, 16, 0x3FFFFFFFFFFFFFFFull, AudioErrorKind::TooLarge, "WAV size overflow"},
    };
    for (const Row& row : rows) {
        auto h = wav::build_header(row.channels, row.rate, row.bits, false, std::nullopt, std::nullopt,
                                   row.frames, false);
        ASSERT_FALSE(h.ok()) << row.text;
        EXPECT_EQ(h.error().kind, row.kind);
        EXPECT_EQ(h.error().text, row.text);
    }
}

TEST(WavBext, FieldsAreCutAtCharacterBoundaries) {
    BwfInfo bwf;
    bwf.description = std::string(300, 'd');
    bwf.originator = "Velmora";
    bwf.originator_reference = std::string(31, 'r') + "\xC3\xA9"; // 33 bytes: the two-byte character goes
    bwf.origination_date = "2026-12-16";
    bwf.origination_time = "05:00:00";
    bwf.time_reference = 0x0000000100000002ull;
    const auto h = header(2, PcmEncoding::Int16, 0, std::nullopt, bwf);
    ASSERT_EQ(h.size(), 80u + 610);
    ASSERT_EQ(code_at(h, 48), "bext");
    ASSERT_EQ(le32(h, 52), 602u);
    const std::size_t b = 56;
    EXPECT_EQ(std::string(h.begin() + b, h.begin() + b + 256), std::string(256, 'd'));
    // Reading up to the first zero also shows that the name is ended inside its field and doesn't
    // run on into other bytes.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&h[b + 256])), "Velmora");
    // 33 bytes don't fit the 32-byte field, and cutting at 32 would keep half of the last
    // character. All of it goes, leaving 31 bytes and a zero.
    EXPECT_EQ(std::string(h.begin() + b + 288, h.begin() + b + 319), std::string(31, 'r'));
    EXPECT_EQ(h[b + 319], 0);
    EXPECT_EQ(std::string(h.begin() + b + 320, h.begin() + b + 330), "2026-12-16");
    EXPECT_EQ(std::string(h.begin() + b + 330, h.begin() + b + 338), "05:00:00");
    EXPECT_EQ(le64(h, b + 338), 0x0000000100000002ull);
    EXPECT_EQ(le16(h, b + 346), 1);
    EXPECT_EQ(code_at(h, b + 602), "fmt ");

    // A description whose 256th byte falls inside a two-byte character.
    BwfInfo cut;
    cut.description = std::string(255, 'x') + "\xC3\xA9";
    const auto body = wav::bext_body(cut);
    // 255 + 2 = 257 bytes, so the cut moves back from 256 to 255.
    EXPECT_EQ(body[254], 'x');
    EXPECT_EQ(body[255], 0);
}

TEST(WavWrite, AudioIoWritePassesBwfThrough) {
    BwfInfo bwf;
    bwf.description = "take 1";
    auto bytes = write(std::vector<std::vector<float>>{{0.0f, 0.5f}}, 44100,
                       WriteSpec{bwf, false, PcmEncoding::Int16, WriteFormat::Wav});
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(code_at(*bytes, 48), "bext");
    EXPECT_EQ(bytes->size(), 80u + 610 + 4);
    // 0.5 times 32768 is 16384, in the last two bytes of the file; the bext chunk has moved fmt
    // and data on by 610 bytes.
    EXPECT_EQ(le16(*bytes, bytes->size() - 2), 16384);
}

} // namespace
} // namespace velmora::audio_io
