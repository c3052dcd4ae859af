/*
 * Turns PCM channels into a FLAC stream of fixed-size blocks, and holds the header helpers and
 * checksums that the decoder reads with. Samples are quantized into a pending block per channel; a
 * full block becomes one frame, in which each channel is stored as a constant, as fixed-predictor
 * residuals in Rice codes, or verbatim, whichever the exact bit counts favour. Bits pass through a
 * writer that keeps fewer than eight pending between calls, so checksums must be taken on byte
 * boundaries. The stream header goes out first with a total of zero and is overwritten once the
 * count is known, so the sink has to be seekable and the stream finished.
 */
#include "velmora/audio_io/flac.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "kernels.h"
#include "velmora/audio_io/stream.h"
#include "velmora/model/arith.h"

namespace velmora::audio_io::flac {

namespace {

// Sizes the per-partition arrays below (2^6 = 64 entries), so raising it also grows the stack
// tables in best_partitioning. The order is stored in 4 bits.
constexpr unsigned kMaxPartitionOrder = 6;
constexpr unsigned kMaxFixedOrder = 4;

// crc16[k][a]: the register after the byte a and k zero bytes, so that eight
// message bytes can be folded in at once.
struct CrcTables {
    std::uint8_t crc8[256];
    std::uint16_t crc16[8][256];
    constexpr CrcTables() : crc8{}, crc16{} {
        for (unsigned i = 0; i < 256; ++i) {
            unsigned c8 = i;
            unsigned c16 = i << 8;
            for (int b = 0; b < 8; ++b) {
                c8 = (c8 & 0x80) ? ((c8 << 1) ^ 0x07) : (c8 << 1);
                c16 = (c16 & 0x8000) ? ((c16 << 1) ^ 0x8005) : (c16 << 1);
            }
            crc8[i] = static_cast<std::uint8_t>(c8);
            crc16[0][i] = static_cast<std::uint16_t>(c16);
        }
        // Appending one more zero byte to a register is one ordinary table step with a zero
        // message byte, so each table follows from the one before it.
        for (unsigned k = 1; k < 8; ++k) {
            for (unsigned i = 0; i < 256; ++i) {
                const unsigned prev = crc16[k - 1][i];
                crc16[k][i] = static_cast<std::uint16_t>((prev << 8) ^ crc16[0][prev >> 8]);
            }
        }
    }
};
constexpr CrcTables kCrc;

// The test for 64 is needed because shifting a 64-bit value by 64 is undefined.
std::uint64_t low_bits(std::uint64_t v, unsigned n) {
    return n >= 64 ? v : (v & ((std::uint64_t{1} << n) - 1));
}

// Folds a signed residual onto the unsigned values: 0, -1, 1, -2 ... -> 0, 1, 2, 3 ...
// A residual inside the 32-bit range folds to at most 2^32 - 1.
inline std::uint32_t fold(std::int64_t e) {
    // The arithmetic shift gives all ones for a negative e and zero otherwise, so the XOR
    // complements the doubled value of negatives: 3 becomes 6, and -3 becomes -6 ^ -1 = 5.
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(e) << 1) ^
                                      static_cast<std::uint64_t>(e >> 63));
}

// Folded residuals of the fixed predictor of `order` for samples[order..n)
// into folded[0..n - order), or false when one does not fit in 32 signed bits.
bool fixed_residuals(std::span<const std::int64_t> x, unsigned order, std::uint32_t* folded) {
    const std::size_t n = x.size();
    std::uint32_t* out = folded - order;
    const std::int64_t* p = x.data();
    // Every residual is checked by testing that it survives a round trip through 32 bits.
    std::int64_t bad = 0;
    auto emit = [&](std::size_t i, std::int64_t e) {
        // The difference is zero exactly when e fits in 32 bits. ORing the differences keeps the
        // loop free of branches; on failure the output has still been written and must be
        // discarded.
        bad |= e - static_cast<std::int32_t>(e);
        out[i] = fold(e);
    };
    switch (order) {
    case 0:
        for (std::size_t i = 0; i < n; ++i)
            emit(i, p[i]);
        break;
    case 1:
        for (std::size_t i = 1; i < n; ++i)
            emit(i, p[i] - p[i - 1]);
        break;
    case 2:
        for (std::size_t i = 2; i < n; ++i)
            emit(i, p[i] - 2 * p[i - 1] + p[i - 2]);
        break;
    case 3:
        for (std::size_t i = 3; i < n; ++i)
            emit(i, p[i] - 3 * p[i - 1] + 3 * p[i - 2] - p[i - 3]);
        break;
    default:
        for (std::size_t i = 4; i < n; ++i)
            emit(i, p[i] - 4 * p[i - 1] + 6 * p[i - 2] - 4 * p[i - 3] + p[i - 4]);
        break;
    }
    return bad == 0;
}

