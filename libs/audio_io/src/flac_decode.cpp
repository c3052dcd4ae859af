#include "velmora/audio_io/flac_decode.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// 32-bit streams, which FFmpeg does not decode, are read by this reader alone,
// on 64-bit samples: their side channel needs 33 bits.
constexpr std::uint32_t kWideBits = 32;
// Folded residuals from this size on are left to the general decoder, which
// refuses some of them.
constexpr std::uint64_t kResidualLimit = std::uint64_t{1} << 30;
// In 32-bit streams a residual may take all 32 bits, as the reference decoder
// reads it.
constexpr std::uint64_t kWideResidualLimit = std::uint64_t{1} << 32;
// What unary() answers once reading has passed the end.
constexpr std::uint64_t kPastEnd = ~std::uint64_t{0};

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

    // n <= 33 bits, two's complement.
    std::int64_t get_signed_wide(unsigned n) {
        if (n <= 32) {
            if (n == 0)
                return 0;
            const std::uint64_t v = get(n);
            const std::uint64_t sign = std::uint64_t{1} << (n - 1);
            return static_cast<std::int64_t>((v ^ sign) - sign);
        }
        const std::uint64_t high = get(n - 32);
        const std::uint64_t v = high << 32 | get(32);
        const std::uint64_t sign = std::uint64_t{1} << (n - 1);
        return static_cast<std::int64_t>((v ^ sign) - sign);
    }

    // The number of zero bits before the next one bit (which is consumed);
    // gives up (returning kPastEnd) once past the end.
    std::uint64_t unary() {
        std::uint64_t q = 0;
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
                return kPastEnd;
        }
    }

    // A partition of Rice codes of parameter k, folded back to signed values.
    // False when a value reaches `limit` (at most 2^32) or reading passes the
    // end.
    template <class T> bool rice(T* out, std::size_t n, unsigned k, std::uint64_t limit) {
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
            const std::uint64_t q = unary();
            if (q >= limit)
                return false;
            const std::uint64_t v = std::uint64_t{q} << k | get(k);
            seen |= v;
            const auto u = static_cast<std::uint32_t>(v);
            out[i] = static_cast<std::int32_t>(u >> 1) ^ -static_cast<std::int32_t>(u & 1);
            ++i;
        }
        return seen < limit && !overran();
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

