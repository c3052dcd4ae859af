#pragma once

// The FLAC encoder: one STREAMINFO block, fixed blocks of 4096 samples,
// independent channels, and per channel and block the smallest of a CONSTANT,
// FIXED (orders 0 to 4, partitioned Rice residual) or VERBATIM subframe.
// No LPC, no stereo decorrelation, no wasted bits, no MD5.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "velmora/audio_io/audio_info.h"
#include "velmora/audio_io/pcm.h"
#include "velmora/audio_io/write.h"
#include "velmora/model/result.h"

namespace velmora::audio_io::flac {

// Most significant bit first, as every FLAC field is stored.
class BitWriter {
public:
    // Appends the low `count` bits of `value` (count <= 64).
    void put(std::uint64_t value, unsigned count);
    void put_zeros(std::uint64_t count);
    // Appends each value as a Rice code of parameter k (k <= 30): value >> k
    // zero bits, a one bit, then the k low bits.
    void put_rice(std::span<const std::uint32_t> values, unsigned k);
    // Zero bits up to the next byte boundary.
    void align();

    bool aligned() const { return nbits_ == 0; }
    std::uint64_t bit_count() const { return bytes_.size() * 8 + nbits_; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::vector<std::uint8_t>& bytes() { return bytes_; }
    void clear() {
        bytes_.clear();
        acc_ = 0;
        nbits_ = 0;
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint64_t acc_ = 0;
    unsigned nbits_ = 0; // pending bits in acc_, always < 8 between calls
};

std::uint8_t crc8(std::span<const std::uint8_t> bytes);
std::uint16_t crc16(std::span<const std::uint8_t> bytes);
// The CRC-16 register carried on over more bytes: crc16(a + b) is
// crc16_update(crc16(a), b).
std::uint16_t crc16_update(std::uint16_t crc, std::span<const std::uint8_t> bytes);

// Bits per sample of the encoding, after the layout and format limits.
Result<std::uint32_t, AudioError> check_params(std::uint64_t channels, std::uint32_t sample_rate,
                                               PcmEncoding encoding);

// Metadata block header and STREAMINFO body (38 bytes).
std::array<std::uint8_t, 38> stream_info(std::uint32_t channels, std::uint32_t sample_rate,
                                         std::uint32_t bits, std::uint64_t total_samples);

// The fields of a STREAMINFO body that reading needs; the caller has checked
// that its 34 bytes are there.
struct StreamInfoFields {
    std::uint32_t max_block = 0;
    std::uint32_t sample_rate = 0;
    std::uint32_t channels = 0;
    std::uint32_t bits = 0;
    std::uint64_t total_samples = 0;
};
StreamInfoFields read_stream_info(std::span<const std::uint8_t> bytes, std::uint64_t body);

// The frame number in FLAC's extended UTF-8 coding.
void write_utf8_number(BitWriter& bw, std::uint64_t number);

// The sample-rate code of a frame header and its extra field (0, 8 or 16 bits).
struct RateCode {
    std::uint32_t code = 0;
    std::uint32_t extra = 0;
    unsigned extra_bits = 0;
};
RateCode rate_code(std::uint32_t sample_rate);

enum class SubframeType : std::uint8_t { Constant, Verbatim, Fixed };

struct SubframeChoice {
    SubframeType type = SubframeType::Verbatim;
    unsigned order = 0; // FIXED only
};

// Appends the chosen subframe of one channel's samples and says which it was.
SubframeChoice encode_subframe(BitWriter& bw, std::span<const std::int64_t> samples, std::uint32_t bits);

// Appends one whole frame (header, subframes, CRC-16).
void encode_frame(BitWriter& bw, std::span<const std::span<const std::int64_t>> channels,
                  std::uint64_t frame_number, std::uint32_t sample_rate, std::uint32_t bits);

// The whole stream in memory.
Result<std::vector<std::uint8_t>, AudioError>
write(std::span<const ChannelView> channels, std::uint32_t sample_rate, PcmEncoding encoding, bool dither);

} // namespace velmora::audio_io::flac