struct RicePlan {
    // Starts at the maximum so that the first real plan replaces it.
    std::uint64_t bits = std::numeric_limits<std::uint64_t>::max(); // residual section, with its 6-bit head
    unsigned order = 0;
    bool wide = false; // 5-bit parameters
    std::uint8_t params[1u << kMaxPartitionOrder] = {};
};

// floor(log2(floor(s / r))), 0 when s < r, without dividing: the quotient's
// bit length is the difference of the operands' bit lengths, or one less.
inline unsigned floor_log2_quotient(std::uint64_t s, std::uint64_t r) {
    if (s < r)
        return 0;
    // For s = 20 and r = 3 the bit lengths differ by 3, but 3 << 3 = 24 exceeds 20, so the answer
    // is 2, as floor(20 / 3) = 6 requires. The caller rules out r = 0.
    const unsigned f = static_cast<unsigned>(std::countl_zero(r) - std::countl_zero(s));
    return (r << f) <= s ? f : f - 1;
}

// The cheapest partitioning of `u` (the folded residuals of a block of n
// samples under a predictor of `pred_order`). Costs are exact: sum(u >> k) +
// r(k + 1) per partition. Shifted sums are additive over sub-partitions, so
// they are computed once per finest partition and parameter and merged.
RicePlan best_partitioning(std::span<const std::uint32_t> u, std::size_t n, unsigned pred_order) {
    const auto sum_shifted = kernels::table().sum_shifted;
    unsigned max_order = 0;
    for (unsigned o = 1; o <= kMaxPartitionOrder; ++o) {
        // Partitions must divide the block evenly, and the first must still hold a residual after
        // losing the warm-up samples. An order that fails either test rules out all higher ones,
        // so the search can stop. A block of 4096 reaches order 6 with partitions of 64.
        if (n % (std::size_t{1} << o) != 0 || (n >> o) <= pred_order)
            break;
        max_order = o;
    }
    const std::size_t finest = std::size_t{1} << max_order;
    const std::size_t part_len = n >> max_order;
    std::size_t begin[1u << kMaxPartitionOrder];
    std::size_t end[1u << kMaxPartitionOrder];
    std::uint64_t sum[1u << kMaxPartitionOrder];
    for (std::size_t j = 0; j < finest; ++j) {
        // Offsets count residuals, not samples: the warm-up samples have none, so the first
        // partition is shorter. With partitions of 64 and predictor order 2 they run [0, 62), [62,
        // 126) and so on.
        begin[j] = j == 0 ? 0 : j * part_len - pred_order;
        end[j] = (j + 1) * part_len - pred_order;
        sum[j] = sum_shifted(u.data() + begin[j], end[j] - begin[j], 0);
    }
    // Left uninitialized on purpose of speed is not assumed here: an entry may be read once its
    // bit in `have` is set, which shifted_sum sees to.
    std::uint64_t shifted[1u << kMaxPartitionOrder][32];
    std::uint32_t have[1u << kMaxPartitionOrder] = {}; // bit k: shifted[j][k] is known
    auto shifted_sum = [&](std::size_t j, unsigned k) {
        if (!(have[j] >> k & 1)) {
            shifted[j][k] = sum_shifted(u.data() + begin[j], end[j] - begin[j], k);
            have[j] |= std::uint32_t{1} << k;
        }
        return shifted[j][k];
    };

    RicePlan best;
    for (unsigned o = 0; o <= max_order; ++o) {
        RicePlan plan;
        plan.order = o;
        const std::size_t parts = std::size_t{1} << o;
        const std::size_t group = finest / parts;
        std::uint64_t total = 0;
        for (std::size_t p = 0; p < parts; ++p) {
            std::uint64_t s = 0;
            std::uint64_t r = 0;
            for (std::size_t j = p * group; j < (p + 1) * group; ++j) {
                s += sum[j];
                r += end[j] - begin[j];
            }
            unsigned best_k = 0;
            std::uint64_t best_cost = 0;
            if (r != 0) {
                const unsigned f = floor_log2_quotient(s, r);
                const unsigned k_lo = f >= 1 ? f - 1 : 0;
                // The best parameter is sought around the logarithm of the mean, one step to
                // either side. The cap keeps k at 30 or below, since 31 is the escape code among
                // 5-bit parameters; at f = 31 both bounds are 30, so the range is not empty.
                const unsigned k_hi = std::min(f, 29u) + 1;
                best_cost = std::numeric_limits<std::uint64_t>::max();
                for (unsigned k = k_lo; k <= k_hi; ++k) {
                    // The stop bit and k low bits of r codes; the shifted sums then add the
                    // quotient zeros. For values 5, 6, 9 the sum is 20 and f is 2: k = 1 costs 6 +
                    // 9 = 15, k = 2 costs 9 + 4 = 13, k = 3 costs 12 + 1 = 13. The strict
                    // comparison keeps the smaller k on a tie, here 2.
                    std::uint64_t cost = r * (k + 1);
                    for (std::size_t j = p * group; j < (p + 1) * group; ++j)
                        cost += shifted_sum(j, k);
                    if (cost < best_cost) {
                        best_cost = cost;
                        best_k = k;
                    }
                }
            }
            plan.params[p] = static_cast<std::uint8_t>(best_k);
            // In 4 bits the value 15 is the escape code, so one parameter above 14 moves the whole
            // subframe to 5-bit parameters.
            plan.wide |= best_k > 14;
            total += best_cost;
        }
        // The 6 bits are the 2-bit coding method and the 4-bit partition order. The parameter
        // width is known only after all partitions have been chosen, so it is added here.
        plan.bits = total + (plan.wide ? 5 : 4) * parts + 6;
        if (plan.bits < best.bits)
            best = plan;
    }
    return best;
}