// The same for 64-bit samples, bits <= 33.
bool within(const std::int64_t* x, std::size_t n, unsigned bits) {
    const std::uint64_t half = std::uint64_t{1} << (bits - 1);
    std::uint64_t outside = 0;
    for (std::size_t i = 0; i < n; ++i)
        outside |= (static_cast<std::uint64_t>(x[i]) + half) >> bits;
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

// The predictors below stop at the first sample outside `bits` bits, before
// it feeds a later prediction: so every sample they read lies within 33 bits
// (|x| <= 2^32; the warm-up samples are read in `bits` bits), and a residual
// within 32. A prediction is then at most 32 coefficients of 15 bits each
// times such a sample, |sum| <= 32 * 2^14 * 2^32 = 2^51, and a fixed one at
// most 15 * 2^32: no sum of any stream can leave 64 bits.

template <int Order, bool CheckSum, class T>
void restore_lpc(T* x, std::size_t n, const std::int32_t* coef, int shift, unsigned bits, bool& bad,
                 bool& wide) {
    std::int64_t c[Order];
    for (int j = 0; j < Order; ++j)
        c[j] = coef[j];
    const std::uint64_t half = std::uint64_t{1} << (bits - 1);
    bool w = false;
    for (std::size_t i = Order; i < n; ++i) {
        std::int64_t sum = 0;
        VELMORA_UNROLL
        for (int j = 0; j < Order; ++j)
            sum += c[j] * x[i - 1 - j];
        if constexpr (CheckSum)
            w |= sum != static_cast<std::int32_t>(sum);
        const std::int64_t v = x[i] + (sum >> shift);
        if (outside_of(v, half, bits) != 0) {
            bad = true;
            return;
        }
        x[i] = static_cast<T>(v);
    }
    wide |= w;
}

template <bool CheckSum, class T>
void restore_lpc_any(T* x, std::size_t n, unsigned order, const std::int32_t* coef, int shift, unsigned bits,
                     bool& bad, bool& wide) {
    const std::uint64_t half = std::uint64_t{1} << (bits - 1);
    for (std::size_t i = order; i < n; ++i) {
        std::int64_t sum = 0;
        for (unsigned j = 0; j < order; ++j)
            sum += std::int64_t{coef[j]} * x[i - 1 - j];
        if constexpr (CheckSum)
            wide |= sum != static_cast<std::int32_t>(sum);
        const std::int64_t v = x[i] + (sum >> shift);
        if (outside_of(v, half, bits) != 0) {
            bad = true;
            return;
        }
        x[i] = static_cast<T>(v);
    }
}

template <bool CheckSum, class T>
void restore_lpc(T* x, std::size_t n, unsigned order, const std::int32_t* coef, int shift, unsigned bits,
                 bool& bad, bool& wide) {
    switch (order) {
#define VELMORA_LPC_ORDER(k)                                                                                 \
    case k:                                                                                                  \
        return restore_lpc<k, CheckSum, T>(x, n, coef, shift, bits, bad, wide);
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
        return restore_lpc_any<CheckSum, T>(x, n, order, coef, shift, bits, bad, wide);
    }
}

// Whether every result lies within `bits` bits.
template <class T> bool restore_fixed(T* x, std::size_t n, unsigned order, unsigned bits) {
    const std::uint64_t half = std::uint64_t{1} << (bits - 1);
    // False for a result outside the range, which is not kept.
    auto put = [&](std::size_t i, std::int64_t v) {
        if (outside_of(v, half, bits) != 0)
            return false;
        x[i] = static_cast<T>(v);
        return true;
    };
    switch (order) {
    case 1:
        for (std::size_t i = 1; i < n; ++i)
            if (!put(i, std::int64_t{x[i]} + x[i - 1]))
                return false;
        break;
    case 2:
        for (std::size_t i = 2; i < n; ++i)
            if (!put(i, std::int64_t{x[i]} + 2 * std::int64_t{x[i - 1]} - x[i - 2]))
                return false;
        break;
    case 3:
        for (std::size_t i = 3; i < n; ++i)
            if (!put(i, std::int64_t{x[i]} + 3 * (std::int64_t{x[i - 1]} - x[i - 2]) + x[i - 3]))
                return false;
        break;
    case 4:
        for (std::size_t i = 4; i < n; ++i)
            if (!put(i, std::int64_t{x[i]} + 4 * (std::int64_t{x[i - 1]} + x[i - 3]) -
                            6 * std::int64_t{x[i - 2]} - x[i - 4]))
                return false;
        break;
    default:
        return within(x, n, bits);
    }
    return within(x, std::min<std::size_t>(order, n), bits);
}

// A sample of `bits` bits as stored in a subframe.
template <class T> T read_sample(BitReader& br, unsigned bits) {
    if constexpr (sizeof(T) == 8)
        return br.get_signed_wide(bits);
    else
        return br.get_signed(bits);
}

// The residual of a FIXED or LPC subframe after its `order` warm-up samples.
template <class T> bool residual(BitReader& br, T* x, std::size_t block, unsigned order) {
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
            const std::uint64_t limit = sizeof(T) == 8 ? kWideResidualLimit : kResidualLimit;
            if (k > 30 || !br.rice(x + at, end - at, k, limit))
                return false;
            at = end;
        }
    }
    return !br.overran();
}

