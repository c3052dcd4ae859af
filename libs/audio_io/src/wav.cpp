/*
 * Builds WAV files in memory, with the header worked out completely from the frame count before
 * any sample is encoded. build_header checks that the sizes fit their fields, lays out the
 * optional and format chunks, and then picks RIFF or RF64 from the resulting total. write runs
 * that same calculation first to catch errors and learn the output size, reserves the memory, and
 * only then passes the samples through a WAV stream into a memory sink. The public build_header
 * uses the 4 GiB limit, while the detail one takes the limit as a parameter.
 */
#include "velmora/audio_io/wav.h"

#include <algorithm>

#include "byte_order.h"
#include "velmora/audio_io/stream.h"
#include "velmora/model/arith.h"
#include "wav_header.h"

namespace velmora::audio_io::wav {

namespace {

using bytes::put_code;
using bytes::put_le;

// Follows the format tag written as four bytes, so that tag and tail together fill the 16-byte
// sub-format field.
constexpr std::uint8_t kSubFormatTail[] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                           0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Cuts UTF-8 text to at most `width` bytes without splitting a character and
// pads it with zero bytes; a text that fills the field has no terminator.
void put_text_field(std::vector<std::uint8_t>& out, const std::string& text, std::size_t width) {
    std::size_t n = text.size();
    if (n > width) {
        // The loop backs up while the first dropped byte is a continuation byte. With width 10 and
        // a two-byte character at bytes 9 and 10, n falls to 9 and one zero byte fills the field.
        n = width;
        while (n > 0 && (static_cast<std::uint8_t>(text[n]) & 0xC0) == 0x80)
            --n;
    }
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
    out.insert(out.end(), width - n, 0);
}

} // namespace

// Each listed mask has as many bits set as there are channels, for example 0x37 has five. Zero is
// returned for no channels and for more than 18, meaning that no speakers are assigned.
std::uint32_t default_channel_mask(std::uint64_t channels) {
    switch (channels) {
    case 1:
        return 0x4;
    case 2:
        return 0x3;
    case 3:
        return 0x7;
    case 4:
        return 0x33;
    case 5:
        return 0x37;
    case 6:
        return 0x3F;
    case 7:
        return 0x13F;
    case 8:
        return 0x63F;
    case 12:
        return 0x2D63F;
    default:
        break;
    }
    // Counts without a listed layout take the lowest bits in order, so 10 channels give 0x3FF. 12
    // is left out of the range because the switch has already returned for it.
    if ((channels >= 9 && channels <= 11) || (channels >= 13 && channels <= 18)) {
        return static_cast<std::uint32_t>((std::uint64_t{1} << channels) - 1);
    }
    return 0;
}

void write_chunk(std::vector<std::uint8_t>& out, const char (&code)[5], std::span<const std::uint8_t> body) {
    put_code(out, code);
    // The size field leaves out the pad byte: a 3-byte body is stored with size 3 but takes 12
    // bytes in all. A body too long for 32 bits gets the largest value instead of a wrapped one.
    put_le(out, std::min<std::uint64_t>(body.size(), 0xFFFFFFFFu), 4);
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2 != 0)
        out.push_back(0);
}

// The text fields take 338 bytes, the time reference ends at 346 and the version at 348; zeros
// fill the rest up to 602. read_bext relies on the same offsets.
std::vector<std::uint8_t> bext_body(const BwfInfo& bwf) {
    std::vector<std::uint8_t> body;
    body.reserve(602);
    put_text_field(body, bwf.description, 256);
    put_text_field(body, bwf.originator, 32);
    put_text_field(body, bwf.originator_reference, 32);
    put_text_field(body, bwf.origination_date, 10);
    put_text_field(body, bwf.origination_time, 8);
    put_le(body, bwf.time_reference, 8);
    put_le(body, 1, 2);  // version
    body.resize(602, 0); // UMID, loudness fields, reserved
    return body;
}

Result<std::vector<std::uint8_t>, AudioError> build_header(std::uint64_t channels, std::uint32_t sample_rate,
                                                           std::uint16_t bits, bool is_float,
                                                           const std::optional<BwfInfo>& bwf,
                                                           std::optional<std::uint32_t> explicit_mask,
                                                           std::uint64_t frames, bool force_rf64) {
    return detail::build_header(channels, sample_rate, bits, is_float, bwf, explicit_mask, frames, force_rf64,
                                detail::kRiffLimit);
}

