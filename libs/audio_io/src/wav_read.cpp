/*
 * Locates the samples in a WAV, RF64 or BW64 byte span and describes their layout, without
 * decoding them. read walks the chunks once, gathering the format, the bext metadata, the ds64
 * data size and the position of the first data chunk, and judges them only after the walk, so fmt
 * may come after data. A chunk that overruns the file ends the walk and keeps what was found,
 * whereas a broken fmt chunk fails at once. Integer PCM and float give a PcmData; other format
 * tags give a HandOn that carries the bext metadata along.
 */
#include "velmora/audio_io/wav_read.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "read_bytes.h"
#include "velmora/audio_io/audio_log.h"
#include "velmora/model/text.h"

namespace velmora::audio_io::wav {

namespace {

// Bounds the work on input made of very many tiny chunks, both in read and in the look-ahead of
// chunk_chain_ends_at_eof.
constexpr std::uint32_t kMaxChunks = 100000;
constexpr std::uint16_t kTagPcm = 1;
constexpr std::uint16_t kTagFloat = 3;
constexpr std::uint16_t kTagExtensible = 0xFFFE;

// GUID bytes 2..15 of the two sub-format families whose first two bytes are a
// plain format tag: the standard one and the Ambisonic B-format one.
constexpr std::uint8_t kStandardGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr std::uint8_t kAmbisonicGuidTail[14] = {0x00, 0x00, 0x21, 0x07, 0xD3, 0x11, 0x86,
                                                 0x44, 0xC8, 0xC1, 0xCA, 0x00, 0x00, 0x00};

// UTF-8 decoding that replaces each maximal invalid subsequence with U+FFFD.
std::u32string decode_lossy(std::span<const std::uint8_t> b) {
    std::u32string out;
    std::size_t i = 0;
    while (i < b.size()) {
        const std::uint8_t c = b[i];
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        }
        std::size_t need = 0;
        std::uint32_t cp = 0;
        // Range allowed for the next continuation byte. Some lead bytes narrow it for the first
        // one: E0 and F0 to refuse overlong forms, ED to refuse surrogates, F4 to refuse values
        // above U+10FFFF.
        std::uint8_t lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            cp = c & 0x0F;
            if (c == 0xE0)
                lo = 0xA0;
            if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            cp = c & 0x07;
            if (c == 0xF0)
                lo = 0x90;
            if (c == 0xF4)
                hi = 0x8F;
        } else {
            // A stray continuation byte or a byte that can't start a character is replaced on its
            // own.
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool ok = true;
        for (std::size_t k = 0; k < need; ++k, ++j) {
            if (j >= b.size() || b[j] < lo || b[j] > hi) {
                ok = false;
                break;
            }
            cp = cp << 6 | (b[j] & 0x3F);
            // The narrowed range holds for the first continuation byte only.
            lo = 0x80;
            hi = 0xBF;
        }
        out.push_back(ok ? cp : 0xFFFD);
        // After a failure, j stands on the byte that did not fit, which is then decoded afresh. E2
        // 82 41 gives U+FFFD followed by "A".
        i = j;
    }
    return out;
}

// The Unicode White_Space set, listed here so that the result does not depend on the locale.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Needs at least 346 bytes, which the caller checks: the time reference starts at 338 and is 8
// bytes long.
BwfInfo read_bext(std::span<const std::uint8_t> body) {
    BwfInfo info;
    info.description = bext_text(body.subspan(0, 256));
    info.originator = bext_text(body.subspan(256, 32));
    info.originator_reference = bext_text(body.subspan(288, 32));
    info.origination_date = bext_text(body.subspan(320, 10));
    info.origination_time = bext_text(body.subspan(330, 8));
    info.time_reference = rd::le64(body, 338);
    return info;
}

// Whether the bytes from `at` to the end form a chain of whole chunks with
// printable tags, ending exactly at the end (a pad byte after an odd size allowed).
bool chunk_chain_ends_at_eof(rd::Bytes b, std::uint64_t at) {
    const std::uint64_t n = b.size();
    for (std::uint32_t steps = 0; steps < kMaxChunks; ++steps) {
        if (at == n)
            return true;
        if (!rd::fits(b, at, 8))
            return false;
        for (int i = 0; i < 4; ++i)
            if (b[at + i] < 0x20 || b[at + i] > 0x7E)
                return false;
        const std::uint64_t size = rd::le32(b, at + 4);
        // Computed in 64 bits, so a size near 4 GiB can't wrap round and pass the end check.
        const std::uint64_t next = at + 8 + size;
        if (next > n)
            return false;
        // The last chunk may have an odd size with or without its pad byte. Between chunks the pad
        // is required, since the next tag is looked for after it.
        if (next == n || ((size & 1) != 0 && next + 1 == n))
            return true;
        at = next + (size & 1);
    }
    return false;
}

struct Fmt {
    std::uint16_t tag = 0; // effective tag after EXTENSIBLE resolution
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t block_align = 0;
    std::uint16_t bits = 0;
    std::uint16_t valid_bits = 0;
};

Result<Fmt, AudioError> read_fmt(std::span<const std::uint8_t> body) {
    if (body.size() < 14)
        return err(AudioError::malformed("fmt chunk too short"));
    Fmt f;
    f.tag = rd::le16(body, 0);
    f.channels = rd::le16(body, 2);
    f.sample_rate = rd::le32(body, 4);
    f.block_align = rd::le16(body, 12);
    // A 14-byte body ends before the bit depth. The depth is then 0, which read refuses for PCM
    // and float.
    f.bits = body.size() >= 16 ? rd::le16(body, 14) : 0;
    f.valid_bits = f.bits;
    if (f.tag == kTagExtensible) {
        // 16 bytes of basic fields, the 2-byte extension size and the 22-byte extension.
        if (body.size() < 40)
            return err(AudioError::malformed("WAVE_FORMAT_EXTENSIBLE fmt chunk too short"));
        if (rd::le16(body, 16) < 22)
            return err(AudioError::malformed("WAVE_FORMAT_EXTENSIBLE cbSize is below 22"));
        const std::uint16_t valid = rd::le16(body, 18);
        if (valid > f.bits)
            return err(AudioError::malformed("WAVE_FORMAT_EXTENSIBLE valid bits exceed the container size"));
        // Zero valid bits is taken to mean that the whole container is used.
        f.valid_bits = valid == 0 ? f.bits : valid;
        // The GUID starts at offset 24. Its first two bytes hold the format tag, so only the 14
        // after them are compared. With an unknown tail the tag stays extensible, and read hands
        // the file on.
        const std::uint8_t* tail = body.data() + 26;
        if (std::memcmp(tail, kStandardGuidTail, 14) == 0 || std::memcmp(tail, kAmbisonicGuidTail, 14) == 0)
            f.tag = rd::le16(body, 24);
        else
            f.tag = kTagExtensible;
    }
    return f;
}

} // namespace