// One subframe of `bits` bits (one more for a side channel) into x.
// `narrow_stream` is a stream of at most 16 bits, for which FFmpeg may sum
// predictions in 32 bits.
template <class T> bool subframe(BitReader& br, T* x, std::size_t block, unsigned bits, bool narrow_stream) {
    if (br.get(1) != 0)
        return false;
    const unsigned type = br.get(6);
    unsigned wasted = 0;
    if (br.get(1) != 0) {
        const std::uint64_t zeros = br.unary();
        if (zeros + 1 >= bits)
            return false;
        wasted = static_cast<unsigned>(zeros) + 1;
        bits -= wasted;
    }
    if (type == 0) {
        const T v = read_sample<T>(br, bits);
        std::fill(x, x + block, v);
    } else if (type == 1) {
        for (std::size_t i = 0; i < block; ++i)
            x[i] = read_sample<T>(br, bits);
    } else if (type >= 8 && type <= 12) {
        const unsigned order = type - 8;
        if (order > block)
            return false;
        for (unsigned i = 0; i < order; ++i)
            x[i] = read_sample<T>(br, bits);
        if (!residual(br, x, block, order) || !restore_fixed(x, block, order, bits))
            return false;
    } else if (type >= 32) {
        const unsigned order = type - 31;
        if (order > block)
            return false;
        for (unsigned i = 0; i < order; ++i)
            x[i] = read_sample<T>(br, bits);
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
            x[i] = static_cast<T>(static_cast<std::make_unsigned_t<T>>(x[i]) << wasted);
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
constexpr std::uint32_t kSampleBits[8] = {0, 8, 12, 0, 16, 20, 24, 32};

struct FrameHeader {
    bool variable = false; // a variable-block-size frame, whose number counts samples
    std::uint64_t number = 0;
    std::uint32_t block = 0;
    std::uint32_t rate = 0; // 0: the stream's
    unsigned channel_code = 0;
    unsigned bits_code = 0;
};

// The header of a frame at the reader's place, its CRC checked; the reader
// is left at the first subframe.
std::optional<FrameHeader> read_header(BitReader& br, std::span<const std::uint8_t> bytes, std::uint64_t at) {
    // Sync code, then 0 for the reserved bit, then the blocking strategy.
    const std::uint32_t sync = br.get(16);
    if ((sync | 1) != 0xFFF9)
        return std::nullopt;
    FrameHeader h;
    h.variable = sync == 0xFFF9;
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

// Whether a frame header agrees with the stream's STREAMINFO, in a stream of
// fixed-size blocks.
bool matches(const FrameHeader& h, const AudioInfo& info, std::uint32_t bits) {
    const unsigned frame_channels = h.channel_code < 8 ? h.channel_code + 1 : h.channel_code <= 10 ? 2 : 0;
    return !h.variable && frame_channels == info.channels && (h.rate == 0 || h.rate == info.sample_rate) &&
           (h.bits_code == 0 || kSampleBits[h.bits_code] == bits);
}

// What the metadata says of a stream the reader takes, and where its frames
// begin.
struct StreamHead {
    AudioInfo info; // frames: STREAMINFO's total, 0 when unknown
    std::uint32_t bits = 0;
    std::uint32_t max_block = 0;
    std::uint32_t max_frame = 0; // bytes, 0 when not stated
    std::uint64_t first_frame = 0;
};

std::optional<StreamHead> read_head(std::span<const std::uint8_t> bytes) {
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
    const bool wide = bits == kWideBits;
    // An unknown total is counted here only where no other reader could:
    // in 32-bit streams.
    if (max_block < 16 || rate == 0 || ((bits < kMinBits || bits > kMaxBits) && !wide) ||
        (total == 0 && !wide) || pos >= bytes.size())
        return std::nullopt;
    // Past the decode limit the general path reports the error.
    if (total * channels > decoder::kMaxSamples)
        return std::nullopt;
    StreamHead head;
    head.info.format = ContainerKind::Flac;
    head.info.sample_rate = rate;
    head.info.channels = static_cast<std::uint16_t>(channels);
    head.info.sample_format = sample_format_for_bits(bits);
    head.info.frames = total;
    head.bits = bits;
    head.max_block = max_block;
    head.max_frame = rd::be24(bytes, 8 + 7);
    head.first_frame = pos;
    return head;
}

// The first place from `at` on where a frame's sync code (FF F8, or FF F9
// for variable-size blocks) begins, both bytes before `size`; `size` when
// there is none.
std::uint64_t next_sync(const std::uint8_t* data, std::uint64_t at, std::uint64_t size) {
#if defined(__SSE2__)
    const __m128i ff = _mm_set1_epi8(static_cast<char>(0xFF));
    const __m128i f8 = _mm_set1_epi8(static_cast<char>(0xF9));
    const __m128i one = _mm_set1_epi8(1);
    while (at + 33 <= size) {
        const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1));
        const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 16));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 17));
        const auto m0 = static_cast<std::uint32_t>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(a0, ff), _mm_cmpeq_epi8(_mm_or_si128(b0, one), f8))));
        const auto m1 = static_cast<std::uint32_t>(_mm_movemask_epi8(
            _mm_and_si128(_mm_cmpeq_epi8(a1, ff), _mm_cmpeq_epi8(_mm_or_si128(b1, one), f8))));
        const std::uint32_t m = m0 | m1 << 16;
        if (m != 0)
            return at + static_cast<unsigned>(std::countr_zero(m));
        at += 32;
    }
