/*
 * Trims Unicode white space and checks UTF-8, for whole strings and for lines that arrive in
 * pieces. Everything rests on decode(), which accepts strictly valid sequences. LineScan carries
 * its findings and the count of bytes read from one scan() to the next; the caller passes
 * unconsumed bytes again at the start of the next piece and sets `last` on the final one.
 */
#include "text.h"

#include <cstdint>

namespace velmora::automation::text {
namespace {

bool is_white_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

// Decodes the valid sequence at `at`; 0 bytes when it is not one.
std::size_t decode(std::string_view s, std::size_t at, std::uint32_t& cp) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(at);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    // Lead bytes 0x80 to 0xC1 and from 0xF5 up give 0: they are continuation bytes, overlong forms
    // or beyond Unicode.
    std::size_t n = c >= 0xF5 ? 0 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n == 0 || at + n > s.size())
        return 0;
    // The shift leaves the lead byte's payload bits. For C2 A0, 0xC2 & 0x1F is 2, and (2 << 6) |
    // 0x20 gives U+00A0.
    cp = c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(at + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b(at + k) & 0x3F);
    }
    // Refuses overlong forms such as E0 80 80, surrogates, and values above U+10FFFF.
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    return n;
}

// Length of the white-space character that ends `s`, or 0.
std::size_t trailing_space(std::string_view s) {
    // A character is at most four bytes; try each possible start.
    for (std::size_t n = 1; n <= 4 && n <= s.size(); ++n) {
        std::uint32_t cp = 0;
        // The sequence must fill all `n` bytes, so that it ends exactly where `s` does.
        if (decode(s, s.size() - n, cp) == n)
            return is_white_space(cp) ? n : 0;
    }
    return 0;
}

} // namespace

std::string_view trim(std::string_view s) {
    while (!s.empty()) {
        std::uint32_t cp = 0;
        std::size_t n = decode(s, 0, cp);
        if (n == 0 || !is_white_space(cp))
            break;
        s.remove_prefix(n);
    }
    while (std::size_t n = trailing_space(s))
        s.remove_suffix(n);
    return s;
}

std::size_t invalid_utf8_at(std::string_view s) {
    LineScan line;
    line.scan(s, true);
    return line.invalid_at == LineScan::kValid ? std::string_view::npos
                                               : static_cast<std::size_t>(line.invalid_at);
}

// Returns the bytes consumed, which may be fewer than given. Once `invalid_at` is set, later calls
// consume nothing and return 0, so a caller that loops must test it.
std::size_t LineScan::scan(std::string_view piece, bool last) {
    std::size_t i = 0;
    while (i < piece.size() && invalid_at == kValid) {
        const auto c = static_cast<unsigned char>(piece[i]);
        if (c < 0x80) {
            blank = blank && is_white_space(c);
            ++i;
            continue;
        }
        // Decoded only once all of it is at hand, as in the whole line.
        if (!last && piece.size() - i < 4)
            break;
        std::uint32_t cp = 0;
        const std::size_t n = decode(piece, i, cp);
        if (n == 0) {
            // An offset in the whole line: with 100 bytes read earlier and i = 5, it is 105.
            // `read` must therefore not grow until the loop is done.
            invalid_at = read + i;
            blank = false;
            break;
        }
        blank = blank && is_white_space(cp);
        i += n;
    }
    read += i;
    return i;
}

} // namespace velmora::automation::text
