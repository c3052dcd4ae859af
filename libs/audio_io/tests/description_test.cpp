/*
 * Checks how audio is recognised and described: the container found from leading bytes or from an
 * extension, the list of readable extensions, error texts, the sample format for a bit count and
 * the frame count of decoded audio. Small builders put the headers together by hand, so no audio
 * file or outside tool is needed. The larger checks run over tables whose rows carry a label,
 * printed when that row fails. The MP4 search also goes through expect_pieces_agree, which takes
 * the plain sniff() answer as its reference and repeats the search piece by piece, in memory and
 * through a read callback.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "velmora/audio_io/audio_info.h"

namespace velmora::audio_io {
namespace {

using namespace std::string_literals;

// The parts are std::string because many headers hold zero bytes: a literal with the s suffix
// keeps its full length, while a plain one ends at its first zero. "\0\0\0\0"s adds four bytes;
// without the suffix it would add none.
std::vector<std::uint8_t> bytes_of(std::initializer_list<std::string> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Builds the ten header bytes alone; the body that `size` announces is for the caller to append.
// The size is stored in four bytes of seven bits, high part first, so that no size byte has its
// top bit set: 1000 gives 0, 0, 7, 0x68, since 7 * 128 + 104 = 1000.
std::vector<std::uint8_t> id3_tag(std::uint32_t size, std::uint8_t version, std::uint8_t flags) {
    std::vector<std::uint8_t> tag = {'I', 'D', '3', version, 0, flags};
    for (int shift = 21; shift >= 0; shift -= 7)
        tag.push_back(static_cast<std::uint8_t>((size >> shift) & 0x7F));
    return tag;
}

// `a` is taken by value, so the bytes are appended to a copy and the caller's vector stays as it
// was.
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
    // The first entry's format is looked for 16 bytes after the start of "stsd". Here the name
    // starts at 4 + 4 + 4 + 8 = 20 and "alac" at 20 + 4 + 8 + 4 = 36, exactly that place.
    std::vector<std::uint8_t> mp4_alac =
        bytes_of({"\0\0\0\x20"s, "ftyp", "M4A ", zeros8, "stsd", zeros8, "\0\0\0\0"s, "alac"});
    // "stsd" starts at 8 of 16 bytes, so the format's place, 24, is past the end. The "alac" right
    // behind the name is in the wrong place and must not count.
    std::vector<std::uint8_t> mp4_short = bytes_of({"\0\0\0\x20"s, "ftyp", "stsd", "alac"});
    // "RIFF then ftyp" has RIFF where an MP4 keeps its first box size, so a RIFF of unknown form
    // must not end the search. In the footer row, flag 0x10 puts ten more bytes behind the header,
    // which moves fLaC from 10 to 20. A tag followed by nothing known, or longer than the file,
    // still counts as MP3.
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

// An MP4 start ("ftyp") padded to `size` bytes, with "stsd" at each of
// `at` and, where it fits, "alac" 16 bytes after the first.
std::vector<std::uint8_t> mp4_with(std::size_t size, std::vector<std::size_t> at, bool alac) {
    // The filler 'x' occurs in none of the names, so the search can match only what is placed
    // below. `size` must be at least 8, and each position must leave four bytes for its name.
    std::vector<std::uint8_t> b(size, 'x');
    std::memcpy(b.data() + 4, "ftyp", 4);
    for (std::size_t p : at)
        std::memcpy(b.data() + p, "stsd", 4);
    // 16 bytes to the format and 4 for the format itself make 20. With 90 bytes the last position
    // that gets an "alac" is 70; past it the bytes have none, even when asked for.
    if (alac && !at.empty() && at.front() + 20 <= size)
        std::memcpy(b.data() + at.front() + 16, "alac", 4);
    return b;
}

// The piece-wise search answers what the search over the whole bytes does,
// read in place or from the file in pieces, with a name or entry format
// across any border between pieces, and never asks for more than a piece.
void expect_pieces_agree(const std::vector<std::uint8_t>& bytes, std::size_t piece, const std::string& what) {
    const auto whole = sniff(bytes);

    // Positions reported during the search may repeat but must not go backwards, and must lie
    // inside the bytes.
    std::vector<std::uint64_t> passed;
    const std::function<void(std::uint64_t)> tell = [&](std::uint64_t at) { passed.push_back(at); };
    SniffPieces in_place;
    in_place.passed = &tell;
    in_place.piece = piece;
    EXPECT_EQ(sniff(bytes, in_place), whole) << what;
    EXPECT_TRUE(std::is_sorted(passed.begin(), passed.end())) << what;
    for (std::uint64_t at : passed)
        EXPECT_LT(at, bytes.size()) << what;

    // Stays 0 when the search asks for no read, which the limit checked below allows.
    std::size_t largest = 0;
    // Gives a short count at the end, as reading a file does: 16 bytes asked for at offset 80 of
    // 90 return 10.
    const ReadAt read_at = [&](std::uint64_t offset, std::span<std::uint8_t> into) -> std::size_t {
        largest = std::max(largest, into.size());
        const auto n = std::min<std::size_t>(into.size(), bytes.size() - offset);
        std::memcpy(into.data(), bytes.data() + offset, n);
        return n;
    };
    SniffPieces read;
    read.read_at = &read_at;
    read.piece = piece;
    EXPECT_EQ(sniff(bytes, read), whole) << what;
    EXPECT_LE(largest, piece) << what;

    // A file that cannot be read is searched in the bytes themselves.
    const ReadAt failing = [](std::uint64_t, std::span<std::uint8_t>) -> std::size_t { return 0; };
    SniffPieces broken;
    broken.read_at = &failing;
    broken.piece = piece;
    EXPECT_EQ(sniff(bytes, broken), whole) << what;
}

TEST(Sniff, MP4SearchedInPiecesFindsTheSameFirstSampleDescription) {
    // Small pieces (starting every 13 bytes): every place of the name and
    // of the entry's format against the borders.
    constexpr std::size_t kSize = 90;
    // Position 8 is the first one behind "ftyp". Pieces of 16 that start 13 apart share 3 bytes,
    // the most of a four-byte name that can lie before a border without the whole name being
    // there.
    for (std::size_t p = 8; p + 4 <= kSize; ++p)
        for (bool alac : {false, true})
            expect_pieces_agree(mp4_with(kSize, {p}, alac), 16,
                                "stsd at " + std::to_string(p) + (alac ? " with alac" : ""));
    const std::size_t b = 1 << 20; // the first border of the usual pieces
    struct Row {
        const char* what;
        std::vector<std::uint8_t> bytes;
        ContainerKind want;
    };
    // The offsets come from the 16 bytes between name and format. A name at b - 18 puts "alac" at
    // b - 2, across the border. With 2b + 7 bytes, a name at 2b - 13 puts it at 2b + 3, ending
    // exactly at the end; one byte later it no longer fits, mp4_with leaves it out, and the answer
    // is Aac.
    const Row rows[] = {
        {"none at all", mp4_with(b + 100, {}, false), ContainerKind::Aac},
        {"across the border", mp4_with(b + 100, {b - 2}, true), ContainerKind::Alac},
        {"entry across the border", mp4_with(b + 100, {b - 18}, true), ContainerKind::Alac},
        {"ending at the border", mp4_with(b + 100, {b - 4}, true), ContainerKind::Alac},
        {"first one across the border wins", mp4_with(b + 100, {b - 1, b + 40}, false), ContainerKind::Aac},
        {"the last bytes", mp4_with(2 * b + 7, {2 * b + 3}, true), ContainerKind::Aac},
        {"entry at the very end", mp4_with(2 * b + 7, {2 * b - 13}, true), ContainerKind::Alac},
        {"entry cut by the end", mp4_with(2 * b + 7, {2 * b - 12}, true), ContainerKind::Aac},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(sniff(row.bytes), row.want) << row.what;
        expect_pieces_agree(row.bytes, b, row.what);
    }
    // Behind an ID3 tag the search reads the file at the tag's end.
    auto tagged = concat(id3_tag(30, 3, 0), std::vector<std::uint8_t>(30, 0));
    // The tag takes 10 + 30 = 40 bytes, so "stsd" lies at 141 and "alac" at 157 of the joined
    // bytes. The read callback counts offsets from the start of the file, so a search that forgot
    // the tag's 40 bytes would read the wrong place.
    tagged = concat(tagged, mp4_with(200, {101}, true));
    EXPECT_EQ(sniff(tagged), ContainerKind::Alac);
    expect_pieces_agree(tagged, 16, "behind an ID3 tag");
}

TEST(Sniff, ExtensionsAreMatchedCaseInsensitivelyAfterLeadingDots) {
    using K = ContainerKind;
    // Leading dots are dropped however many there are, so "..." is the same as an empty extension.
    // "alac" is a kind but no extension, and the last row shows that starting with a known
    // extension is not enough.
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
    // Compared as a whole vector, so the order counts as well as the contents.
    const std::vector<std::string> want = {"wav",  "wave", "bwf", "rf64", "aif", "aiff", "aifc",
                                           "flac", "mp3",  "mp2", "mp1",  "ogg", "oga",  "m4a",
                                           "m4b",  "aac",  "mp4", "adts", "caf", "mkv",  "webm"};
    EXPECT_EQ(read_extensions(), want);
    // Alac has no extension of its own and adds nothing, which leaves those of the two other
    // kinds.
    const ContainerKind some[] = {ContainerKind::Alac, ContainerKind::Flac, ContainerKind::Ogg};
    EXPECT_EQ(read_extensions_of(some), (std::vector<std::string>{"flac", "ogg", "oga"}));
}

TEST(AudioErrorText, KindPrefixThenText) {
    // The kind sets the prefix, and the text given follows unchanged after a colon and a space.
    EXPECT_EQ(AudioError::unsupported("x").message(), "unsupported audio: x");
    EXPECT_EQ(AudioError::malformed("x").message(), "malformed audio: x");
    EXPECT_EQ(AudioError::too_large("x").message(), "audio too large: x");
    EXPECT_EQ(AudioError::encode("x").message(), "audio encode failed: x");
    EXPECT_EQ(AudioError::write("No space left on device").message(),
              "audio write failed: No space left on device");
}

TEST(SampleFormatRule, BitCountsToIntegerFormats) {
    // A bit count goes to the narrowest integer format that holds it: 9 bits need Int16, 20 need
    // Int24 and 25 need Int32.
    EXPECT_EQ(sample_format_for_bits(1), SampleFormat::Int8);
    EXPECT_EQ(sample_format_for_bits(8), SampleFormat::Int8);
    EXPECT_EQ(sample_format_for_bits(9), SampleFormat::Int16);
    EXPECT_EQ(sample_format_for_bits(20), SampleFormat::Int24);
    EXPECT_EQ(sample_format_for_bits(25), SampleFormat::Int32);
}

TEST(DecodedAudioFrames, ShortestChannel) {
    // Counting by the shortest channel keeps an index below frames() valid in each channel:
    // lengths 10 and 7 give 7. With no channels the count is 0.
    DecodedAudio a;
    EXPECT_EQ(a.frames(), 0u);
    a.channels = {std::vector<float>(10), std::vector<float>(7)};
    EXPECT_EQ(a.frames(), 7u);
}

} // namespace
} // namespace velmora::audio_io