#endif
    for (; at + 1 < size; ++at)
        if (data[at] == 0xFF && (data[at + 1] | 1) == 0xF9)
            return at;
    return size;
}

// A frame header is at most this long (sync, codes, a 7-byte number, 16-bit
// block size and rate, CRC-8).
constexpr std::uint64_t kHeaderBytes = 16;
// The walk reads this much at a time.
constexpr std::uint64_t kChunk = std::uint64_t{256} << 10;

// A piece of the file in a small buffer of our own, read through `read_at`
// (or copied from the bytes in memory when there is none): walking a long
// file so keeps its memory small, and reading is cheaper than mapping it.
class Window {
public:
    Window(std::span<const std::uint8_t> bytes, const ReadAt* read_at) : bytes_(bytes), read_at_(read_at) {}

    // Holds the file's bytes from `keep` up to `upto`, or to the end of the
    // file; false when reading fails.
    bool load(std::uint64_t keep, std::uint64_t upto) {
        upto = std::min<std::uint64_t>(upto, bytes_.size());
        if (keep >= base_ && upto <= end())
            return true;
        if (keep >= base_ && keep <= end()) {
            const std::size_t skip = static_cast<std::size_t>(keep - base_);
            len_ -= skip;
            if (len_ != 0)
                std::memmove(buf_.get(), buf_.get() + skip, len_);
        } else {
            len_ = 0;
        }
        base_ = keep;
        const std::uint64_t want = std::max(upto, std::min<std::uint64_t>(bytes_.size(), base_ + kChunk));
        const auto room = static_cast<std::size_t>(want - base_);
        if (room > capacity_) {
            auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(room);
            if (len_ != 0)
                std::memcpy(bigger.get(), buf_.get(), len_);
            buf_ = std::move(bigger);
            capacity_ = room;
        }
        const std::uint64_t had = end();
        const std::span<std::uint8_t> into(buf_.get() + len_, static_cast<std::size_t>(want - had));
        std::size_t got = 0;
        if (into.empty()) {
            // Nothing more to read.
        } else if (read_at_ == nullptr) {
            std::memcpy(into.data(), bytes_.data() + had, into.size());
            got = into.size();
        } else {
            while (got < into.size()) {
                const std::size_t n = (*read_at_)(had + got, into.subspan(got));
                if (n == 0)
                    break;
                got += n;
            }
        }
        len_ += got;
        return got == into.size();
    }

    std::uint64_t base() const { return base_; }
    std::uint64_t end() const { return base_ + len_; }
    std::uint64_t size() const { return bytes_.size(); }
    // What it holds, indexed from base().
    std::span<const std::uint8_t> held() const { return {buf_.get(), len_}; }

    // The CRC-16 register carried over the bytes [from, to).
    std::optional<std::uint16_t> crc(std::uint16_t crc, std::uint64_t from, std::uint64_t to) {
        while (from < to) {
            if (!load(from, std::min(to, from + kChunk)))
                return std::nullopt;
            const std::uint64_t n = std::min(to, end()) - from;
            crc = crc16_update(
                crc, held().subspan(static_cast<std::size_t>(from - base_), static_cast<std::size_t>(n)));
            from += n;
        }
        return crc;
    }