void put_signed(BitWriter& bw, std::int64_t v, unsigned bits) {
    bw.put(low_bits(static_cast<std::uint64_t>(v), bits), bits);
}

// Samples whose fixed-predictor residuals of every order fit in 32 signed bits
// (each |x| < 2^26) are copied to `narrow` for the 32-bit kernels.
bool narrow_samples(std::span<const std::int64_t> x, std::vector<std::int32_t>& narrow) {
    // The order-4 weights 1, 4, 6, 4, 1 add up to 16, the largest sum of the orders used, so a
    // residual stays below 16 * 2^26 = 2^30 in magnitude.
    constexpr std::int64_t kLimit = std::int64_t{1} << 26;
    std::int64_t lo = 0;
    std::int64_t hi = 0;
    for (std::int64_t v : x) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    if (lo <= -kLimit || hi >= kLimit)
        return false;
    // The buffer grows but does not shrink, so it may be longer than x; callers must go by their
    // own sample count.
    if (narrow.size() < x.size())
        narrow.resize(x.size());
    std::copy(x.begin(), x.end(), narrow.begin());
    return true;
}

} // namespace

// Appends Rice codes after whatever bits are pending and leaves the writer in the state put()
// leaves it in, so the two can be mixed freely. k must not exceed 31, or the shifts and the 31 - k
// test below break down.
void BitWriter::put_rice(std::span<const std::uint32_t> values, unsigned k) {
    if (values.empty())
        return;
    // Each value costs its quotient in zeros, the stop bit and k low bits: the
    // exact size is known, so the bytes are written through a pointer, four at a time.
    const std::uint64_t total =
        kernels::table().sum_shifted(values.data(), values.size(), k) + values.size() * std::uint64_t{k + 1};
    const std::size_t start = bytes_.size();
    bytes_.resize(start + static_cast<std::size_t>((nbits_ + total) / 8) + 4);
    std::uint8_t* out = bytes_.data() + start;
    std::uint64_t acc = acc_;
    unsigned n = nbits_; // live low bits of acc, below 32 between puts
    auto put32 = [&](std::uint64_t v, unsigned count) {
        // v must already fit in `count` bits, as it is ORed in unmasked. With n below 32 and count
        // at most 32, the live bits fit in 64; stale bits above them are dropped by the 32-bit
        // cast when a word is written.
        acc = (acc << count) | v;
        n += count;
        if (n >= 32) {
            n -= 32;
            // The swap puts the oldest bits first in memory on a little-endian host.
            const std::uint32_t word = __builtin_bswap32(static_cast<std::uint32_t>(acc >> n));
            std::memcpy(out, &word, 4);
            out += 4;
        }
    };
    const std::uint32_t stop = std::uint32_t{1} << k;
    const std::uint32_t low_mask = stop - 1;
    for (std::uint32_t u : values) {
        std::uint32_t q = u >> k;
        const std::uint32_t tail = stop | (u & low_mask);
        // When the code fits in 32 bits, its leading zeros come from putting the tail in a wider
        // field. For u = 20 and k = 3, q is 2 and the tail is 8 | 4 = 12, put in 6 bits as 001100.
        if (q <= 31 - k) {
            put32(tail, q + k + 1);
            continue;
        }
        // A longer code sends its zeros in separate puts: q = 40 becomes 32 zeros, 8 zeros and
        // then the tail.
        for (; q >= 32; q -= 32)
            put32(0, 32);
        if (q != 0)
            put32(0, q);
        put32(tail, k + 1);
    }
    while (n >= 8) {
        n -= 8;
        *out++ = static_cast<std::uint8_t>(acc >> n);
    }
    // Cuts the buffer back to the whole bytes written; the remaining bits, fewer than 8, go back
    // into the accumulator.
    bytes_.resize(static_cast<std::size_t>(out - bytes_.data()));
    acc_ = low_bits(acc, n);
    nbits_ = n;
}

