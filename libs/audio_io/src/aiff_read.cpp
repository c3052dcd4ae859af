/*
 * Reads AIFF and AIFF-C headers from a whole file in memory. read() walks the chunks once,
 * gathering the format from COMM and the sample range from SSND in whichever order they come, and
 * judges channels, rate range and encoding after the walk. It converts no samples: it returns a
 * layout, an offset and a length for the PCM converter, or a HandOn for a compression code it does
 * not take as PCM.
 */
#include "velmora/audio_io/aiff_read.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "read_bytes.h"
#include "velmora/audio_io/audio_log.h"
#include "velmora/model/arith.h"

namespace velmora::audio_io::aiff {

namespace {

// Bounds the walk over a file made of very many tiny chunks.
constexpr std::uint32_t kMaxChunks = 100000;

// The rate in plain decimal notation, shortest form that reads back the same.
std::string decimal(double v) {
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, res.ptr);
}

} // namespace

// Samples occupy whole bytes, so 12 bits give (12 + 7) / 8 = 2 bytes and Int16.
Result<std::pair<PcmLayout, SampleFormat>, AudioError> pcm_layout(std::uint16_t sample_size,
                                                                  bool big_endian) {
    if (sample_size < 1 || sample_size > 32)
        return err(AudioError::unsupported(fmt::format("AIFF sample size {}", sample_size)));
    PcmLayout layout;
    layout.big_endian = big_endian;
    layout.bytes_per_sample = (sample_size + 7u) / 8u;
    return std::pair{layout, sample_format_for_bits(sample_size)};
}

Result<PcmReadOutcome, AudioError> read(std::span<const std::uint8_t> b) {
    if (b.size() < 12 || !rd::code_at(b, 0, "FORM") ||
        !(rd::code_at(b, 8, "AIFF") || rd::code_at(b, 8, "AIFC")))
        return err(AudioError::malformed("not an AIFF/AIFF-C file"));
    const bool aifc = rd::code_at(b, 8, "AIFC");
    const std::uint64_t n = b.size();

    bool have_comm = false, have_ssnd = false;
    std::int16_t channels = 0;
    std::uint32_t comm_frames = 0;
    std::uint16_t sample_size = 0;
    double rate = 0.0;
    char compression[4] = {'N', 'O', 'N', 'E'};
    // Kept when there is no SSND chunk: the file then reads as zero frames, not as an error.
    std::uint64_t data_start = n, data_len = 0;

    std::uint64_t pos = 12;
    // pos must not exceed n here, or n - pos would wrap; the breaks at the loop's end see to that.
    for (std::uint32_t examined = 0; examined < kMaxChunks && n - pos >= 8; ++examined) {
        const std::uint64_t declared = rd::be32(b, pos + 4);
        const std::uint64_t avail = n - pos - 8;
        const std::uint64_t body_len = std::min(declared, avail);
        const auto body = b.subspan(pos + 8, body_len);
        if (rd::code_at(b, pos, "COMM")) {
            if (body_len < 18 || (aifc && body_len < 22))
                return err(AudioError::malformed("COMM chunk too short"));
            // A later COMM chunk replaces an earlier one, while only the first SSND counts.
            have_comm = true;
            channels = static_cast<std::int16_t>(rd::be16(body, 0));
            comm_frames = rd::be32(body, 2);
            sample_size = rd::be16(body, 6);
            const std::uint16_t sign_exp = rd::be16(body, 8);
            const std::uint64_t mantissa = rd::be64(body, 10);
            const int exponent = sign_exp & 0x7FFF;
            if (mantissa == 0) {
                rate = 0.0;
            } else if (exponent == 0x7FFF) {
                return err(AudioError::malformed("invalid sample rate"));
            } else {
                // 16446 is the bias 16383 plus 63, as the mantissa is taken as a whole number. For
                // 48000 the exponent is 16398, and 48000 * 2^48 scaled by 2^-48 gives the rate
                // back.
                rate = std::ldexp(static_cast<double>(mantissa), exponent - 16446);
                if ((sign_exp & 0x8000) != 0)
                    rate = -rate;
            }
            if (aifc)
                std::memcpy(compression, body.data() + 18, 4);
        } else if (rd::code_at(b, pos, "SSND") && !have_ssnd) {
            have_ssnd = true;
            const std::uint64_t offset = body_len >= 4 ? rd::be32(body, 0) : 0;
            // Samples start after the 8-byte chunk head, the 8 bytes of offset and block size, and
            // the offset itself. An offset past the end leaves data_start at n with no data.
            data_start = std::min(arith::sat_add_u(pos + 16, offset), n);
            const std::uint64_t after_header = body_len > 8 ? body_len - 8 : 0;
            data_len = after_header > offset ? after_header - offset : 0;
        }
        // Tested after the chunk was used, so that a cut-off SSND still yields the samples
        // present.
        if (declared > avail)
            break;
        // Bodies are padded to an even length; when the last pad byte is missing, pos lands one
        // past n.
        pos += 8 + declared + (declared & 1);
        if (pos > n)
            break;
    }

    if (!have_comm)
        return err(AudioError::malformed("AIFF has no COMM chunk"));
    if (channels < 1)
        return err(AudioError::malformed("AIFF declares zero or negative channels"));
    if (rate < 1.0 || rate > 10000000.0)
        return err(AudioError::malformed(fmt::format("AIFF sample rate {} out of range", decimal(rate))));

    const auto is = [&](const char(&code)[5]) { return std::memcmp(compression, code, 4) == 0; };
    PcmLayout layout;
    SampleFormat format = SampleFormat::Int16;
    if (is("NONE") || is("twos") || is("sowt")) {
        auto parsed = pcm_layout(sample_size, !is("sowt"));
        if (!parsed)
            return err(std::move(parsed).error());
        std::tie(layout, format) = *parsed;
    } else if (is("fl32") || is("FL32")) {
        // The code alone fixes the width here; COMM's sample size is not consulted.
        layout = PcmLayout{true, true, false, 4};
        format = SampleFormat::Float32;
    } else if (is("fl64") || is("FL64")) {
        layout = PcmLayout{true, true, false, 8};
        format = SampleFormat::Float64;
    } else {
        return PcmReadOutcome{HandOn{}};
    }

    PcmData data;
    data.info.sample_rate = arith::round_to<std::uint32_t>(rate);
    data.info.channels = static_cast<std::uint16_t>(channels);
    data.info.sample_format = format;
    data.info.format = ContainerKind::Aiff;
    const std::uint64_t frame_size = static_cast<std::uint64_t>(channels) * layout.bytes_per_sample;
    // 1000 data bytes of 16-bit stereo hold 250 frames; a smaller COMM count wins, and the bytes
    // after it are left over.
    data.info.frames = std::min<std::uint64_t>(data_len / frame_size, comm_frames);
    if (data.info.frames < comm_frames)
        log_record(
            LogLevel::Warn, kDecoderTarget,
            fmt::format("the AIFF file declares {} frames but ends after {}", comm_frames, data.info.frames));
    data.layout = layout;
    data.data_offset = data_start;
    data.data_len = data_len;
    return PcmReadOutcome{std::move(data)};
}

} // namespace velmora::audio_io::aiff