    // The frame header at `at` (its CRC-8 holding), and where it ends;
    // nothing when there is none.
    std::optional<std::pair<FrameHeader, std::uint64_t>> header(std::uint64_t at) {
        if (!load(at, at + kHeaderBytes))
            return std::nullopt;
        BitReader br(held(), at - base_);
        auto h = read_header(br, held(), at - base_);
        if (!h)
            return std::nullopt;
        return std::pair{*h, base_ + br.byte_pos()};
    }

private:
    std::span<const std::uint8_t> bytes_;
    const ReadAt* read_at_;
    std::unique_ptr<std::uint8_t[]> buf_;
    std::size_t capacity_ = 0;
    std::size_t len_ = 0;
    std::uint64_t base_ = 0;
};

// A run of frames found by their checksums.
struct Leg {
    std::uint64_t frames = 0;      // samples per channel in them
    std::uint64_t end = 0;         // where the next frame begins, or the end of the bytes
    std::uint64_t next_number = 0; // that frame's number
    std::uint64_t last = 0;        // where the last frame of the leg begins
};

// Frames from the one numbered `number` at `start`, until the next frame
// begins at or past `limit` or the bytes end. A frame runs from its header
// to the next header of this stream, with the next number, at which the
// CRC-16 of the bytes between (the frame's own CRC-16 included) comes to
// zero; the last one, after which no such header is found, to the end of the
// bytes, where its CRC-16 must come to zero too. Whole frames one after
// another come to zero too, so every header found where the CRC-16 comes to
// zero must be the next frame, else the walk gives up: so frames after a
// declared total are counted, and a frame of any other kind is noticed. No
// frame may be longer than STREAMINFO's largest frame size, where it states
// one.
std::optional<Leg> walk_leg(Window& win, const StreamHead& head, std::uint64_t start, std::uint64_t number,
                            std::uint64_t limit) {
    const std::uint64_t size = win.size();
    Leg leg;
    // Whether a header is the frame numbered `number` of this stream.
    auto ours = [&](const FrameHeader& h) {
        return h.number == number && matches(h, head.info, head.bits) && h.block <= head.max_block;
    };
    std::uint64_t pos = start;
    auto h = win.header(pos);
    for (;;) {
        if (!h || !ours(h->first))
            return std::nullopt;
        leg.last = pos;
        leg.frames += h->first.block;
        ++number;
        const std::uint64_t body = h->second;
        auto crc = win.crc(0, pos, body);
        // Room for one subframe header and the CRC-16.
        const std::uint64_t least = body + 3;
        // Where the next frame can begin at the latest.
        const std::uint64_t latest = head.max_frame == 0 ? size : std::min(size, pos + head.max_frame);
        std::uint64_t from = body; // the bytes before this are in `crc`
        std::uint64_t at = least;  // where to look for the next sync code
        for (;;) {
            if (!crc)
                return std::nullopt;
            if (at > latest)
                return std::nullopt;
            if (at + 1 >= size) {
                // No next frame: this one ends the stream.
                if (size < least || size > latest || win.crc(*crc, from, size) != std::uint16_t{0})
                    return std::nullopt;
                leg.end = size;
                leg.next_number = number;
                return leg;
            }
            if (at < win.base() || at + 1 >= win.end()) {
                // On to the next piece, all before `at` taken into the CRC.
                crc = win.crc(*crc, from, at);
                from = at;
                if (!crc || !win.load(at, at + kChunk))
                    return std::nullopt;
            }
            const std::uint64_t p =
                win.base() + next_sync(win.held().data(), at - win.base(), win.end() - win.base());
            if (p >= win.end()) {
                at = win.end() - 1; // a sync code may start at the last byte
                continue;
            }
            if (p > latest)
                return std::nullopt;
            at = p + 1;
            crc = win.crc(*crc, from, p);
            from = p;
            if (crc != std::uint16_t{0})
                continue;
            // A header here ends a run of whole frames: it must be the next
            // one. Any other (a frame our reader would refuse, or one of
            // another stream) is left to decoding to count.
            h = win.header(p);
            if (h) {
                if (!ours(h->first))
                    return std::nullopt;
                pos = p;
                break;
            }
        }
        if (pos >= limit) {
            leg.end = pos;
            leg.next_number = number;
            return leg;
        }
    }
}

