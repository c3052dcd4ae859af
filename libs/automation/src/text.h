#pragma once

// Text helpers for what agents and users type: white space here is every
// character with the Unicode White_Space property, not just ASCII blanks.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmora::automation::text {

// Removes Unicode white space from both ends. Bytes that are not valid UTF-8
// are never white space, so they stay.
std::string_view trim(std::string_view s);

// The offset of the first byte that does not start a valid UTF-8 sequence
// (overlong forms and surrogates are invalid), or npos when all are valid.
std::size_t invalid_utf8_at(std::string_view s);

// A line that comes in pieces, read as trim and invalid_utf8_at read it whole.
struct LineScan {
    static constexpr std::uint64_t kValid = UINT64_MAX;

    bool blank = true;                 // every character so far is white space
    std::uint64_t invalid_at = kValid; // the line's first byte that starts no valid sequence
    std::uint64_t read = 0;            // bytes of the line read so far

    // Reads the next piece of the line (`last`: nothing follows it) and
    // answers how many of its bytes were read: a sequence that may go on past
    // the piece's end is left for the next piece. Reading stops at the first
    // invalid byte.
    std::size_t scan(std::string_view piece, bool last);
};

} // namespace velmora::automation::text