Result<std::vector<std::uint8_t>, AudioError>
detail::build_header(std::uint64_t channels, std::uint32_t sample_rate, std::uint16_t bits, bool is_float,
                     const std::optional<BwfInfo>& bwf, std::optional<std::uint32_t> explicit_mask,
                     std::uint64_t frames, bool force_rf64, std::uint64_t riff_limit) {
    const std::uint64_t bytes_per_sample = bits / 8;
    std::uint64_t block_align = 0;
    if (__builtin_mul_overflow(channels, bytes_per_sample, &block_align)) {
        return err(AudioError::too_large("block size overflow"));
    }
    // The block size has a 16-bit field. With 4-byte samples, 16383 channels give 65532 and pass,
    // while 16384 give 65536 and fail. The bound also keeps the byte rate product below from
    // overflowing 64 bits.
    if (block_align >= 65536)
        return err(AudioError::encode("too many channels for WAV"));
    const std::uint64_t byte_rate = std::uint64_t{sample_rate} * block_align;
    if (byte_rate > 0xFFFFFFFFu)
        return err(AudioError::encode("WAV byte rate overflow"));
    std::uint64_t data_size = 0;
    if (__builtin_mul_overflow(block_align, frames, &data_size)) {
        return err(AudioError::too_large("data size overflow"));
    }

    const std::uint16_t tag = is_float ? 3 : 1;
    // A mask equal to the default adds no information, so it does not force the extensible form.
    // Stereo at 24 bits does, because of its sample size.
    const bool plain =
        channels <= 2 && bits <= 16 && (!explicit_mask || *explicit_mask == default_channel_mask(channels));
    std::vector<std::uint8_t> fmt;
    put_le(fmt, plain ? tag : 0xFFFE, 2);
    put_le(fmt, channels, 2);
    put_le(fmt, sample_rate, 4);
    put_le(fmt, byte_rate, 4);
    put_le(fmt, block_align, 2);
    put_le(fmt, bits, 2);
    if (!plain) {
        // Counts the bytes that follow: 2 for valid bits, 4 for the mask and 16 for the
        // sub-format. The body grows from 16 to 40 bytes, the minimum read_fmt accepts for this
        // tag.
        put_le(fmt, 22, 2);
        put_le(fmt, bits, 2); // valid bits: the whole container
        put_le(fmt, explicit_mask ? *explicit_mask : default_channel_mask(channels), 4);
        put_le(fmt, tag, 4);
        fmt.insert(fmt.end(), std::begin(kSubFormatTail), std::end(kSubFormatTail));
    }

    std::vector<std::uint8_t> chunks;
    if (bwf)
        write_chunk(chunks, "bext", bext_body(*bwf));
    write_chunk(chunks, "fmt ", fmt);
    if (is_float) {
        std::vector<std::uint8_t> fact;
        put_le(fact, std::min<std::uint64_t>(frames, 0xFFFFFFFFu), 4);
        write_chunk(chunks, "fact", fact);
    }

    // The JUNK or ds64 chunk is always 36 bytes, so the RIFF size (file length
    // minus 8) is the chunks, the data with its pad byte, and 48.
    std::uint64_t riff_size = 0;
    // For three mono 16-bit frames without bext, the chunks take 24 bytes and the data 6, so the
    // RIFF size is 24 + 48 + 6 = 78 and the file is 86 bytes long.
    if (__builtin_add_overflow(std::uint64_t{chunks.size()} + 48, data_size, &riff_size) ||
        __builtin_add_overflow(riff_size, data_size & 1, &riff_size)) {
        return err(AudioError::too_large("WAV size overflow"));
    }

    std::vector<std::uint8_t> out;
    out.reserve(48 + chunks.size() + 8);
    // Both forms have the same length, so the choice does not move the chunks or the data. Under
    // the 4 GiB limit, a RIFF size that fits 32 bits means the smaller data size fits too.
    const bool rf64 = force_rf64 || riff_size >= riff_limit;
    if (!rf64) {
        put_code(out, "RIFF");
        put_le(out, riff_size, 4);
        put_code(out, "WAVE");
        put_code(out, "JUNK");
        put_le(out, 28, 4);
        out.insert(out.end(), 28, 0);
    } else {
        put_code(out, "RF64");
        // All ones in a 32-bit size field sends the reader to the 64-bit values in ds64.
        put_le(out, 0xFFFFFFFFu, 4);
        put_code(out, "WAVE");
        put_code(out, "ds64");
        put_le(out, 28, 4);
        put_le(out, riff_size, 8);
        put_le(out, data_size, 8);
        put_le(out, frames, 8);
        put_le(out, 0, 4); // table length
    }
    out.insert(out.end(), chunks.begin(), chunks.end());
    put_code(out, "data");
    put_le(out, rf64 ? 0xFFFFFFFFu : data_size, 4);
    return out;
}

Result<std::vector<std::uint8_t>, AudioError>
write(std::span<const ChannelView> channels, std::uint32_t sample_rate, PcmEncoding encoding, bool dither,
      const std::optional<BwfInfo>& bwf, std::optional<std::uint32_t> explicit_mask, bool force_rf64) {
    if (auto r = pcm::check_layout(channels.size(), sample_rate); !r)
        return err(r.error());
    // Channels of unequal length are cut to the shortest one.
    const std::uint64_t frames = shortest_length(channels);
    // Used here for its errors and its length only; these header bytes are not copied into the
    // output.
    auto header =
        build_header(channels.size(), sample_rate, static_cast<std::uint16_t>(container_bits(encoding)),
                     is_float(encoding), bwf, explicit_mask, frames, force_rf64);
    if (!header)
        return err(header.error());
    // The header check above has bounded the data size.
    const std::uint64_t total =
        header->size() + frames * channels.size() * std::uint64_t{bytes_per_sample(encoding)} + 1;
    AudioSink sink = AudioSink::memory();
    // Reserving up front turns a failed allocation into an error result before any sample is
    // encoded.
    if (!sink.try_reserve(total)) {
        return err(
            AudioError::too_large("cannot allocate " + std::to_string(total) + " bytes for WAV output"));
    }
    auto stream = start_wav_stream(std::move(sink), channels.size(), sample_rate, encoding, dither,
                                   WavStreamOptions{explicit_mask, bwf, force_rf64});
    if (!stream)
        return err(stream.error());
    if (auto r = stream->write(channels, frames); !r)
        return err(r.error());
    auto done = std::move(*stream).finish();
    if (!done)
        return err(done.error());
    return done->take_bytes();
}

} // namespace velmora::audio_io::wav