// Legs of the walk walked side by side are at least this large.
constexpr std::uint64_t kLeastLeg = std::uint64_t{4} << 20;
constexpr unsigned kMostLegs = 8;

// The same walk cut into legs walked side by side, one a thread. Each leg
// but the first starts at the first frame header of this stream in its
// share and runs until a frame begins at or past the next leg's start: it
// must begin exactly there, with the number found there. Then from the first
// leg on each start is where the walk before it really arrives, and the
// legs together are the one walk. Nothing when they do not join up so.
std::optional<Leg> walk_in_legs(std::span<const std::uint8_t> bytes, const ReadAt* read_at,
                                const StreamHead& head) {
    const std::uint64_t from = head.first_frame;
    const std::uint64_t size = bytes.size();
    const std::uint64_t count =
        std::min<std::uint64_t>({model::usable_processors(), kMostLegs, (size - from) / kLeastLeg});
    if (count < 2)
        return std::nullopt;
    struct Slot {
        std::uint64_t start = 0;
        std::uint64_t number = 0;
        std::optional<Leg> leg;
    };
    std::vector<Slot> slots(count);
    const std::uint64_t share = (size - from) / count;
    auto walk = [&](std::uint64_t k) {
        Slot& slot = slots[k];
        Window win(bytes, read_at);
        const std::uint64_t begin = from + k * share;
        const std::uint64_t limit = k + 1 == count ? size : begin + share;
        if (k == 0) {
            slot.start = from;
        } else {
            std::uint64_t at = begin;
            for (;;) {
                if (!win.load(at, at + kChunk))
                    return;
                const std::uint64_t p =
                    win.base() + next_sync(win.held().data(), at - win.base(), win.end() - win.base());
                if (p >= limit)
                    return;
                if (p >= win.end()) {
                    if (win.end() >= size)
                        return;
                    at = win.end() - 1; // a sync code may start at the last byte
                    continue;
                }
                if (!win.load(p, p + kHeaderBytes))
                    return;
                BitReader br(win.held(), p - win.base());
                const auto found = read_header(br, win.held(), p - win.base());
                if (found && matches(*found, head.info, head.bits) && found->block <= head.max_block) {
                    slot.start = p;
                    slot.number = found->number;
                    break;
                }
                at = p + 1;
            }
        }
        slot.leg = walk_leg(win, head, slot.start, slot.number, limit);
    };
    std::vector<std::thread> workers;
    workers.reserve(count - 1);
    for (std::uint64_t k = 1; k < count; ++k) {
        try {
            workers.emplace_back(walk, k);
        } catch (const std::system_error&) {
            walk(k); // no thread to be had: this one walks it
        }
    }
    walk(0);
    for (auto& w : workers)
        w.join();
    std::uint64_t frames = 0;
    for (std::uint64_t k = 0; k < count; ++k) {
        if (!slots[k].leg)
            return std::nullopt;
        const Leg& leg = *slots[k].leg;
        const bool joined = k + 1 == count
                                ? leg.end == size
                                : leg.end == slots[k + 1].start && leg.next_number == slots[k + 1].number;
        if (!joined)
            return std::nullopt;
        frames += leg.frames;
    }
    if (head.info.frames != 0 && frames != head.info.frames)
        return std::nullopt;
    Leg whole = *slots[count - 1].leg;
    whole.frames = frames;
    return whole;
}

// The number of samples per channel in the stream's frames, found from their
// checksums; nothing when they do not make up the stream to its end (or the
// declared total).
std::optional<Leg> walk_frames(std::span<const std::uint8_t> bytes, const StreamHead& head,
                               const ReadAt* read_at) {
    if (auto legs = walk_in_legs(bytes, read_at, head))
        return legs;
    Window win(bytes, read_at);
    auto leg = walk_leg(win, head, head.first_frame, 0, bytes.size());
    if (!leg || leg->end != bytes.size() || (head.info.frames != 0 && leg->frames != head.info.frames))
        return std::nullopt;
    return leg;
}

} // namespace

