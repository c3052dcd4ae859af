#include "velmora/audio_io/flac_decode.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <thread>
#include <vector>

#include "read_bytes.h"
#include "velmora/audio_io/decode.h"
#include "velmora/audio_io/ffmpeg_decode.h"
#include "velmora/audio_io/flac.h"
#include "velmora/audio_io/mpeg_check.h"
#include "velmora/model/arith.h"
#include "velmora/model/processors.h"

namespace velmora::audio_io::flac {

namespace {

constexpr std::uint32_t kMinBits = 8;
constexpr std::uint32_t kMaxBits = 24;
// Folded residuals from this size on are left to the general decoder, which
// refuses some of them.
constexpr std::uint32_t kResidualLimit = std::uint32_t{1} << 30;

// Reads a frame most significant bit first. `cache` holds the next bits
// left-aligned; `count` of them are valid, and any bits beyond those are the
// bytes that follow (or zero), so a refill may OR them in again. Reading past
// the end yields zero bits and is noticed through overran().
class BitReader {
public:
    BitReader(std::span<const std::uint8_t> bytes, std::uint64_t at)
        : data_(bytes.data()), size_(bytes.size()), pos_(at) {}

    void refill() {
        if (pos_ + 8 <= size_)
            load_word();
        else
            load_bytes();
    }

    // Tops the cache up to at least 56 bits; 8 bytes must remain.
    void load_word() {
        std::uint64_t word;
        std::memcpy(&word, data_ + pos_, 8);
        if constexpr (std::endian::native == std::endian::little)
            word = __builtin_bswap64(word);
        cache_ |= word >> count_;
        pos_ += (63 - count_) >> 3;
        count_ |= 56;
    }

    void load_bytes() {
        while (count_ <= 56) {
            const std::uint64_t byte = pos_ < size_ ? data_[pos_] : 0;
            cache_ |= byte << (56 - count_);
            count_ += 8;
            ++pos_;
        }
    }

    // n <= 32 bits as an unsigned value.
    std::uint32_t get(unsigned n) {
        if (n == 0)
            return 0;
        if (count_ < n)
            refill();
        const auto v = static_cast<std::uint32_t>(cache_ >> (64 - n));
        cache_ <<= n;
        count_ -= n;
        return v;
    }

    // n <= 32 bits, two's complement.
    std::int32_t get_signed(unsigned n) {
        if (n == 0)
            return 0;
        const std::uint32_t v = get(n);
        const std::uint32_t sign = std::uint32_t{1} << (n - 1);
        return static_cast<std::int32_t>((v ^ sign) - sign);
    }

    // The number of zero bits before the next one bit (which is consumed);
    // gives up (returning a huge count) once past the end.
    std::uint32_t unary() {
        std::uint32_t q = 0;
        for (;;) {
            if (count_ == 0)
                refill();
            if (cache_ != 0) {
                const auto lz = static_cast<unsigned>(std::countl_zero(cache_));
                if (lz < count_) {
                    cache_ <<= lz;
                    cache_ <<= 1;
                    count_ -= lz + 1;
                    return q + lz;
                }
            }
            q += count_;
            cache_ = 0;
            count_ = 0;
            if (overran())
                return kResidualLimit;
        }
    }

