#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velmora/audio_io/audio_info.h"

namespace velmora::audio_io {
namespace {

using namespace std::string_literals;

std::vector<std::uint8_t> bytes_of(std::initializer_list<std::string> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<std::uint8_t> id3_tag(std::uint32_t size, std::uint8_t version, std::uint8_t flags) {
    std::vector<std::uint8_t> tag = {'I', 'D', '3', version, 0, flags};
    for (int shift = 21; shift >= 0; shift -= 7)
        tag.push_back(static_cast<std::uint8_t>((size >> shift) & 0x7F));
    return tag;
}

std::vector<std::uint8_t> concat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Sniff, RecognisesContainersByMagicNumbers) {
    using K = ContainerKind;
    const std::string zeros8(8, '\0');
    struct Row {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::optional<K> want;
    };
    std::vector<std::uint8_t> mp4_alac =
        bytes_of({"\0\0\0\x20"s, "ftyp", "M4A ", zeros8, "stsd", zeros8, "\0\0\0\0"s, "alac"});
    std::vector<std::uint8_t> mp4_short = bytes_of({"\0\0\0\x20"s, "ftyp", "stsd", "alac"});
    const Row rows[] = {
        {"too short", bytes_of({"RIF"}), std::nullopt},
        {"RIFF WAVE", bytes_of({"RIFF", "\0\0\0\0"s, "WAVE"}), K::Wav},
        {"RF64 WAVE", bytes_of({"RF64", "\xff\xff\xff\xff", "WAVE"}), K::Wav},
        {"BW64 WAVE", bytes_of({"BW64", "\0\0\0\0"s, "WAVE"}), K::Wav},
        {"RIFF AVI", bytes_of({"RIFF", "\0\0\0\0"s, "AVI "}), std::nullopt},
        {"RIFF then ftyp", bytes_of({"RIFF", "ftyp", "isom"}), K::Aac},
        {"FORM AIFF", bytes_of({"FORM", "\0\0\0\0"s, "AIFF"}), K::Aiff},
        {"FORM AIFC", bytes_of({"FORM", "\0\0\0\0"s, "AIFC"}), K::Aiff},
        {"FORM other", bytes_of({"FORM", "\0\0\0\0"s, "8SVX"}), std::nullopt},
        {"Matroska", {0x1A, 0x45, 0xDF, 0xA3, 1, 2}, K::Other},
        {"Ogg", bytes_of({"OggS"}), K::Ogg},
        {"CAF", bytes_of({"caff"}), K::Caf},
        {"FLAC", bytes_of({"fLaC"}), K::Flac},
        {"MP4 without stsd", bytes_of({"\0\0\0\x20"s, "ftyp", "M4A "}), K::Aac},
        {"MP4 with alac entry", mp4_alac, K::Alac},
        {"MP4 stsd too close to the end", mp4_short, K::Aac},
        {"ID3 then fLaC", concat(id3_tag(4, 3, 0), bytes_of({"\0\0\0\0"s, "fLaC"})), K::Flac},
        {"ID3v4 footer then fLaC", concat(id3_tag(0, 4, 0x10), bytes_of({zeros8, "\0\0"s, "fLaC"})), K::Flac},
        {"ID3 then junk", concat(id3_tag(0, 3, 0), bytes_of({"junk"})), K::Mp3},
        {"ID3 longer than the file", concat(id3_tag(1000, 3, 0), bytes_of({"fLaC"})), K::Mp3},
        {"ID3 then ID3", concat(id3_tag(0, 3, 0), id3_tag(0, 3, 0)), K::Mp3},
        {"MPEG layer III", {0xFF, 0xFB, 0x90, 0x00}, K::Mp3},
        {"ADTS", {0xFF, 0xF1, 0x50, 0x80}, K::Aac},
        {"sync, layer 0, below F0", {0xFF, 0xE1, 0x00, 0x00}, std::nullopt},
        {"plain bytes", bytes_of({"hello world!"}), std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(sniff(row.bytes), row.want) << row.what;
}

TEST(Sniff, ExtensionsAreMatchedCaseInsensitivelyAfterLeadingDots) {
    using K = ContainerKind;
    const std::pair<const char*, std::optional<K>> rows[] = {
        {"WAV", K::Wav},        {".wav", K::Wav},
        {"..Wav", K::Wav},      {"rf64", K::Wav},
        {"AIFC", K::Aiff},      {"flac", K::Flac},
        {"mp2", K::Mp3},        {"oga", K::Ogg},
        {"m4b", K::Aac},        {"adts", K::Aac},
        {"caf", K::Caf},        {"webm", K::Other},
        {"alac", std::nullopt}, {"", std::nullopt},
        {"...", std::nullopt},  {"wavxxxxxxxxxxxxx", std::nullopt}, // 16 characters
    };
    for (const auto& [ext, want] : rows)
        EXPECT_EQ(container_kind_from_extension(ext), want) << ext;
}

TEST(Sniff, ReadExtensionsInKindOrder) {
    const std::vector<std::string> want = {"wav",  "wave", "bwf", "rf64", "aif", "aiff", "aifc",
                                           "flac", "mp3",  "mp2", "mp1",  "ogg", "oga",  "m4a",
                                           "m4b",  "aac",  "mp4", "adts", "caf", "mkv",  "webm"};
    EXPECT_EQ(read_extensions(), want);
    const ContainerKind some[] = {ContainerKind::Alac, ContainerKind::Flac, ContainerKind::Ogg};
    EXPECT_EQ(read_extensions_of(some), (std::vector<std::string>{"flac", "ogg", "oga"}));
}

TEST(AudioErrorText, KindPrefixThenText) {
    EXPECT_EQ(AudioError::unsupported("x").message(), "unsupported audio: x");
    EXPECT_EQ(AudioError::malformed("x").message(), "malformed audio: x");
    EXPECT_EQ(AudioError::too_large("x").message(), "audio too large: x");
    EXPECT_EQ(AudioError::encode("x").message(), "audio encode failed: x");
    EXPECT_EQ(AudioError::write("No space left on device").message(),
              "audio write failed: No space left on device");
}

TEST(SampleFormatRule, BitCountsToIntegerFormats) {
    EXPECT_EQ(sample_format_for_bits(1), SampleFormat::Int8);
    EXPECT_EQ(sample_format_for_bits(8), SampleFormat::Int8);
    EXPECT_EQ(sample_format_for_bits(9), SampleFormat::Int16);
    EXPECT_EQ(sample_format_for_bits(20), SampleFormat::Int24);
    EXPECT_EQ(sample_format_for_bits(25), SampleFormat::Int32);
}

TEST(DecodedAudioFrames, ShortestChannel) {
    DecodedAudio a;
    EXPECT_EQ(a.frames(), 0u);
    a.channels = {std::vector<float>(10), std::vector<float>(7)};
    EXPECT_EQ(a.frames(), 7u);
}

} // namespace
} // namespace velmora::audio_io