void BitWriter::put(std::uint64_t value, unsigned count) {
    // The high part goes first, keeping the most significant bit first. With at most 7 bits
    // pending and 32 added, the accumulator does not overflow.
    if (count > 32) {
        put(value >> 32, count - 32);
        count = 32;
    }
    if (count == 0)
        return;
    acc_ = (acc_ << count) | low_bits(value, count);
    nbits_ += count;
    while (nbits_ >= 8) {
        nbits_ -= 8;
        bytes_.push_back(static_cast<std::uint8_t>(acc_ >> nbits_));
    }
    acc_ = low_bits(acc_, nbits_);
}

void BitWriter::put_zeros(std::uint64_t count) {
    while (count >= 32) {
        put(0, 32);
        count -= 32;
    }
    put(0, static_cast<unsigned>(count));
}

void BitWriter::align() {
    if (nbits_ != 0)
        put(0, 8 - nbits_);
}

std::uint8_t crc8(std::span<const std::uint8_t> bytes) {
    std::uint8_t c = 0;
    for (std::uint8_t b : bytes)
        c = kCrc.crc8[c ^ b];
    return c;
}

std::uint16_t crc16(std::span<const std::uint8_t> bytes) {
    return crc16_update(0, bytes);
}

std::uint16_t crc16_update(std::uint16_t crc, std::span<const std::uint8_t> bytes) {
    const auto& t = kCrc.crc16;
    std::uint32_t c = crc;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        const std::uint8_t* b = bytes.data() + i;
        // The 16-bit register overlaps just the first two message bytes, so it is XORed into
        // those. Each byte is then looked up in the table for the number of bytes that follow it
        // in the group: 7 for the first, 0 for the last.
        const std::uint32_t x = c ^ (std::uint32_t{b[0]} << 8 | b[1]);
        c = t[7][x >> 8] ^ t[6][x & 0xFF] ^ t[5][b[2]] ^ t[4][b[3]] ^ t[3][b[4]] ^ t[2][b[5]] ^ t[1][b[6]] ^
            t[0][b[7]];
    }
    // The up to seven bytes left over go one at a time; masking to 16 bits keeps the table index
    // below 256.
    for (; i < bytes.size(); ++i)
        c = ((c << 8) & 0xFFFF) ^ t[0][(c >> 8) ^ bytes[i]];
    return static_cast<std::uint16_t>(c);
}

Result<std::uint32_t, AudioError> check_params(std::uint64_t channels, std::uint32_t sample_rate,
                                               PcmEncoding encoding) {
    if (auto r = pcm::check_layout(channels, sample_rate); !r)
        return err(r.error());
    if (channels > 8) {
        return err(
            AudioError::unsupported("FLAC supports at most 8 channels, got " + std::to_string(channels)));
    }
    // The largest rate a frame header can hold: 65535 in units of 10 Hz, code 14 in rate_code.
    if (sample_rate > 655350) {
        return err(AudioError::unsupported("FLAC sample rate " + std::to_string(sample_rate) +
                                           " exceeds 655350 Hz"));
    }
    if (encoding == PcmEncoding::Float32)
        return err(AudioError::unsupported("FLAC cannot store 32-bit float samples"));
    return container_bits(encoding);
}

