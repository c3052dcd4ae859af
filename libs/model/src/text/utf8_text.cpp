/*
 * Decodes, encodes, cuts, escapes and compares text held as UTF-8 bytes. next_char is the strict
 * decoder, and valid_utf8 runs it over a whole string; splitting and trimming use the smaller
 * decode, which handles up to three bytes. The functions that cut text count characters by
 * skipping continuation bytes (10xxxxxx), so a cut falls between characters. Case folding touches
 * A to Z alone.
 */
#include "text/utf8_text.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

namespace velmora::model::text {
namespace {

bool is_unicode_space(char32_t c) {
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

bool is_continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Decodes the well-formed sequence of `len` bytes at `p`; 0xFFFFFFFF when it is not one.
char32_t decode(const unsigned char* p, std::size_t len) {
    constexpr char32_t bad = 0xFFFFFFFF;
    if (len == 1)
        return p[0] < 0x80 ? p[0] : bad;
    for (std::size_t i = 1; i < len; ++i)
        if (!is_continuation(p[i]))
            return bad;
    char32_t c = bad;
    if (len == 2 && (p[0] & 0xE0) == 0xC0) {
        c = (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
        // Without this, 0xC0 0xA0 would read as U+0020 and pass for a space.
        if (c < 0x80)
            c = bad; // overlong
    } else if (len == 3 && (p[0] & 0xF0) == 0xE0) {
        c = (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        if (c < 0x800)
            c = bad;
    }
    return c;
}

} // namespace

// Reads the character at i and moves i past it; the caller must keep i below s.size(). On
// malformed input i still moves by at least one byte and stops at the byte that did not fit, so
// loops end and that byte can begin the next character.
std::optional<char32_t> next_char(std::string_view s, std::size_t& i) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t need = 0;
    char32_t cp = 0;
    // These bounds are narrowed for the second byte only; the loop sets them back to 0x80 and 0xBF
    // after it.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
        ++i;
        return c;
    } else if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        cp = c & 0x0F;
        if (c == 0xE0)
            lo = 0xA0; // overlong
        if (c == 0xED)
            hi = 0x9F; // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        cp = c & 0x07;
        if (c == 0xF0)
            lo = 0x90; // overlong
        if (c == 0xF4)
            hi = 0x8F; // past U+10FFFF
    } else {
        // Stray continuation bytes, 0xC0, 0xC1 and bytes above 0xF4 cannot start a character.
        ++i;
        return std::nullopt;
    }
    std::size_t j = i + 1;
    for (std::size_t k = 0; k < need; ++k, ++j) {
        const auto b = j < s.size() ? static_cast<unsigned char>(s[j]) : 0;
        if (j >= s.size() || b < lo || b > hi) {
            i = j;
            return std::nullopt;
        }
        cp = cp << 6 | (b & 0x3F);
        lo = 0x80;
        hi = 0xBF;
    }
    i = j;
    return cp;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Text of up to kEchoChars characters comes back whole. Longer text keeps its first kEchoHead
// characters and enough of its end that, with the ellipsis, the result is kEchoChars characters
// long.
std::string cut_for_echo(std::string_view s) {
    auto starts_char = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; };
    const auto chars = static_cast<std::size_t>(std::count_if(s.begin(), s.end(), starts_char));
    if (chars <= kEchoChars)
        return std::string(s);
    std::size_t head = 0;
    // seen goes up on first bytes only, so head stops at the start of the character after the kept
    // ones.
    for (std::size_t seen = 0; head < s.size(); ++head)
        if (starts_char(s[head]) && seen++ == kEchoHead)
            break;
    std::size_t tail = s.size();
    for (std::size_t seen = 0; seen < kEchoChars - 1 - kEchoHead && tail > 0;)
        if (starts_char(s[--tail]))
            ++seen;
    std::string out(s.substr(0, head));
    out += "\u2026";
    out += s.substr(tail);
    return out;
}

std::string escape_controls(std::string_view s, bool quoted) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto u = static_cast<unsigned char>(s[i]);
        // U+0080 to U+009F are the two bytes 0xC2 0x80 to 0xC2 0x9F.
        const bool c1 = u == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(s[i + 1]) < 0xA0;
        if (quoted && (u == '"' || u == '\\')) {
            out += '\\';
            out += s[i];
        } else if (u == '\n') {
            out += "\\n";
        } else if (u == '\t') {
            out += "\\t";
        } else if (u == '\r') {
            out += "\\r";
        } else if (u < 0x20 || u == 0x7f) {
            out += fmt::format("\\u{{{:x}}}", u);
        } else if (c1) {
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(s[++i]));
        } else {
            out += s[i];
        }
    }
    return out;
}

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();)
        if (!next_char(s, i))
            return false;
    return true;
}

// Splits at the first white-space character and drops it; further white space stays in the second
// part. The flag tells text that ends in its only space from text without one, since the second
// part is empty in both cases.
SpaceSplit split_at_unicode_space(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = p[i] < 0x80 ? 1 : p[i] >= 0xF0 ? 4 : p[i] >= 0xE0 ? 3 : 2;
        // Keeps a character cut off by the end of the text from being read past it.
        if (i + len > s.size())
            len = s.size() - i;
        char32_t c = len <= 3 ? decode(p + i, len) : 0xFFFFFFFF;
        if (c != 0xFFFFFFFF && is_unicode_space(c))
            return {s.substr(0, i), s.substr(i + len), true};
        i += len;
    }
    return {s, {}, false};
}

std::string_view trim_unicode_space(std::string_view s) {
    // Every white-space character is at most three bytes long.
    auto at_front = [&]() -> std::size_t {
        for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
            char32_t c = decode(reinterpret_cast<const unsigned char*>(s.data()), len);
            if (c != 0xFFFFFFFF)
                return is_unicode_space(c) ? len : 0;
        }
        return 0;
    };
    auto at_back = [&]() -> std::size_t {
        // A trailing continuation byte does not decode alone, so the length grows until the first
        // byte is included: for 0xC2 0xA0, length 1 fails and length 2 gives U+00A0.
        for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
            char32_t c = decode(reinterpret_cast<const unsigned char*>(s.data() + s.size() - len), len);
            if (c != 0xFFFFFFFF)
                return is_unicode_space(c) ? len : 0;
        }
        return 0;
    };
    while (std::size_t n = at_front())
        s.remove_prefix(n);
    while (std::size_t n = at_back())
        s.remove_suffix(n);
    return s;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

void truncate_chars(std::string& s, std::size_t max_chars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (is_continuation(static_cast<unsigned char>(s[i])))
            continue;
        // Cuts at the first byte of the character over the limit: 0xC3 0xA9 0x61 with a limit of 1
        // keeps the first two bytes.
        if (chars == max_chars) {
            s.resize(i);
            return;
        }
        ++chars;
    }
}

std::string fit_text(std::string_view s, std::size_t max_chars) {
    std::string out(s);
    truncate_chars(out, max_chars);
    return out;
}

} // namespace velmora::model::text