    // A partition of Rice codes of parameter k, folded back to signed values.
    // False when a value reaches the limit or reading passes the end.
    bool rice(std::int32_t* out, std::size_t n, unsigned k) {
        std::uint64_t seen = 0;
        std::size_t i = 0;
        while (i < n) {
            {
                // The common codes: each read from 8 bytes loaded at the bit
                // position, which leaves at least 57 bits to look at.
                const std::uint8_t* const data = data_;
                const std::uint64_t size = size_;
                std::uint64_t bit = bit_pos();
                for (; i < n; ++i) {
                    const std::uint64_t at = bit >> 3;
                    if (at + 8 > size)
                        break;
                    std::uint64_t word;
                    std::memcpy(&word, data + at, 8);
                    if constexpr (std::endian::native == std::endian::little)
                        word = __builtin_bswap64(word);
                    word <<= bit & 7;
                    // A zero word counts as 63 zeros: too many here either way.
                    const auto lz = static_cast<unsigned>(std::countl_zero(word | 1));
                    if (lz + 1 + k > 57)
                        break;
                    const std::uint64_t low = k == 0 ? 0 : (word << lz << 1) >> (64 - k);
                    const std::uint64_t v = std::uint64_t{lz} << k | low;
                    bit += lz + 1 + k;
                    seen |= v;
                    const auto u = static_cast<std::uint32_t>(v);
                    out[i] = static_cast<std::int32_t>(u >> 1) ^ -static_cast<std::int32_t>(u & 1);
                }
                seek_bit(bit);
            }
            if (i == n)
                break;
            // A long code, or one near the end of the bytes.
            const std::uint32_t q = unary();
            if (q >= kResidualLimit)
                return false;
            const std::uint64_t v = std::uint64_t{q} << k | get(k);
            seen |= v;
            const auto u = static_cast<std::uint32_t>(v);
            out[i] = static_cast<std::int32_t>(u >> 1) ^ -static_cast<std::int32_t>(u & 1);
            ++i;
        }
        return seen < kResidualLimit && !overran();
    }

    void align() { get(static_cast<unsigned>(-bit_pos() & 7u)); }

    // The byte holding the next unread bit.
    std::uint64_t byte_pos() const { return bit_pos() / 8; }
    bool overran() const { return pos_ > size_ + 8 || bit_pos() > size_ * 8; }

private:
    std::uint64_t bit_pos() const { return pos_ * 8 - count_; }

    void seek_bit(std::uint64_t bit) {
        pos_ = bit >> 3;
        cache_ = 0;
        count_ = 0;
        refill();
        const unsigned skip = bit & 7;
        cache_ <<= skip;
        count_ -= skip;
    }