// Gives a 4-byte block header and a 34-byte body whatever the values are. That constant size lets
// finish() write the final header over the provisional one without touching the frames behind it.
std::array<std::uint8_t, 38> stream_info(std::uint32_t channels, std::uint32_t sample_rate,
                                         std::uint32_t bits, std::uint64_t total_samples) {
    BitWriter bw;
    bw.put(1, 1); // last metadata block
    bw.put(0, 7); // STREAMINFO
    bw.put(34, 24);
    bw.put(FlacStreamWriter::kBlockSize, 16);
    bw.put(FlacStreamWriter::kBlockSize, 16);
    bw.put(0, 24); // frame sizes are not recorded
    bw.put(0, 24);
    bw.put(sample_rate, 20);
    bw.put(channels - 1, 3);
    bw.put(bits - 1, 5);
    bw.put(total_samples, 36);
    bw.put_zeros(128); // no MD5
    std::array<std::uint8_t, 38> out{};
    std::copy_n(bw.bytes().begin(), 38, out.begin());
    return out;
}

// `body` is the offset just past the block header, which is 8 when the stream starts at offset 0.
// Nothing is checked here: the caller must make sure that at least 18 bytes can be read from
// there.
StreamInfoFields read_stream_info(std::span<const std::uint8_t> bytes, std::uint64_t body) {
    const std::uint8_t* b = bytes.data() + body;
    StreamInfoFields f;
    f.max_block = std::uint32_t{b[2]} << 8 | b[3];
    f.sample_rate = std::uint32_t{b[10]} << 12 | std::uint32_t{b[11]} << 4 | b[12] >> 4;
    // The fields do not end on byte boundaries. For 44100 Hz, stereo, 16 bits, bytes 10 to 13 are
    // 0A C4 42 F0: the rate is 0x0AC44, the next three bits hold 1 for two channels, and the five
    // after them hold 15.
    f.channels = ((b[12] >> 1) & 7u) + 1;
    f.bits = ((b[12] & 1u) << 4 | b[13] >> 4) + 1;
    f.total_samples = std::uint64_t{b[13] & 0x0Fu} << 32 | std::uint64_t{b[14]} << 24 |
                      std::uint64_t{b[15]} << 16 | std::uint64_t{b[16]} << 8 | b[17];
    return f;
}

void write_utf8_number(BitWriter& bw, std::uint64_t number) {
    if (number < 0x80) {
        bw.put(number, 8);
        return;
    }
    // n bytes carry 6 bits per continuation byte and 7 - n bits in the lead byte.
    unsigned n = 2;
    // 6(n - 1) + (7 - n) is 5n + 1 payload bits, up to 36 bits for n = 7, where the lead byte 0xFE
    // carries none. The number 300 needs two bytes: 0xC0 | 4, then 0x80 | 44, or C4 AC.
    while (n < 7 && number >= (std::uint64_t{1} << (5 * n + 1)))
        ++n;
    const unsigned lead_bits = n == 7 ? 0 : 7 - n;
    const std::uint64_t lead_mark = (0xFFu << (8 - n)) & 0xFF;
    bw.put(lead_mark | (number >> (6 * (n - 1)) & ((1u << lead_bits) - 1)), 8);
    for (unsigned i = n - 1; i-- > 0;)
        bw.put(0x80 | ((number >> (6 * i)) & 0x3F), 8);
}

