/*
 * Turns bytes into padded base64 text and back. The decoder looks characters up in a reverse table
 * built from the encoder's own alphabet, so the two directions cannot drift apart. Decoding drops
 * white space, checks padding and length, compares the decoded size with the limit, and only then
 * allocates the result and reads the groups. Input that fails a check gives an empty optional,
 * while empty text gives an empty vector.
 */
#include <velmora/model/base64.h>

#include "text/base64_limits.h"

#include <algorithm>
#include <array>

namespace velmora::model {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bytes outside the alphabet, '=' among them, keep -1, so the element type must be signed.
constexpr std::array<std::int8_t, 256> make_reverse() {
    std::array<std::int8_t, 256> r{};
    for (auto& v : r)
        v = -1;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        r[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return r;
}
constexpr std::array<std::int8_t, 256> kReverse = make_reverse();

// Vertical tab is deliberately not white space here.
bool is_space(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

} // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t g = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kAlphabet[(g >> 18) & 63];
        out += kAlphabet[(g >> 12) & 63];
        out += kAlphabet[(g >> 6) & 63];
        out += kAlphabet[g & 63];
    }
    std::size_t rest = bytes.size() - i;
    // One leftover byte gives two characters and "==", two give three and "=". The byte 0x4D
    // splits into 19 and 16, written "TQ==".
    if (rest > 0) {
        std::uint32_t g = std::uint32_t{bytes[i]} << 16;
        if (rest == 2)
            g |= std::uint32_t{bytes[i + 1]} << 8;
        out += kAlphabet[(g >> 18) & 63];
        out += kAlphabet[(g >> 12) & 63];
        out += rest == 2 ? kAlphabet[(g >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// The text limit is the length of the padded text of the largest state.
static_assert(kMaxBase64Chars == (kMaxDecodedStateBytes + 2) / 3 * 4);

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    return detail::base64_decode_limited(text, kMaxBase64Chars, kMaxDecodedStateBytes);
}

std::optional<std::vector<std::uint8_t>>
detail::base64_decode_limited(std::string_view text, std::size_t max_chars, std::size_t max_bytes) {
    // White space is dropped wherever it stands; the limit counts the rest.
    std::string compact(std::min(text.size(), max_chars), '\0');
    std::size_t n = 0;
    for (char c : text) {
        if (is_space(c))
            continue;
        // Tested before the write, so compact[n] stays inside the string; white space after the
        // last allowed character still passes.
        if (n == max_chars)
            return std::nullopt;
        compact[n++] = c;
    }
    compact.resize(n);

    std::string_view data = compact;
    bool padded = false;
    if (data.ends_with("==")) {
        data.remove_suffix(2);
        padded = true;
    } else if (data.ends_with('=')) {
        data.remove_suffix(1);
        padded = true;
    }
    // At most two '=' were taken off the end, so a third one, or one in the middle, is refused
    // here.
    if (data.find('=') != std::string_view::npos)
        return std::nullopt;
    // Padding may be left out, but when present it must complete a group: "TQ" and "TQ==" pass,
    // "TQ=" does not.
    if (padded && compact.size() % 4 != 0)
        return std::nullopt;
    // A single leftover character holds 6 bits, too few for a byte.
    if (data.size() % 4 == 1)
        return std::nullopt;

    const std::size_t whole = data.size() / 4;
    const std::size_t tail = data.size() % 4;
    // Two tail characters give 6 / 4 = 1 byte, three give 9 / 4 = 2.
    const std::size_t decoded = 3 * whole + (3 * tail) / 4;
    if (decoded > max_bytes)
        return std::nullopt;

    std::vector<std::uint8_t> out(decoded);
    auto sextets = [&](std::size_t at, std::size_t count, std::uint32_t& group) {
        group = 0;
        for (std::size_t k = 0; k < count; ++k) {
            std::int8_t v = kReverse[static_cast<unsigned char>(data[at + k])];
            if (v < 0)
                return false;
            group = (group << 6) | static_cast<std::uint32_t>(v);
        }
        return true;
    };
    std::uint32_t group = 0;
    for (std::size_t g = 0; g < whole; ++g) {
        if (!sextets(4 * g, 4, group))
            return std::nullopt;
        out[3 * g] = static_cast<std::uint8_t>(group >> 16);
        out[3 * g + 1] = static_cast<std::uint8_t>(group >> 8);
        out[3 * g + 2] = static_cast<std::uint8_t>(group);
    }
    // A short last group of 2 or 3 characters; its spare low bits are dropped.
    if (tail > 0) {
        if (!sextets(4 * whole, tail, group))
            return std::nullopt;
        // Two characters hold 12 bits with the byte in the top 8; three hold 18 with two bytes in
        // the top 16. For "TQ" the group is 19 * 64 + 16 = 1232, and 1232 >> 4 is 0x4D.
        if (tail == 2) {
            out[3 * whole] = static_cast<std::uint8_t>(group >> 4);
        } else {
            out[3 * whole] = static_cast<std::uint8_t>(group >> 10);
            out[3 * whole + 1] = static_cast<std::uint8_t>(group >> 2);
        }
    }
    return out;
}

} // namespace velmora::model
