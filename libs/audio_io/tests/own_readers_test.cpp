// Our own WAV/RF64/BW64 and AIFF/AIFC header readers on hand-built files,
// including the damage found in the wild.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "velmora/audio_io/aiff_read.h"
#include "velmora/audio_io/wav_read.h"

namespace velmora::audio_io {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the low n bytes of v, lowest first. From the ninth byte on it writes zeros, because
// shifting a 64-bit value by 64 or more is undefined; the 12-byte tail of the ds64 body relies on
// this.
void put_le(Bytes& b, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
        b.push_back(i < 8 ? static_cast<std::uint8_t>(v >> (8 * i)) : 0);
}
// Highest byte first. This loop has no guard for long fields, so n must stay at 8 or below.
void put_be(Bytes& b, std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Copies exactly four characters and no terminator, so code must point at four or more.
void put_code(Bytes& b, const char* code) {
    b.insert(b.end(), code, code + 4);
}

// A chunk whose size field may lie; the body is what is really written.
void chunk_le(Bytes& b, const char* code, const Bytes& body, std::optional<std::uint32_t> size = {}) {
    put_code(b, code);
    // The size field leaves out the eight header bytes and the pad byte, as RIFF counts them.
    put_le(b, size.value_or(static_cast<std::uint32_t>(body.size())), 4);
    b.insert(b.end(), body.begin(), body.end());
    // RIFF chunks start on even offsets, so an odd body is followed by a zero byte. When the
    // caller states a size, the body goes out as it is and the next chunk begins right behind it.
    if (!size && body.size() % 2 == 1)
        b.push_back(0);
}

// Builds the 16-byte basic format body. Block size and byte rate come from bits rounded up to
// whole bytes: 12 bits give (12 + 7) / 8 = 2 bytes, so two channels make a block of 4.
Bytes fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    Bytes b;
    put_le(b, tag, 2);
    put_le(b, channels, 2);
    put_le(b, rate, 4);
    // The rate is widened to 64 bits first so the product does not wrap; put_le then keeps the low
    // 32 bits.
    put_le(b, std::uint64_t{rate} * channels * ((bits + 7u) / 8u), 4);
    put_le(b, channels * ((bits + 7u) / 8u), 2);
    put_le(b, bits, 2);
    return b;
}

// Adds 24 bytes to the 16 basic ones, 40 in total. The normal cb_size counts what follows it: 2
// for the valid bits, 4 for the mask and 16 for the GUID make 22. A caller can falsify one field
// while the body keeps its full length.
Bytes extensible_body(std::uint16_t channels, std::uint16_t bits, std::uint16_t valid, std::uint16_t sub,
                      bool standard_guid = true, std::uint16_t cb_size = 22) {
    Bytes b = fmt_body(0xFFFE, channels, 48000, bits);
    put_le(b, cb_size, 2);
    put_le(b, valid, 2);
    put_le(b, 3, 4); // channel mask
    // The GUID starts with the real format tag, here 1 for PCM or 3 for float; the 14 bytes after
    // it are the same for both.
    put_le(b, sub, 2);
    const std::uint8_t standard[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    for (std::uint8_t x : standard)
        b.push_back(standard_guid ? x : 0x42);
    return b;
}

// A zeroed body with the description at its start and a time reference of 16 at offset 338, lowest
// byte first. That field ends at 346, so a 345-byte body goes without it.
Bytes bext_body(std::size_t size, const std::string& description) {
    Bytes b(size, 0);
    std::memcpy(b.data(), description.data(), std::min(description.size(), size));
    if (size >= 346)
        for (int i = 0; i < 8; ++i)
            b[338 + i] = static_cast<std::uint8_t>(i == 0 ? 0x10 : 0);
    return b;
}

// RIFF/RF64 file from chunks; the form size is the true one unless given.
Bytes wave(const char* tag, const Bytes& chunks, std::optional<std::uint32_t> riff_size = {}) {
    Bytes b;
    put_code(b, tag);
    // The form size counts the WAVE code and the chunks but not the eight bytes before them, hence
    // the 4.
    put_le(b, riff_size.value_or(static_cast<std::uint32_t>(chunks.size() + 4)), 4);
    put_code(b, "WAVE");
    b.insert(b.end(), chunks.begin(), chunks.end());
    return b;
}

Bytes frames16(std::size_t count) {
    return Bytes(count * 4, 0x11);
} // stereo 16-bit

// One row of the table. The test looks at error first, then at hand_on, and compares frames when
// neither is set, so the other rows leave frames at 0.
struct WavCase {
    const char* name;
    Bytes file;
    std::uint64_t frames = 0; // expected on success
    const char* error = "";   // expected message, or "" for PcmData
    bool hand_on = false;
};

std::vector<WavCase> wav_cases() {
    std::vector<WavCase> cases;
    const Bytes fmt16 = fmt_body(1, 2, 44100, 16);
    {
        Bytes c;
        chunk_le(c, "fmt ", fmt16);
        chunk_le(c, "data", frames16(4));
        cases.push_back({"plain", wave("RIFF", c), 4});
    }
    {
        Bytes c;
        chunk_le(c, "fmt ", fmt16);
        // The header states zero bytes but 20 follow up to the end of the file, and 20 / 4 gives
        // the 5 frames expected.
        chunk_le(c, "data", frames16(5), 0u);
        cases.push_back({"streaming_zero_size_runs_to_end", wave("RIFF", c), 5});
    }
    {
        Bytes c;
        chunk_le(c, "fmt ", fmt16);
        // Here the zero is true: a well-formed LIST chunk comes next, and its bytes must not be
        // taken for samples.
        chunk_le(c, "data", {}, 0u);
        chunk_le(c, "LIST", Bytes{'I', 'N', 'F', 'O', 'a', 'b'});
        cases.push_back({"zero_size_then_list_is_empty", wave("RIFF", c), 0});
    }
    {
        Bytes c;
        chunk_le(c, "fmt ", fmt16);
        // The form claims 1000 bytes where 56 are present, so the end of the data has to come from
        // the real file length.
        chunk_le(c, "data", frames16(5), 0u);
        cases.push_back({"zero_size_riff_size_lies", wave("RIFF", c, 1000u), 5});
    }
    {
        Bytes ds64;
        put_le(ds64, 0, 8);
        put_le(ds64, 12, 8); // data size: 3 frames
        // The last 12 bytes are an 8-byte sample count and a 4-byte table length, which brings the
        // ds64 body to its 28 bytes.
        put_le(ds64, 0, 12);
        Bytes c;
        chunk_le(c, "ds64", ds64);
        chunk_le(c, "fmt ", fmt16);
        // All ones in the 32-bit size sends the reader to ds64. That states 12 bytes, so 3 frames
        // are expected although 24 bytes, or 6 frames, are present.
        chunk_le(c, "data", frames16(6), 0xFFFFFFFFu);
        cases.push_back({"rf64_size_from_ds64", wave("RF64", c, 0xFFFFFFFFu), 3});
        Bytes big = ds64;
        // Bytes 8 and 9 are the low end of the 64-bit data size, which becomes 65535. With 24
        // bytes present, the count is cut to 6 frames.
        big[8] = 0xFF;
        big[9] = 0xFF; // larger than the file: cut to what is present
        Bytes c2;
        chunk_le(c2, "ds64", big);
        chunk_le(c2, "fmt ", fmt16);
        chunk_le(c2, "data", frames16(6), 0xFFFFFFFFu);
        cases.push_back({"rf64_ds64_cut_to_file", wave("RF64", c2, 0xFFFFFFFFu), 6});
    }
    {
        Bytes c;
        chunk_le(c, "fmt ", fmt16);
        // With no ds64 to look up, the size falls back to the 28 bytes present, which is 7 frames.
        // Under a RIFF tag the same value is an ordinary size of 4294967295, and cutting it to the
        // file gives 7 as well.
        chunk_le(c, "data", frames16(7), 0xFFFFFFFFu);
        cases.push_back({"rf64_without_ds64", wave("RF64", c), 7});
        Bytes bw = wave("BW64", c);
        cases.push_back({"bw64_without_ds64", bw, 7});
        cases.push_back({"riff_all_ones_is_literal_cut_to_file", wave("RIFF", c), 7});
    }
    {
        Bytes c;
        chunk_le(c, "fmt ", fmt16);
        // The claimed size reaches past the end, so the data becomes 8 bytes of frames, 8 of bext
        // header and 602 of bext body. Those 618 bytes hold 154 whole frames, with 2 bytes left
        // over.
        chunk_le(c, "data", frames16(2), 0x7FFFFFFF);
        chunk_le(c, "bext", bext_body(602, "after"));
        // The data runs over the bext chunk, which is never seen.
        cases.push_back({"oversized_data_stops_the_walk", wave("RIFF", c), (8 + 8 + 602) / 4});
    }
    {
        Bytes c;
        // Fourteen bytes end just before the bits field. The body is still accepted as a fmt
        // chunk, and the missing field shows up as 0 bits in the message.
        chunk_le(c, "fmt ", Bytes(fmt16.begin(), fmt16.begin() + 14));
        chunk_le(c, "data", frames16(1));
        cases.push_back({"fmt_of_14_bytes", wave("RIFF", c), 0,
                         "unsupported audio: WAV format 1 with 0 bits per sample"});
    }
    {
        Bytes c;
        chunk_le(c, "fmt ", fmt_body(3, 2, 44100, 24));
        chunk_le(c, "data", frames16(1));
        cases.push_back(
            {"float_24_bits", wave("RIFF", c), 0, "unsupported audio: WAV format 3 with 24 bits per sample"});
    }
    {
        Bytes c;
        chunk_le(c, "fmt ", fmt_body(1, 2, 44100, 33));
        chunk_le(c, "data", frames16(1));
        cases.push_back(
            {"pcm_33_bits", wave("RIFF", c), 0, "unsupported audio: WAV format 1 with 33 bits per sample"});
    }
    {
        Bytes c;
        chunk_le(c, "data", frames16(1));
        cases.push_back({"no_fmt", wave("RIFF", c), 0, "malformed audio: WAV has no fmt chunk"});
        // This file and the next have no data chunk either, yet the message must be about the fmt
        // values: those are checked before the missing data is reported.
        Bytes d;
        chunk_le(d, "fmt ", fmt_body(1, 0, 44100, 16));
        cases.push_back({"zero_channels", wave("RIFF", d), 0, "malformed audio: WAV declares zero channels"});
        Bytes e;
        chunk_le(e, "fmt ", fmt_body(1, 2, 0, 16));
        cases.push_back(
            {"zero_rate", wave("RIFF", e), 0, "malformed audio: WAV declares a zero sample rate"});
        Bytes f;
        chunk_le(f, "fmt ", fmt16);
        cases.push_back({"no_data", wave("RIFF", f), 0, "malformed audio: WAV has no data chunk"});
        Bytes g;
        // Ten bytes of value 1, fewer than the 14 that the fmt_of_14_bytes case gets through with.
        chunk_le(g, "fmt ", Bytes(10, 1));
        cases.push_back({"fmt_too_short", wave("RIFF", g), 0, "malformed audio: fmt chunk too short"});
    }
    {
        Bytes c;
        Bytes short_ext = extensible_body(2, 16, 16, 1);
        // The cut falls six bytes into the GUID, while cbSize still says 22, so the real chunk
        // length has to be checked too.
        short_ext.resize(30);
        chunk_le(c, "fmt ", short_ext);
        cases.push_back({"extensible_short", wave("RIFF", c), 0,
                         "malformed audio: WAVE_FORMAT_EXTENSIBLE fmt chunk too short"});
        Bytes d;
        // The reverse of the case before: the 40 bytes are present, but cbSize states 20.
        chunk_le(d, "fmt ", extensible_body(2, 16, 16, 1, true, 20));
        cases.push_back({"extensible_cbsize", wave("RIFF", d), 0,
                         "malformed audio: WAVE_FORMAT_EXTENSIBLE cbSize is below 22"});
        Bytes e;
        chunk_le(e, "fmt ", extensible_body(2, 16, 20, 1));
        cases.push_back({"extensible_valid_bits", wave("RIFF", e), 0,
                         "malformed audio: WAVE_FORMAT_EXTENSIBLE valid bits exceed the container size"});
        Bytes f;
        // The tag inside the GUID is plain PCM, but the tail is foreign, so the tag may not be
        // believed. The expected result is HandOn and not an error.
        chunk_le(f, "fmt ", extensible_body(2, 16, 16, 1, false));
        chunk_le(f, "data", frames16(1));
        cases.push_back({"extensible_unknown_guid", wave("RIFF", f), 0, "", true});
    }
    {
        Bytes c;
        chunk_le(c, "fmt ", fmt_body(2, 2, 44100, 4));
        chunk_le(c, "data", frames16(1));
        cases.push_back({"adpcm", wave("RIFF", c), 0, "", true});
    }
    // The outer code is right and the form type is not, so looking at the first four bytes alone
    // would not be enough.
    cases.push_back({"not_wave", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, 0,
                     "malformed audio: not a RIFF/RF64 WAVE file"});
    return cases;
}

// Sorts each row into one of three outcomes: an error with its exact message, a HandOn, or a
// PcmData whose fields are compared. A failed ASSERT leaves the whole test, so later rows are then
// not run.
TEST(WavRead, HeaderCases) {
    for (const auto& c : wav_cases()) {
        SCOPED_TRACE(c.name);
        auto r = wav::read(c.file);
        if (*c.error != '\0') {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().message(), c.error);
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error().message();
        if (c.hand_on) {
            EXPECT_TRUE(std::holds_alternative<HandOn>(*r));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<PcmData>(*r));
        const auto& d = std::get<PcmData>(*r);
        EXPECT_EQ(d.info.frames, c.frames);
        EXPECT_EQ(d.info.channels, 2u);
        EXPECT_EQ(d.info.format, ContainerKind::Wav);
        EXPECT_LE(d.data_offset, c.file.size());
        // Holds for the rows with lying sizes as well: the range handed out must stay inside the
        // bytes present.
        EXPECT_LE(d.data_offset + d.data_len, c.file.size());
        // The one successful row that contains a bext chunk has it swallowed by the data, so a
        // value here would mean the walk went on into sample bytes.
        EXPECT_FALSE(d.info.bwf.has_value());
    }
}

// Checks how tag, bits and valid bits turn into a sample format and a byte layout, over the same
// 64 zero bytes of stereo data.
TEST(WavRead, SampleLayouts) {
    struct Case {
        const char* name;
        Bytes fmt;
        SampleFormat format;
        std::uint64_t bytes_per_sample;
        bool is_float, offset;
    };
    // The format follows the valid bits and the step follows the container: 24 valid bits in 32
    // give Int24 at 4 bytes a sample. Plain 12-bit samples take 2 bytes and are reported as Int16.
    // Zero valid bits are accepted for float.
    const Case cases[] = {
        {"u8", fmt_body(1, 2, 8000, 8), SampleFormat::Int8, 1, false, true},
        {"s12_in_2", fmt_body(1, 2, 8000, 12), SampleFormat::Int16, 2, false, false},
        {"s24", fmt_body(1, 2, 8000, 24), SampleFormat::Int24, 3, false, false},
        {"f64", fmt_body(3, 2, 8000, 64), SampleFormat::Float64, 8, true, false},
        {"ext_24_in_32", extensible_body(2, 32, 24, 1), SampleFormat::Int24, 4, false, false},
        {"ext_float", extensible_body(2, 32, 0, 3), SampleFormat::Float32, 4, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes chunks;
        chunk_le(chunks, "fmt ", c.fmt);
        chunk_le(chunks, "data", Bytes(64, 0));
        auto r = wav::read(wave("RIFF", chunks));
        ASSERT_TRUE(r.ok()) << r.error().message();
        const auto& d = std::get<PcmData>(*r);
        EXPECT_EQ(d.info.sample_format, c.format);
        EXPECT_EQ(d.layout.bytes_per_sample, c.bytes_per_sample);
        EXPECT_EQ(d.layout.is_float, c.is_float);
        EXPECT_EQ(d.layout.unsigned_offset, c.offset);
        EXPECT_FALSE(d.layout.big_endian);
        // Integer division drops a partial frame: 24-bit stereo takes 6 bytes a frame, so 64 bytes
        // make 10 frames with 4 bytes over.
        EXPECT_EQ(d.info.frames, 64 / (2 * c.bytes_per_sample));
    }
}

TEST(WavRead, BextIsKeptClearedAndCarriedOnHandOn) {
    Bytes full;
    chunk_le(full, "fmt ", fmt_body(1, 2, 44100, 16));
    chunk_le(full, "bext", bext_body(602, "Take 1  "));
    chunk_le(full, "data", frames16(1));
    auto r = wav::read(wave("RIFF", full));
    ASSERT_TRUE(r.ok());
    // This reference points into r, so it must not be used once r is assigned again below.
    const auto& bwf = std::get<PcmData>(*r).info.bwf;
    ASSERT_TRUE(bwf.has_value());
    // The two trailing spaces of the field are trimmed.
    EXPECT_EQ(bwf->description, "Take 1");
    EXPECT_EQ(bwf->time_reference, 16u);

    Bytes cleared = full;
    Bytes later;
    // One byte too short to hold the time reference. The expected result is no metadata at all, so
    // a later short bext wipes the good one read before it.
    chunk_le(later, "bext", bext_body(345, "short"));
    // The data chunk is 8 header bytes and one 4-byte frame, so 12 bytes back from the end is
    // where it starts.
    cleared.insert(cleared.end() - 12, later.begin(), later.end()); // before the data chunk
    r = wav::read(wave("RIFF", cleared));
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(std::get<PcmData>(*r).info.bwf.has_value());

    Bytes alaw;
    // Tag 6 is A-law, which comes back as HandOn; the bext fields must survive on that path too.
    chunk_le(alaw, "fmt ", fmt_body(6, 1, 8000, 8));
    chunk_le(alaw, "bext", bext_body(602, "kept"));
    chunk_le(alaw, "data", Bytes(8, 0));
    r = wav::read(wave("RIFF", alaw));
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(std::holds_alternative<HandOn>(*r));
    ASSERT_TRUE(std::get<HandOn>(*r).bwf.has_value());
    EXPECT_EQ(std::get<HandOn>(*r).bwf->description, "kept");
}

TEST(WavRead, BextText) {
    struct Case {
        std::string field, text;
    };
    // The length of 7 keeps the zero inside the first string. Text stops at a zero, trailing white
    // space goes, including the three-byte ideographic space, and a bad or cut-off UTF-8 sequence
    // becomes one U+FFFD. The literal is split after \xFF because the b of byte would be read as
    // another hex digit.
    const Case cases[] = {
        {std::string("abc\0xyz", 7), "abc"},
        {"no zero", "no zero"},
        {"tabs\t\r\n ", "tabs"},
        {"ideographic\xE3\x80\x80", "ideographic"},
        {"bad\xFF"
         "byte",
         "bad\xEF\xBF\xBD"
         "byte"},
        {"cut\xE2\x82", "cut\xEF\xBF\xBD"},
        {"", ""},
    };
    for (const auto& c : cases) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(c.field.data());
        EXPECT_EQ(wav::bext_text(std::span(p, c.field.size())), c.text);
    }
}

// ------------------------------------------------------------------- AIFF

std::array<std::uint8_t, 10> extended(double rate) {
    // Encodes a positive rate as the 80-bit big-endian float that AIFF uses: sign and exponent in
    // two bytes, then a 64-bit mantissa with its leading one written out.
    std::array<std::uint8_t, 10> out{};
    // Zero has no leading one to normalise, so it is stored as ten zero bytes.
    if (rate == 0)
        return out;
    int exp = 0;
    const double m = std::frexp(rate, &exp); // rate = m * 2^exp, 0.5 <= m < 1
    // Scaling m by 2^64 lands between 2^63 and 2^64, so the top bit is set and the value fits. For
    // 44100 the mantissa begins with the bytes AC 44.
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(m, 64));
    // The stored form puts the leading one before the point, hence exp - 1. For 44100 frexp gives
    // 16, so biased is 15 + 16383 = 16398, or 0x400E.
    const int biased = exp - 1 + 16383;
    out[0] = static_cast<std::uint8_t>(biased >> 8);
    out[1] = static_cast<std::uint8_t>(biased);
    for (int i = 0; i < 8; ++i)
        out[2 + i] = static_cast<std::uint8_t>(mantissa >> (56 - 8 * i));
    return out;
}

// The defaults describe a valid file: 16 data bytes of 16-bit stereo are 4 frames, which agrees
// with comm_frames. A row changes just the field it is about. The compression code is written for
// AIFC alone.
struct AiffSpec {
    bool aifc = false;
    std::int16_t channels = 2;
    std::uint32_t comm_frames = 4;
    std::uint16_t bits = 16;
    double rate = 44100;
    const char* compression = "NONE";
    // An empty value leaves out the SSND chunk altogether, which differs from a chunk with no
    // samples.
    std::optional<std::size_t> data_bytes = 16;
    std::optional<std::uint32_t> comm_size = std::nullopt;
};

Bytes aiff(const AiffSpec& s) {
    Bytes body;
    put_code(body, s.aifc ? "AIFC" : "AIFF");
    Bytes comm;
    put_be(comm, static_cast<std::uint16_t>(s.channels), 2);
    put_be(comm, s.comm_frames, 4);
    put_be(comm, s.bits, 2);
    const auto ext = extended(s.rate);
    comm.insert(comm.end(), ext.begin(), ext.end());
    if (s.aifc)
        put_code(comm, s.compression);
    // Resized before its length is written, so the size field stays true. At 18 bytes an AIFC COMM
    // loses its compression code, which sits in bytes 18 to 21.
    if (s.comm_size)
        comm.resize(*s.comm_size);
    put_code(body, "COMM");
    put_be(body, comm.size(), 4);
    body.insert(body.end(), comm.begin(), comm.end());
    if (s.data_bytes) {
        put_code(body, "SSND");
        // The extra 8 are the offset and block size fields, written as zeros just below; they
        // belong to the chunk body, ahead of the samples.
        put_be(body, 8 + *s.data_bytes, 4);
        put_be(body, 0, 8);
        body.insert(body.end(), *s.data_bytes, 0x22);
    }
    Bytes file;
    put_code(file, "FORM");
    put_be(file, body.size(), 4);
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

TEST(AiffRead, HeaderCases) {
    // The defaults match those of AiffSpec, so a row that should succeed names just what differs.
    // Rows that expect an error or HandOn fill the fields between with values that are not
    // compared.
    struct Case {
        const char* name;
        AiffSpec spec;
        std::uint64_t frames = 0;
        std::uint32_t rate = 44100;
        SampleFormat format = SampleFormat::Int16;
        std::uint64_t bytes_per_sample = 2;
        bool big_endian = true;
        const char* error = "";
        bool hand_on = false;
    };
    // Frames are the smaller of the COMM count and what the data holds: 16 bytes give 2 frames of
    // fl32 stereo and 1 of FL64. A missing SSND means 0 frames and no error. The sowt row is the
    // one with little-endian samples.
    const Case cases[] = {
        {"plain", {}, 4},
        {"sowt", {.aifc = true, .compression = "sowt"}, 4, 44100, SampleFormat::Int16, 2, false},
        {"comm_more_than_data", {.comm_frames = 100}, 4},
        {"comm_less_than_data", {.comm_frames = 3}, 3},
        {"rate_rounds_half_up", {.rate = 44100.5}, 4, 44101},
        {"twelve_bits", {.bits = 12}, 4},
        {"fl32", {.aifc = true, .compression = "fl32"}, 2, 44100, SampleFormat::Float32, 4},
        {"FL64", {.aifc = true, .compression = "FL64"}, 1, 44100, SampleFormat::Float64, 8},
        {"no_ssnd", {.data_bytes = std::nullopt}, 0},
        {"rate_too_low",
         {.rate = 0.5},
         0,
         0,
         {},
         0,
         true,
         "malformed audio: AIFF sample rate 0.5 out of range"},
        {"rate_zero", {.rate = 0}, 0, 0, {}, 0, true, "malformed audio: AIFF sample rate 0 out of range"},
        {"bits_0", {.bits = 0}, 0, 0, {}, 0, true, "unsupported audio: AIFF sample size 0"},
        {"bits_33", {.bits = 33}, 0, 0, {}, 0, true, "unsupported audio: AIFF sample size 33"},
        {"zero_channels",
         {.channels = 0},
         0,
         0,
         {},
         0,
         true,
         "malformed audio: AIFF declares zero or negative channels"},
        {"aifc_comm_18",
         {.aifc = true, .comm_size = 18},
         0,
         0,
         {},
         0,
         true,
         "malformed audio: COMM chunk too short"},
        {"ulaw", {.aifc = true, .compression = "ulaw"}, 0, 0, {}, 0, true, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = aiff::read(aiff(c.spec));
        if (*c.error != '\0') {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().message(), c.error);
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error().message();
        if (c.hand_on) {
            EXPECT_TRUE(std::holds_alternative<HandOn>(*r));
            continue;
        }
        const auto& d = std::get<PcmData>(*r);
        EXPECT_EQ(d.info.frames, c.frames);
        EXPECT_EQ(d.info.sample_rate, c.rate);
        EXPECT_EQ(d.info.sample_format, c.format);
        EXPECT_EQ(d.info.format, ContainerKind::Aiff);
        EXPECT_EQ(d.layout.bytes_per_sample, c.bytes_per_sample);
        EXPECT_EQ(d.layout.big_endian, c.big_endian);
        EXPECT_FALSE(d.layout.unsigned_offset);
    }
    // A well-formed FORM header of the right size whose type is neither AIFF nor AIFC.
    auto r = aiff::read(Bytes{'F', 'O', 'R', 'M', 0, 0, 0, 4, 'A', 'I', 'F', 'X'});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "malformed audio: not an AIFF/AIFF-C file");
}

} // namespace
} // namespace velmora::audio_io
