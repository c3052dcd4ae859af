/*
 * Builds AIFF images, or AIFF-C ones for float samples, in memory. write() calls build_header()
 * only to learn the header's length and whether the sizes fit, reserves the whole output in a
 * memory sink, then lets AiffStreamWriter put the samples there and finish the file.
 * build_header() assembles the COMM body first because its length precedes it, and patches the
 * FORM size in last.
 */
#include "velmora/audio_io/aiff.h"

#include <bit>

#include "byte_order.h"
#include "velmora/audio_io/stream.h"

namespace velmora::audio_io::aiff {

namespace {

using bytes::put_be;
using bytes::put_code;

} // namespace

// Encodes the rate as the 80-bit extended float that COMM holds, big-endian. For 48000 the top set
// bit is bit 15, so e = 15, the exponent is 16398 (0x400E), the mantissa is 48000 << 48, and the
// bytes are 40 0E BB 80 followed by zeros.
std::array<std::uint8_t, 10> extended_rate(std::uint32_t sample_rate) {
    std::array<std::uint8_t, 10> out{};
    // Zero has no leading one bit, so e would wrap around; ten zero bytes already stand for it.
    if (sample_rate == 0)
        return out;
    // Sign 0, biased exponent, then a 64-bit mantissa with an explicit integer bit.
    const unsigned e = 31 - static_cast<unsigned>(std::countl_zero(sample_rate));
    const std::uint32_t exponent = 16383 + e;
    const std::uint64_t mantissa = std::uint64_t{sample_rate} << (63 - e);
    out[0] = static_cast<std::uint8_t>(exponent >> 8);
    out[1] = static_cast<std::uint8_t>(exponent);
    for (int i = 0; i < 8; ++i)
        out[2 + i] = static_cast<std::uint8_t>(mantissa >> (8 * (7 - i)));
    return out;
}

Result<std::vector<std::uint8_t>, AudioError> build_header(std::uint64_t channels, std::uint32_t sample_rate,
                                                           PcmEncoding encoding, std::uint64_t frames) {
    // The field is a signed 16-bit number, so 32767 is the most it can carry.
    if (channels >= 32768)
        return err(AudioError::encode("too many channels for AIFF"));
    if (frames >= (std::uint64_t{1} << 32))
        return err(AudioError::too_large("too many frames for AIFF"));
    const bool aifc = is_float(encoding);
    const auto rate = extended_rate(sample_rate);

    std::vector<std::uint8_t> comm;
    put_be(comm, channels, 2);
    put_be(comm, frames, 4);
    put_be(comm, container_bits(encoding), 2);
    comm.insert(comm.end(), rate.begin(), rate.end());
    if (aifc) {
        put_code(comm, "fl32");
        static constexpr char kName[] = "32-bit float";
        comm.push_back(12);
        comm.insert(comm.end(), kName, kName + 12);
        comm.push_back(0); // pads the name to an even length
    }

    // Below 2^49 bytes: channels < 2^15, 4 bytes per sample, frames < 2^32.
    const std::uint64_t data_size = frames * channels * bytes_per_sample(encoding);
    // Leaves room for the 8 bytes added to the SSND size below: 0xFFFFFFF7 + 8 still fits in 32
    // bits.
    if (data_size >= 0xFFFFFFF8u)
        return err(AudioError::too_large("AIFF data exceeds 4 GiB"));

    std::vector<std::uint8_t> out;
    // Exact for AIFF-C: 12 for FORM, 12 for FVER, 8 + 36 for COMM and 16 for SSND.
    out.reserve(84);
    put_code(out, "FORM");
    put_be(out, 0, 4); // filled in below
    put_code(out, aifc ? "AIFC" : "AIFF");
    if (aifc) {
        put_code(out, "FVER");
        put_be(out, 4, 4);
        put_be(out, 0xA2805140u, 4); // AIFC version 1
    }
    put_code(out, "COMM");
    put_be(out, comm.size(), 4);
    out.insert(out.end(), comm.begin(), comm.end());
    put_code(out, "SSND");
    put_be(out, data_size + 8, 4);
    put_be(out, 0, 4); // offset
    put_be(out, 0, 4); // block size

    // Leaves out FORM's own 8-byte head but counts the pad byte after odd data, which the SSND
    // size does not. One mono 24-bit frame gives 54 - 8 + 3 + 1 = 50.
    const std::uint64_t form_size = out.size() - 8 + data_size + (data_size & 1);
    if (form_size >= (std::uint64_t{1} << 32))
        return err(AudioError::too_large("AIFF file exceeds 4 GiB"));
    for (int i = 0; i < 4; ++i)
        out[4 + i] = static_cast<std::uint8_t>(form_size >> (8 * (3 - i)));
    return out;
}

Result<std::vector<std::uint8_t>, AudioError>
write(std::span<const ChannelView> channels, std::uint32_t sample_rate, PcmEncoding encoding, bool dither) {
    if (auto r = pcm::check_layout(channels.size(), sample_rate); !r)
        return err(r.error());
    const std::uint64_t frames = shortest_length(channels);
    auto header = build_header(channels.size(), sample_rate, encoding, frames);
    if (!header)
        return err(header.error());
    // The extra byte is for the pad after odd data.
    const std::uint64_t total =
        header->size() + frames * channels.size() * std::uint64_t{bytes_per_sample(encoding)} + 1;
    AudioSink sink = AudioSink::memory();
    if (!sink.try_reserve(total)) {
        return err(
            AudioError::too_large("cannot allocate " + std::to_string(total) + " bytes for AIFF output"));
    }
    auto stream = AiffStreamWriter::create(std::move(sink), channels.size(), sample_rate, encoding, dither);
    if (!stream)
        return err(stream.error());
    if (auto r = stream->write(channels, frames); !r)
        return err(r.error());
    auto done = std::move(*stream).finish();
    if (!done)
        return err(done.error());
    return done->take_bytes();
}

} // namespace velmora::audio_io::aiff
