#pragma once

// The description of an audio file shared by every reader and writer, the
// error of the audio subsystem, and container recognition.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::audio_io {

enum class ContainerKind : std::uint8_t {
    Wav = 0,
    Aiff = 1,
    Flac = 2,
    Mp3 = 3,
    Ogg = 4,
    Aac = 5,
    Alac = 6,
    Caf = 7,
    Other = 8,
};

// "Wav", "Aiff", ... as printed by `info` and in error texts.
std::string_view container_kind_name(ContainerKind kind);

// Recognition by extension: leading dots are skipped, the rest compared ASCII
// case-insensitively. Nothing when the extension is not one the program reads.
std::optional<ContainerKind> container_kind_from_extension(std::string_view ext);

enum class SampleFormat : std::uint8_t {
    Int8 = 0,
    Int16 = 1,
    Int24 = 2,
    Int32 = 3,
    Float32 = 4,
    Float64 = 5,
    Compressed = 6,
};

std::string_view sample_format_name(SampleFormat format);

// The integer format that holds `bits` significant bits: 1..8 Int8, 9..16 Int16,
// 17..24 Int24, more Int32.
SampleFormat sample_format_for_bits(std::uint32_t bits);

// Broadcast-wave fields kept from (or written as) a bext chunk.
struct BwfInfo {
    std::string description;
    std::string originator;
    std::string originator_reference;
    std::string origination_date;
    std::string origination_time;
    std::uint64_t time_reference = 0;

    bool operator==(const BwfInfo&) const = default;
};

struct AudioInfo {
    std::optional<BwfInfo> bwf;
    std::uint64_t frames = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    SampleFormat sample_format = SampleFormat::Int16;
    ContainerKind format = ContainerKind::Wav;
};

enum class AudioErrorKind : std::uint8_t { Unsupported, Malformed, TooLarge, Encode, Write };

struct AudioError {
    AudioErrorKind kind = AudioErrorKind::Malformed;
    std::string text;

    // The kind's prefix and the carried text, e.g. "audio encode failed: sample rate is 0".
    std::string message() const;

    static AudioError unsupported(std::string text) { return {AudioErrorKind::Unsupported, std::move(text)}; }
    static AudioError malformed(std::string text) { return {AudioErrorKind::Malformed, std::move(text)}; }
    static AudioError too_large(std::string text) { return {AudioErrorKind::TooLarge, std::move(text)}; }
    static AudioError encode(std::string text) { return {AudioErrorKind::Encode, std::move(text)}; }
    static AudioError write(std::string text) { return {AudioErrorKind::Write, std::move(text)}; }
};

// How the sample bytes of a plain PCM file are laid out.
struct PcmLayout {
    bool is_float = false;
    bool big_endian = false;
    bool unsigned_offset = false; // offset binary, as 8-bit WAV stores it
    std::uint64_t bytes_per_sample = 2;
};

// What an own PCM reader hands to the converter. The byte range may reach past
// the end of the file; the converter clamps it.
struct PcmData {
    AudioInfo info;
    PcmLayout layout;
    std::uint64_t data_offset = 0;
    std::uint64_t data_len = 0;
};

// A whole file decoded to planar floats; the caller owns it outright.
struct DecodedAudio {
    AudioInfo info;                           // frames == the decoded length
    std::vector<std::vector<float>> channels; // nominal full scale -1..1
    std::uint32_t sample_rate = 0;

    // Length of the shortest channel, 0 without channels.
    std::uint64_t frames() const;
};

// Recognition by magic numbers; nothing when the bytes name no known container.
// Callers pass `inside_id3` as false; it is set when looking past an ID3v2 tag.
std::optional<ContainerKind> sniff(std::span<const std::uint8_t> bytes, bool inside_id3 = false);

// Reads the file's bytes from `offset` on into `into`, returning how many it
// read: fewer only at the end of the file, 0 on a failure.
using ReadAt = std::function<std::size_t(std::uint64_t offset, std::span<std::uint8_t> into)>;

// How sniff() may go through a long file. An MP4 file is searched from its
// start for its sample description, which sits at the end when the index was
// written last: searched in place, every page of a mapped file would stay
// resident. In pieces, the answer is the same.
struct SniffPieces {
    // The bytes' own file, read a piece at a time into a buffer of the
    // piece's size (the bytes themselves where a read comes up short).
    const ReadAt* read_at = nullptr;
    // Without `read_at`, the bytes read in place a piece at a time, telling
    // `passed` (when set) after each piece how far into them the search has
    // come, so that a caller holding them mapped can give back what is behind.
    const std::function<void(std::uint64_t)>* passed = nullptr;
    // Bytes per piece (at least 16); consecutive pieces overlap by 3 bytes.
    std::size_t piece = std::size_t{1} << 20;
};

std::optional<ContainerKind> sniff(std::span<const std::uint8_t> bytes, const SniffPieces& pieces);

// Extensions of the given kinds, in the order given.
std::vector<std::string> read_extensions_of(std::span<const ContainerKind> kinds);

// Every extension the program reads.
std::vector<std::string> read_extensions();

} // namespace velmora::audio_io