// Codes 1 to 11 stand for a rate by themselves; 12 to 14 announce that the rate follows in the
// header. The decoder's kRates must list the same codes.
RateCode rate_code(std::uint32_t rate) {
    switch (rate) {
    case 88200:
        return {1, 0, 0};
    case 176400:
        return {2, 0, 0};
    case 192000:
        return {3, 0, 0};
    case 8000:
        return {4, 0, 0};
    case 16000:
        return {5, 0, 0};
    case 22050:
        return {6, 0, 0};
    case 24000:
        return {7, 0, 0};
    case 32000:
        return {8, 0, 0};
    case 44100:
        return {9, 0, 0};
    case 48000:
        return {10, 0, 0};
    case 96000:
        return {11, 0, 0};
    default:
        break;
    }
    // Whole kilohertz come first because they take 8 extra bits instead of 16: 50000 gives 50
    // under code 12, while 44056 goes out in hertz and 352800 as 35280 tens of hertz. Code 0
    // refers the reader to STREAMINFO.
    if (rate <= 255999 && rate % 1000 == 0)
        return {12, rate / 1000, 8};
    if (rate < 65536)
        return {13, rate, 16};
    if (rate <= 655359 && rate % 10 == 0)
        return {14, rate / 10, 16};
    return {0, 0, 0};
}

// Needs at least one sample, and samples that fit in `bits` bits. Candidates are compared by
// computed size before anything is written, so just the winner reaches the bit writer.
SubframeChoice encode_subframe(BitWriter& bw, std::span<const std::int64_t> x, std::uint32_t bits) {
    const std::size_t n = x.size();
    if (std::all_of(x.begin(), x.end(), [&](std::int64_t v) { return v == x[0]; })) {
        bw.put(0x00, 8);
        put_signed(bw, x[0], bits);
        return {SubframeType::Constant, 0};
    }

    // Sizes leave out the 8-bit subframe header, which both forms carry alike.
    const std::uint64_t verbatim_bits = std::uint64_t{bits} * n;
    std::uint64_t best_size = std::numeric_limits<std::uint64_t>::max();
    unsigned best_order = 0;
    bool have_best = false;
    RicePlan best_plan;
    thread_local std::vector<std::uint32_t> folded;
    thread_local std::vector<std::uint32_t> best_folded;
    thread_local std::vector<std::int32_t> narrow;
    // The two buffers trade places below, so they must grow together. They outlive the call and
    // may be longer than n.
    if (folded.size() < n) {
        folded.resize(n);
        best_folded.resize(n);
    }
    const bool is_narrow = narrow_samples(x, narrow);
    // An order below n leaves at least one residual, which best_partitioning relies on for its
    // first partition.
    const unsigned top = static_cast<unsigned>(std::min<std::size_t>(kMaxFixedOrder, n - 1));
    for (unsigned p = 0; p <= top; ++p) {
        // Narrow samples cannot overflow the 32-bit kernel. The others take the checked 64-bit
        // path, where an order with a residual out of range is passed over.
        if (is_narrow)
            kernels::table().fixed_residuals(narrow.data(), n, p, folded.data());
        else if (!fixed_residuals(x, p, folded.data()))
            continue;
        RicePlan plan = best_partitioning(std::span(folded.data(), n - p), n, p);
        const std::uint64_t size = plan.bits + std::uint64_t{p} * bits;
        if (size < verbatim_bits && size < best_size) {
            best_size = size;
            best_order = p;
            best_plan = plan;
            // Keeps the winning residuals without a copy; the next order then overwrites the
            // buffer that lost.
            best_folded.swap(folded);
            have_best = true;
        }
    }

    if (!have_best) {
        bw.put(0x02, 8); // VERBATIM
        for (std::int64_t v : x)
            put_signed(bw, v, bits);
        return {SubframeType::Verbatim, 0};
    }

    // The top bit is zero padding and the lowest, also zero, says that no wasted bits were
    // removed. Order 2 gives 0x0A << 1 = 0x14.
    bw.put((0x08u | best_order) << 1, 8); // FIXED, order in the low type bits
    for (unsigned i = 0; i < best_order; ++i)
        put_signed(bw, x[i], bits);
    const unsigned width = best_plan.wide ? 5 : 4;
    bw.put(best_plan.wide ? 1 : 0, 2);
    bw.put(best_plan.order, 4);
    const std::size_t parts = std::size_t{1} << best_plan.order;
    const std::size_t part_len = n >> best_plan.order;
    std::size_t at = 0;
    for (std::size_t p = 0; p < parts; ++p) {
        const unsigned k = best_plan.params[p];
        bw.put(k, width);
        // Must match the bounds best_partitioning costed: the first partition is short by the
        // warm-up samples just written.
        const std::size_t count = p == 0 ? part_len - best_order : part_len;
        bw.put_rice(std::span(best_folded.data() + at, count), k);
        at += count;
    }
    return {SubframeType::Fixed, best_order};
}