// Takes the text up to the first zero byte, or the whole field if there is none. Trailing white
// space is removed after decoding, so a multi-byte space is dropped whole; leading space stays.
// Invalid bytes come out as U+FFFD in valid UTF-8.
std::string bext_text(std::span<const std::uint8_t> field) {
    const auto zero = std::find(field.begin(), field.end(), std::uint8_t{0});
    std::u32string text = decode_lossy(field.subspan(0, static_cast<std::size_t>(zero - field.begin())));
    while (!text.empty() && is_white_space(text.back()))
        text.pop_back();
    std::string out;
    for (char32_t c : text)
        model::text::append_utf8(out, c);
    return out;
}

void report_short_data(std::uint64_t declared, std::uint64_t present) {
    log_record(
        LogLevel::Warn, kWavTarget,
        fmt::format("the WAV data chunk declares {} bytes but the file ends after {}", declared, present));
}

Result<PcmReadOutcome, AudioError> read(std::span<const std::uint8_t> b) {
    const bool riff = rd::code_at(b, 0, "RIFF");
    if (b.size() < 12 || !(riff || rd::code_at(b, 0, "RF64") || rd::code_at(b, 0, "BW64")) ||
        !rd::code_at(b, 8, "WAVE"))
        return err(AudioError::malformed("not a RIFF/RF64 WAVE file"));

    const std::uint64_t n = b.size();
    std::optional<Fmt> fmt;
    // Used only if ds64 comes before the data chunk, because the data size is resolved when that
    // chunk is reached.
    std::optional<std::uint64_t> ds64_size;
    std::optional<BwfInfo> bwf;
    bool have_data = false;
    std::uint64_t data_offset = 0, data_len = 0;
    std::uint64_t data_declared = 0; // of the first data chunk, when more than follows it

    std::uint64_t pos = 12;
    // pos never passes n, so the unsigned subtraction can't wrap; the check before the step at the
    // end of the loop keeps it so.
    for (std::uint32_t examined = 0; examined < kMaxChunks && n - pos >= 8; ++examined) {
        const std::uint64_t size32 = rd::le32(b, pos + 4);
        const std::uint64_t avail = n - pos - 8;
        const std::uint64_t body_at = pos + 8;
        std::uint64_t resolved = size32;
        if (rd::code_at(b, pos, "data")) {
            // Outside plain RIFF, all ones means the real size is in ds64. Without one, the data
            // is taken to run to the end of the file.
            if (!riff && size32 == 0xFFFFFFFF)
                resolved = ds64_size ? *ds64_size : avail;
            // The first data chunk supplies the samples; later ones are only stepped over.
            if (!have_data) {
                have_data = true;
                data_offset = body_at;
                if (riff && size32 == 0) {
                    // A streaming writer that never patched its sizes: decide
                    // between empty data and data running to the end.
                    const bool riff_size_matches = rd::le32(b, 4) + std::uint64_t{8} == n;
                    if (riff_size_matches && chunk_chain_ends_at_eof(b, body_at)) {
                        data_len = 0;
                    } else {
                        data_len = avail;
                        resolved = avail;
                    }
                } else {
                    // With 1000 bytes declared and 600 present, the length is 600 and the 1000 is
                    // kept for the warning.
                    data_len = std::min(resolved, avail);
                    if (resolved > avail)
                        data_declared = resolved;
                }
            }
            // Nothing can follow a data chunk that overruns the file. Stopping here also keeps a
            // huge ds64 size out of the step sum below, where it could overflow.
            if (resolved > avail)
                break;
        } else {
            if (size32 > avail)
                break;
            const auto body = b.subspan(body_at, size32);
            if (rd::code_at(b, pos, "bext")) {
                // The last bext chunk decides: one too short to hold the time reference clears
                // what an earlier one gave.
                if (size32 >= 346)
                    bwf = read_bext(body);
                else
                    bwf.reset();
            } else if (rd::code_at(b, pos, "ds64")) {
                // The data size is the second 64-bit value, so 16 bytes are needed to read it.
                if (size32 >= 16)
                    ds64_size = rd::le64(body, 8);
                else
                    ds64_size.reset();
            } else if (rd::code_at(b, pos, "fmt ")) {
                auto parsed = read_fmt(body);
                if (!parsed)
                    return err(std::move(parsed).error());
                fmt = *parsed;
            }
        }
        const std::uint64_t step = 8 + resolved + (resolved & 1);
        // An odd last chunk without its pad byte ends the walk here: size 3 with 11 bytes left
        // needs a step of 12.
        if (step > n - pos)
            break;
        pos += step;
    }

    if (!fmt)
        return err(AudioError::malformed("WAV has no fmt chunk"));
    // A zero here would make the frame size zero, and the frame count below divides by it.
    if (fmt->channels == 0)
        return err(AudioError::malformed("WAV declares zero channels"));
    if (fmt->sample_rate == 0)
        return err(AudioError::malformed("WAV declares a zero sample rate"));

    PcmLayout layout;
    SampleFormat format = SampleFormat::Int16;
    if (fmt->tag == kTagFloat) {
        if (fmt->bits == 32) {
            format = SampleFormat::Float32;
            layout.bytes_per_sample = 4;
        } else if (fmt->bits == 64) {
            format = SampleFormat::Float64;
            layout.bytes_per_sample = 8;
        } else {
            return err(AudioError::unsupported(
                fmt::format("WAV format {} with {} bits per sample", fmt->tag, fmt->bits)));
        }
        layout.is_float = true;
    } else if (fmt->tag == kTagPcm) {
        if (fmt->bits == 0 || fmt->bits > 32)
            return err(AudioError::unsupported(
                fmt::format("WAV format {} with {} bits per sample", fmt->tag, fmt->bits)));
        // Rounds up to whole bytes, so 12-bit samples take 2 and 20-bit samples take 3.
        layout.bytes_per_sample = (fmt->bits + 7u) / 8u;
        // The reported format follows the valid bits, the stride the container: 24 valid bits in
        // 32 are read as 4-byte samples and reported as the format for 24 bits.
        format = sample_format_for_bits(std::min(fmt->bits, fmt->valid_bits));
        // One-byte WAV samples are unsigned, unlike the wider ones.
        layout.unsigned_offset = layout.bytes_per_sample == 1;
    } else {
        // Returns before the data chunk check, so a missing data chunk is not an error on this
        // path.
        return PcmReadOutcome{HandOn{std::move(bwf)}};
    }

    const std::uint64_t frame_size = fmt->channels * layout.bytes_per_sample;
    if (frame_size != fmt->block_align)
        log_record(LogLevel::Debug, kWavTarget,
                   fmt::format("WAV block_align {} disagrees with computed {}; using computed",
                               fmt->block_align, frame_size));
    if (!have_data)
        return err(AudioError::malformed("WAV has no data chunk"));

    if (data_declared != 0)
        report_short_data(data_declared, data_len);

    PcmData data;
    data.info.bwf = std::move(bwf);
    // The division drops a partial last frame: 10 bytes of 4-byte frames count as 2, though
    // data_len remains 10.
    data.info.frames = data_len / frame_size;
    data.info.sample_rate = fmt->sample_rate;
    data.info.channels = fmt->channels;
    data.info.sample_format = format;
    data.info.format = ContainerKind::Wav;
    data.layout = layout;
    data.data_offset = data_offset;
    data.data_len = data_len;
    return PcmReadOutcome{std::move(data)};
}

} // namespace velmora::audio_io::wav
