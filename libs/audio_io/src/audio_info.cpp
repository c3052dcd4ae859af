/*
 * Works out which container a file is, from its bytes or its extension, and holds the name and
 * extension tables that go with the kinds. Both sniff() overloads lead to sniff_in(), which tests
 * fixed magic numbers before the short MPEG sync pattern; an ID3 tag sends it through sniff_id3()
 * and back once for the bytes after the tag, and an MP4 file goes to sniff_mp4(), which looks for
 * the codec. That search can reach far into the file, so it reads through Pieces, either in place
 * or by a caller's read function.
 */
#include "velmora/audio_io/audio_info.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace velmora::audio_io {

namespace {

struct KindExtensions {
    ContainerKind kind;
    std::span<const std::string_view> extensions;
};

// Entries in these lists must be lower case, since iequal_ascii() folds only the name it is given.
constexpr std::string_view kWavExt[] = {"wav", "wave", "bwf", "rf64"};
constexpr std::string_view kAiffExt[] = {"aif", "aiff", "aifc"};
constexpr std::string_view kFlacExt[] = {"flac"};
constexpr std::string_view kMp3Ext[] = {"mp3", "mp2", "mp1"};
constexpr std::string_view kOggExt[] = {"ogg", "oga"};
constexpr std::string_view kAacExt[] = {"m4a", "m4b", "aac", "mp4", "adts"};
constexpr std::string_view kCafExt[] = {"caf"};
constexpr std::string_view kOtherExt[] = {"mkv", "webm"};

// Alac has no extensions of its own and gives an empty span. The spans point at static arrays, so
// they stay valid.
std::span<const std::string_view> extensions_of(ContainerKind kind) {
    switch (kind) {
    case ContainerKind::Wav:
        return kWavExt;
    case ContainerKind::Aiff:
        return kAiffExt;
    case ContainerKind::Flac:
        return kFlacExt;
    case ContainerKind::Mp3:
        return kMp3Ext;
    case ContainerKind::Ogg:
        return kOggExt;
    case ContainerKind::Aac:
        return kAacExt;
    case ContainerKind::Caf:
        return kCafExt;
    case ContainerKind::Other:
        return kOtherExt;
    case ContainerKind::Alac:
        break;
    }
    return {};
}

bool starts_with(std::span<const std::uint8_t> bytes, std::size_t at, const char* magic) {
    std::size_t n = std::strlen(magic);
    return bytes.size() >= at + n && std::memcmp(bytes.data() + at, magic, n) == 0;
}

// Only a is folded; b must be lower case already, or its letters match nothing.
bool iequal_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i])
            return false;
    }
    return true;
}

// The bytes of an MP4 search, a piece at a time: views of the bytes
// themselves, or of a buffer filled from their file.
class Pieces {
public:
    // `base`: where `bytes` start in the file.
    Pieces(std::span<const std::uint8_t> bytes, std::uint64_t base, const SniffPieces& how)
        : bytes_(bytes), base_(base), how_(how) {}

    // Up to `len` bytes from `at` (within the bytes), fewer only at their end.
    std::span<const std::uint8_t> at(std::uint64_t at, std::size_t len) {
        // at must not exceed the size, or the subtraction wraps. Near the end the piece shrinks:
        // 100 bytes, at 90 and len 16 give 10.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(len, bytes_.size() - at));
        const auto in_place = bytes_.subspan(static_cast<std::size_t>(at), n);
        if (how_.read_at == nullptr || n == 0)
            return in_place;
        // One buffer serves every piece, so a view returned earlier does not survive the next
        // call.
        buffer_.resize(n);
        // A read that comes up short (a failure, a file cut since it was
        // mapped) falls back to the bytes, so the answer stays theirs.
        if ((*how_.read_at)(base_ + at, buffer_) != n)
            return in_place;
        return buffer_;
    }