std::optional<FrameReader> FrameReader::open(std::span<const std::uint8_t> bytes) {
    auto head = read_head(bytes);
    if (!head)
        return std::nullopt;
    if (head->info.frames == 0) {
        // A 32-bit stream of unknown length: its frames are counted first, so
        // that it is read as one that declares them.
        const auto counted = walk_frames(bytes, *head, nullptr);
        if (!counted || counted->frames * head->info.channels > decoder::kMaxSamples)
            return std::nullopt;
        head->info.frames = counted->frames;
    }
    return FrameReader(bytes, head->first_frame, head->bits, head->max_block, head->info);
}

FrameReader::FrameReader(std::span<const std::uint8_t> bytes, std::uint64_t pos, std::uint32_t bits,
                         std::uint32_t max_block, const AudioInfo& info)
    : bytes_(bytes), info_(info), bits_(bits), max_block_(max_block), pos_(pos) {
    const std::size_t samples = std::size_t{max_block} * info.channels;
    if (bits == kWideBits)
        longs_.resize(samples);
    else
        ints_.resize(samples);
    floats_.resize(samples);
    views_.resize(info.channels);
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

bool FrameReader::decode_frame(std::uint64_t& frame_end) {
    return bits_ == kWideBits ? decode_frame_as(longs_, frame_end) : decode_frame_as(ints_, frame_end);
}

template <class T> bool FrameReader::decode_frame_as(std::vector<T>& ints, std::uint64_t& frame_end) {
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
        if (!subframe(br, ints.data() + c * n, n, bits_ + (side ? 1 : 0), narrow))
            return false;
    }
    br.align();
    const std::uint64_t crc_at = br.byte_pos();
    const std::uint32_t frame_crc = br.get(16);
    if (br.overran() || crc16(bytes_.subspan(pos_, crc_at - pos_)) != frame_crc)
        return false;
    frame_end = crc_at + 2;

    T* a = ints.data();
    T* b = ints.data() + n;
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
            const T m = a[i] - (b[i] >> 1);
            a[i] = m + b[i];
            b[i] = m;
        }
        break;
    default:
        break;
    }
    const float scale = 1.0f / static_cast<float>(std::uint32_t{1} << (bits_ - 1));
    for (std::uint32_t c = 0; c < channels; ++c) {
        const T* x = ints.data() + c * n;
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
    for (unsigned i = 1; i < parts; ++i) {
        try {
            workers.emplace_back(read, i);
        } catch (const std::system_error&) {
            read(i); // no thread to be had: this one reads it
        }
    }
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

std::optional<AudioInfo> counted_info(std::span<const std::uint8_t> bytes, const ReadAt* read_at) {
    const auto head = read_head(bytes);
    if (!head)
        return std::nullopt;
    // The frames found by their checksums settle the count without decoding
    // but for the last one. A CRC-16 whose low byte is zero comes to zero a
    // byte early too, so a stream cut by its last byte would pass for whole:
    // the last frame is decoded to find where it really ends.
    const auto last_frame_ends_stream = [&](const Leg& walked) {
        Window win(bytes, read_at);
        if (!win.load(walked.last, bytes.size()) || win.end() != bytes.size())
            return false;
        AudioInfo info = head->info;
        info.frames = walked.frames; // so the last frame's block fits within it
        FrameReader last(win.held(), walked.last - win.base(), head->bits, head->max_block, info);
        last.frame_number_ = walked.next_number - 1;
        last.convert_ = false;
        std::uint64_t end = 0;
        return last.decode_frame(end) && end == last.bytes_.size();
    };
    if (const auto walked = walk_frames(bytes, *head, read_at); walked && last_frame_ends_stream(*walked)) {
        if (walked->frames * head->info.channels > decoder::kMaxSamples)
            return std::nullopt;
        AudioInfo info = head->info;
        info.frames = walked->frames;
        return info;
    }
    // Where they do not, the frames are read as decoding reads them.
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

bool wide_stream(std::span<const std::uint8_t> bytes) {
    return rd::code_at(bytes, 0, "fLaC") && rd::fits(bytes, 8, 34) &&
           read_stream_info(bytes, 8).bits == kWideBits;
}

AudioError wide_stream_error() {
    return AudioError::malformed("the 32-bit FLAC stream cannot be read to its end");
}

} // namespace velmora::audio_io::flac