// All channels must have the length of the first, from 1 to 65536 samples, since n - 1 is stored
// in 16 bits.
void encode_frame(BitWriter& bw, std::span<const std::span<const std::int64_t>> channels,
                  std::uint64_t frame_number, std::uint32_t sample_rate, std::uint32_t bits) {
    bw.align();
    // An offset rather than a pointer, because the byte vector may reallocate while the frame
    // grows.
    const std::size_t start = bw.bytes().size();
    const std::size_t n = channels.front().size();
    const RateCode rc = rate_code(sample_rate);
    bw.put(0x3FFE, 14);
    bw.put(0, 1); // reserved
    bw.put(0, 1); // fixed block size
    bw.put(7, 4); // block size - 1 follows in 16 bits
    bw.put(rc.code, 4);
    bw.put(channels.size() - 1, 4); // independent channels
    // Code 0 leaves the sample width to STREAMINFO.
    bw.put(bits == 16 ? 4 : bits == 24 ? 6 : 0, 3);
    bw.put(0, 1);
    write_utf8_number(bw, frame_number);
    bw.put(n - 1, 16);
    if (rc.extra_bits != 0)
        bw.put(rc.extra, rc.extra_bits);
    // The fixed fields add up to 32 bits and what follows them is whole bytes, so no header bit is
    // still pending when the checksum is taken.
    bw.put(crc8(std::span(bw.bytes()).subspan(start)), 8);
    for (const auto& ch : channels)
        encode_subframe(bw, ch, bits);
    // Padding has to come before the CRC-16, which covers whole bytes from the sync code on, the
    // CRC-8 included.
    bw.align();
    bw.put(crc16(std::span(bw.bytes()).subspan(start)), 16);
}

Result<std::vector<std::uint8_t>, AudioError>
write(std::span<const ChannelView> channels, std::uint32_t sample_rate, PcmEncoding encoding, bool dither) {
    auto bits = check_params(channels.size(), sample_rate, encoding);
    if (!bits)
        return err(bits.error());
    const std::uint64_t frames = shortest_length(channels);
    AudioSink sink = AudioSink::memory();
    // Half the PCM size, used just to reserve memory. The saturating products keep huge inputs
    // from wrapping round to a small guess.
    const std::uint64_t guess = arith::sat_mul_u(arith::sat_mul_u(frames, channels.size()), *bits) / 8 / 2;
    if (!sink.try_reserve(std::max<std::uint64_t>(guess, 8))) {
        return err(AudioError::too_large("cannot allocate FLAC output"));
    }
    auto stream = FlacStreamWriter::create(std::move(sink), channels.size(), sample_rate, encoding, dither);
    if (!stream)
        return err(stream.error());
    if (auto r = stream->write(channels, frames); !r)
        return err(r.error());
    auto done = std::move(*stream).finish();
    if (!done)
        return err(done.error());
    return done->take_bytes();
}

} // namespace velmora::audio_io::flac