    // The search has gone past every byte before `at`.
    void passed(std::uint64_t at) const {
        // Only searches in place report progress; base_ turns the position into one in the file,
        // also behind an ID3 tag.
        if (how_.read_at == nullptr && how_.passed != nullptr && *how_.passed)
            (*how_.passed)(base_ + at);
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::uint64_t base_;
    // Held by reference: the options must outlive this object.
    const SniffPieces& how_;
    std::vector<std::uint8_t> buffer_;
};

ContainerKind entry_kind(std::span<const std::uint8_t> format) {
    return format.size() == 4 && std::memcmp(format.data(), "alac", 4) == 0 ? ContainerKind::Alac
                                                                            : ContainerKind::Aac;
}

// Gives Alac or Aac, never nothing: the ftyp box has already settled that this is MP4, and a
// description that is absent or cut off counts as Aac.
std::optional<ContainerKind> sniff_mp4(std::span<const std::uint8_t> bytes, const SniffPieces* how,
                                       std::uint64_t base) {
    // The first "stsd" anywhere in the bytes stands for the sample description
    // box; its first entry's format sits 16 bytes further on. Searched a piece
    // at a time (in place, all the bytes are one piece): each piece starts 3
    // bytes before the end of the one before, so every offset at which 4 bytes
    // begin is looked at whole in one piece, and in the same order.
    SniffPieces whole;
    // A single piece as large as the input makes the loop below run once.
    whole.piece = std::max<std::size_t>(bytes.size(), 16);
    if (how == nullptr)
        how = &whole;
    // The floor keeps a tiny piece size from stalling the search, which advances by the view's
    // size less 3.
    const std::size_t piece = std::max<std::size_t>(how->piece, 16);
    Pieces pieces(bytes, base, *how);
    for (std::uint64_t at = 0; at + 4 <= bytes.size();) {
        const auto view = pieces.at(at, piece);
        const std::string_view text(reinterpret_cast<const char*>(view.data()), view.size());
        if (const auto q = text.find("stsd"); q != std::string_view::npos) {
            const std::uint64_t p = at + q;
            // From p come the code, version and flags, entry count and entry size, 4 bytes each,
            // then the 4-byte format at p + 16.
            if (bytes.size() < p + 20)
                return ContainerKind::Aac;
            return entry_kind(pieces.at(p + 16, 4));
        }
        if (at + view.size() >= bytes.size())
            break;
        // With pieces of 16 bytes the second starts at 13, so a code at 14 to 17, split by the
        // first, is whole in the second.
        at += view.size() - 3;
        pieces.passed(at);
    }
    return ContainerKind::Aac;
}

// Declared ahead because sniff_id3() and sniff_in() call each other.
std::optional<ContainerKind> sniff_in(std::span<const std::uint8_t> bytes, bool inside_id3,
                                      const SniffPieces* how, std::uint64_t base);

// Needs the 10 header bytes, which sniff_in() checks. A tag straight after a tag ends as Mp3,
// which keeps the recursion one level deep.
std::optional<ContainerKind> sniff_id3(std::span<const std::uint8_t> bytes, bool inside_id3,
                                       const SniffPieces* how, std::uint64_t base) {
    if (inside_id3)
        return ContainerKind::Mp3;
    std::uint64_t size = 0;
    // Seven bits count in each size byte: 00 00 02 01 is 2 * 128 + 1 = 257, so the tag takes 267
    // bytes with its header.
    for (int i = 6; i < 10; ++i)
        size = (size << 7) | (bytes[i] & 0x7F);
    std::uint64_t tag_len = 10 + size;
    if (bytes[3] == 4 && (bytes[5] & 0x10) != 0)
        tag_len += 10; // footer present
    // When the audio after the tag is out of reach, Mp3 is assumed.
    if (bytes.size() < tag_len)
        return ContainerKind::Mp3;
    // base moves along, so positions passed to the callbacks stay positions in the file.
    auto inner = sniff_in(bytes.subspan(tag_len), true, how, base + tag_len);
    return inner ? inner : ContainerKind::Mp3;
}

// Tells the kinds apart by the layer bits: FF FB has 0x02 set and is Mp3, FF F1 has none and is
// ADTS, and FF E0 is neither.
std::optional<ContainerKind> sniff_mpeg_sync(std::span<const std::uint8_t> bytes) {
    if (bytes[0] != 0xFF || bytes[1] < 0xE0)
        return std::nullopt;
    if ((bytes[1] & 0x06) != 0)
        return ContainerKind::Mp3;
    // Layer bits zero: ADTS, whose sync word takes all twelve bits.
    if (bytes[1] >= 0xF0)
        return ContainerKind::Aac;
    return std::nullopt;
}

} // namespace

std::string_view container_kind_name(ContainerKind kind) {
    switch (kind) {
    case ContainerKind::Wav:
        return "Wav";
    case ContainerKind::Aiff:
        return "Aiff";
    case ContainerKind::Flac:
        return "Flac";
    case ContainerKind::Mp3:
        return "Mp3";
    case ContainerKind::Ogg:
        return "Ogg";
    case ContainerKind::Aac:
        return "Aac";
    case ContainerKind::Alac:
        return "Alac";
    case ContainerKind::Caf:
        return "Caf";
    case ContainerKind::Other:
        return "Other";
    }
    return "Other";
}

// Leading dots are dropped and case is ignored, so .WAV gives Wav. Empty input matches no entry.
std::optional<ContainerKind> container_kind_from_extension(std::string_view ext) {
    while (!ext.empty() && ext.front() == '.')
        ext.remove_prefix(1);
    if (ext.size() > 15)
        return std::nullopt;
    // Alac is left out since it lists no extensions; m4a resolves to Aac, and only the content can
    // tell the two apart.
    constexpr ContainerKind kOrder[] = {ContainerKind::Wav, ContainerKind::Aiff, ContainerKind::Flac,
                                        ContainerKind::Mp3, ContainerKind::Ogg,  ContainerKind::Aac,
                                        ContainerKind::Caf, ContainerKind::Other};
    for (ContainerKind kind : kOrder) {
        for (std::string_view candidate : extensions_of(kind)) {
            if (iequal_ascii(ext, candidate))
                return kind;
        }
    }
    return std::nullopt;
}