    const std::uint8_t* data_;
    std::uint64_t size_;
    std::uint64_t pos_; // the next byte to load
    std::uint64_t cache_ = 0;
    unsigned count_ = 0;
};

// Whether every sample lies within `bits`-bit two's complement (bits <= 31):
// shifted up by half the range, it must fit in `bits` bits.
bool within(const std::int32_t* x, std::size_t n, unsigned bits) {
    const std::uint32_t half = std::uint32_t{1} << (bits - 1);
    std::uint32_t outside = 0;
    for (std::size_t i = 0; i < n; ++i)
        outside |= (static_cast<std::uint32_t>(x[i]) + half) >> bits;
    return outside == 0;
}

// The same test for a 64-bit result, as the predictors make them.
inline std::uint64_t outside_of(std::int64_t v, std::uint64_t half, unsigned bits) {
    return (static_cast<std::uint64_t>(v) + half) >> bits;
}

#if defined(__clang__)
#define VELMORA_UNROLL _Pragma("unroll")
#else
#define VELMORA_UNROLL _Pragma("GCC unroll 32")
#endif

template <int Order, bool CheckSum>
void restore_lpc(std::int32_t* x, std::size_t n, const std::int32_t* coef, int shift, unsigned bits,
                 bool& bad, bool& wide) {
    std::int64_t c[Order];
    for (int j = 0; j < Order; ++j)
        c[j] = coef[j];
    const std::uint64_t half = std::uint64_t{1} << (bits - 1);
    std::uint64_t b = 0;
    bool w = false;
    for (std::size_t i = Order; i < n; ++i) {
        std::int64_t sum = 0;
        VELMORA_UNROLL
        for (int j = 0; j < Order; ++j)
            sum += c[j] * x[i - 1 - j];
        if constexpr (CheckSum)
            w |= sum != static_cast<std::int32_t>(sum);
        const std::int64_t v = x[i] + (sum >> shift);
        b |= outside_of(v, half, bits);
        x[i] = static_cast<std::int32_t>(v);
    }
    bad |= b != 0;
    wide |= w;
}

template <bool CheckSum>
void restore_lpc_any(std::int32_t* x, std::size_t n, unsigned order, const std::int32_t* coef, int shift,
                     unsigned bits, bool& bad, bool& wide) {
    const std::uint64_t half = std::uint64_t{1} << (bits - 1);
    for (std::size_t i = order; i < n; ++i) {
        std::int64_t sum = 0;
        for (unsigned j = 0; j < order; ++j)
            sum += std::int64_t{coef[j]} * x[i - 1 - j];
        if constexpr (CheckSum)
            wide |= sum != static_cast<std::int32_t>(sum);
        const std::int64_t v = x[i] + (sum >> shift);
        bad |= outside_of(v, half, bits) != 0;
        x[i] = static_cast<std::int32_t>(v);
    }
}

template <bool CheckSum>
void restore_lpc(std::int32_t* x, std::size_t n, unsigned order, const std::int32_t* coef, int shift,
                 unsigned bits, bool& bad, bool& wide) {
    switch (order) {
#define VELMORA_LPC_ORDER(k)                                                                                 \
    case k:                                                                                                  \
        return restore_lpc<k, CheckSum>(x, n, coef, shift, bits, bad, wide);
        VELMORA_LPC_ORDER(1)
        VELMORA_LPC_ORDER(2)
        VELMORA_LPC_ORDER(3)
        VELMORA_LPC_ORDER(4)
        VELMORA_LPC_ORDER(5)
        VELMORA_LPC_ORDER(6)
        VELMORA_LPC_ORDER(7)
        VELMORA_LPC_ORDER(8)
        VELMORA_LPC_ORDER(9)
        VELMORA_LPC_ORDER(10)
        VELMORA_LPC_ORDER(11)
        VELMORA_LPC_ORDER(12)
#undef VELMORA_LPC_ORDER
    default:
        return restore_lpc_any<CheckSum>(x, n, order, coef, shift, bits, bad, wide);
    }
}

// Whether every result lies within `bits` bits.
bool restore_fixed(std::int32_t* x, std::size_t n, unsigned order, unsigned bits) {
    const std::uint64_t half = std::uint64_t{1} << (bits - 1);
    std::uint64_t bad = 0;
    auto put = [&](std::size_t i, std::int64_t v) {
        bad |= outside_of(v, half, bits);
        x[i] = static_cast<std::int32_t>(v);
    };
    switch (order) {
    case 1:
        for (std::size_t i = 1; i < n; ++i)
            put(i, std::int64_t{x[i]} + x[i - 1]);
        break;
    case 2:
        for (std::size_t i = 2; i < n; ++i)
            put(i, std::int64_t{x[i]} + 2 * std::int64_t{x[i - 1]} - x[i - 2]);
        break;
    case 3:
        for (std::size_t i = 3; i < n; ++i)
            put(i, std::int64_t{x[i]} + 3 * (std::int64_t{x[i - 1]} - x[i - 2]) + x[i - 3]);
        break;
    case 4:
        for (std::size_t i = 4; i < n; ++i)
            put(i, std::int64_t{x[i]} + 4 * (std::int64_t{x[i - 1]} + x[i - 3]) - 6 * std::int64_t{x[i - 2]} -
                       x[i - 4]);
        break;
    default:
        return within(x, n, bits);
    }
    return bad == 0 && within(x, std::min<std::size_t>(order, n), bits);
}

// The residual of a FIXED or LPC subframe after its `order` warm-up samples.
bool residual(BitReader& br, std::int32_t* x, std::size_t block, unsigned order) {
    const std::uint32_t method = br.get(2);
    if (method > 1)
        return false;
    const unsigned partition_order = br.get(4);
    const std::size_t per = block >> partition_order;
    if ((per << partition_order) != block || order > per)
        return false;
    const unsigned param_bits = method == 0 ? 4 : 5;
    const std::uint32_t escape = (1u << param_bits) - 1;
    std::size_t at = order;
    for (std::size_t p = 0; p < (std::size_t{1} << partition_order); ++p) {
        const std::size_t end = (p + 1) * per;
        const std::uint32_t k = br.get(param_bits);
        if (k == escape) {
            const unsigned bits = br.get(5);
            for (; at < end; ++at)
                x[at] = br.get_signed(bits);
        } else {
            if (k > 30 || !br.rice(x + at, end - at, k))
                return false;
            at = end;
        }
    }
    return !br.overran();
}

// One subframe of `bits` bits (one more for a side channel) into x.
// `narrow_stream` is a stream of at most 16 bits, for which FFmpeg may sum
// predictions in 32 bits.
bool subframe(BitReader& br, std::int32_t* x, std::size_t block, unsigned bits, bool narrow_stream) {
    if (br.get(1) != 0)
        return false;
    const unsigned type = br.get(6);
    unsigned wasted = 0;
    if (br.get(1) != 0) {
        wasted = br.unary() + 1;
        if (wasted >= bits)
            return false;
        bits -= wasted;
    }
    if (type == 0) {
        const std::int32_t v = br.get_signed(bits);
        std::fill(x, x + block, v);
    } else if (type == 1) {
        for (std::size_t i = 0; i < block; ++i)
            x[i] = br.get_signed(bits);
    } else if (type >= 8 && type <= 12) {
        const unsigned order = type - 8;
        if (order > block)
            return false;
        for (unsigned i = 0; i < order; ++i)
            x[i] = br.get_signed(bits);
        if (!residual(br, x, block, order) || !restore_fixed(x, block, order, bits))
            return false;
    } else if (type >= 32) {
        const unsigned order = type - 31;
        if (order > block)
            return false;
        for (unsigned i = 0; i < order; ++i)
            x[i] = br.get_signed(bits);
        const unsigned precision = br.get(4) + 1;
        if (precision == 16)
            return false;
        const int shift = br.get_signed(5);
        if (shift < 0)
            return false;
        std::int32_t coef[32];
        for (unsigned i = 0; i < order; ++i)
            coef[i] = br.get_signed(precision);
        if (!residual(br, x, block, order))
            return false;
        // Where FFmpeg may sum in 32 bits, a sum that does not fit there
        // would come out differently.
        const bool may_sum_narrow =
            narrow_stream && bits + precision + static_cast<unsigned>(std::bit_width(order) - 1) > 32;
        bool bad = false;
        bool wide = false;
        if (may_sum_narrow)
            restore_lpc<true>(x, block, order, coef, shift, bits, bad, wide);
        else
            restore_lpc<false>(x, block, order, coef, shift, bits, bad, wide);
        if (bad || wide)
            return false;
    } else {
        return false;
    }
    if (br.overran())
        return false;
    if (wasted != 0)
        for (std::size_t i = 0; i < block; ++i)
            x[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(x[i]) << wasted);
    return true;
}

// FLAC's UTF-8-like frame number; false when malformed.
bool frame_number(BitReader& br, std::uint64_t& out) {
    std::uint32_t first = br.get(8);
    if ((first & 0x80) == 0) {
        out = first;
        return true;
    }
    unsigned extra = 0;
    while (extra < 7 && (first & (0x40u >> extra)) != 0)
        ++extra;
    if (extra == 0 || extra > 5)
        return false;
    std::uint64_t v = first & ((0x40u >> extra) - 1);
    for (unsigned i = 0; i < extra; ++i) {
        const std::uint32_t b = br.get(8);
        if ((b & 0xC0) != 0x80)
            return false;
        v = v << 6 | (b & 0x3F);
    }
    out = v;
    return true;
}

constexpr std::uint32_t kRates[12] = {0,     88200, 176400, 192000, 8000,  16000,
                                      22050, 24000, 32000,  44100,  48000, 96000};
constexpr std::uint32_t kSampleBits[8] = {0, 8, 12, 0, 16, 20, 24, 0};

} // namespace

std::optional<FrameReader> FrameReader::open(std::span<const std::uint8_t> bytes) {
    if (!rd::code_at(bytes, 0, "fLaC") || !rd::fits(bytes, 4, 4 + 34))
        return std::nullopt;
    if (!check_metadata(bytes, 0))
        return std::nullopt;
    // STREAMINFO first, then blocks whose content cannot change the samples.
    if (bytes[4] & 0x80 ? (bytes[4] & 0x7F) != 0 : bytes[4] != 0)
        return std::nullopt;
    if (rd::be24(bytes, 5) != 34)
        return std::nullopt;
    std::uint64_t pos = 4;
    for (bool first = true;; first = false) {
        if (!rd::fits(bytes, pos, 4))
            return std::nullopt;
        const bool last = (bytes[pos] & 0x80) != 0;
        const unsigned type = bytes[pos] & 0x7F;
        const std::uint64_t len = rd::be24(bytes, pos + 1);
        if ((type == 0) != first ||
            (type != 0 && type != 1 && type != 2 && type != 3 && type != 4 && type != 6))
            return std::nullopt;
        if (!rd::fits(bytes, pos + 4, len))
            return std::nullopt;
        pos += 4 + len;
        if (last)
            break;
    }
    const StreamInfoFields si = read_stream_info(bytes, 8);
    const std::uint32_t max_block = si.max_block, rate = si.sample_rate, channels = si.channels,
                        bits = si.bits;
    const std::uint64_t total = si.total_samples;
    if (max_block < 16 || rate == 0 || bits < kMinBits || bits > kMaxBits || total == 0 ||
        pos >= bytes.size())
        return std::nullopt;
    // Past the decode limit the general path reports the error.
    if (total * channels > decoder::kMaxSamples)
        return std::nullopt;

    FrameReader r;
    r.bytes_ = bytes;
    r.pos_ = pos;
    r.bits_ = bits;
    r.max_block_ = max_block;
    r.info_.format = ContainerKind::Flac;
    r.info_.sample_rate = rate;
    r.info_.channels = static_cast<std::uint16_t>(channels);
    r.info_.sample_format = sample_format_for_bits(bits);
    r.info_.frames = total;
    r.ints_.resize(std::size_t{max_block} * channels);
    r.floats_.resize(std::size_t{max_block} * channels);
    r.views_.resize(channels);
    return r;
}

FrameReader::Step FrameReader::next() {
    if (frames_read_ == info_.frames)
        return pos_ == bytes_.size() ? Step::End : Step::Unhandled;
    std::uint64_t end = 0;
    if (!decode_frame(end))
        return Step::Unhandled;
    pos_ = end;
    return Step::Frame;
}

namespace {

struct FrameHeader {
    std::uint64_t number = 0;
    std::uint32_t block = 0;
    std::uint32_t rate = 0; // 0: the stream's
    unsigned channel_code = 0;
    unsigned bits_code = 0;
};

// The header of a frame of a fixed-block-size stream at the reader's place,
// its CRC checked; the reader is left at the first subframe.
std::optional<FrameHeader> read_header(BitReader& br, std::span<const std::uint8_t> bytes, std::uint64_t at) {
    // Sync code, then 0 for the reserved bit and for fixed-size blocks.
    if (br.get(16) != 0xFFF8)
        return std::nullopt;
    FrameHeader h;
    const unsigned block_code = br.get(4);
    const unsigned rate_code = br.get(4);
    h.channel_code = br.get(4);
    h.bits_code = br.get(3);
    if (br.get(1) != 0)
        return std::nullopt;
    if (!frame_number(br, h.number))
        return std::nullopt;
    if (block_code == 0)
        return std::nullopt;
    if (block_code == 1)
        h.block = 192;
    else if (block_code <= 5)
        h.block = 576u << (block_code - 2);
    else if (block_code == 6)
        h.block = br.get(8) + 1;
    else if (block_code == 7)
        h.block = br.get(16) + 1;
    else
        h.block = 256u << (block_code - 8);
    if (rate_code < 12)
        h.rate = kRates[rate_code];
    else if (rate_code == 12)
        h.rate = br.get(8) * 1000;
    else if (rate_code == 13)
        h.rate = br.get(16);
    else if (rate_code == 14)
        h.rate = br.get(16) * 10;
    else
        return std::nullopt;
    const std::uint64_t header_end = br.byte_pos();
    const std::uint32_t header_crc = br.get(8);
    if (br.overran() || crc8(bytes.subspan(at, header_end - at)) != header_crc)
        return std::nullopt;
    return h;
}

// Whether a frame header agrees with the stream's STREAMINFO.
bool matches(const FrameHeader& h, const AudioInfo& info, std::uint32_t bits) {
    const unsigned frame_channels = h.channel_code < 8 ? h.channel_code + 1 : h.channel_code <= 10 ? 2 : 0;
    return frame_channels == info.channels && (h.rate == 0 || h.rate == info.sample_rate) &&
           (h.bits_code == 0 || kSampleBits[h.bits_code] == bits);
}

} // namespace

bool FrameReader::decode_frame(std::uint64_t& frame_end) {
    BitReader br(bytes_, pos_);
    const auto header = read_header(br, bytes_, pos_);
    if (!header || header->number != frame_number_ || !matches(*header, info_, bits_))
        return false;
    const std::uint32_t block = header->block;
    const unsigned channel_code = header->channel_code;
    const std::uint32_t channels = info_.channels;
    if (block > max_block_ || block > info_.frames - frames_read_)
        return false;

    const std::size_t n = block;
    const bool narrow = bits_ <= 16;
    for (std::uint32_t c = 0; c < channels; ++c) {
        // The side channel carries one bit more.
        const bool side =
            (channel_code == 8 && c == 1) || (channel_code == 9 && c == 0) || (channel_code == 10 && c == 1);
        if (!subframe(br, ints_.data() + c * n, n, bits_ + (side ? 1 : 0), narrow))
            return false;
    }
    br.align();
    const std::uint64_t crc_at = br.byte_pos();
    const std::uint32_t frame_crc = br.get(16);
    if (br.overran() || crc16(bytes_.subspan(pos_, crc_at - pos_)) != frame_crc)
        return false;
    frame_end = crc_at + 2;

    std::int32_t* a = ints_.data();
    std::int32_t* b = ints_.data() + n;
    switch (channel_code) {
    case 8: // left, side
        for (std::size_t i = 0; i < n; ++i)
            b[i] = a[i] - b[i];
        break;
    case 9: // side, right
        for (std::size_t i = 0; i < n; ++i)
            a[i] += b[i];
        break;
    case 10: // mid, side
        for (std::size_t i = 0; i < n; ++i) {
            const std::int32_t m = a[i] - (b[i] >> 1);
            a[i] = m + b[i];
            b[i] = m;
        }
        break;
    default:
        break;
    }
    const float scale = 1.0f / static_cast<float>(std::uint32_t{1} << (bits_ - 1));
    for (std::uint32_t c = 0; c < channels; ++c) {
        const std::int32_t* x = ints_.data() + c * n;
        if (channel_code >= 8 && !within(x, n, bits_))
            return false;
        if (!convert_)
            continue;
        float* f = floats_.data() + c * n;
        for (std::size_t i = 0; i < n; ++i)
            f[i] = static_cast<float>(x[i]) * scale;
        views_[c] = ChannelView(f, n);
    }
    frames_read_ += block;
    ++frame_number_;
    return true;
}

std::optional<DecodedAudio> decode_whole(std::span<const std::uint8_t> bytes,
                                         const std::function<void(std::uint64_t)>* consumed) {
    auto reader = FrameReader::open(bytes);
    if (!reader)
        return std::nullopt;
    DecodedAudio out;
    out.info = reader->info();
    out.sample_rate = out.info.sample_rate;
    out.channels.resize(out.info.channels);
    // Room for what the file declares, but never more than its size could
    // plausibly hold.
    const std::uint64_t plausible = arith::sat_mul_u(bytes.size(), 16) / out.info.channels;
    for (auto& c : out.channels)
        c.reserve(static_cast<std::size_t>(std::min(out.info.frames, plausible)));
    std::uint64_t told = 0;
    for (;;) {
        switch (reader->next()) {
        case FrameReader::Step::Unhandled:
            return std::nullopt;
        case FrameReader::Step::End:
            if (consumed != nullptr && *consumed)
                (*consumed)(reader->consumed());
            return out;
        case FrameReader::Step::Frame:
            break;
        }
        const auto frame = reader->frame();
        for (std::size_t c = 0; c < frame.size(); ++c)
            out.channels[c].insert(out.channels[c].end(), frame[c].begin(), frame[c].end());
        if (consumed != nullptr && *consumed && reader->consumed() - told >= (std::uint64_t{1} << 20)) {
            told = reader->consumed();
            (*consumed)(told);
        }
    }
}

namespace {

// Parts of the stream that one thread reads, at least this large.
constexpr std::uint64_t kLeastPart = std::uint64_t{8} << 20;
constexpr unsigned kMostParts = 8;

} // namespace

bool FrameReader::read_in_parts() const {
    const std::uint64_t from = pos_;
    const std::uint64_t size = bytes_.size();
    const auto threads = static_cast<unsigned>(model::usable_processors());
    const auto parts =
        static_cast<unsigned>(std::min<std::uint64_t>({threads, kMostParts, (size - from) / kLeastPart}));
    if (parts < 2)
        return false;
    // Each part but the first starts at the first frame header of this stream
    // found in its share of the bytes. A part read from there must end exactly
    // where the next one starts, on the frame number that one's header bears:
    // then, from the first part on, each start is where the read before it
    // really arrives, and the parts together are the one read.
    std::vector<FrameReader> readers(parts, *this);
    std::vector<std::uint64_t> ends(parts, size);
    std::vector<std::uint64_t> numbers(parts, frame_number_); // of each part's first frame
    for (unsigned i = 1; i < parts; ++i) {
        const std::uint64_t share = from + (size - from) / parts * i;
        const std::uint64_t limit = from + (size - from) / parts * (i + 1);
        std::optional<FrameHeader> found;
        std::uint64_t at = share;
        for (; at + 1 < limit; ++at) {
            if (bytes_[at] != 0xFF || bytes_[at + 1] != 0xF8)
                continue;
            BitReader br(bytes_, at);
            found = read_header(br, bytes_, at);
            if (found && matches(*found, info_, bits_))
                break;
            found.reset();
        }
        if (!found)
            return false;
        readers[i].pos_ = at;
        readers[i].frame_number_ = found->number;
        readers[i].frames_read_ = 0;
        numbers[i] = found->number;
        ends[i - 1] = at;
    }
    std::vector<char> joined(parts, 0);
    auto read = [&](unsigned i) {
        FrameReader& r = readers[i];
        while (r.pos_ < ends[i]) {
            std::uint64_t end = 0;
            if (!r.decode_frame(end))
                return;
            r.pos_ = end;
        }
        joined[i] = r.pos_ == ends[i] && (i + 1 == parts || r.frame_number_ == numbers[i + 1]);
    };
    std::vector<std::thread> workers;
    workers.reserve(parts - 1);
    for (unsigned i = 1; i < parts; ++i)
        workers.emplace_back(read, i);
    read(0);
    for (auto& w : workers)
        w.join();
    std::uint64_t total = frames_read_;
    for (unsigned i = 0; i < parts; ++i) {
        if (!joined[i])
            return false;
        total += readers[i].frames_read_ - (i == 0 ? frames_read_ : 0);
    }
    return total == info_.frames;
}

std::optional<AudioInfo> counted_info(std::span<const std::uint8_t> bytes) {
    auto reader = FrameReader::open(bytes);
    if (!reader)
        return std::nullopt;
    reader->convert_ = false;
    // Long streams are read on several threads; where the parts do not join
    // up, the one read decides.
    if (reader->read_in_parts())
        return reader->info();
    for (;;) {
        switch (reader->next()) {
        case FrameReader::Step::Unhandled:
            return std::nullopt;
        case FrameReader::Step::End:
            return reader->info();
        case FrameReader::Step::Frame:
            break;
        }
    }
}

} // namespace velmora::audio_io::flac