namespace velmora::audio_io {

Result<FlacStreamWriter, AudioError> FlacStreamWriter::create(AudioSink sink, std::uint64_t channels,
                                                              std::uint32_t sample_rate, PcmEncoding encoding,
                                                              bool dither) {
    auto bits = flac::check_params(channels, sample_rate, encoding);
    if (!bits)
        return err(bits.error());
    FlacStreamWriter s(std::move(sink));
    s.channels_ = channels;
    s.sample_rate_ = sample_rate;
    s.bits_ = *bits;
    auto pos = s.sink_.position();
    if (!pos)
        return err(pos.error());
    // Taken before the magic is written, so a stream may begin at a nonzero sink position and
    // finish() still finds its header.
    s.streaminfo_pos_ = *pos;
    static constexpr std::uint8_t kMagic[4] = {'f', 'L', 'a', 'C'};
    if (auto r = s.sink_.write_all(kMagic); !r)
        return err(r.error());
    const auto info = flac::stream_info(static_cast<std::uint32_t>(channels), sample_rate, s.bits_, 0);
    if (auto r = s.sink_.write_all(info); !r)
        return err(r.error());
    s.quantizers_ = Quantizer::new_all(channels, s.bits_, dither);
    // The blocks keep their full length throughout; pending_len_ says how much of them is filled.
    s.pending_.assign(channels, std::vector<std::int64_t>(kBlockSize));
    return s;
}

Result<void, AudioError> FlacStreamWriter::check_length(std::uint64_t frames) const {
    // The saturating sum cannot wrap round to a value under the limit.
    if (arith::sat_add_u(frames_in_, frames) > kMaxFrames)
        return err(AudioError::too_large("too many frames for FLAC"));
    return {};
}

// Takes any number of frames and carries what does not fill a block over to the next call. A
// channel that is missing or shorter than `frames` is continued with zeros.
Result<void, AudioError> FlacStreamWriter::write(std::span<const ChannelView> block, std::uint64_t frames) {
    if (failed_)
        return err(AudioError::encode(kFailedEarlier));
    if (auto r = check_length(frames); !r)
        return r;
    std::uint64_t done = 0;
    while (done < frames) {
        const std::size_t have = pending_len_;
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize - have, frames - done));
        for (std::size_t c = 0; c < channels_; ++c) {
            std::int64_t* dst = pending_[c].data() + have;
            std::size_t avail = 0;
            if (c < block.size() && block[c].size() > done) {
                avail = static_cast<std::size_t>(std::min<std::uint64_t>(take, block[c].size() - done));
            }
            if (avail != 0) {
                thread_local std::vector<std::int32_t> quantized;
                if (quantized.size() < kBlockSize)
                    quantized.resize(kBlockSize);
                kernels::quantize(quantizers_[c], block[c].subspan(static_cast<std::size_t>(done), avail),
                                  quantized.data());
                std::copy_n(quantized.data(), avail, dst);
            }
            // pending_ is not cleared between frames, so without this fill a short channel would
            // repeat samples of an earlier block.
            std::fill(dst + avail, dst + take, 0);
        }
        pending_len_ += take;
        done += take;
        // Encoding waits for a full block, so that just the last frame, made by finish(), can be
        // shorter, as fixed-block numbering requires.
        if (pending_len_ == kBlockSize) {
            if (auto r = encode_frame(); !r)
                return r;
        }
    }
    frames_in_ += frames;
    return {};
}

Result<void, AudioError> FlacStreamWriter::write(const std::vector<std::vector<float>>& block,
                                                 std::uint64_t frames) {
    auto views = channel_views(block);
    return write(std::span<const ChannelView>(views), frames);
}

Result<void, AudioError> FlacStreamWriter::encode_frame() {
    if (failed_)
        return err(AudioError::encode(kFailedEarlier));
    if (pending_len_ == 0)
        return {};
    flac::BitWriter bw;
    // Borrows the kept buffer so that frames can reuse its allocation. It is swapped back before
    // the result is examined, so a failed write returns it too.
    bw.bytes().swap(frame_bytes_);
    bw.clear();
    std::vector<std::span<const std::int64_t>> blocks;
    blocks.reserve(pending_.size());
    for (const auto& p : pending_)
        blocks.emplace_back(p.data(), pending_len_);
    flac::encode_frame(bw, blocks, frame_number_, sample_rate_, bits_);
    auto r = sink_.write_all(bw.bytes());
    bw.bytes().swap(frame_bytes_);
    if (!r) {
        // A failed write may have left part of a frame in the sink, so the failure sticks: later
        // writes and finish() refuse to go on.
        failed_ = true;
        return r;
    }
    pending_len_ = 0;
    ++frame_number_;
    return {};
}

// Consumes the writer. The partial block must be encoded before the sink moves back to the header;
// with nothing pending that step does nothing, and an empty stream keeps a total of 0.
Result<AudioSink, AudioError> FlacStreamWriter::finish() && {
    if (failed_)
        return err(AudioError::encode(kFailedEarlier));
    if (auto r = encode_frame(); !r)
        return err(r.error());
    const auto info =
        flac::stream_info(static_cast<std::uint32_t>(channels_), sample_rate_, bits_, frames_in_);
    // Skips the 4-byte magic and lands on the metadata block header.
    if (auto r = sink_.seek(streaminfo_pos_ + 4); !r)
        return err(r.error());
    if (auto r = sink_.write_all(info); !r)
        return err(r.error());
    // Returns to the end so that whoever receives the sink does not continue in the middle of the
    // stream.
    if (auto r = sink_.seek_end(); !r)
        return err(r.error());
    if (auto r = sink_.flush(); !r)
        return err(r.error());
    return std::move(sink_);
}

} // namespace velmora::audio_io