std::string_view sample_format_name(SampleFormat format) {
    switch (format) {
    case SampleFormat::Int8:
        return "Int8";
    case SampleFormat::Int16:
        return "Int16";
    case SampleFormat::Int24:
        return "Int24";
    case SampleFormat::Int32:
        return "Int32";
    case SampleFormat::Float32:
        return "Float32";
    case SampleFormat::Float64:
        return "Float64";
    case SampleFormat::Compressed:
        return "Compressed";
    }
    return "Compressed";
}

// Rounds up to the next container width, so 20 bits give Int24; anything above 24 gives Int32.
SampleFormat sample_format_for_bits(std::uint32_t bits) {
    if (bits <= 8)
        return SampleFormat::Int8;
    if (bits <= 16)
        return SampleFormat::Int16;
    if (bits <= 24)
        return SampleFormat::Int24;
    return SampleFormat::Int32;
}

std::string AudioError::message() const {
    std::string_view prefix;
    switch (kind) {
    case AudioErrorKind::Unsupported:
        prefix = "unsupported audio: ";
        break;
    case AudioErrorKind::Malformed:
        prefix = "malformed audio: ";
        break;
    case AudioErrorKind::TooLarge:
        prefix = "audio too large: ";
        break;
    case AudioErrorKind::Encode:
        prefix = "audio encode failed: ";
        break;
    case AudioErrorKind::Write:
        prefix = "audio write failed: ";
        break;
    }
    std::string out(prefix);
    out += text;
    return out;
}

std::uint64_t DecodedAudio::frames() const {
    if (channels.empty())
        return 0;
    std::uint64_t n = channels.front().size();
    for (const auto& ch : channels)
        n = std::min<std::uint64_t>(n, ch.size());
    return n;
}

namespace {

std::optional<ContainerKind> sniff_in(std::span<const std::uint8_t> bytes, bool inside_id3,
                                      const SniffPieces* how, std::uint64_t base) {
    if (bytes.size() < 4)
        return std::nullopt;
    bool skip_magic4 = false;
    if ((starts_with(bytes, 0, "RIFF") || starts_with(bytes, 0, "RF64") || starts_with(bytes, 0, "BW64")) &&
        starts_with(bytes, 8, "WAVE")) {
        return ContainerKind::Wav;
    }
    if (starts_with(bytes, 0, "FORM") && bytes.size() >= 12) {
        if (starts_with(bytes, 8, "AIFF") || starts_with(bytes, 8, "AIFC"))
            return ContainerKind::Aiff;
        // The first four bytes are known to be FORM, so the other codes at offset 0 need no test;
        // only ftyp at 4 could still match.
        skip_magic4 = true;
    }
    if (!skip_magic4) {
        static constexpr std::uint8_t kEbml[] = {0x1A, 0x45, 0xDF, 0xA3};
        if (std::memcmp(bytes.data(), kEbml, 4) == 0)
            return ContainerKind::Other;
        if (starts_with(bytes, 0, "OggS"))
            return ContainerKind::Ogg;
        if (starts_with(bytes, 0, "caff"))
            return ContainerKind::Caf;
        if (starts_with(bytes, 0, "fLaC"))
            return ContainerKind::Flac;
        // Neither ftyp at offset 4 nor a whole ID3 header fits in fewer than 8 bytes.
        if (bytes.size() < 8)
            return sniff_mpeg_sync(bytes);
    }
    if (bytes.size() >= 8 && starts_with(bytes, 4, "ftyp"))
        return sniff_mp4(bytes, how, base);
    if (starts_with(bytes, 0, "ID3") && bytes.size() >= 10)
        return sniff_id3(bytes, inside_id3, how, base);
    // Comes last, as two bytes of sync pattern are the weakest evidence.
    return sniff_mpeg_sync(bytes);
}

} // namespace

std::optional<ContainerKind> sniff(std::span<const std::uint8_t> bytes, bool inside_id3) {
    return sniff_in(bytes, inside_id3, nullptr, 0);
}

std::optional<ContainerKind> sniff(std::span<const std::uint8_t> bytes, const SniffPieces& pieces) {
    return sniff_in(bytes, false, &pieces, 0);
}

// Keeps the order of the kinds and repeats a kind's extensions if it is listed twice.
std::vector<std::string> read_extensions_of(std::span<const ContainerKind> kinds) {
    std::vector<std::string> out;
    for (ContainerKind kind : kinds) {
        for (std::string_view ext : extensions_of(kind))
            out.emplace_back(ext);
    }
    return out;
}

std::vector<std::string> read_extensions() {
    constexpr std::array kinds = {ContainerKind::Wav, ContainerKind::Aiff, ContainerKind::Flac,
                                  ContainerKind::Mp3, ContainerKind::Ogg,  ContainerKind::Aac,
                                  ContainerKind::Caf, ContainerKind::Other};
    return read_extensions_of(kinds);
}

} // namespace velmora::audio_io
